/*
 * Runs the operator's profiles as a state machine: each public call goes to the current state
 * object, which works on the window and the video side through two interfaces and names its
 * successor with changeState(). The states are shared singletons, so they get the context passed
 * with each call. Two forwarders map the interfaces onto the real ZolWorkstation and
 * StreamManager.
 */
#include "shell/ProfileContext.h"

#include "shell/ProfileStates.h"
#include "shell/ZolWorkstation.h"
#include "streams/ScriptHandler.h"
#include "streams/StreamManager.h"

#include "widgets/workstationhelpers.h"

namespace workstation {

namespace {

class WindowForwarder : public ProfileWindow
{
public:
    explicit WindowForwarder(ZolWorkstation* window)
        : m_window(window)
    {
    }
    void disablePanels() override { m_window->disablePanels(); }
    void setUserProfile(const QString& identity, char announcementPriority, char radioPriority) override
    {
        m_window->setUserProfile(identity, announcementPriority, radioPriority);
    }
    void deleteRtProfile() override { m_window->deleteRtProfile(); }
    void deleteAnnProfile() override { m_window->deleteAnnProfile(); }
    void applyRtProfile() override { m_window->applyRtProfile(); }
    void applyAnnProfile() override { m_window->applyAnnProfile(); }
    void setStatusLine(const QString& text) override { m_window->setStatusLine(text); }

private:
    ZolWorkstation* m_window;
};

class VideoSideForwarder : public ProfileVideoSide
{
public:
    explicit VideoSideForwarder(StreamManager* streamManager)
        : m_streamManager(streamManager)
    {
    }
    void setEnabled(bool enabled) override
    {
        // The scripts of an operator end with the profile, those of the local record too.
        if (!enabled)
            ScriptHandler::getInstance()->releaseAll();
        // Comes after the release, so the scripts end before the video side goes off.
        m_streamManager->setEnabled(enabled);
    }

private:
    StreamManager* m_streamManager;
};

} // namespace

ProfileContext::ProfileContext(ZolWorkstation* window, StreamManager* streamManager, Interface* links)
    : m_window(nullptr)
    , m_streamManager(nullptr)
    , m_links(links)
    , m_ownWindow(std::make_unique<WindowForwarder>(window))
    , m_ownVideoSide(std::make_unique<VideoSideForwarder>(streamManager))
{
    // The forwarders are declared after these pointers and so are constructed later, which is why
    // the pointers are filled here. It has to happen before changeState(), as NoProfile::enter()
    // uses both.
    m_window = m_ownWindow.get();
    m_streamManager = m_ownVideoSide.get();
    changeState(NoProfile::instance());
}

ProfileContext::ProfileContext(ProfileWindow* window, ProfileVideoSide* videoSide, Interface* links)
    : m_window(window)
    , m_streamManager(videoSide)
    , m_links(links)
{
    changeState(NoProfile::instance());
}

ProfileContext::~ProfileContext() = default;

void ProfileContext::setRtProfile()
{
    m_state->setRtProfile(this);
}

void ProfileContext::deleteRtProfile()
{
    m_state->deleteRtProfile(this);
}

void ProfileContext::setStatusText(const QString& text)
{
    m_state->setStatusText(this, text);
}

void ProfileContext::setAnnProfile()
{
    m_state->setAnnProfile(this);
}

void ProfileContext::deleteAnnProfile()
{
    m_state->deleteAnnProfile(this);
}

void ProfileContext::setUserProfile(const UserProfileData& profile)
{
    // The flag follows the state's work, so code running inside that call still sees the old
    // value.
    m_state->setUserProfile(this, profile);
    m_userProfileSet = true;
}

void ProfileContext::close()
{
    m_state->close(this);
    m_userProfileSet = false;
}

void ProfileContext::changeState(ProfileState* next)
{
    // UserProfile::setUserProfile() ends up here through resetToUser(): neither exit() nor enter()
    // runs again.
    if (next == m_state)
        return;
    // Null on the call from the constructor, when there is no state to leave.
    if (m_state) {
        m_state->exit(this);
        qDebug("%s changeState from %s to %s", ZOL_CODE_POSITION, qUtf8Printable(m_state->name()),
            qUtf8Printable(next->name()));
    }
    // Set before enter(), so state() already returns the new state while it is being entered.
    m_state = next;
    m_state->enter(this);
}

} // namespace workstation
