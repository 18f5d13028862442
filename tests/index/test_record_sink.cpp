// The record sink writing units: media files where the unit times say, one index entry per unit
// naming exactly its bytes (read back by an independent Python reader), and acknowledgements only
// for what is stored.
#include "RecordSinkHarness.h"
#include "TrackThreadProbes.h"

#include "LogCapture.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

using namespace RecordSinkHarness;

namespace {

TEST(RecordSinkTest, LinearRecordingStoresEachUnitInTheFileOfItsPeriod)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    RingChecks checks;
    LogCapture logs;
    RECORDSink sink = probeSink(root, "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "ctx");

    // 400 ms units across a minute and an hour boundary.
    const NTPTimestamp t0 = utc("2026-03-01T10:59:58.000Z");
    QList<Unit> units;
    for (int k = 0; k < 10; ++k) {
        const Unit unit{ plusMs(t0, 400 * k), plusMs(t0, 400 * (k + 1)), unitBytes(k, 1000 + 37 * k) };
        units << unit;
        putUnit(sink, unit.begin, unit.end, unit.data, 100 + k);
    }
    ASSERT_TRUE(log.waitForAck(109));
    EXPECT_EQ(log.acks(), (QList<quint64>{ 100, 101, 102, 103, 104, 105, 106, 107, 108, 109 }));
    EXPECT_EQ(log.lines().value(0), "state 7 4 3600 0 0 'ctx'");

    QStringList expected;
    for (const Unit& unit : units)
        expected << storedLine(unit.begin, unit.end, unit.data);
    EXPECT_EQ(storedUnits(root, "cam1"), expected);

    // Contiguous byte ranges from 0 in each of the two files; nothing else in them.
    const QString track = trackDirectory(root, "cam1");
    const QString first = track + "/2026/03/01/10/cam1_59.video.0";
    const QString second = track + "/2026/03/01/11/cam1_00.video.0";
    const QString day = indexDirectory(root, "cam1") + "/20260301.idx";
    EXPECT_EQ(sqliteCliQuery(day, "SELECT fileIndex, ptrBegin, ptrEnd FROM MediaIndex ORDER BY tsBegin;"),
        "59|0|1000\n59|1000|2037\n59|2037|3111\n59|3111|4222\n59|4222|5370\n"
        "0|0|1185\n0|1185|2407\n0|2407|3666\n0|3666|4962\n0|4962|6295\n");
    EXPECT_EQ(QFileInfo(first).size(), 5370);
    EXPECT_EQ(QFileInfo(second).size(), 6295);
    EXPECT_EQ(sink.getCurFilename(), second);
    EXPECT_TRUE(openInProcess(second));
    EXPECT_FALSE(openInProcess(first));

    // The first unit ran a ring check at once, with the linear ring time.
    EXPECT_EQ(checks.taken(), QStringList{ "3600 " + hexTime(units[0].end) });
    EXPECT_EQ(timeline(sink), hexTime(t0) + "-" + hexTime(units.last().end));

    // A unit without data closes the media file; the next unit of the period appends to it.
    const NTPTimestamp t1 = units.last().end;
    putUnit(sink, t1, plusMs(t1, 40), QByteArray(), 200);
    ASSERT_TRUE(log.waitForAck(200));
    EXPECT_FALSE(openInProcess(second));
    const QByteArray more = unitBytes(77, 500);
    putUnit(sink, plusMs(t1, 40), plusMs(t1, 80), more, 201);
    ASSERT_TRUE(log.waitForAck(201));
    EXPECT_TRUE(openInProcess(second));
    EXPECT_EQ(storedUnits(root, "cam1").value(10), storedLine(plusMs(t1, 40), plusMs(t1, 80), more));
    EXPECT_EQ(sqliteCliQuery(day, "SELECT ptrBegin, ptrEnd FROM MediaIndex ORDER BY tsBegin DESC LIMIT 1;"),
        "6295|6795\n");

    // End of stream closes the file and both sessions; the file name goes at the next callback.
    ASSERT_TRUE(endOfStream(sink, log, 300, plusMs(t1, 80)));
    EXPECT_FALSE(openInProcess(second));
    putUnit(sink, plusMs(t1, 80), plusMs(t1, 90), QByteArray(), 301);
    ASSERT_TRUE(log.waitForAck(301));
    EXPECT_EQ(sink.getCurFilename(), QString());
    EXPECT_EQ(logs.count(QtDebugMsg, "RECORDSink::run: index and media file close group[site/cam1]"), 1);

    // A unit past the next check time runs the next ring check; it measures the track in whole
    // seconds from its first entry to the unit's end: 150.4 s.
    const NTPTimestamp late = plusMs(t0, 150000);
    putUnit(sink, late, plusMs(late, 400), unitBytes(90, 300), 400);
    ASSERT_TRUE(log.waitForAck(400));
    EXPECT_EQ(checks.taken(), QStringList{ "3600 " + hexTime(plusMs(late, 400)) });
    quint64 ringTime = 0;
    quint64 currentRingSeconds = 0;
    quint64 meanBandWidth = 0;
    sink.getParameterForSessionParameterCalculation(ringTime, currentRingSeconds, meanBandWidth);
    EXPECT_EQ(ringTime, 3600u);
    EXPECT_EQ(currentRingSeconds, 150u);
}

TEST(RecordSinkTest, AcknowledgesOnlyWhatIsStored)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    RingChecks checks;
    RECORDSink sink = probeSink(root, "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 60, 0, 0, "");
    const QString day = indexDirectory(root, "cam1") + "/20260301.idx";

    // One unit in flight: each acknowledgement comes without a later unit to push it out.
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    for (int k = 0; k < 1000; ++k) {
        putUnit(sink, plusMs(t0, 40 * k), plusMs(t0, 40 * (k + 1)), unitBytes(k, 64), k);
        ASSERT_TRUE(log.waitForAck(k)) << k;
    }
    EXPECT_EQ(log.acks().size(), 1000);
    EXPECT_EQ(sqliteCliQuery(day, "SELECT count(*), sum(ptrEnd - ptrBegin) FROM MediaIndex;"), "1000|64000\n");

    // Not meant to be stored, acknowledged when handled: a unit sent again, a unit while stopped.
    log.clear();
    putUnit(sink, plusMs(t0, 40 * 7), plusMs(t0, 40 * 8), unitBytes(7, 64), 5000);
    ASSERT_TRUE(log.waitForAck(5000));
    sink.setRecordingState(RECORDSink::Stopped, 0, 0, 0, "");
    putUnit(sink, plusMs(t0, 40000), plusMs(t0, 40040), unitBytes(1, 64), 5001);
    ASSERT_TRUE(log.waitForAck(5001));
    EXPECT_EQ(sqliteCliQuery(day, "SELECT count(*) FROM MediaIndex;"), "1000\n");
}

TEST(RecordSinkTest, AnIndexThatCannotBeOpenedLosesUnitsAndLeavesNoTimeLine)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    RingChecks checks;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    {
        RECORDSink first = probeSink(root, "cam1");
        SignalLog log(&first);
        first.setRecordingState(RECORDSink::Linear, 60, 0, 0, "");
        putUnit(first, t0, plusMs(t0, 40), unitBytes(1, 100), 1);
        ASSERT_TRUE(log.waitForAck(1));
    }
    // The index directory is moved away and a file takes its place.
    const QString index = indexDirectory(root, "cam1");
    ASSERT_TRUE(QDir().rename(index, index + ".away"));
    ASSERT_TRUE(QFile(index).open(QIODevice::WriteOnly));

    LogCapture logs;
    RECORDSink sink = probeSink(root, "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 60, 0, 0, "");
    putUnit(sink, plusMs(t0, 40), plusMs(t0, 80), unitBytes(2, 100), 2);
    ASSERT_TRUE(endOfStream(sink, log, 3, plusMs(t0, 80)));
    EXPECT_EQ(log.acks(), QList<quint64>{ 3 });
    EXPECT_TRUE(logs.contains(QtCriticalMsg, "RECORD: tried to get timeline -> failed to open index file " + index));
    EXPECT_TRUE(logs.contains(QtCriticalMsg, "-> failed to open index file " + index));
    EXPECT_EQ(timeline(sink), "none");
    // A command that cannot reach its files is still answered.
    sink.putTagCommand("setprotection", { QString::number(t0.toHostByteOrder()), QString::number(t0.toHostByteOrder()) });
    ASSERT_TRUE(log.waitForLine("error setprotection failed setting protection"));
    EXPECT_TRUE(logs.contains(QtCriticalMsg, "RECORD: received tag command: setprotection eventTime: 01.03.2026 08:00:00.000 -> failed to open index file " + index));

    // Once the index opens again the time line is loaded, the earlier unit included. The swap is
    // made on the track thread: the sink tries the index on each callback and would otherwise
    // create an empty one in the moment the path is free.
    CallLog calls;
    ProbeInterface probe("probe", &calls, kS1, root, kS3, "cam1", kS5);
    bool swapped = false;
    onTrackThread(probe, [&] { swapped = QFile::remove(index) && QDir().rename(index + ".away", index); });
    ASSERT_TRUE(swapped);
    putUnit(sink, plusMs(t0, 80), plusMs(t0, 120), unitBytes(4, 100), 4);
    ASSERT_TRUE(log.waitForAck(4));
    EXPECT_EQ(timeline(sink), hexTime(t0) + "-" + hexTime(plusMs(t0, 40)) + " " + hexTime(plusMs(t0, 80)) + "-"
            + hexTime(plusMs(t0, 120)));
}

TEST(RecordSinkTest, CachedEndsFollowTheRecordingAndSlowWritesAreReported)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    RingChecks checks;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    // Table: the slow-write warning is off when the first (or third) file setting is not 0.
    for (const int fileParam1 : { 0, 1 }) {
        SCOPED_TRACE(fileParam1);
        const QString s4 = QStringLiteral("cam%1").arg(fileParam1);
        LogCapture logs;
        CallLog calls;
        RECORDSink sink = probeSink(root, s4, fileParam1);
        ProbeInterface probe("probe", &calls, kS1, root, kS3, s4, kS5);
        SignalLog log(&sink);
        sink.setRecordingState(RECORDSink::Linear, 60, 0, 0, "");

        // Nothing cached: the sink caches nothing itself.
        putUnit(sink, t0, plusMs(t0, 40), unitBytes(1, 100), 1);
        ASSERT_TRUE(log.waitForAck(1));
        sink.LockQueue();
        EXPECT_EQ(trackThread(sink)->m_lastUnit, nullptr);
        // What the playback source would have cached: the first and the last unit.
        auto* firstUnit = new TrackThreadRecordInterface::_UNIT_ENTRY;
        firstUnit->begin = t0.toHostByteOrder();
        firstUnit->end = plusMs(t0, 40).toHostByteOrder();
        firstUnit->sdp = kSdp;
        auto* lastUnit = new TrackThreadRecordInterface::_UNIT_ENTRY(*firstUnit);
        trackThread(sink)->m_firstUnit = firstUnit;
        trackThread(sink)->m_lastUnit = lastUnit;
        sink.UnlockQueue();

        // A unit of zero milliseconds always takes longer to write than it lasts.
        putUnit(sink, plusMs(t0, 40), plusMs(t0, 40) + NTPTimestamp::fromRawHostByteOrder(1), unitBytes(2, 100), 2);
        putUnit(sink, plusMs(t0, 80), plusMs(t0, 120), unitBytes(3, 100), 3);
        ASSERT_TRUE(log.waitForAck(3));
        ASSERT_TRUE(barrier(sink, log, 4, plusMs(t0, 120)));
        // Read under the lock, checked after it: a failed assertion must not leave it held.
        sink.LockQueue();
        const TrackThreadRecordInterface::_UNIT_ENTRY* const cachedLast = trackThread(sink)->m_lastUnit;
        const quint64 cachedLastEnd = cachedLast ? cachedLast->end : 0;
        const TrackThreadRecordInterface::_UNIT_ENTRY* const cachedFirst = trackThread(sink)->m_firstUnit;
        sink.UnlockQueue();
        ASSERT_NE(cachedLast, nullptr);
        EXPECT_EQ(cachedLastEnd, plusMs(t0, 120).toHostByteOrder());
        EXPECT_EQ(cachedFirst, firstUnit);
        // Updates reach the other interfaces at the next idle fan-out; later ones replace earlier ones.
        const QString latest = "probe stream 2 " + timeText(t0) + " " + timeText(plusMs(t0, 120));
        ASSERT_TRUE(waitUntil([&] { return calls.calls().contains(latest); }));
        EXPECT_EQ(calls.calls().filter("probe stream").last(), latest);

        // Gap fillers: one between the cached ends leaves both; one before the first unit takes its
        // place, and the track's begin moves to it.
        putUnit(sink, plusMs(t0, 50), plusMs(t0, 60), unitBytes(4, 100), 5);
        ASSERT_TRUE(log.waitForAck(5));
        const NTPTimestamp early = t0 - NTPTimestamp::fromMilliseconds(1000);
        putUnit(sink, early, plusMs(early, 40), unitBytes(5, 100), 6);
        ASSERT_TRUE(log.waitForAck(6));
        ASSERT_TRUE(barrier(sink, log, 7, plusMs(t0, 120)));
        sink.LockQueue();
        const quint64 firstBegin = trackThread(sink)->m_firstUnit ? trackThread(sink)->m_firstUnit->begin : 0;
        const quint64 lastBegin = trackThread(sink)->m_lastUnit ? trackThread(sink)->m_lastUnit->begin : 0;
        sink.UnlockQueue();
        EXPECT_EQ(firstBegin, early.toHostByteOrder());
        EXPECT_EQ(lastBegin, plusMs(t0, 80).toHostByteOrder());
        const QString moved = "probe stream 0 " + timeText(early) + " " + timeText(plusMs(t0, 120));
        ASSERT_TRUE(waitUntil([&] { return calls.calls().contains(moved); }));
        EXPECT_EQ(calls.calls().filter("probe stream 0 ").size(), 1);

        const int slow = logs.messages(QtWarningMsg).filter("RECORD: poor write performance: write cycle time of  ").size();
        if (fileParam1 == 0)
            EXPECT_GE(slow, 1);
        else
            EXPECT_EQ(slow, 0);
    }
}

} // namespace

namespace {

TEST(RecordSinkTest, ARefusedIdentityTouchesNothing)
{
    QTemporaryDir tmp;
    LogCapture logs;
    {
        RECORDSink sink(7, kS1, tmp.path(), "../outside", "cam1", kS5, 1, false, 0, 0, 0, 0);
        EXPECT_TRUE(sink.identityRefused());
        sink.setRecordingState(RECORDSink::Linear, 60, 0, 0, "");
        const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
        EXPECT_TRUE(putUnit(sink, t0, plusMs(t0, 40), unitBytes(1, 100), 1));
        sink.putTagCommand("getprotectionlist", { "0", "1", "1" });
        EXPECT_EQ(sink.getCurRecordingState(), RECORDSink::Linear);
        EXPECT_EQ(sink.getCurFilename(), QString());
    }
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(tmp.path()).absolutePath() + "/outside"));
    EXPECT_EQ(logs.messages(QtCriticalMsg).filter("refused track").size(), 1);
}

} // namespace
