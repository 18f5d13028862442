// The transport stream building blocks on hand-made bytes: RTP depayloading (group sizes, 204-byte
// packets, raw TS, sequence gaps), PCR and PID readers, the codec tag text, the MPEG-2 field-pair
// fixer and the per-PID statistics with a synthetic clock. Random and truncated input runs under
// ASan: no reader looks past its data.
#include "streaming/Mpeg2CodedFrameFixer.h"
#include "streaming/RtpMp2TsDepayloader.h"
#include "streaming/TsParseUtils.h"
#include "streaming/TsStatistics.h"

#include "LogCapture.h"
#include "TsStreams.h"

#include "RTPPacket.h"
#include "VariableBuffer.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <random>
#include <vector>

namespace {

// The bytes are copied out of the packet because buffer, which holds its storage, ends with this
// call. The SSRC and the timestamp of 9000 stay fixed; the tests vary only the sequence number,
// the payload and its type.
QByteArray rtp(quint16 seq, const QByteArray& payload, int payloadType = RTP_PAYLOAD_MP2T)
{
    VariableBuffer buffer(16);
    const RTPPacket packet(&buffer, 0x55667788, seq, 9000, rtp_payload_t(payloadType),
        reinterpret_cast<const uchar*>(payload.constData()), unsigned(payload.size()), 0);
    return QByteArray(reinterpret_cast<const char*>(packet.getRawPacket()), int(packet.getRawPacketSize()));
}

// A TS packet of size bytes whose bytes after the header count up from a start value, so that
// each packet of a datagram is recognisable.
QByteArray tsPacket(int pid, int counter, int size = 188, int fill = 0)
{
    // Start from zeros, then write the four header bytes. The mask on byte 1 keeps the five high
    // PID bits and leaves the payload start flag clear: PID 0x1FF becomes 0x01, 0xFF.
    QByteArray packet(size, '\0');
    packet[0] = char(0x47);
    packet[1] = char((pid >> 8) & 0x1F);
    packet[2] = char(pid & 0xFF);
    // 0x10 says payload only, so no adaptation field is expected after the header. The counter has
    // four bits, which lets callers pass a running number: 510 is sent as 14.
    packet[3] = char(0x10 | (counter & 0x0F));
    for (int i = 4; i < size; ++i)
        packet[i] = char(fill + i);
    return packet;
}

// What one onTsPackets call delivered. The bytes are a copy, so the tests can compare them after
// feed has returned.
struct Group
{
    QByteArray bytes;
    unsigned count;
    unsigned size;
};

class GroupRecorder : public RtpMp2TsDepayloader
{
public:
    void onTsPackets(const uchar* data, unsigned count, unsigned size) override
    {
        groups.push_back({ QByteArray(reinterpret_cast<const char*>(data), int(count * size)), count, size });
    }
    std::vector<Group> groups;
};

bool feed(RtpMp2TsDepayloader& depayloader, const QByteArray& datagram)
{
    return depayloader.feed(reinterpret_cast<const uchar*>(datagram.constData()), unsigned(datagram.size()));
}

// Each packet starts its count three higher than the one before, so a swapped or repeated packet
// shows up in a comparison. With a size of 204 the last 16 bytes count on as well, and would be
// noticed if they were left in.
QByteArray packets(int count, int size)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += tsPacket(0x100, i, size, i * 3);
    return out;
}

} // namespace

// A group ends at seven packets or at the end of the payload: 15 packets give 7, 7 and 1. 188 and
// 204 have no common multiple below 9588, so the length of each row here fits just one packet
// size.
TEST(RtpMp2TsDepayloader, CutsPayloadsIntoGroupsOfAtMostSeven)
{
    struct Row
    {
        const char* name;
        int packetCount;
        int packetSize;
        bool asRtp;
        bool accepted;
        std::vector<unsigned> groupCounts;
    };
    const Row rows[] = {
        { "1316 bytes", 7, 188, true, true, { 7 } },
        { "1504 bytes", 8, 188, true, true, { 7, 1 } },
        { "7 x 204 bytes", 7, 204, true, true, { 7 } },
        { "one packet", 1, 188, true, true, { 1 } },
        { "raw TS, no RTP", 7, 188, false, true, { 7 } },
        { "15 x 204 bytes", 15, 204, true, true, { 7, 7, 1 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GroupRecorder recorder;
        const QByteArray payload = packets(row.packetCount, row.packetSize);
        // The raw row begins with the sync byte 0x47, whose top two bits read as RTP version 1, so
        // it can't be mistaken for an RTP version 2 header.
        EXPECT_EQ(feed(recorder, row.asRtp ? rtp(1, payload) : payload), row.accepted);
        // This has to stop the row on a mismatch, since the loop below uses the same index for
        // both vectors.
        ASSERT_EQ(recorder.groups.size(), row.groupCounts.size());
        QByteArray joined;
        for (size_t i = 0; i < recorder.groups.size(); ++i) {
            EXPECT_EQ(recorder.groups[i].count, row.groupCounts[i]);
            EXPECT_EQ(recorder.groups[i].size, 188u);
            joined += recorder.groups[i].bytes;
        }
        // 204-byte packets arrive without their 16 check bytes.
        QByteArray expected;
        for (int i = 0; i < row.packetCount; ++i)
            expected += payload.mid(i * row.packetSize, 188);
        EXPECT_EQ(joined, expected);
    }
}

TEST(RtpMp2TsDepayloader, RefusesWrongSizesAndPayloadTypes)
{
    LogCapture log;
    GroupRecorder recorder;
    // 1000 is a multiple of neither 188 nor 204: five packets of 188 leave 60 bytes over, four of
    // 204 leave 184.
    EXPECT_FALSE(feed(recorder, rtp(1, QByteArray(1000, '\x47'))));
    EXPECT_EQ(log.count(QtWarningMsg, "RtpMp2TsDepayloader::feed: invalid rtp payload size of 1000 bytes"), 1);
    // A bare header: refused as an empty payload or, not being RTP, as 12 bytes of raw data.
    EXPECT_FALSE(feed(recorder, rtp(2, QByteArray())));
    // The filter counts the 1000-byte message above too, so two means that the bare header added
    // one warning, whichever size it named.
    EXPECT_EQ(log.messages(QtWarningMsg).filter("RtpMp2TsDepayloader::feed: invalid rtp payload size of").size(), 2);
    // The payload is seven whole packets, so the payload type alone can be the reason for the
    // refusal.
    EXPECT_FALSE(feed(recorder, rtp(3, packets(7, 188), 96)));
    EXPECT_EQ(log.count(QtWarningMsg, "RtpMp2TsDepayloader::feed(): received invalid payload type 96"), 1);
    // Neither RTP nor whole TS packets.
    EXPECT_FALSE(feed(recorder, QByteArray(100, '\x47')));
    EXPECT_TRUE(recorder.groups.empty());
}

TEST(RtpMp2TsDepayloader, LogsSequenceGaps)
{
    LogCapture log;
    GroupRecorder recorder;
    const QByteArray payload = packets(7, 188);
    // 65535 to 0 is the normal wrap of the 16-bit number and no gap. From 0 to 10 the numbers 1 to
    // 9 are missing, from 10 to 13 only 11 and 12.
    for (int seq : { 65534, 65535, 0, 10, 13, 14 })
        EXPECT_TRUE(feed(recorder, rtp(quint16(seq), payload)));
    const QStringList missed = log.messages(QtDebugMsg).filter("missed");
    EXPECT_EQ(missed, QStringList({ "RtpMp2TsDepayloader::feed(): missed 9 rtp packets",
                          "RtpMp2TsDepayloader::feed(): missed 2 rtp packets" }));
    // A gap is logged but costs no data: the packet that reveals it is delivered like the others.
    EXPECT_EQ(recorder.groups.size(), 6u);
}

TEST(RtpMp2TsDepayloader, RandomDatagramsNeverReadPastTheirEnd)
{
    std::mt19937 random(22);
    GroupRecorder recorder;
    for (int i = 0; i < 2000; ++i) {
        // The vector has just the datagram's length, 0 to 1599 bytes, so that ASan notices a read
        // past it. An empty one may hand over a null pointer.
        std::vector<uchar> datagram(random() % 1600);
        for (uchar& b : datagram)
            b = uchar(random());
        // 0x80 also means no padding, no extension and no CSRC entries, so every second datagram
        // has a plausible header and gets further into the parser than pure noise would.
        if (!datagram.empty() && i % 2)
            datagram[0] = 0x80; // RTP version 2
        recorder.feed(datagram.data(), unsigned(datagram.size()));
    }
    for (const Group& group : recorder.groups)
        EXPECT_EQ(group.size, 188u);
}

TEST(TsParseUtils, ReadsPcrPidAndSections)
{
    // PCR base 0x1'2345'6789 (33 bits), extension 0x123.
    QByteArray packet = tsPacket(0x1FF, 0);
    // 0x30 announces an adaptation field before the payload. Its length of 7 covers the flags byte
    // and the six PCR bytes, and 0x10 in the flags says that a PCR is there.
    packet[3] = char(0x30);
    packet[4] = char(7);
    packet[5] = char(0x10);
    const quint64 base = 0x123456789ULL;
    // The upper 32 bits of the base fill four bytes, here 91 A2 B3 C4. The lowest bit goes to the
    // top of byte 10, followed by six reserved bits and the ninth bit of the extension; byte 11
    // holds the extension's other eight.
    packet[6] = char(base >> 25);
    packet[7] = char(base >> 17);
    packet[8] = char(base >> 9);
    packet[9] = char(base >> 1);
    packet[10] = char(((base & 1) << 7) | 0x7E | 0x01);
    packet[11] = char(0x23);
    const uchar* data = reinterpret_cast<const uchar*>(packet.constData());
    quint64 pcr = 0;
    ASSERT_TRUE(TsParseUtils::getPCR(data, 188, &pcr));
    // The base counts at 90 kHz and the extension at 27 MHz, hence the factor of 300.
    EXPECT_EQ(pcr, base * 300 + 0x123);
    EXPECT_EQ(TsParseUtils::pid(data, 188), 0x1FF);
    EXPECT_EQ(TsParseUtils::pid(data, 187), -1);
    // The PCR's last byte has index 11, so 12 bytes are the least that can hold one.
    EXPECT_FALSE(TsParseUtils::getPCR(data, 11, &pcr));
    // With the flag cleared the same six bytes are no PCR any more. The array is not shared, so
    // the write happens in place and data still points at it.
    packet[5] = 0;
    EXPECT_FALSE(TsParseUtils::getPCR(data, 188, &pcr));

    // Adaptation fields and pointer fields that reach past the packet give no section.
    QByteArray pmt = tsPacket(0x1000, 0);
    pmt[1] = char(0x40 | 0x10);
    pmt[3] = char(0x30);
    // Header, length byte and 183 bytes of adaptation field make 188: nothing is left for a
    // payload.
    pmt[4] = char(183);
    EXPECT_EQ(TsParseUtils::payloadOffset(reinterpret_cast<const uchar*>(pmt.constData()), 188), -1);
    // One byte less leaves a payload of one byte at index 187. It is the pointer field, so the
    // section would start at 188.
    pmt[4] = char(182);
    pmt[187] = char(0); // pointer field 0, section starts past the end
    EXPECT_EQ(TsParseUtils::sectionOffset(reinterpret_cast<const uchar*>(pmt.constData()), 188), -1);
    // Without an adaptation field the pointer is byte 4 and the section starts at 5. The PCR PID
    // sits in section bytes 8 and 9, here 13 and 14; the three high bits of 0xE1 are reserved,
    // which leaves 0x100.
    pmt[3] = char(0x10);
    pmt[4] = char(0); // pointer field
    pmt[5] = char(2); // table id of a PMT
    pmt[13] = char(0xE1);
    pmt[14] = char(0x00);
    EXPECT_EQ(TsParseUtils::pmtPcrPid(reinterpret_cast<const uchar*>(pmt.constData()), 188), 0x100);
    // The section now starts at 5 + 180 = 185, so the PCR PID would lie outside the packet.
    pmt[4] = char(180); // only 3 section bytes left
    EXPECT_EQ(TsParseUtils::pmtPcrPid(reinterpret_cast<const uchar*>(pmt.constData()), 188), -1);
}

// The first character comes from the lowest byte. A byte that can't be printed appears as its
// decimal value in brackets, so a tag of zero is still readable.
TEST(TsParseUtils, FourccTextShowsPrintableBytesAndValuesOfOthers)
{
    EXPECT_EQ(fourccString('M' | 'P' << 8 | 'G' << 16 | '1' << 24), "MPG1");
    EXPECT_EQ(fourccString('V' | 'A' << 8 | 'N' << 16 | 'C' << 24), "VANC");
    EXPECT_EQ(fourccString(0), "[0][0][0][0]");
    EXPECT_EQ(fourccString('a' | '.' << 8 | 0xFF << 16 | '_' << 24), "a.[255]_");
}

namespace {

// Structure 1 is a top field, 2 a bottom field and 3 a whole frame. Two fields belong together
// when they share the temporal reference; headers go in front of the picture start code.
QByteArray picture(int type, int structure, int reference, const QByteArray& headers = QByteArray())
{
    return TsStreams::mpeg2Picture(type, structure, reference, headers);
}

const QByteArray kSequenceAndGop = QByteArray::fromHex("000001B3140070FF1FFFFFE0" "000001B80008000000");

// The results the tests rely on: 0 means use the packet as it came, 1 means a reassembled frame is
// in getCurrent, 2 means there is nothing to deliver yet.
int fix(Mpeg2CodedFrameFixer& fixer, const QByteArray& packet)
{
    return fixer.fixChunk(reinterpret_cast<const uchar*>(packet.constData()), unsigned(packet.size()));
}

} // namespace

TEST(Mpeg2CodedFrameFixer, ReassemblesFieldPairsTornAcrossPackets)
{
    Mpeg2CodedFrameFixer fixer;
    // Frame pictures and field pairs of one frame pass unchanged.
    EXPECT_EQ(fix(fixer, kSequenceAndGop + picture(1, 3, 0)), 0);
    EXPECT_EQ(fix(fixer, picture(1, 1, 4) + picture(1, 2, 4)), 0);
    // No picture start code: nothing delivered.
    EXPECT_EQ(fix(fixer, QByteArray::fromHex("000001B3AABBCC")), 2);

    const QByteArray bottom1 = picture(2, 2, 1);
    const QByteArray top2 = picture(1, 1, 2, kSequenceAndGop);
    const QByteArray bottom2 = picture(1, 2, 2);
    const QByteArray top3 = picture(3, 1, 3);
    const QByteArray bottom3 = picture(3, 2, 3);
    const QByteArray top4 = picture(2, 1, 4);
    // These two fields belong to frames 1 and 2. The top field of frame 2 is kept for the next
    // packet, while the lone bottom field of frame 1 is never delivered.
    EXPECT_EQ(fix(fixer, bottom1 + top2), 2);
    // The bottom field completes the stored top field, and top3 is stored in the same call. The
    // frame is checked before the next call, after which getCurrent gives frame 3.
    ASSERT_EQ(fix(fixer, bottom2 + top3), 1);
    const Mpeg2CodedFrameFixer::Slot& frame2 = fixer.getCurrent();
    // The sequence and GOP headers travelled with the top field of frame 2.
    EXPECT_EQ(QByteArray(frame2.bytes.constData(), int(frame2.bytes.size())), top2 + bottom2);
    EXPECT_EQ(frame2.picture.firstCodingType, 1);
    EXPECT_EQ(frame2.picture.firstStructure, 1);
    EXPECT_EQ(frame2.picture.secondStructure, 2);
    ASSERT_EQ(fix(fixer, bottom3 + top4), 1);
    EXPECT_EQ(QByteArray(fixer.getCurrent().bytes.constData(), int(fixer.getCurrent().bytes.size())), top3 + bottom3);
    EXPECT_EQ(fixer.getCurrent().picture.firstCodingType, 3);

    // A frame picture in between empties both slots: the next torn packet waits again.
    EXPECT_EQ(fix(fixer, picture(1, 3, 5)), 0);
    // The bottom field has reference 4 and would complete top4 if that were still stored, giving
    // 1. The 2 shows that the frame picture discarded it.
    EXPECT_EQ(fix(fixer, picture(2, 2, 4) + picture(2, 1, 6)), 2);
}

TEST(Mpeg2CodedFrameFixer, ParsesTruncatedAndRandomPacketsWithinTheirBytes)
{
    Mpeg2CodedFrameFixer::PictureInfo info;
    const QByteArray pair = picture(2, 2, 1) + picture(1, 1, 2, kSequenceAndGop);
    EXPECT_EQ(Mpeg2CodedFrameFixer::parsePictures(
                  reinterpret_cast<const uchar*>(pair.constData()), unsigned(pair.size()), &info),
        2);
    // The second picture's offset is that of the sequence header in front of it, not of its
    // picture start code, so a split there keeps the headers with their picture.
    EXPECT_EQ(info.secondOffset, unsigned(picture(2, 2, 1).size()));
    EXPECT_EQ(info.firstTemporalReference, 1);
    EXPECT_EQ(info.secondTemporalReference, 2);
    // The second picture needs 20 bytes from its start code on.
    const int secondNeeds = picture(2, 2, 1).size() + kSequenceAndGop.size() + 20;
    for (int length = 0; length < pair.size(); ++length) {
        // A copy of exactly length bytes, so ASan sees a read past it.
        std::vector<uchar> cut(pair.constData(), pair.constData() + length);
        const int parsed = Mpeg2CodedFrameFixer::parsePictures(cut.data(), unsigned(cut.size()), &info);
        // The first picture starts at byte 0 and needs 20 bytes. The second needs the whole first
        // picture, the 21 header bytes and 20 more; one byte less and just the first is counted.
        EXPECT_EQ(parsed, length < 20 ? 0 : length < secondNeeds ? 1 : 2) << length;
    }
    std::mt19937 random(5);
    Mpeg2CodedFrameFixer fixer;
    // About a quarter of the bytes are 0 and a quarter are 1, so the start code prefix 00 00 01
    // turns up often. A single fixer takes all the packets, so leftovers in its slots are
    // exercised too.
    for (int i = 0; i < 3000; ++i) {
        std::vector<uchar> bytes(random() % 64);
        for (uchar& b : bytes)
            b = uchar(random() % 4 == 0 ? 0 : random() % 3 == 0 ? 1 : random());
        fixer.fixChunk(bytes.data(), unsigned(bytes.size()));
    }
}

namespace {

struct Reported
{
    QString name;
    unsigned interval = 0;
    double rate = 0;
    unsigned received = 0;
    unsigned lost = 0;
    double loss = 0;
    QString gops;
    int calls = 0;
};

// The context is the Reported whose address went to start. The old call count is read before the
// assignment replaces the whole struct, so calls keeps counting while the other fields show the
// latest report.
void record(void* context, const QString& name, unsigned interval, double rate, unsigned received, unsigned lost,
    double loss, const QString& gops)
{
    Reported* r = static_cast<Reported*>(context);
    *r = { name, interval, rate, received, lost, loss, gops, r->calls + 1 };
}

} // namespace

TEST(TsStatistics, CountsContinuityGapsRatesAndGops)
{
    struct Row
    {
        std::vector<int> counters;
        unsigned lost;
    };
    // The step is taken modulo 16 and the loss is the step less one: 3 to 6 loses 2, 15 to 0 none.
    // A step of 15 counts as a repeat, not as 14 lost packets.
    const Row rows[] = {
        { { 3, 4, 5 }, 0 },
        { { 3, 6 }, 2 },
        { { 15, 0 }, 0 },
        { { 5, 5 }, 0 },
        { { 5, 5, 6 }, 0 }, // the repeat keeps 5 as the last counter
        { { 5, 4 }, 0 }, // back by one
        { { 5, 3 }, 13 }, // back by two reads as 14 steps forward
        { { 0, 8, 9 }, 7 },
    };
    quint32 now = 1000;
    for (const Row& row : rows) {
        TsStatistics statistics;
        statistics.setClock([&now] { return now; });
        Reported reported;
        statistics.start("VID-PID: 256", 10000, false, true, &record, &reported);
        for (int counter : row.counters) {
            const QByteArray packet = tsPacket(256, counter);
            statistics.update(reinterpret_cast<const uchar*>(packet.constData()), 188);
        }
        // The report is asked for directly, so the test needs neither an event loop nor ten
        // seconds of waiting.
        statistics.slotPrintStats();
        EXPECT_EQ(reported.lost, row.lost) << row.counters.size();
        // Repeats count as received: the counters 5, 5 give two packets and no loss.
        EXPECT_EQ(reported.received, unsigned(row.counters.size()));
    }

    TsStatistics statistics;
    statistics.setClock([&now] { return now; });
    Reported reported;
    statistics.start("VID-PID: 256", 10000, true, true, &record, &reported);
    // One packet with one counter value, so all updates after the first are repeats and nothing is
    // lost. 125 bytes each make 10 000 000 bits, which over 10 s is exactly 1 Mbps.
    const QByteArray packet = tsPacket(256, 0);
    // 1 250 000 bytes in 10 s.
    for (int i = 0; i < 10000; ++i)
        statistics.update(reinterpret_cast<const uchar*>(packet.constData()), 125);
    now += 10000;
    // The lengths are reported as a tally sorted by length, each with its number of occurrences:
    // 12 once, 25 twice.
    for (int length : { 25, 25, 12 })
        statistics.updateGopLength(length);
    {
        LogCapture log;
        statistics.slotPrintStats();
        EXPECT_EQ(reported.calls, 1);
        EXPECT_DOUBLE_EQ(reported.rate, 1.0);
        EXPECT_EQ(reported.interval, 10000u);
        EXPECT_EQ(reported.gops, "12[1],25[2]");
        EXPECT_EQ(reported.name, "VID-PID: 256");
        EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());
        EXPECT_EQ(log.messages(QtDebugMsg),
            QStringList("STATISTICS::MPEG2TS: VID-PID: 256[last 10000 ms]: data rate = 1.000000 Mbps; packets "
                        "received = 10000; packets lost = 0(0.000000 %); GOP length = 12[1],25[2]"));
    }
    // 990 received, 10 lost: 1 percent and a warning; the GOP entries stay until stop.
    {
        LogCapture log;
        // Counter 0 repeats the last one seen above. At i = 500 the counter goes from 499 to 510,
        // a step of 11 and so 10 lost; 10 of 990 + 10 is one percent. The 10 000 packets already
        // reported don't count again.
        for (int i = 0; i < 990; ++i) {
            const QByteArray next = tsPacket(256, i >= 500 ? i + 10 : i);
            statistics.update(reinterpret_cast<const uchar*>(next.constData()), 188);
        }
        now += 5000;
        statistics.slotPrintStats();
        EXPECT_EQ(reported.lost, 10u);
        EXPECT_DOUBLE_EQ(reported.loss, 1.0);
        EXPECT_EQ(reported.gops, "12[1],25[2]");
        ASSERT_EQ(log.messages(QtWarningMsg).size(), 1);
        EXPECT_TRUE(log.messages(QtWarningMsg)[0].endsWith("packets lost = 10(1.000000 %); GOP length = 12[1],25[2]"));
    }
    // A restart empties the counts and the GOP tally but keeps reporting: the next print is the
    // third call. After stop a print reports nothing, so the number stays at three.
    statistics.restart();
    statistics.slotPrintStats();
    EXPECT_EQ(reported.gops, "");
    EXPECT_EQ(reported.received, 0u);
    statistics.stop();
    statistics.slotPrintStats();
    EXPECT_EQ(reported.calls, 3);
}
