/*
 * Implements each combination of loaded profiles as a singleton state whose handlers work on the
 * window and the video side and then switch to the next state. Without a user profile, a new radio
 * or announcement profile is not shown: its panel is cleared and the state alone records that it
 * waits, until setUserProfile() applies it. With a user profile it is applied at once. A further
 * user profile starts over through resetToUser(), which drops the other two. ProfileState holds
 * the shared defaults and the language loading.
 */
#include "shell/ProfileStates.h"

#include "shell/ApplicationStyle.h"
#include "shell/ProfileContext.h"
#include "shell/Translators.h"

#include "widgets/workstationhelpers.h"

#include "Configuration.h"

#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

namespace workstation {

namespace {

// Loads the file into the translator only when it loads at all: QTranslator::load empties the
// translator first, and a missing file must leave the previous language in place.
bool loadKeeping(QTranslator& translator, const QString& fileName, const QString& directory)
{
    QTranslator probe;
    if (!probe.load(fileName, directory))
        return false;
    return translator.load(fileName, directory);
}

} // namespace

// Empty by default: the work of a transition is mostly done by the handler that starts it, before
// changeState(). NoProfile::enter() is the exception.
void ProfileState::enter(ProfileContext*)
{
}

void ProfileState::exit(ProfileContext*)
{
}

// Serves states that hold no radio profile: the request is logged and changes nothing.
void ProfileState::deleteRtProfile(ProfileContext*)
{
    qDebug("%s", ZOL_CODE_POSITION);
}

void ProfileState::deleteAnnProfile(ProfileContext*)
{
    qDebug("%s", ZOL_CODE_POSITION);
}

// UserRtProfile and FullProfile override this and show the text; here it only reaches the log.
void ProfileState::setStatusText(ProfileContext*, const QString& text)
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(text));
}

void ProfileState::close(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // One way out for the states: the clearing is done in NoProfile::enter(), whatever was loaded
    // before.
    context->changeState(NoProfile::instance());
}

void ProfileState::setLanguage(const QString& language)
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(language));
    // Loaded without a probe, so with no matching file this translator ends up empty and Qt's own
    // texts stay untranslated. QTranslator also tries shorter names: after "qt_de_DE" comes
    // "qt_de".
    qtTranslator().load(QStringLiteral("qt_") + language, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    const QString directory = Configuration::getTranslationDirectory();
    const struct
    {
        // A reference, since the shared translator itself has to be filled and a QTranslator
        // cannot be copied.
        QTranslator& translator;
        const char* prefix;
    } files[] = {
        { workstationTranslator(), "zol_workstation_" },
        { widgetsTranslator(), "zol_widgets_" },
        { importTranslator(), "zol_import_" },
    };
    for (const auto& file : files) {
        // "zol_widgets_" and "de_DE" give "zol_widgets_de_DE". A file that fails is logged and the
        // loop goes on, so the translators can end up in different languages.
        const QString name = QLatin1String(file.prefix) + language;
        if (!loadKeeping(file.translator, name, directory))
            qWarning("%s Failed to load translation %s", ZOL_CODE_POSITION, qUtf8Printable(name));
    }
}

// Each setUserProfile() handler calls this first, so language and theme are switched before the
// window gets the new identity.
void ProfileState::applyUserSettings(const UserProfileData& profile)
{
    setLanguage(profile.language);
    setTheme(profile.theme);
}

// Restart for a user profile that arrives while another is loaded. Both other profiles are cleared
// before the new identity is set, and they have to be set again afterwards, since this ends in
// UserProfile from whichever state it began.
void ProfileState::resetToUser(ProfileContext* context, const UserProfileData& profile)
{
    ProfileWindow* window = context->window();
    window->disablePanels();
    window->deleteRtProfile();
    window->deleteAnnProfile();
    window->setUserProfile(profile.identity, char(profile.announcementPriority), char(profile.radioPriority));
    // Off and on again on purpose: the off step makes VideoSideForwarder release the running
    // scripts, which a plain setEnabled(true) would not do.
    context->streamManager()->setEnabled(false);
    context->streamManager()->setEnabled(true);
    context->changeState(UserProfile::instance());
}

// NoProfile

NoProfile* NoProfile::instance()
{
    // One object per state for the whole process, which lets changeState() compare states by
    // pointer.
    static NoProfile state;
    return &state;
}

// Also runs from the ProfileContext constructor, so the window and the video side must accept
// these calls before any profile was loaded.
void NoProfile::enter(ProfileContext* context)
{
    // Returns from the operator's language to the configured one, or to en_US if none is
    // configured.
    setLanguage(getSettings()->value(QStringLiteral("General/language"), QStringLiteral("en_US")).toString());
    ProfileWindow* window = context->window();
    window->disablePanels();
    window->deleteRtProfile();
    window->deleteAnnProfile();
    context->streamManager()->setEnabled(false);
}

void NoProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Nothing is shown without a user: the panel is cleared, and RtProfile records that a radio
    // profile waits for setUserProfile().
    context->window()->deleteRtProfile();
    context->changeState(RtProfile::instance());
}

void NoProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteAnnProfile();
    context->changeState(AnnProfile::instance());
}

void NoProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s", ZOL_CODE_POSITION);
    applyUserSettings(profile);
    // No apply call follows, because in this state neither a radio nor an announcement profile is
    // waiting.
    context->window()->setUserProfile(
        profile.identity, char(profile.announcementPriority), char(profile.radioPriority));
    context->streamManager()->setEnabled(true);
    context->changeState(UserProfile::instance());
}

// RtProfile

RtProfile* RtProfile::instance()
{
    static RtProfile state;
    return &state;
}

void RtProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // A replacement arriving before the user: the new profile waits just as the old one did, so
    // the state stays.
    context->window()->deleteRtProfile();
}

void RtProfile::deleteRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // The panel is cleared and disabled here already.
    context->changeState(NoProfile::instance());
}

void RtProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteAnnProfile();
    // Both profiles wait now. AnnProfile::setRtProfile() leads to the same state, so their order
    // of arrival does not matter.
    context->changeState(AnnRtProfile::instance());
}

void RtProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s", ZOL_CODE_POSITION);
    applyUserSettings(profile);
    ProfileWindow* window = context->window();
    window->setUserProfile(profile.identity, char(profile.announcementPriority), char(profile.radioPriority));
    // Applied after the identity and priorities are set; AnnProfile and AnnRtProfile keep the same
    // order.
    window->applyRtProfile();
    context->streamManager()->setEnabled(true);
    context->changeState(UserRtProfile::instance());
}

// AnnProfile

AnnProfile* AnnProfile::instance()
{
    static AnnProfile state;
    return &state;
}

void AnnProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteRtProfile();
    context->changeState(AnnRtProfile::instance());
}

void AnnProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // The panel stays cleared and the state unchanged, as the replacement also waits for a user.
    context->window()->deleteAnnProfile();
}

void AnnProfile::deleteAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // No window call is needed, because NoProfile::enter() clears both panels.
    context->changeState(NoProfile::instance());
}

void AnnProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s", ZOL_CODE_POSITION);
    applyUserSettings(profile);
    ProfileWindow* window = context->window();
    window->setUserProfile(profile.identity, char(profile.announcementPriority), char(profile.radioPriority));
    // Shows the announcement profile that has been waiting since setAnnProfile().
    window->applyAnnProfile();
    context->streamManager()->setEnabled(true);
    context->changeState(UserAnnProfile::instance());
}

// UserProfile

UserProfile* UserProfile::instance()
{
    static UserProfile state;
    return &state;
}

void UserProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Applied without clearing first, unlike in UserRtProfile: the paths into this state leave no
    // radio profile on the panel.
    context->window()->applyRtProfile();
    context->changeState(UserRtProfile::instance());
}

void UserProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Likewise no clearing first, as no announcement profile is shown in this state.
    context->window()->applyAnnProfile();
    context->changeState(UserAnnProfile::instance());
}

void UserProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s identity %s, priorities %u/%u, language %s, extensions \"%s\" \"%s\", theme %d", ZOL_CODE_POSITION,
        qUtf8Printable(profile.identity), unsigned(profile.announcementPriority), unsigned(profile.radioPriority),
        qUtf8Printable(profile.language), qUtf8Printable(profile.liveExtension),
        qUtf8Printable(profile.bestEffortExtension), profile.theme);
    applyUserSettings(profile);
    // A full restart even for the same identity; its final changeState() then returns at once, as
    // this state is already current.
    resetToUser(context, profile);
}

// AnnRtProfile

AnnRtProfile* AnnRtProfile::instance()
{
    static AnnRtProfile state;
    return &state;
}

void AnnRtProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Still no user, so the replaced radio profile goes on waiting beside the announcement
    // profile.
    context->window()->deleteRtProfile();
}

void AnnRtProfile::deleteRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteRtProfile();
    // The announcement profile keeps waiting; only the radio half is forgotten.
    context->changeState(AnnProfile::instance());
}

void AnnRtProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteAnnProfile();
}

void AnnRtProfile::deleteAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteAnnProfile();
    context->changeState(RtProfile::instance());
}

void AnnRtProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s", ZOL_CODE_POSITION);
    applyUserSettings(profile);
    ProfileWindow* window = context->window();
    window->setUserProfile(profile.identity, char(profile.announcementPriority), char(profile.radioPriority));
    // Both profiles were waiting, so both are applied and the machine goes straight to FullProfile
    // without passing through a state with one of them.
    window->applyRtProfile();
    window->applyAnnProfile();
    context->streamManager()->setEnabled(true);
    context->changeState(FullProfile::instance());
}

// UserRtProfile

UserRtProfile* UserRtProfile::instance()
{
    static UserRtProfile state;
    return &state;
}

void UserRtProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Clears the profile on show before the newly stored one is applied. The state stays, so no
    // exit() or enter() runs.
    context->window()->deleteRtProfile();
    context->window()->applyRtProfile();
}

void UserRtProfile::deleteRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteRtProfile();
    // The user profile remains, so the video side is left running.
    context->changeState(UserProfile::instance());
}

void UserRtProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->applyAnnProfile();
    context->changeState(FullProfile::instance());
}

void UserRtProfile::setStatusText(ProfileContext* context, const QString& text)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Shown here because a radio profile is on the panel; the states without one only log the
    // text.
    context->window()->setStatusLine(text);
}

void UserRtProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s", ZOL_CODE_POSITION);
    applyUserSettings(profile);
    // Also drops the radio profile, so the machine moves back to UserProfile.
    resetToUser(context, profile);
}

// UserAnnProfile

UserAnnProfile* UserAnnProfile::instance()
{
    static UserAnnProfile state;
    return &state;
}

void UserAnnProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // The announcement panel is not touched; the radio profile is added beside it.
    context->window()->applyRtProfile();
    context->changeState(FullProfile::instance());
}

void UserAnnProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Clear, then apply, as UserRtProfile does for a replaced radio profile.
    context->window()->deleteAnnProfile();
    context->window()->applyAnnProfile();
}

void UserAnnProfile::deleteAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteAnnProfile();
    context->changeState(UserProfile::instance());
}

void UserAnnProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s", ZOL_CODE_POSITION);
    applyUserSettings(profile);
    // Also drops the announcement profile shown for the previous user.
    resetToUser(context, profile);
}

// FullProfile

FullProfile* FullProfile::instance()
{
    static FullProfile state;
    return &state;
}

void FullProfile::setRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    // Replaces only the radio half; the announcement panel and the state stay as they are.
    context->window()->deleteRtProfile();
    context->window()->applyRtProfile();
}

void FullProfile::deleteRtProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteRtProfile();
    // Removing one profile leads to the state that keeps the other, here user and announcements.
    context->changeState(UserAnnProfile::instance());
}

void FullProfile::setAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteAnnProfile();
    context->window()->applyAnnProfile();
}

void FullProfile::deleteAnnProfile(ProfileContext* context)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->deleteAnnProfile();
    // The radio profile stays on show, so setStatusText() still reaches the window in the next
    // state.
    context->changeState(UserRtProfile::instance());
}

void FullProfile::setStatusText(ProfileContext* context, const QString& text)
{
    qDebug("%s", ZOL_CODE_POSITION);
    context->window()->setStatusLine(text);
}

void FullProfile::setUserProfile(ProfileContext* context, const UserProfileData& profile)
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(profile.identity));
    applyUserSettings(profile);
    // Ends in UserProfile and not here: the radio and announcement profiles must be set again for
    // the new user.
    resetToUser(context, profile);
}

} // namespace workstation
