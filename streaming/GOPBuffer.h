#pragma once

#include "FrameBuffer.h"

#include <vector>

// The decoded pictures of one unit, in decoding order, for stepping through them one at a time
// and for playing them last first. The slots are made once; stepping hands out deep copies, so the
// buffer keeps every picture for further steps. One thread.
class GOPBuffer
{
public:
    explicit GOPBuffer(int capacity);

    // Every picture's memory goes back to its pool; no cursor.
    void clear();
    // Moves the picture into the next free slot; when all are filled it stays with the caller
    // (lost to the unit) after a warning.
    void pushFrame(FrameBuffer& frame);
    // One picture after the cursor or, without one, the first picture beginning after t.
    // False, the cursor removed, past the last one.
    bool getNext(NTPTimestamp t, FrameBuffer* out);
    // One picture before the cursor or, without one, the last picture ending at or before t
    // (t 0: the last picture). False, the cursor removed, before the first one.
    bool getPrev(NTPTimestamp t, FrameBuffer* out);
    // Move the first / last picture out (the buffer shrinks) and remove the cursor.
    bool getFirst(FrameBuffer* out);
    bool getLast(FrameBuffer* out);

    int count() const { return m_count; }
    int capacity() const { return int(m_slots.size()); }

private:
    bool copyAtCursor(FrameBuffer* out);

    std::vector<FrameBuffer> m_slots;
    int m_first = 0; // the filled slots are m_first .. m_first + m_count - 1
    int m_count = 0;
    int m_cursor = -1; // a slot index, -1: none
};
