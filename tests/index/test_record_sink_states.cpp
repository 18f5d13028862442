// Recording states of the record sink: when requests take effect, alarm end by time and by hold
// time, and pre-alarm recording with its file clean-up, judged by the index (CLI and Python
// reader) and the media files on disk.
#include "RecordSinkHarness.h"
#include "TrackThreadProbes.h"

#include "LogCapture.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace RecordSinkHarness;

namespace {

// One track whose units are 100 bytes long, put one at a time (each after the acknowledgement
// of the one before), so that a state request meets exactly the next unit.
struct Track
{
    Track(const QString& root, const QString& s4) : root(root), s4(s4), sink(probeSink(root, s4)), log(&sink) {}

    void record(const NTPTimestamp& begin, quint64 durationMs)
    {
        const QByteArray data = unitBytes(tid, 100);
        putUnit(sink, begin, plusMs(begin, durationMs), data, tid);
        ASSERT_TRUE(log.waitForAck(tid)) << tid;
        units << storedLine(begin, plusMs(begin, durationMs), data);
        ++tid;
    }
    // The units (by number) that the index holds, checked against what was put.
    QStringList storedOf(const QList<int>& numbers) const
    {
        QStringList lines;
        for (int n : numbers)
            lines << units.value(n);
        return lines;
    }
    QStringList stateLines() const { return log.lines().filter(QRegularExpression("^state ")); }
    QString mediaFile(const char* hour, int minute) const
    {
        return trackDirectory(root, s4) + "/2026/03/01/" + hour + QStringLiteral("/%1_%2.video.0").arg(s4).arg(minute, 2, 10, QLatin1Char('0'));
    }

    QString root;
    QString s4;
    RECORDSink sink;
    SignalLog log;
    quint64 tid = 0;
    QStringList units;
};

TEST(RecordSinkStatesTest, RequestsTakeEffectWithTheNextUnitAndAlarmsEnd)
{
    QTemporaryDir tmp;
    RingChecks checks;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    auto at = [&](int k) { return plusMs(t0, 500 * quint64(k)); };

    // Default set once; a context id alone changes nothing; alarm time 1 s ends the alarm and
    // returns to the default.
    {
        Track track(tmp.path(), "cam1");
        track.record(at(0), 500);
        track.sink.setRecordingStateDef(RECORDSink::Linear, 100, 0, 0);
        track.sink.setRecordingStateDef(RECORDSink::PreAlarm, 5, 6, 0);
        track.sink.setRecordingState(RECORDSink::Linear, 30, 0, 0, "a");
        track.record(at(1), 500);
        track.sink.setRecordingState(RECORDSink::Linear, 30, 0, 0, "b");
        track.record(at(2), 500);
        EXPECT_EQ(track.sink.getCurRecordingState(), RECORDSink::Linear);
        track.sink.setRecordingState(RECORDSink::Alarm, 1, 7, 0, "x");
        for (int k = 3; k <= 7; ++k)
            track.record(at(k), 500);
        EXPECT_EQ(track.stateLines(),
            (QStringList{ "state 7 0 0 0 0 ''", "state 7 4 30 0 0 'a'", "state 7 2 1 7 0 'x'", "state 7 4 100 0 0 ''" }));
        EXPECT_EQ(track.sink.getCurRecordingState(), RECORDSink::Linear);
        // Unit 0 (stopped) is not written; unit 6 crosses the alarm time: written, not indexed.
        EXPECT_EQ(storedUnits(tmp.path(), "cam1"), track.storedOf({ 1, 2, 3, 4, 5, 7 }));
        EXPECT_EQ(QFileInfo(track.mediaFile("08", 0)).size(), 700);
        // The first unit's check found the sink stopped; the next one is due a period later.
        EXPECT_TRUE(checks.taken().isEmpty());
    }

    // A default set before the first unit is the state the sink starts in.
    {
        Track track(tmp.path(), "cam5");
        track.sink.setRecordingStateDef(RECORDSink::Linear, 100, 0, 0);
        track.record(at(0), 500);
        track.record(at(1), 500);
        EXPECT_EQ(track.stateLines(), QStringList{ "state 7 4 100 0 0 ''" });
        EXPECT_EQ(track.sink.getCurRecordingState(), RECORDSink::Linear);
        EXPECT_EQ(storedUnits(tmp.path(), "cam5"), track.storedOf({ 0, 1 }));
        checks.taken();
    }

    // Alarm end with no default: back to stopped, nothing more indexed.
    {
        Track track(tmp.path(), "cam2");
        track.sink.setRecordingState(RECORDSink::Alarm, 1, 0, 0, "y");
        for (int k = 0; k <= 5; ++k)
            track.record(at(k), 500);
        EXPECT_EQ(track.stateLines(), (QStringList{ "state 7 2 1 0 0 'y'", "state 7 0 0 0 0 ''" }));
        EXPECT_EQ(storedUnits(tmp.path(), "cam2"), track.storedOf({ 0, 1, 2 }));
        EXPECT_EQ(QFileInfo(track.mediaFile("08", 0)).size(), 400);
    }

    // Alarm time 0 never ends by itself.
    {
        Track track(tmp.path(), "cam3");
        track.sink.setRecordingState(RECORDSink::Alarm, 0, 0, 0, "z");
        for (int k = 0; k < 20; ++k)
            track.record(at(k), 500);
        EXPECT_EQ(track.stateLines(), QStringList{ "state 7 2 0 0 0 'z'" });
        EXPECT_EQ(storedUnits(tmp.path(), "cam3").size(), 20);
    }

    // A hold time of 2 s: leaving the alarm waits until units ending more than 2 s after the
    // first unit that saw the request; all of them are indexed as alarm units.
    {
        Track track(tmp.path(), "cam4");
        track.sink.setRecordingState(RECORDSink::Alarm, 0, 0, 2, "h");
        track.record(at(0), 500);
        track.record(at(1), 500);
        track.sink.setRecordingState(RECORDSink::Linear, 50, 0, 0, "l");
        for (int k = 2; k <= 6; ++k)
            track.record(at(k), 500);
        EXPECT_EQ(track.stateLines(), QStringList{ "state 7 2 0 0 2 'h'" });
        EXPECT_EQ(track.sink.getCurRecordingState(), RECORDSink::Linear);
        track.record(at(7), 500);
        EXPECT_EQ(track.stateLines(), (QStringList{ "state 7 2 0 0 2 'h'", "state 7 4 50 0 0 'l'" }));
        EXPECT_EQ(storedUnits(tmp.path(), "cam4").size(), 8);
    }
}

TEST(RecordSinkStatesTest, PreAlarmIndexesNothingAndDeletesOnlyUnusedFiles)
{
    QTemporaryDir tmp;
    RingChecks checks;
    LogCapture logs;
    Track track(tmp.path(), "cam5");
    const NTPTimestamp t0 = utc("2026-03-01T10:58:00.000Z");
    auto at = [&](int k) { return plusMs(t0, 20000 * quint64(k)); };

    // 60 s of pre-alarm, a unit every 20 s, one-minute files.
    track.sink.setRecordingState(RECORDSink::PreAlarm, 60, 0, 0, "p");
    for (int k = 0; k <= 5; ++k)
        track.record(at(k), 1000);
    EXPECT_TRUE(QFileInfo::exists(track.mediaFile("10", 58)));
    track.record(at(6), 1000); // 11:00:00: no queued unit uses 10:58 any more
    EXPECT_FALSE(QFileInfo::exists(track.mediaFile("10", 58)));
    EXPECT_TRUE(QFileInfo::exists(track.mediaFile("10", 59)));
    EXPECT_TRUE(logs.contains(QtDebugMsg,
        "RECORD: Pre alarm recording deleted unused media file: " + track.mediaFile("10", 58)
            + ", current file: " + track.mediaFile("11", 0) + ", last file: "));
    for (int k = 7; k <= 9; ++k)
        track.record(at(k), 1000);
    // 11:01:00: 10:59 goes, and with it the hour directory 10.
    EXPECT_FALSE(QFileInfo::exists(track.mediaFile("10", 59)));
    const QString hour10 = QFileInfo(track.mediaFile("10", 59)).absolutePath();
    EXPECT_FALSE(QFileInfo::exists(hour10));
    EXPECT_TRUE(logs.contains(QtDebugMsg, "RECORD: Pre alarm recording remove unused directory: " + hour10));
    EXPECT_TRUE(storedUnits(tmp.path(), "cam5").isEmpty());
    const QStringList dayFiles = QDir(indexDirectory(tmp.path(), "cam5")).entryList({ "*.idx" });
    for (const QString& day : dayFiles)
        EXPECT_EQ(sqliteCliQuery(indexDirectory(tmp.path(), "cam5") + "/" + day, "SELECT count(*) FROM MediaIndex;"), "0\n");

    // One linear unit (11:01:20) drops the queue, whose files stay, and becomes the last file.
    track.sink.setRecordingState(RECORDSink::Linear, 0, 0, 0, "");
    track.record(at(10), 1000);
    EXPECT_TRUE(logs.contains(QtWarningMsg, "RECORD: linear recording started on none empty pre alarm queue"));
    track.sink.setRecordingState(RECORDSink::PreAlarm, 60, 0, 0, "p");
    for (int k = 11; k <= 15; ++k)
        track.record(at(k), 1000);
    // 11:01:40 left the queue at 11:03:00, but 11:01 is the last file written outside pre-alarm.
    EXPECT_TRUE(QFileInfo::exists(track.mediaFile("11", 0)));
    EXPECT_TRUE(QFileInfo::exists(track.mediaFile("11", 1)));
    EXPECT_TRUE(QFileInfo::exists(track.mediaFile("11", 2)));
    EXPECT_TRUE(QFileInfo::exists(track.mediaFile("11", 3)));
    EXPECT_EQ(storedUnits(tmp.path(), "cam5"), track.storedOf({ 10 }));

    // Pre-alarm time 0: nothing is written and the media file is closed.
    track.sink.setRecordingState(RECORDSink::PreAlarm, 0, 0, 0, "p0");
    const qint64 size = QFileInfo(track.mediaFile("11", 3)).size();
    EXPECT_TRUE(openInProcess(track.mediaFile("11", 3)));
    track.record(at(16), 1000);
    EXPECT_EQ(QFileInfo(track.mediaFile("11", 3)).size(), size);
    EXPECT_FALSE(openInProcess(track.mediaFile("11", 3)));
    EXPECT_EQ(track.log.acks().size(), 17);
}

TEST(RecordSinkStatesTest, AlarmIndexesThePreAlarmQueueFirst)
{
    QTemporaryDir tmp;
    RingChecks checks;
    LogCapture logs;
    CallLog calls;
    Track track(tmp.path(), "cam6");
    ProbeInterface probe("probe", &calls, kS1, tmp.path(), kS3, "cam6", kS5);
    const NTPTimestamp t0 = utc("2026-03-01T10:00:00.000Z");
    auto at = [&](int k) { return plusMs(t0, 10000 * quint64(k)); };

    track.sink.setRecordingState(RECORDSink::PreAlarm, 60, 0, 0, "p");
    for (int k = 0; k <= 4; ++k)
        track.record(at(k), 500);
    EXPECT_TRUE(storedUnits(tmp.path(), "cam6").isEmpty());
    EXPECT_TRUE(checks.taken().isEmpty()) << "pre-alarm without a ring time";
    track.sink.setRecordingState(RECORDSink::Alarm, 0, 600, 0, "a");
    track.record(at(5), 500);
    // The alarm starts its ring checks anew: the unit after the queued material runs one at once
    // (the pre-alarm's schedule would wait a period from its first unit).
    EXPECT_TRUE(checks.taken().isEmpty());
    track.record(plusMs(at(5), 500), 500);
    EXPECT_EQ(checks.taken(), QStringList{ "600 " + hexTime(plusMs(at(5), 1000)) });
    track.units.removeLast();
    EXPECT_TRUE(logs.contains(QtDebugMsg, "RECORD: alarm recording started -> write pre alarm queue to index file: "
            + indexDirectory(tmp.path(), "cam6")));
    QStringList ranges;
    for (int k = 0; k <= 4; ++k)
        ranges << hexTime(at(k)) + "-" + hexTime(plusMs(at(k), 500));
    ranges << hexTime(at(5)) + "-" + hexTime(plusMs(at(5), 1000));
    EXPECT_EQ(timeline(track.sink), ranges.join(' '));
    // Every indexed unit told the other interfaces, the queued ones first.
    ASSERT_TRUE(waitUntil([&] { return calls.calls().filter("probe timeline").size() == 7; }));
    EXPECT_EQ(calls.calls().filter("probe timeline").first(),
        "probe timeline 2 " + timeText(at(0)) + " " + timeText(plusMs(at(0), 500)));
}

} // namespace
