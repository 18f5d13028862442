#ifndef ZOL_HTTPCONTENTFRAMING_H
#define ZOL_HTTPCONTENTFRAMING_H

#include "VariableBuffer.h"

#include <QByteArray>
#include <QString>

class HttpHeader;

// The owner of a message whose content is being framed (the HTTP client for a reply, the
// server connection for a request). The pointers it receives point into the framing's or
// the owner's buffers and are valid during the call only.
class HttpContentReceiver
{
public:
    virtual ~HttpContentReceiver() = default;

    // One chunk of a chunked content, in the owner's chunk mode. Return true while the owner
    // still reads this chunked content and has left the buffers alone; false stops the
    // framing without touching the buffers again.
    virtual bool chunkFramed(const char* data, int size) = 0;

    // One complete part of a multipart/x-mixed-replace content, with the part's content
    // type (a terminated text of at most 255 bytes). The return value as for chunkFramed.
    virtual bool partFramed(const char* contentType, const char* data, int size) = 0;

    // The last chunk arrived: the message is complete. Outside chunk mode the reassembled
    // content is HttpContentFraming::chunkBuffer().
    virtual void chunkedContentEnded() = 0;
};

// Incremental reading of chunked and multipart/x-mixed-replace contents, also both together,
// over a receive buffer that the owner appends every arrival to. Consumed chunks and parts
// are removed from the buffers as they are handed over, so an endless stream keeps only
// what is in flight. Sizes are checked before they are used: a negative or oversized chunk
// or part length, or a size line or part header that never ends, fails the message, and
// the owner is expected to close the connection.
class HttpContentFraming
{
public:
    enum Result
    {
        NeedMoreData, // everything complete so far was handed over
        ContentEnded, // the last chunk arrived (chunkedContentEnded was called)
        OwnerLeft, // a receiver call returned false
        Failed // the content cannot be framed; see errorString()
    };

    static const int kDefaultMaxContentSize = 64 * 1024 * 1024;
    static const int kDefaultMaxLineSize = 64 * 1024;

    // logPrefix is the owner's "Class::method" for log lines.
    explicit HttpContentFraming(const char* logPrefix);

    // At every message header, before the inspections: forgets the position in the
    // previous message's content.
    void beginMessage();

    // At a message header with the owner's chunk mode off: reads "content-type"; takes the
    // boundary when one is given. True for a multipart/x-mixed-replace message.
    bool inspectContentType(const HttpHeader& header);

    // At a message header: true when "transfer-encoding" is "chunked", which also clears the
    // chunk buffer and notes whether the chunks carry a multipart stream.
    bool inspectTransferEncoding(const HttpHeader& header, bool multipart);

    // The chunk loop over receiveBuffer from contentOffset on, run after every arrival.
    Result readChunks(
        VariableBuffer& receiveBuffer, int contentOffset, bool ownerChunkMode, HttpContentReceiver& owner);

    // The multipart parser over receiveBuffer from contentOffset on (a multipart content
    // that is not chunked), run after every arrival.
    Result readMultipart(VariableBuffer& receiveBuffer, int contentOffset, HttpContentReceiver& owner);

    // The reassembled data of a chunked content (what is left of it in multipart-in-chunks).
    const VariableBuffer& chunkBuffer() const { return m_chunkBuffer; }

    bool multipartInChunks() const { return m_multipartInChunks; }
    QByteArray boundaryLine() const { return m_boundaryLine; }
    QByteArray partSeparator() const { return m_partSeparator; }

    // Upper bound of one chunk, one part and the reassembled content.
    int maxContentSize() const { return m_maxContentSize; }
    void setMaxContentSize(int bytes);
    // Upper bound of a chunk-size line and of a part header.
    int maxLineSize() const { return m_maxLineSize; }
    void setMaxLineSize(int bytes);

    QString errorString() const { return m_errorString; }

private:
    // Where one part stands in the buffer it is parsed from.
    struct PartCursor
    {
        bool inPart = false; // the part header was read; offset and length apply
        qint64 offset = 0; // data offset of the part
        qint64 length = 0; // 0: not known yet, look for the part separator
        qint64 searched = 0; // how far the header end or the separator was searched
    };

    // Where the chunk loop stands in the receive buffer.
    struct ChunkCursor
    {
        bool haveSize = false;
        qint64 offset = 0; // data offset of the current chunk
        qint64 length = 0;
        qint64 searched = 0; // how far the end of the size line was searched
    };

    Result parseParts(VariableBuffer& buffer, qint64 base, PartCursor& cursor, HttpContentReceiver& owner);
    bool readPartHeader(const char* begin, const char* end, PartCursor& cursor);
    void setBoundary(const QByteArray& boundary);
    Result fail(const QString& error);

    const char* m_logPrefix;
    VariableBuffer m_chunkBuffer;
    QByteArray m_boundaryLine;
    QByteArray m_partSeparator;
    char m_partContentType[256];
    ChunkCursor m_chunk;
    PartCursor m_itemPart; // multipart over the receive buffer
    PartCursor m_chunkPart; // multipart over the chunk buffer
    bool m_multipartInChunks = false;
    int m_maxContentSize = kDefaultMaxContentSize;
    int m_maxLineSize = kDefaultMaxLineSize;
    QString m_errorString;
};

#endif // ZOL_HTTPCONTENTFRAMING_H
