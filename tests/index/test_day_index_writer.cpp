// The per-day index writer and reader, judged by the sqlite3 shell, date(1) and ls(1) looking at
// the same directory.
#include "index/IndexPlaybackSession.h"
#include "index/IndexRecordSession.h"
#include "index/IntegrityCheckManager.h"

#include "DayIndexTestData.h"
#include "LogCapture.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Session = std::unique_ptr<IndexRecordSession>;
using Playback = std::unique_ptr<IndexPlaybackSession>;

class DayIndexTest : public ::testing::Test
{
protected:
    QString dir(const char* name = "idx") const { return m_tmp.filePath(QString::fromUtf8(name)); }
    QString file(const NTPTimestamp& day, const char* name = "idx") const
    {
        return dir(name) + "/" + dateName(day, ".idx");
    }
    QByteArray count(const NTPTimestamp& day, const char* name = "idx") const
    {
        return sqliteCliQuery(file(day, name), "SELECT count(*) FROM MediaIndex;").trimmed();
    }
    static bool add(IndexRecordSession& session, const NTPTimestamp& begin, quint64 seconds = 1,
        unsigned fileIndex = 0, const QString& sdp = streamSdp("Cam"))
    {
        const NTPTimestamp end = NTPTimestamp::fromRawHostByteOrder(begin.toHostByteOrder() + (seconds << 32));
        return session.addIndexEntry(begin, end, 0, seconds * 100, fileIndex, sdp);
    }
    // Entries of the given length one after another from begin.
    static void addRun(IndexRecordSession& session, const NTPTimestamp& begin, int entries, quint64 seconds)
    {
        for (int i = 0; i < entries; ++i) {
            const NTPTimestamp unit
                = NTPTimestamp::fromRawHostByteOrder(begin.toHostByteOrder() + ((quint64(i) * seconds) << 32));
            ASSERT_TRUE(add(session, unit, seconds));
        }
    }

    QTemporaryDir m_tmp;
};

TEST_F(DayIndexTest, DayFilesAndMinuteBatches)
{
    Session session(IndexRecordSession::open(dir()));
    ASSERT_TRUE(session);
    EXPECT_TRUE(QDir(dir()).exists());
    QList<NTPRange> timeline;
    NTPTimestamp first;
    NTPTimestamp last;
    EXPECT_FALSE(session->getTimeline(timeline));
    EXPECT_FALSE(session->getStreamInfo(first, last));

    // Sixty one-second units: one batch, not yet on disk for another process.
    addRun(*session, at(0, 23, 58), 60, 1);
    EXPECT_EQ(lsNames(dir()), QStringList{ dateName(at(0, 23), ".idx") });
    EXPECT_EQ(count(at(0, 0)), "0");
    // A unit more than a minute after the batch began commits it.
    EXPECT_TRUE(add(*session, at(0, 23, 59, 1)));
    EXPECT_EQ(count(at(0, 0)), "60");
    // The first unit of the next UTC day commits and closes the day before.
    EXPECT_TRUE(add(*session, at(1, 0, 0, 0)));
    EXPECT_EQ(count(at(0, 0)), "61");
    EXPECT_EQ(lsNames(dir()), (QStringList{ dateName(at(0, 23, 59, 59), ".idx"), dateName(at(1, 0), ".idx") }));
    EXPECT_EQ(count(at(1, 0)), "0");
    EXPECT_TRUE(session->commit());
    EXPECT_EQ(count(at(1, 0)), "1");

    // A late unit of the day before opens its file again.
    EXPECT_TRUE(add(*session, at(0, 23, 59, 30)));
    EXPECT_TRUE(session->commit());
    EXPECT_EQ(count(at(0, 0)), "62");
    EXPECT_TRUE(add(*session, at(0, 23, 59, 40)));
    EXPECT_EQ(count(at(0, 0)), "62");
    // A unit before the batch's start (clock jump back) commits the batch.
    EXPECT_TRUE(add(*session, at(0, 23, 59, 20)));
    EXPECT_EQ(count(at(0, 0)), "63");
    session.reset();
    EXPECT_EQ(count(at(0, 0)), "64");
}

// Settled serials are kept only from the first takeSettledEntries on: a user that never takes
// them keeps none, however much it writes.
TEST_F(DayIndexTest, SettledSerialsAreKeptOnlyForATaker)
{
    Session session(IndexRecordSession::open(dir()));
    ASSERT_TRUE(session);
    const NTPTimestamp t0 = at(1, 10);
    addRun(*session, t0, 5, 1);
    EXPECT_EQ(session->lastEntrySerial(), 5u);
    EXPECT_TRUE(session->isEntryPending(5));
    ASSERT_TRUE(session->commit());
    EXPECT_FALSE(session->isEntryPending(5));
    std::vector<quint64> committed;
    std::vector<quint64> lost;
    session->takeSettledEntries(&committed, &lost);
    EXPECT_TRUE(committed.empty()) << "nobody took them: not kept";
    EXPECT_TRUE(lost.empty());

    // From the first take on, each commit's serials are handed out once.
    addRun(*session, NTPTimestamp::fromRawHostByteOrder(t0.toHostByteOrder() + (quint64(10) << 32)), 3, 1);
    ASSERT_TRUE(session->commit());
    session->takeSettledEntries(&committed, &lost);
    EXPECT_EQ(committed, (std::vector<quint64>{ 6, 7, 8 }));
    EXPECT_TRUE(lost.empty());
    session->takeSettledEntries(&committed, &lost);
    EXPECT_TRUE(committed.empty());
}

TEST_F(DayIndexTest, QueriesAndRangeDeletionsOverDays)
{
    Session session(IndexRecordSession::open(dir()));
    ASSERT_TRUE(session);
    addRun(*session, at(0, 23, 59, 50), 10, 1); // ends exactly at midnight
    addRun(*session, at(1, 0), 10, 1);
    addRun(*session, at(2, 10), 5, 60);
    QList<NTPRange> timeline;
    EXPECT_TRUE(session->getTimeline(timeline));
    EXPECT_EQ(timeline, (QList<NTPRange>{ NTPRange(at(0, 23, 59, 50), at(1, 0, 0, 10)),
                            NTPRange(at(2, 10), at(2, 10, 5)) }));
    NTPTimestamp first;
    NTPTimestamp last;
    EXPECT_TRUE(session->getStreamInfo(first, last));
    EXPECT_EQ(NTPRange(first, last), NTPRange(at(0, 23, 59, 50), at(2, 10, 5)));

    QList<unsigned long long> volumes{ 7 };
    EXPECT_TRUE(session->getDataVolume({}, volumes));
    EXPECT_TRUE(volumes.isEmpty());
    EXPECT_TRUE(session->getDataVolume({ NTPRange(at(0, 12), at(3, 0)), NTPRange(at(2, 10, 1), at(2, 10, 3)) }, volumes));
    EXPECT_EQ(volumes, (QList<unsigned long long>{ 20 * 100 + 5 * 6000, 2 * 6000 }));

    // A real file index touches only the begin day's file, even across midnight.
    EXPECT_TRUE(session->deleteIndexEntries(at(0, 23, 59, 55), at(1, 0, 0, 5), 0));
    EXPECT_TRUE(session->commit());
    EXPECT_EQ(count(at(0, 0)), "5");
    EXPECT_EQ(count(at(1, 0)), "10");
    // Any file index: every day of the range.
    EXPECT_TRUE(session->deleteIndexEntries(at(0, 23, 59, 50), at(1, 0, 0, 4), 0xFFFFFFFFu));
    session->commit();
    EXPECT_EQ(count(at(1, 0)), "5");
    // The front day file emptied by the deletion is removed.
    EXPECT_FALSE(QFile::exists(file(at(0, 0))));
    // Enclosed entries only: [00:00:05, 00:00:09) lies inside, the unit ending at 00:00:10 not.
    EXPECT_TRUE(session->deleteIndexEntriesFromTo(at(1, 0, 0, 5), at(1, 0, 0, 9)));
    session->commit();
    EXPECT_EQ(count(at(1, 0)), "1");

    // Emptying the latest day file removes it; the next unit of that day makes it afresh.
    EXPECT_TRUE(session->deleteIndexEntriesFromTo(at(2, 0), at(2, 23)));
    EXPECT_FALSE(QFile::exists(file(at(2, 0))));
    {
        QMutexLocker locker(&IntegrityCheckManager::mutexIntegrityCheck);
        EXPECT_FALSE(IntegrityCheckManager::checkedFiles.contains(file(at(2, 0))));
    }
    EXPECT_TRUE(add(*session, at(2, 11)));
    session.reset();
    EXPECT_EQ(count(at(2, 0)), "1");
    EXPECT_EQ(lsNames(dir()), (QStringList{ dateName(at(1, 0), ".idx"), dateName(at(2, 0), ".idx") }));
}

TEST_F(DayIndexTest, RingDeletionWithALimit)
{
    {
        Session writer(IndexRecordSession::open(dir()));
        ASSERT_TRUE(writer);
        for (int day = 0; day < 3; ++day)
            addRun(*writer, at(day, 10), 10, 60);
        addRun(*writer, at(3, 10), 24, 600); // 10:00 to 14:00
    }
    // The new session holds the oldest file (front) and the newest (latest) from the start.
    Session session(IndexRecordSession::open(dir()));
    ASSERT_TRUE(session);
    addRun(*session, at(3, 14), 6, 60);
    LogCapture log;
    EXPECT_TRUE(session->deleteIndexEntries(at(3, 12)));
    EXPECT_EQ(lsNames(dir()), QStringList{ dateName(at(3, 0), ".idx") });
    // The limit day keeps the units ending at or after the limit, the open batch's included.
    EXPECT_EQ(sqliteCliQuery(file(at(3, 0)), "SELECT count(*), min(hex(tsEnd)) FROM MediaIndex;"),
        "19|" + timeHex(at(3, 12)) + "\n");
    EXPECT_TRUE(add(*session, at(3, 15)));
    session.reset();
    EXPECT_EQ(count(at(3, 0)), "20");
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty()) << qPrintable(log.messages(QtWarningMsg).join('\n'));

    // A stale latest file (recording stopped two days before the limit) goes as well.
    {
        Session writer(IndexRecordSession::open(dir("stale")));
        ASSERT_TRUE(writer);
        for (int day = 4; day < 7; ++day)
            addRun(*writer, at(day, 8), 3, 60);
    }
    session.reset(IndexRecordSession::open(dir("stale")));
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->deleteIndexEntries(at(8, 0)));
    EXPECT_EQ(lsNames(dir("stale")), QStringList());
    {
        QMutexLocker locker(&IntegrityCheckManager::mutexIntegrityCheck);
        for (int day = 4; day < 7; ++day)
            EXPECT_FALSE(IntegrityCheckManager::checkedFiles.contains(file(at(day, 0), "stale")));
    }
    EXPECT_TRUE(add(*session, at(8, 1)));
    session.reset();
    EXPECT_EQ(lsNames(dir("stale")), QStringList{ dateName(at(8, 0), ".idx") });
}

TEST_F(DayIndexTest, PlaybackDeletionBesideAnOpenBatch)
{
    Session session(IndexRecordSession::open(dir()));
    ASSERT_TRUE(session);
    addRun(*session, at(0, 10), 10, 1);
    {
        Playback playback(IndexPlaybackSession::open(dir(), false));
        ASSERT_TRUE(playback);
        EXPECT_TRUE(playback->deleteIndexEntries(at(0, 10), at(0, 10, 0, 4)));
    }
    addRun(*session, at(0, 10, 0, 10), 10, 1);
    EXPECT_TRUE(session->commit());
    EXPECT_EQ(sqliteCliQuery(file(at(0, 0)), "SELECT count(*), min(hex(tsBegin)), max(hex(tsBegin)) FROM MediaIndex;"),
        "15|" + timeHex(at(0, 10, 0, 5)) + "|" + timeHex(at(0, 10, 0, 19)) + "\n");

    // A span across midnight reaches every day file up to its end's.
    addRun(*session, at(0, 23, 59, 58), 2, 1);
    addRun(*session, at(1, 0), 3, 1);
    addRun(*session, at(2, 0), 3, 1);
    EXPECT_TRUE(session->commit());
    {
        Playback playback(IndexPlaybackSession::open(dir(), false));
        ASSERT_TRUE(playback);
        EXPECT_TRUE(playback->deleteIndexEntries(at(0, 23, 59, 59), at(2, 0, 0, 1)));
    }
    EXPECT_EQ(count(at(0, 0)), "16");
    EXPECT_EQ(count(at(1, 0)), "0");
    EXPECT_EQ(count(at(2, 0)), "1");

    // A batch of another thread is not touched: the deletion gives up after a while.
    std::mutex mutex;
    std::condition_variable changed;
    bool batchOpen = false;
    bool done = false;
    std::thread other([&] {
        Session writer(IndexRecordSession::open(dir("other")));
        ASSERT_TRUE(writer);
        EXPECT_TRUE(add(*writer, at(0, 9)));
        std::unique_lock<std::mutex> lock(mutex);
        batchOpen = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return batchOpen; });
    }
    Playback playback(IndexPlaybackSession::open(dir("other"), false));
    ASSERT_TRUE(playback);
    {
        LogCapture log;
        EXPECT_FALSE(playback->deleteIndexEntries(at(0, 0), at(0, 23)));
        EXPECT_TRUE(log.contains(QtWarningMsg,
            "deleteIndexEntries: The index file stays locked by an open batch of another thread: " + file(at(0, 0), "other")));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    other.join();
    EXPECT_TRUE(playback->deleteIndexEntries(at(0, 0), at(0, 23)));
    EXPECT_EQ(count(at(0, 0), "other"), "0");
}

struct Found
{
    bool found;
    QByteArray begin; // hex of the unit's begin, "-" when none
};

TEST_F(DayIndexTest, NextAndPreviousUnitAgreeWithTheShellOverAllDays)
{
    {
        Session writer(IndexRecordSession::open(dir()));
        ASSERT_TRUE(writer);
        addRun(*writer, at(0, 10), 5, 60);
        addRun(*writer, at(2, 8), 3, 600);
        addRun(*writer, at(3, 12), 4, 60);
        addRun(*writer, at(5, 6), 2, 30);
    }
    {
        // Day 3 keeps its file, without units.
        Playback playback(IndexPlaybackSession::open(dir(), false));
        ASSERT_TRUE(playback);
        EXPECT_TRUE(playback->deleteIndexEntries(at(3, 0), at(3, 23)));
    }
    const QStringList files = lsNames(dir());
    ASSERT_EQ(files.size(), 4);
    QByteArray script;
    QByteArray all;
    for (int i = 0; i < files.size(); ++i) {
        script += "ATTACH '" + QFile::encodeName(dir() + "/" + files[i]) + "' AS d" + QByteArray::number(i) + ";\n";
        all += QByteArray(i ? " UNION ALL " : "") + "SELECT tsBegin, tsEnd FROM d" + QByteArray::number(i)
            + ".MediaIndex";
    }
    const NTPTimestamp times[] = {
        at(0, 0), at(0, 10), at(0, 10, 0, 30), at(0, 10, 5), at(0, 23), at(1, 12), at(2, 8, 10), at(2, 9),
        at(3, 0), at(3, 12, 2), at(4, 0), at(5, 6), at(5, 6, 0, 30), at(5, 7), at(6, 0), at(1, 12), at(0, 10, 1),
    };
    for (const NTPTimestamp& time : times) {
        const QByteArray x = "x'" + timeHex(time) + "'";
        script += "SELECT coalesce((SELECT hex(tsBegin) FROM (" + all + ") WHERE tsBegin > " + x
            + " ORDER BY tsBegin LIMIT 1), '-');\n";
        script += "SELECT coalesce((SELECT hex(tsBegin) FROM (" + all + ") WHERE tsEnd <= " + x
            + " ORDER BY tsEnd DESC LIMIT 1), '-');\n";
    }
    const QList<QByteArray> shell = sqliteCliQuery(dir() + "/" + files[0], script).split('\n');
    ASSERT_EQ(shell.size(), int(std::size(times)) * 2 + 1);

    for (const bool readOnly : { true, false }) {
        Playback playback(IndexPlaybackSession::open(dir(), readOnly));
        ASSERT_TRUE(playback);
        int line = 0;
        for (const NTPTimestamp& time : times) {
            SCOPED_TRACE(qPrintable(time.toString(false)));
            NTPTimestamp begin;
            NTPTimestamp end;
            unsigned long long ptrBegin = 0;
            unsigned long long ptrEnd = 0;
            unsigned fileIndex = 0;
            QString sdp;
            const bool next = playback->getNextUnit(time, begin, end, ptrBegin, ptrEnd, fileIndex, sdp);
            EXPECT_EQ(next ? timeHex(begin) : QByteArray("-"), shell[line++]) << "next";
            const bool prev = playback->getPrevUnit(time, begin, end, ptrBegin, ptrEnd, fileIndex, sdp);
            EXPECT_EQ(prev ? timeHex(begin) : QByteArray("-"), shell[line++]) << "previous";
        }
        NTPTimestamp begin;
        NTPTimestamp end;
        unsigned long long ptrBegin = 0;
        unsigned long long ptrEnd = 0;
        unsigned fileIndex = 0;
        QString sdp;
        EXPECT_TRUE(playback->getCurrentUnit(at(2, 8, 15), begin, end, ptrBegin, ptrEnd, fileIndex, sdp));
        EXPECT_EQ(NTPRange(begin, end), NTPRange(at(2, 8, 10), at(2, 8, 20)));
        EXPECT_FALSE(playback->getCurrentUnit(at(1, 12), begin, end, ptrBegin, ptrEnd, fileIndex, sdp));
        EXPECT_FALSE(playback->getCurrentUnit(at(0, 10, 5, 1), begin, end, ptrBegin, ptrEnd, fileIndex, sdp));

        QList<NTPRange> timeline;
        EXPECT_TRUE(playback->getTimeline(timeline));
        EXPECT_EQ(timeline.size(), 3);
        NTPTimestamp first;
        NTPTimestamp last;
        EXPECT_TRUE(playback->getStreamInfo(first, last));
        EXPECT_EQ(NTPRange(first, last), NTPRange(at(0, 10), at(5, 6, 1)));
    }
    EXPECT_FALSE(IndexPlaybackSession::open(dir("missing"), true));
    EXPECT_FALSE(QDir(dir("missing")).exists());
}

quint32 s_clockMs = 0;
quint32 testClock()
{
    return s_clockMs;
}

// The description stored for the newest entry of a day file holds the name.
QByteArray newestName(const QString& file)
{
    return sqliteCliQuery(file, "SELECT s.streamDescription LIKE '%tesrum-name:New%' FROM MediaIndex AS i JOIN SDP AS s "
                                "ON i.streamDescription_fk = s.id ORDER BY i.tsBegin DESC LIMIT 1;")
        .trimmed();
}

TEST_F(DayIndexTest, PatchLatestSdpListsTheDirectoryEveryTwoMinutes)
{
    {
        Session writer(IndexRecordSession::open(dir()));
        ASSERT_TRUE(writer);
        addRun(*writer, at(0, 10), 3, 60);
        addRun(*writer, at(1, 10), 3, 60);
        addRun(*writer, at(2, 10), 1, 60);
    }
    {
        // The newest day file holds no entry.
        Playback playback(IndexPlaybackSession::open(dir(), false));
        ASSERT_TRUE(playback);
        EXPECT_TRUE(playback->deleteIndexEntries(at(2, 0), at(2, 23)));
    }
    Session session(IndexRecordSession::open(dir()));
    ASSERT_TRUE(session);
    session->setMonotonicClock(&testClock);
    s_clockMs = 5000;
    QString description;
    NTPTimestamp begin;
    NTPTimestamp end;
    // Listed: the empty newest file fails, the day before (not held) takes it and becomes latest.
    EXPECT_TRUE(session->patchLatestSdp(streamSdp("New1"), &description, &begin, &end));
    EXPECT_EQ(NTPRange(begin, end), NTPRange(at(1, 10, 2), at(1, 10, 3)));
    EXPECT_TRUE(description.contains("tesrum-name:New1"));
    EXPECT_EQ(newestName(file(at(1, 0))), "1");

    // Within two minutes only the latest file is tried: day 1 now, which has entries.
    s_clockMs += 119999;
    EXPECT_TRUE(session->patchLatestSdp(streamSdp("New2"), nullptr, nullptr, nullptr));
    // A new day file without entries becomes latest through a unit that is refused (empty SDP).
    EXPECT_FALSE(session->addIndexEntry(at(3, 0), at(3, 1), 0, 1, 0, QString()));
    EXPECT_FALSE(session->patchLatestSdp(streamSdp("New3"), nullptr, nullptr, nullptr));
    // The listing is due again: older files are tried.
    s_clockMs += 1;
    EXPECT_TRUE(session->patchLatestSdp(streamSdp("New4"), &description, nullptr, nullptr));
    EXPECT_TRUE(description.contains("tesrum-name:New4"));
    session.reset();
    EXPECT_EQ(sqliteCliQuery(file(at(1, 0)), "SELECT s.streamDescription FROM MediaIndex AS i JOIN SDP AS s ON "
                                              "i.streamDescription_fk = s.id ORDER BY i.tsBegin DESC LIMIT 1;")
                  .contains("tesrum-name:New4"),
        true);
    EXPECT_EQ(newestName(file(at(0, 0))), "0");
}

} // namespace
