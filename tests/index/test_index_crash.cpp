// A writer process killed in the middle of its work: the file stays sound and keeps every
// committed batch, and a read-only reader gets past the journal the writer left. The same for the
// tag files that keep the protections.
#include "index/IndexDBPlaybackSession.h"
#include "index/IndexDBRecordSession.h"
#include "index/TagDBSession.h"
#include "index/TagSession.h"

#include "ChildProcess.h"
#include "ForkedChild.h"
#include "IndexTestData.h"
#include "LogCapture.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <random>
#include <set>
#include <unistd.h>

namespace {

constexpr int kBatch = 50000; // entries per transaction: far beyond the 2 MB page cache

// Seconds since sec(0) of the time.
quint64 secondsOf(const NTPTimestamp& time)
{
    return (time.toHostByteOrder() >> 32) - (sec(0).toHostByteOrder() >> 32);
}

void say(int fd, const QByteArray& line)
{
    const QByteArray text = line + '\n';
    if (write(fd, text.constData(), size_t(text.size())) != text.size())
        _exit(7);
}

// The forked writer: batches of one-second entries after those in the file, one transaction
// each, "committed <entries in the file>" after each commit; the first batch may be smaller.
// Kills itself halfway through the batch numbered killInBatch, if not negative. Never returns.
[[noreturn]] void writeBatches(const QString& path, int killInBatch, int firstBatch, int fd)
{
    std::unique_ptr<IndexDBRecordSession> writer(IndexDBRecordSession::open(path));
    if (!writer)
        _exit(3);
    NTPTimestamp first;
    NTPTimestamp last;
    quint64 next = writer->getStreamInfo(first, last) ? secondsOf(last) : 0;
    say(fd, "ready " + QByteArray::number(next));
    for (int batch = 0;; ++batch) {
        if (writer->begin(nullptr) != 0)
            _exit(4);
        const int size = batch == 0 ? firstBatch : kBatch;
        for (int i = 0; i < size; ++i, ++next) {
            if (batch == killInBatch && i == size / 2)
                std::raise(SIGKILL);
            if (!writer->addIndexEntry(sec(next), sec(next + 1), next * 100, next * 100 + 90, unsigned(next / 3600),
                    streamSdp(QStringLiteral("Cam%1").arg(next / 10000))))
                _exit(5);
        }
        if (writer->commit(nullptr) != 0)
            _exit(6);
        say(fd, "committed " + QByteArray::number(next));
    }
}

// A copy of this process that writes batches until it is killed.
class ForkedWriter : public ForkedChild
{
public:
    explicit ForkedWriter(const QString& path, int killInBatch = -1, int firstBatch = kBatch)
        : ForkedChild([&](int fd) { writeBatches(path, killInBatch, firstBatch, fd); })
    {
    }
};

// Runs the current test again in a child process without the sanitizer's quarantine of freed
// memory and fill of new memory, which the forked writers inherit: with them, SQLite's many small
// allocations take five times as long. Returns as rerunCurrentTestInChild.
bool rerunWithoutQuarantine(const char* markerVariable)
{
    if (qEnvironmentVariableIsSet(markerVariable))
        return false;
    const QByteArray saved = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", saved + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:max_malloc_fill_size=0");
    rerunCurrentTestThrough({}, markerVariable, 840000);
    qputenv("ASAN_OPTIONS", saved);
    return true;
}

// The entries the last "committed" line of the output names, or the fallback.
quint64 committedEntries(const QByteArray& output, quint64 fallback)
{
    quint64 committed = fallback;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("committed "))
            committed = line.mid(10).toULongLong();
    return committed;
}

QByteArray expectedState(quint64 entries)
{
    return "ok\n" + QByteArray::number(entries) + '|' + (entries ? timeHex(sec(entries)) : QByteArray()) + '\n';
}

const char kStateQuery[] = "PRAGMA integrity_check; SELECT count(*), coalesce(hex(max(tsEnd)), '') FROM MediaIndex;";

// The file as SQLite itself finds it, without the library: sound, with exactly the entries.
// Opening it rolls back the journal a killed writer left.
void expectSoundWith(const QString& path, quint64 entries)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    QByteArray result;
    const auto collect = [](void* target, int columns, char** values, char**) {
        for (int i = 0; i < columns; ++i)
            *static_cast<QByteArray*>(target) += QByteArray(values[i] ? values[i] : "") + (i + 1 < columns ? "|" : "\n");
        return 0;
    };
    EXPECT_EQ(sqlite3_exec(db, kStateQuery, collect, &result, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(result, expectedState(entries));
}

TEST(IndexCrashTest, ReadOnlyReaderRollsBackTheJournalOfAKilledWriter)
{
    if (rerunWithoutQuarantine("ZOL_INDEX_CRASH_CHILD"))
        return;
    QTemporaryDir dir;
    const QString path = dir.filePath("day.idx");
    ForkedWriter writer(path, 1);
    ASSERT_TRUE(writer.started());
    const int status = writer.waitForExit(120000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(committedEntries(writer.output(), 0), quint64(kBatch)) << writer.output().constData();
    ASSERT_GT(QFile(path + "-journal").size(), 0);

    LogCapture log;
    std::unique_ptr<IndexDBPlaybackSession> reader(IndexDBPlaybackSession::open(path, true));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(log.contains(QtWarningMsg, "IndexDBPlaybackSession: Rolling back the journal left beside " + path));
    EXPECT_FALSE(QFile::exists(path + "-journal"));
    QList<NTPRange> timeline;
    EXPECT_TRUE(reader->getTimeline(timeline));
    EXPECT_EQ(timeline, QList<NTPRange>{ NTPRange(sec(0), sec(kBatch)) });
    reader.reset();
    // The shell agrees.
    EXPECT_EQ(sqliteCliQuery(path, kStateQuery), expectedState(kBatch));
}

TEST(IndexCrashTest, KillDuringBatchesKeepsTheFileSoundAndEveryCommittedBatch)
{
    if (rerunWithoutQuarantine("ZOL_INDEX_CRASH_CHILD"))
        return;
    QTemporaryDir dir;
    const QString start = dir.filePath("start.idx");
    const QString path = dir.filePath("day.idx");
    // Every run starts from a file with committed entries, so that a kill meets pages that hold
    // them. The half batch written after them sets the range of the kill moments.
    constexpr int kStartEntries = 5000;
    QElapsedTimer clock;
    {
        ForkedWriter writer(start, 1, kStartEntries);
        ASSERT_TRUE(writer.waitForLines(2, 60000));
        clock.start();
        writer.waitForExit(120000);
        ASSERT_EQ(committedEntries(writer.output(), 0), quint64(kStartEntries));
    }
    const int batchMs = int(clock.elapsed() * 2);
    expectSoundWith(start, kStartEntries);
    ASSERT_FALSE(QFile::exists(start + "-journal"));

    // The kill moments cover the batch and the start of the next one evenly: run r kills at a
    // random moment of the r-th of kRuns equal slices, so that no stretch as long as a slice (the
    // commit among them) goes without a kill, which 50 moments drawn from the whole range did not
    // promise.
    constexpr int kRuns = 30;
    const int rangeMs = batchMs * 13 / 10;
    std::mt19937 random(20240301);
    std::uniform_real_distribution<double> withinSlice(0.0, 1.0);
    int killedInsideABatch = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(start, path));
        ForkedWriter writer(path);
        ASSERT_TRUE(writer.waitForLines(1, 60000));
        QThread::msleep(ulong((run + withinSlice(random)) * rangeMs / kRuns));
        writer.kill();
        ASSERT_TRUE(writer.output().startsWith("ready 5000\n")) << writer.output().constData();
        killedInsideABatch += QFile::exists(path + "-journal") ? 1 : 0;
        expectSoundWith(path, committedEntries(writer.output(), kStartEntries));
    }
    // Most kills meet a batch in flight, with its journal on disk.
    EXPECT_GT(killedInsideABatch, kRuns / 2);
    std::printf("batch of %d entries: %d ms; %d of %d kills inside a batch\n", kBatch, batchMs, killedInsideABatch, kRuns);
}

// A tag file's connection keeps its journal on disk, as the index files do: a commit cut short
// is rolled back from it.
TEST(IndexCrashTest, TagFileJournalLivesOnDiskDuringATransaction)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("20260301.tag");
    std::unique_ptr<TagDBSession> tags(TagDBSession::open(path, false));
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->begin(nullptr), 0);
    ASSERT_TRUE(tags->addProtectionEntry(sec(10), sec(20), "kept"));
    EXPECT_GT(QFile(path + "-journal").size(), 0);
    ASSERT_EQ(tags->commit(nullptr), 0);
    EXPECT_FALSE(QFile::exists(path + "-journal")) << "deleted at the commit";
}

namespace {

// Protection i: [base + 10 i s, base + 10 i s + 1 s), never touching another.
NTPTimestamp protectionBegin(int i)
{
    return sec(quint64(10 * i));
}

// The forked protector: sets protections 0, 1, 2 ... in one day file, and deletes every third
// one it set before; "set i" and "del i" after each acknowledged change. Never returns.
[[noreturn]] void changeProtections(const QString& directory, int first, int fd)
{
    std::unique_ptr<TagSession> tags(TagSession::open(directory, false));
    if (!tags)
        _exit(3);
    say(fd, "ready");
    for (int i = first;; ++i) {
        if (!tags->addProtection(QStringLiteral("protection %1").arg(i), protectionBegin(i),
                protectionBegin(i) + NTPTimestamp::fromMilliseconds(1000)))
            _exit(4);
        say(fd, "set " + QByteArray::number(i));
        if (i % 3 == 2) {
            const int gone = i - 2;
            if (!tags->deleteProtection(protectionBegin(gone), protectionBegin(gone) + NTPTimestamp::fromMilliseconds(1000)))
                _exit(5);
            say(fd, "del " + QByteArray::number(gone));
        }
    }
}

} // namespace

// Rounds of a protector killed at random moments, each round going on from the file the last one
// left: every acknowledged protection and deletion stays, at most the change in flight is
// undecided, and SQLite finds the file sound.
TEST(IndexCrashTest, KillDuringProtectionChangesKeepsEveryAcknowledgedOne)
{
    if (rerunWithoutQuarantine("ZOL_INDEX_CRASH_CHILD"))
        return;
    QTemporaryDir dir;
    const QString file = dir.filePath(sec(0).toDateTime().toUTC().toString("yyyyMMdd") + ".tag");
    // The day file with its schema and a first protection: a kill during the file's creation
    // would leave it without tables, which the next open creates again.
    {
        std::unique_ptr<TagSession> tags(TagSession::open(dir.path(), false));
        ASSERT_TRUE(tags);
        ASSERT_TRUE(tags->addProtection(QStringLiteral("protection 0"), protectionBegin(0),
            protectionBegin(0) + NTPTimestamp::fromMilliseconds(1000)));
    }
    std::set<int> acknowledged{ 0 };
    std::set<int> deleted;
    int next = 1;
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delayMs(5, 120);
    int killedInsideATransaction = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int first = next;
        ForkedChild protector([&](int fd) { changeProtections(dir.path(), first, fd); });
        ASSERT_TRUE(protector.waitForLines(1, 60000));
        QThread::msleep(ulong(delayMs(random)));
        protector.kill();
        killedInsideATransaction += QFile::exists(file + "-journal") ? 1 : 0;
        // A deletion follows the set of every third protection: killed after that set, the
        // deletion may be in flight.
        int deletionInFlight = -1;
        for (const QByteArray& line : protector.output().split('\n')) {
            if (line.startsWith("set ")) {
                const int i = line.mid(4).toInt();
                acknowledged.insert(i);
                next = std::max(next, i + 1);
                deletionInFlight = i % 3 == 2 ? i - 2 : -1;
            } else if (line.startsWith("del ")) {
                deleted.insert(line.mid(4).toInt());
                deletionInFlight = -1;
            }
        }
        // Where the kill met a deletion, the next round sets again what it would have deleted.
        next = std::max(next, first + 1);
        ASSERT_EQ(sqliteCliQuery(file, "PRAGMA integrity_check;"), "ok\n");
        std::set<int> found;
        const QByteArray rows = sqliteCliQuery(file, "SELECT hex(tsBegin), desc FROM Protection;");
        for (const QByteArray& row : rows.split('\n')) {
            if (row.isEmpty())
                continue;
            const QList<QByteArray> columns = row.split('|');
            const int i = columns.value(1).mid(11).toInt();
            ASSERT_EQ(columns.value(0), timeHex(protectionBegin(i))) << row.constData();
            found.insert(i);
        }
        int undecided = 0;
        for (int i : acknowledged) {
            if (deleted.count(i))
                EXPECT_EQ(found.count(i), 0u) << "deleted " << i;
            else if (i != deletionInFlight)
                EXPECT_EQ(found.count(i), 1u) << "set " << i;
            else if (found.count(i) == 0)
                deleted.insert(i);
        }
        for (int i : found)
            undecided += acknowledged.count(i) ? 0 : 1;
        EXPECT_LE(undecided, 1);
        // The change in flight counts as done when it is found, so later rounds judge the rest.
        for (int i : found)
            acknowledged.insert(i);
        next = std::max(next, found.empty() ? 0 : *found.rbegin() + 1);
    }
    EXPECT_GT(int(acknowledged.size()), kRounds);
    std::printf("%zu protections set, %zu deleted, %d of %d kills inside a transaction\n", acknowledged.size(),
        deleted.size(), killedInsideATransaction, kRounds);
}

} // namespace
