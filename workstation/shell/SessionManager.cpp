/*
 * Runs the remote-control conversation and wires the workstation's parts to each other. A new
 * connection is admitted or closed, wrapped in a socket, entered in m_clients and greeted; its
 * commands then pass one dispatcher, which finds the table row, checks the arguments and calls the
 * row's handler. Replies and the signals of the parts leave through two broadcast functions that
 * walk m_clients, so a socket gets no more broadcasts once it has left that list. Connecting,
 * removing a client and teardown each depend on the order of their steps.
 */
#include "shell/SessionManager.h"

#include "shell/PlaybackDirectories.h"
#include "shell/RcpReplies.h"
#include "shell/ZolWorkstation.h"
#include "streams/ScriptHandler.h"

#include "mixer/Mixer.h"
#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "ClientAdmission.h"
#include "LogMessageHandler.h"
#include "PlaybackInfo.h"
#include "PlaybackSession.h"
#include "RcpSocket.h"
#include "ZOL_LLSock.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace workstation {

namespace {

constexpr int kTokenLimit = 0x80000;
const QString kAllowedPeers = QStringLiteral("RCP_ZOL/allowedPeers");
const QString kMaxUnsentBytes = QStringLiteral("RCP_ZOL/maxUnsentBytes");

bool holdsLineBreakOrNul(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\r' || u == '\n' || u == 0)
            return true;
    }
    return false;
}

// An echoed id must not forge lines to the other clients.
bool argumentsAcceptable(const std::vector<QString>& args, int freeTextArgument)
{
    for (size_t i = 0; i < args.size(); ++i) {
        // With freeTextArgument at -1 no index matches and every argument is tested; with 3, only
        // args[3] may hold a line break.
        if (int(i) != freeTextArgument && holdsLineBreakOrNul(args[i]))
            return false;
    }
    return true;
}

// The mask 5 (binary 101) lets 0 or 2 arguments pass. The test against 64 must come before the
// shift, because shifting a 64-bit value by 64 or more is undefined.
bool countAllowed(quint64 allowedCounts, size_t count)
{
    return allowedCounts == AnyCount || (count < 64 && (allowedCounts >> count) & 1u);
}

} // namespace

// The parts receive pointers to one another, and C++ builds members in the order the class
// declares them, whatever the order here. Moving a declaration could hand a constructor the
// address of an object not built yet.
SessionManager::SessionManager(QObject* parent)
    : QObject(parent)
    , m_mainWindow(&m_streamMapping)
    , m_streamManager(&m_streamMapping)
    , m_profileContext(&m_mainWindow, &m_streamManager, &m_interface)
    , m_overlayTemplates(QStringLiteral("dummy"))
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &SessionManager::aboutToQuit);
    m_mainWindow.connectPanels(this);
    connect(&m_mainWindow, &ZolWorkstation::voiceChannelToggled, &m_streamManager, &StreamManager::refreshMuteState);
    connect(&m_mainWindow, &ZolWorkstation::rcpMessage, this, &SessionManager::sendMessage);
    connect(&m_streamManager, &StreamManager::rcpMessage, this, &SessionManager::sendMessage);
    // Stream manager and script handler are linked both ways: the first reports sessions,
    // positions and closed dialogs, the second answers with stream and script orders.
    ScriptHandler* scripts = ScriptHandler::getInstance();
    connect(&m_streamManager, &StreamManager::playbackSessionReady, scripts, &ScriptHandler::onPlaybackSessionReady);
    connect(&m_streamManager, &StreamManager::endOfRangeReached, scripts, &ScriptHandler::onEndOfRangeReached);
    connect(&m_streamManager, &StreamManager::updateScriptPosition, scripts,
        qOverload<const QString&, const NTPTimestamp&>(&ScriptHandler::onPositionUpdate));
    connect(&m_streamManager, &StreamManager::dialogClosed, scripts, &ScriptHandler::onDialogClosed);
    connect(&m_interface, &Interface::recordInfo, this, &SessionManager::sendMessage);
    connect(&m_interface, &Interface::deviceControlInfo, this, &SessionManager::sendMessage);
    connect(scripts, &ScriptHandler::rcpMessage, this, &SessionManager::sendMessage);
    connect(scripts, &ScriptHandler::chooseStream, &m_streamManager, &StreamManager::onScriptedChooseStream);
    connect(scripts, &ScriptHandler::startScript, &m_streamManager, &StreamManager::onStartScript);
    connect(scripts, &ScriptHandler::positionAbsolute, &m_streamManager, &StreamManager::onScriptPosition);
    connect(scripts, &ScriptHandler::setRange, &m_streamManager, &StreamManager::onSetRange);
    connect(scripts, &ScriptHandler::pauseScript, &m_streamManager, &StreamManager::onPauseScript);
    connect(scripts, &ScriptHandler::stopScript, &m_streamManager, &StreamManager::onStopScript);
    connect(scripts, qOverload<const QString&>(&ScriptHandler::releaseScript), &m_streamManager,
        &StreamManager::onReleaseScript);
    connectControllerLinks();

    // Index 1 is the local directory and index 0 the global one; swapping them would send each
    // list to the wrong slot.
    PlaybackInfo* directories = getPlaybackInfo();
    connect(&directories[1], &PlaybackInfo::serverSessionState, this, &SessionManager::onLocalSessionState);
    connect(&directories[1], &PlaybackInfo::onStreamList, this, &SessionManager::onLocalStreamList);
    connect(&directories[0], &PlaybackInfo::serverSessionState, this, &SessionManager::onGlobalSessionState);
    connect(&directories[0], &PlaybackInfo::onStreamList, this, &SessionManager::onGlobalStreamList);
}

SessionManager::~SessionManager()
{
    // The clients at once, not later: their sockets must not outlive the server.
    const std::vector<RcpSocket*> clients = std::exchange(m_clients, {});
    // m_clients is already empty here, so a disconnect reported during the deletion finds no
    // client in removeClient and does not close the profile.
    qDeleteAll(clients);
    // The map holds plain pointers, so clearing it alone would leak the sessions.
    for (const TimelineRequest& request : qAsConst(m_timelineRequests)) {
        for (const TimelineTrack& track : request.tracks)
            delete track.session;
    }
    m_timelineRequests.clear();
    releasePlaybackInfo();
    ScriptHandler::destroyInstance();
    // The members follow in reverse order of construction.
}

void SessionManager::aboutToQuit()
{
    qDebug("%s", ZOL_CODE_POSITION);
    workstation::Mixer::getInstance()->shutdown();
}

bool SessionManager::admits(int descriptor)
{
    QHostAddress peer;
    quint16 port = 0;
    if (!descriptorPeer(descriptor, &peer, &port)) {
        qWarning("%s refused a remote-control connection whose peer is unknown", ZOL_CODE_POSITION);
        return false;
    }
    bool mapped = false;
    // A dual-stack socket can report an IPv4 peer in IPv6-mapped form. Such a peer is turned back
    // into plain IPv4 for the loopback test; a true IPv6 address is tested as it is.
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if ((mapped ? QHostAddress(v4) : peer).isLoopback())
        return true;
    // An item may hold several entries with blanks between them: "a b" gives two. Without the
    // setting the list is empty.
    QStringList entries;
    for (const QString& item : getSettings()->value(kAllowedPeers).toStringList())
        entries += item.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList invalid;
    const bool admitted = isAdmittedClient(peer, entries, &invalid);
    // Bad entries only cause a warning; the verdict of isAdmittedClient stands.
    if (!invalid.isEmpty())
        qWarning("%s invalid %s entries ignored: %s", ZOL_CODE_POSITION, qUtf8Printable(kAllowedPeers),
            qUtf8Printable(invalid.join(QStringLiteral(", "))));
    if (!admitted)
        qWarning("%s refused remote-control connection from %s:%u (neither loopback nor in %s)", ZOL_CODE_POSITION,
            qUtf8Printable(peer.toString()), unsigned(port), qUtf8Printable(kAllowedPeers));
    return admitted;
}

void SessionManager::onNewClientConnection(int descriptor)
{
    qDebug("%s descriptor %d", ZOL_CODE_POSITION, descriptor);
    // No login in the protocol: only the supervisors' hosts may connect (and send Terminate).
    if (!admits(descriptor)) {
        // No RcpSocket has taken the descriptor yet, so it has to be closed here.
        ZOL_LLSock::closesocket(descriptor);
        return;
    }
    auto* socket = new RcpSocket(QStringLiteral("RCP_UBO"), kTokenLimit, false);
    socket->setOutputColor(QStringLiteral("\x1b[0;36m"));
    bool ok = false;
    const qint64 bound = getSettings()->value(kMaxUnsentBytes, RcpSocket::DefaultMaxUnsentBytes).toLongLong(&ok);
    // A missing, non-numeric, zero or negative setting falls back to the default bound.
    socket->setMaxUnsentBytes(ok && bound > 0 ? bound : RcpSocket::DefaultMaxUnsentBytes);
    socket->setSocketDescriptor(descriptor);
    m_clients.push_back(socket);
    connect(socket, &RcpSocket::incomingRcpCommand, this, &SessionManager::onRcpCommand);
    connect(socket, &RcpSocket::disconnected, this, &SessionManager::onClientDisconnect);
    connect(socket, &RcpSocket::error, this, &SessionManager::onClientDisconnect);
    // Goes to the new client alone, and last, so that an error while sending already finds the
    // socket listed and its signals connected.
    socket->sendRcpCommand(rcp::greeting);
}

// A sender that is no RcpSocket casts to null, which matches no entry, so the result is false.
bool SessionManager::removeClient(QObject* sender)
{
    const auto found = std::find(m_clients.begin(), m_clients.end(), qobject_cast<RcpSocket*>(sender));
    if (found == m_clients.end())
        return false;
    RcpSocket* socket = *found;
    // Leaves the list before close(), which may report the disconnect at once; that nested call
    // then finds nothing and cannot remove the socket twice. Deletion waits for the event loop
    // because the socket's own signal may still be running.
    m_clients.erase(found);
    socket->close();
    socket->deleteLater();
    return true;
}

void SessionManager::onClientDisconnect()
{
    // A socket reports both its disconnect and its error, and one removed by Close reports too:
    // only the report that removes the last client closes the profile.
    if (removeClient(sender()) && m_clients.empty())
        m_profileContext.close();
}

void SessionManager::sendMessage(const QString& msg)
{
    // A socket over its unsent bound closes itself here and reports later: the set stays as it is.
    for (RcpSocket* socket : m_clients)
        socket->sendRcpCommand(msg);
}

void SessionManager::sendLines(const QStringList& lines)
{
    for (RcpSocket* socket : m_clients)
        socket->sendRcpLines(lines);
}

void SessionManager::onRcpCommand(const QString& token, const std::vector<QString>& args)
{
    // Every line of every client passes here: its log text is built only for a log that keeps it.
    if (LogMessageHandler::mayLog(QtDebugMsg)) {
        const QStringList list(args.begin(), args.end());
        qDebug("%s %s (%s)", ZOL_CODE_POSITION, qUtf8Printable(token), qUtf8Printable(list.join(QStringLiteral(", "))));
    }
    // The word is settled before the arguments: an unknown word gets 405 whatever follows it, and
    // only a known one can get 402.
    const RcpCommandRow* row = findCommand(token);
    if (!row) {
        qDebug("%s command not allowed", ZOL_CODE_POSITION);
        sendMessage(rcp::notAllowed);
        return;
    }
    if (!countAllowed(row->allowedCounts, args.size()) || !argumentsAcceptable(args, row->freeTextArgument)) {
        sendMessage(rcp::badArguments);
        return;
    }
    (this->*row->handler)(args);
}

void SessionManager::help(const std::vector<QString>&)
{
    // Sent as one message, so no other line can fall between the header and the end line.
    sendLines(QStringList{ rcp::ok, rcp::commandList } + rcp::helpText + QStringList{ rcp::endOfList });
}

void SessionManager::keepAlive(const std::vector<QString>&)
{
    sendMessage(rcp::keepAlive);
}

void SessionManager::closeClient(const std::vector<QString>&)
{
    qDebug("%s close", ZOL_CODE_POSITION);
    // Must precede the removal, as a broadcast no longer reaches a removed socket.
    sendMessage(rcp::ok);
    removeClient(sender());
}

void SessionManager::terminate(const std::vector<QString>&)
{
    // quit() only asks the event loop to end, and aboutToQuit then shuts the mixer down.
    sendMessage(rcp::ok);
    QCoreApplication::quit();
}

// Unlike 405, this tells the client that the word is in the table and its arguments passed the
// dispatcher.
void SessionManager::notImplemented(const std::vector<QString>&)
{
    sendMessage(rcp::notImplemented);
}

void SessionManager::onLocalSessionState(const QString&, bool)
{
}

void SessionManager::onGlobalSessionState(const QString&, bool)
{
}

} // namespace workstation
