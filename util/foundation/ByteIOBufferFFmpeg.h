#pragma once

#include "DynamicByteFifo.h"
#include "VariableBuffer.h"

#include <cstdint>

struct AVIOContext;

// The demuxer side: an FFmpeg read context that takes its bytes from a DynamicByteFifo.
// An empty FIFO reads as end of data; putBytes lets FFmpeg read again.
class ByteIOBufferFFmpeg
{
public:
    // FFmpeg's read-packet form: (opaque, buffer, size) -> bytes read or an AVERROR.
    using ReadCallback = int (*)(void* opaque, uint8_t* buffer, int size);

    // A read callback, when given, replaces the FIFO as FFmpeg's source (called with userData).
    ByteIOBufferFFmpeg(int bufferSize, int maxChunks, ReadCallback readCallback = nullptr,
        void* userData = nullptr);
    ~ByteIOBufferFFmpeg();

    ByteIOBufferFFmpeg(const ByteIOBufferFFmpeg&) = delete;
    ByteIOBufferFFmpeg& operator=(const ByteIOBufferFFmpeg&) = delete;

    // Returns the number of bytes taken; a short count is logged.
    int putBytes(const unsigned char* data, int length);

    // FFmpeg's read function.
    static int readBytesStatic(void* opaque, unsigned char* buffer, int size);

    // Takes up to size bytes from the FIFO; 0 when it is empty.
    int readBytes(unsigned char* buffer, int size);
    // Moves everything buffered into out (emptied first); returns the last read's result.
    int readBytes(VariableBuffer* out);

    void clear();
    // Null only when construction failed (logged).
    AVIOContext* ioContext() const { return m_ioContext; }

private:
    DynamicByteFifo m_fifo;
    AVIOContext* m_ioContext;
    ReadCallback m_readCallback;
    void* m_userData;
};
