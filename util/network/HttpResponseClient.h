#ifndef ZOL_HTTPRESPONSECLIENT_H
#define ZOL_HTTPRESPONSECLIENT_H

#include "HttpContentFraming.h"
#include "HttpMessageReader.h"
#include "HttpRequestHeader.h"
#include "HttpResponseHeader.h"
#include "SharedPoolBuffer.h"
#include "ZOL_TcpSocket.h"

#include <QHostAddress>
#include <QObject>

// The server side of one accepted HTTP/1.1 connection: reads the requests one after the
// other, delivers each with its content through signals and sends the owner's response.
// The next request is delivered only after the owner has answered the previous one, also
// when the peer sends it early. The data pointers of the signals are valid during the
// emission only: connect them directly. From inside its signals delete it only with
// deleteLater.
class HttpResponseClient : public QObject, private HttpContentReceiver
{
    Q_OBJECT

public:
    enum State
    {
        eClosed = 0,
        eWaitingHeader = 1, // the only state in which response() is allowed
        eWaitingContent = 2,
        eMultipartContent = 3,
        eChunkedContent = 4
    };

    // Takes over a connected descriptor. In chunk mode request contents are delivered piece
    // by piece through contentChunk; a request without content still comes as requestReceived.
    HttpResponseClient(int socketDescriptor, bool chunkMode);
    ~HttpResponseClient() override;

    // Sends a response (header, then the body when one is given) and sets the chunk mode for
    // the next request. Refused with error while a request content is still arriving, or
    // when the header would break its own lines.
    bool response(const HttpResponseHeader& header, bool chunkMode, const SharedPoolBuffer* body);
    void shutdown();

    State state() const { return m_state; }
    // Who is talking to us, taken when the connection was handed over.
    QHostAddress peerAddress() const { return m_peerAddress; }
    quint16 peerPort() const { return m_peerPort; }

    // Upper bound of a request header; a longer one is an error and ends the connection.
    int maxHeaderSize() const { return m_reader.maxHeaderSize(); }
    void setMaxHeaderSize(int bytes) { m_reader.setMaxHeaderSize(bytes); }
    // Upper bound of a request content that is kept (and of one chunk or part); a longer
    // one is an error and ends the connection.
    int maxContentSize() const { return m_reader.maxContentSize(); }
    void setMaxContentSize(int bytes) { m_reader.setMaxContentSize(bytes); }

signals:
    void requestReceived(const HttpRequestHeader& resp, const char* content, int contentSize,
        ZOL_TcpSocket::QueuedConnNotAllowed);
    void multipartReplaceContent(const HttpRequestHeader& resp, const char* contentType, const char* content,
        int contentSize, ZOL_TcpSocket::QueuedConnNotAllowed);
    void contentChunk(const HttpRequestHeader& resp, const char* content, int contentSize,
        ZOL_TcpSocket::QueuedConnNotAllowed);
    void responseFinished();
    void error();

private slots:
    void slotSockDataReceived(const char* data, int size, ZOL_TcpSocket::QueuedConnNotAllowed);
    void slotSockDisconnected();
    void slotSockError(int code);

private:
    void receive(const char* data, int size);
    void readHeader(const char* data, int size);
    void readContent();
    void readChunkModeStart();
    void readChunkModeArrival(const char* data, int size);
    // Chunked or multipart content, as the request's framing asks.
    void readFramedContent();
    // The request is complete: its first heldBytes stay buffered until it is answered.
    void completeRequest(int heldBytes);
    // After the delivery: ends the connection when the request asked for it.
    void endIfRequested();
    // Once the owner has answered: drops the answered request and reads what came behind it.
    void readBehindAnswered();
    bool skipChunkedTail();
    void fail(const QString& reason);

    bool chunkFramed(const char* data, int size) override;
    bool partFramed(const char* contentType, const char* data, int size) override;
    void chunkedContentEnded() override;
    bool sameRequest(quint64 serial, State state) const
    {
        return m_requestSerial == serial && m_state == state;
    }

    HttpResponseHeader m_responseHeader;
    SharedPoolBuffer m_responseBody;
    bool m_responseGiven = false;
    bool m_chunkMode;
    HttpMessageReader m_reader;
    bool m_closeAfterRequest = false;
    HttpRequestHeader m_requestHeader;
    State m_state = eWaitingHeader;
    ZOL_TcpSocket m_socket;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;

    // A delivered request waits for its answer; its bytes are the first m_heldBytes.
    bool m_awaitingResponse = false;
    bool m_answered = false;
    int m_heldBytes = 0;
    // The held request was chunked: its last-chunk line and trailer follow it.
    bool m_skipChunkedTail = false;
    // Inside slotSockDataReceived, which reads on once an answer was given.
    int m_receiving = 0;
    quint64 m_requestSerial = 0;
};

#endif // ZOL_HTTPRESPONSECLIENT_H
