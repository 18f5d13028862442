// The playback source over a recording made by the record sink: unit lookups of each request type
// across midnight checked with the sqlite3 shell, the cached first and last unit, faulty index
// entries edited with the shell, a unit reaching past its file's end, the media file and index
// kept open or closed, reads while the sink records, and a read-only source over the hot journal
// of a killed recording. Every reply is decoded by an independent reader.
#include "LinearRecording.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "PlaybackReplyReader.h"
#include "SqliteCli.h"

#include "ChildEntry.h"
#include "OwnedProcess.h"

#include "index/PLAYBACKSource.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

using namespace RecordSinkHarness;

namespace {

constexpr quint64 kAllOnes = ~quint64(0);

// 400 ms units every 500 ms from 23:59:58 UTC: four before midnight, four after.
QList<Unit> recordAcrossMidnight(const QString& root)
{
    RECORDSink sink = probeSink(root, "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
    const NTPTimestamp t0 = utc("2026-12-16T23:59:58.000Z");
    QList<Unit> units;
    for (int k = 0; k < 8; ++k) {
        units << Unit{ plusMs(t0, 500 * k), plusMs(t0, 500 * k + 400), unitBytes(k, 700 + 53 * k) };
        putUnit(sink, units.last().begin, units.last().end, units.last().data, 100 + k);
    }
    EXPECT_TRUE(log.waitForAck(107));
    EXPECT_TRUE(endOfStream(sink, log, 200, plusMs(t0, 5000)));
    return units;
}

// The recording across midnight in a temporary root.
struct MidnightRecording
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QList<Unit> units = recordAcrossMidnight(root);
};

// Collects the replies of one source; ask() queues a request and waits for its reply.
class Client
{
public:
    explicit Client(PLAYBACKSource* source) : m_source(source)
    {
        QObject::connect(source, &TrackThreadPlaybackInterface::onPlaybackUnit, source,
            [this](uint sid, SharedPoolBuffer buffer) {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_sids << sid;
                m_replies << QByteArray(buffer.getBuffer(), buffer.getBufferSize());
            },
            Qt::DirectConnection);
    }
    void ask(quint64 tid, quint64 timestamp, quint32 type, bool closeAfterReply = false)
    {
        const int before = count();
        auto* request = new TrackThreadPlaybackInterface::_UNIT_ENTRY;
        request->tid = tid;
        request->timestamp = timestamp;
        request->requestType = type;
        request->closeAfterReply = closeAfterReply;
        m_source->getUnit(request);
        EXPECT_TRUE(waitUntil([&] { return count() > before; }));
    }
    int count()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_replies.size();
    }
    QStringList decoded()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return decodePlaybackReplies(m_replies);
    }
    QList<uint> sids()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_sids;
    }

private:
    PLAYBACKSource* m_source;
    std::mutex m_mutex;
    QList<QByteArray> m_replies;
    QList<uint> m_sids;
};

QString replyLine(quint64 tid, const Unit& unit)
{
    return QStringLiteral("%1|%2|%3|%4|%5:%6")
        .arg(tid)
        .arg(md5(kSdp.toUtf8()), hexTime(unit.begin), hexTime(unit.end))
        .arg(unit.data.size())
        .arg(md5(unit.data));
}

QString emptyLine(quint64 tid, const NTPTimestamp& begin, const NTPTimestamp& end, const QString& sdp = "null")
{
    return QStringLiteral("%1|%2|%3|%4|0:d41d8cd98f00b204e9800998ecf8427e")
        .arg(tid)
        .arg(sdp == "null" ? sdp : md5(sdp.toUtf8()), hexTime(begin), hexTime(end));
}

QString dayIndex(const QString& root, const char* day)
{
    return indexDirectory(root, "cam1") + "/" + day + ".idx";
}

} // namespace

TEST(PlaybackSourceTest, LookupsOfEachTypeAcrossMidnightAndTheCachedFirstAndLastUnit)
{
    MidnightRecording recording;
    const QString& root = recording.root;
    const QList<Unit>& units = recording.units;
    ASSERT_EQ(units.size(), 8);
    // The index agrees: four entries on each day.
    EXPECT_EQ(sqliteCliQuery(dayIndex(root, "20261216"), "SELECT count(*) FROM MediaIndex;"), "4\n");
    EXPECT_EQ(sqliteCliQuery(dayIndex(root, "20261217"), "SELECT count(*) FROM MediaIndex;"), "4\n");

    LogCapture logs;
    auto source = std::make_unique<PLAYBACKSource>(kS1, root, kS3, "cam1", kS5, 31, false, false);
    Client client(source.get());
    QStringList expected;
    auto gap = [&](int k) { return plusMs(units[k].end, 50); }; // between unit k and k + 1

    client.ask(1, plusMs(units[2].begin, 200).toHostByteOrder(), 0);
    expected << replyLine(1, units[2]);
    client.ask(2, plusMs(units[4].begin, 1).toHostByteOrder(), 0); // the first unit after midnight
    expected << replyLine(2, units[4]);
    client.ask(3, gap(1).toHostByteOrder(), 0); // nothing there: the requested time comes back
    expected << emptyLine(3, gap(1), gap(1));
    client.ask(4, gap(3).toHostByteOrder(), 1); // previous across midnight
    expected << replyLine(4, units[3]);
    client.ask(5, gap(3).toHostByteOrder(), 2); // next across midnight
    expected << replyLine(5, units[4]);
    client.ask(6, units[5].end.toHostByteOrder(), 1); // ending exactly at the time
    expected << replyLine(6, units[5]);
    client.ask(7, units[5].begin.toHostByteOrder(), 2); // beginning after the time, not at it
    expected << replyLine(7, units[6]);
    client.ask(8, plusMs(units[3].begin, 100).toHostByteOrder(), 5); // unknown type: no lookup
    expected << emptyLine(8, plusMs(units[3].begin, 100), plusMs(units[3].begin, 100));
    client.ask(9, plusMs(units[7].end, 1000).toHostByteOrder(), 2); // nothing after the last unit
    expected << emptyLine(9, plusMs(units[7].end, 1000), plusMs(units[7].end, 1000));

    // First and last unit fill the track's caches; a second source of the same track is answered
    // from them with the index directory gone.
    client.ask(10, 0, 2);
    expected << replyLine(10, units[0]);
    client.ask(11, kAllOnes, 1);
    expected << replyLine(11, units[7]);
    EXPECT_EQ(client.decoded(), expected);

    const QString index = indexDirectory(root, "cam1");
    ASSERT_TRUE(QDir().rename(index, index + ".away"));
    {
        PLAYBACKSource second(kS1, root, kS3, "cam1", kS5, 32, false, false);
        Client other(&second);
        other.ask(12, 0, 2);
        other.ask(13, kAllOnes, 1);
        other.ask(14, plusMs(units[2].begin, 200).toHostByteOrder(), 0);
        const NTPTimestamp asked = plusMs(units[2].begin, 200);
        EXPECT_EQ(other.decoded(),
            QStringList({ replyLine(12, units[0]), replyLine(13, units[7]), emptyLine(14, asked, asked) }));
        EXPECT_EQ(other.sids(), QList<uint>({ 32, 32, 32 }));
        EXPECT_TRUE(logs.contains(QtCriticalMsg,
            "PLAYBACK: received unit request 0, ts abs: 16.12.2026 23:59:59.200 -> failed to open index file " + index));
    }
    ASSERT_TRUE(QDir().rename(index + ".away", index));
    for (uint sid : client.sids())
        EXPECT_EQ(sid, 31u);
}

TEST(PlaybackSourceTest, FaultyEntriesAndUnitsPastTheFileEndSendNoUnreadByte)
{
    MidnightRecording recording;
    const QString& root = recording.root;
    const QList<Unit>& units = recording.units;
    ASSERT_EQ(units.size(), 8);
    const QString day = dayIndex(root, "20261217");
    // Unit 4: empty; unit 5: 4 GiB + 100 bytes, which a 32-bit size would take for 100; unit 7,
    // the last of its file: reaching past the file's end by 10 bytes.
    const QByteArray edit = "UPDATE MediaIndex SET ptrEnd = ptrBegin WHERE rowid = 1;"
                            "UPDATE MediaIndex SET ptrEnd = ptrBegin + 4294967296 + 100 WHERE rowid = 2;"
                            "UPDATE MediaIndex SET ptrEnd = ptrEnd + 10 WHERE rowid = 4;"
                            "SELECT ptrBegin, ptrEnd FROM MediaIndex ORDER BY rowid;";
    const QByteArray rows = sqliteCliQuery(day, edit);
    const QList<QByteArray> lines = rows.split('\n');
    ASSERT_GE(lines.size(), 4) << rows.constData();
    const QList<QByteArray> second = lines[1].split('|');
    ASSERT_EQ(second.size(), 2);

    LogCapture logs;
    PLAYBACKSource source(kS1, root, kS3, "cam1", kS5, 5, false, false);
    Client client(&source);
    client.ask(1, plusMs(units[4].begin, 100).toHostByteOrder(), 0);
    client.ask(2, plusMs(units[5].begin, 100).toHostByteOrder(), 0);
    client.ask(3, plusMs(units[7].begin, 100).toHostByteOrder(), 0);
    client.ask(4, units[4].end.toHostByteOrder(), 2); // next: keeps the unit's own times
    client.ask(5, plusMs(units[6].begin, 100).toHostByteOrder(), 0);
    client.ask(6, plusMs(units[6].begin, 100).toHostByteOrder(), 0, true);
    const NTPTimestamp a1 = plusMs(units[4].begin, 100);
    const NTPTimestamp a2 = plusMs(units[5].begin, 100);
    const NTPTimestamp a3 = plusMs(units[7].begin, 100);
    // Unit 7's claim lies beyond the file: refused before anything is read.
    EXPECT_EQ(client.decoded().join("\n").toStdString(),
        QStringList({ emptyLine(1, a1, a1, kSdp), emptyLine(2, a2, a2, kSdp), emptyLine(3, a3, a3, kSdp),
            emptyLine(4, units[5].begin, units[5].end, kSdp), replyLine(5, units[6]), replyLine(6, units[6]) })
            .join("\n")
            .toStdString());

    const QString media = trackDirectory(root, "cam1") + "/2026/12/17/00/cam1_00.video.0";
    EXPECT_EQ(logs.count(QtCriticalMsg,
                  "PLAYBACK: received unit request 0, ts abs: 17.12.2026 00:00:00.100 -> not read from media file "
                  "group:"
                      + media + "(" + indexDirectory(root, "cam1") + ") -> ptrBegin: 0, ptrEnd: 0, unitSize: 0 -> index is faulty"),
        1);
    EXPECT_EQ(logs.count(QtCriticalMsg,
                  "PLAYBACK: received unit request 0, ts abs: 17.12.2026 00:00:00.600 -> not read from media file "
                  "group:"
                      + media + "() -> ptrBegin: " + second[0] + ", ptrEnd: " + second[1]
                      + ", unitSize: 4294967396 -> index is faulty"),
        1);
    EXPECT_EQ(logs.count(QtCriticalMsg,
                  "PLAYBACK: received unit request 0, ts abs: 17.12.2026 00:00:01.600 -> not read from media file group:"
                      + media + "() -> ptrEnd: " + QString::number(QFileInfo(media).size() + 10)
                      + " lies beyond the file's " + QString::number(QFileInfo(media).size())
                      + " bytes -> index is faulty"),
        1);
    EXPECT_FALSE(openInProcess(media)) << "closeAfterReply leaves no file open";
}

TEST(PlaybackSourceTest, RefusedIdentityAnswersEveryRequestAtOnceAndTouchesNothing)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    LogCapture logs;
    PLAYBACKSource source(kS1, root, kS3, "..", kS5, 3, false, false);
    Client client(&source);
    for (quint64 tid = 1; tid <= 12; ++tid)
        client.ask(tid, tid == 1 ? 0 : kAllOnes - tid, tid == 1 ? 2 : 0);
    const QStringList replies = client.decoded();
    ASSERT_EQ(replies.size(), 12);
    EXPECT_EQ(replies[0], "1|null|0000000000000000|0000000000000000|null");
    EXPECT_EQ(replies[11], "12|null|FFFFFFFFFFFFFFF3|FFFFFFFFFFFFFFF3|null");
    EXPECT_FALSE(logs.contains(QtCriticalMsg, "queue overflow")) << "a refused track's replies are no overflow";
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

namespace {

// "X'<16 hex digits>'": a time as the index stores it, for the shell.
QByteArray blob(const NTPTimestamp& t)
{
    return "X'" + hexTime(t).toLatin1() + "'";
}

} // namespace

TEST(PlaybackSourceTest, LookupsAgreeWithTheShellAcrossTwoDayFiles)
{
    MidnightRecording recording;
    const QString& root = recording.root;
    const QList<Unit>& units = recording.units;
    ASSERT_EQ(units.size(), 8);
    // Probes one raw step (under a nanosecond) around every begin and end, inside every unit,
    // in every gap, before the first unit and after the last.
    QList<NTPTimestamp> times;
    auto at = [](const NTPTimestamp& t, qint64 delta) { return NTPTimestamp::fromRawHostByteOrder(t.toHostByteOrder() + quint64(delta)); };
    for (const Unit& unit : units) {
        for (qint64 delta : { -1, 0, 1 })
            times << at(unit.begin, delta) << at(unit.end, delta);
        times << plusMs(unit.begin, 200) << plusMs(unit.end, 50);
    }
    times << at(units.first().begin, -(qint64(1) << 36)) << plusMs(units.last().end, 3600000);

    // The shell answers each probe from both day files at once.
    QByteArray sql = "ATTACH '" + QFile::encodeName(dayIndex(root, "20261217")) + "' AS d2;"
        "CREATE TEMP VIEW u AS SELECT tsBegin AS b, tsEnd AS e FROM main.MediaIndex "
        "UNION ALL SELECT tsBegin, tsEnd FROM d2.MediaIndex;\n";
    const char* const kQueries[] = {
        "SELECT ifnull((SELECT hex(b) FROM u WHERE b <= %1 AND e > %1 ORDER BY b LIMIT 1), 'none');\n",
        "SELECT ifnull((SELECT hex(b) FROM u WHERE e <= %1 ORDER BY e DESC LIMIT 1), 'none');\n",
        "SELECT ifnull((SELECT hex(b) FROM u WHERE b > %1 ORDER BY b LIMIT 1), 'none');\n",
    };
    for (const NTPTimestamp& t : times) {
        for (const char* query : kQueries)
            sql += QByteArray(query).replace("%1", blob(t));
    }
    const QList<QByteArray> found = sqliteCliQuery(dayIndex(root, "20261216"), sql).trimmed().split('\n');
    ASSERT_EQ(found.size(), times.size() * 3);

    auto source = std::make_unique<PLAYBACKSource>(kS1, root, kS3, "cam1", kS5, 8, false, false);
    Client client(source.get());
    QStringList expected;
    quint64 tid = 1;
    int kinds[3] = { 0, 0, 0 }; // probes that found a unit, per type
    for (int i = 0; i < times.size(); ++i) {
        for (quint32 type = 0; type < 3; ++type, ++tid) {
            client.ask(tid, times[i].toHostByteOrder(), type);
            const QByteArray& begin = found[i * 3 + int(type)];
            int k = 0;
            while (k < units.size() && hexTime(units[k].begin).toLatin1() != begin)
                ++k;
            if (k < units.size()) {
                expected << replyLine(tid, units[k]);
                ++kinds[type];
            } else {
                ASSERT_EQ(begin, "none");
                expected << emptyLine(tid, times[i], times[i]);
            }
        }
    }
    EXPECT_EQ(client.decoded().join('\n').toStdString(), expected.join('\n').toStdString());
    // Every type found units and missed some.
    for (int n : kinds)
        EXPECT_TRUE(n > 0 && n < times.size()) << n;
}

TEST(PlaybackSourceTest, MediaFileAndIndexStayOpenAcrossRequestsUntilAnotherFileOrCloseAfterReply)
{
    MidnightRecording recording;
    const QString& root = recording.root;
    const QList<Unit>& units = recording.units;
    ASSERT_EQ(units.size(), 8);
    // Units 0-3 lie in the last file of 16 December, units 4-7 in the first of the 17th.
    const QString track = trackDirectory(root, "cam1");
    const QString f1 = track + "/2026/12/16/23/cam1_59.video.0";
    const QString f2 = track + "/2026/12/17/00/cam1_00.video.0";
    const QString index = indexDirectory(root, "cam1");
    ASSERT_TRUE(QFile::exists(f1) && QFile::exists(f2));

    enum Change { None, HideFile1, RestoreFile1, HideIndex, RestoreIndex };
    auto mid = [&](int k) { return plusMs(units[k].begin, 200); };
    struct Row
    {
        const char* what;
        Change change;
        NTPTimestamp time;
        quint32 type;
        bool closeAfterReply;
        QString reply;
        bool file1Open; // at its current path
        bool file2Open;
        bool indexOpen; // a day file of the index
        QString critical = QString();
    };
    const QList<Row> rows = {
        { "a unit of file 1 opens it", None, mid(1), 0, false, replyLine(1, units[1]), true, false, true },
        // Renamed away, the file can only be read through the handle already open.
        { "the next unit of the same file uses the open handle", HideFile1, mid(2), 0, false, replyLine(2, units[2]), true,
            false, true },
        { "a unit of file 2 closes file 1", None, mid(5), 0, false, replyLine(3, units[5]), false, true, true },
        { "type 0 in a file that cannot be opened: the requested time", None, mid(1), 0, false,
            emptyLine(4, mid(1), mid(1), kSdp), false, false, true,
            "PLAYBACK: received unit request 0, ts abs: 16.12.2026 23:59:58.700 -> failed to open media file " + f1 + " -> " },
        { "type 2 in a file that cannot be opened: the unit's own times", None, units[0].end, 2, false,
            emptyLine(5, units[1].begin, units[1].end, kSdp), false, false, true,
            "PLAYBACK: received unit request 2, ts abs: 16.12.2026 23:59:58.400 -> failed to open media file " + f1 + " -> " },
        { "closeAfterReply leaves nothing open", RestoreFile1, mid(3), 0, true, replyLine(6, units[3]), false, false, false },
        { "the next request opens the index again", HideIndex, mid(3), 0, false, emptyLine(7, mid(3), mid(3)), false, false,
            false, "PLAYBACK: received unit request 0, ts abs: 16.12.2026 23:59:59.700 -> failed to open index file " + index },
        { "and once it is back, serves from it", RestoreIndex, mid(6), 0, false, replyLine(8, units[6]), false, true, true },
    };

    LogCapture logs;
    PLAYBACKSource source(kS1, root, kS3, "cam1", kS5, 12, false, false);
    Client client(&source);
    bool file1Hidden = false;
    quint64 tid = 0;
    QStringList expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        switch (row.change) {
        case None:
            break;
        case HideFile1:
        case RestoreFile1:
            file1Hidden = row.change == HideFile1;
            ASSERT_TRUE(file1Hidden ? QFile::rename(f1, f1 + ".away") : QFile::rename(f1 + ".away", f1));
            break;
        case HideIndex:
            ASSERT_TRUE(QDir().rename(index, index + ".away"));
            break;
        case RestoreIndex:
            ASSERT_TRUE(QDir().rename(index + ".away", index));
            break;
        }
        client.ask(++tid, row.time.toHostByteOrder(), row.type, row.closeAfterReply);
        expected << row.reply;
        EXPECT_EQ(openInProcess(file1Hidden ? f1 + ".away" : f1), row.file1Open);
        EXPECT_EQ(openInProcess(f2), row.file2Open);
        const bool anyDayOpen = openInProcess(dayIndex(root, "20261216")) || openInProcess(dayIndex(root, "20261217"));
        EXPECT_EQ(anyDayOpen, row.indexOpen);
        if (!row.critical.isEmpty()) {
            EXPECT_TRUE(logs.contains(QtCriticalMsg, row.critical)) << qPrintable(row.critical);
        }
    }
    // Decoded at the end: one reader run for all replies.
    EXPECT_EQ(client.decoded().join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST(PlaybackSourceTest, ReadsTheUnitsOfTheFileTheSinkIsWriting)
{
    LinearRecording recording;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    const QList<Unit> units = spacedUnits(t0, 9, 900);
    ASSERT_TRUE(recording.record(units.mid(0, 3), 100));
    LogCapture logs;
    PLAYBACKSource source(kS1, recording.root, kS3, "cam1", kS5, 21, false, false);
    Client client(&source);
    quint64 tid = 0;
    QStringList expected;
    client.ask(++tid, 0, 2);
    expected << replyLine(tid, units[0]);
    client.ask(++tid, kAllOnes, 1);
    expected << replyLine(tid, units[2]);
    // Each unit is read back from the file the sink keeps open, right after it was stored; the
    // sink keeps the cached last unit current.
    for (int k = 3; k < 7; ++k) {
        ASSERT_TRUE(recording.record(units.mid(k, 1), 100 + quint64(k)));
        client.ask(++tid, plusMs(units[k].begin, 100).toHostByteOrder(), 0);
        expected << replyLine(tid, units[k]);
        client.ask(++tid, kAllOnes, 1);
        expected << replyLine(tid, units[k]);
    }
    // An entry of the open file reaching 10 bytes past its end: the claim lies beyond the file
    // also after the sink's file was flushed, and nothing of it is read or goes out.
    ASSERT_TRUE(recording.record(units.mid(7, 1), 107));
    const QString day = recording.dayIndex("20260301");
    sqliteCliQuery(day, "UPDATE MediaIndex SET ptrEnd = ptrEnd + 10 WHERE tsBegin = " + blob(units[7].begin) + ";");
    const NTPTimestamp asked = plusMs(units[7].begin, 100);
    client.ask(++tid, asked.toHostByteOrder(), 0);
    expected << emptyLine(tid, asked, asked, kSdp);
    EXPECT_EQ(client.decoded().join('\n').toStdString(), expected.join('\n').toStdString());
    const QString media = trackDirectory(recording.root, "cam1") + "/2026/03/01/08/cam1_00.video.0";
    EXPECT_TRUE(logs.contains(QtCriticalMsg,
        "PLAYBACK: received unit request 0, ts abs: 01.03.2026 08:00:03.600 -> not read from media file group:" + media));
    EXPECT_TRUE(logs.contains(QtCriticalMsg, " bytes -> index is faulty"));

    // The sink records on undisturbed.
    ASSERT_TRUE(recording.record(units.mid(8, 1), 108));
    QStringList stored;
    for (const Unit& unit : units)
        stored << storedLine(unit.begin, unit.end, unit.data);
    QStringList found = storedUnits(recording.root, "cam1");
    ASSERT_EQ(found.size(), 9);
    found[7] = stored[7]; // edited above
    EXPECT_EQ(found, stored);
}

// A first or last unit whose bytes could not be read is not cached: once the entry is sound
// again, the next request reads the unit and its bytes go out.
TEST(PlaybackSourceTest, UnreadFirstAndLastUnitsAreNotCached)
{
    LinearRecording recording;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    const QList<Unit> units = spacedUnits(t0, 3, 300);
    ASSERT_TRUE(recording.record(units, 100));
    const QString day = recording.dayIndex("20260301");
    const QByteArray rows = sqliteCliQuery(day, "SELECT rowid, ptrEnd FROM MediaIndex ORDER BY tsBegin;");
    const QList<QByteArray> lines = rows.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << rows.constData();
    const auto setEnd = [&](const QByteArray& line, const QByteArray& end) {
        sqliteCliQuery(day, "UPDATE MediaIndex SET ptrEnd = " + end + " WHERE rowid = " + line.split('|').value(0) + ";");
    };
    setEnd(lines[0], "ptrBegin");
    setEnd(lines[2], "ptrBegin");

    PLAYBACKSource source(kS1, recording.root, kS3, "cam1", kS5, 21, false, false);
    Client client(&source);
    client.ask(1, 0, 2);
    client.ask(2, kAllOnes, 1);
    setEnd(lines[0], lines[0].split('|').value(1));
    setEnd(lines[2], lines[2].split('|').value(1));
    client.ask(3, 0, 2);
    client.ask(4, kAllOnes, 1);
    const QStringList replies = client.decoded();
    ASSERT_EQ(replies.size(), 4);
    EXPECT_TRUE(replies[0].endsWith("|0:d41d8cd98f00b204e9800998ecf8427e")) << qPrintable(replies[0]);
    EXPECT_TRUE(replies[1].endsWith("|0:d41d8cd98f00b204e9800998ecf8427e")) << qPrintable(replies[1]);
    EXPECT_EQ(replies[2], replyLine(3, units[0]));
    EXPECT_EQ(replies[3], replyLine(4, units[2]));
}

// An entry claiming 100 MB in a 1 MB media file is refused before memory is taken for it; the
// source serves the file's other units on, and a unit read after it comes whole.
TEST(PlaybackSourceTest, AClaimBeyondTheMediaFileTakesNoMemory)
{
    LinearRecording recording;
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    const QList<Unit> units = spacedUnits(t0, 4, 256 * 1024);
    ASSERT_TRUE(recording.record(units, 100));
    const QString day = recording.dayIndex("20260301");
    sqliteCliQuery(day, "UPDATE MediaIndex SET ptrEnd = ptrBegin + 99999999 WHERE tsBegin = " + blob(units[1].begin) + ";");
    const QString media = trackDirectory(recording.root, "cam1") + "/2026/03/01/08/cam1_00.video.0";
    ASSERT_LT(QFileInfo(media).size(), 1100000);

    LogCapture logs;
    PLAYBACKSource source(kS1, recording.root, kS3, "cam1", kS5, 21, false, false);
    Client client(&source);
    const NTPTimestamp asked = plusMs(units[1].begin, 100);
    {
        HeapProbe::LargestAllocation largest;
        client.ask(1, asked.toHostByteOrder(), 0);
        if (HeapProbe::LargestAllocation::available()) {
            EXPECT_LT(largest.largest(), 2u * 1024 * 1024);
        }
    }
    client.ask(2, plusMs(units[2].begin, 100).toHostByteOrder(), 0);
    EXPECT_EQ(client.decoded().join('\n').toStdString(),
        QStringList({ emptyLine(1, asked, asked, kSdp), replyLine(2, units[2]) }).join('\n').toStdString());
    EXPECT_EQ(logs.count(QtCriticalMsg,
                  "PLAYBACK: received unit request 0, ts abs: 01.03.2026 08:00:00.600 -> not read from media file group:"
                      + media + "(" + indexDirectory(recording.root, "cam1") + ") -> ptrEnd: "
                      + QString::number(units[0].data.size() + 99999999)
                      + " lies beyond the file's " + QString::number(QFileInfo(media).size()) + " bytes -> index is faulty"),
        1);
}

namespace {

constexpr int kCommittedUnits = 4;
constexpr int kUncommittedUnits = 4;
const NTPTimestamp kJournalStart = utc("2026-03-01T09:00:00.000Z");

// Records units of which the last ones stay in the open batch, says "ready" and waits to be killed.
ZOL_TEST_CHILD_ENTRY(record_and_hold_a_batch)
{
    QLoggingCategory::setFilterRules(QStringLiteral("zol.index.debug=false"));
    RingChecks checks;
    RECORDSink sink = probeSink(arguments.value(0), "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, QString());
    const QList<Unit> units = spacedUnits(kJournalStart, kCommittedUnits + kUncommittedUnits, 500);
    // The sink commits when its queue runs empty while acknowledgements wait.
    for (int k = 0; k < kCommittedUnits; ++k)
        putUnit(sink, units[k].begin, units[k].end, units[k].data, quint64(k));
    if (!log.waitForAck(kCommittedUnits - 1))
        return 3;
    for (int k = kCommittedUnits; k < units.size(); ++k)
        putUnit(sink, units[k].begin, units[k].end, units[k].data, quint64(k), false);
    if (!waitUntil([&] { return timeline(sink).endsWith(hexTime(units.last().end)); }))
        return 3;
    if (::write(1, "ready\n", 6) != 6)
        return 4;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

TEST(PlaybackSourceTest, ReadOnlySourceServesUnitsOverTheHotJournalOfAKilledRecording)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    {
        OwnedProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(zolChildProgram(), zolChildArguments("record_and_hold_a_batch", { root }));
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(waitUntil([&] {
            child.waitForReadyRead(10);
            output += child.readAllStandardOutput();
            return output.contains("ready\n") || child.state() != QProcess::Running;
        }));
        ASSERT_EQ(output, "ready\n") << "child exit code " << child.exitCode();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(30000));
    }
    const QString day = indexDirectory(root, "cam1") + "/20260301.idx";
    ASSERT_TRUE(QFile::exists(day + "-journal")) << "the killed batch left no journal";

    LogCapture logs;
    PLAYBACKSource source(kS1, root, kS3, "cam1", kS5, 2, true, false);
    Client client(&source);
    const QList<Unit> units = spacedUnits(kJournalStart, kCommittedUnits + kUncommittedUnits, 500);
    QStringList expected;
    for (int k = 0; k < units.size(); ++k) {
        const NTPTimestamp asked = plusMs(units[k].begin, 100);
        client.ask(quint64(k), asked.toHostByteOrder(), 0);
        // The batch the kill cut off was rolled back: its units are not there.
        expected << (k < kCommittedUnits ? replyLine(quint64(k), units[k]) : emptyLine(quint64(k), asked, asked));
    }
    client.ask(99, kAllOnes, 1);
    expected << replyLine(99, units[kCommittedUnits - 1]);
    EXPECT_EQ(client.decoded().join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_TRUE(logs.contains(QtWarningMsg, "IndexDBPlaybackSession: Rolling back the journal left beside " + day));
    EXPECT_FALSE(QFile::exists(day + "-journal"));
    EXPECT_EQ(sqliteCliQuery(day, "PRAGMA integrity_check; SELECT count(*) FROM MediaIndex;"),
        "ok\n" + QByteArray::number(kCommittedUnits) + "\n");
}
