#pragma once

#include <QString>

#include <memory>

class Interface;

namespace workstation {

class ProfileState;
class StreamManager;
class ZolWorkstation;

// The user profile as SetUserProfile builds it; the machine reads it and keeps nothing.
struct UserProfileData
{
    QString identity;
    quint8 announcementPriority = 0;
    quint8 radioPriority = 0;
    QString language; // a locale name, "de_DE"
    QString liveExtension;
    QString bestEffortExtension;
    int theme = 0; // 0 light, 1 dark
};

// What the profile states do to the main window: ZolWorkstation's operations of the same names.
class ProfileWindow
{
public:
    virtual ~ProfileWindow() = default;
    virtual void disablePanels() = 0;
    virtual void setUserProfile(const QString& identity, char announcementPriority, char radioPriority) = 0;
    virtual void deleteRtProfile() = 0;
    virtual void deleteAnnProfile() = 0;
    virtual void applyRtProfile() = 0;
    virtual void applyAnnProfile() = 0;
    virtual void setStatusLine(const QString& text) = 0;
};

// What the profile states do to the video side: StreamManager::setEnabled.
class ProfileVideoSide
{
public:
    virtual ~ProfileVideoSide() = default;
    virtual void setEnabled(bool enabled) = 0;
};

// Which of the operator's three profiles (user, radio, announcement) are loaded, and what loading
// or deleting one does to the panels, the video side, the language and the colour theme: one
// state object per combination (ProfileStates.h). The radio and announcement profiles themselves
// are stored in the main window before the context hears of them; the panels show them only while
// a user profile is loaded.
//
// Construction enters NoProfile: panels disabled and cleared, video side off, the configured
// language. GUI thread only.
class ProfileContext final
{
public:
    // Neither object is owned; links is kept for the states and not used by them.
    ProfileContext(ZolWorkstation* window, StreamManager* streamManager, Interface* links);
    // The same over other implementations of the two (tests record the calls).
    ProfileContext(ProfileWindow* window, ProfileVideoSide* videoSide, Interface* links);
    ~ProfileContext();
    ProfileContext(const ProfileContext&) = delete;
    ProfileContext& operator=(const ProfileContext&) = delete;

    virtual void setRtProfile();
    virtual void deleteRtProfile();
    virtual void setStatusText(const QString& text);
    virtual void setAnnProfile();
    virtual void deleteAnnProfile();
    // Then m_userProfileSet is true.
    virtual void setUserProfile(const UserProfileData& profile);
    // Back to NoProfile; then m_userProfileSet is false.
    virtual void close();

    // Exit of the current state, a "changeState" debug line and enter of the next; nothing at all
    // when next is the current state.
    void changeState(ProfileState* next);

    ProfileState* state() const { return m_state; }
    ProfileWindow* window() const { return m_window; }
    ProfileVideoSide* streamManager() const { return m_streamManager; }
    Interface* links() const { return m_links; }

    // Set by the first applied user profile, cleared by close(): the commands that need a user
    // profile read it and answer "455 COMMAND NOT STATEVALID" while it is false.
    bool m_userProfileSet = false;

private:
    ProfileState* m_state = nullptr;
    ProfileWindow* m_window;
    ProfileVideoSide* m_streamManager;
    Interface* m_links;
    // The forwarders to the workstation's own window and stream manager, when given those.
    std::unique_ptr<ProfileWindow> m_ownWindow;
    std::unique_ptr<ProfileVideoSide> m_ownVideoSide;
};

} // namespace workstation
