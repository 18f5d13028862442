/*
 * Keeps received bytes in one heap block and cuts them into lines in place. The caller appends a
 * block, then alternates findLine and consumeLine until findLine returns false. A found line must
 * be consumed before the next search, because its LF is already overwritten and can no longer end
 * it.
 */
#include "RcpLineBuffer.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>

RcpLineBuffer::RcpLineBuffer(int maximum) : m_maximum(maximum) {}

RcpLineBuffer::~RcpLineBuffer()
{
    std::free(m_buffer);
}

bool RcpLineBuffer::append(const char* data, int size)
{
    if (size <= 0)
        return size == 0;
    compact();
    // Added in 64 bits, as the sum of two ints could overflow.
    const qint64 needed = qint64(m_bytesHeld) + size;
    if (needed > m_capacity) {
        // Capacity 100 with 150 bytes needed grows to 200; under a maximum of 120 the block is
        // refused.
        const qint64 grown = std::min<qint64>(std::max<qint64>(qint64(m_capacity) * 2, needed), m_maximum);
        if (needed > grown)
            return false;
        char* buffer = static_cast<char*>(std::realloc(m_buffer, size_t(grown)));
        // A failed realloc leaves the old block intact, so the held bytes survive.
        if (!buffer) {
            qCritical("RcpLineBuffer::append: cannot allocate %lld bytes", grown);
            return false;
        }
        m_buffer = buffer;
        m_capacity = int(grown);
    }
    std::memcpy(m_buffer + m_bytesHeld, data, size_t(size));
    m_bytesHeld += size;
    return true;
}

bool RcpLineBuffer::findLine()
{
    char* const line = m_buffer + m_start;
    for (int i = m_scanPosition; i < m_bytesHeld; ++i) {
        const char c = line[i];
        if (c == '"') {
            m_insideQuotes = !m_insideQuotes;
        } else if (c == '\n' && !m_insideQuotes) {
            m_lineLength = i + 1;
            line[i] = '\0';
            if (i > 0 && line[i - 1] == '\r')
                line[i - 1] = '\0';
            m_scanPosition = 0;
            return true;
        }
    }
    m_scanPosition = m_bytesHeld;
    return false;
}

void RcpLineBuffer::consumeLine()
{
    m_start += m_lineLength;
    m_bytesHeld -= m_lineLength;
    m_lineLength = 0;
    // The quote state needs no reset, since a line ends only outside quotes.
    m_scanPosition = 0;
    if (m_bytesHeld == 0)
        m_start = 0;
}

void RcpLineBuffer::clear()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_start = 0;
    m_bytesHeld = 0;
    m_capacity = 0;
    m_lineLength = 0;
    m_scanPosition = 0;
    m_insideQuotes = false;
}

// Consumed lines only advance the start offset; the rest moves to the front once per block
// instead of once per line.
void RcpLineBuffer::compact()
{
    if (m_start == 0)
        return;
    // Source and target may overlap, which memcpy does not allow.
    std::memmove(m_buffer, m_buffer + m_start, size_t(m_bytesHeld));
    m_start = 0;
}
