/*
 * Splits packets that hold two field pictures of different frames and joins the halves across
 * packets into whole frames. parsePictures finds the pictures and the cut between them. fixChunk
 * then completes the field kept from the previous packet with the part before the cut and keeps
 * the part after it for the next call. Two slots alternate, one for the frame handed out and one
 * for the field still waiting.
 */
#include "Mpeg2CodedFrameFixer.h"

namespace {

constexpr uchar kPictureStartCode = 0x00;
constexpr uchar kExtensionStartCode = 0xB5;
constexpr uchar kPictureCodingExtensionId = 8;
// Sequence, GOP, extension and user-data headers: they belong to the picture that follows.
constexpr uchar kFirstHeaderCode = 0xB0;
constexpr uchar kLastHeaderCode = 0xB8;
constexpr unsigned kPictureBytesNeeded = 20;

// The offset of the next 00 00 01 code at or after from whose fourth byte is code, or -1.
long findStartCode(const uchar* data, unsigned length, unsigned from, int code)
{
    for (unsigned i = from; i + 3 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (code < 0 || data[i + 3] == code))
            return long(i);
    return -1;
}

// Coding type, temporal reference and structure of the picture whose start code is at at;
// false without 20 bytes or its picture coding extension.
bool readPicture(const uchar* data, unsigned length, unsigned at, int* type, int* structure, int* reference)
{
    if (length - at < kPictureBytesNeeded)
        return false;
    *type = (data[at + 5] >> 3) & 0x07;
    *reference = data[at + 4] << 2 | data[at + 5] >> 6;
    const unsigned extension = at + (*type == 2 || *type == 3 ? 9 : 8);
    const uchar* e = data + extension;
    if (e[0] != 0 || e[1] != 0 || e[2] != 1 || e[3] != kExtensionStartCode || (e[4] >> 4) != kPictureCodingExtensionId)
        return false;
    *structure = e[6] & 0x03;
    return true;
}

} // namespace

int Mpeg2CodedFrameFixer::parsePictures(const uchar* data, unsigned length, PictureInfo* info)
{
    *info = PictureInfo();
    const long first = findStartCode(data, length, 0, kPictureStartCode);
    if (first < 0
        || !readPicture(data, length, unsigned(first), &info->firstCodingType, &info->firstStructure,
            &info->firstTemporalReference))
        return 0;
    info->firstFound = true;
    if (info->firstStructure == FRAME_PICTURE)
        return 1;

    const long second = findStartCode(data, length, unsigned(first) + 4, kPictureStartCode);
    if (second < 0
        || !readPicture(data, length, unsigned(second), &info->secondCodingType, &info->secondStructure,
            &info->secondTemporalReference))
        return 1;
    info->secondFound = true;

    // Headers in front of the second picture travel with it.
    unsigned cut = unsigned(second);
    // Walks back one start code at a time for as long as it finds headers. With a slice at 900, a
    // sequence header at 1000, a GOP header at 1012 and the picture at 1020, cut moves to 1012,
    // then 1000, and stops at the slice.
    while (cut > 0) {
        long previous = -1;
        for (long i = long(cut) - 4; i >= 0; --i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                previous = i;
                break;
            }
        }
        if (previous < 0 || data[previous + 3] < kFirstHeaderCode || data[previous + 3] > kLastHeaderCode)
            break;
        cut = unsigned(previous);
    }
    info->secondOffset = cut;
    return 2;
}

Mpeg2CodedFrameFixer::FIX_RESULT Mpeg2CodedFrameFixer::fixChunk(const uchar* data, unsigned length)
{
    PictureInfo info;
    const int parsed = parsePictures(data, length, &info);
    // Both fields of one frame share a temporal reference, so differing references mean that the
    // packet straddles two frames.
    const bool fieldPair = parsed == 2 && info.firstFound && info.secondFound
        && info.firstTemporalReference != info.secondTemporalReference && info.firstStructure != FRAME_PICTURE
        && info.secondStructure != FRAME_PICTURE;
    if (!fieldPair) {
        // Forgetting the waiting field keeps it from being joined to a later packet across this
        // one.
        m_slots[0].picture = PictureInfo();
        m_slots[1].picture = PictureInfo();
        return parsed == 0 ? DELIVER_NOTHING : DELIVER_PACKET;
    }

    FIX_RESULT result = DELIVER_NOTHING;
    Slot& waiting = pending();
    // append is tested last, so bytes are added only to a field of the other parity with the same
    // reference.
    if (waiting.picture.firstFound && !waiting.picture.secondFound
        && waiting.picture.firstStructure != info.firstStructure
        && waiting.picture.firstTemporalReference == info.firstTemporalReference
        && waiting.bytes.append(data, int(info.secondOffset))) {
        waiting.picture.secondFound = true;
        waiting.picture.secondOffset = 0;
        waiting.picture.secondCodingType = info.firstCodingType;
        waiting.picture.secondStructure = info.firstStructure;
        waiting.picture.secondTemporalReference = info.firstTemporalReference;
        result = DELIVER_CURRENT;
    }

    Slot& current = m_slots[m_current];
    current.picture = PictureInfo();
    current.picture.firstFound = true;
    current.picture.firstCodingType = info.secondCodingType;
    current.picture.firstStructure = info.secondStructure;
    current.picture.firstTemporalReference = info.secondTemporalReference;
    current.bytes.setData(data + info.secondOffset, int(length - info.secondOffset));

    // The swap makes the completed frame current and the stored tail pending. The caller must use
    // getCurrent before the next call, which may overwrite that slot.
    m_current = 1 - m_current;
    return result;
}
