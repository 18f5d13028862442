#pragma once

#include "MemBlockPool.h"
#include "ZOL_UtilBuffer.h"

#include <deque>

struct iovec;

// One block of a DynamicByteFifo; block <= read <= write <= end.
class DynamicByteFifoChunk
{
public:
    explicit DynamicByteFifoChunk(MemBlockPool* pool);
    // Takes a new block from the same pool and copies the unread bytes to the same offsets.
    DynamicByteFifoChunk(const DynamicByteFifoChunk& other);
    DynamicByteFifoChunk(DynamicByteFifoChunk&& other) noexcept;
    DynamicByteFifoChunk& operator=(const DynamicByteFifoChunk&) = delete;
    DynamicByteFifoChunk& operator=(DynamicByteFifoChunk&&) = delete;
    ~DynamicByteFifoChunk();

    unsigned unread() const { return unsigned(m_write - m_read); }
    unsigned room() const { return unsigned(m_end - m_write); }
    bool hasBlock() const { return m_block != nullptr; }

    unsigned write(const unsigned char* data, unsigned length);
    // Copies (out not null) or skips up to length unread bytes.
    unsigned read(unsigned char* out, unsigned length);
    void rewind() { m_read = m_write = m_block; }
    unsigned char* readPosition() const { return m_read; }

private:
    unsigned char* m_block;
    unsigned char* m_end;
    unsigned char* m_write;
    unsigned char* m_read;
    MemBlockPool* m_pool;
};

// A byte FIFO of fixed-size chunks limited to a maximum chunk count. Bytes beyond the limit are
// refused with a critical log line; with force a FIFO that is not full takes every byte offered.
// Used by one thread at a time.
class DynamicByteFifo
{
public:
    DynamicByteFifo(unsigned chunkSize, unsigned maxChunks);
    ~DynamicByteFifo();

    DynamicByteFifo(const DynamicByteFifo&) = delete;
    DynamicByteFifo& operator=(const DynamicByteFifo&) = delete;

    // Both return the number of bytes taken.
    unsigned put(const unsigned char* data, unsigned length, bool force);
    // The list is one unit: it is refused only when the FIFO is full on entry.
    unsigned put(const ZOL_Util::BUFFER* buffers, int count, bool force);

    unsigned get(unsigned char* out, unsigned length);
    unsigned consume(unsigned length);
    // Describes the unread bytes from the front without removing them; *count is the capacity
    // of vector on entry and the number of entries filled on return.
    unsigned peek(iovec* vector, int* count, unsigned maxBytes) const;

    bool isEmpty() const;
    bool isFull() const;
    void clear();

    unsigned chunkSize() const { return m_pool.getBlockSize(); }
    unsigned maxChunks() const { return m_maxChunks; }
    unsigned chunkCount() const { return unsigned(m_chunks.size()); }

private:
    // Step of put() without the entry test and without logging.
    unsigned putBytes(const unsigned char* data, unsigned length, bool force);
    unsigned take(unsigned char* out, unsigned length);
    static void logRefused();

    unsigned m_maxChunks;
    MemBlockPool m_pool;
    std::deque<DynamicByteFifoChunk> m_chunks;
};
