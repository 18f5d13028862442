/*
 * Keeps a line connection to the local record server and sends delete requests over it. Two timers
 * drive it: one sends keepalives at a fixed interval, the other is a watchdog that calls reconnect
 * when it runs out. Each incoming command restarts the watchdog, and reconnect restarts it too, so
 * once started it keeps retrying until the server answers. The connect and disconnect handlers
 * only log.
 */
#include "streams/LocalDeleter.h"

#include "widgets/workstationhelpers.h"

#include "Configuration.h"

#include <QSettings>

namespace workstation {

LocalDeleter::LocalDeleter(QObject* parent, const LocalDeleterIntervals& intervals)
    : QObject(parent)
    , m_socket(QString(), 524288, false)
{
    // Named, so that a test can watch them.
    m_keepaliveTimer.setObjectName(QStringLiteral("keepalive"));
    m_receiveTimer.setObjectName(QStringLiteral("watchdog"));
    // The timers are members as well as children. Members are destroyed before the QObject base
    // deletes its children and take themselves off the parent's list, so they are not deleted
    // twice.
    m_keepaliveTimer.setParent(this);
    m_receiveTimer.setParent(this);
    connect(&m_keepaliveTimer, &QTimer::timeout, this, &LocalDeleter::keepaliveTrigger);
    m_keepaliveTimer.start(intervals.keepaliveMs);
    m_receiveTimer.setSingleShot(true);
    m_receiveTimer.setInterval(intervals.watchdogMs);
    connect(&m_receiveTimer, &QTimer::timeout, this, &LocalDeleter::receiveTimeout);
    connect(&m_socket, &RcpSocket::connected, this, &LocalDeleter::onConnect);
    connect(&m_socket, &RcpSocket::disconnected, this, &LocalDeleter::onDisconnect);
    connect(&m_socket, &RcpSocket::incomingRcpCommand, this, &LocalDeleter::incomingRcpCommand);
    connect(&m_socket, &RcpSocket::error, this, &LocalDeleter::onDisconnect);
    if (isPrivateServerConfigured())
        reconnect();
}

// The watchdog is started before the connection check, so a request that returns false still leads
// to a connection after the watchdog interval. The caller has to repeat the request then.
bool LocalDeleter::deleteLocalStream(const QString& stream)
{
    // A request makes an idle deleter connect, but never holds off a reconnection under way.
    if (!m_receiveTimer.isActive())
        m_receiveTimer.start();
    if (!m_socket.isConnected())
        return false;
    // Quoted, so that a name with a blank, a comma or a semicolon arrives as one argument.
    QString quoted;
    if (!RcpSocket::quoteArgument(stream, &quoted)) {
        qWarning("%s the stream name cannot be sent as one argument, nothing deleted", ZOL_CODE_POSITION);
        return false;
    }
    return m_socket.sendRcpCommand(QStringLiteral("delete \"Default/LOCAL\" %1").arg(quoted));
}

void LocalDeleter::reconnect()
{
    m_socket.close();
    const QSettings server(Configuration::makeDirectory(
                               Configuration::getConfigurationDirectory(), QStringLiteral("ZOL_Server.conf")),
        QSettings::IniFormat);
    // A text that is no port number gives 0, which no connection reaches.
    const quint16 port = server.value(QStringLiteral("RECORD/OperatorTCPPort"), QStringLiteral("4270"))
                             .toString()
                             .toUShort();
    qDebug("%s localhost:%u", ZOL_CODE_POSITION, unsigned(port));
    m_socket.connectToHost(QStringLiteral("localhost"), port);
    // Also covers an attempt that fails: with no command received, the next timeout tries again
    // with a freshly read port.
    m_receiveTimer.start();
}

void LocalDeleter::keepaliveTrigger()
{
    m_socket.sendRcpCommand(QStringLiteral("keepalive"));
}

void LocalDeleter::receiveTimeout()
{
    reconnect();
}

void LocalDeleter::onConnect()
{
    qDebug("%s connected to the local record server", ZOL_CODE_POSITION);
}

void LocalDeleter::onDisconnect()
{
    qWarning("%s no connection to the local record server", ZOL_CODE_POSITION);
}

void LocalDeleter::incomingRcpCommand(const QString& token, const std::vector<QString>& args)
{
    // The content does not matter here: whatever command arrives proves that the server is alive.
    Q_UNUSED(token)
    Q_UNUSED(args)
    m_receiveTimer.start();
}

} // namespace workstation
