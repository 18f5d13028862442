/*
 * Listens on a TCP port, admits or refuses each incoming descriptor, and keeps m_connections and
 * m_jobs consistent as clients come and go. init() picks the port; incomingConnection() turns an
 * admitted descriptor into a socket with an _OPERATOR_CTRL entry, whose signals then lead commands
 * into onExportCtrlCommand() while replies leave through sendMessage(). A connection ends through
 * removeSocket() or, after a failed send, directly through dropConnection(), which also clears the
 * jobs' pointers to that socket. removeSocket() releases the remaining jobs once no connection is
 * left.
 */
#include "RcpExportController.h"

#include "ExportServiceLog.h"
#include "ExportServiceNative.h"
#include "RcpExportSession.h"

#include "ClientAdmission.h"
#include "Configuration.h"
#include "RcpSocket.h"

#include <QDebug>
#include <QThread>

namespace {

const int kTokenLimit = 0x80000;
// Tried when the settings name no port. Ports below 1024 need extra rights on many Unix systems,
// so this bind can fail where kFallbackPort succeeds.
const quint16 kDefaultPort = 638;
const quint16 kFallbackPort = 6380;

} // namespace

// Leaves the bracket open on purpose: callers append text that begins with "] ", so a log line
// reads "[0x1a2b] RcpExportController::...".
QString exportThreadTag()
{
    return QStringLiteral("[0x%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
}

RcpExportController::RcpExportController(const QString& settingsFileName)
    : m_settings(Configuration::makeDirectory(Configuration::getConfigurationDirectory(), settingsFileName),
          QSettings::IniFormat)
{
}

RcpExportController::~RcpExportController()
{
    shutdown();
}

bool RcpExportController::init(const QString& section)
{
    if (isListening()) {
        qWarning().noquote() << exportThreadTag() + QStringLiteral("] RcpExportController::init(): Already initialized");
        return false;
    }
    // Set before listening starts, because incomingConnection() copies it into each new
    // connection.
    m_context = section;
    const int port = configuredPort();
    // A configured port is tried alone; the default and fallback ports are used only when
    // configuredPort() returns 0.
    if (port != 0)
        return listenOn(quint16(port), true);
    if (listenOn(kDefaultPort, false))
        return true;
    qWarning().noquote() << exportThreadTag()
            + QStringLiteral("] RcpExportController::init(): Failed to bind to socket 0.0.0.0:%1, now using port %2")
                  .arg(kDefaultPort)
                  .arg(kFallbackPort);
    return listenOn(kFallbackPort, true);
}

// Returns 0 for "not configured". A missing key, text that is no number and an out-of-range value
// such as 70000 all end up as 0; the last also logs a warning.
int RcpExportController::configuredPort()
{
    const QString key = QStringLiteral("RcpExport/OperatorTCPPort");
    const int port = m_settings.value(key, 0).toInt();
    if (port < 0 || port > 65535) {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::init(): %1 %2 is no port, using the default").arg(key).arg(port);
        return 0;
    }
    return port;
}

// lastTry affects only the logging: a failure is critical when no other port will be tried, while
// init() words its own warning before moving to the fallback.
bool RcpExportController::listenOn(quint16 port, bool lastTry)
{
    if (listen(QHostAddress::AnyIPv4, port)) {
        qDebug().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::init(): Listening on 0.0.0.0:%1 for incoming connections...")
                      .arg(serverPort());
        return true;
    }
    if (lastTry) {
        qCritical().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::init(): Failed to bind to socket 0.0.0.0:%1").arg(port);
    }
    return false;
}

void RcpExportController::shutdown()
{
    // Stop listening first, so that no connection is added while the list is taken down.
    close();
    // Work on a copy with the member already empty, so a lookup made during the deletions finds no
    // half-destroyed entry.
    const QList<_OPERATOR_CTRL*> connections = m_connections;
    m_connections.clear();
    for (_OPERATOR_CTRL* ctrl : connections) {
        // Cut the signals before deleting, or a "disconnected" sent while the socket closes would
        // lead back into removeSocket().
        ctrl->socket->disconnect(this);
        delete ctrl->socket;
        delete ctrl;
    }
    releaseAllJobs();
}

// Unlike removeJob(), this broadcasts no state line. It suits the two callers: shutdown() and
// removeSocket() reach it with no connection left to hear one.
void RcpExportController::releaseAllJobs()
{
    const QList<RcpExportSession*> jobs = m_jobs.values();
    m_jobs.clear();
    for (RcpExportSession* job : jobs) {
        job->disconnect(this); // no lines
        job->script()->release();
        delete job;
    }
}

QStringList RcpExportController::admittedClients()
{
    m_settings.sync(); // the list may be edited while the service runs
    const QString key = QStringLiteral("RcpExport/AllowedClients");
    // Only a missing key gives the loopback pair. A key that is present but blank yields an empty
    // list.
    if (!m_settings.contains(key))
        return { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };
    const QVariant value = m_settings.value(key);
    // An INI list arrives as a string list; a single entry may hold several separated by blanks.
    QStringList entries;
    // Commas have already split the value, blanks split each piece again: "a b, c" gives the three
    // entries a, b and c.
    for (const QString& item : value.toStringList())
        entries += item.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return entries;
}

qint64 RcpExportController::maxUnsentBytes()
{
    // A client that never reads (a "help" loop) would otherwise grow the service without bound.
    bool ok = false;
    const qint64 bytes = m_settings.value(QStringLiteral("RcpExport/MaxUnsentBytes"), RcpSocket::DefaultMaxUnsentBytes)
                             .toLongLong(&ok);
    // Zero, negative values and text that is no number fall back to the default, so the setting
    // cannot switch the limit off.
    return ok && bytes > 0 ? bytes : RcpSocket::DefaultMaxUnsentBytes;
}

void RcpExportController::incomingConnection(int descriptor)
{
    QHostAddress peer;
    quint16 peerPort = 0;
    descriptorPeer(descriptor, &peer, &peerPort);
    QStringList invalid;
    // Both the list and the unsent limit are read per connection, so an edited setting applies to
    // the next client without a restart.
    const bool admitted = isAdmittedClient(peer, admittedClients(), &invalid);
    if (!invalid.isEmpty()) {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::incomingConnection() Ignoring invalid RcpExport/AllowedClients entries: ")
                + invalid.join(QStringLiteral(", "));
    }
    if (!admitted) {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::incomingConnection() Refused export connection from %1:%2 "
                                 "(not in RcpExport/AllowedClients)")
                      .arg(peer.toString())
                      .arg(peerPort);
        // No socket object owns the descriptor yet, so it has to be closed here or it would leak.
        ExportServiceNative::closeDescriptor(descriptor);
        return;
    }

    auto* socket = new RcpSocket(QStringLiteral("RCP_VD"), kTokenLimit, false);
    socket->setMaxUnsentBytes(maxUnsentBytes());
    socket->setSocketDescriptor(descriptor);
    qDebug().noquote() << exportThreadTag()
            + QStringLiteral("] RcpExportController::incomingConnection() Incoming export connection from %1:%2")
                  .arg(peer.toString())
                  .arg(peerPort);
    auto* ctrl = new _OPERATOR_CTRL;
    ctrl->socket = socket;
    ctrl->context = m_context;
    ctrl->peer = peer;
    ctrl->peerPort = peerPort;
    // Registered before the command signal is connected, because onExportCtrlCommand() ignores a
    // socket that findConnection() does not know.
    m_connections.append(ctrl);
    socket->sendRcpCommand(QStringLiteral("RCP_VD/1.0"));
    connect(socket, &RcpSocket::disconnected, this, &RcpExportController::onExportCtrlDisconnected);
    connect(socket, &RcpSocket::error, this, &RcpExportController::onExportCtrlError);
    connect(socket, &RcpSocket::incomingRcpCommand, this, &RcpExportController::onExportCtrlCommand);
}

// Compares addresses and never dereferences the argument. The index holds only until m_connections
// changes, so use it at once; -1 means the connection has been removed.
int RcpExportController::findConnection(const RcpSocket* socket) const
{
    for (int i = 0; i < m_connections.size(); ++i) {
        if (m_connections.at(i)->socket == socket)
            return i;
    }
    return -1;
}

// Call this before the connection is dropped; afterwards the entry is gone and the result is
// "?:0".
QString RcpExportController::peerText(const RcpSocket* socket) const
{
    const int index = findConnection(socket);
    if (index < 0)
        return QStringLiteral("?:0");
    const _OPERATOR_CTRL* ctrl = m_connections.at(index);
    return QStringLiteral("%1:%2").arg(ctrl->peer.toString()).arg(ctrl->peerPort);
}

// False means the line was not sent, and the connection may have been dropped with it. The socket
// itself is then only scheduled for deletion, but its _OPERATOR_CTRL is already freed, so look the
// connection up again before using it.
bool RcpExportController::sendMessage(RcpSocket* socket, RCP_MESSAGES code, const std::vector<QString>& args)
{
    if (socket->sendRcpCommand(rcpExportLine(code, args)))
        return true;
    // A line the socket refuses for its content (a control character from a client's argument)
    // is lost for everybody; only a connection that is gone is removed.
    if (socket->isConnected())
        return false;
    qWarning().noquote() << exportThreadTag() + QStringLiteral("] RcpExportController::sendMessage() Remove control connection ")
            + peerText(socket);
    // An index of -1 means the entry was removed earlier; then only the signals remain to be cut.
    const int index = findConnection(socket);
    if (index >= 0)
        dropConnection(index);
    else
        socket->disconnect(this);
    return false;
}

bool RcpExportController::sendMessage(RcpSocket* socket, RCP_MESSAGES code)
{
    return sendMessage(socket, code, {});
}

void RcpExportController::sendMessageToAll(RCP_MESSAGES code, const std::vector<QString>& args)
{
    // sendMessage() can drop connections and free their entries. The copy keeps the iteration
    // valid, and the contains() test compares pointers only, so an entry freed earlier in the loop
    // is skipped without being touched.
    const QList<_OPERATOR_CTRL*> connections = m_connections;
    for (_OPERATOR_CTRL* ctrl : connections) {
        if (m_connections.contains(ctrl))
            sendMessage(ctrl->socket, code, args);
    }
}

void RcpExportController::dropConnection(int index)
{
    _OPERATOR_CTRL* ctrl = m_connections.takeAt(index);
    ctrl->socket->disconnect(this);
    // Deferred because the call may come from a slot that this very socket is running; deleting it
    // at once would destroy the sender under its own signal.
    ctrl->socket->deleteLater();
    // Without this a job would keep a pointer to a deleted socket. Clearing it also lets
    // scriptControl() accept commands for that job again. The job itself stays; releasing jobs is
    // left to removeSocket().
    forgetRequester(ctrl->socket);
    delete ctrl;
}

void RcpExportController::forgetRequester(const RcpSocket* socket)
{
    for (RcpExportSession* job : qAsConst(m_jobs)) {
        if (job->waitingRequester() == socket)
            job->setWaitingRequester(nullptr);
    }
}

void RcpExportController::removeSocket(RcpSocket* socket)
{
    const int index = findConnection(socket);
    if (index >= 0) {
        socket->close();
        dropConnection(index);
    }
    // Checked even if the socket was already unknown. With one client left of two nothing happens;
    // when the last one goes, running exports are released too.
    if (m_connections.isEmpty() && !m_jobs.isEmpty()) {
        qDebug().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::removeSocket() No more control connection closed --> release %1 scripts")
                      .arg(m_jobs.size());
        releaseAllJobs();
    }
}

void RcpExportController::onExportCtrlDisconnected()
{
    auto* socket = qobject_cast<RcpSocket*>(sender());
    if (!socket)
        return;
    // Logged before the removal, while peerText() can still find the peer's address.
    qDebug().noquote() << exportThreadTag() + QStringLiteral("] RcpExportController::removeSocket() Control connection ")
            + peerText(socket) + QStringLiteral(" closed");
    removeSocket(socket);
}

void RcpExportController::onExportCtrlError(QAbstractSocket::SocketError socketError)
{
    auto* socket = qobject_cast<RcpSocket*>(sender());
    if (!socket)
        return;
    qDebug().noquote() << exportThreadTag()
            + QStringLiteral("] RcpExportController::onExportCtrlError(%1) Control connection ").arg(int(socketError))
            + peerText(socket);
    // Any socket error ends the connection; there is no attempt to tell recoverable ones apart.
    removeSocket(socket);
}
