#pragma once

#include <QtGlobal>

class QDataStream;

// A growable byte buffer whose data start is aligned to a boundary chosen at construction.
// The capacity grows to exactly the size asked for and shrinks only through clearAndSqueeze.
// Sizes are 32-bit: at most 2^32 - 1 - 2 * alignment bytes (see maxSize()).
class VariableBuffer
{
public:
    explicit VariableBuffer(unsigned alignment);
    VariableBuffer(const VariableBuffer& other);
    VariableBuffer& operator=(const VariableBuffer& other);
    virtual ~VariableBuffer();

    // Sets the size to n, growing the block when needed (content kept, new bytes uninitialised).
    // Null, with the buffer unchanged, when n exceeds maxSize() or memory cannot be obtained.
    char* getBuffer(unsigned n);
    // Size 0; a capacity above n shrinks to n (content dropped).
    void clearAndSqueeze(unsigned n);

    char* getBuffer() const { return m_data; }
    const char* constData() const { return m_data; }
    unsigned getSize() const { return m_size; }
    unsigned size() const { return m_size; }
    unsigned capacity() const { return m_capacity; }
    unsigned alignment() const { return m_alignment; }
    unsigned maxSize() const;

    // Byte i as 0..255; i < size() is the caller's duty.
    int at(int i) const { return static_cast<unsigned char>(m_data[i]); }

    // setData/append return false (buffer unchanged) for a negative length or a size beyond maxSize().
    bool setData(const void* src, int len);
    bool append(const void* src, int len);
    bool append(const VariableBuffer& other);
    void clear() { m_size = 0; }
    void remove(unsigned pos, unsigned count);
    bool isEmpty() const { return m_size == 0; }
    bool operator==(const VariableBuffer& other) const;
    bool operator!=(const VariableBuffer& other) const { return !(*this == other); }

    int indexOf(const void* pattern, int len) const;
    // Replaces the first occurrence; false when nothing was replaced.
    bool replace(const char* pattern, int patternLen, const char* replacement, int replacementLen);
    bool replace(const char* pattern, const char* replacement);

private:
    bool grow(quint64 n);
    bool appendRaw(const char* src, quint64 len);

    char* m_block = nullptr;
    char* m_data = nullptr;
    quint32 m_capacity = 0;
    quint32 m_size = 0;
    quint32 m_alignment;
};

// A 32-bit length in the stream's byte order followed by the bytes (QDataStream::writeBytes form).
QDataStream& operator<<(QDataStream& out, const VariableBuffer& buffer);
// Length 0xFFFFFFFF reads as empty. A length the stream cannot deliver leaves the buffer empty and
// the stream at ReadPastEnd; memory grows only with the bytes actually read.
QDataStream& operator>>(QDataStream& in, VariableBuffer& buffer);
