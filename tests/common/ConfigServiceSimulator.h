#pragma once

#include "ConfigValueForDataStream.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

class QTcpServer;
class QTcpSocket;

// A configuration server for tests, built on Qt's own sockets only, so that it checks the
// client's sockets instead of sharing them.
//
// Wire: every message is one frame, an 8-byte little-endian header (the bytes "BSCE", then the
// payload length) followed by a QDataStream payload that starts with the message name.
// Client to server: "connect" (client id), "newValue" (record, bound, transaction id),
// "deleteValue" (path, transaction id). Server to client: "contentsUpdate" (records,
// keysToBeDeleted), "newValue" (record), "deleteValues" (paths).
//
// Behaviour (each part can be switched off to script a test by hand):
// - after a client's "connect" it sends "contentsUpdate" with its whole tree and the clear
//   paths given by setKeysToBeDeleted (none by default);
// - a client's "newValue" is stored and passed to every client that has said "connect"
//   (the sender included); a "deleteValue" is applied and passed on as "deleteValues";
// - setValue/deleteValues change the tree and tell the clients at once.
// Everything a client sends is recorded: the raw bytes per connection and each parsed message.
//
// Announcements go by multicast to 224.56.180.23 on the loopback interface only (TTL 0,
// loop on), from a chosen loopback source address. The client listens on the fixed port
// 43208; announce to that port only inside a network namespace of the test's own, so that
// parallel test processes do not hear each other.
//
// Lives in the thread that creates it and needs that thread's event loop.
class ConfigServiceSimulator : public QObject
{
    Q_OBJECT

public:
    static const QHostAddress AnnounceGroup; // 224.56.180.23
    static const quint16 AnnouncePort = 43208;

    // One message a client sent, in arrival order.
    struct ClientMessage
    {
        int connection = -1; // accept order, from 0
        QString name; // as received; also an unknown one
        bool valid = false; // the whole message could be read
        QUuid clientId; // "connect"
        ConfigValueForDataStream value; // "newValue"
        bool bound = false; // "newValue"
        QStringList path; // "deleteValue"
        QUuid transactionId; // "newValue", "deleteValue"
    };

    explicit ConfigServiceSimulator(QObject* parent = nullptr);
    ~ConfigServiceSimulator() override;

    // Listens on address:port (0: a free port, kept for restart()). False, with a reason in
    // errorString(), when it cannot.
    bool start(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    // Stops listening and closes every client connection (the clients see the peer close).
    void stop();
    // Listens again on the same address and port.
    bool restart();
    // Closes the client connections but keeps listening.
    void closeConnections();
    bool isListening() const;
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

    // The served tree; values keyed by their full path (value name last).
    void setContents(const QList<ConfigValueForDataStream>& contents); // silent
    QList<ConfigValueForDataStream> contents() const;
    QString value(const QStringList& path) const; // null when absent
    void setKeysToBeDeleted(const QList<QStringList>& paths);
    // Changes the tree and sends "newValue" / "deleteValues" to the connected clients.
    void setValue(const QStringList& path, const QString& text, const QUuid& owner = QUuid());
    void deleteValues(const QList<QStringList>& paths);
    // Sends the whole tree to every connected client.
    void sendContentsUpdate();

    // Switches for scripting: answer "connect" with the contents; apply and pass on what
    // clients send. Both on by default.
    void setSendContentsOnConnect(bool on) { m_sendContentsOnConnect = on; }
    void setApplyClientChanges(bool on) { m_applyClientChanges = on; }

    // Sends a payload as one frame, or bytes as they are, to every open connection.
    void sendFrame(const QByteArray& payload);
    void sendRaw(const QByteArray& bytes);
    // Server-side message payloads.
    static QByteArray contentsUpdatePayload(
        const QList<ConfigValueForDataStream>& contents, const QList<QStringList>& keysToBeDeleted);
    static QByteArray newValuePayload(const ConfigValueForDataStream& value);
    static QByteArray deleteValuesPayload(const QList<QStringList>& paths);
    static QByteArray frame(const QByteArray& payload);

    // Records.
    int acceptedCount() const { return m_connections.size(); } // since construction
    int openConnectionCount() const;
    QByteArray receivedBytes(int connection) const;
    QList<ClientMessage> receivedMessages() const { return m_received; }
    QList<ClientMessage> receivedMessages(const QString& name) const;
    void clearReceived();

    // One announcement datagram "ConfigServerAnnouncement <hostName> <port()> <addresses…>"
    // sent from sourceAddress (a loopback address) to the group on the given port.
    bool announce(const QString& hostName, const QList<QHostAddress>& addresses,
        quint16 announcePort = AnnouncePort,
        const QHostAddress& sourceAddress = QHostAddress(QHostAddress::LocalHost));
    // Any datagram, the same way.
    bool sendAnnouncementDatagram(const QByteArray& datagram, quint16 announcePort = AnnouncePort,
        const QHostAddress& sourceAddress = QHostAddress(QHostAddress::LocalHost));
    // Repeats announce() every intervalMs until stopAnnouncing() or destruction.
    void startAnnouncing(int intervalMs, const QString& hostName, const QList<QHostAddress>& addresses,
        quint16 announcePort = AnnouncePort,
        const QHostAddress& sourceAddress = QHostAddress(QHostAddress::LocalHost));
    void stopAnnouncing();
    int announcementsSent() const { return m_announcementsSent; }

signals:
    void clientConnected(int connection);
    void clientDisconnected(int connection);
    void messageReceived(const ConfigServiceSimulator::ClientMessage& message);

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray received; // everything, for byte-exact checks
        QByteArray pending; // not yet cut into frames
        bool saidConnect = false;
    };

    void onNewConnection();
    void onReadyRead(int connection);
    void handlePayload(int connection, const QByteArray& payload);
    void sendFrameTo(int connection, const QByteArray& payload);
    void broadcast(const QByteArray& payload); // to clients that said "connect"

    QTcpServer* m_server = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_error;
    QMap<QStringList, ConfigValueForDataStream> m_tree;
    QList<QStringList> m_keysToBeDeleted;
    bool m_sendContentsOnConnect = true;
    bool m_applyClientChanges = true;
    QList<Connection> m_connections;
    QList<ClientMessage> m_received;
    QTimer m_announceTimer;
    int m_announcementsSent = 0;
};

Q_DECLARE_METATYPE(ConfigServiceSimulator::ClientMessage)
