// Tag commands of the record sink and the track's time-line cache: one answer per known command
// with the word as sent, protection changes passed to the other interfaces, and the cache kept in
// step with added and removed material (each change also told to a probe interface).
#include "RecordSinkHarness.h"
#include "TrackThreadProbes.h"

#include "SqliteCli.h"

#include "index/IndexSchema_p.h"
#include "index/InfoCommands_p.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <list>

#include <sys/inotify.h>
#include <unistd.h>

using namespace RecordSinkHarness;

namespace {

// Commands carry a time as the decimal text of its 64-bit host-order value. Answers, updates and
// probe lines repeat that text, so the tests use this helper for both arguments and expectations.
QString raw(const NTPTimestamp& t)
{
    return QString::number(t.toHostByteOrder());
}

// Runs the table in order against one sink, so a row sees what the rows before it stored. Command
// words match in any case, but the answer repeats the spelling that was sent. The second half
// deletes a time span and checks the cached time line, the probe and the index database.
TEST(RecordSinkCommandsTest, EveryKnownCommandGetsOneAnswerWithTheWordAsSent)
{
    QTemporaryDir tmp;
    RingChecks checks;
    // The track has recorded on the day: protections are kept for recorded days only.
    QDir().mkpath(indexDirectory(tmp.path(), "cam1"));
    runSqliteCli(indexDirectory(tmp.path(), "cam1") + "/20260301.idx", IndexSchema::kScript);
    RECORDSink sink = probeSink(tmp.path(), "cam1");
    SignalLog log(&sink);
    // Declared before the probe, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the log outlives the probe.
    CallLog calls;
    ProbeInterface probe("probe", &calls, kS1, tmp.path(), kS3, "cam1", kS5);
    sink.setRecordingState(RECORDSink::Linear, 60, 0, 0, "");

    // The three spans lie within the first minute after 08:00 on the day of the index file created
    // above, so clipping to recorded days leaves them unchanged.
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    const QString b = raw(t0);
    const QString e = raw(plusMs(t0, 10000));
    const QString b2 = raw(plusMs(t0, 20000));
    const QString e2 = raw(plusMs(t0, 30000));
    const QString b3 = raw(plusMs(t0, 40000));
    const QString e3 = raw(plusMs(t0, 50000));
    // The comment of a protection travels as base64 and comes back decoded, here as "door open".
    const QString door = QString::fromLatin1(QByteArray("door open").toBase64());
    // The explicit length keeps the zero byte and the "def" behind it in the payload. The row that
    // sends it expects "abc", so the comment ends at the zero byte.
    const QString cut = QString::fromLatin1(QByteArray("abc\0def", 7).toBase64());

    struct Row
    {
        QString command;
        QStringList arguments;
        QStringList answers; // the lines that follow, updates of the fan-out included
    };
    // The order matters. The first query finds nothing, then three spans are stored and the second
    // one is deleted, so the last query lists the first and third. A query without its third
    // argument fails, as does setting or deleting with a single time. An unknown word gets no
    // answer at all.
    const QList<Row> rows = {
        { "GetProtectionList", { b, e, "1" }, { "list GetProtectionList []" } },
        { "setProtection", { b, e, door },
            { "set setProtection", "update updateprotectionlist 0 " + b + "-" + e + ":door open" } },
        { "getprotectionlist", { b, e }, { "error getprotectionlist failed getting protection list" } },
        { "SETPROTECTION", { b2, e2 }, { "set SETPROTECTION", "update updateprotectionlist 0 " + b2 + "-" + e2 + ":" } },
        { "setprotection", { b3, e3, cut }, { "set setprotection", "update updateprotectionlist 0 " + b3 + "-" + e3 + ":abc" } },
        { "setprotection", { b }, { "error setprotection failed setting protection" } },
        { "delprotection", { b2 }, { "error delprotection failed deleting protection" } },
        { "deltimespan", {}, { "error deltimespan failed deleting timespan" } },
        { "frobnicate", { b, e }, {} },
        { "getProtectionList", { b, e2, "0" },
            { "list getProtectionList [" + b + "-" + e + ":door open," + b2 + "-" + e2 + ":]" } },
        { "DelProtection", { b2, e2 }, { "del DelProtection" } },
        { "getprotectionlist", { b, e3, "false" },
            { "list getprotectionlist [" + b + "-" + e + ":door open," + b3 + "-" + e3 + ":abc]" } },
    };
    // Grows with the rows and is compared as a whole at the end, so a surplus line, such as an
    // answer to the unknown command, also fails the test.
    QStringList expected;
    for (const Row& row : rows) {
        sink.putTagCommand(row.command, row.arguments);
        expected << row.answers;
        // An answer (or, for a command without one, the next row's) closes the row; the fan-out
        // of a change comes after the idle cycle that follows.
        if (!row.answers.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return log.lines().size() >= expected.size(); })) << qPrintable(row.command);
        }
    }
    EXPECT_EQ(log.lines(), expected);
    // The other interface saw every change, the deletion too.
    EXPECT_EQ(calls.calls().filter("probe protection"),
        (QStringList{ "probe protection 0 " + b + " " + e + " door open", "probe protection 0 " + b2 + " " + e2 + " ",
            "probe protection 0 " + b3 + " " + e3 + " abc", "probe protection 1 " + b2 + " " + e2 + " " }));

    // "deltimespan" removes the entries that begin in the span, cuts the cached time line and
    // tells the other interfaces (type 1).
    for (int k = 0; k < 10; ++k)
        putUnit(sink, plusMs(t0, 1000 * k), plusMs(t0, 1000 * (k + 1)), unitBytes(k, 100), k);
    // The ten one-second units carry ids 0 to 9, so the acknowledgement of 9 is the last. Only
    // then are the logs cleared for the delete.
    ASSERT_TRUE(log.waitForAck(9));
    log.clear();
    calls.clear();
    sink.putTagCommand("DelTimeSpan", { raw(plusMs(t0, 3000)), raw(plusMs(t0, 5000)) });
    ASSERT_TRUE(log.waitForLine("deltimespan DelTimeSpan"));
    const QString timeline1 = "probe timeline 1 " + raw(plusMs(t0, 3000)) + " " + raw(plusMs(t0, 5000));
    ASSERT_TRUE(waitUntil([&] { return calls.calls().contains(timeline1); }));
    // The cached line ran from 0 to 10 s. Cutting out 3 to 5 s leaves two ranges, 0 to 3 and 5 to
    // 10.
    EXPECT_EQ(timeline(sink), hexTime(t0) + "-" + hexTime(plusMs(t0, 3000)) + " " + hexTime(plusMs(t0, 5000)) + "-"
            + hexTime(plusMs(t0, 10000)));
    // Both ends of the span count for the entries: those beginning at 3, 4 and 5 s are gone, which
    // leaves 7 of 10.
    EXPECT_EQ(sqliteCliQuery(indexDirectory(tmp.path(), "cam1") + "/20260301.idx", "SELECT count(*) FROM MediaIndex;"),
        "7\n");
}

// A protection concerns the days from the track's first recorded day (today without one) to the
// end of tomorrow: older material is gone, later material does not exist yet.
TEST(RecordSinkCommandsTest, ProtectionSpansAreClippedToTheRecordedDaysAndTomorrow)
{
    QTemporaryDir tmp;
    const QString index = tmp.path() + "/idx";
    QDir().mkpath(index);
    // The current time is passed in, so the expected days do not depend on the clock of the
    // machine running the test.
    const QDateTime now(QDate(2026, 12, 17), QTime(15, 30), Qt::UTC);
    const auto at = [](const char* text) { return utc(text); };
    const NTPTimestamp zero = NTPTimestamp::fromRawHostByteOrder(0);
    // All bits set is the largest time, the same value the tests below send as
    // 18446744073709551615.
    const NTPTimestamp last = NTPTimestamp::fromRawHostByteOrder(~quint64(0));
    struct Row
    {
        const char* what;
        QStringList dayFiles;
        NTPTimestamp begin;
        NTPTimestamp end;
        NTPTimestamp clippedBegin;
        NTPTimestamp clippedEnd;
    };
    // With this clock the window closes at midnight on 19 December, the end of tomorrow. A span
    // outside the window collapses to an empty one: before the first day both ends become its own
    // end, 9 December 12:00; after the window both become the closing midnight. The file notes.idx
    // is no day file and must not affect the first day.
    const Row rows[] = {
        { "whole span, no day recorded: today and tomorrow", {}, zero, last, at("2026-12-17T00:00:00.000Z"),
            at("2026-12-19T00:00:00.000Z") },
        { "whole span: from the first recorded day", { "20261210.idx", "20261215.idx", "notes.idx" }, zero, last,
            at("2026-12-10T00:00:00.000Z"), at("2026-12-19T00:00:00.000Z") },
        { "inside the window: unchanged", { "20261210.idx" }, at("2026-12-10T00:00:00.000Z"),
            at("2026-12-18T23:59:59.000Z"), at("2026-12-10T00:00:00.000Z"), at("2026-12-18T23:59:59.000Z") },
        { "ending the day after tomorrow", { "20261210.idx" }, at("2026-12-18T10:00:00.000Z"),
            at("2026-12-19T00:00:01.000Z"), at("2026-12-18T10:00:00.000Z"), at("2026-12-19T00:00:00.000Z") },
        { "wholly before the first day: empty", { "20261210.idx" }, at("2026-12-01T00:00:00.000Z"),
            at("2026-12-09T12:00:00.000Z"), at("2026-12-09T12:00:00.000Z"), at("2026-12-09T12:00:00.000Z") },
        { "wholly after tomorrow: empty", { "20261210.idx" }, at("2026-12-20T00:00:00.000Z"),
            at("2026-12-21T00:00:00.000Z"), at("2026-12-19T00:00:00.000Z"), at("2026-12-19T00:00:00.000Z") },
        { "reversed: left to be refused", { "20261210.idx" }, last, zero, last, zero },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one directory, so the files of the previous row go first; otherwise its
        // first day would carry over.
        for (const QString& name : QDir(index).entryList(QDir::Files))
            QFile::remove(index + "/" + name);
        // Opening for writing creates an empty file. The first recorded day can therefore come
        // only from the file names.
        for (const QString& name : row.dayFiles)
            QFile(index + "/" + name).open(QIODevice::WriteOnly);
        const NTPRange span = InfoCommands::protectionSpan(index, row.begin, row.end, now);
        // Compared as standard strings, which the test framework prints readably when they differ.
        EXPECT_EQ(span.begin.toString(false).toStdString(), row.clippedBegin.toString(false).toStdString());
        EXPECT_EQ(span.end.toString(false).toStdString(), row.clippedEnd.toString(false).toStdString());
    }
}

// "setprotection" over the whole time scale stores one piece per day from the first recorded day
// to tomorrow, answers for that span, and the track records on.
TEST(RecordSinkCommandsTest, WholeTimeScaleProtectionCreatesOnlyTheWindowsDayFiles)
{
    QTemporaryDir tmp;
    RingChecks checks;
    RECORDSink sink = probeSink(tmp.path(), "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
    // The sink clips against the real current day when it handles a command, so the expected days
    // are derived from the clock too.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const auto midnight = [](const QDate& d) { return NTPTimestamp::fromDateTime(QDateTime(d, QTime(0, 0), Qt::UTC)); };
    // 36000000 ms are ten hours: the only unit begins at 10:00 two days ago, which makes that day
    // the first recorded one.
    const NTPTimestamp t0 = plusMs(midnight(today.addDays(-2)), 36000000);
    ASSERT_TRUE(putUnit(sink, t0, plusMs(t0, 1000), unitBytes(1, 100), 1));
    ASSERT_TRUE(log.waitForAck(1));
    sink.putTagCommand("getprotectionlist", { "0", "0", "1" });
    ASSERT_TRUE(log.waitForLine("list getprotectionlist"));
    log.clear();

    sink.putTagCommand("setprotection", { "0", "18446744073709551615" });
    ASSERT_TRUE(log.waitForLine("set setprotection"));
    ASSERT_TRUE(waitUntil([&] { return log.lines().size() >= 2; }));
    // One answer and one update cover the whole clipped span, although it is stored in pieces. The
    // end is the midnight that closes tomorrow, hence two days added to today.
    EXPECT_EQ(log.lines(),
        (QStringList{ "set setprotection",
            QStringLiteral("update updateprotectionlist 0 %1-%2:")
                .arg(midnight(today.addDays(-2)).toHostByteOrder())
                .arg(midnight(today.addDays(2)).toHostByteOrder()) }));
    const QString tags = trackDirectory(tmp.path(), "cam1") + "/cam1_video.0.tag";
    QStringList expected;
    // Four files, from two days ago to tomorrow. Yesterday, today and tomorrow get one although
    // nothing was recorded on them.
    for (int d = -2; d <= 1; ++d)
        expected << today.addDays(d).toString("yyyyMMdd") + ".tag";
    EXPECT_EQ(QDir(tags).entryList({ "*.tag" }, QDir::Files, QDir::Name), expected);

    // The track records on, and a span wholly before the recording stores nothing.
    const NTPTimestamp t1 = plusMs(t0, 1000);
    ASSERT_TRUE(putUnit(sink, t1, plusMs(t1, 1000), unitBytes(2, 100), 2));
    ASSERT_TRUE(log.waitForAck(2));
    log.clear();
    // The span ends at midnight three days ago, a full day before the first recorded day begins,
    // so clipping leaves it empty. The command is still answered as set, but the list of tag files
    // must stay the same.
    sink.putTagCommand("setprotection", { "0", QString::number(midnight(today.addDays(-3)).toHostByteOrder()) });
    ASSERT_TRUE(log.waitForLine("set setprotection"));
    EXPECT_EQ(QDir(tags).entryList({ "*.tag" }, QDir::Files, QDir::Name), expected);
    EXPECT_EQ(storedUnits(tmp.path(), "cam1").size(), 2);
}

// The tag day files opened in a directory, counted by inotify from construction on.
class TagFileOpens
{
public:
    // Non-blocking, so that a read on an empty queue fails at once and taken() returns instead of
    // waiting for the next event.
    explicit TagFileOpens(const QString& directory) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_OPEN);
    }
    // Closing the descriptor also removes its watch, so the watch needs no call of its own.
    ~TagFileOpens()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Check this before relying on taken(): without a working watch it returns an empty list, just
    // as it does when no file was opened.
    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }
    // The day files opened since the last call, one name per opening, in order.
    QStringList taken()
    {
        QStringList names;
        // The events are read in place through a cast, so the buffer needs the alignment of the
        // event structure. A read returns whole events only, so none is split between two rounds.
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An opening of the watched directory itself, for example to list it, arrives
                // without a name. It gives an empty string here and is then skipped like other
                // files.
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                if (name.endsWith(QLatin1String(".tag")))
                    names << name;
                // Events vary in length: the fixed header is followed by a name padded with zero
                // bytes. For "20260301.tag" the header has 16 bytes and the padded name 16, so the
                // next event starts 32 bytes on.
                at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
            }
        }
        return names;
    }

private:
    int m_fd;
    int m_watch = -1;
};

// A ring check after a protection of the whole time scale opens the tag files it opens after a
// protection of the recorded days alone: those of the recorded days up to its cutoff.
TEST(RecordSinkCommandsTest, RingCheckAfterAWholeTimeScaleProtectionOpensOnlyTheRecordedDays)
{
    QTemporaryDir tmp;
    RingChecks checks;
    RECORDSink sink = probeSink(tmp.path(), "cam1");
    SignalLog log(&sink);
    // Twelve hours: a check just after today's midnight keeps from noon of yesterday on.
    sink.setRecordingState(RECORDSink::Linear, 12 * 3600, 0, 0, "");
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const auto midnight = [](const QDate& d) { return NTPTimestamp::fromDateTime(QDateTime(d, QTime(0, 0), Qt::UTC)); };
    const auto minuteOfToday = [&](int m) { return plusMs(midnight(today), quint64(m) * 60000); };
    quint64 tid = 0;
    // One unit at 10:00 on each of the last two days and one at 00:05 today. The first two are
    // older than twelve hours at the time of the checks, so only their protection keeps them.
    for (const NTPTimestamp& t : { plusMs(midnight(today.addDays(-2)), 36000000),
             plusMs(midnight(today.addDays(-1)), 36000000), minuteOfToday(5) }) {
        ++tid;
        ASSERT_TRUE(putUnit(sink, t, plusMs(t, 1000), unitBytes(tid, 100), tid));
        ASSERT_TRUE(log.waitForAck(tid));
    }
    const QString tags = trackDirectory(tmp.path(), "cam1") + "/cam1_video.0.tag";
    // Lets exactly one ring check run, triggered by a unit at the given minute. The barrier makes
    // sure it has finished before checks are switched off again. The recorded check must name
    // 43200 seconds, the twelve hours set above, and the end of that unit. Each call uses two ids,
    // one for the unit and one for the barrier.
    const auto ringCheckAt = [&](int minute) {
        checks.setRun(true);
        const NTPTimestamp t = minuteOfToday(minute);
        ++tid;
        EXPECT_TRUE(putUnit(sink, t, plusMs(t, 1000), unitBytes(tid, 100), tid));
        EXPECT_TRUE(barrier(sink, log, ++tid, plusMs(t, 2000)));
        checks.setRun(false);
        EXPECT_EQ(checks.taken(), QStringList{ "43200 " + hexTime(plusMs(t, 1000)) });
    };
    // At 00:10 the cutoff lies at about 12:10 yesterday, so today's tag file is not needed,
    // although the protection reaches into today.
    const QStringList recordedUpToTheCutoff = { today.addDays(-2).toString("yyyyMMdd") + ".tag",
        today.addDays(-1).toString("yyyyMMdd") + ".tag" };

    sink.putTagCommand("setprotection", { raw(midnight(today.addDays(-2))), raw(minuteOfToday(30)) });
    ASSERT_TRUE(log.waitForLine("set setprotection"));
    // Drops what was noted before, since the helper expects to find its own check alone.
    checks.taken();
    // Created after the protection was answered: a watch needs an existing directory, and the
    // openings made while storing must not count.
    TagFileOpens opens(tags);
    ASSERT_TRUE(opens.isValid());
    ringCheckAt(10);
    const QStringList afterRecordedDays = opens.taken();
    EXPECT_EQ(afterRecordedDays, recordedUpToTheCutoff);

    // Without this the answer to the first protection would satisfy the wait below at once.
    log.clear();
    sink.putTagCommand("setprotection", { "0", "18446744073709551615" });
    ASSERT_TRUE(log.waitForLine("set setprotection"));
    ASSERT_EQ(QDir(tags).entryList({ "*.tag" }, QDir::Files).size(), 4);
    // Discards the openings caused by the second protection itself, so that only those of the next
    // check are compared.
    opens.taken();
    ringCheckAt(20);
    // Four tag files exist by now, yet the check must open the same two as before.
    EXPECT_EQ(opens.taken(), afterRecordedDays);
    // Everything is protected: the check deleted nothing.
    EXPECT_EQ(storedUnits(tmp.path(), "cam1").size(), 5);
}

// "deltimespan" reaches the entries of every media file and day in the span.
TEST(RecordSinkCommandsTest, DeletedTimeSpanCrossesMediaFilesAndMidnight)
{
    QTemporaryDir tmp;
    RingChecks checks;
    RECORDSink sink = probeSink(tmp.path(), "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
    // Two seconds before midnight: units 0 and 1 belong to March 1, units 2 and 3 to March 2.
    const NTPTimestamp t0 = utc("2026-03-01T23:59:58.000Z");
    QList<Unit> units;
    for (int k = 0; k < 4; ++k) {
        units << Unit{ plusMs(t0, 1000 * quint64(k)), plusMs(t0, 1000 * quint64(k) + 1000), unitBytes(quint64(k), 100) };
        putUnit(sink, units.last().begin, units.last().end, units.last().data, quint64(k));
    }
    ASSERT_TRUE(log.waitForAck(3));
    // Units 1 (23:59:59, media file 59 of March 1) and 2 (00:00:00, file 0 of March 2).
    sink.putTagCommand("deltimespan", { raw(units[1].begin), raw(units[2].begin) });
    ASSERT_TRUE(log.waitForLine("deltimespan deltimespan"));
    EXPECT_EQ(storedUnits(tmp.path(), "cam1"),
        (QStringList{ storedLine(units[0].begin, units[0].end, units[0].data),
            storedLine(units[3].begin, units[3].end, units[3].data) }));
}

TEST(RecordSinkCommandsTest, ProtectionTestIncludesBothEnds)
{
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    auto t = [&](int s) { return plusMs(t0, 1000 * quint64(s)); };
    // Two separate protections with a gap from 20 to 40 s, so the rows can test each edge and the
    // space between them.
    const QList<_PROTECTION_ENTRY> list = { { NTPRange(t(10), t(20)), "a" }, { NTPRange(t(40), t(50)), "b" } };
    struct Row
    {
        int begin;
        int end;
        bool protectedRange;
    };
    const Row rows[] = {
        { 0, 9, false },   // before
        { 0, 10, true },   // ends where a protection begins
        { 20, 30, true },  // begins where one ends
        { 21, 39, false }, // between
        { 12, 18, true },  // inside
        { 5, 60, true },   // covering
        { 51, 60, false }, // after
    };
    for (const Row& row : rows)
        EXPECT_EQ(RECORDSink::isMediaContentProtected(t(row.begin), t(row.end), list), row.protectedRange)
            << row.begin << ".." << row.end;
    // With no protections even a wide range is unprotected.
    EXPECT_FALSE(RECORDSink::isMediaContentProtected(t(0), t(100), {}));
}

// Each row loads the cache with its own ranges, applies one change and compares the result. The
// updates are collected over all rows and checked against the probe at the end.
TEST(RecordSinkCommandsTest, TimeLineCacheFollowsAddedAndRemovedMaterial)
{
    QTemporaryDir tmp;
    RingChecks checks;
    RECORDSink sink = probeSink(tmp.path(), "cam1");
    SignalLog log(&sink);
    CallLog calls;
    ProbeInterface probe("probe", &calls, kS1, tmp.path(), kS3, "cam1", kS5);
    // The sink's first callback creates the (empty) cache.
    sink.putTagCommand("unknown", {});
    ASSERT_TRUE(waitUntil([&] { return timeline(sink) != "none"; }));

    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    // Takes fractions of a second, so rows can place a time inside a range or a gap: 2.5 becomes
    // 2500 ms.
    auto t = [&](double s) { return plusMs(t0, quint64(s * 1000)); };
    using Ranges = QList<std::pair<double, double>>;
    auto text = [&](const Ranges& ranges) {
        QStringList parts;
        for (const auto& r : ranges)
            parts << hexTime(t(r.first)) + "-" + hexTime(t(r.second));
        return parts.join(' ');
    };
    enum Op { End, Front, Between, EndWithoutCache };
    struct Row
    {
        Ranges before;
        Op op;
        double a;
        double b;
        Ranges after;
    };
    // Added material joins every range it overlaps or touches: 0.5 to 5.5 merges three ranges into
    // 0 to 6, while 2 to 3 stays apart from 0 to 1. Trimming the front at 1 shortens 0 to 2 to 1
    // to 2, and at 2.5 drops that range, but a range ending exactly at the given time stays whole.
    // Removing 3 to 5 from the middle of 0 to 10 splits it in two.
    const QList<Row> rows = {
        { {}, End, 0, 1, { { 0, 1 } } },
        { { { 0, 1 } }, End, 1, 2, { { 0, 2 } } },
        { { { 0, 1 } }, End, 2, 3, { { 0, 1 }, { 2, 3 } } },
        { { { 0, 1 }, { 2, 3 }, { 5, 6 } }, End, 0.5, 5.5, { { 0, 6 } } },
        { { { 0, 1 }, { 2, 3 }, { 5, 6 } }, End, 2.5, 4, { { 0, 1 }, { 2, 4 }, { 5, 6 } } },
        { {}, EndWithoutCache, 7, 8, {} },
        { { { 0, 2 }, { 3, 5 } }, Front, 1, 1, { { 1, 2 }, { 3, 5 } } },
        { { { 0, 2 }, { 3, 5 } }, Front, 2.5, 2.5, { { 3, 5 } } },
        { { { 0, 2 }, { 3, 5 } }, Front, 2, 2, { { 0, 2 }, { 3, 5 } } },
        { { { 0, 10 } }, Between, 3, 5, { { 0, 3 }, { 5, 10 } } },
        { { { 0, 2 }, { 4, 6 } }, Between, 1, 5, { { 0, 1 }, { 5, 6 } } },
        { { { 0, 2 }, { 3, 5 } }, Between, 0, 10, {} },
    };
    QStringList updates;
    for (const Row& row : rows) {
        // The cache is changed on the track's own thread, where the sink works with it, rather
        // than from the test thread.
        onTrackThread(probe, [&] {
            // A reference to the pointer itself, because one case below has to replace the pointer
            // and not just the contents.
            QList<NTPRange>*& cache = trackThread(sink)->m_timeline;
            cache->clear();
            for (const auto& r : row.before)
                cache->append(NTPRange(t(r.first), t(r.second)));
            switch (row.op) {
            case End:
                sink.updateTimelineCacheEnd(t(row.a), t(row.b));
                break;
            // Takes the list away for the call, so the sink must cope with a missing cache, and
            // then puts it back for the next row to reuse. The list stays empty, but the other
            // interface is still told.
            case EndWithoutCache: {
                QList<NTPRange>* kept = cache;
                cache = nullptr;
                sink.updateTimelineCacheEnd(t(row.a), t(row.b));
                cache = kept;
                break;
            }
            case Front:
                sink.updateTimelineCacheFront(t(row.a));
                break;
            case Between:
                sink.updateTimelineCacheBetween(t(row.a), t(row.b));
                break;
            }
        });
        EXPECT_EQ(timeline(sink), text(row.after)) << row.op << " " << row.a << " " << row.b;
        // The update types are 0 for the front, 1 for a removed span and 2 for the end. A front
        // change has only one time, sent as both begin and end, which is why those rows give the
        // same value twice.
        const int type = row.op == Front ? 0 : row.op == Between ? 1 : 2;
        updates << QStringLiteral("probe timeline %1 %2 %3").arg(type).arg(raw(t(row.a)), raw(t(row.b)));
    }
    // The probe is told asynchronously, so the test waits for one update per row. The comparison
    // then also checks their order and that there are no extra ones.
    ASSERT_TRUE(waitUntil([&] { return calls.calls().filter("probe timeline").size() >= updates.size(); }));
    EXPECT_EQ(calls.calls().filter("probe timeline"), updates);
}

} // namespace
