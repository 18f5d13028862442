#pragma once

#include "BufferSocketFrame.h"

// Receive state of a framed binary socket: the bytes received and not yet consumed, cut into
// frames in place.
class BufferSocketReceiveBuffer
{
public:
    enum class Result {
        NeedMore,      // no complete frame held
        Frame,         // a frame is ready (payload and size given)
        InvalidMagic,  // the held bytes do not start with the magic
        InvalidSize,   // the header announces more than MaxPayloadSize bytes
    };

    struct Limits
    {
        int maxBufferSize = BufferSocketFrame::MaxBufferSize;
        int shrinkCapacity = BufferSocketFrame::ShrinkCapacity;
        int shrinkRemaining = BufferSocketFrame::ShrinkRemaining;
    };

    BufferSocketReceiveBuffer() = default;
    explicit BufferSocketReceiveBuffer(const Limits& limits) : m_limits(limits) {}
    ~BufferSocketReceiveBuffer();

    BufferSocketReceiveBuffer(const BufferSocketReceiveBuffer&) = delete;
    BufferSocketReceiveBuffer& operator=(const BufferSocketReceiveBuffer&) = delete;

    // False, with nothing appended, when the buffer would have to grow beyond maxBufferSize.
    // The buffer grows by doubling, at least to what is needed.
    bool append(const char* data, int size);

    // Looks at the front of the held bytes. On Frame, payload points into the buffer (valid until
    // the next append, consumeFrame or clear) and size is the payload length, possibly 0.
    Result nextFrame(const char** payload, int* size);
    // Removes the frame found last; a large buffer shrinks once it is mostly drained.
    void consumeFrame();

    // Frees the buffer and zeroes the state; counts as a reset.
    void clear();
    // Incremented by every clear(), so a caller can tell that the state was discarded meanwhile.
    quint64 resetCount() const { return m_resetCount; }

    int bytesHeld() const { return m_bytesHeld; }
    int capacity() const { return m_capacity; }
    int frameLength() const { return m_frameLength; }

private:
    bool reallocate(int capacity);
    void compact();

    Limits m_limits;
    int m_bytesHeld = 0;
    int m_capacity = 0;
    int m_frameLength = 0;
    int m_start = 0; // offset of the first unconsumed byte
    char* m_buffer = nullptr;
    quint64 m_resetCount = 0;
};
