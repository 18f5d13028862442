/*
 * Tests the RTP and RTCP packet classes from two sides: views laid over bytes that already exist,
 * and builders that write a new packet into a VariableBuffer. The view tests run tables of hex
 * strings through fromHex into a Bytes block, wrap it and compare validity, sizes and fields. The
 * builder tests compare the buffer's wire bytes with expected hex and, for padded RTP packets and
 * sender reports, parse a copy back. Views and built packets point into memory owned elsewhere, so
 * the Bytes or VariableBuffer has to outlive them. A last test feeds truncated and random bytes to
 * both classes through the exercise overloads.
 */
#include "RTCPPacket.h"
#include "RTPPacket.h"
#include "VariableBuffer.h"

#include <gmock/gmock.h>

#include <QByteArray>
#include <QRandomGenerator>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Packet bytes in a heap block of exactly their size, so that AddressSanitizer
// reports any read past the end.
class Bytes
{
public:
    // Empty content still gets a one-byte block, while size() reports 0 and the copy below moves
    // nothing.
    explicit Bytes(const QByteArray& content)
        : m_size(size_t(content.size()))
        , m_data(new unsigned char[m_size ? m_size : 1])
    {
        std::memcpy(m_data.get(), content.constData(), m_size);
    }
    // The hex text is decoded two digits to a byte, so the table strings can be split into
    // adjacent literals at field borders without changing the packet.
    static Bytes fromHex(const char* hex) { return Bytes(QByteArray::fromHex(hex)); }
    unsigned char* data() { return m_data.get(); }
    size_t size() const { return m_size; }
    QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char*>(m_data.get()), int(m_size)); }

private:
    // Has to stay declared before m_data: members are initialised in declaration order, and the
    // allocation size is computed from m_size.
    size_t m_size;
    // Sole owner of the block, which makes Bytes movable but not copyable. Setters called on a
    // view change these bytes, and toByteArray() then shows the result.
    std::unique_ptr<unsigned char[]> m_data;
};

// Takes a copy with an explicit length, so zero bytes inside a packet are kept and later changes
// to the buffer don't alter the result.
QByteArray bytesOf(const VariableBuffer& buffer)
{
    return QByteArray(buffer.getBuffer(), int(buffer.getSize()));
}

// 12-byte fixed header: version 2, PT 8, sequence 0x0102, timestamp 100, SSRC 0x11223344.
#define RTP_HDR(b0, b1) b0 b1 "0102" "00000064" "11223344"

// ---------------------------------------------------------------------------
// RTP view: which packets it accepts and how it measures them

struct RtpViewCase
{
    const char* name;
    const char* hex;
    // When false, both expected sizes below are 0, because a refused packet reports no header and
    // no payload.
    bool valid;
    // 12 fixed bytes, plus 4 for each CSRC, plus, with the extension bit set, 4 for the extension
    // header and 4 for each word it announces.
    unsigned headerSize;
    // What is left after the header and the padding. A valid RTP packet needs at least one such
    // byte.
    unsigned payloadSize;
};

// Worked row, "CSRC, extension and padding": first byte 0xb1 is version 2 with the padding bit,
// the extension bit and one CSRC. The header is 12 + 4 + 4 + 4 = 24 bytes, the packet has 28, and
// the last byte gives 1 byte of padding, so 28 - 24 - 1 = 3 remain as payload. The refused type
// bytes 0x48, 0x49, 0xc8 and 0xc9 are 72 and 73 in their low 7 bits, with and without the marker;
// the neighbours 71 and 74 are accepted.
const RtpViewCase kRtpViewCases[] = {
    {"empty", "", false, 0, 0},
    {"11 bytes", "8008010200000064112233", false, 0, 0},
    {"fixed header without payload", RTP_HDR("80", "08"), false, 0, 0},
    {"one payload byte", RTP_HDR("80", "08") "aa", true, 12, 1},
    {"padding count 0 keeps the payload to the end", RTP_HDR("a0", "08") "aabb00", true, 12, 3},
    {"padding of 2", RTP_HDR("a0", "08") "aabb0202", true, 12, 2},
    {"padding that leaves no payload", RTP_HDR("a0", "08") "aa02", false, 0, 0},
    {"padding count beyond the packet", RTP_HDR("a0", "08") "aaff", false, 0, 0},
    {"padding count equal to the packet", RTP_HDR("a0", "08") "aa0e", false, 0, 0},
    {"extension bit without room for the extension header", RTP_HDR("90", "08") "bede", false, 0, 0},
    {"extension that overruns", RTP_HDR("90", "08") "bede0002" "11111111", false, 0, 0},
    {"extension of 0xFFFF words in a short packet", RTP_HDR("90", "08") "bedeffff" "1111111122222222", false, 0, 0},
    {"extension without payload", RTP_HDR("90", "08") "bede0001" "11111111", false, 0, 0},
    {"extension and one payload byte", RTP_HDR("90", "08") "bede0001" "11111111" "aa", true, 20, 1},
    {"empty extension", RTP_HDR("90", "08") "bede0000" "aa", true, 16, 1},
    {"two CSRCs", RTP_HDR("82", "08") "0000000100000002" "aa", true, 20, 1},
    {"15 CSRCs announced, one present", RTP_HDR("8f", "08") "00000001aa", false, 0, 0},
    {"CSRC, extension and padding", RTP_HDR("b1", "08") "00000001" "bede0001" "11111111" "aabbcc01", true, 24, 3},
    {"version 0", RTP_HDR("00", "08") "aa", false, 0, 0},
    {"version 1", RTP_HDR("40", "08") "aa", false, 0, 0},
    {"version 3", RTP_HDR("c0", "08") "aa", false, 0, 0},
    {"sender report on the RTP port (0x48)", RTP_HDR("80", "48") "aa", false, 0, 0},
    {"receiver report on the RTP port (0x49)", RTP_HDR("80", "49") "aa", false, 0, 0},
    {"sender report type 200 (0xC8)", RTP_HDR("80", "c8") "aa", false, 0, 0},
    {"receiver report type 201 (0xC9)", RTP_HDR("80", "c9") "aa", false, 0, 0},
    {"payload type 74", RTP_HDR("80", "4a") "aa", true, 12, 1},
    {"marker with payload type 71", RTP_HDR("80", "c7") "aa", true, 12, 1},
};

TEST(RtpView, AcceptsOnlyWhatFitsItsBytes)
{
    for (const RtpViewCase& c : kRtpViewCases) {
        // Adds the row's name to failure messages, since the rows share the same assertions.
        SCOPED_TRACE(c.name);
        Bytes bytes = Bytes::fromHex(c.hex);
        const RTPPacket view(bytes.data(), bytes.size());
        EXPECT_EQ(view.isHeaderValid(), c.valid);
        EXPECT_EQ(view.getHeaderSize(), c.headerSize);
        EXPECT_EQ(view.getPayloadSize(), c.payloadSize);
        if (c.valid) {
            // The raw size includes the padding, unlike the payload size: the "padding of 2" row
            // has 16 raw bytes but only 12 + 2 in header and payload.
            EXPECT_EQ(view.getRawPacketSize(), bytes.size());
            EXPECT_EQ(view.getRawPacket(), bytes.data());
            EXPECT_EQ(view.getPayload(), bytes.data() + c.headerSize);
            EXPECT_LE(c.headerSize + c.payloadSize + (view.isPadded() ? view.getPaddingSize() : 0), bytes.size());
            // The accepted rows share the sequence number and SSRC from RTP_HDR, so these two
            // values can be fixed here.
            EXPECT_EQ(view.getSeqNum(), 0x0102);
            EXPECT_EQ(view.getSSRC(), 0x11223344u);
        } else {
            EXPECT_EQ(view.getRawPacketSize(), 0u);
            EXPECT_EQ(view.getRawPacket(), nullptr);
        }

        // The same through a VariableBuffer.
        VariableBuffer buffer(16);
        buffer.setData(bytes.data(), int(bytes.size()));
        const RTPPacket fromBuffer(&buffer);
        EXPECT_EQ(fromBuffer.isHeaderValid(), c.valid);
        EXPECT_EQ(fromBuffer.getPayloadSize(), c.payloadSize);
    }
}


TEST(RtpView, ReadsAndWritesHeaderFieldsInPlace)
{
    // Marker, PT 97, sequence 0xFFFE, timestamp 0xDEADBEEF, SSRC 0x01020304, one CSRC, extension, padding.
    Bytes bytes = Bytes::fromHex("b1e1fffedeadbeef01020304" "0a0b0c0d" "abcd0001" "11111111" "55667702");
    // Byte 0xb1 sets padding, extension and one CSRC; 0xe1 is the marker bit 0x80 plus type 97
    // (0x61). The CSRC starts at 12 and the extension at 16, the header ends at 24, and the
    // trailing 02 cuts the 28 bytes down to a payload of 2.
    RTPPacket view(bytes.data(), bytes.size());
    ASSERT_TRUE(view.isHeaderValid());
    EXPECT_TRUE(view.isMarked());
    EXPECT_TRUE(view.isPadded());
    EXPECT_TRUE(view.isExtended());
    EXPECT_EQ(view.getPayloadType(), RTP_PAYLOAD_DYNAMIC_97);
    EXPECT_EQ(view.getSeqNum(), 0xFFFE);
    EXPECT_EQ(view.getRawTimestamp(), 0xDEADBEEFu);
    EXPECT_EQ(view.getSSRC(), 0x01020304u);
    EXPECT_EQ(view.getCSRCsCount(), 1u);
    EXPECT_EQ(view.getCSRCs(), bytes.data() + 12);
    EXPECT_EQ(view.getHeaderExt(), bytes.data() + 16);
    EXPECT_EQ(view.getHeaderExt()[0], 0xAB);
    EXPECT_EQ(view.getHeaderSize(), 24u);
    EXPECT_EQ(view.getPayloadSize(), 2u);
    EXPECT_EQ(view.getPaddingSize(), 2u);
    EXPECT_EQ(view.getHeader(), bytes.data());

    // From here on the setters write through the view into the bytes. Multi-byte fields go out in
    // big-endian order, and the first byte, CSRC, extension and padding must come out unchanged.
    view.setPayloadType(RTP_PAYLOAD_PCMA);
    view.setSeqNum(7);
    view.setRawTimestamp(0x01020304);
    view.setSSRC(0xA1B2C3D4);
    view.getWritablePayload()[0] = 0x99;
    EXPECT_EQ(bytes.toByteArray().toHex(),
              QByteArray("b188" "0007" "01020304" "a1b2c3d4" "0a0b0c0d" "abcd0001" "11111111" "99667702"));
    EXPECT_TRUE(view.isMarked()) << "setPayloadType keeps the marker";
    view.setPayloadType(static_cast<rtp_payload_t>(0xFF));
    EXPECT_EQ(bytes.data()[1], 0xFF) << "only the low 7 bits of the type are written";
}

TEST(RtpView, InvalidViewsGiveNeutralValues)
{
    // A complete fixed header with nothing behind it, which is refused for lack of payload. Two of
    // the views below point at it, so it also reveals a stray write by a setter.
    Bytes shortPacket = Bytes::fromHex(RTP_HDR("80", "08"));
    // Covers the ways to get an invalid view: default construction, refused content, null pointers
    // and an oversized length. The last length, 0x100000010, would be 16 if cut to 32 bits; that
    // looks like room for a header and 4 payload bytes, although the block holds only 12.
    const std::vector<RTPPacket> views = {
        RTPPacket(),
        RTPPacket(shortPacket.data(), shortPacket.size()),
        RTPPacket(nullptr, 100),
        RTPPacket(static_cast<const VariableBuffer*>(nullptr)),
        // Sizes beyond 32 bits are refused before any byte is read.
        RTPPacket(shortPacket.data(), 0x100000010UL),
    };
    // Copies each view, because the vector is const and the setters need a view that can be
    // modified.
    for (RTPPacket view : views) {
        EXPECT_FALSE(view.isHeaderValid());
        EXPECT_EQ(view.getHeader(), nullptr);
        EXPECT_EQ(view.getRawPacket(), nullptr);
        EXPECT_EQ(view.getHeaderExt(), nullptr);
        EXPECT_EQ(view.getPayload(), nullptr);
        EXPECT_EQ(view.getWritablePayload(), nullptr);
        EXPECT_EQ(view.getCSRCs(), nullptr);
        EXPECT_EQ(view.getHeaderSize(), 0u);
        EXPECT_EQ(view.getPayloadSize(), 0u);
        EXPECT_EQ(view.getRawPacketSize(), 0u);
        // 143 lies above 127, the largest value the 7-bit type field can hold, so it can't be
        // confused with a type read from a packet.
        EXPECT_EQ(int(view.getPayloadType()), 143);
        EXPECT_EQ(view.getSeqNum(), 0);
        EXPECT_EQ(view.getRawTimestamp(), 0u);
        EXPECT_EQ(view.getSSRC(), 0u);
        EXPECT_FALSE(view.isMarked());
        EXPECT_FALSE(view.isPadded());
        EXPECT_FALSE(view.isExtended());
        EXPECT_EQ(view.getPaddingSize(), 0u);
        EXPECT_EQ(view.getCSRCsCount(), 0u);
        // Setters do nothing.
        view.setPayloadType(RTP_PAYLOAD_PCMU);
        view.setSeqNum(1);
        view.setRawTimestamp(1);
        view.setSSRC(1);
    }
    // The bytes are compared after the loop, when the setters have run on both views that were
    // given this block.
    EXPECT_EQ(shortPacket.toByteArray().toHex(), QByteArray("8008010200000064" "11223344"));
}

// ---------------------------------------------------------------------------
// RTP builder

TEST(RtpBuilder, PadsToWholeWords)
{
    struct Case
    {
        unsigned payloadSize;
        unsigned rawSize;
        // Bytes needed to bring the packet to a multiple of 4. The header is already 12, so only
        // the payload counts: 1401 leaves a remainder of 1 and needs 3, giving 12 + 1401 + 3 =
        // 1416.
        unsigned padding;
    };
    const Case cases[] = {{1, 16, 3}, {2, 16, 2}, {3, 16, 1}, {4, 16, 0},  {5, 20, 3},
                          {6, 20, 2}, {7, 20, 1}, {8, 20, 0}, {1400, 1412, 0}, {1401, 1416, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payloadSize);
        QByteArray payload(int(c.payloadSize), '\0');
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7 + 1);
        VariableBuffer buffer(16);
        // The three numbers after the buffer are SSRC, sequence number and timestamp, in that
        // order, which differs from their order on the wire. Swapping them would still compile.
        const RTPPacket built(&buffer, 0xCAFEBABE, 65535, 123456, RTP_PAYLOAD_PCMA,
                              reinterpret_cast<const unsigned char*>(payload.constData()), c.payloadSize, 0);
        ASSERT_TRUE(built.isHeaderValid());
        EXPECT_EQ(built.getRawPacketSize(), c.rawSize);
        EXPECT_EQ(buffer.getSize(), c.rawSize);
        EXPECT_EQ(built.getRawPacketSize() % 4, 0u);
        EXPECT_EQ(built.getHeaderSize(), 12u);
        EXPECT_EQ(built.getPayloadSize(), c.payloadSize);
        // The built packet is itself a view into the buffer's memory, not a copy of it.
        EXPECT_EQ(built.getRawPacket(), reinterpret_cast<const unsigned char*>(buffer.getBuffer()));

        const QByteArray wire = bytesOf(buffer);
        // 0x80 is version 2 alone; 0xA0 adds the padding bit 0x20, which may be set only when
        // padding bytes follow.
        EXPECT_EQ(quint8(wire[0]), c.padding ? 0xA0 : 0x80);
        EXPECT_EQ(wire.mid(1, 11).toHex(), QByteArray("08" "ffff" "0001e240" "cafebabe"));
        EXPECT_EQ(wire.mid(12, int(c.payloadSize)), payload);
        // Each padding byte holds the count, though a reader needs only the last one. For a
        // padding of 0 both sides are empty.
        EXPECT_EQ(wire.mid(12 + int(c.payloadSize)), QByteArray(int(c.padding), char(c.padding)));

        // What was built reads back the same through a view of the received bytes.
        Bytes received(wire);
        // Uses the parsing constructor on a separate copy, so the sizes come from the bytes alone
        // and not from anything the builder remembered.
        const RTPPacket view(received.data(), received.size());
        ASSERT_TRUE(view.isHeaderValid());
        EXPECT_EQ(view.getPayloadSize(), c.payloadSize);
        EXPECT_EQ(view.isPadded(), c.padding != 0);
        EXPECT_EQ(view.isPadded() ? view.getPaddingSize() : 0u, c.padding);
        EXPECT_EQ(view.getSeqNum(), 65535);
        EXPECT_EQ(view.getRawTimestamp(), 123456u);
        EXPECT_EQ(view.getSSRC(), 0xCAFEBABEu);
    }
}

TEST(RtpBuilder, MarkerAndPayloadTypeByte)
{
    struct Case
    {
        int payloadType;
        unsigned char marker;
        // Bit 0 of the marker argument moved to bit 7, joined with the low 7 bits of the type. So
        // marker 2 leaves the bit clear (0x61), marker 3 sets it (0xE1), and type 0xFF is cut to
        // 0x7F without spilling into the marker.
        quint8 secondByte;
    };
    const Case cases[] = {{97, 1, 0xE1}, {97, 0, 0x61}, {8, 1, 0x88}, {33, 0, 0x21},
                          {97, 2, 0x61}, {97, 3, 0xE1}, {0xFF, 0, 0x7F}, {0, 0xFF, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.payloadType << "/" << int(c.marker));
        VariableBuffer buffer(16);
        const unsigned char payload[4] = {1, 2, 3, 4};
        const RTPPacket built(&buffer, 1, 2, 3, static_cast<rtp_payload_t>(c.payloadType), payload, 4, c.marker);
        EXPECT_EQ(quint8(buffer.getBuffer()[1]), c.secondByte);
        EXPECT_EQ(built.isMarked(), (c.secondByte & 0x80) != 0);
    }
}

TEST(RtpBuilder, LeavesANullPayloadToTheCallerAndReusesTheBuffer)
{
    VariableBuffer buffer(16);
    // With a null payload the builder writes the header and reserves the space, and the caller
    // fills it through getWritablePayload(). 1316 is a multiple of 4, so no padding follows and
    // everything from offset 12 on is payload.
    RTPPacket big(&buffer, 9, 1, 0, RTP_PAYLOAD_MP2T, nullptr, 1316, 0);
    ASSERT_TRUE(big.isHeaderValid());
    std::memset(big.getWritablePayload(), 0x47, big.getPayloadSize());
    EXPECT_EQ(bytesOf(buffer).mid(12), QByteArray(1316, 0x47));

    const char* block = buffer.getBuffer();
    const unsigned capacity = buffer.capacity();
    // Building again overwrites the block that big still points to, so big must not be used after
    // this line.
    const RTPPacket small(&buffer, 9, 2, 0, RTP_PAYLOAD_PCMA, nullptr, 160, 0);
    EXPECT_EQ(buffer.getBuffer(), block) << "a smaller packet is built without allocating";
    EXPECT_EQ(buffer.capacity(), capacity);
    EXPECT_EQ(small.getRawPacketSize(), 172u);
    EXPECT_EQ(buffer.getSize(), 172u);
}

TEST(RtpBuilder, RefusesWhatCannotBeBuilt)
{
    const RTPPacket noBuffer(static_cast<VariableBuffer*>(nullptr), 1, 2, 3, RTP_PAYLOAD_PCMA, nullptr, 4, 0);
    EXPECT_FALSE(noBuffer.isHeaderValid());
    VariableBuffer buffer(16);
    // Adding the 12-byte header to 0xFFFFFFF8 in 32 bits would wrap around to 4, so the size has
    // to be checked before it is summed. The refused build leaves the buffer's size at 0.
    const RTPPacket tooLarge(&buffer, 1, 2, 3, RTP_PAYLOAD_PCMA, nullptr, 0xFFFFFFF8u, 0);
    EXPECT_FALSE(tooLarge.isHeaderValid());
    EXPECT_EQ(buffer.getSize(), 0u);
}

// ---------------------------------------------------------------------------
// RTCP view

struct RtcpViewCase
{
    const char* name;
    const char* hex;
    bool valid;
    // Bytes after the 8-byte header, less the padding. Unlike RTP, 0 is also right for a valid
    // packet, because a header alone is accepted.
    unsigned payloadSize;
};

// The accepted type bytes are 0xc0, 0xc8 and 0xc9. Size is judged by the bytes handed in, not by
// the packet's length field: "80c80006" announces 7 words, or 28 bytes, yet the 8-byte report is
// valid. In the 12-byte padding rows a count of 4 leaves exactly the header, 5 would cut into it,
// and 13 exceeds the packet.
const RtcpViewCase kRtcpViewCases[] = {
    {"7 bytes", "80c80006112233", false, 0},
    {"8-byte sender report", "80c8000611223344", true, 0},
    {"I-frame request", "80c0000111223344", true, 0},
    {"receiver report", "81c90007112233440000000000000000000000000000000000000000000000000000", true, 26},
    {"source description", "81ca000211223344aabbccdd", false, 0},
    {"bye", "81cb000111223344", false, 0},
    {"application", "80cc000111223344", false, 0},
    {"generic feedback 205", "80cd000111223344", false, 0},
    {"payload-specific feedback 206", "80ce000111223344", false, 0},
    {"RTP packet", "8008010200000064112233aa", false, 0},
    {"version 1", "40c8000611223344", false, 0},
    {"version 3", "c0c8000611223344", false, 0},
    {"padding count 0", "a0c800061122334400000000", true, 4},
    {"padding leaving exactly the header", "a0c800061122334400000004", true, 0},
    {"padding leaving less than the header", "a0c800061122334400000005", false, 0},
    {"padding count beyond the packet", "a0c80006112233440000000d", false, 0},
};

TEST(RtcpView, AcceptsOnlyReportsAndIFrameRequests)
{
    for (const RtcpViewCase& c : kRtcpViewCases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Bytes::fromHex(c.hex);
        const RTCPPacket view(bytes.data(), bytes.size());
        EXPECT_EQ(view.isHeaderValid(), c.valid);
        EXPECT_EQ(view.getPayloadSize(), c.payloadSize);
        if (c.valid) {
            EXPECT_EQ(view.getHeaderSize(), 8u);
            EXPECT_EQ(view.getRawPacketSize(), bytes.size());
            EXPECT_EQ(view.getRawPacket(), bytes.data());
            EXPECT_EQ(view.getSSRC(), 0x11223344u);
            // In RTCP the whole second byte is the type, with no marker bit to mask off.
            EXPECT_EQ(int(view.getType()), bytes.data()[1]);
        } else {
            EXPECT_EQ(view.getRawPacketSize(), 0u);
            EXPECT_EQ(view.getRawPacket(), nullptr);
            EXPECT_EQ(int(view.getType()), 0);
            EXPECT_EQ(view.getSSRC(), 0u);
        }
        // Neither kind of view accepts the other's packets.
        if (c.valid) {
            // Reports of 12 bytes or more have to be refused by their type byte, since 0xC8 and
            // 0xC9 read as RTP types 72 and 73 with the marker set. The 8-byte rows are already
            // too short for an RTP header.
            EXPECT_FALSE(RTPPacket(bytes.data(), bytes.size()).isHeaderValid());
        }

        VariableBuffer buffer(16);
        buffer.setData(bytes.data(), int(bytes.size()));
        EXPECT_EQ(RTCPPacket(&buffer).isHeaderValid(), c.valid);
    }
}


TEST(RtcpBuilder, SenderReportLayout)
{
    VariableBuffer buffer(16);
    const NTPTimestamp ntp = NTPTimestamp::fromRawHostByteOrder(Q_UINT64_C(0xE1A2B3C4D5E6F708));
    // The RTP timestamp is passed before the NTP time, but on the wire the NTP time comes first,
    // at offset 8, and the RTP timestamp follows at 16.
    const RTCPPacket report(&buffer, 0x11223344, 0x55667788, ntp);
    ASSERT_TRUE(report.isHeaderValid());
    EXPECT_EQ(report.getHeaderSize(), 8u);
    EXPECT_EQ(report.getPayloadSize(), 20u);
    EXPECT_EQ(report.getRawPacketSize(), 28u);
    // The length field counts 32-bit words minus one: 28 bytes are 7 words, hence 0006. The last 8
    // bytes, the sender's packet and octet counts, are written as zero.
    EXPECT_EQ(bytesOf(buffer).toHex(), QByteArray("80c80006" "11223344" "e1a2b3c4d5e6f708" "55667788" "00000000"
                                                  "00000000"));
    EXPECT_EQ(report.getType(), RTCP_TYPE_SR);
    EXPECT_EQ(report.getNtpTimestamp(), ntp);
    EXPECT_EQ(report.getRtpTimestamp(), 0x55667788u);

    Bytes received(bytesOf(buffer));
    RTCPPacket view(received.data(), received.size());
    ASSERT_TRUE(view.isHeaderValid());
    EXPECT_EQ(view.getNtpTimestamp(), ntp);
    EXPECT_EQ(view.getRtpTimestamp(), 0x55667788u);
    EXPECT_EQ(view.getSSRC(), 0x11223344u);

    // These setters work on the received copy and replace offsets 8 to 19 and the SSRC at 4; the
    // type, length and the two counts stay as they were.
    view.setNtpTimestamp(NTPTimestamp::fromRawHostByteOrder(1));
    view.setRtpTimestamp(2);
    view.setSSRC(3);
    EXPECT_EQ(received.toByteArray().toHex(), QByteArray("80c80006" "00000003" "0000000000000001" "00000002"
                                                         "00000000" "00000000"));
}

TEST(RtcpBuilder, IFrameRequestLayout)
{
    VariableBuffer buffer(16);
    const RTCPPacket request(&buffer, 0xA1B2C3D4);
    ASSERT_TRUE(request.isHeaderValid());
    EXPECT_EQ(request.getType(), RTCP_TYPE_FIR);
    EXPECT_EQ(request.getHeaderSize(), 8u);
    EXPECT_EQ(request.getPayloadSize(), 0u);
    EXPECT_EQ(request.getRawPacketSize(), 8u);
    // Two words, so the length field is 0001. The packet is the header alone and has no
    // timestamps, which is why the getters below return their neutral values.
    EXPECT_EQ(bytesOf(buffer).toHex(), QByteArray("80c00001a1b2c3d4"));
    EXPECT_TRUE(request.getNtpTimestamp() == NTPTimestamp());
    EXPECT_EQ(request.getRtpTimestamp(), 0u);

    // The cast picks the building constructor; a bare nullptr followed by a number could also mean
    // raw bytes and their size.
    EXPECT_FALSE(RTCPPacket(static_cast<VariableBuffer*>(nullptr), 1).isHeaderValid());
    EXPECT_FALSE(RTCPPacket(nullptr, 1, 2, NTPTimestamp()).isHeaderValid());
}

TEST(RtcpView, TypeChangesOnlyOnReports)
{
    VariableBuffer buffer(16);
    RTCPPacket report(&buffer, 1, 2, NTPTimestamp::fromRawHostByteOrder(3));
    // Sender and receiver reports can be switched into each other, and the fields keep their
    // offsets.
    report.setType(RTCP_TYPE_RR);
    EXPECT_EQ(report.getType(), RTCP_TYPE_RR);
    EXPECT_EQ(report.getRtpTimestamp(), 2u) << "a receiver report still reads the timestamps";

    VariableBuffer firBuffer(16);
    RTCPPacket request(&firBuffer, 1);
    // A request can't be turned into a report: it ends after 8 bytes, where a report's timestamps
    // would begin.
    request.setType(RTCP_TYPE_SR);
    EXPECT_EQ(request.getType(), RTCP_TYPE_FIR);
    request.setNtpTimestamp(NTPTimestamp::fromRawHostByteOrder(5));
    request.setRtpTimestamp(5);
    // The two timestamp setters must have been ignored, as their fields would start right at the
    // end of these 8 bytes.
    EXPECT_EQ(bytesOf(firBuffer).toHex(), QByteArray("80c0000100000001"));

    RTCPPacket invalid;
    invalid.setType(RTCP_TYPE_SR);
    invalid.setSSRC(1);
    invalid.setNtpTimestamp(NTPTimestamp::fromRawHostByteOrder(5));
    invalid.setRtpTimestamp(5);
    EXPECT_FALSE(invalid.isHeaderValid());
    EXPECT_EQ(invalid.getNtpTimestamp(), NTPTimestamp());
}

// The sender-report fields are read and written only where the packet
// without its padding reaches.
TEST(RtcpView, SenderReportFieldsOnlyInsideThePacket)
{
    struct Case
    {
        const char* name;
        const char* hex;
        // True if the packet without padding reaches byte 16, the end of the 8-byte NTP time at
        // offset 8.
        bool hasNtp;
        // True if it reaches byte 20. In "padding cuts the RTP time" 24 bytes less 5 leave 19,
        // enough for the NTP time only; with a count of 13 just 11 remain and neither field is
        // there.
        bool hasRtp;
    };
    const Case cases[] = {
        {"8-byte report", "80c8000611223344", false, false},
        {"15 bytes", "80c8000611223344" "01020304050607", false, false},
        {"16 bytes", "80c8000611223344" "0102030405060708", true, false},
        {"19 bytes", "80c8000611223344" "0102030405060708" "090a0b", true, false},
        {"20 bytes", "80c8000611223344" "0102030405060708" "090a0b0c", true, true},
        {"padding cuts the RTP time", "a0c8000611223344" "0102030405060708" "090a0b0c" "00000005", true, false},
        {"padding cuts the NTP time", "a0c8000611223344" "0102030405060708" "090a0b0c" "0000000d", false, false},
        {"receiver report", "80c9000611223344" "0102030405060708" "090a0b0c", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Bytes::fromHex(c.hex);
        RTCPPacket view(bytes.data(), bytes.size());
        ASSERT_TRUE(view.isHeaderValid());
        EXPECT_EQ(view.getNtpTimestamp().toHostByteOrder(), c.hasNtp ? Q_UINT64_C(0x0102030405060708) : 0u);
        EXPECT_EQ(view.getRtpTimestamp(), c.hasRtp ? 0x090a0b0cu : 0u);

        const QByteArray before = bytes.toByteArray();
        // No test packet holds an 0xFF byte, so any byte written by mistake shows up in the
        // comparison.
        view.setNtpTimestamp(NTPTimestamp::fromRawHostByteOrder(Q_UINT64_C(0xFFFFFFFFFFFFFFFF)));
        view.setRtpTimestamp(0xFFFFFFFF);
        QByteArray expected = before;
        // Replaces a field by one of the same length, so later offsets don't move. Without the
        // field, the expected bytes stay equal to the snapshot.
        if (c.hasNtp)
            expected.replace(8, 8, QByteArray(8, char(0xFF)));
        if (c.hasRtp)
            expected.replace(16, 4, QByteArray(4, char(0xFF)));
        EXPECT_EQ(bytes.toByteArray().toHex(), expected.toHex());
    }
}

// ---------------------------------------------------------------------------
// Hostile bytes: whatever arrives, no view reads or writes outside it.

void exercise(RTPPacket view, size_t size)
{
    if (!view.isHeaderValid())
        return;
    ASSERT_EQ(view.getRawPacketSize(), size);
    // The sum is taken in 64 bits so that two large 32-bit sizes can't wrap and slip under the
    // limit.
    ASSERT_LE(quint64(view.getHeaderSize()) + view.getPayloadSize(), size);
    // Volatile keeps the compiler from dropping the reads, which are the point of the loop: the
    // sum itself is never checked.
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < view.getPayloadSize(); ++i)
        sum = sum + view.getPayload()[i];
    // Index 3 is the last byte of the 4-byte extension header.
    if (view.isExtended())
        sum = sum + view.getHeaderExt()[3];
    for (unsigned i = 0; i < view.getCSRCsCount() * 4; ++i)
        sum = sum + view.getCSRCs()[i];
    sum = sum + view.getPaddingSize() + view.getSeqNum() + view.getRawTimestamp() + view.getSSRC()
          + view.getPayloadType() + view.isMarked();
    // Writes back the values just read. This exercises the write path but leaves the bytes as they
    // were for the RTCP view that is checked next on the same block.
    view.setSeqNum(view.getSeqNum());
    view.setSSRC(view.getSSRC());
}

void exercise(RTCPPacket view, size_t size)
{
    if (!view.isHeaderValid())
        return;
    ASSERT_EQ(view.getRawPacketSize(), size);
    ASSERT_LE(quint64(view.getHeaderSize()) + view.getPayloadSize(), size);
    // For a request or a short report the getters return neutral values and the setters must drop
    // them, so these calls are made without checking the type or size first.
    const NTPTimestamp ntp = view.getNtpTimestamp();
    const unsigned rtp = view.getRtpTimestamp();
    view.setNtpTimestamp(ntp);
    view.setRtpTimestamp(rtp);
    view.setSSRC(view.getSSRC());
    view.setType(view.getType());
}

TEST(RtpFuzz, RandomAndTruncatedPacketsStayInsideTheirBytes)
{
    // The fixed seed gives the same packets on each run, so a failure can be reproduced.
    QRandomGenerator rng(0x5EED);
    std::vector<QByteArray> seeds = {
        QByteArray::fromHex(RTP_HDR("b1", "e1") "00000001" "bede0001" "11111111" "aabbcc01"),
        QByteArray::fromHex(RTP_HDR("9f", "08") "bede0002"),
        QByteArray::fromHex("a0c80006112233440102030405060708090a0b0c0000000000000000"),
        QByteArray::fromHex("80c0000111223344"),
    };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray content;
        // The first 256 rounds give 64 to each of the 4 seeds: round / 64 picks the seed and round
        // % 64 the length, so round 70 takes 6 bytes of the second one. The longest seed has 28
        // bytes, and left() returns the whole seed for greater lengths. The 4 has to match the
        // number of seeds.
        if (round < 4 * 64) {
            // Every truncation of the seeds.
            const QByteArray& seed = seeds[size_t(round / 64)];
            content = seed.left(round % 64);
        } else {
            content.resize(int(rng.bounded(48)));
            for (char& ch : content)
                ch = char(rng.bounded(256));
            // Mostly version 2, so that the deeper checks run.
            if (!content.isEmpty() && rng.bounded(4) != 0)
                content[0] = char((content[0] & 0x3F) | 0x80);
            // In about a third of the cases a type byte is planted: the three RTCP types the view
            // accepts, or RTP type 97. A random byte would rarely hit the RTCP ones.
            if (content.size() > 1 && rng.bounded(3) == 0)
                content[1] = char(QList<int>({0xC0, 0xC8, 0xC9, 0x61}).at(int(rng.bounded(4))));
        }
        // The copy matters because QByteArray keeps a zero byte after its data, so a read one past
        // the end would go unnoticed there.
        Bytes bytes(content);
        const RTPPacket rtp(bytes.data(), bytes.size());
        const RTCPPacket rtcp(bytes.data(), bytes.size());
        accepted += rtp.isHeaderValid() + rtcp.isHeaderValid();
        exercise(rtp, bytes.size());
        exercise(rtcp, bytes.size());
        // A failed ASSERT in exercise() only returns from that function, so the test has to stop
        // the loop itself.
        if (HasFatalFailure())
            return;
    }
    // exercise() returns at once for refused packets, so without this count the test would also
    // pass if the views accepted nothing.
    EXPECT_GT(accepted, 1000) << "the random packets should reach the deeper checks";
}

} // namespace
