#pragma once

#include <QString>

namespace workstation {

class ProfileContext;
struct UserProfileData;

// One state of the profile machine. States keep no data: one object each for the life of the
// process, compared by identity. The defaults: enter and exit do nothing; the two deletes and
// setStatusText only write a debug line; close goes to NoProfile. The profile loads are for each
// state to say.
class ProfileState
{
public:
    virtual ~ProfileState() = default;

    // The class name.
    virtual QString name() const = 0;
    virtual void enter(ProfileContext* context);
    virtual void exit(ProfileContext* context);
    virtual void setRtProfile(ProfileContext* context) = 0;
    virtual void deleteRtProfile(ProfileContext* context);
    virtual void setAnnProfile(ProfileContext* context) = 0;
    virtual void deleteAnnProfile(ProfileContext* context);
    virtual void setStatusText(ProfileContext* context, const QString& text);
    virtual void setUserProfile(ProfileContext* context, const UserProfileData& profile) = 0;
    virtual void close(ProfileContext* context);

    // Loads "qt_", "zol_workstation_", "zol_widgets_" and "zol_import_" for the language into the
    // program's translators (Translators.h); a program file that does not load is warned about and
    // its translator keeps what it held.
    void setLanguage(const QString& language);

protected:
    // The start of every setUserProfile: language, then colour theme.
    void applyUserSettings(const UserProfileData& profile);
    // A state that held a user profile already: panels cleared, the new user, video side reset;
    // then UserProfile.
    void resetToUser(ProfileContext* context, const UserProfileData& profile);
};

// No profile loaded: entering it reloads the configured language and clears everything.
class NoProfile : public ProfileState
{
public:
    static NoProfile* instance();
    QString name() const override { return QStringLiteral("NoProfile"); }
    void enter(ProfileContext* context) override;
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
};

// The radio profile alone, kept in the window, its panel cleared.
class RtProfile : public ProfileState
{
public:
    static RtProfile* instance();
    QString name() const override { return QStringLiteral("RtProfile"); }
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
    void deleteRtProfile(ProfileContext* context) override;
};

// The announcement profile alone, kept in the window, its panel cleared.
class AnnProfile : public ProfileState
{
public:
    static AnnProfile* instance();
    QString name() const override { return QStringLiteral("AnnProfile"); }
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
    void deleteAnnProfile(ProfileContext* context) override;
};

// The user profile alone.
class UserProfile : public ProfileState
{
public:
    static UserProfile* instance();
    QString name() const override { return QStringLiteral("UserProfile"); }
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
};

// Radio and announcement profiles without a user: both panels cleared.
class AnnRtProfile : public ProfileState
{
public:
    static AnnRtProfile* instance();
    QString name() const override { return QStringLiteral("AnnRtProfile"); }
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
    void deleteRtProfile(ProfileContext* context) override;
    void deleteAnnProfile(ProfileContext* context) override;
};

// User and radio profile, the radio panel shown.
class UserRtProfile : public ProfileState
{
public:
    static UserRtProfile* instance();
    QString name() const override { return QStringLiteral("UserRtProfile"); }
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
    void deleteRtProfile(ProfileContext* context) override;
    void setStatusText(ProfileContext* context, const QString& text) override;
};

// User and announcement profile, the announcement panel shown.
class UserAnnProfile : public ProfileState
{
public:
    static UserAnnProfile* instance();
    QString name() const override { return QStringLiteral("UserAnnProfile"); }
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
    void deleteAnnProfile(ProfileContext* context) override;
};

// All three profiles, both panels shown.
class FullProfile : public ProfileState
{
public:
    static FullProfile* instance();
    QString name() const override { return QStringLiteral("FullProfile"); }
    void setRtProfile(ProfileContext* context) override;
    void setAnnProfile(ProfileContext* context) override;
    void setUserProfile(ProfileContext* context, const UserProfileData& profile) override;
    void deleteRtProfile(ProfileContext* context) override;
    void deleteAnnProfile(ProfileContext* context) override;
    void setStatusText(ProfileContext* context, const QString& text) override;
};

} // namespace workstation
