/*
 * Checks clock arithmetic against independent references: hand-worked tables, ffmpeg's RTCP sender
 * reports, the standard steady clock and Qt's own date functions. NTP timestamps are 64-bit
 * fixed-point numbers with 2^32 units per second, and several comparisons subtract unsigned values
 * so that a wrap cancels out. Scripted clocks make wraps, slow ticks and backward steps
 * repeatable. The ticker tests start a thread, wait on a semaphore and stop the thread before
 * reading what it recorded, since those records have no lock. The presentation registry is shared
 * by the whole process, so its tests remove the groups they add.
 */
#include "ChildProcess.h"
#include "ClockTickerThread.h"
#include "ClockToNtpMapper.h"
#include "DateTimeExt.h"
#include "MessageCapture.h"
#include "NTPRange.h"
#include "NTPTimestamp.h"
#include "OwnedProcess.h"
#include "PresentationInterval.h"

#include <gmock/gmock.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QUdpSocket>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

// One second in raw NTP units: the upper 32 bits count seconds and the lower 32 bits the fraction.
constexpr quint64 kSec = Q_UINT64_C(1) << 32;
// 2020-02-29T12:34:56Z as an arbitrary reference time.
const NTPTimestamp kT = NTPTimestamp::fromRawHostByteOrder((Q_UINT64_C(3791939696) << 32) + 0x12345678);

NTPTimestamp raw(quint64 value)
{
    return NTPTimestamp::fromRawHostByteOrder(value);
}

// Length of a number of 90 kHz ticks as an NTP time; 90000 ticks give one second.
NTPTimestamp ticksAt90k(quint64 ticks)
{
    return NTPTimestamp::fromDivision(ticks, 90000);
}

// The unsigned difference is read as signed, so the order of the arguments does not matter: a one
// unit below b gives -1, not 2^64 - 1.
qint64 rawDistance(NTPTimestamp a, NTPTimestamp b)
{
    return qint64(a.toHostByteOrder() - b.toHostByteOrder());
}

// ---------------------------------------------------------------------------
// Clock to NTP mappers

struct MappingCase
{
    const char* name;
    // Ticks per second are numerator / denominator: 375/8 is 46.875 per second, so 375 ticks last
    // 8 seconds.
    unsigned numerator;
    unsigned denominator;
    quint32 refClock;
    quint32 clock;
    // Percent of normal speed; a negative value makes NTP time run against the clock, and 0 holds
    // it at the reference.
    int speed;
    NTPTimestamp expected;
};

TEST(ClockToNtpMapper, MappingTable)
{
    // The 32-bit distance counts as signed. From 2^32 - 296 to 296 it is 592 ticks forward, not
    // almost 2^32 back, while a distance of exactly 2^31 becomes -2^31 and maps to a time before
    // the reference.
    const MappingCase cases[] = {
        {"one second forward", 90000, 1, 1000, 91000, 100, kT + raw(kSec)},
        {"double speed", 90000, 1, 1000, 91000, 200, kT + raw(2 * kSec)},
        {"reverse", 90000, 1, 1000, 91000, -100, kT - raw(kSec)},
        {"reverse of a clock behind the reference", 90000, 1, 1000, 0, -100, kT + ticksAt90k(1000)},
        {"half speed", 90000, 1, 1000, 91000, 50, kT + raw(kSec / 2)},
        {"stopped", 90000, 1, 1000, 91000, 0, kT},
        {"at the reference", 90000, 1, 1000, 1000, 100, kT},
        {"behind the reference, fraction truncated", 90000, 1, 1000, 0, 100, kT - ticksAt90k(1000)},
        // 1 tick at 150 % is 1.5 ticks, cut to 1 before the division by the rate
        {"tick fraction cut at odd speeds", 90000, 1, 1000, 1001, 150, kT + ticksAt90k(1)},
        {"wrap past 2^32 just after the reference", 90000, 1, 0xFFFFFFFFu - 295, 296, 100, kT + ticksAt90k(592)},
        {"wrap backwards", 90000, 1, 296, 0xFFFFFFFFu - 295, 100, kT - ticksAt90k(592)},
        {"mixing periods 375/8", 375, 8, 0, 375, 100, kT + raw(8 * kSec)},
        {"millisecond clock", 1000, 1, 0, 1500, 100, kT + raw(kSec + kSec / 2)},
        {"largest forward distance", 1000, 1, 0, 0x7FFFFFFF, 100, kT + NTPTimestamp::fromDivision(0x7FFFFFFF, 1000)},
        {"distance 2^31 counts backwards", 1000, 1, 0, 0x80000000u, 100,
         kT - NTPTimestamp::fromDivision(Q_UINT64_C(0x80000000), 1000)},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockToNtpMapper32 m32(c.numerator, c.denominator);
        m32.setTimeBase(kT, c.refClock);
        EXPECT_EQ(m32.clockToNtp(c.clock, c.speed), c.expected);

        // The 64-bit mapper agrees where no 32-bit wrap is involved.
        const qint64 signedDistance = qint32(c.clock - c.refClock);
        ClockToNtpMapper64 m64(c.numerator, c.denominator);
        // A reference of 2^40 leaves room below it, so even the distance -2^31 gives a positive
        // 64-bit clock.
        m64.setTimeBase(kT, quint64(1) << 40);
        EXPECT_EQ(m64.clockToNtp((quint64(1) << 40) + quint64(signedDistance), c.speed), c.expected);
    }
}

TEST(ClockToNtpMapper, WithoutReferenceMapsToZero)
{
    ClockToNtpMapper32 m32(90000);
    ClockToNtpMapper64 m64(90000);
    EXPECT_FALSE(m32.hasTimeBase());
    EXPECT_FALSE(m64.hasTimeBase());
    EXPECT_EQ(m32.clockToNtp(91000, 100).toHostByteOrder(), 0u);
    EXPECT_EQ(m64.clockToNtp(91000, 100).toHostByteOrder(), 0u);
    // The distance of 2^30 would trigger a rebase if there were a reference; without one there is
    // nothing to move.
    EXPECT_FALSE(m32.rebaseIfNeeded(0x40000000, 100));
    m32.setTimeBase(kT, 1000);
    m64.setTimeBase(kT, 1000);
    EXPECT_TRUE(m32.hasTimeBase());
    EXPECT_TRUE(m64.hasTimeBase());
}

TEST(ClockToNtpMapper, InverseTable)
{
    struct Case
    {
        NTPTimestamp time;
        quint32 clock;
    };
    // The inverse rounds to the nearest tick. A 90 kHz tick is about 47721.9 raw units; the last
    // row adds 23859, just under half, and stays at 1000. The third row lands 89000 ticks below
    // zero and wraps modulo 2^32.
    const Case cases[] = {
        {kT + raw(kSec), 91000},
        {kT, 1000},
        {kT - raw(kSec), quint32(1000 - 90000)},
        {kT + ticksAt90k(1), 1001},
        {kT + ticksAt90k(1) - raw(1), 1001}, // a hair below a tick still rounds to it
        {kT + raw(kSec / 90000 / 2 - 1), 1000},
    };
    ClockToNtpMapper32 m32(90000);
    m32.setTimeBase(kT, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        EXPECT_EQ(m32.ntpToClock(c.time), c.clock);
    }
}

TEST(ClockToNtpMapper, InverseHoldsForEveryRate)
{
    struct Rate
    {
        unsigned numerator;
        unsigned denominator;
    };
    const Rate rates[] = {{90000, 1}, {1000, 1}, {8000, 1}, {44100, 1}, {48000, 1}, {375, 8}};
    // A fixed seed repeats the same clocks in each run, so a failing distance can be reproduced.
    QRandomGenerator rng(2024);
    for (const Rate& rate : rates) {
        SCOPED_TRACE(testing::Message() << rate.numerator << "/" << rate.denominator);
        ClockToNtpMapper32 m32(rate.numerator, rate.denominator);
        ClockToNtpMapper64 m64(rate.numerator, rate.denominator);
        const quint32 ref32 = rng.generate();
        const quint64 ref64 = quint64(rng.generate()) << 8;
        m32.setTimeBase(kT, ref32);
        m64.setTimeBase(kT, ref64);
        for (int i = 0; i < 20000; ++i) {
            // Distances stay within 2^30 - 1 either way, well inside the signed 32-bit range where
            // the direction is unambiguous.
            const qint32 d = qint32(rng.bounded(-0x3FFFFFFF, 0x3FFFFFFF));
            const quint32 clock = ref32 + quint32(d);
            // The forward mapping cuts off less than one raw unit, far below half a tick at these
            // rates, so a rounding inverse must return the very same clock. A truncating one would
            // often land a tick short.
            ASSERT_EQ(m32.ntpToClock(m32.clockToNtp(clock, 100)), clock) << d;
            // Widening d through qint64 first extends its sign, so a negative distance subtracts
            // from the 64-bit reference instead of adding almost 2^32.
            ASSERT_EQ(m64.ntpToClock(m64.clockToNtp(ref64 + quint64(qint64(d)), 100)), ref64 + quint64(qint64(d))) << d;
        }
    }
}

TEST(ClockToNtpMapper, DenominatorZeroIsRefused)
{
    MessageCapture log;
    // A denominator of 0 counts as 1, which keeps the mapper usable at 90000 ticks per second.
    ClockToNtpMapper32 m32(90000, 0);
    m32.setTimeBase(kT, 0);
    EXPECT_EQ(m32.clockToNtp(90000, 100), kT + raw(kSec));
    EXPECT_EQ(m32.ntpToClock(kT + raw(kSec)), 90000u);
    // The reference set above survives the change of frequency: 1000 ticks now make the second
    // that 90000 made before.
    m32.setClockFrequency(1000, 0);
    EXPECT_EQ(m32.clockToNtp(1000, 100), kT + raw(kSec));

    // The 64-bit mapper keeps the low 32 bits of its denominator.
    ClockToNtpMapper64 m64(90000, (quint64(1) << 32) + 2);
    m64.setTimeBase(kT, 0);
    EXPECT_EQ(m64.clockToNtp(45000, 100), kT + raw(kSec));
    m64.setClockFrequency(90000, quint64(1) << 32);
    EXPECT_EQ(m64.clockToNtp(90000, 100), kT + raw(kSec));
    EXPECT_EQ(m64.ntpToClock(kT + raw(kSec)), 90000u);

    // One warning each comes from the 32-bit constructor, the 32-bit setClockFrequency and the
    // 64-bit setClockFrequency.
    EXPECT_EQ(log.count(QtWarningMsg, "denominator"), 3);
}

TEST(ClockToNtpMapper, RebasesAt2To30TicksInTheDirectionOfPlay)
{
    struct Case
    {
        const char* name;
        quint32 refClock;
        quint32 clock;
        int speed;
        bool rebases;
    };
    // Distances are taken modulo 2^32: from 0xF0000000 to 0x30000000 is 0x40000000, exactly 2^30.
    // A clock on the wrong side of the reference for the direction of play rebases at once, even
    // one tick away.
    const Case cases[] = {
        {"just below 2^30 forward", 0, 0x3FFFFFFF, 100, false},
        {"2^30 forward", 0, 0x40000000, 100, true},
        {"2^30 forward across the wrap", 0xF0000000u, 0x30000000u, 100, true},
        {"behind the reference while playing forward", 0x40000000, 0x3FFFFFF0, 100, true},
        {"2^30 backwards in reverse play", 0x40000005, 5, -100, true},
        {"just below 2^30 backwards in reverse play", 0x40000005, 6, -100, false},
        {"ahead of the reference in reverse play", 5, 6, -100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockToNtpMapper32 m(90000);
        m.setTimeBase(kT, c.refClock);
        // The copy keeps the old reference, so both mappings can be compared after m has moved.
        const ClockToNtpMapper32 before = m;
        EXPECT_EQ(m.rebaseIfNeeded(c.clock, c.speed), c.rebases);
        // Moving the reference never changes the mapping (beyond truncation
        // of one fraction of an NTP tick).
        for (qint32 step : {-1000, 0, 1000, 90000}) {
            // A negative step is added modulo 2^32, so probes lie on both sides of the new
            // reference.
            const quint32 probe = c.clock + quint32(step);
            EXPECT_LE(std::abs(rawDistance(m.clockToNtp(probe, c.speed), before.clockToNtp(probe, c.speed))), 1)
                << "probe " << step;
        }
        if (c.rebases) {
            // ntpToClock takes no speed. With the clock itself as the new reference the distance
            // is zero and the speed drops out, so the inverse holds even for reverse play.
            EXPECT_EQ(m.ntpToClock(before.clockToNtp(c.clock, c.speed)), c.clock);
        }
    }
}

TEST(ClockToNtpMapper, RebasingFollowsAClockAcrossManyWraps)
{
    // The 64-bit mapper on the unwrapped clock is the oracle.
    for (int speed : {100, 200, -100, -300}) {
        SCOPED_TRACE(speed);
        ClockToNtpMapper32 m32(90000);
        ClockToNtpMapper64 m64(90000);
        // Starting 65536 ticks below 2^32 puts the first wrap into the first forward step. In
        // reverse the 64-bit clock passes zero and wraps as well, which the signed distance has to
        // absorb.
        quint64 clock = 0xFFFF0000u;
        // The middle of the timestamp range leaves room for playing both forwards and backwards.
        const NTPTimestamp start = raw(Q_UINT64_C(0x8000000000000000));
        m32.setTimeBase(start, quint32(clock));
        m64.setTimeBase(start, clock);
        int rebases = 0;
        for (int i = 0; i < 100; ++i) {
            // Steps just short of 2^28 keep the clock from landing exactly on the 2^30 threshold:
            // four steps fall 49380 ticks short of it, the fifth passes it.
            clock = speed > 0 ? clock + (Q_UINT64_C(1) << 28) - 12345 : clock - (Q_UINT64_C(1) << 28) + 12345;
            if (m32.rebaseIfNeeded(quint32(clock), speed))
                ++rebases;
            const qint64 error = rawDistance(m32.clockToNtp(quint32(clock), speed), m64.clockToNtp(clock, speed));
            // Each rebase may cut off part of a raw unit, and these losses add up; the extra 1
            // covers the current mapping.
            ASSERT_LE(std::abs(error), rebases + 1) << "step " << i;
        }
        // With one rebase per five steps, 100 steps make 20. Fewer would mean the reference lags
        // behind the clock.
        EXPECT_GE(rebases, 20);
    }
}

// ---------------------------------------------------------------------------
// Against a real sender: the NTP and RTP times of its RTCP sender reports

struct SenderReport
{
    quint32 ssrc;
    NTPTimestamp ntp;
    quint32 rtp;
};

// Reads four bytes in network order. Going through unsigned char keeps a byte such as 0xC8 from
// being sign-extended into the higher bits.
quint32 be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// Walks a compound RTCP datagram and collects its sender reports (type 200).
void parseSenderReports(const QByteArray& datagram, std::vector<SenderReport>* out)
{
    int offset = 0;
    while (offset + 4 <= datagram.size()) {
        const char* p = datagram.constData() + offset;
        const auto version = quint8(p[0]) >> 6;
        const auto type = quint8(p[1]);
        // The length field counts 32-bit words less one: a value of 6 means 7 words or 28 bytes.
        // The result is at least 4, so the walk always advances.
        const int bytes = ((quint8(p[2]) << 8 | quint8(p[3])) + 1) * 4;
        // A wrong version or a packet reaching past the datagram ends the walk; reports collected
        // before it stay in the list.
        if (version != 2 || offset + bytes > datagram.size())
            return;
        // 28 bytes hold the fixed part of a sender report: SSRC at offset 4, NTP seconds at 8, NTP
        // fraction at 12 and RTP time at 16.
        if (type == 200 && bytes >= 28) {
            const quint64 ntp = (quint64(be32(p + 8)) << 32) | be32(p + 12);
            out->push_back({be32(p + 4), NTPTimestamp::fromRawHostByteOrder(ntp), be32(p + 16)});
        }
        offset += bytes;
    }
}

TEST(ClockToNtpMapperLive, SenderReportsOfARealSenderAgree)
{
    // ffmpeg sends RTP to port P and RTCP to P + 1; both are bound so nothing
    // bounces back as unreachable.
    QUdpSocket rtp;
    QUdpSocket rtcp;
    bool bound = false;
    for (int attempt = 0; attempt < 50 && !bound; ++attempt) {
        rtp.close();
        rtcp.close();
        // Port 0 lets the system choose. 65535 is skipped because it has no successor for RTCP,
        // and a taken neighbour port leads to another attempt with a fresh pair.
        if (!rtp.bind(QHostAddress(QHostAddress::LocalHost), 0) || rtp.localPort() == 65535)
            continue;
        bound = rtcp.bind(QHostAddress(QHostAddress::LocalHost), quint16(rtp.localPort() + 1));
    }
    ASSERT_TRUE(bound);

    // send_bye adds a last sender report at the end; without it ffmpeg sends
    // one report per 5 s and a 5 s stream would carry only the first.
    OwnedProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=d=5", "-c:v",
                  "mpeg4", "-f", "rtp", "-rtpflags", "send_bye",
                  QStringLiteral("rtp://127.0.0.1:%1").arg(rtp.localPort())});
    ASSERT_TRUE(ffmpeg.waitForStarted(10000));

    std::vector<SenderReport> reports;
    // RTP datagrams are read and thrown away so that they do not pile up in the socket; the RTCP
    // datagrams are parsed.
    const auto drain = [&] {
        while (rtp.hasPendingDatagrams())
            rtp.readDatagram(nullptr, 0);
        while (rtcp.hasPendingDatagrams()) {
            QByteArray datagram(int(rtcp.pendingDatagramSize()), '\0');
            const qint64 got = rtcp.readDatagram(datagram.data(), datagram.size());
            if (got > 0) {
                // The buffer was sized from the announced length; cutting it to the bytes received
                // keeps the parser from reading the zero filling.
                datagram.truncate(int(got));
                parseSenderReports(datagram, &reports);
            }
        }
    };
    QElapsedTimer guard;
    guard.start();
    // Waiting 20 ms at a time also paces the draining. The guard ends the loop after 60 seconds if
    // ffmpeg hangs, and the exit checks below then fail.
    while (!ffmpeg.waitForFinished(20) && guard.elapsed() < 60000)
        drain();
    // The final report may arrive between the last round of the loop and the end of the process,
    // so the sockets are emptied once more.
    drain();
    ASSERT_EQ(ffmpeg.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    // Two reports are the minimum for one comparison; with fewer the loop below would pass without
    // checking anything.
    ASSERT_GE(reports.size(), 2u);

    const NTPTimestamp oneMs = NTPTimestamp::fromMilliseconds(1);
    for (size_t k = 0; k + 1 < reports.size(); ++k) {
        SCOPED_TRACE(k);
        const SenderReport& a = reports[k];
        const SenderReport& b = reports[k + 1];
        EXPECT_EQ(a.ssrc, b.ssrc);
        EXPECT_GT(b.ntp, a.ntp + NTPTimestamp::fromMilliseconds(1000)) << "reports too close to tell anything";

        ClockToNtpMapper32 m32(90000);
        // One report becomes the reference and the next one's RTP time must map to the NTP time
        // the sender stated for it.
        m32.setTimeBase(a.ntp, a.rtp);
        const NTPTimestamp mapped = m32.clockToNtp(b.rtp, 100);
        // The smaller timestamp is subtracted from the larger, since a negative difference of
        // these unsigned values would look huge.
        EXPECT_LT(mapped > b.ntp ? mapped - b.ntp : b.ntp - mapped, oneMs)
            << "mapped " << mapped.toString(false).toStdString() << " reported " << b.ntp.toString(false).toStdString();
        // 90 ticks at 90 kHz are the same millisecond, seen from the inverse direction.
        EXPECT_LE(std::abs(qint32(m32.ntpToClock(b.ntp) - b.rtp)), 90);

        ClockToNtpMapper64 m64(90000);
        m64.setTimeBase(a.ntp, a.rtp);
        // The RTP difference is taken in 32 bits and then added in 64, which carries the clock
        // over a wrap between the two reports.
        EXPECT_EQ(m64.clockToNtp(quint64(a.rtp) + quint32(b.rtp - a.rtp), 100), mapped);
    }
}

// ---------------------------------------------------------------------------
// DateTimeExt

TEST(DateTimeExt, DiffPtsTable)
{
    // PTS values repeat after 600 seconds at 2^32 units per second. DiffPts counts forward from
    // pts1 to pts2 within that circle, so 20 to 10 is the modulus less 10.
    const qint64 modulus = Q_INT64_C(600) << 32;
    struct Case
    {
        qint64 pts1;
        qint64 pts2;
        qint64 diff;
        int warnings;
    };
    const Case cases[] = {
        {10, 20, 10, 0},
        {20, 10, modulus - 10, 0},
        {0, 0, 0, 0},
        {modulus - 1, 0, 1, 0},
        {0, modulus - 1, modulus - 1, 0},
        {modulus, 0, 0, 1},              // out of range, computed all the same
        {-1, 5, 6, 1},                   // negative counts as out of range too
        {5, -1, -1 - 5 + modulus, 1},
        {modulus, modulus + 3, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pts1 << " -> " << c.pts2);
        MessageCapture log;
        EXPECT_EQ(DateTimeExt::DiffPts(c.pts1, c.pts2), c.diff);
        // Each value outside 0 to modulus - 1 is warned about separately, hence two warnings when
        // both are out of range.
        EXPECT_EQ(log.count(QtWarningMsg, "DateTimeExt::DiffPts pts"), c.warnings);
    }
    MessageCapture log;
    DateTimeExt::DiffPts(-7, 0);
    EXPECT_EQ(log.matching(QtWarningMsg, "out of range"), QStringList{"DateTimeExt::DiffPts pts1 out of range: -7"});
}

TEST(DateTimeExt, DiffMSecsAgreesWithQt)
{
    QRandomGenerator rng(31);
    const QDateTime base(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < 20000; ++i) {
        // toOffsetFromUtc keeps the instant and changes how it is written, so mixed offsets must
        // not affect the distance. The second operand uses half-hour offsets to cover zones that
        // are not whole hours.
        const QDateTime a = base.addMSecs(qint64(rng.generate64() % (Q_UINT64_C(200) * 365 * 86400000)))
                                .toOffsetFromUtc(rng.bounded(-14, 15) * 3600);
        const QDateTime b = base.addMSecs(qint64(rng.generate64() % (Q_UINT64_C(200) * 365 * 86400000)))
                                .toOffsetFromUtc(rng.bounded(-14, 15) * 1800);
        ASSERT_EQ(DateTimeExt::DiffMSecs(a, b), a.msecsTo(b));
        ASSERT_EQ(DateTimeExt::DiffMSecs(b, a), -a.msecsTo(b));
    }
    // Same instant in two zones, across a date line.
    const QDateTime utc(QDate(2020, 3, 1), QTime(1, 0), Qt::UTC);
    EXPECT_EQ(DateTimeExt::DiffMSecs(utc, utc.toOffsetFromUtc(-5 * 3600)), 0);
}

TEST(DateTimeExt, MonotonicClocksAgreeWithTheStandardSteadyClock)
{
    using namespace std::chrono;
    for (int i = 0; i < 100; ++i) {
        // The two steady clock readings bracket the calls, so the results must lie between them
        // however long the thread was held up.
        const auto before = steady_clock::now().time_since_epoch();
        const quint32 ms = DateTimeExt::getMonotonicTimeMs();
        const quint32 us = DateTimeExt::getMonotonicTimeUs();
        const auto after = steady_clock::now().time_since_epoch();

        const quint32 msBefore = quint32(duration_cast<milliseconds>(before).count());
        const quint32 msAfter = quint32(duration_cast<milliseconds>(after).count());
        // Both sides are measured from the first reading, so the comparison also holds when the
        // 32-bit value wraps, which microseconds do about every 71.6 minutes.
        ASSERT_LE(ms - msBefore, msAfter - msBefore);
        const quint32 usBefore = quint32(duration_cast<microseconds>(before).count());
        const quint32 usAfter = quint32(duration_cast<microseconds>(after).count());
        ASSERT_LE(us - usBefore, usAfter - usBefore);
    }
}

// Readings handed out by scriptedClock. The script and its index are shared between tests, so both
// must be set before a scripted clock is used.
std::vector<quint32> s_scriptedClock;
size_t s_scriptedIndex = 0;

quint32 scriptedClock()
{
    // at() throws once the script is used up, so a surplus clock read fails the test instead of
    // returning garbage.
    return s_scriptedClock.at(s_scriptedIndex++);
}

TEST(DateTimeExt, MonotonicTime64CountsWraps)
{
    s_scriptedClock = {5, 0xFFFFFF00u, 0xFFFFFFFFu, 3, 3, 0x80000000u, 7, 0xFFFFFFFFu, 0};
    s_scriptedIndex = 0;
    DateTimeExt::MonotonicTime64 clock(&scriptedClock);
    const quint64 w = Q_UINT64_C(1) << 32;
    // A reading lower than the one before counts as a wrap and adds 2^32: 0xFFFFFFFF to 3 gives w
    // + 3. The repeated 3 adds nothing, and 0x80000000 to 7 is the second wrap.
    const std::vector<quint64> expected = {5, 0xFFFFFF00u, 0xFFFFFFFFu, w + 3, w + 3, w + 0x80000000u, 2 * w + 7,
                                           2 * w + 0xFFFFFFFFu, 3 * w};
    for (quint64 e : expected)
        EXPECT_EQ(clock(), e);

    // With the real clock it never decreases.
    DateTimeExt::MonotonicTime64 real;
    quint64 last = real();
    for (int i = 0; i < 1000; ++i) {
        const quint64 now = real();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(DateTimeExt, TimeDiffIsWrapSafe)
{
    // 0xFFFFFF9C is 100 below the wrap, so reading 50 gives 150 and reading 80 gives 180. The last
    // reading lies 16 before the second start and must come out as -16.
    s_scriptedClock = {0xFFFFFF9Cu, 50, 80, 0x7FFFFFF0u, 0x7FFFFFF0u, 0x7FFFFFE0u};
    s_scriptedIndex = 0;
    DateTimeExt::TimeDiff diff(&scriptedClock);
    EXPECT_EQ(diff.end(), 0); // not started: no clock read
    diff.start();             // 0xFFFFFF9C
    EXPECT_EQ(diff.end(), 150);
    EXPECT_EQ(diff.end(), 180); // repeated end does not reset
    diff.start();               // 0x7FFFFFF0
    EXPECT_EQ(diff.end(), 0);
    EXPECT_EQ(diff.end(), -16);
    // Six readings for two starts and four started ends confirm that the very first end did not
    // touch the clock.
    EXPECT_EQ(s_scriptedIndex, s_scriptedClock.size());
}

// Written from a signal handler, where taking a lock or allocating memory could deadlock.
std::atomic<int> s_signalsSeen{0};

void countSignal(int)
{
    s_signalsSeen.fetch_add(1);
}

TEST(DateTimeExt, SleepsResumeAfterASignal)
{
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = &countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: nanosleep returns EINTR
    // The handler applies to the whole process and must be in place before the first signal, whose
    // default action would end the test program.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    struct Case
    {
        const char* name;
        std::function<void()> sleep;
    };
    const Case cases[] = {
        {"msleep", [] { DateTimeExt::msleep(200); }},
        {"usleep", [] { DateTimeExt::usleep(200000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_signalsSeen = 0;
        std::atomic<bool> asleep{false};
        std::atomic<qint64> sleptMs{0};
        std::thread sleeper([&] {
            QElapsedTimer timer;
            timer.start();
            // Set just before sleeping, so the signals do not start before the thread is up; the
            // 30 ms pauses then give it time to enter the sleep.
            asleep = true;
            c.sleep();
            sleptMs = timer.elapsed();
        });
        while (!asleep)
            std::this_thread::yield();
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // The handle stays valid until join. The three signals fall at roughly 30, 60 and 90
            // ms, well within the 200 ms sleep.
            pthread_kill(sleeper.native_handle(), SIGUSR1);
        }
        sleeper.join();
        // One signal is enough, as pending signals of the same kind may merge into one.
        EXPECT_GE(s_signalsSeen.load(), 1);
        // A sleep that gave up on EINTR would last about 30 ms; the full 200 ms require it to go
        // on with the remaining time.
        EXPECT_GE(sleptMs.load(), 200);
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

// ---------------------------------------------------------------------------
// Presentation-interval registry

TEST(PresentationInterval, RegistryTable)
{
    const QString group = QStringLiteral("Registry table group");
    // Non-zero starting values show that a failed lookup overwrites the outputs with zero rather
    // than leaving them alone.
    NTPTimestamp begin = raw(77);
    NTPTimestamp end = raw(78);
    EXPECT_FALSE(getPresentationInterval(group, &begin, &end));
    EXPECT_EQ(begin.toHostByteOrder(), 0u);
    EXPECT_EQ(end.toHostByteOrder(), 0u);

    emitPresentationInterval(group, raw(10), raw(20));
    EXPECT_TRUE(getPresentationInterval(group, &begin, &end));
    EXPECT_EQ(NTPRange(begin, end), NTPRange(raw(10), raw(20)));

    // Replaced, not merged.
    emitPresentationInterval(group, raw(30), raw(25));
    NTPRange range;
    EXPECT_TRUE(getPresentationInterval(group, &range));
    // The end lies before the begin here: the registry stores the pair as given and neither sorts
    // nor rejects it.
    EXPECT_EQ(range, NTPRange(raw(30), raw(25)));

    // Exact, case-sensitive names.
    EXPECT_FALSE(getPresentationInterval(group.toUpper(), &range));
    // The range still held 30 to 25 from the previous lookup, so a miss has to reset it.
    EXPECT_EQ(range, NTPRange());
    EXPECT_FALSE(getPresentationInterval(group + QLatin1Char(' '), nullptr, nullptr));

    // Null pointers are skipped.
    EXPECT_TRUE(getPresentationInterval(group, nullptr, &end));
    EXPECT_EQ(end, raw(25));
    EXPECT_TRUE(getPresentationInterval(group, &begin, nullptr));
    EXPECT_EQ(begin, raw(30));
    EXPECT_TRUE(getPresentationInterval(group, static_cast<NTPRange*>(nullptr)));

    // Ending a group removes its entry, so a later lookup reports a miss instead of the last
    // interval.
    donePresentationGroup(group);
    EXPECT_FALSE(getPresentationInterval(group, &begin, &end));
    EXPECT_EQ(begin.toHostByteOrder(), 0u);
    EXPECT_EQ(end.toHostByteOrder(), 0u);
    donePresentationGroup(group); // no entry: no effect
    EXPECT_FALSE(getPresentationInterval(group, &range));
}

TEST(PresentationInterval, ReadersNeverSeeTornIntervals)
{
    // Groups are set and ended while four readers read them: a reader sees a whole interval or
    // no group, never parts of two writes. The writer goes on until every reader has seen both
    // many times, so a busy machine that starves the readers cannot end the test early; the hang
    // guard only bounds a reader that never gets a turn.
    const QStringList groups = {QStringLiteral("LIVE"), QStringLiteral("Torn A"), QStringLiteral("Torn B")};
    // A floor of 20000 writes keeps the test busy even if the readers reach their counts early.
    constexpr int kMinWrites = 20000;
    constexpr int kWantedEach = 200;
    constexpr int kReaders = 4;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    // One counter per reader, because a shared total could be met by a single fast reader while
    // another got no turn.
    std::array<std::atomic<int>, kReaders> present{};
    std::array<std::atomic<int>, kReaders> absent{};
    const auto everyReaderSawBoth = [&] {
        for (int r = 0; r < kReaders; ++r)
            if (present[r] < kWantedEach || absent[r] < kWantedEach)
                return false;
        return true;
    };

    std::thread writer([&] {
        QElapsedTimer guard;
        guard.start();
        for (int i = 0; i < kMinWrites || (!everyReaderSawBoth() && !guard.hasExpired(60000)); ++i) {
            const QString& g = groups.at(i % groups.size());
            // 7 and 3 have no common factor, so the removals reach the three groups in turn:
            // writes 0, 7 and 14 end groups 0, 1 and 2.
            if (i % 7 == 0)
                donePresentationGroup(g);
            else
                emitPresentationInterval(g, raw(quint64(i) * kSec), raw(quint64(i) * kSec + 1000));
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (writing) {
                NTPRange range;
                // With four readers on three groups, readers 0 and 3 compete for the same one.
                if (getPresentationInterval(groups.at(r % groups.size()), &range)) {
                    present[r].fetch_add(1);
                    if (range.end.toHostByteOrder() - range.begin.toHostByteOrder() != 1000)
                        torn.fetch_add(1);
                } else {
                    absent[r].fetch_add(1);
                    // A miss must give the default range; anything else would be a half-removed
                    // entry.
                    if (range != NTPRange())
                        torn.fetch_add(1);
                }
            }
        });
    }
    // The writer is joined first because the readers run until it clears the flag.
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_GE(present[r].load(), kWantedEach) << "reader " << r;
        EXPECT_GE(absent[r].load(), kWantedEach) << "reader " << r;
    }
    for (const QString& g : groups)
        donePresentationGroup(g);
}

// A mixer or video thread may still report while the process exits on its own (a lost X
// connection ends the program with exit()): the registry outlives the static destructors.
TEST(PresentationInterval, ReportsWhileTheProcessExits)
{
    // The test runs in two roles: with the variable set it is the child that exits while
    // reporting, otherwise the parent that starts such children.
    if (qEnvironmentVariableIsSet("ZOL_TEST_EXITING_REPORTER")) {
        std::thread([] {
            for (quint64 i = 0;; ++i)
                emitPresentationInterval(QStringLiteral("Exiting"), raw(i * kSec), raw(i * kSec + 1000));
        }).detach();
        // Gives the detached thread time to start, so that it is writing while exit runs the
        // static destructors.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::exit(0);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable goes into a copy of the environment, so the parent does not take the child's
    // role itself.
    environment.insert(QStringLiteral("ZOL_TEST_EXITING_REPORTER"), QStringLiteral("1"));
    // The outcome depends on how the thread and the exit overlap, so one clean run says little.
    for (int run = 0; run < 3; ++run) {
        const ChildResult child
            = runThisTestBinary({ QStringLiteral("--gtest_filter=PresentationInterval.ReportsWhileTheProcessExits") },
                environment);
        ASSERT_TRUE(child.finished);
        EXPECT_EQ(child.exitCode, 0) << qPrintable(child.output.right(3000));
        // The exit may end the process before the sanitizer's report has ended it.
        EXPECT_FALSE(child.output.contains(QStringLiteral("AddressSanitizer"))) << qPrintable(child.output.right(3000));
        // Qt prints this text when a mutex is destroyed while held, which would happen if the
        // registry's lock were torn down under the reporting thread.
        EXPECT_FALSE(child.output.contains(QStringLiteral("destroying locked")));
    }
}

// ---------------------------------------------------------------------------
// Clock ticker

// A ticker on a scripted clock: sleeping advances the clock, and each tick
// may advance it further (the time onTick takes) or step it.
class ScriptedTicker : public ClockTickerThread
{
public:
    struct Tick
    {
        quint32 due;
        // Clock reading on entry to onTick, before the action changes it; the difference from due
        // is the lateness.
        quint32 now;
        // Messages about missed ticks logged up to this tick, or 0 if no capture was given.
        int missedLogs;
    };

    ScriptedTicker(MessageCapture* log, size_t wanted) : m_log(log), m_wanted(wanted)
    {
        // The ticker gets its time and its sleep from these two functions, so a 40 ms sleep takes
        // no real time but moves m_now by 40.
        setTimeSource([this] { return m_now; },
                      [this](quint32 ms) {
                          m_now += ms;
                          m_sleeps.push_back(ms);
                          if (m_ticks.size() >= m_wanted)
                              QThread::msleep(1); // enough recorded; do not spin while the test stops us
                      });
    }
    // The thread calls onTick and uses the members below, so it has to end before they are
    // destroyed.
    ~ScriptedTicker() override { stop(); }

    // Runs on the ticker thread after the tick has been recorded; the index counts from 0.
    std::function<void(ScriptedTicker&, size_t index)> action;
    quint32 m_now = 1000;
    // Released once, at the last wanted tick. With m_wanted 0, or a ticker stopped early, it is
    // not released and must not be waited for.
    QSemaphore enough;

    // Read these only after stop().
    std::vector<Tick> ticks() const { return m_ticks; }
    std::vector<quint32> sleeps() const { return m_sleeps; }

protected:
    void onTick(unsigned due) override
    {
        // The thread keeps ticking until stop takes effect; ignoring the surplus makes the record
        // length exact.
        if (m_ticks.size() >= m_wanted)
            return;
        // Recorded before the action, so a clock change made by the action shows up in the next
        // tick.
        m_ticks.push_back({due, m_now, m_log ? m_log->count(QtDebugMsg, "missed") : 0});
        if (action)
            action(*this, m_ticks.size() - 1);
        if (m_ticks.size() == m_wanted)
            enough.release();
    }

private:
    MessageCapture* m_log;
    size_t m_wanted;
    std::vector<Tick> m_ticks;
    std::vector<quint32> m_sleeps;
};

// Distances between neighbouring due times, one fewer than there are ticks. Unsigned subtraction
// keeps them right across a clock wrap.
std::vector<quint32> dueSteps(const std::vector<ScriptedTicker::Tick>& ticks)
{
    std::vector<quint32> steps;
    for (size_t i = 1; i < ticks.size(); ++i)
        steps.push_back(ticks[i].due - ticks[i - 1].due);
    return steps;
}

TEST(ClockTickerThread, SlowTicksAreSkippedOnTheGrid)
{
    MessageCapture log;
    ScriptedTicker ticker(&log, 6);
    // The tick due at 1040 ends at 1140. The grid points 1080 and 1120 have passed, so the next
    // one is due at 1160, 120 ms after the last.
    ticker.action = [](ScriptedTicker& t, size_t) { t.m_now += 100; }; // onTick takes 100 ms
    ASSERT_TRUE(ticker.start(40));
    ticker.enough.acquire();
    ticker.stop();

    const auto ticks = ticker.ticks();
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks[0].due, 1040u); // one interval after start
    EXPECT_THAT(dueSteps(ticks), testing::Each(120u));
    for (size_t i = 0; i < ticks.size(); ++i) {
        // Each slow tick is followed by one message, so tick 0 has seen none and tick 5 has seen
        // five.
        EXPECT_EQ(ticks[i].missedLogs, int(i)) << "a missed-ticks line before tick " << i;
        EXPECT_EQ(ticks[i].now, ticks[i].due) << "woke exactly at the due time";
    }
    EXPECT_EQ(log.matching(QtDebugMsg, "missed").value(0), QStringLiteral("ClockTickerThread::run() missed 2 ticks"));
    EXPECT_EQ(log.count(QtWarningMsg, "unexpected"), 0);
}

TEST(ClockTickerThread, IntervalChangesTakeEffectAtTheNextTick)
{
    ScriptedTicker ticker(nullptr, 6);
    ticker.action = [](ScriptedTicker& t, size_t index) {
        if (index == 2)
            t.setTickIntervalMSec(10);
    };
    ASSERT_TRUE(ticker.start(40));
    ticker.enough.acquire();
    ticker.stop();
    // The change is made during tick 2, due at 1120. The next due time already uses it and is
    // 1130, without a remaining 40 ms step.
    EXPECT_THAT(dueSteps(ticker.ticks()), testing::ElementsAre(40u, 40u, 10u, 10u, 10u));
    EXPECT_EQ(ticker.getTickIntervalMSec(), 10u);
}

TEST(ClockTickerThread, AClockThatStepsBackIsResynchronised)
{
    MessageCapture log;
    ScriptedTicker ticker(&log, 5);
    // After tick 1 the next due time is 1120. With the clock back at 580 that would mean sleeping
    // 540 ms, so the ticker starts a new grid from the present time.
    ticker.action = [](ScriptedTicker& t, size_t index) {
        if (index == 1)
            t.m_now -= 500;
    };
    ASSERT_TRUE(ticker.start(40));
    ticker.enough.acquire();
    ticker.stop();

    const auto ticks = ticker.ticks();
    // Tick 1 at 1080, the clock reads 580: sleep would be 540 > 5 intervals.
    EXPECT_EQ(log.matching(QtWarningMsg, "unexpected"),
              QStringList{"ClockTickerThread::run(): unexpected time measure sleep = 540, ticks = 1"});
    EXPECT_EQ(ticks[2].due, 580u + 40u); // now plus one interval
    // The third sleep is one plain interval: the excessive one was dropped, not carried out.
    EXPECT_EQ(ticker.sleeps().at(2), 40u);
    EXPECT_EQ(ticks[3].due - ticks[2].due, 40u);
    EXPECT_EQ(log.count(QtDebugMsg, "missed"), 0);
}

TEST(ClockTickerThread, IntervalZeroIsRefused)
{
    MessageCapture log;
    ScriptedTicker ticker(nullptr, 1);
    // The refusal happens before a thread is started, so the same ticker can be started properly
    // afterwards.
    EXPECT_FALSE(ticker.start(0));
    EXPECT_FALSE(ticker.isRunning());
    EXPECT_EQ(log.count(QtWarningMsg, "ClockTickerThread::start: interval 0"), 1);

    ASSERT_TRUE(ticker.start(40));
    EXPECT_FALSE(ticker.setTickIntervalMSec(0));
    // A refused interval leaves the running one in force.
    EXPECT_EQ(ticker.getTickIntervalMSec(), 40u);
    EXPECT_EQ(log.count(QtWarningMsg, "ClockTickerThread::setTickIntervalMSec: interval 0"), 1);
    ticker.enough.acquire();
    ticker.stop();
    EXPECT_FALSE(ticker.isRunning());
}

TEST(ClockTickerThread, StopFromInsideOnTickAndRestart)
{
    ScriptedTicker ticker(nullptr, 3);
    ticker.action = [](ScriptedTicker& t, size_t index) {
        if (index == 1)
            t.stop(); // must not wait for itself
    };
    ASSERT_TRUE(ticker.start(40));
    // The thread ends itself after tick 1, so the third wanted tick does not come and the
    // semaphore would block. Waiting for the thread with a time limit catches a stop that waits
    // for itself.
    ASSERT_TRUE(ticker.wait(10000));
    EXPECT_EQ(ticker.ticks().size(), 2u);

    // start on a running ticker stops it first.
    ScriptedTicker again(nullptr, 0);
    ASSERT_TRUE(again.start(40));
    ASSERT_TRUE(again.start(25));
    EXPECT_TRUE(again.isRunning());
    EXPECT_EQ(again.getTickIntervalMSec(), 25u);
    again.stop();
    EXPECT_TRUE(again.isFinished());
}

// A tick counts as missed once the ticker is 15/16 of an interval or more behind its due time.
TEST(ClockTickerThread, ATickIsMissedFromFifteenSixteenthsOfAnIntervalLate)
{
    // 15/16 of 16 ms is 15 ms and of 160 ms is 150 ms. The pairs sit on either side of these
    // limits: 149 ms late keeps the 160 ms step, 150 ms late skips one tick and doubles it.
    const struct
    {
        unsigned interval;
        quint32 takes; // how long each onTick runs
        quint32 step; // between due times
        bool missed;
    } cases[] = {
        { 16, 14, 16, false },
        { 16, 15, 32, true },
        { 160, 149, 160, false },
        { 160, 150, 320, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " ms, onTick takes " << c.takes << " ms");
        MessageCapture log;
        ScriptedTicker ticker(&log, 4);
        ticker.action = [&c](ScriptedTicker& t, size_t) { t.m_now += c.takes; };
        ASSERT_TRUE(ticker.start(c.interval));
        ticker.enough.acquire();
        ticker.stop();
        EXPECT_THAT(dueSteps(ticker.ticks()), testing::Each(c.step));
        EXPECT_EQ(log.count(QtDebugMsg, "ClockTickerThread::run() missed 1 ticks") > 0, c.missed);
    }
}

// start() from inside onTick would wait for a thread start that never comes: refused.
TEST(ClockTickerThread, StartFromInsideOnTickIsRefusedWithAWarning)
{
    if (rerunCurrentTestInChild("ZOL_TEST_TICKER_START_CHILD"))
        return; // a hung ticker ends only with the child
    MessageCapture log;
    ScriptedTicker ticker(nullptr, 4);
    // -1 means the action did not run, 0 that start was refused and 1 that it was accepted, so a
    // missing call cannot pass for a refusal.
    std::atomic<int> result { -1 };
    ticker.action = [&result](ScriptedTicker& t, size_t index) {
        if (index == 1)
            result = t.start(25) ? 1 : 0;
    };
    ASSERT_TRUE(ticker.start(40));
    if (!ticker.enough.tryAcquire(1, 10000)) {
        ADD_FAILURE() << "start() from inside onTick hung the ticker";
        // _Exit does not flush stdio buffers, so the failure message would be lost without this.
        std::fflush(stdout);
        // A normal return would run the ticker's destructor, whose stop would wait for the hung
        // thread.
        std::_Exit(1);
    }
    ticker.stop();
    EXPECT_EQ(result.load(), 0);
    // The refused start must not leave its 25 ms behind; the ticker goes on with 40 ms steps.
    EXPECT_EQ(ticker.getTickIntervalMSec(), 40u);
    EXPECT_THAT(dueSteps(ticker.ticks()), testing::Each(40u));
    EXPECT_EQ(log.count(QtWarningMsg, "ClockTickerThread::start: refused from inside onTick"), 1);
}

// The same on the real monotonic clock: ticks stay on the 40 ms grid.
class SlowTicker : public ClockTickerThread
{
public:
    ~SlowTicker() override { stop(); }
    QSemaphore enough;
    std::vector<quint32> dues; // read only after stop()

protected:
    void onTick(unsigned due) override
    {
        // Stored before the semaphore is released and before the long sleep, so four due times
        // exist once the waiting test wakes.
        dues.push_back(due);
        if (dues.size() == 4)
            enough.release();
        QThread::msleep(100);
    }
};

TEST(ClockTickerThread, RealClockTicksStayOnTheGridAndStopIsPrompt)
{
    MessageCapture log;
    SlowTicker ticker;
    // The start time is not visible from outside, so it is bracketed: the first due time must be
    // at least before + 40 and at most after + 40.
    const quint32 before = DateTimeExt::getMonotonicTimeMs();
    ASSERT_TRUE(ticker.start(40));
    const quint32 after = DateTimeExt::getMonotonicTimeMs();
    ticker.enough.acquire();

    QElapsedTimer stopping;
    stopping.start();
    ticker.stop();
    const qint64 stopMs = stopping.elapsed();
    EXPECT_TRUE(ticker.isFinished());
    // At most one sleep (<= 5 intervals) plus one onTick, with ample slack.
    EXPECT_LT(stopMs, 1500);

    ASSERT_GE(ticker.dues.size(), 4u);
    EXPECT_GE(ticker.dues[0] - before, 40u);
    // The cast to signed keeps a due time slightly earlier than expected from turning into a huge
    // unsigned value.
    EXPECT_LE(qint32(ticker.dues[0] - after), 40);
    for (size_t i = 1; i < ticker.dues.size(); ++i) {
        const quint32 step = ticker.dues[i] - ticker.dues[i - 1];
        // The thread may wake late and skip further points, so the step may be 120, 160 or more,
        // but it remains a multiple of 40.
        EXPECT_EQ(step % 40, 0u) << "step " << step;
        EXPECT_GE(step, 120u) << "a 100 ms tick cannot be followed sooner than the next free grid point";
    }
    // Four ticks have three gaps, and each gap of 100 ms or more skips grid points and logs it.
    EXPECT_GE(log.count(QtDebugMsg, "ClockTickerThread::run() missed"), 3);
}

} // namespace

// Qt's own pattern formatting, used by this one thread only, is the oracle for the fixed texts.
TEST(DateTimeExtText, FixedFormsAgreeWithQtAndInvalidInputGivesEmptyText)
{
    QDateTime t(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime last(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC);
    int compared = 0;
    // The uneven step of about 7.2 days varies the hour, minute, second and millisecond along with
    // the date, and gives a little over 10000 samples in 200 years.
    for (; t < last; t = t.addMSecs(qint64(173) * 3600000 + 13 * 60000 + 7123), ++compared) {
        ASSERT_EQ(DateTimeExt::dayText(t.date()), t.toString(QStringLiteral("yyyyMMdd")));
        ASSERT_EQ(DateTimeExt::clockText(t.time()), t.toString(QStringLiteral("hh:mm:ss.zzz")));
        ASSERT_EQ(DateTimeExt::isoText(t), t.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")));
        ASSERT_EQ(DateTimeExt::compactText(t), t.toString(QStringLiteral("yyyyMMdd_hhmmsszzz")));
        // Reading the day text back must give the same date, which ties the parser to the writer.
        ASSERT_EQ(DateTimeExt::parseDayText(DateTimeExt::dayText(t.date())), t.date());
    }
    EXPECT_GT(compared, 10000);

    EXPECT_EQ(DateTimeExt::dayText(QDate()), QString());
    EXPECT_EQ(DateTimeExt::clockText(QTime()), QString());
    EXPECT_EQ(DateTimeExt::isoText(QDateTime()), QString());
    EXPECT_EQ(DateTimeExt::compactText(QDateTime()), QString());
    // Too short, too long, with separators, 30 February, a letter O in place of a zero, and empty:
    // the parser takes exactly eight digits that form a real date.
    for (const char* refused : { "2026031", "202603011", "2026-3-1", "20260230", "2026O301", "" })
        EXPECT_FALSE(DateTimeExt::parseDayText(QString::fromLatin1(refused)).isValid()) << refused;
}
