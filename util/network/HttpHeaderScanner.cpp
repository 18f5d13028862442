#include "HttpHeaderScanner.h"

#include <QByteArrayMatcher>

#include <algorithm>

HttpHeaderScanner::HttpHeaderScanner(int maxHeaderSize)
    : m_maxHeaderSize(maxHeaderSize)
{
}

void HttpHeaderScanner::setMaxHeaderSize(int maxHeaderSize)
{
    m_maxHeaderSize = maxHeaderSize;
}

void HttpHeaderScanner::reset()
{
    m_scanned = 0;
    m_headerLength = -1;
    m_terminatorLength = 0;
}

HttpHeaderScanner::Result HttpHeaderScanner::scan(const char* data, int size)
{
    if (m_headerLength >= 0)
        return m_headerLength > m_maxHeaderSize ? TooLarge : Complete;

    static const QByteArrayMatcher crlfcrlf(QByteArrayLiteral("\r\n\r\n"));
    static const QByteArrayMatcher lflf(QByteArrayLiteral("\n\n"));

    // Neither terminator was in the bytes scanned before, so a match can only start in
    // the last few of them; "\r\n\r\n" wins over "\n\n" as in a scan of the whole buffer.
    int found = crlfcrlf.indexIn(data, size, std::max(0, m_scanned - 3));
    int terminator = 4;
    if (found < 0) {
        found = lflf.indexIn(data, size, std::max(0, m_scanned - 1));
        terminator = 2;
    }
    m_scanned = size;

    if (found < 0)
        return size > m_maxHeaderSize ? TooLarge : Incomplete;

    m_headerLength = found;
    m_terminatorLength = terminator;
    return found > m_maxHeaderSize ? TooLarge : Complete;
}
