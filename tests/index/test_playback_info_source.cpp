// The playback info source over a recording made by the record sink: every command in mixed case
// with its token as sent, update flags switched on and off, protections and time-span deletions
// while the sink holds an open batch on the same day, the cached time line read anew, and a
// refused identity. Stream spans, time lines and protections are checked with the sqlite3 shell.
#include "LinearRecording.h"
#include "LogCapture.h"
#include "SqliteCli.h"

#include "index/PLAYBACKInfoSource.h"
#include "index/PLAYBACKSource.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <mutex>

using namespace RecordSinkHarness;

namespace {

constexpr quint64 kAllOnes = ~quint64(0);

QString raw(const NTPTimestamp& t)
{
    return QString::number(t.toHostByteOrder());
}

QString range(const NTPTimestamp& begin, const NTPTimestamp& end)
{
    return hexTime(begin) + "-" + hexTime(end);
}

QString describe(const QString& description)
{
    return description.isNull() ? QStringLiteral("<null>") : description;
}

// Every signal of one info source as a line, answers and updates apart.
class InfoClient
{
public:
    explicit InfoClient(PLAYBACKInfoSource* source) : m_source(source)
    {
        using S = PLAYBACKInfoSource;
        auto answer = [this](uint sid, const QString& line) { add(sid, line, false); };
        auto update = [this](uint sid, const QString& line) { add(sid, line, true); };
        const auto direct = Qt::DirectConnection;
        QObject::connect(source, &S::onStreamInfo, source, [answer](uint sid, QString token, NTPTimestamp b, NTPTimestamp e) {
            answer(sid, "streaminfo " + token + " " + range(b, e));
        }, direct);
        QObject::connect(source, &S::onTimeLine, source, [answer](uint sid, QString token, QList<NTPRange> list) {
            QStringList ranges;
            for (const NTPRange& r : list)
                ranges << range(r.begin, r.end);
            answer(sid, "timeline " + token + " [" + ranges.join(' ') + "]");
        }, direct);
        QObject::connect(source, &S::onProtectionList, source, [answer](uint sid, QString token, QList<_PROTECTION_ENTRY> list) {
            QStringList items;
            for (const _PROTECTION_ENTRY& e : list)
                items << range(e.range.begin, e.range.end) + ":" + describe(e.description);
            answer(sid, "protections " + token + " [" + items.join(',') + "]");
        }, direct);
        QObject::connect(source, &S::onSetProtection, source, [answer](uint sid, QString token) { answer(sid, "set " + token); }, direct);
        QObject::connect(source, &S::onDelProtection, source, [answer](uint sid, QString token) { answer(sid, "del " + token); }, direct);
        QObject::connect(source, &S::onDelTimespan, source, [answer](uint sid, QString token) { answer(sid, "deltimespan " + token); }, direct);
        QObject::connect(source, &S::onError, source, [answer](uint sid, QString token, QString error) {
            answer(sid, "error " + token + " " + error);
        }, direct);
        QObject::connect(source, &S::onUpdateStreamInfo, source, [update](uint sid, QString token, int type, NTPTimestamp b, NTPTimestamp e) {
            update(sid, QStringLiteral("update %1 %2 %3").arg(token).arg(type).arg(range(b, e)));
        }, direct);
        QObject::connect(source, &S::onUpdateTimeLine, source, [update](uint sid, QString token, int type, NTPTimestamp b, NTPTimestamp e) {
            update(sid, QStringLiteral("update %1 %2 %3").arg(token).arg(type).arg(range(b, e)));
        }, direct);
        QObject::connect(source, &S::onUpdateProtectionList, source, [update](uint sid, QString token, int type, NTPRange r, QString d) {
            update(sid, QStringLiteral("update %1 %2 %3:%4").arg(token).arg(type).arg(range(r.begin, r.end), describe(d)));
        }, direct);
    }

    // Queues one command and waits for its answer (not for updates).
    void ask(const QString& command, const QStringList& arguments = {})
    {
        const int before = answers();
        m_source->getInfo(command, arguments);
        EXPECT_TRUE(waitUntil([&] { return answers() > before; })) << qPrintable(command);
    }
    bool waitForLine(const QString& line)
    {
        return waitUntil([&] { return lines().contains(line); });
    }
    int answers()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_answers;
    }
    QStringList lines()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_lines;
    }
    QStringList take()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        QStringList taken = m_lines;
        m_lines.clear();
        return taken;
    }
    QList<uint> sids()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_sids;
    }

private:
    void add(uint sid, const QString& line, bool isUpdate)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_sids << sid;
        m_lines << line;
        if (!isUpdate)
            ++m_answers;
    }

    PLAYBACKInfoSource* m_source;
    std::mutex m_mutex;
    QStringList m_lines;
    QList<uint> m_sids;
    int m_answers = 0;
};

// The first and last unit through a playback source: afterwards the track thread caches both.
void fillUnitCaches(const QString& root)
{
    PLAYBACKSource source(kS1, root, kS3, "cam1", kS5, 77, false, false);
    std::mutex mutex;
    int replies = 0;
    QObject::connect(&source, &TrackThreadPlaybackInterface::onPlaybackUnit, &source, [&](uint, SharedPoolBuffer) {
        std::lock_guard<std::mutex> locker(mutex);
        ++replies;
    }, Qt::DirectConnection);
    for (const auto& [time, type] : { std::pair<quint64, quint32>{ 0, 2 }, { kAllOnes, 1 } }) {
        auto* request = new TrackThreadPlaybackInterface::_UNIT_ENTRY;
        request->timestamp = time;
        request->requestType = type;
        source.getUnit(request);
    }
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> locker(mutex);
        return replies == 2;
    }));
}

QString dayTags(const QString& root, const char* day)
{
    return trackDirectory(root, "cam1") + "/cam1_video.0.tag/" + day + ".tag";
}

// The shell's view of the index: stream span and time line (the units are apart, so each is a
// range of its own).
QString cliStreamInfo(const QString& day)
{
    return QString::fromLatin1(
        sqliteCliQuery(day, "SELECT hex(min(tsBegin)) || '-' || hex(max(tsEnd)) FROM MediaIndex;").trimmed());
}

QString cliTimeline(const QString& day)
{
    const QByteArray rows
        = sqliteCliQuery(day, "SELECT hex(tsBegin) || '-' || hex(tsEnd) FROM MediaIndex ORDER BY tsBegin;");
    return "[" + QString::fromLatin1(rows.trimmed()).replace('\n', ' ') + "]";
}

QString cliProtections(const QString& day)
{
    const QByteArray rows = sqliteCliQuery(
        day, "SELECT hex(tsBegin) || '-' || hex(tsEnd) || ':' || ifnull(desc, '<null>') FROM Protection ORDER BY tsBegin;");
    return "[" + QString::fromUtf8(rows.trimmed()).replace('\n', ',') + "]";
}

} // namespace

TEST(PlaybackInfoSourceTest, CommandTableWithTokensAsSentAndUpdatesOnAndOff)
{
    LinearRecording recording;
    const QString& root = recording.root;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    const QList<Unit> units = spacedUnits(t0, 11, 300);
    auto record = [&](int k) { return recording.record(units.mid(k, 1), 100 + quint64(k)); };
    ASSERT_TRUE(recording.record(units.mid(0, 8), 100));
    fillUnitCaches(root);
    const QString day = recording.dayIndex("20260301");
    const QString tags = dayTags(root, "20260301");

    PLAYBACKInfoSource source(kS1, root, kS3, "cam1", kS5, 9, false);
    InfoClient client(&source);
    // A second client with every update switched on tells when a fan-out took place.
    PLAYBACKInfoSource witnessSource(kS1, root, kS3, "cam1", kS5, 10, false);
    InfoClient witness(&witnessSource);
    const NTPTimestamp p1 = plusMs(t0, 1000);
    const NTPTimestamp p2 = plusMs(t0, 2000);
    const NTPTimestamp p3 = plusMs(t0, 3000);
    const NTPTimestamp p4 = plusMs(t0, 4000);
    witness.ask("getstreaminfo", { "1" });
    witness.ask("gettimeline", { "1" });
    witness.ask("getprotectionlist", { raw(t0), raw(t0), "1" });
    witness.take();

    const QString door = QString::fromLatin1(QByteArray("door open").toBase64());
    const QString cut = QString::fromLatin1(QByteArray("T\xc3\xbcr\0zu", 7).toBase64());
    struct Row
    {
        QString command; // empty: the step records the next unit instead
        QStringList arguments;
        std::function<QStringList()> expected; // answer, then this client's updates
        QString fanOut = QString();            // the witness's update that shows the fan-out, if any
    };
    auto lines = [](const QStringList& l) { return [l] { return l; }; };
    const QList<Row> rows = {
        { "GetStreamInfo", { "1" }, [&] { return QStringList{ "streaminfo GetStreamInfo " + cliStreamInfo(day) }; } },
        { "", {}, [&] { return QStringList{ "update updatestreaminfo 2 " + range(units[0].begin, units[8].end) }; },
            "update updatetimeline 2 " + range(plusMs(t0, 4000), plusMs(t0, 4400)) },
        { "getstreaminfo", {}, [&] { return QStringList{ "streaminfo getstreaminfo " + cliStreamInfo(day) }; } },
        { "", {}, lines({}), "update updatetimeline 2 " + range(plusMs(t0, 4500), plusMs(t0, 4900)) },
        { "gettimeline", { "0" }, [&] { return QStringList{ "timeline gettimeline " + cliTimeline(day) }; } },
        { "GETTIMELINE", { "yes" }, [&] { return QStringList{ "timeline GETTIMELINE " + cliTimeline(day) }; } },
        { "getprotectionlist", { raw(p1) }, lines({ "error getprotectionlist failed getting protection list" }) },
        { "GetProtectionList", { raw(t0), raw(p4), "TRUE" }, lines({ "protections GetProtectionList []" }) },
        { "setProtection", { raw(p1), raw(p2), door },
            lines({ "set setProtection", "update updateprotectionlist 0 " + range(p1, p2) + ":door open" }),
            "update updateprotectionlist 0 " + range(p1, p2) + ":door open" },
        { "setprotection", { raw(p3), raw(p4) },
            lines({ "set setprotection", "update updateprotectionlist 0 " + range(p3, p4) + ":<null>" }),
            "update updateprotectionlist 0 " + range(p3, p4) + ":<null>" },
        // A protection set without a description: the tag file keeps an empty text.
        { "getprotectionlist", { raw(t0), raw(p4), "1" },
            [&] {
                const QString stored = "[" + range(p1, p2) + ":door open," + range(p3, p4) + ":]";
                EXPECT_EQ(cliProtections(tags).toStdString(), stored.toStdString());
                return QStringList{ "protections getprotectionlist " + stored };
            } },
        { "setprotection", { raw(p1) }, lines({ "error setprotection failed setting protection" }) },
        { "delprotection", { raw(p3) }, lines({ "error delprotection failed deleting protection" }) },
        { "DelProtection", { raw(p3), raw(p4) },
            lines({ "del DelProtection", "update updateprotectionlist 1 " + range(p3, p4) + ":<null>" }),
            "update updateprotectionlist 1 " + range(p3, p4) + ":<null>" },
        { "getprotectionlist", { raw(t0), raw(p4) }, [&] { return QStringList{ "protections getprotectionlist " + cliProtections(tags) }; } },
        // Protection updates are off now.
        { "setprotection", { raw(p3), raw(p4), cut }, lines({ "set setprotection" }),
            "update updateprotectionlist 0 " + range(p3, p4) + ":T\u00fcr" },
        { "deltimespan", {}, lines({ "error deltimespan failed deleting timespan" }) },
        { "DelTimeSpan", { raw(units[2].begin), raw(units[3].begin) },
            lines({ "deltimespan DelTimeSpan", "update updatetimeline 1 " + range(units[2].begin, units[3].begin) }),
            "update updatetimeline 1 " + range(units[2].begin, units[3].begin) },
        // The cache was read anew: the answer comes from it and agrees with the shell.
        { "gettimeline", {}, [&] { return QStringList{ "timeline gettimeline " + cliTimeline(day) }; } },
        { "deltimespan", { raw(units[5].begin), raw(units[5].begin) }, lines({ "deltimespan deltimespan" }),
            "update updatetimeline 1 " + range(units[5].begin, units[5].begin) },
        { "frobnicate", { raw(p1), raw(p2) }, lines({ "error frobnicate unknown control command" }) },
        { "", {}, lines({}), "update updatetimeline 2 " + range(plusMs(t0, 5000), plusMs(t0, 5400)) },
    };
    int next = 8;
    for (const Row& row : rows) {
        const QString label = row.command.isEmpty() ? QStringLiteral("unit %1").arg(next) : row.command;
        if (row.command.isEmpty()) {
            ASSERT_TRUE(record(next++));
        } else {
            client.ask(row.command, row.arguments);
        }
        if (!row.fanOut.isEmpty()) {
            ASSERT_TRUE(witness.waitForLine(row.fanOut)) << qPrintable(label) << "\n" << qPrintable(witness.lines().join('\n'));
        }
        // The fan-out is over once the witness has it: an answer after it closes the row.
        client.ask("nop");
        QStringList expected = row.expected();
        expected << "error nop unknown control command";
        EXPECT_EQ(client.take().join('\n').toStdString(), expected.join('\n').toStdString()) << qPrintable(label);
        witness.take();
    }
    EXPECT_EQ(cliProtections(tags).toStdString(),
        ("[" + range(p1, p2) + ":door open," + range(p3, p4) + ":T\u00fcr]").toStdString());
    EXPECT_EQ(sqliteCliQuery(day, "SELECT count(*) FROM MediaIndex;"), "8\n"); // 11 recorded, 3 deleted
    for (uint sid : client.sids())
        EXPECT_EQ(sid, 9u);
}

TEST(PlaybackInfoSourceTest, DeleteAndProtectWhileTheSinkHoldsAnOpenBatchOfThatDay)
{
    LinearRecording recording;
    const QString& root = recording.root;
    RECORDSink& sink = recording.sink;
    SignalLog& log = recording.log;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    const QList<Unit> units = spacedUnits(t0, 12, 200);
    ASSERT_TRUE(recording.record(units.mid(0, 6), 100));
    // Units without acknowledgement stay in the sink's open batch: the shell does not see them.
    ASSERT_TRUE(recording.record(units.mid(6, 4), 106, false));
    ASSERT_TRUE(waitUntil([&] { return timeline(sink).endsWith(hexTime(units[9].end)); })) << qPrintable(timeline(sink));
    const QString day = recording.dayIndex("20260301");
    ASSERT_EQ(sqliteCliQuery(day, "SELECT count(*) FROM MediaIndex;"), "6\n");

    LogCapture logs;
    PLAYBACKInfoSource source(kS1, root, kS3, "cam1", kS5, 4, false);
    InfoClient client(&source);
    client.ask("setprotection", { raw(units[1].begin), raw(units[7].end), QString::fromLatin1(QByteArray("a").toBase64()) });
    client.ask("deltimespan", { raw(units[3].begin), raw(units[7].begin) });
    EXPECT_EQ(client.take(), QStringList({ "set setprotection", "deltimespan deltimespan" }));
    EXPECT_FALSE(logs.contains(QtWarningMsg, "locked"));
    // The open batch was committed before the deletion: 10 units, 5 of them deleted.
    EXPECT_EQ(sqliteCliQuery(day, "SELECT count(*) FROM MediaIndex;"), "5\n");
    EXPECT_EQ(cliProtections(dayTags(root, "20260301")), "[" + range(units[1].begin, units[7].end) + ":a]");
    // The track's cached time line was read anew, from the index as it is now.
    EXPECT_EQ("[" + timeline(sink) + "]", cliTimeline(day));

    // The sink records on and sees the protection.
    ASSERT_TRUE(recording.record(units.mid(10, 2), 110));
    EXPECT_EQ(log.acks().mid(6), QList<quint64>({ 110, 111 }));
    EXPECT_EQ(sqliteCliQuery(day, "SELECT count(*) FROM MediaIndex;"), "7\n");
    log.clear();
    sink.putTagCommand("getprotectionlist", { raw(t0), raw(units[11].end), "0" });
    ASSERT_TRUE(log.waitForLine("list"));
    EXPECT_EQ(log.lines().filter("list"),
        QStringList({ QStringLiteral("list getprotectionlist [%1-%2:a]")
                          .arg(units[1].begin.toHostByteOrder())
                          .arg(units[7].end.toHostByteOrder()) }));
    client.ask("gettimeline");
    EXPECT_EQ(client.take(), QStringList({ "timeline gettimeline " + cliTimeline(day) }));
}

TEST(PlaybackInfoSourceTest, SessionsOpenOnceTheTrackExistsAndCachedUnitsSpareTheIndex)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    LogCapture logs;
    {
        // A refused identity: every command gets its error at once and nothing is created.
        PLAYBACKInfoSource refused(kS1, root, kS3, "..", kS5, 3, false);
        InfoClient client(&refused);
        const QStringList words
            = { "getStreamInfo", "gettimeline", "getprotectionlist", "setprotection", "delprotection", "deltimespan", "x" };
        for (const QString& word : words)
            client.ask(word, { "1", "2" });
        EXPECT_EQ(client.take(),
            QStringList({ "error getStreamInfo failed getting streaminfo", "error gettimeline failed getting timeline",
                "error getprotectionlist failed getting protection list", "error setprotection failed setting protection",
                "error delprotection failed deleting protection", "error deltimespan failed deleting timespan",
                "error x unknown control command" }));
        EXPECT_EQ(client.sids(), QList<uint>({ 3, 3, 3, 3, 3, 3, 3 }));
        EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(logs.contains(QtCriticalMsg, "queue overflow"));
    }

    // Before anything is recorded the index cannot be opened; the next command tries again.
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    PLAYBACKInfoSource source(kS1, root, kS3, "cam1", kS5, 5, false);
    InfoClient client(&source);
    client.ask("getstreaminfo");
    client.ask("gettimeline");
    client.ask("deltimespan", { raw(t0), raw(t0) });
    EXPECT_EQ(client.take(), QStringList({ "error getstreaminfo failed getting streaminfo",
                                  "error gettimeline failed getting timeline",
                                  "error deltimespan failed deleting timespan" }));
    {
        RingChecks checks;
        RECORDSink sink = probeSink(root, "cam1");
        SignalLog log(&sink);
        sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
        for (int k = 0; k < 3; ++k)
            putUnit(sink, plusMs(t0, 500 * k), plusMs(t0, 500 * k + 400), unitBytes(k, 100), k);
        ASSERT_TRUE(log.waitForAck(2));
    }
    const QString day = indexDirectory(root, "cam1") + "/20260301.idx";
    client.ask("getstreaminfo");
    EXPECT_EQ(client.take(), QStringList({ "streaminfo getstreaminfo " + cliStreamInfo(day) }));

    // With the first and last unit cached, a new source answers the span with the index gone.
    fillUnitCaches(root);
    const QString index = indexDirectory(root, "cam1");
    ASSERT_TRUE(QDir().rename(index, index + ".away"));
    PLAYBACKInfoSource other(kS1, root, kS3, "cam1", kS5, 6, false);
    InfoClient otherClient(&other);
    otherClient.ask("getstreaminfo");
    otherClient.ask("deltimespan", { raw(t0), raw(t0) });
    EXPECT_EQ(otherClient.take(), QStringList({ "streaminfo getstreaminfo " + range(t0, plusMs(t0, 1400)),
                                       "error deltimespan failed deleting timespan" }));
    ASSERT_TRUE(QDir().rename(index + ".away", index));
}

// A sink that goes while an info source of its track deletes a time span on the day the sink
// holds an open batch: the sink's last commit runs on its own thread, and the deletion on the
// track thread no longer reaches the session (the ThreadSanitizer build checks both sides).
TEST(PlaybackInfoSourceTest, SinkGoingDuringADeletionBesideItsOpenBatch)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    RingChecks checks;
    PLAYBACKInfoSource source(kS1, root, kS3, "cam1", kS5, 4, false);
    InfoClient client(&source);
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto sink = std::make_unique<RECORDSink>(7, kS1, root, kS3, "cam1", kS5, 1, false, 0, 0, 0, 0);
        sink->setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
        const NTPTimestamp b = plusMs(t0, 10000 * quint64(round));
        // Without acknowledgements the units stay in the sink's open batch.
        for (int k = 0; k < 4; ++k)
            putUnit(*sink, plusMs(b, 1000 * k), plusMs(b, 1000 * (k + 1)), unitBytes(k, 100), quint64(k), false);
        ASSERT_TRUE(waitUntil([&] { return timeline(*sink).endsWith(hexTime(plusMs(b, 4000))); }));
        const int before = client.answers();
        source.getInfo("deltimespan", { raw(b), raw(b) });
        sink.reset();
        ASSERT_TRUE(waitUntil([&] { return client.answers() > before; }));
    }
    // Every unit the sink stored is on disk, unless the deletion that met it took it.
    const QString day = indexDirectory(root, "cam1") + "/20260301.idx";
    EXPECT_EQ(sqliteCliQuery(day, "PRAGMA integrity_check;"), "ok\n");
    const int left = sqliteCliQuery(day, "SELECT count(*) FROM MediaIndex;").trimmed().toInt();
    EXPECT_GE(left, 3 * kRounds);
    EXPECT_LE(left, 4 * kRounds);
}
