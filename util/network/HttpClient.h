#ifndef ZOL_HTTPCLIENT_H
#define ZOL_HTTPCLIENT_H

#include "HttpAuthenticator.h"
#include "HttpContentFraming.h"
#include "HttpMessageReader.h"
#include "HttpRequestHeader.h"
#include "HttpResponseHeader.h"
#include "SharedPoolBuffer.h"
#include "ZOL_TcpSocketQueued.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class SharedBufferPool;

// HTTP/1.1 client of one server. Requests are queued and sent one at a time over one
// persistent connection, which is opened on demand and again after the server closes it.
// A 401 reply is answered by resending the request with Digest (or, where the server asks
// for it, Basic) credentials. Results are signals whose data pointers point into the
// client's buffers: connect them directly, the pointers are valid during the emission only.
// Receivers may call any operation of the client from inside a slot, but delete it only
// with deleteLater.
class HttpClient : public QObject, private HttpContentReceiver
{
    Q_OBJECT

public:
    enum State
    {
        eDisconnected = 0,
        eConnecting = 1,
        eConnected = 2,
        eWaitingHeader = 3,
        eWaitingContent = 4,
        eMultipartContent = 5,
        eChunkedContent = 6
    };

    // One queued request.
    struct RequestWrapper
    {
        HttpRequestHeader header;
        SharedPoolBuffer body;
        bool chunkMode = false;
        QString user;
        QString password;
        qint32 id = 0;
        qint32 m_authFailedCounter = 0; // resends because of status 401
        qint32 m_requestFailedCounter = 0; // connections lost while at the head of the queue
        bool sent = false;
    };

    HttpClient(const QString& host, quint16 port, ZOL_TcpSocket::LOAD_PROFILE sendProfile,
        ZOL_TcpSocket::LOAD_PROFILE receiveProfile);
    // sendLimit bounds the socket's send FIFO (0 or less: the load profile's default).
    HttpClient(const QString& host, quint16 port, int sendLimit, ZOL_TcpSocket::LOAD_PROFILE sendProfile,
        ZOL_TcpSocket::LOAD_PROFILE receiveProfile);
    ~HttpClient() override;

    // Queues a request and returns its id. preemptiveAuth 1 sends Basic credentials up front,
    // 2 sends "user password" as the raw "Authorization" value (both only when user and
    // password are given); anything else waits for the server's challenge. A request that
    // would break the request line or the header (CR, LF or NUL anywhere, white space in
    // method or path) is not sent: it fails with error and requestFailed from the event loop.
    int request(const HttpRequestHeader& header, bool chunkMode, const SharedPoolBuffer* body,
        const QString& user, const QString& password, int preemptiveAuth = 0);
    int get(const QString& path, const QString& user = QString(), const QString& password = QString(),
        bool chunkMode = false);
    int soapRequest(const QString& path, const QString& action, const QString& content, const QString& user,
        const QString& password, bool chunkMode = false);
    int plainPost(const QString& path, const QString& content, const QString& user, const QString& password,
        bool chunkMode = false);

    // Further body bytes of a request: sent at once while it is in progress (unless keep is
    // false and the socket still holds queued data), added to its body while it waits.
    void sendUploadContentChunk(int id, const char* data, int size, bool keep);

    // Drops every queued request without signals and closes the connection.
    void shutdown();
    // Drops the request if it has not been sent yet.
    void discardNonePendingRequest(int id);
    int numOfPendingRequests() const { return m_requests.size(); }

    QHostAddress lastLocalAddress() const { return m_lastLocalAddress; }
    QHostAddress lastPeerAddress() const { return m_lastPeerAddress; }

    State state() const { return m_state; }

    // Upper bound of a reply header; a longer one fails the request and closes the connection.
    int maxHeaderSize() const { return m_reader.maxHeaderSize(); }
    void setMaxHeaderSize(int bytes) { m_reader.setMaxHeaderSize(bytes); }
    // Upper bound of a reply content that is kept (and of one chunk or multipart part);
    // a longer one fails the request and closes the connection.
    int maxContentSize() const { return m_reader.maxContentSize(); }
    void setMaxContentSize(int bytes) { m_reader.setMaxContentSize(bytes); }

    HttpAuthenticator& authenticator() { return m_authenticator; }

signals:
    void responseHeaderReceived(int id, const HttpResponseHeader& resp);
    void requestFinished(int id, const HttpResponseHeader& resp, const char* content, int contentSize,
        ZOL_TcpSocket::QueuedConnNotAllowed);
    void requestFailed(int id);
    void multipartReplaceContent(int id, const HttpResponseHeader& resp, const char* contentType,
        const char* content, int contentSize, ZOL_TcpSocket::QueuedConnNotAllowed);
    void contentChunk(int id, const HttpResponseHeader& resp, const char* content, int contentSize,
        ZOL_TcpSocket::QueuedConnNotAllowed);
    void error(int id);

private slots:
    void slotSockDataReceived(const char* data, int size, ZOL_TcpSocket::QueuedConnNotAllowed);
    void slotSockConnected();
    void slotSockDisconnected();
    void slotSockError(int code);

private:
    void init();
    int nextId();
    QString hostField() const;
    void triggerNextRequest();
    bool sendHead();
    void resetReply();
    // Ends the reply in progress: closes the connection when the reply asked for it.
    void finishReplyConnection();
    void closeConnection();

    void readHeader(const char* data, int size);
    void readContent();
    // Chunk mode: the content that came with the header, then each later arrival.
    void readChunkModeStart();
    void readChunkModeArrival(const char* data, int size);
    // Chunked or multipart content, as the reply's framing asks.
    void readFramedContent();
    void finishHead(const char* content, int size);
    void prepareRetry();
    // Gives up the request at the head of the queue and closes the connection.
    void failHead(const QString& reason);
    void reportRefused(int id);

    bool chunkFramed(const char* data, int size) override;
    bool partFramed(const char* contentType, const char* data, int size) override;
    void chunkedContentEnded() override;
    // Whether the reply that was being framed is still the one in progress.
    bool sameReply(quint64 serial, State state) const { return m_replySerial == serial && m_state == state; }

    qint32 m_lastId = 0;
    QString m_host;
    quint16 m_port;
    QList<RequestWrapper> m_requests;
    HttpMessageReader m_reader;
    bool m_closeAfterReply = false;
    HttpResponseHeader m_responseHeader;
    SharedBufferPool* m_bufferPool;
    QList<QByteArray> m_challenges;
    State m_state = eDisconnected;
    ZOL_TcpSocketQueued m_socket;
    HttpAuthenticator m_authenticator;
    QHostAddress m_lastLocalAddress;
    QHostAddress m_lastPeerAddress;
    // Counts reply headers and resets, so that framing callbacks notice a change of reply.
    quint64 m_replySerial = 0;
    // Refused requests whose failure is still to be reported.
    QList<int> m_refused;
};

#endif // ZOL_HTTPCLIENT_H
