// Private header: only this library and its tests include it.
#pragma once

#include "FrameBuffer.h"
#include "GOP.h"
#include "NTPRange.h"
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

// The pass over one unit's decoded pictures that the MPEG-2 and MPEG-4 decoders share: pictures
// before the unit's first key picture are dropped, and the key picture that ends the unit drops
// itself and all that follow. A picture the decoder timed at the unit's end (one shown before the
// following unit's key picture) is timed from the unit's begin instead.
class AUUnitPass
{
public:
    explicit AUUnitPass(AUHeldPicture::Emit emitPicture)
        : m_held(std::move(emitPicture))
    {
    }

    // Forgets the previous unit: the pictures offered from now on are this unit's, emitted with
    // transactionId.
    void begin(const GOP& unit, quint64 transactionId);
    // Lets the last picture leave with the unit's end.
    void finish() { m_held.releaseAtUnitEnd(m_unitRange.end); }
    // How many pictures have passed in this unit.
    int passed() const { return m_passed; }

    // key: the picture is a key picture; endsUnit: it is one that ends the unit. number: the
    // picture's number, which less the first key picture's number is its index in the unit.
    void offer(FrameBuffer& frame, const ZOL_SequenceParams& sequence, bool key, bool endsUnit, int number);

private:
    enum Stage
    {
        WaitingForKey,
        Passing,
        Complete
    };

    AUHeldPicture m_held;
    quint64 m_transactionId = 0;
    Stage m_stage = WaitingForKey;
    int m_firstKeyNumber = 0;
    int m_passed = 0;
    NTPRange m_unitRange;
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
