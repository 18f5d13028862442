// Table collection, RTP re-packetising and PCR mapping on hand-made transport stream packets and
// synthetic clocks: PAT and PMT collection with version changes and malformed sections (read
// under ASan: nothing past the packet), seven packets to an RTP packet, and the PCR history's
// slots, jump detection and 33-bit wrap; the PCRs of an ffmpeg stream against tshark's reading
// and their mapping.
#include "streaming/PCRHistory.h"
#include "streaming/RtpTsLivePacket.h"
#include "streaming/TsParseUtils.h"
#include "streaming/TsTableInfoExtractor.h"

#include "EncodedVideo.h"
#include "LogCapture.h"

#include "RTPPacket.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <random>
#include <vector>

namespace {

// One packet carrying a section from its payload start (pointer field 0), padded with 0xFF.
QByteArray sectionPacket(int pid, const QByteArray& section, int continuity = 0)
{
    QByteArray packet;
    packet += char(0x47);
    // 0x40 is the payload start flag. It tells the reader that the payload begins with a pointer
    // field, the zero byte appended below.
    packet += char(0x40 | ((pid >> 8) & 0x1F));
    packet += char(pid & 0xFF);
    packet += char(0x10 | (continuity & 0x0F));
    packet += char(0);
    packet += section;
    // Header and pointer take five bytes, so up to 183 section bytes fit. For a longer section the
    // padding size is negative, which gives an empty array, and left cuts the packet to 188.
    packet += QByteArray(188 - packet.size(), char(0xFF));
    return packet.left(188);
}

QByteArray pat(const QList<QPair<int, int>>& programs, int version = 0, bool current = true)
{
    QByteArray section;
    // The length counts what follows its own field: five header bytes, four for each program and
    // four of CRC. One program gives 13, three give 21.
    const int length = 9 + 4 * programs.size();
    section += char(0x00);
    section += char(0xB0 | (length >> 8));
    section += char(length & 0xFF);
    section += QByteArray::fromHex("0001");
    // The version sits in bits 1 to 5 and the current flag in bit 0: version 2, current, is 0xC5.
    // The two top bits are reserved.
    section += char(0xC0 | (version << 1) | (current ? 1 : 0));
    section += QByteArray::fromHex("0000");
    for (const auto& program : programs) {
        section += char(program.first >> 8);
        section += char(program.first & 0xFF);
        // A PID has 13 bits; the three above them are reserved and set. For program 0 the PID is
        // that of the network table, not of a PMT.
        section += char(0xE0 | (program.second >> 8));
        section += char(program.second & 0xFF);
    }
    // The four CRC bytes are part of the section length. They are the same for each table,
    // whatever it contains.
    section += QByteArray::fromHex("DEADBEEF");
    return sectionPacket(0, section);
}

QByteArray pmt(int pid, int program, int pcrPid, int videoPid)
{
    QByteArray section;
    const int length = 13 + 5 + 4;
    section += char(0x02);
    section += char(0xB0 | (length >> 8));
    section += char(length & 0xFF);
    section += char(program >> 8);
    section += char(program & 0xFF);
    // Version 0 and current, section 0 of 0.
    section += QByteArray::fromHex("C10000");
    section += char(0xE0 | (pcrPid >> 8));
    section += char(pcrPid & 0xFF);
    // The program has no descriptors, so the stream entry follows at once: type 2, MPEG-2 video,
    // on videoPid and again without descriptors.
    section += QByteArray::fromHex("F000");
    section += char(0x02);
    section += char(0xE0 | (videoPid >> 8));
    section += char(videoPid & 0xFF);
    section += QByteArray::fromHex("F000");
    section += QByteArray::fromHex("DEADBEEF");
    return sectionPacket(pid, section);
}

bool put(TsTableInfoExtractor& extractor, const QByteArray& packet)
{
    return extractor.putTsPacket(reinterpret_cast<const uchar*>(packet.constData()), unsigned(packet.size()));
}

} // namespace

// The table names three programs, but only 1 and 2 have a PMT to wait for. Program 0 must not be
// waited for, or the collection would never end.
TEST(TsTableInfoExtractor, CollectsPatAndEveryPmt)
{
    LogCapture log;
    TsTableInfoExtractor extractor;
    const QByteArray table = pat({ { 0, 0x10 }, { 1, 0x1000 }, { 2, 0x1001 } });
    const QByteArray pmt1 = pmt(0x1000, 1, 0x100, 0x100);
    const QByteArray pmt2 = pmt(0x1001, 2, 0x1FF, 0x200);
    // True says only that this was a transport stream packet. Until a PAT has named its PID the
    // PMT is not kept, which is why it is sent again below.
    EXPECT_TRUE(put(extractor, pmt1)); // before the PAT: not taken
    EXPECT_TRUE(put(extractor, table));
    EXPECT_EQ(extractor.state(), TsTableInfoExtractor::WAITING_FOR_PMTS);
    EXPECT_TRUE(put(extractor, table)); // same version: ignored
    EXPECT_TRUE(put(extractor, pmt2));
    EXPECT_TRUE(log.contains(QtDebugMsg, "still waiting for 1 PMT packets"));
    EXPECT_TRUE(log.contains(QtDebugMsg, "Adding PMT pid: 0x1001, PCR_PID: 0x1FF, program_number: 2"));
    EXPECT_FALSE(extractor.done());
    EXPECT_TRUE(put(extractor, pmt1));
    EXPECT_TRUE(extractor.done());
    // The tables come out with the PAT first and the PMTs in the order they arrived. The early
    // pmt1 appears once, in its later place.
    EXPECT_EQ(extractor.getExtractedTableInfo(), table + pmt2 + pmt1);
    // PMTs are looked up by program number, not by PID; an unknown number gives an empty array.
    EXPECT_EQ(extractor.getPMTPacket(1), pmt1);
    EXPECT_EQ(extractor.getPMTPacket(2), pmt2);
    EXPECT_TRUE(extractor.getPMTPacket(3).isEmpty());
    // Done: everything else is ignored.
    EXPECT_TRUE(put(extractor, pat({ { 1, 0x1002 } }, 5)));
    EXPECT_EQ(extractor.getExtractedTableInfo(), table + pmt2 + pmt1);

    // The sync byte is checked even when the collection is done, so this returns false where the
    // ignored PAT above returned true.
    EXPECT_FALSE(put(extractor, QByteArray(188, '\x46')));
    EXPECT_TRUE(log.contains(QtWarningMsg, "TsTableInfoExtractor::putTsPacket: seems not to be a TS packet"));
}

TEST(TsTableInfoExtractor, RestartsOnNewVersionsAndRefusesBrokenSections)
{
    LogCapture log;
    TsTableInfoExtractor extractor;
    put(extractor, pat({ { 1, 0x1000 } }, 1));
    // The new version moves program 1 from PID 0x1000 to 0x1100 while the first PMT is still
    // awaited. A PMT on the old PID must then complete nothing.
    const QByteArray changed = pat({ { 1, 0x1100 } }, 2);
    put(extractor, changed);
    EXPECT_TRUE(log.contains(QtDebugMsg, "version_number in pat changed from 1 to 2; --> reset"));
    put(extractor, pmt(0x1000, 1, 0x100, 0x100)); // of the old table
    EXPECT_FALSE(extractor.done());
    const QByteArray pmtNew = pmt(0x1100, 1, 0x100, 0x100);
    put(extractor, pmtNew);
    EXPECT_TRUE(extractor.done());
    // The first PAT is gone from the result: a version change throws away what was collected
    // before it.
    EXPECT_EQ(extractor.getExtractedTableInfo(), changed + pmtNew);

    extractor.reset();
    // A table with the current flag at 0 is not in force yet, so its programs are not taken and
    // the extractor goes on waiting for a PAT.
    put(extractor, pat({ { 1, 0x1000 } }, 0, false));
    EXPECT_TRUE(log.contains(QtDebugMsg, "current_next_indicator in pat is 0; --> reset"));
    EXPECT_EQ(extractor.state(), TsTableInfoExtractor::WAITING_FOR_PAT);

    struct Row
    {
        const char* name;
        QByteArray packet;
        const char* message;
    };
    QByteArray tooBig = pat({ { 1, 0x1000 } });
    // Packet bytes 6 and 7 hold the section length. The low byte stays 13, so the length becomes
    // 0x30D, or 781 bytes, far more than the packet has.
    tooBig[6] = char(0xB3); // length 0x3xx
    QByteArray tooSmall = pat({ { 1, 0x1000 } });
    tooSmall[6] = char(0xB0);
    // One below the 9 bytes that a table without programs needs.
    tooSmall[7] = char(8);
    QByteArray odd = pat({ { 1, 0x1000 } });
    // 14 is 9 + 5, and five bytes are no whole number of four-byte program entries.
    odd[7] = char(14);
    QByteArray adaptationPast = pat({ { 1, 0x1000 } });
    adaptationPast[3] = char(0x30);
    // The payload would start at 4 + 1 + 184 = 189, past the end of the packet.
    adaptationPast[4] = char(184);
    QByteArray pointerPast = pat({ { 1, 0x1000 } });
    // The section would start at 5 + 183 = 188, the first byte after the packet.
    pointerPast[4] = char(183);
    QByteArray noPayload = pat({ { 1, 0x1000 } });
    // 0x20 announces an adaptation field and no payload, so the intact section bytes behind it
    // must not be read as a table.
    noPayload[3] = char(0x20);
    const Row rows[] = {
        { "section too big", tooBig, "sectionLength too big" },
        { "section too small", tooSmall, "sectionLength too small" },
        { "length not 9 + 4n", odd, "invalid sectionLength" },
        { "adaptation field past the packet", adaptationPast, "ProgramAssocSection not found" },
        { "pointer field past the packet", pointerPast, "ProgramAssocSection not found" },
        { "no payload", noPayload, "ProgramAssocSection not found" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        // Each row gets its own extractor, so a state left by the row before can't hide or cause a
        // result.
        TsTableInfoExtractor fresh;
        // A copy of exactly 188 bytes so that ASan sees any read past it.
        std::vector<uchar> bytes(row.packet.constData(), row.packet.constData() + 188);
        fresh.putTsPacket(bytes.data(), 188);
        EXPECT_EQ(fresh.state(), TsTableInfoExtractor::WAITING_FOR_PAT);
        // Some refusals are logged as debug messages and others as warnings, so both levels are
        // searched.
        QStringList all = log.messages(QtDebugMsg) + log.messages(QtWarningMsg);
        EXPECT_FALSE(all.filter(row.message).isEmpty()) << qPrintable(all.join('\n'));
    }

    std::mt19937 random(7);
    TsTableInfoExtractor fuzzed;
    for (int i = 0; i < 5000; ++i) {
        std::vector<uchar> bytes(188);
        for (uchar& b : bytes)
            b = uchar(random());
        // With the right sync byte the noise reaches the table parser. The one extractor takes all
        // the rounds, so what one packet leaves behind meets the next, and each is offered again
        // with a length of 0 to 187.
        bytes[0] = 0x47;
        if (i % 3 == 0)
            bytes[1] &= 0xE0; // PID 0
        fuzzed.putTsPacket(bytes.data(), 188);
        fuzzed.putTsPacket(bytes.data(), unsigned(random() % 188));
    }
}

TEST(RtpTsLivePacket, PacksSevenPacketsPerRtpPacket)
{
    LogCapture log;
    quint32 now = 1000;
    // The packer reads the time through this function. now holds still within a round and moves on
    // by 40 ms between rounds, so the two RTP timestamps are 1000 * 90 = 90000 and 93600.
    RtpTsLivePacket packer(0xABCDEF01, [&now] { return now; });
    QByteArray expected;
    for (int round = 0; round < 2; ++round) {
        expected.clear();
        for (int i = 0; i < 7; ++i) {
            QByteArray packet(188, char(0x47));
            // Numbers the packets 0 to 13 over both rounds, so a packet out of order, or one left
            // over from the first round, breaks the comparison.
            packet[5] = char(round * 7 + i);
            expected += packet;
            const RTPPacket* rtp = packer.putTsPacket(reinterpret_cast<const uchar*>(packet.constData()), 188);
            // Six packets are held back with a null result; the seventh returns the RTP packet,
            // after which collecting starts over.
            if (i < 6) {
                EXPECT_EQ(rtp, nullptr);
                continue;
            }
            ASSERT_NE(rtp, nullptr);
            EXPECT_EQ(rtp->getPayloadType(), RTP_PAYLOAD_MP2T);
            EXPECT_EQ(rtp->getSSRC(), 0xABCDEF01u);
            // Sequence numbers start at 0 and go up by one for each RTP packet, not for each
            // transport stream packet.
            EXPECT_EQ(rtp->getSeqNum(), round);
            EXPECT_EQ(rtp->getRawTimestamp(), now * 90);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rtp->getPayload()), int(rtp->getPayloadSize())),
                expected);
        }
        now += 40;
    }
    // The first packet fixed the size at 188. expected still holds the 1316 bytes of the last
    // round, so the 204 announced here are really there.
    EXPECT_EQ(packer.putTsPacket(reinterpret_cast<const uchar*>(expected.constData()), 204), nullptr);
    EXPECT_TRUE(log.contains(QtWarningMsg, "change of TS packet size from 188 to 204 not allowed"));
}

namespace {

// PCRs every 40 ms of program clock, arriving with the given lateness.
struct PcrFeed
{
    // With these arguments the mapping comes with the 23rd sample. The loop limits in the tests
    // below depend on that, so they have to change together with the arguments.
    PCRHistory history { 10, 2 };
    quint32 nowMs = 5000;
    NTPTimestamp ntpStart = NTPTimestamp::fromMilliseconds(3800000000000ULL);
    quint64 firstPcr90 = 0;
    int index = 0;

    // The clock functions hold this, so a PcrFeed must stay where it was built: a copy's history
    // would go on reading the original's time.
    PcrFeed()
    {
        history.setClocks([this] { return nowMs; }, [this] { return ntpNow(); });
    }
    // Both clocks advance together; the wall clock stands at ntpStart when nowMs is 5000, the due
    // time of PCR 0.
    NTPTimestamp ntpNow() const { return ntpStart + NTPTimestamp::fromMilliseconds(nowMs - 5000); }
    // 3600 ticks of 90 kHz are 40 ms. The wrap to 33 bits is applied before the scaling to 27 MHz,
    // as in a real stream, where only the base wraps.
    quint64 pcr27(int i) const { return ((firstPcr90 + quint64(i) * 3600) & ((quint64(1) << 33) - 1)) * 300; }
    // The next PCR, arriving lateMs after its time.
    void put(int lateMs = 0)
    {
        // PCR 3 arriving 10 ms late sets the clock to 5000 + 120 + 10 = 5130. The clock has to be
        // set before putPCR27, which takes the arrival time from it.
        nowMs = 5000 + quint32(index * 40 + lateMs);
        history.putPCR27(pcr27(index));
        ++index;
    }
};

} // namespace

TEST(PCRHistory, MapsOnceTheRingIsFullAndDropsOnJumps)
{
    PcrFeed feed;
    QSignalSpy news(&feed.history, &PCRHistory::mappingNew);
    QSignalSpy losses(&feed.history, &PCRHistory::mappingLost);
    NTPTimestamp mapped;
    // The other samples are 10 to 16 ms late, so number 15 alone has the least delay. 22 samples
    // are one too few for a mapping, and each lookup has to fail.
    for (int i = 0; i < 22; ++i) {
        // Sample 15 is the only one on time.
        feed.put(i == 15 ? 0 : 10 + i % 7);
        EXPECT_FALSE(feed.history.ptsToNtp(feed.pcr27(i), &mapped));
    }
    EXPECT_EQ(news.count(), 0);
    EXPECT_EQ(feed.history.getNumberOfSamples(), 22);
    feed.put(30);
    ASSERT_EQ(news.count(), 1);
    EXPECT_EQ(feed.history.getNumberOfSamples(), 20);
    // The signal carries the PCR that completed the mapping, the 23rd, not the on-time one that
    // the mapping rests on.
    EXPECT_EQ(news[0][0].toLongLong(), qint64(feed.pcr27(22)));
    // The on-time sample sets the mapping.
    ASSERT_TRUE(feed.history.ptsToNtp(feed.pcr27(15), &mapped));
    // A mapping built on a late sample would give a later time: sample 14, 10 ms late, would shift
    // the result by 10 ms.
    EXPECT_EQ(mapped, feed.ntpStart + NTPTimestamp::fromMilliseconds(15 * 40));
    quint64 pts = 0;
    ASSERT_TRUE(feed.history.ntpToPts(mapped, &pts));
    EXPECT_EQ(pts, feed.pcr27(15));
    // The offset is added to the mapped time at once, without new samples: 600 ms become 1600 ms
    // after ntpStart.
    feed.history.setOffset(NTPTimestamp::fromMilliseconds(1000));
    ASSERT_TRUE(feed.history.ptsToNtp(feed.pcr27(15), &mapped));
    EXPECT_EQ(mapped, feed.ntpStart + NTPTimestamp::fromMilliseconds(15 * 40 + 1000));
    feed.history.setOffset(NTPTimestamp());

    // More samples keep the mapping without announcing it again.
    for (int i = 0; i < 30; ++i)
        feed.put(5);
    EXPECT_EQ(news.count(), 1);

    // The program clock jumps 10 s ahead.
    feed.firstPcr90 += 10 * 90000;
    feed.put();
    EXPECT_EQ(losses.count(), 1);
    EXPECT_FALSE(feed.history.isMappingValid());
    EXPECT_FALSE(feed.history.ptsToNtp(feed.pcr27(feed.index), &mapped));
    // The ring has to fill again before a new mapping is announced; 23 PCRs after the jump are
    // enough, whether or not the jumping one counts.
    for (int i = 0; i < 23; ++i)
        feed.put();
    EXPECT_EQ(news.count(), 2);
    EXPECT_TRUE(feed.history.isMappingValid());
}

TEST(PCRHistory, ThirtyThreeBitWrapKeepsTheDelays)
{
    PcrFeed feed;
    // The 90 kHz clock wraps at the seventeenth PCR; the fifteenth alone arrives on time, so
    // its sample is the best only when the delays after the wrap stay comparable.
    feed.firstPcr90 = (quint64(1) << 33) - 16 * 3600;
    // PCR 16 has the value 0 after the wrap. Taken at face value it would lie 2^33 / 90000, about
    // 95 444 seconds, before its neighbour, and its delay would be off by as much.
    for (int i = 0; i < 22; ++i)
        feed.put(i == 14 ? 0 : 20);
    quint64 best = 0;
    NTPTimestamp bestTime;
    // The best sample can be asked for after 22 samples, although ptsToNtp gives no result until
    // the 23rd. The value comes in 90 kHz units, hence the division by 300 below.
    ASSERT_TRUE(feed.history.getBestMapping(&best, &bestTime));
    EXPECT_EQ(best, feed.pcr27(14) / 300);
    EXPECT_EQ(bestTime, feed.ntpStart + NTPTimestamp::fromMilliseconds(14 * 40));
}

TEST(PCRHistory, PcrsOfAnFfmpegStreamMapMonotonically)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("pcr.ts");
    QString error;
    ASSERT_TRUE(EncodedVideo::make(file,
        EncodedVideo::testSource(QSize(320, 240), 25, 200) + QStringList { "-c:v", "mpeg2video", "-f", "mpegts" },
        &error))
        << qPrintable(error);

    // tshark's reading of the PCRs ("pid<TAB>pcr" in 27 MHz units) is the oracle of ours.
    QProcess tshark;
    tshark.start("tshark", { "-r", file, "-Y", "mp2t.af.pcr", "-T", "fields", "-e", "mp2t.pid", "-e", "mp2t.af.pcr" });
    ASSERT_TRUE(tshark.waitForFinished(60000));
    QStringList expected;
    for (const QByteArray& line : tshark.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) {
            const QList<QByteArray> fields = line.trimmed().split('\t');
            ASSERT_EQ(fields.size(), 2) << line.constData();
            // Both numbers are read as hexadecimal and written in decimal, the same form that our
            // own reading gets below, so the two lists can be compared as text, including order
            // and number.
            expected << QStringLiteral("%1 %2").arg(fields[0].toInt(nullptr, 16)).arg(fields[1].toULongLong(nullptr, 16));
        }
    // Well above the 22 PCRs that pass before the mapping, so that enough of them are left to be
    // checked.
    ASSERT_GE(expected.size(), 40);

    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray ts = in.readAll();
    std::vector<quint64> pcrs;
    QStringList read;
    for (int at = 0; at + 188 <= ts.size(); at += 188) {
        const uchar* packet = reinterpret_cast<const uchar*>(ts.constData()) + at;
        quint64 pcr = 0;
        if (TsParseUtils::getPCR(packet, 188, &pcr)) {
            read << QStringLiteral("%1 %2").arg(TsParseUtils::pid(packet, 188)).arg(pcr);
            pcrs.push_back(pcr);
        }
    }
    EXPECT_EQ(read, expected);

    // Arrival at the PCR's own time plus up to 30 ms of jitter: once mapped, each PCR maps later
    // than the one before, between its own time and its arrival (give or take the millisecond
    // steps of the clocks).
    PCRHistory history(10, 2);
    quint32 nowMs = 1000;
    const NTPTimestamp ntpStart = NTPTimestamp::fromMilliseconds(3800000000000ULL);
    history.setClocks([&] { return nowMs; }, [&] { return ntpStart + NTPTimestamp::fromMilliseconds(nowMs); });
    std::mt19937 random(7);
    NTPTimestamp previous;
    int mapped = 0;
    for (const quint64 pcr : pcrs) {
        // 27 000 ticks are a millisecond, so a PCR 1 080 000 ticks after the first is due at 1040.
        // The subtraction is unsigned and needs the first PCR to be the smallest.
        const quint64 ownMs = 1000 + (pcr - pcrs.front()) / 27000;
        nowMs = quint32(ownMs + random() % 31);
        // The PCR goes in before it is looked up, so the 23rd can already use the mapping that it
        // completes and counts as mapped.
        history.putPCR27(pcr);
        NTPTimestamp time;
        if (!history.ptsToNtp(pcr, &time))
            continue;
        ++mapped;
        EXPECT_GT(time, previous) << "PCR " << pcr;
        // The mapping carries the delay of its best sample, which is never negative, so no PCR
        // maps before its own time. A sample later than the best maps before its arrival.
        EXPECT_GE(time, ntpStart + NTPTimestamp::fromMilliseconds(ownMs - 2)) << "PCR " << pcr;
        EXPECT_LE(time, ntpStart + NTPTimestamp::fromMilliseconds(nowMs + 2)) << "PCR " << pcr;
        previous = time;
    }
    // No more than the first 22 may go without a mapping. A false jump detected in the jitter
    // would lose the mapping, and this count would fall short.
    EXPECT_GE(mapped, int(pcrs.size()) - 22);
    EXPECT_TRUE(history.isMappingValid());
}
