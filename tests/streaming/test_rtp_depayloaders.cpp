// The three RTP video depayloaders on hand-built packets: the sequence rule, STAP-A and FU-A
// assembly, lost fragments, the MPEG-4 sync wait and VOP types, the own JPEG payload, the caps
// on fragmented units and pictures, and random datagrams (under ASan: never a read past them).
#include "streaming/RtpH264Depayloader.h"
#include "streaming/RtpJpegDepayloader.h"
#include "streaming/RtpMpeg4VisualDepayloader.h"

#include "LogCapture.h"

#include "RTPPacket.h"
#include "VariableBuffer.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <random>
#include <vector>

namespace {

constexpr quint32 kSsrc = 0x11223344;

QByteArray rtp(quint16 seq, quint32 timestamp, const QByteArray& payload, bool marker = false, int payloadType = 96)
{
    VariableBuffer buffer(16);
    const RTPPacket packet(&buffer, kSsrc, seq, timestamp, rtp_payload_t(payloadType),
        reinterpret_cast<const uchar*>(payload.constData()), unsigned(payload.size()), marker ? 1 : 0);
    return QByteArray(reinterpret_cast<const char*>(packet.getRawPacket()), int(packet.getRawPacketSize()));
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray startCode(const QByteArray& unit)
{
    return bytes({ 0, 0, 0, 1 }) + unit;
}

struct Nal
{
    QByteArray data;
    unsigned timestamp;
    int type;
    bool marker;
};

class H264Recorder : public RtpH264Depayloader
{
public:
    bool onNalUnit(const uchar* data, unsigned size, unsigned timestamp, uchar type, bool marker) override
    {
        units.push_back({ QByteArray(reinterpret_cast<const char*>(data), int(size)), timestamp, type, marker });
        return true;
    }
    bool feed(const QByteArray& packet)
    {
        return RtpH264Depayloader::feed(reinterpret_cast<const uchar*>(packet.constData()), unsigned(packet.size()));
    }
    std::vector<Nal> units;
};

// FU-A fragment of a unit with header byte 0x65 (IDR, NRI 3), or of the type with the indicator's
// F and NRI bits.
QByteArray fuA(bool start, bool end, const QByteArray& piece, int type = 5, int indicatorBits = 0x60)
{
    return bytes({ indicatorBits | 28, (start ? 0x80 : 0) | (end ? 0x40 : 0) | type }) + piece;
}

TEST(RtpH264Depayloader, SingleUnitsStapAAndTheKeepAlive)
{
    LogCapture log;
    H264Recorder d;
    // A bare header with the keep-alive SSRC is taken silently.
    const QByteArray keepAlive = bytes({ 0x80, 96, 0, 1, 0, 0, 0, 0, 0xEF, 0xFF, 0xFF, 0xFF });
    EXPECT_TRUE(d.feed(keepAlive));
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());

    EXPECT_TRUE(d.feed(rtp(10, 9000, bytes({ 0x67, 1, 2, 3 }))));
    // STAP-A: SPS and PPS, marker set: each unit on its own, with the packet's time; only the
    // last carries the marker, which ends the access unit after it.
    const QByteArray stap = bytes({ 24, 0, 3, 0x67, 4, 5, 0, 2, 0x68, 6 });
    EXPECT_TRUE(d.feed(rtp(11, 9000, stap, true)));
    ASSERT_EQ(d.units.size(), 3u);
    EXPECT_EQ(d.units[0].data, startCode(bytes({ 0x67, 1, 2, 3 })));
    EXPECT_FALSE(d.units[0].marker);
    EXPECT_EQ(d.units[1].data, startCode(bytes({ 0x67, 4, 5 })));
    EXPECT_EQ(d.units[2].data, startCode(bytes({ 0x68, 6 })));
    EXPECT_EQ(d.units[2].type, 8);
    EXPECT_FALSE(d.units[1].marker);
    EXPECT_TRUE(d.units[2].marker);
    EXPECT_EQ(d.units[1].timestamp, 9000u);
    EXPECT_EQ(d.units[2].timestamp, 9000u);
    // Without the marker bit none of its units carries it.
    EXPECT_TRUE(d.feed(rtp(12, 12600, stap)));
    ASSERT_EQ(d.units.size(), 5u);
    EXPECT_FALSE(d.units[3].marker || d.units[4].marker);

    struct Bad
    {
        QByteArray packet;
        const char* warning;
    };
    const Bad kBad[] = {
        { bytes({ 0x80, 96, 0, 1 }), "RtpH264Depayloader::feed(): invalid rtp header" },
        { rtp(13, 9000, bytes({ 30, 1 })), "RtpH264Depayloader::feed(): Invalid NAL type" },
        { rtp(14, 9000, bytes({ 24, 0, 9, 0x67 })), "RtpH264Depayloader::parseStapA Error: invalid nal unit size" },
        { rtp(15, 9000, bytes({ 24, 0, 1, 0x67, 0 })), "RtpH264Depayloader::parseStapA Error: invalid payload size" },
    };
    for (const Bad& row : kBad) {
        SCOPED_TRACE(row.warning);
        EXPECT_FALSE(d.feed(row.packet));
        EXPECT_EQ(log.count(QtWarningMsg, row.warning), 1);
    }
}

struct SequenceCase
{
    int offset; // from the last accepted number
    bool delivered;
};

const SequenceCase kSequences[] = {
    { 0, false }, // the same packet again
    { -1, false },
    { -99, false },
    { -100, true }, // taken as a jump forward
    { 1, true },
    { 2, true },
    { 30000, true },
};

TEST(RtpH264Depayloader, SequenceRuleDropsUpTo99Behind)
{
    for (const SequenceCase& row : kSequences) {
        SCOPED_TRACE(row.offset);
        H264Recorder d;
        // Around the wrap as well as in the middle.
        for (quint16 last : { quint16(5), quint16(40000) }) {
            d.resetRtpSeqNumber();
            d.units.clear();
            ASSERT_TRUE(d.feed(rtp(last, 1, bytes({ 0x41, 1 }))));
            EXPECT_TRUE(d.feed(rtp(quint16(last + row.offset), 2, bytes({ 0x41, 2 }))));
            EXPECT_EQ(d.units.size(), row.delivered ? 2u : 1u);
        }
    }
}

TEST(RtpH264Depayloader, FragmentsAreJoinedOnlyWithoutGaps)
{
    LogCapture log;
    H264Recorder d;
    // A whole unit: the header is rebuilt from the indicator's F and NRI and the header's type.
    EXPECT_TRUE(d.feed(rtp(1, 3000, fuA(true, false, "ab"))));
    EXPECT_TRUE(d.feed(rtp(2, 3000, fuA(false, false, "cd"))));
    EXPECT_TRUE(d.feed(rtp(3, 3000, fuA(false, true, "ef"), true)));
    ASSERT_EQ(d.units.size(), 1u);
    EXPECT_EQ(d.units[0].data, startCode(bytes({ 0x65 }) + "abcdef"));
    EXPECT_TRUE(d.units[0].marker);
    EXPECT_EQ(d.units[0].type, 5);

    // The middle is lost: the unit is dropped; the next start begins a new one.
    d.units.clear();
    EXPECT_TRUE(d.feed(rtp(4, 6000, fuA(true, false, "gh"))));
    EXPECT_TRUE(d.feed(rtp(6, 6000, fuA(false, true, "kl"), true)));
    EXPECT_TRUE(d.units.empty());
    // A start while a unit is incomplete discards the earlier fragments.
    EXPECT_TRUE(d.feed(rtp(7, 9000, fuA(true, false, "mn"))));
    EXPECT_TRUE(d.feed(rtp(8, 9000, fuA(true, false, "op"))));
    EXPECT_TRUE(d.feed(rtp(9, 9000, fuA(false, true, "qr"))));
    ASSERT_EQ(d.units.size(), 1u);
    EXPECT_EQ(d.units[0].data, startCode(bytes({ 0x65 }) + "opqr"));
    // Another timestamp in the middle of a unit breaks it too.
    d.units.clear();
    EXPECT_TRUE(d.feed(rtp(10, 12000, fuA(true, false, "st"))));
    EXPECT_TRUE(d.feed(rtp(11, 12001, fuA(false, true, "uv"))));
    EXPECT_TRUE(d.units.empty());
    // A unit flagged corrupt (F) with NRI 2: both stay in the rebuilt header, whatever the reserved
    // bit of the FU header says.
    EXPECT_TRUE(d.feed(rtp(12, 15000, fuA(true, false, "wx", 0x20 | 1, 0xC0))));
    EXPECT_TRUE(d.feed(rtp(13, 15000, fuA(false, true, "yz", 1, 0xC0), true)));
    ASSERT_EQ(d.units.size(), 1u);
    EXPECT_EQ(d.units[0].data, startCode(bytes({ 0xC1 }) + "wxyz"));
    EXPECT_EQ(d.units[0].type, 1);
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());
}

TEST(RtpH264Depayloader, EndlessFragmentsStayWithinTheCap)
{
    LogCapture log;
    H264Recorder d;
    const QByteArray piece(1400, 'x');
    quint16 seq = 100;
    EXPECT_TRUE(d.feed(rtp(seq++, 1, fuA(true, false, piece))));
    // About 7,500 middles carry 10.5 MB: beyond the cap of 0x9FFFFF bytes.
    for (int i = 0; i < 7500; ++i)
        ASSERT_TRUE(d.feed(rtp(seq++, 1, fuA(false, false, piece))));
    EXPECT_TRUE(d.feed(rtp(seq++, 1, fuA(false, true, piece), true)));
    EXPECT_TRUE(d.units.empty()) << "the unit beyond the cap is dropped";
    EXPECT_EQ(log.messages(QtWarningMsg).size(), 1) << "one warning per dropped unit";

    // The next unit comes through whole.
    EXPECT_TRUE(d.feed(rtp(seq++, 2, fuA(true, false, "a"))));
    EXPECT_TRUE(d.feed(rtp(seq++, 2, fuA(false, true, "b"), true)));
    ASSERT_EQ(d.units.size(), 1u);
    EXPECT_EQ(d.units[0].data, startCode(bytes({ 0x65 }) + "ab"));
}

class Mpeg4Recorder : public RtpMpeg4VisualDepayloader
{
public:
    bool onEncodedFrame(const uchar* data, unsigned size, unsigned timestamp, VOP_CODING_TYPE type) override
    {
        frames.push_back({ QByteArray(reinterpret_cast<const char*>(data), int(size)), timestamp, int(type), true });
        return true;
    }
    bool feed(const QByteArray& packet)
    {
        return RtpMpeg4VisualDepayloader::feed(
            reinterpret_cast<const uchar*>(packet.constData()), unsigned(packet.size()));
    }
    std::vector<Nal> frames;
};

TEST(RtpMpeg4VisualDepayloader, FramesFromTheFirstMarkerOnWithTheirVopType)
{
    LogCapture log;
    Mpeg4Recorder d;
    const QByteArray iVop = bytes({ 0, 0, 1, 0xB6, 0x10 });
    const QByteArray pVop = bytes({ 0, 0, 1, 0xB6, 0x50 });
    // Up to and including the first marker: dropped (the receiver may have joined mid-frame).
    EXPECT_TRUE(d.feed(rtp(1, 100, iVop)));
    EXPECT_TRUE(d.feed(rtp(2, 100, "tail", true)));
    EXPECT_TRUE(d.frames.empty());
    EXPECT_TRUE(d.feed(rtp(3, 200, bytes({ 0, 0, 1, 0xB0, 1 }) + iVop)));
    EXPECT_TRUE(d.feed(rtp(4, 200, "more", true)));
    EXPECT_TRUE(d.feed(rtp(5, 300, pVop, true)));
    EXPECT_TRUE(d.feed(rtp(6, 400, "no start code", true)));
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.frames[0].data, bytes({ 0, 0, 1, 0xB0, 1 }) + iVop + "more");
    EXPECT_EQ(d.frames[0].type, RtpMpeg4VisualDepayloader::VOP_I);
    EXPECT_EQ(d.frames[0].timestamp, 200u);
    EXPECT_EQ(d.frames[1].type, RtpMpeg4VisualDepayloader::VOP_P);
    EXPECT_EQ(d.frames[2].type, RtpMpeg4VisualDepayloader::VOP_UNKNOWN);

    // A lost packet: warned, and the depayloader waits for the next marker again.
    d.frames.clear();
    EXPECT_TRUE(d.feed(rtp(8, 500, pVop)));
    EXPECT_EQ(log.count(QtWarningMsg, "RtpMpeg4VisualDepayloader::checkSeqNumber(): rtp packet lost"), 1);
    EXPECT_TRUE(d.feed(rtp(9, 500, "x", true)));
    EXPECT_TRUE(d.feed(rtp(10, 600, pVop, true)));
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].timestamp, 600u);
    // A duplicate likewise.
    EXPECT_TRUE(d.feed(rtp(10, 600, pVop, true)));
    EXPECT_EQ(log.count(QtWarningMsg, "RtpMpeg4VisualDepayloader::checkSeqNumber(): duplicate rtp packet detected"), 1);
}

TEST(RtpMpeg4VisualDepayloader, AFrameBeyondEightMegabytesIsDropped)
{
    LogCapture log;
    Mpeg4Recorder d;
    quint16 seq = 1;
    EXPECT_TRUE(d.feed(rtp(seq++, 1, "sync", true)));
    const QByteArray piece(1400, 'y');
    // Never a marker: the buffer stays within 8 MiB and starts over with a sync wait.
    for (int i = 0; i < 7000; ++i)
        ASSERT_TRUE(d.feed(rtp(seq++, 2, piece)));
    EXPECT_EQ(log.count(QtWarningMsg, "RtpMpeg4VisualDepayloader::feed(): frame buffer overflow; resetting frame buffer"),
        1);
    EXPECT_TRUE(d.frames.empty());
    EXPECT_TRUE(d.feed(rtp(seq++, 2, "end", true)));
    EXPECT_TRUE(d.feed(rtp(seq++, 3, "whole", true)));
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].data, QByteArray("whole"));
}

class JpegRecorder : public RtpJpegDepayloader
{
public:
    bool onJpegFrame(const void* data, unsigned size) override
    {
        pictures.push_back(QByteArray(static_cast<const char*>(data), int(size)));
        return true;
    }
    bool feed(const QByteArray& packet)
    {
        return RtpJpegDepayloader::feed(reinterpret_cast<const uchar*>(packet.constData()), unsigned(packet.size()));
    }
    std::vector<QByteArray> pictures;
};

QByteArray jpegPiece(bool first, bool last, const QByteArray& piece)
{
    return bytes({ 0, 0, 0, (first ? 1 : 0) | (last ? 2 : 0) }) + piece;
}

TEST(RtpJpegDepayloader, PicturesFromTheirFirstPacketOn)
{
    LogCapture log;
    JpegRecorder d;
    EXPECT_TRUE(d.feed(rtp(1, 0, jpegPiece(true, true, "whole"))));
    EXPECT_TRUE(d.feed(rtp(2, 3600, jpegPiece(true, false, "a"))));
    EXPECT_TRUE(d.feed(rtp(3, 3600, jpegPiece(false, false, "b"))));
    EXPECT_TRUE(d.feed(rtp(4, 3600, jpegPiece(false, true, "c"))));
    // The first packet of the next picture is lost: that picture only is skipped.
    EXPECT_TRUE(d.feed(rtp(6, 7200, jpegPiece(false, false, "e"))));
    EXPECT_TRUE(d.feed(rtp(7, 7200, jpegPiece(false, true, "f"))));
    EXPECT_TRUE(d.feed(rtp(8, 10800, jpegPiece(true, true, "next"))));
    // A lost middle empties the picture too.
    EXPECT_TRUE(d.feed(rtp(9, 14400, jpegPiece(true, false, "g"))));
    EXPECT_TRUE(d.feed(rtp(11, 14400, jpegPiece(false, true, "i"))));
    EXPECT_EQ(d.pictures, std::vector<QByteArray>({ "whole", "abc", "next" }));

    EXPECT_FALSE(d.feed(rtp(12, 0, bytes({ 0, 0, 1 }))));
    EXPECT_EQ(log.count(QtWarningMsg, "RtpJpegDepayloader::feed(): no rtp payload"), 1);
    EXPECT_FALSE(d.feed(bytes({ 0x40, 0, 0 })));
    EXPECT_EQ(log.count(QtWarningMsg, "RtpJpegDepayloader::feed(): invalid rtp header"), 1);
}

TEST(RtpJpegDepayloader, APictureNeverFlaggedLastStaysWithinTheCap)
{
    LogCapture log;
    JpegRecorder d;
    quint16 seq = 1;
    const QByteArray piece(1400, 'z');
    EXPECT_TRUE(d.feed(rtp(seq++, 1, jpegPiece(true, false, piece))));
    for (int i = 0; i < 7000; ++i)
        ASSERT_TRUE(d.feed(rtp(seq++, 1, jpegPiece(false, false, piece))));
    EXPECT_EQ(log.messages(QtWarningMsg).size(), 1);
    EXPECT_TRUE(d.feed(rtp(seq++, 1, jpegPiece(false, true, piece))));
    EXPECT_TRUE(d.pictures.empty()) << "the rest waits for the next first packet";
    EXPECT_TRUE(d.feed(rtp(seq++, 2, jpegPiece(true, true, "ok"))));
    EXPECT_EQ(d.pictures, std::vector<QByteArray>({ "ok" }));
}

// Random datagrams, and random payloads behind a valid header: ASan sees any read past them.
TEST(RtpDepayloaders, RandomDatagramsAreReadOnlyWithinTheirBytes)
{
    LogCapture log;
    std::mt19937 random(20261217);
    H264Recorder h264;
    Mpeg4Recorder mpeg4;
    JpegRecorder jpeg;
    for (int i = 0; i < 20000; ++i) {
        const int size = int(random() % 64);
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = char(random());
        if (i % 2)
            data = rtp(quint16(i), quint32(i / 8), data, random() % 4 == 0);
        // A copy of exactly this size, so that ASan knows where it ends.
        std::vector<uchar> exact(data.begin(), data.end());
        const uchar* p = exact.empty() ? nullptr : exact.data();
        h264.RtpH264Depayloader::feed(p, unsigned(exact.size()));
        mpeg4.RtpMpeg4VisualDepayloader::feed(p, unsigned(exact.size()));
        jpeg.RtpJpegDepayloader::feed(p, unsigned(exact.size()));
    }
    SUCCEED();
}

} // namespace
