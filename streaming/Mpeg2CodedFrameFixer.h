#pragma once

#include "VariableBuffer.h"

#include <QtGlobal>

// Re-cuts demultiplexed MPEG-2 video packets whose PES packets carry the second field of one
// frame followed by the first field of the next, so that both fields of a frame are delivered
// together. Packets without that pattern pass unchanged. One thread.
class Mpeg2CodedFrameFixer
{
public:
    enum PICTURE_STRUCTURE : int
    {
        TOP_FIELD = 1,
        BOTTOM_FIELD = 2,
        FRAME_PICTURE = 3
    };

    enum FIX_RESULT : int
    {
        DELIVER_PACKET = 0, // unchanged
        DELIVER_CURRENT = 1, // a complete frame is in the current slot
        DELIVER_NOTHING = 2
    };

    struct PictureInfo
    {
        bool firstFound = false;
        int firstCodingType = 0; // 1 I, 2 P, 3 B
        int firstStructure = 0;
        int firstTemporalReference = 0;
        bool secondFound = false;
        unsigned secondOffset = 0; // where the second picture's part of the packet begins
        int secondCodingType = 0;
        int secondStructure = 0;
        int secondTemporalReference = 0;
    };

    // A frame under assembly: "first" is the field that opens it, "second" the field that
    // completes it once appended.
    struct Slot
    {
        PictureInfo picture;
        VariableBuffer bytes { 16 };
    };

    FIX_RESULT fixChunk(const uchar* data, unsigned length);
    const Slot& getCurrent() const { return m_slots[m_current]; }

    // 0 no usable picture, 1 one picture (or a field without its partner in the packet), 2 two.
    static int parsePictures(const uchar* data, unsigned length, PictureInfo* info);

private:
    Slot& pending() { return m_slots[1 - m_current]; }

    Slot m_slots[2];
    int m_current = 0;
};
