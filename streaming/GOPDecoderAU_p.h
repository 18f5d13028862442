// Private header: only this library and its tests include it.
#pragma once

#include "FrameBuffer.h"
#include "GOP.h"
#include "VideoDecoderParams.h"

#include <QString>

#include <functional>

// What the access-unit decoders share: the one picture held back, so that the last picture of a
// unit can be given the unit's end before it leaves, and the timing of pictures by their index.
class AUHeldPicture
{
public:
    using Emit = std::function<void(FrameBuffer&, quint64)>;

    explicit AUHeldPicture(Emit emitPicture)
        : m_emit(std::move(emitPicture))
    {
    }

    void clear()
    {
        m_frame.clear();
        m_held = false;
    }
    bool isHeld() const { return m_held; }
    FrameBuffer& frame() { return m_frame; }

    // Emits the picture held so far, then keeps this one (moved out of frame) with its id.
    void replace(FrameBuffer& frame, quint64 transactionId);
    // Emits the held picture with its id and clears the slot.
    void release();
    // The held picture's end moves to the unit's end when they lie within 5 ms; then release.
    void releaseAtUnitEnd(const NTPTimestamp& unitEnd);

    // begin = rangeBegin + index frame periods, end one period later; the decoder's range stays
    // when the sequence has no frame rate.
    static void stampIndexTime(FrameBuffer& frame, const ZOL_SequenceParams& sequence,
        const NTPTimestamp& rangeBegin, int index);
    // The number of the description's "a=framerate:" line; 0 without one.
    static double frameRateHint(const QString& sdp);

private:
    Emit m_emit;
    FrameBuffer m_frame;
    quint64 m_transactionId = 0;
    bool m_held = false;
};

// Feeds a unit's bytes to a stream decoder with the time and marker they are decoded with.
template<typename Decoder>
bool feedUnitBytes(Decoder& decoder, const GOP& unit, const NTPTimestamp& time, quint64 marker, double fps)
{
    return decoder.feed(reinterpret_cast<const uchar*>(unit.data.getBuffer()), unit.data.getBufferSize(), time,
        marker, fps, nullptr);
}

// Where the bytes that produced a picture came from (the decoders' user value).
enum AU_MARKER : quint64
{
    AU_MARKER_NONE = 0,
    AU_MARKER_UNIT = 1,
    AU_MARKER_FOLLOWING = 2,
    AU_MARKER_PREVIOUS = 4
};
