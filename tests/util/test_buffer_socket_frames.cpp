/*
 * Exercises the cutting of a byte stream into frames made of a 4-byte magic, a 4-byte
 * little-endian payload length and the payload. Bytes enter through append, nextFrame points at a
 * complete payload or reports why there is none, and consumeFrame then drops that frame so the
 * following one can be read. Further tests pin down the memory policy: how the buffer grows, where
 * it refuses input, when it shrinks and what clear leaves behind. Buffers are local to their test
 * or case, so no bytes carry over from one check to another.
 */
#include "BufferSocketFrame.h"
#include "BufferSocketReceiveBuffer.h"
#include "SocketFixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

namespace {

using BufferSocketBytes::frame;
using BufferSocketBytes::header;

TEST(BufferSocketFrame, HeaderIsMagicAndLittleEndianLength)
{
    // The explicit length 11 (4 + 4 + 3) is needed because the literal contains zero bytes, at
    // which a plain C string would end.
    EXPECT_EQ(frame("xyz"), QByteArray("BSCE\x03\x00\x00\x00xyz", 11));
    // 0x10203 has three different non-zero bytes, so a swapped byte order shows: the low byte 03
    // must come first.
    EXPECT_EQ(frame(QByteArray(0x10203, 'a')).left(8), QByteArray("BSCE\x03\x02\x01\x00", 8));
    EXPECT_EQ(frame(QByteArray()), QByteArray("BSCE\0\0\0\0", 8));
}

// Feeds the stream in blocks of blockSize bytes (0: one block) and collects the payloads.
QList<QByteArray> cutFrames(const QByteArray& stream, int blockSize)
{
    BufferSocketReceiveBuffer buffer;
    QList<QByteArray> payloads;
    // With an empty stream the step can be 0, but the loop below is then not entered, so it cannot
    // spin.
    const int step = blockSize > 0 ? blockSize : stream.size();
    for (int offset = 0; offset < stream.size(); offset += step) {
        const QByteArray block = stream.mid(offset, step);
        EXPECT_TRUE(buffer.append(block.constData(), block.size()));
        const char* payload = nullptr;
        int size = -1;
        // One block may complete several frames, so they are drained until nextFrame reports
        // something else. The payload is copied before consumeFrame gives up its bytes.
        while (buffer.nextFrame(&payload, &size) == BufferSocketReceiveBuffer::Result::Frame) {
            EXPECT_EQ(buffer.frameLength(), size);
            payloads << QByteArray(payload, size);
            buffer.consumeFrame();
        }
    }
    // The stream consists of whole frames, so leftover bytes would mean a miscounted header or
    // payload.
    EXPECT_EQ(buffer.bytesHeld(), 0);
    return payloads;
}

TEST(BufferSocketReceiveBuffer, CutsFramesWhateverTheBlocks)
{
    // Empty payloads and payloads of zero bytes are included because the length field alone may
    // decide where a frame ends.
    QList<QByteArray> payloads{"first", QByteArray(), "third frame", QByteArray(3000, 'x'), QByteArray("\0\0", 2)};
    for (int i = 0; i < 5; ++i)
        payloads << QByteArray(i * 7, char('a' + i));
    QByteArray stream;
    for (const QByteArray& payload : payloads)
        stream += frame(payload);
    // Sizes 7, 8 and 9 straddle the 8-byte header; 1 splits everything, and 1000 spreads the
    // 3000-byte payload over several blocks.
    for (int blockSize : {0, 1, 3, 7, 8, 9, 1000})
        EXPECT_EQ(cutFrames(stream, blockSize), payloads) << "block size " << blockSize;
}

TEST(BufferSocketReceiveBuffer, HeaderChecks)
{
    using Result = BufferSocketReceiveBuffer::Result;
    struct Case
    {
        const char* name;
        QByteArray bytes;
        Result expected;
    };
    // The length is judged as soon as the header is complete: 0x63FFFFF waits for its payload,
    // 0x6400000 is refused at once. 0xFFFFFFFF would be -1 as a signed int and must not slip under
    // the limit.
    const Case cases[] = {
        {"largest length accepted, waits for the payload", header(BufferSocketFrame::MagicKey, 0x63FFFFF), Result::NeedMore},
        {"one more is invalid", header(BufferSocketFrame::MagicKey, 0x6400000), Result::InvalidSize},
        {"largest unsigned length is invalid", header(BufferSocketFrame::MagicKey, 0xFFFFFFFF), Result::InvalidSize},
        {"wrong magic", header(0x45435343, 0), Result::InvalidMagic},
        {"magic in the wrong byte order", header(0x42534345, 0), Result::InvalidMagic},
        {"text instead of a frame", "GET / HTTP/1.1\r\n", Result::InvalidMagic},
        {"fewer than 8 bytes are not looked at", "XXXXXXX", Result::NeedMore},
        {"empty payload is a frame", header(BufferSocketFrame::MagicKey, 0), Result::Frame},
    };
    for (const Case& c : cases) {
        BufferSocketReceiveBuffer buffer;
        ASSERT_TRUE(buffer.append(c.bytes.constData(), c.bytes.size()));
        const char* payload = nullptr;
        int size = -1;
        EXPECT_EQ(buffer.nextFrame(&payload, &size), c.expected) << c.name;
    }
}

TEST(BufferSocketReceiveBuffer, GrowsByDoublingUpToTheLimit)
{
    BufferSocketReceiveBuffer::Limits limits;
    limits.maxBufferSize = 300;
    BufferSocketReceiveBuffer buffer(limits);
    // 8 header bytes plus 92 payload bytes make exactly 100. The header announces 250, so the
    // frame stays incomplete and nothing is drained while the capacity is watched.
    const QByteArray start = header(BufferSocketFrame::MagicKey, 250) + QByteArray(92, 'p');
    ASSERT_TRUE(buffer.append(start.constData(), start.size()));
    EXPECT_EQ(buffer.capacity(), 100);
    // 110 bytes no longer fit into 100, so the capacity doubles to 200. The next block brings 260
    // bytes, where doubling to 400 is capped at 300.
    ASSERT_TRUE(buffer.append(QByteArray(10, 'p').constData(), 10));
    EXPECT_EQ(buffer.capacity(), 200);
    ASSERT_TRUE(buffer.append(QByteArray(150, 'p').constData(), 150));
    EXPECT_EQ(buffer.capacity(), 300) << "doubling stops at the limit";
    EXPECT_FALSE(buffer.append(QByteArray(41, 'p').constData(), 41)) << "260 held + 41 exceeds 300";
    EXPECT_EQ(buffer.bytesHeld(), 260) << "a refused block is not appended";
    // A refusal leaves the buffer usable: 260 + 40 is exactly 300 and still fits.
    EXPECT_TRUE(buffer.append(QByteArray(40, 'p').constData(), 40));
    EXPECT_EQ(buffer.capacity(), 300);
}

TEST(BufferSocketReceiveBuffer, ShrinksOnceMostlyDrained)
{
    BufferSocketReceiveBuffer::Limits limits;
    limits.maxBufferSize = 4096;
    limits.shrinkCapacity = 64;
    limits.shrinkRemaining = 31;
    struct Case
    {
        const char* name;
        int trailing; // bytes of the next frame held behind a 500-byte frame
        int capacityAfter;
    };
    // The first frame takes 508 bytes. With 31 bytes left the buffer drops to 64; with 32 it keeps
    // the 540 bytes it was given by the first append.
    const Case cases[] = {
        {"nothing left", 0, 64},
        {"at most the threshold left", 31, 64},
        {"more than the threshold left", 32, 508 + 32},
    };
    for (const Case& c : cases) {
        BufferSocketReceiveBuffer buffer(limits);
        // The second frame is 48 bytes long, so it fits whole into the shrunken capacity of 64.
        const QByteArray next = frame(QByteArray(40, 'n'));
        const QByteArray bytes = frame(QByteArray(500, 'b')) + next.left(c.trailing);
        ASSERT_TRUE(buffer.append(bytes.constData(), bytes.size()));
        const char* payload = nullptr;
        int size = 0;
        ASSERT_EQ(buffer.nextFrame(&payload, &size), BufferSocketReceiveBuffer::Result::Frame);
        buffer.consumeFrame();
        EXPECT_EQ(buffer.capacity(), c.capacityAfter) << c.name;
        EXPECT_EQ(buffer.bytesHeld(), c.trailing) << c.name;
        // The bytes kept across the shrink still make the next frame.
        const QByteArray rest = next.mid(c.trailing);
        ASSERT_TRUE(buffer.append(rest.constData(), rest.size()));
        ASSERT_EQ(buffer.nextFrame(&payload, &size), BufferSocketReceiveBuffer::Result::Frame) << c.name;
        EXPECT_EQ(QByteArray(payload, size), QByteArray(40, 'n')) << c.name;
    }
}

TEST(BufferSocketReceiveBuffer, ClearDiscardsAndCountsResets)
{
    BufferSocketReceiveBuffer buffer;
    // Six bytes are the magic and half of the length field, so clear has an unfinished header to
    // discard.
    const QByteArray bytes = frame("abc").left(6);
    ASSERT_TRUE(buffer.append(bytes.constData(), bytes.size()));
    const quint64 before = buffer.resetCount();
    buffer.clear();
    EXPECT_EQ(buffer.resetCount(), before + 1);
    EXPECT_EQ(buffer.bytesHeld(), 0);
    EXPECT_EQ(buffer.capacity(), 0);
    // Stale bytes in front of this frame would shift its header, so reading "def" back shows that
    // parsing starts afresh.
    const QByteArray whole = frame("def");
    ASSERT_TRUE(buffer.append(whole.constData(), whole.size()));
    const char* payload = nullptr;
    int size = 0;
    ASSERT_EQ(buffer.nextFrame(&payload, &size), BufferSocketReceiveBuffer::Result::Frame);
    EXPECT_EQ(QByteArray(payload, size), QByteArray("def"));
}

} // namespace
