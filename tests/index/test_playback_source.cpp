// The playback source over a recording made by the record sink: unit lookups of each request type
// across midnight, the cached first and last unit, faulty index entries edited with the sqlite3
// shell, and a unit reaching past its file's end. Every reply is decoded by an independent reader.
#include "LogCapture.h"
#include "PlaybackReplyReader.h"
#include "RecordSinkHarness.h"
#include "SqliteCli.h"

#include "index/PLAYBACKSource.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <mutex>

using namespace RecordSinkHarness;

namespace {

constexpr quint64 kAllOnes = ~quint64(0);

// 400 ms units every 500 ms from 23:59:58 UTC: four before midnight, four after.
QList<Unit> recordAcrossMidnight(const QString& root)
{
    ProbeSink sink(root, "cam1");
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
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QList<Unit> units = recordAcrossMidnight(root);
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
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QList<Unit> units = recordAcrossMidnight(root);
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
    // The short read of unit 7 closed the file; unit 6 opens it again.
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
    EXPECT_TRUE(logs.contains(QtCriticalMsg,
        "PLAYBACK: received unit request 0, ts abs: 17.12.2026 00:00:01.600 -> failed to read from media file group:"
            + media + " -> "));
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
