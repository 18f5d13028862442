#include "TrackThreadPlaybackInfoInterface.h"

#include "IndexLog_p.h"
#include "InfoCommands_p.h"

namespace {

// More waiting commands than this and a new one is refused.
constexpr std::size_t kMaxQueuedCommands = 10;

const QString kOverflow = QStringLiteral("request queue overflow");

} // namespace

TrackThreadPlaybackInfoInterface::TrackThreadPlaybackInfoInterface(const QString& s1, const QString& s2,
    const QString& s3, const QString& s4, const QString& s5)
    : TrackThreadInterface(s1, s2, s3, s4, s5)
{
}

TrackThreadPlaybackInfoInterface::~TrackThreadPlaybackInfoInterface()
{
    // The derived destructor has detached: no worker takes from the queue any more.
    for (const _CONTROL_COMMAND& command : m_controlCommands)
        emit onError(m_sid, command.command, kOverflow);
    m_controlCommands.clear();
}

void TrackThreadPlaybackInfoInterface::getInfo(QString command, const QStringList& arguments)
{
    LockQueue();
    if (identityRefused()) {
        // No thread serves a refused track: the command fails at once, as with no session open.
        emit onError(m_sid, command, InfoCommands::failureText(InfoCommands::command(command)));
        UnlockQueue();
        return;
    }
    if (m_controlCommands.size() > kMaxQueuedCommands) {
        IndexLog::critical({ QStringLiteral("PLAYBACK: received info request %1 -> queue overflow -> discard unit; "
                                            "check performance of any server ressources")
                                 .arg(command) });
        emit onError(m_sid, command, kOverflow);
        UnlockQueue();
        return;
    }
    m_controlCommands.push_back(_CONTROL_COMMAND{ command, arguments });
    UnlockQueue();
    WakeThread();
}

bool TrackThreadPlaybackInfoInterface::takeControlCommandNoLock(_CONTROL_COMMAND* command)
{
    if (m_controlCommands.empty())
        return false;
    *command = std::move(m_controlCommands.front());
    m_controlCommands.pop_front();
    return true;
}
