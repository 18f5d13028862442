/*
 * Cuts chunked and multipart contents into pieces over a receive buffer that grows with every
 * arrival, and hands each complete piece to the receiver. A message starts with beginMessage, then
 * inspectContentType, then inspectTransferEncoding; the last two go in that order because taking a
 * boundary clears the multipart-in-chunks flag. After that readChunks or readMultipart runs on
 * each arrival and resumes from its cursor. Both end in parseParts when parts are involved:
 * readMultipart over the receive buffer, readChunks over the chunk buffer it fills. Cursor offsets
 * count from the start of their buffer, so they hold only while bytes are appended, and a cursor
 * is reset whenever its piece is removed.
 */
#include "HttpContentFraming.h"

#include "HttpHeader.h"
#include "TextHelpers.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

const QByteArray kContentTypePrefix = QByteArrayLiteral("content-type:");
const QByteArray kContentLengthPrefix = QByteArrayLiteral("content-length:");
const int kMaxNumberText = 255;

// Serves both bases: readNumber stops at a digit that is not below its base, so "1a" gives 26 in
// base 16 and 1 in base 10.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

enum class Number
{
    Ok,
    Missing,
    Invalid
};

// The number at the start of text (blanks and a sign allowed first, and "0x" for base 16).
// Anything after it is ignored. Negative values and values of 2^31 or more are Invalid.
Number readNumber(const char* text, int length, int base, qint64* value)
{
    length = std::min(length, kMaxNumberText);
    int i = 0;
    while (i < length && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (base == 16 && i + 2 < length && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')
        && hexDigit(text[i + 2]) >= 0)
        i += 2;

    qint64 v = 0;
    int digits = 0;
    for (; i < length; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0 || d >= base)
            break;
        v = v * base + d;
        ++digits;
        // Checked after every digit, so v is below 2^31 before each multiplication and the 64-bit
        // value cannot overflow, however many digits follow.
        if (v > 0x7FFFFFFF)
            return Number::Invalid;
    }
    if (digits == 0)
        return Number::Missing;
    // "-0" passes as 0; other negative numbers are refused.
    if (negative && v != 0)
        return Number::Invalid;
    *value = v;
    return Number::Ok;
}

// Position after the leading CRs and CR LF pairs from `from`; -1 when only those are
// buffered or a CR is the last buffered byte (its LF may still come).
qint64 skipLineEnds(const char* data, qint64 size, qint64 from)
{
    qint64 p = from;
    while (p < size && data[p] == '\r') {
        if (p + 1 >= size)
            return -1;
        p += data[p + 1] == '\n' ? 2 : 1;
    }
    return p < size ? p : -1;
}

// Uses memmem because the buffer holds raw bytes that may include NUL. Callers step back from
// their last searched position to catch a pattern split between two arrivals, which can make from
// negative; it is then taken as 0.
qint64 find(const char* data, qint64 size, qint64 from, const char* pattern, qint64 patternLength)
{
    if (from < 0)
        from = 0;
    if (patternLength <= 0 || size - from < patternLength)
        return -1;
    const void* hit = memmem(data + from, size_t(size - from), pattern, size_t(patternLength));
    return hit ? static_cast<const char*>(hit) - data : -1;
}

// Independent of the locale and defined for bytes above 127, unlike tolower on a plain char.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Byte for byte, ASCII letters without regard to case; NUL bytes compare like any other.
bool startsWithNoCase(const char* data, qint64 length, const QByteArray& prefix)
{
    if (length < prefix.size())
        return false;
    for (int i = 0; i < prefix.size(); ++i) {
        if (asciiLower(data[i]) != asciiLower(prefix.at(i)))
            return false;
    }
    return true;
}

} // namespace

HttpContentFraming::HttpContentFraming(const char* logPrefix)
    : m_logPrefix(logPrefix)
    , m_chunkBuffer(16)
{
    m_partContentType[0] = '\0';
}

void HttpContentFraming::setMaxContentSize(int bytes)
{
    m_maxContentSize = std::max(bytes, 0);
}

void HttpContentFraming::setMaxLineSize(int bytes)
{
    m_maxLineSize = std::max(bytes, 0);
}

// Leaves the chunk buffer as it is; inspectTransferEncoding clears it once the new message turns
// out to be chunked.
void HttpContentFraming::beginMessage()
{
    m_chunk = ChunkCursor();
    m_itemPart = PartCursor();
    m_chunkPart = PartCursor();
    m_multipartInChunks = false;
    m_errorString.clear();
}

// The boundary "abc" gives the line "--abc\r\n" and the separator "\r\n--abc\r\n". The line is
// matched at the start of a part, the separator is searched for at the end of a part whose length
// is not given.
void HttpContentFraming::setBoundary(const QByteArray& boundary)
{
    m_boundaryLine = boundary.startsWith("--") ? boundary : "--" + boundary;
    m_boundaryLine += "\r\n";
    m_partSeparator = "\r\n" + m_boundaryLine;
    m_itemPart = PartCursor();
    m_chunkPart = PartCursor();
    m_multipartInChunks = false;
}

bool HttpContentFraming::inspectContentType(const HttpHeader& header)
{
    QStringList pieces;
    parseSubStrings(header.value(QStringLiteral("content-type")), &pieces, QStringLiteral(";"), true);

    bool multipart = false;
    for (const QString& rawPiece : qAsConst(pieces)) {
        const QString piece = rawPiece.trimmed();
        // A piece must be longer than the 9 characters of "boundary=", so an empty boundary is
        // ignored. The boundary is taken from any content type, not just from a multipart one.
        if (piece.compare(QLatin1String("multipart/x-mixed-replace"), Qt::CaseInsensitive) == 0)
            multipart = true;
        else if (piece.length() > 9 && piece.startsWith(QLatin1String("boundary="), Qt::CaseInsensitive))
            setBoundary(piece.mid(9).toLatin1());
    }
    return multipart;
}

bool HttpContentFraming::inspectTransferEncoding(const HttpHeader& header, bool multipart)
{
    if (header.value(QStringLiteral("transfer-encoding")) != QLatin1String("chunked"))
        return false;
    m_chunkBuffer.clear();
    m_chunk = ChunkCursor();
    m_chunkPart = PartCursor();
    m_multipartInChunks = multipart;
    return true;
}

// Returns Failed so that callers can log, store the text and leave in one statement.
HttpContentFraming::Result HttpContentFraming::fail(const QString& error)
{
    m_errorString = error;
    qWarning().noquote() << QStringLiteral("%1: %2").arg(QLatin1String(m_logPrefix), error);
    return Failed;
}

// Each round reads a size line, waits for the whole chunk, hands it over and removes it. The line
// end after the chunk data is not waited for: the next round skips it before the next size line.
HttpContentFraming::Result HttpContentFraming::readChunks(
    VariableBuffer& receiveBuffer, int contentOffset, bool ownerChunkMode, HttpContentReceiver& owner)
{
    for (;;) {
        const char* data = receiveBuffer.constData();
        const qint64 size = receiveBuffer.size();

        if (!m_chunk.haveSize) {
            const qint64 start = skipLineEnds(data, size, contentOffset);
            // Steps back one byte because the CR may have been the last byte of the previous
            // arrival. With "1A\r" buffered, searched is 3; when "\n" arrives the search starts at
            // 2, finds the line end there, and the size reads as 26 with data offset 4.
            const qint64 lineEnd
                = start < 0 ? -1 : find(data, size, std::max(start, m_chunk.searched - 1), "\r\n", 2);
            if (lineEnd < 0) {
                m_chunk.searched = size;
                if (size - contentOffset > m_maxLineSize)
                    return fail(QStringLiteral("chunk size line longer than %1 bytes").arg(m_maxLineSize));
                return NeedMoreData;
            }
            qint64 length = 0;
            const Number n = readNumber(data + start, int(lineEnd - start), 16, &length);
            if (n != Number::Ok) {
                return fail(
                    QStringLiteral("invalid chunk size '%1'")
                        .arg(QString::fromLatin1(data + start, int(std::min<qint64>(lineEnd - start, 32)))));
            }
            // Must come before the length is used: the int conversions further down rely on it
            // being no larger than an int limit.
            if (length > m_maxContentSize)
                return fail(QStringLiteral("chunk of %1 bytes exceeds the limit of %2")
                                .arg(length)
                                .arg(m_maxContentSize));
            m_chunk.haveSize = true;
            m_chunk.offset = lineEnd + 2;
            m_chunk.length = length;
        }

        // The cursor is reset before the call, since the owner may react by starting on another
        // message.
        if (m_chunk.length == 0) {
            // Trailer fields are not read; the owner drops what follows with the message.
            m_chunk = ChunkCursor();
            owner.chunkedContentEnded();
            return ContentEnded;
        }

        // haveSize stays set, so the next arrival continues here without reading the size line
        // again.
        if (size < m_chunk.offset + m_chunk.length)
            return NeedMoreData;

        bool goOn = true;
        // In the owner's chunk mode chunks go out directly: nothing is collected, and a multipart
        // stream inside them is not parsed.
        if (ownerChunkMode) {
            goOn = owner.chunkFramed(data + m_chunk.offset, int(m_chunk.length));
        } else {
            // Added in 64 bits so that the sum cannot wrap. For multipart-in-chunks the limit
            // applies to what is still waiting, as finished parts have already been removed from
            // the chunk buffer.
            if (qint64(m_chunkBuffer.size()) + m_chunk.length > m_maxContentSize)
                return fail(
                    QStringLiteral("chunked content exceeds the limit of %1 bytes").arg(m_maxContentSize));
            if (!m_chunkBuffer.append(data + m_chunk.offset, int(m_chunk.length)))
                return fail(QStringLiteral("no memory for the chunked content"));
            if (m_multipartInChunks) {
                const Result r = parseParts(m_chunkBuffer, 0, m_chunkPart, owner);
                // NeedMoreData is no reason to stop here: the part may be completed by a chunk
                // that is already in the receive buffer.
                if (r == Failed || r == OwnerLeft)
                    return r;
            }
        }
        // Has to precede the removal, because after a false return the owner may have changed or
        // reset the buffers.
        if (!goOn)
            return OwnerLeft;

        // Removes the size line along with the data but keeps what lies before contentOffset. With
        // contentOffset 100 and "5\r\nhello" the data offset is 103, so 8 bytes go from position
        // 100.
        receiveBuffer.remove(
            unsigned(contentOffset), unsigned(m_chunk.offset + m_chunk.length - contentOffset));
        m_chunk = ChunkCursor();
    }
}

HttpContentFraming::Result HttpContentFraming::readMultipart(
    VariableBuffer& receiveBuffer, int contentOffset, HttpContentReceiver& owner)
{
    return parseParts(receiveBuffer, contentOffset, m_itemPart, owner);
}

// Reads the header lines between begin and end, skipping fields other than the two it knows. The
// range includes the line end of the last field. Returns false after fail has stored the error,
// which parseParts turns into Failed.
bool HttpContentFraming::readPartHeader(const char* begin, const char* end, PartCursor& cursor)
{
    const char* line = begin;
    while (line < end) {
        const char* lineEnd = static_cast<const char*>(memmem(line, size_t(end - line), "\r\n", 2));
        if (!lineEnd)
            lineEnd = end;
        const qint64 length = lineEnd - line;

        if (length > kContentTypePrefix.size() && startsWithNoCase(line, length, kContentTypePrefix)) {
            const char* value = line + kContentTypePrefix.size();
            while (value < lineEnd && (*value == ' ' || *value == '\t'))
                ++value;
            // A longer content type is cut to 255 bytes to leave room for the terminator.
            const size_t copied = std::min<size_t>(size_t(lineEnd - value), sizeof(m_partContentType) - 1);
            std::memcpy(m_partContentType, value, copied);
            m_partContentType[copied] = '\0';
        } else if (length > kContentLengthPrefix.size()
            && startsWithNoCase(line, length, kContentLengthPrefix)) {
            const char* value = line + kContentLengthPrefix.size();
            qint64 partLength = 0;
            const Number n = readNumber(value, int(lineEnd - value), 10, &partLength);
            if (n == Number::Invalid || partLength > m_maxContentSize) {
                fail(QStringLiteral("invalid or oversized part length '%1'")
                         .arg(QString::fromLatin1(value, int(std::min<qint64>(lineEnd - value, 32)))
                                  .trimmed()));
                return false;
            }
            cursor.length = partLength; // a missing number reads as 0: the separator delimits
        }
        line = lineEnd + 2;
    }
    return true;
}

// Hands over every complete part found from base on. A part with a length in its header is
// complete once that many bytes are there; without one it lasts until the next separator, so it is
// held back until the following part begins.
HttpContentFraming::Result HttpContentFraming::parseParts(
    VariableBuffer& buffer, qint64 base, PartCursor& cursor, HttpContentReceiver& owner)
{
    for (;;) {
        const char* data = buffer.constData();
        const qint64 size = buffer.size();

        if (!cursor.inPart) {
            cursor.length = 0;
            const qint64 start = skipLineEnds(data, size, base);
            // Steps back three bytes, as up to three of the four pattern bytes may have ended the
            // previous arrival.
            const qint64 headerEnd
                = start < 0 ? -1 : find(data, size, std::max(start, cursor.searched - 3), "\r\n\r\n", 4);
            if (headerEnd < 0) {
                cursor.searched = size;
                if (size - base > m_maxLineSize)
                    return fail(QStringLiteral("multipart header longer than %1 bytes").arg(m_maxLineSize));
                return NeedMoreData;
            }
            const qint64 dataOffset = headerEnd + 4;

            const qint64 boundaryLength = m_boundaryLine.size();
            if (!(size - start > boundaryLength
                    && startsWithNoCase(data + start, size - start, m_boundaryLine))) {
                // Drops the block up to its blank line and tries again with what follows, so a
                // stray header does not fail the message.
                qWarning("%s: unexpected multipart header; skipping", m_logPrefix);
                buffer.remove(unsigned(base), unsigned(dataOffset - base));
                cursor = PartCursor();
                continue;
            }

            cursor.length = 0;
            // The end is headerEnd + 2 to keep the last field's line end. A part without fields,
            // "--b\r\n\r\n", has headerEnd 3 and a boundary line of 5 bytes, so the range is 5 to
            // 5 and nothing is read.
            if (!readPartHeader(data + start + boundaryLength, data + headerEnd + 2, cursor))
                return Failed;
            cursor.inPart = true;
            cursor.offset = dataOffset;
            cursor.searched = dataOffset;
        }

        if (cursor.length == 0) {
            const qint64 separator
                = find(data, size, std::max(cursor.offset, cursor.searched - (m_partSeparator.size() - 1)),
                    m_partSeparator.constData(), m_partSeparator.size());
            if (separator < 0) {
                // Without a boundary a part without its own length never completes.
                cursor.searched = size;
                if (size - cursor.offset > m_maxContentSize)
                    return fail(QStringLiteral("part exceeds the limit of %1 bytes").arg(m_maxContentSize));
                return NeedMoreData;
            }
            // The separator itself stays in the buffer: its leading CR LF is skipped in the next
            // round and the rest is matched as the next boundary line. Data at 40 and a separator
            // at 140 give a length of 100.
            cursor.length = separator - cursor.offset;
        }

        if (size < cursor.offset + cursor.length)
            return NeedMoreData;

        if (!owner.partFramed(m_partContentType, data + cursor.offset, int(cursor.length)))
            return OwnerLeft;

        // Runs only if the receiver returned true, and invalidates data; the next round fetches
        // pointer and size again.
        buffer.remove(unsigned(base), unsigned(cursor.offset + cursor.length - base));
        cursor = PartCursor();
    }
}
