#ifndef ZOL_HTTPMESSAGEREADER_H
#define ZOL_HTTPMESSAGEREADER_H

#include "HttpContentFraming.h"
#include "HttpHeaderScanner.h"
#include "VariableBuffer.h"

#include <QString>

class HttpHeader;

// The receiving half of one HTTP connection, shared by the client (replies) and the server
// connection (requests): the receive buffer, the header search with its size cap, the
// content length and framing of the current message, and the limits that keep a peer from
// making the receiver buffer without bound. The owner keeps its own state machine and
// decides what each message leads to.
class HttpMessageReader
{
public:
    enum HeaderResult
    {
        HeaderIncomplete,
        HeaderComplete, // headerText() holds the header; content starts at contentOffset()
        HeaderTooLarge,
        HeaderNoMemory
    };

    // How the content of a message is delimited.
    enum Framing
    {
        ByLength, // expectedLength() bytes, or up to the close when it is -1
        Multipart, // an endless multipart/x-mixed-replace stream
        Chunked // chunked transfer coding (multipart inside when framing().multipartInChunks())
    };

    // logPrefix is the owner's "Class::method" for the framing's log lines.
    explicit HttpMessageReader(const char* logPrefix);

    // Appends an arrival while a header is awaited and looks for the header's end. Line ends
    // in front of a header are dropped (they may close the previous message).
    HeaderResult appendHeaderBytes(const char* data, int size);
    QString headerText() const { return m_headerText; }
    // The owner's step over appendHeaderBytes: true once the header is complete; false while
    // it is awaited (problem left empty) or when it is refused, with the reason in problem.
    // kind names the message in that reason ("request", "reply").
    bool readHeader(const char* data, int size, const char* kind, QString* problem);

    // At a complete header: reads the content length and inspects content type and transfer
    // coding. bodyless marks a message that has no content whatever its fields say. With
    // storeContent the content is kept in the buffer, so a length above maxContentSize() is
    // refused as well. False, with a reason, when the message cannot be framed safely.
    bool beginContent(const HttpHeader& header, bool bodyless, bool chunkMode, bool storeContent,
        Framing* framing, QString* problem);

    // Appends content bytes of the current message; false when the buffer would pass the cap
    // of its framing (the stored content or the one chunk or part in flight, plus room for the
    // next header) or memory runs out.
    bool appendContent(const char* data, int size, QString* problem);
    // Appends bytes that arrive behind a finished message that is still held as the first
    // heldBytes of the buffer (the next message, already on its way).
    bool appendBehind(int heldBytes, const char* data, int size, QString* problem);
    // Hands the buffered content of a chunked or multipart message to the receiver, as its
    // framing (from beginContent) asks; a message framed by length is left alone.
    HttpContentFraming::Result readFramed(bool chunkMode, HttpContentReceiver& receiver);

    // Forgets the current message and everything buffered.
    void reset();
    // Removes the first count bytes (a finished message) and starts looking for the next header.
    void consume(int count);

    VariableBuffer& buffer() { return m_buffer; }
    const char* content() const { return m_buffer.constData() + m_contentOffset; }
    int bufferedContent() const { return int(m_buffer.size()) - m_contentOffset; }
    int contentOffset() const { return m_contentOffset; }
    int expectedLength() const { return m_expectedLength; }
    void setExpectedLength(int length) { m_expectedLength = length; }
    qint64 contentReceived() const { return m_contentReceived; }
    void setContentReceived(qint64 received) { m_contentReceived = received; }
    HttpContentFraming& framing() { return m_framing; }

    // Upper bounds: one header, and one stored content, chunk or part.
    int maxHeaderSize() const { return m_scanner.maxHeaderSize(); }
    void setMaxHeaderSize(int bytes) { m_scanner.setMaxHeaderSize(bytes); }
    int maxContentSize() const { return m_framing.maxContentSize(); }
    void setMaxContentSize(int bytes) { m_framing.setMaxContentSize(bytes); }

    // Whether the connection ends after this message: "Connection: close", or HTTP/1.0
    // without "Connection: keep-alive".
    static bool closesConnection(const HttpHeader& header);

private:
    VariableBuffer m_buffer;
    HttpHeaderScanner m_scanner;
    HttpContentFraming m_framing;
    bool append(const char* data, int size, qint64 limit, QString* problem);
    // Back to awaiting a header, the buffer left as it is.
    void forgetMessage();

    QString m_headerText;
    Framing m_framingKind = ByLength;
    int m_contentOffset = 0;
    int m_expectedLength = -1;
    qint64 m_contentReceived = 0;
};

#endif // ZOL_HTTPMESSAGEREADER_H
