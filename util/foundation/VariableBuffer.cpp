#include "VariableBuffer.h"

#include <QByteArray>
#include <QDataStream>
#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr quint64 kMaxBlockBytes = 0xFFFFFFFFu;

char* alignUp(char* block, quint32 alignment)
{
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (addr + alignment - 1) / alignment * alignment;
    return block + (aligned - addr);
}

bool pointsInto(const char* p, const char* begin, std::size_t length)
{
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    return begin && a >= b && a < b + length;
}

} // namespace

VariableBuffer::VariableBuffer(unsigned alignment)
    : m_alignment(std::max(alignment, 1u))
{
}

VariableBuffer::VariableBuffer(const VariableBuffer& other)
    : m_alignment(other.m_alignment)
{
    if (other.m_size > 0 && grow(other.m_size)) {
        std::memcpy(m_data, other.m_data, other.m_size);
        m_size = other.m_size;
    }
}

VariableBuffer& VariableBuffer::operator=(const VariableBuffer& other)
{
    if (this != &other && (other.m_size == 0 || getBuffer(other.m_size))) {
        m_size = other.m_size;
        if (m_size > 0)
            std::memcpy(m_data, other.m_data, m_size);
    }
    return *this;
}

VariableBuffer::~VariableBuffer()
{
    std::free(m_block);
}

unsigned VariableBuffer::maxSize() const
{
    const quint64 reserve = 2ull * m_alignment;
    return reserve >= kMaxBlockBytes ? 0u : unsigned(kMaxBlockBytes - reserve);
}

bool VariableBuffer::grow(quint64 n)
{
    if (n > maxSize()) {
        qCritical("VariableBuffer::getBuffer: size %llu exceeds the limit of %u bytes", n, maxSize());
        return false;
    }
    const std::size_t oldOffset = m_data - m_block;
    const std::size_t blockBytes = std::size_t(n) + 2u * std::size_t(m_alignment);
    char* block = static_cast<char*>(std::realloc(m_block, blockBytes));
    if (!block) {
        qCritical("VariableBuffer::getBuffer: out of memory allocating %zu bytes", blockBytes);
        return false;
    }
    char* data = alignUp(block, m_alignment);
    // realloc keeps the bytes at their old offset; the new block may need another one.
    if (std::size_t(data - block) != oldOffset && m_size > 0)
        std::memmove(data, block + oldOffset, m_size);
    m_block = block;
    m_data = data;
    m_capacity = quint32(n);
    return true;
}

char* VariableBuffer::getBuffer(unsigned n)
{
    if (n > m_capacity && !grow(n))
        return nullptr;
    m_size = n;
    return m_data;
}

void VariableBuffer::clearAndSqueeze(unsigned n)
{
    m_size = 0;
    if (n >= m_capacity)
        return;
    const std::size_t blockBytes = std::size_t(n) + 2u * std::size_t(m_alignment);
    char* block = static_cast<char*>(std::realloc(m_block, blockBytes));
    if (!block) {
        qWarning("VariableBuffer::clearAndSqueeze: shrinking to %zu bytes failed, keeping the block", blockBytes);
        return;
    }
    m_block = block;
    m_data = alignUp(block, m_alignment);
    m_capacity = n;
}

bool VariableBuffer::setData(const void* src, int len)
{
    if (len < 0) {
        qWarning("VariableBuffer::setData: negative length %d", len);
        return false;
    }
    if (unsigned(len) > m_capacity && !grow(unsigned(len)))
        return false;
    m_size = unsigned(len);
    if (len > 0)
        std::memmove(m_data, src, std::size_t(len)); // src may lie inside this buffer
    return true;
}

bool VariableBuffer::append(const void* src, int len)
{
    if (len < 0) {
        qWarning("VariableBuffer::append: negative length %d", len);
        return false;
    }
    return appendRaw(static_cast<const char*>(src), quint64(len));
}

bool VariableBuffer::append(const VariableBuffer& other)
{
    return appendRaw(other.m_data, other.m_size);
}

bool VariableBuffer::appendRaw(const char* src, quint64 len)
{
    if (len == 0)
        return true;
    const quint64 newSize = quint64(m_size) + len;
    if (newSize > maxSize()) {
        qCritical("VariableBuffer::append: size %llu exceeds the limit of %u bytes", newSize, maxSize());
        return false;
    }
    // Appending from our own content: growing may move it, so keep the offset.
    const bool fromSelf = pointsInto(src, m_data, m_capacity);
    const std::size_t selfOffset = fromSelf ? std::size_t(src - m_data) : 0;
    const unsigned oldSize = m_size;
    if (!getBuffer(unsigned(newSize)))
        return false;
    if (fromSelf)
        src = m_data + selfOffset;
    std::memmove(m_data + oldSize, src, std::size_t(len));
    return true;
}

void VariableBuffer::remove(unsigned pos, unsigned count)
{
    if (count == 0 || pos >= m_size)
        return;
    if (count < m_size - pos) {
        std::memmove(m_data + pos, m_data + pos + count, m_size - pos - count);
        m_size -= count;
    } else {
        m_size = pos;
    }
}

bool VariableBuffer::operator==(const VariableBuffer& other) const
{
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}

int VariableBuffer::indexOf(const void* pattern, int len) const
{
    if (len <= 0 || !pattern || m_size < unsigned(len))
        return -1;
    const void* hit = memmem(m_data, m_size, pattern, std::size_t(len));
    return hit ? int(static_cast<const char*>(hit) - m_data) : -1;
}

bool VariableBuffer::replace(const char* pattern, int patternLen, const char* replacement, int replacementLen)
{
    if (!m_block || patternLen <= 0)
        return false;
    if (replacementLen < 0 || (replacementLen > 0 && !replacement)) {
        qWarning("VariableBuffer::replace: invalid replacement of length %d", replacementLen);
        return false;
    }
    const int pos = indexOf(pattern, patternLen);
    if (pos < 0)
        return false;
    const quint64 newSize = quint64(m_size) - unsigned(patternLen) + unsigned(replacementLen);
    if (newSize > maxSize()) {
        qCritical("VariableBuffer::replace: size %llu exceeds the limit of %u bytes", newSize, maxSize());
        return false;
    }
    QByteArray ownCopy;
    if (pointsInto(replacement, m_data, m_capacity)) {
        ownCopy = QByteArray(replacement, replacementLen);
        replacement = ownCopy.constData();
    }
    const unsigned tail = m_size - unsigned(pos) - unsigned(patternLen);
    if (!getBuffer(unsigned(newSize)))
        return false;
    std::memmove(m_data + pos + replacementLen, m_data + pos + patternLen, tail);
    if (replacementLen > 0)
        std::memcpy(m_data + pos, replacement, std::size_t(replacementLen));
    return true;
}

bool VariableBuffer::replace(const char* pattern, const char* replacement)
{
    const int patternLen = pattern ? int(std::strlen(pattern)) : 0;
    const int replacementLen = replacement ? int(std::strlen(replacement)) : 0;
    return replace(pattern, patternLen, replacement, replacementLen);
}

QDataStream& operator<<(QDataStream& out, const VariableBuffer& buffer)
{
    out << quint32(buffer.size());
    // writeRawData takes an int: write sizes beyond 2 GiB in pieces.
    constexpr unsigned kPiece = 1u << 30;
    for (unsigned done = 0; done < buffer.size() && out.status() == QDataStream::Ok;) {
        const unsigned piece = std::min(kPiece, buffer.size() - done);
        if (out.writeRawData(buffer.constData() + done, int(piece)) != int(piece))
            break;
        done += piece;
    }
    return out;
}

QDataStream& operator>>(QDataStream& in, VariableBuffer& buffer)
{
    qint32 length = 0;
    in >> length;
    if (in.status() != QDataStream::Ok)
        return in;
    buffer.clear();
    if (length == -1 || length == 0)
        return in;

    // The length comes from the peer: never reserve more than was actually read.
    QIODevice* device = in.device();
    if (length < 0 || (device && !device->isSequential() && device->bytesAvailable() < length)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return in;
    }
    const quint32 total = quint32(length);
    quint32 done = 0;
    quint32 step = 1u << 20;
    while (done < total) {
        const quint32 piece = std::min(step, total - done);
        char* data = buffer.getBuffer(done + piece);
        if (!data || in.readRawData(data + done, int(piece)) != int(piece)) {
            buffer.clear();
            in.setStatus(QDataStream::ReadPastEnd);
            return in;
        }
        done += piece;
        step = std::min(step * 2, 1u << 30);
    }
    return in;
}
