#pragma once

#include "DynamicByteFifo.h"

#include <cstdint>

struct AVIOContext;

// The muxer side: an FFmpeg write context whose output collects in a DynamicByteFifo.
class OutputFifoFFmpeg
{
public:
    OutputFifoFFmpeg(int bufferSize, int maxChunks);
    ~OutputFifoFFmpeg();

    OutputFifoFFmpeg(const OutputFifoFFmpeg&) = delete;
    OutputFifoFFmpeg& operator=(const OutputFifoFFmpeg&) = delete;

    // FFmpeg's write function.
    static int writeBytesStatic(void* opaque, unsigned char* data, int length);

    // Returns the number of bytes taken, never negative; a short count is logged.
    int putBytes(const unsigned char* data, int length);
    // Takes up to length bytes from the FIFO.
    int readBytes(unsigned char* data, int length);

    void clear();
    // Null only when construction failed (logged).
    AVIOContext* ioContext() const { return m_ioContext; }

private:
    DynamicByteFifo m_fifo;
    AVIOContext* m_ioContext;
};
