#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A loopback HTTP server whose replies a test writes byte for byte, built on Qt's own sockets.
// It cuts requests by their header and Content-Length, records each with the connection it
// came on, and answers it with what the handler returns.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        int connection = 0; // 0 for the first accepted connection
        QByteArray head; // request line and fields, without the empty line
        QByteArray body;

        QByteArray requestLine() const { return head.left(head.indexOf("\r\n")); }
        // The value of the first field with this name (any case), or a null byte array.
        QByteArray field(const QByteArray& name) const;
    };

    struct Reply
    {
        QList<QByteArray> pieces; // written one after the other, pieceDelayMs apart
        int pieceDelayMs = 20;
        bool closeAfter = false; // close the connection once everything is written
        bool silent = false; // no reply at all (the test writes or closes itself)
    };

    using Handler = std::function<Reply(const Request& request, int index)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    // address: 127.0.0.1 or ::1.
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const { return m_server.serverPort(); }
    void setHandler(const Handler& handler) { m_handler = handler; }

    QList<Request> requests() const { return m_requests; }
    int connectionCount() const { return m_connections.size(); }
    // Whether the peer has closed connection i.
    bool closedByPeer(int connection) const;
    // Every byte received on connection i.
    QByteArray received(int connection) const;

    void write(int connection, const QByteArray& bytes);
    void close(int connection);

    static Reply reply(const QByteArray& bytes, bool closeAfter = false);
    static Reply silence();

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray pending;
        QByteArray all;
        bool closedByPeer = false;
        bool closing = false;
    };

    void readFrom(int connection);
    void sendPieces(int connection, QList<QByteArray> pieces, int delayMs, bool closeAfter);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QList<Connection> m_connections;
};
