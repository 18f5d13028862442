/*
 * Plays the server side of the configuration protocol: it accepts clients, cuts their bytes into
 * frames, records each message and, unless switched off, applies it to a tree and passes the
 * change on. Incoming data goes from onReadyRead through handlePayload to setValue or
 * deleteValues, which change the tree and then broadcast. Connections are known by their index in
 * a list that only grows, so records of closed clients stay readable. Announcements are separate:
 * they use a short-lived UDP socket and need start() only for the port they name.
 */
#include "ConfigServiceSimulator.h"

#include "DataStreamBytes.h"
#include "DataStreamListReader.h"

#include <QDataStream>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Returns 0 when there is no loopback interface. Real interface indexes start at 1, so the caller
// can take 0 as a failure.
int loopbackInterfaceIndex()
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces())
        if (iface.flags() & QNetworkInterface::IsLoopBack)
            return iface.index();
    return 0;
}
} // namespace

const QHostAddress ConfigServiceSimulator::AnnounceGroup(QStringLiteral("224.56.180.23"));

ConfigServiceSimulator::ConfigServiceSimulator(QObject* parent)
    : QObject(parent)
{
    // Lets the message type travel through queued connections and signal spies, which store
    // arguments as QVariant or by type id.
    qRegisterMetaType<ConfigServiceSimulator::ClientMessage>();
    m_announceTimer.setSingleShot(false);
}

ConfigServiceSimulator::~ConfigServiceSimulator()
{
    stop();
}

bool ConfigServiceSimulator::start(const QHostAddress& address, quint16 port)
{
    // A second start replaces the running server and drops its clients. When listening then fails,
    // the former address and port are kept, so restart() can still try them.
    stop();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &ConfigServiceSimulator::onNewConnection);
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_address = address;
    // With port 0 the system picks a free one; storing the real number lets restart() come back
    // where clients expect it.
    m_port = m_server->serverPort();
    return true;
}

void ConfigServiceSimulator::stop()
{
    closeConnections();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

bool ConfigServiceSimulator::restart()
{
    return start(m_address, m_port);
}

void ConfigServiceSimulator::closeConnections()
{
    for (int i = 0; i < m_connections.size(); ++i) {
        QTcpSocket* socket = m_connections[i].socket;
        if (!socket)
            continue;
        // The pointer is cleared and the signals cut before abort(), which would otherwise run the
        // disconnected handler and report the same client twice. Deletion is deferred because this
        // may be called from a slot that the socket itself triggered. The list entry stays, which
        // keeps the other indexes unchanged.
        m_connections[i].socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        emit clientDisconnected(i);
    }
}

bool ConfigServiceSimulator::isListening() const
{
    return m_server && m_server->isListening();
}

void ConfigServiceSimulator::setContents(const QList<ConfigValueForDataStream>& contents)
{
    m_tree.clear();
    // Of two records with the same path, the later one wins.
    for (const ConfigValueForDataStream& value : contents)
        m_tree.insert(value.name(), value);
}

QList<ConfigValueForDataStream> ConfigServiceSimulator::contents() const
{
    return m_tree.values();
}

QString ConfigServiceSimulator::value(const QStringList& path) const
{
    const auto it = m_tree.constFind(path);
    return it == m_tree.constEnd() ? QString() : it->value();
}

void ConfigServiceSimulator::setKeysToBeDeleted(const QList<QStringList>& paths)
{
    m_keysToBeDeleted = paths;
}

void ConfigServiceSimulator::setValue(const QStringList& path, const QString& text, const QUuid& owner)
{
    const ConfigValueForDataStream record(path, text, owner);
    // The tree changes before the broadcast, so a client that connects afterwards gets the new
    // value with its first contents.
    m_tree.insert(path, record);
    broadcast(newValuePayload(record));
}

void ConfigServiceSimulator::deleteValues(const QList<QStringList>& paths)
{
    // A path that is not in the tree is no error, and the broadcast still names it.
    for (const QStringList& path : paths)
        m_tree.remove(path);
    broadcast(deleteValuesPayload(paths));
}

void ConfigServiceSimulator::sendContentsUpdate()
{
    broadcast(contentsUpdatePayload(contents(), m_keysToBeDeleted));
}

void ConfigServiceSimulator::sendFrame(const QByteArray& payload)
{
    sendRaw(frame(payload));
}

void ConfigServiceSimulator::sendRaw(const QByteArray& bytes)
{
    // Reaches every open socket, including clients that have not said "connect" yet; broadcast()
    // leaves those out.
    for (Connection& connection : m_connections)
        if (connection.socket)
            connection.socket->write(bytes);
}

QByteArray ConfigServiceSimulator::contentsUpdatePayload(
    const QList<ConfigValueForDataStream>& contents, const QList<QStringList>& keysToBeDeleted)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // The order of the fields is the wire format: name, records, then the paths to clear.
    stream << QStringLiteral("contentsUpdate") << contents << keysToBeDeleted;
    return payload;
}

QByteArray ConfigServiceSimulator::newValuePayload(const ConfigValueForDataStream& value)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << QStringLiteral("newValue") << value;
    return payload;
}

QByteArray ConfigServiceSimulator::deleteValuesPayload(const QList<QStringList>& paths)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << QStringLiteral("deleteValues") << paths;
    return payload;
}

QByteArray ConfigServiceSimulator::frame(const QByteArray& payload)
{
    return DataStreamBytes::frame(payload);
}

int ConfigServiceSimulator::openConnectionCount() const
{
    int open = 0;
    // A socket can still be set here while it is closing, hence the check of its state.
    for (const Connection& connection : m_connections)
        if (connection.socket && connection.socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    return open;
}

QByteArray ConfigServiceSimulator::receivedBytes(int connection) const
{
    return connection >= 0 && connection < m_connections.size() ? m_connections.at(connection).received
                                                                : QByteArray();
}

QList<ConfigServiceSimulator::ClientMessage> ConfigServiceSimulator::receivedMessages(
    const QString& name) const
{
    QList<ClientMessage> matching;
    for (const ClientMessage& message : m_received)
        if (message.name == name)
            matching.append(message);
    return matching;
}

void ConfigServiceSimulator::clearReceived()
{
    m_received.clear();
}

void ConfigServiceSimulator::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // The handlers below capture this index and not a reference to the entry, because a later
        // append may move the entries in memory. As entries are never removed, the index stays
        // right for the life of the simulator.
        const int index = m_connections.size();
        // Ours, not the server's: stop() deletes the server but closes the sockets itself.
        socket->setParent(this);
        Connection connection;
        connection.socket = socket;
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, index] { onReadyRead(index); });
        connect(socket, &QTcpSocket::disconnected, this, [this, index] {
            Connection& closed = m_connections[index];
            // Reached when the connection ends without closeConnections(), for example when the
            // client closes it. The entry keeps its received bytes.
            if (closed.socket) {
                closed.socket->deleteLater();
                closed.socket = nullptr;
            }
            emit clientDisconnected(index);
        });
        emit clientConnected(index);
    }
}

void ConfigServiceSimulator::onReadyRead(int index)
{
    Connection& connection = m_connections[index];
    if (!connection.socket)
        return;
    const QByteArray bytes = connection.socket->readAll();
    connection.received += bytes;
    // TCP delivers bytes in arbitrary pieces. If 12 bytes of an 18-byte frame (8 header, 10
    // payload) come first, they wait here until the other 6 arrive; several frames in one read are
    // all handled by the loop.
    connection.pending += bytes;
    QByteArray payload;
    DataStreamBytes::FrameCut cut;
    while ((cut = DataStreamBytes::takeFrame(&connection.pending, &payload))
        == DataStreamBytes::FrameCut::Frame) {
        handlePayload(index, payload);
        // A handler may have closed everything.
        if (!m_connections[index].socket)
            return;
    }
    if (cut == DataStreamBytes::FrameCut::Invalid) {
        qWarning("ConfigServiceSimulator: bytes that start no frame from connection %d, dropped", index);
        // Without a valid header there is no telling where the next frame starts, so everything
        // waiting is given up. The connection stays open, and the raw bytes remain in received.
        connection.pending.clear();
    }
}

void ConfigServiceSimulator::handlePayload(int index, const QByteArray& payload)
{
    QDataStream stream(payload);
    ClientMessage message;
    message.connection = index;
    stream >> message.name;
    if (message.name == QLatin1String("connect")) {
        stream >> message.clientId;
    } else if (message.name == QLatin1String("newValue")) {
        stream >> message.value >> message.bound >> message.transactionId;
    } else if (message.name == QLatin1String("deleteValue")) {
        readListFromStream(stream, message.path);
        stream >> message.transactionId;
    }
    // Reading past the end of the payload changes the stream status, so a truncated message is
    // recorded as invalid. Of an unknown message only the name is read.
    message.valid = stream.status() == QDataStream::Ok
        && (message.name == QLatin1String("connect") || message.name == QLatin1String("newValue")
            || message.name == QLatin1String("deleteValue"));
    m_received.append(message);
    emit messageReceived(message);

    // Slots of messageReceived have just run and may have closed this connection, so the socket is
    // checked again. Invalid messages are recorded but change nothing.
    if (!message.valid || !m_connections[index].socket)
        return;
    if (message.name == QLatin1String("connect")) {
        // Set even when the automatic contents are switched off, so that later broadcasts reach
        // this client.
        m_connections[index].saidConnect = true;
        if (m_sendContentsOnConnect)
            sendFrameTo(index, contentsUpdatePayload(contents(), m_keysToBeDeleted));
    } else if (m_applyClientChanges && message.name == QLatin1String("newValue")) {
        // Stores the change under the client's own owner id and sends it to the sender too. The
        // bound flag and the transaction id are only recorded, not passed on.
        setValue(message.value.name(), message.value.value(), message.value.owner());
    } else if (m_applyClientChanges && message.name == QLatin1String("deleteValue")) {
        deleteValues({ message.path });
    }
}

void ConfigServiceSimulator::sendFrameTo(int index, const QByteArray& payload)
{
    if (QTcpSocket* socket = m_connections[index].socket)
        socket->write(frame(payload));
}

void ConfigServiceSimulator::broadcast(const QByteArray& payload)
{
    // Clients that have not said "connect" are left out, so they see no change before they have
    // introduced themselves.
    for (int i = 0; i < m_connections.size(); ++i)
        if (m_connections.at(i).socket && m_connections.at(i).saidConnect)
            sendFrameTo(i, payload);
}

bool ConfigServiceSimulator::announce(const QString& hostName, const QList<QHostAddress>& addresses,
    quint16 announcePort, const QHostAddress& sourceAddress)
{
    QStringList words { QStringLiteral("ConfigServerAnnouncement"), hostName, QString::number(m_port) };
    for (const QHostAddress& address : addresses)
        words.append(address.toString());
    return sendAnnouncementDatagram(words.join(QLatin1Char(' ')).toUtf8(), announcePort, sourceAddress);
}

bool ConfigServiceSimulator::sendAnnouncementDatagram(
    const QByteArray& datagram, quint16 announcePort, const QHostAddress& sourceAddress)
{
    if (!sourceAddress.isLoopback()) {
        qWarning("ConfigServiceSimulator: announcements go from loopback addresses only");
        return false;
    }
    QUdpSocket socket;
    // Port 0 takes any free source port; only the source address matters to the caller.
    if (!socket.bind(sourceAddress, 0)) {
        qWarning("ConfigServiceSimulator: cannot bind %s: %s", qPrintable(sourceAddress.toString()),
            qPrintable(socket.errorString()));
        return false;
    }
    // Loopback only: the interface by index, and TTL 0 so that only the local copy exists.
    ip_mreqn request {};
    request.imr_ifindex = loopbackInterfaceIndex();
    const int fd = int(socket.socketDescriptor());
    const int ttl = 0;
    const int loop = 1;
    // The datagram is sent only after all three options are set. If one fails, nothing goes out,
    // since the system might otherwise choose another interface.
    if (request.imr_ifindex == 0
        || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0) {
        qWarning("ConfigServiceSimulator: cannot restrict the announcement to loopback");
        return false;
    }
    if (socket.writeDatagram(datagram, AnnounceGroup, announcePort) != datagram.size()) {
        qWarning("ConfigServiceSimulator: announcement not sent: %s", qPrintable(socket.errorString()));
        return false;
    }
    // Counts only datagrams that were handed over in full; the refusals above leave it unchanged.
    ++m_announcementsSent;
    return true;
}

void ConfigServiceSimulator::startAnnouncing(int intervalMs, const QString& hostName,
    const QList<QHostAddress>& addresses, quint16 announcePort, const QHostAddress& sourceAddress)
{
    // Removes the connection of an earlier call; otherwise each tick would send both the old and
    // the new announcement.
    m_announceTimer.disconnect(this);
    // The arguments are captured by copy, because the references, some of them to default
    // temporaries, end with this call.
    connect(&m_announceTimer, &QTimer::timeout, this,
        [=] { announce(hostName, addresses, announcePort, sourceAddress); });
    // The timer first fires after a full interval, so the first announcement is sent here.
    announce(hostName, addresses, announcePort, sourceAddress);
    m_announceTimer.start(intervalMs);
}

void ConfigServiceSimulator::stopAnnouncing()
{
    m_announceTimer.stop();
    m_announceTimer.disconnect(this);
}
