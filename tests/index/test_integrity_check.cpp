// The integrity check and recovery of index files: damaged files, files that only cannot be
// read now, and dumps that were planted.
#include "index/IndexDBPlaybackSession.h"
#include "index/IndexDBRecordSession.h"
#include "index/IntegrityCheckManager.h"
#include "index/IntegrityCheck_p.h"
#include "index/Sqlite_p.h"

#include "ChildProcess.h"
#include "FileContents.h"
#include "IndexTestData.h"
#include "LogCapture.h"
#include "OwnedProcess.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// Entries of one second each, with five descriptions taking turns.
void writeIndex(const QString& path, int entries)
{
    std::unique_ptr<IndexDBRecordSession> writer(IndexDBRecordSession::open(path));
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->begin(nullptr), SQLITE_OK);
    for (int i = 0; i < entries; ++i)
        ASSERT_TRUE(writer->addIndexEntry(sec(quint64(i)), sec(quint64(i) + 1), quint64(i) * 1000,
            quint64(i) * 1000 + 900, unsigned(i / 600), streamSdp(QStringLiteral("Cam%1").arg(i % 5))));
    ASSERT_EQ(writer->commit(nullptr), SQLITE_OK);
}

// Random bytes over a page in the middle of the entry table.
void damageEntries(const QString& path)
{
    const QList<QByteArray> pages = sqliteCliQuery(path,
        "SELECT pageno FROM dbstat WHERE name = 'MediaIndex' AND pagetype = 'leaf' ORDER BY pageno;")
                                        .trimmed()
                                        .split('\n');
    ASSERT_GT(pages.size(), 4);
    ASSERT_TRUE(overwritePage(path, pages.at(pages.size() / 2).toInt()));
}

const QByteArray kRowsQuery = ".mode quote\nSELECT * FROM MediaIndex ORDER BY tsBegin;\nSELECT * FROM SDP ORDER BY id;\n";

// What the shell saves of a damaged file: its dump replayed into a new file. (This shell ends the
// dump of a damaged file with a rollback; the rows it wrote are kept here.)
QByteArray shellSalvage(const QString& damaged, const QString& scratch)
{
    QFile::copy(damaged, scratch + ".src");
    QByteArray dump = runSqliteCli(scratch + ".src", ".dump\n").output;
    EXPECT_TRUE(dump.contains("/****** CORRUPTION ERROR *******/"));
    runSqliteCli(scratch, dump.replace("ROLLBACK; -- due to errors\n", "COMMIT;\n"));
    return sqliteCliQuery(scratch, kRowsQuery);
}

QStringList filesBeside(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QString asideFile(const QString& path)
{
    const QFileInfo info(path);
    const QStringList aside = QDir(info.path()).entryList({ info.fileName() + ".corrupt-*" }, QDir::Files);
    return aside.size() == 1 ? info.path() + '/' + aside.first() : QString();
}

// Opens a session of one class and lets it go; whether one was had.
struct SessionClass
{
    const char* name;
    std::function<bool(const QString&)> open;
};

const SessionClass kSessionClasses[] = {
    { "IndexDBRecordSession",
        [](const QString& path) { return std::unique_ptr<IndexDBRecordSession>(IndexDBRecordSession::open(path)) != nullptr; } },
    { "IndexDBPlaybackSession",
        [](const QString& path) {
            return std::unique_ptr<IndexDBPlaybackSession>(IndexDBPlaybackSession::open(path, false)) != nullptr;
        } },
};

class IntegrityCheckTest : public ::testing::Test
{
protected:
    void SetUp() override { IntegrityCheckManager::checkedFiles.clear(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(IntegrityCheckTest, DamagedFileReopensWithTheRowsThatCanBeRead)
{
    for (const SessionClass& session : kSessionClasses) {
        SCOPED_TRACE(session.name);
        const QString dir = path(session.name);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString file = dir + "/20240301.idx";
        writeIndex(file, 4000);
        damageEntries(file);
        const QByteArray damaged = readFileContents(file);
        const QByteArray salvage = shellSalvage(file, dir + "/shell.db");
        IntegrityCheckManager::checkedFiles.clear();

        LogCapture log;
        EXPECT_TRUE(session.open(file));
        const QString prefix = QString::fromLatin1(session.name) + ":checkIntegrity(): ";
        const QString dump = dir + "/20240301.dump";
        EXPECT_TRUE(log.contains(QtWarningMsg, prefix + "Failed with result: "));
        EXPECT_TRUE(log.contains(QtWarningMsg, " -> try to dump database to file: " + dump));
        EXPECT_EQ(log.messages(QtCriticalMsg),
            QStringList{ QString::fromLatin1(session.name) + " : The index file is corrupt: " + file + "  It will be removed." });
        EXPECT_EQ(log.count(QtWarningMsg, prefix + "A previous database dump file exist -> try to import dump file: " + dump), 1);
        EXPECT_EQ(log.count(QtWarningMsg,
                      prefix + "Import done of dump file: " + dump + " -> the imported database will be used now!"),
            1);

        EXPECT_FALSE(QFile::exists(dump));
        const QString aside = asideFile(file);
        ASSERT_FALSE(aside.isEmpty()) << qPrintable(filesBeside(file).join(' '));
        EXPECT_EQ(readFileContents(aside), damaged);
        const QByteArray rows = sqliteCliQuery(file, kRowsQuery);
        EXPECT_EQ(rows, salvage);
        EXPECT_GT(rows.count('\n'), 3800);
        EXPECT_LT(rows.count("X'"), 2 * 4000);
        EXPECT_EQ(sqliteCliQuery(file, "PRAGMA integrity_check;"), QByteArray("ok\n"));
        const QByteArray schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name;";
        EXPECT_EQ(sqliteCliQuery(file, schema), sqliteCliQuery(aside, schema));
    }
    // The rebuilt file takes new entries and descriptions.
    std::unique_ptr<IndexDBRecordSession> writer(IndexDBRecordSession::open(path("IndexDBRecordSession/20240301.idx")));
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->addIndexEntry(sec(5000), sec(5001), 0, 1, 99, streamSdp("New")));
    writer.reset();
    EXPECT_EQ(sqliteCliQuery(path("IndexDBRecordSession/20240301.idx"), "SELECT max(id) FROM SDP;"), QByteArray("7\n"));
}

// A damaged file goes aside together with a journal left beside it: left behind, the journal would
// be hot beside the file made in its place and be rolled back into it.
TEST_F(IntegrityCheckTest, AJournalGoesAsideWithItsDamagedFile)
{
    const QString file = path("20240301.idx");
    writeIndex(file, 10);
    const QByteArray damaged = readFileContents(file);
    const QByteArray journal(4096, 'j');
    {
        QFile left(file + "-journal");
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        ASSERT_EQ(left.write(journal), journal.size());
    }
    LogCapture log;
    ASSERT_TRUE(IntegrityCheck::handleCorruptFile(file, "IndexDBRecordSession"));
    const QStringList asideNames = QDir(m_dir.path()).entryList({ "20240301.idx.corrupt-*" }, QDir::Files, QDir::Name);
    ASSERT_EQ(asideNames.size(), 2) << qPrintable(filesBeside(file).join(' '));
    const QString aside = m_dir.filePath(asideNames.at(0));
    EXPECT_EQ(asideNames.at(1), asideNames.at(0) + "-journal");
    EXPECT_EQ(readFileContents(aside), damaged);
    EXPECT_EQ(readFileContents(aside + "-journal"), journal);
    EXPECT_FALSE(QFile::exists(file)) << qPrintable(filesBeside(file).join(' '));
    EXPECT_FALSE(QFile::exists(file + "-journal")) << qPrintable(filesBeside(file).join(' '));
    EXPECT_TRUE(log.contains(QtWarningMsg, "IndexDBRecordSession : The damaged file was moved aside to: " + aside));
}

TEST_F(IntegrityCheckTest, EachPathTextIsCheckedOncePerProcess)
{
    ASSERT_TRUE(QDir().mkpath(path("a")));
    writeIndex(path("a/day.idx"), 3);
    IntegrityCheckManager::checkedFiles.clear();
    LogCapture log;
    const auto checks = [&log](const QString& file) {
        return log.count(QtDebugMsg, "IndexDBRecordSession:checkIntegrity(): enter integrity check ... " + file)
            + log.count(QtDebugMsg, "IndexDBPlaybackSession:checkIntegrity(): enter integrity check ... " + file);
    };
    EXPECT_TRUE(kSessionClasses[0].open(path("a/day.idx")));
    EXPECT_TRUE(kSessionClasses[0].open(path("a/day.idx")));
    EXPECT_TRUE(kSessionClasses[1].open(path("a/day.idx")));
    EXPECT_EQ(checks(path("a/day.idx")), 1);
    EXPECT_TRUE(kSessionClasses[1].open(path("a/./day.idx")));
    EXPECT_EQ(checks(path("a/./day.idx")), 1);
    EXPECT_EQ(log.count(QtDebugMsg, "IndexDBRecordSession:checkIntegrity(): integrity check done. " + path("a/day.idx")), 1);
    // A read-only reader runs none.
    std::unique_ptr<IndexDBPlaybackSession> reader(IndexDBPlaybackSession::open(path("a/../a/day.idx"), true));
    EXPECT_TRUE(reader);
    EXPECT_EQ(checks(path("a/../a/day.idx")), 0);
}

TEST_F(IntegrityCheckTest, DumpsBesideFilesAndMissingFiles)
{
    writeIndex(path("good.idx"), 10);
    const QByteArray rows = sqliteCliQuery(path("good.idx"), kRowsQuery);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path("good.idx")).constData(), &db), SQLITE_OK);
        ASSERT_EQ(Sqlite::try_dump_db(db, QFile::encodeName(path("good.dump")).constData()), 0);
        sqlite3_close(db);
    }
    const QByteArray dump = readFileContents(path("good.dump"));
    IntegrityCheckManager::checkedFiles.clear();

    // Beside an intact file the dump is neither imported nor removed.
    EXPECT_TRUE(kSessionClasses[0].open(path("good.idx")));
    EXPECT_EQ(readFileContents(path("good.dump")), dump);

    // Beside a missing file it rebuilds the file and goes. (A reader is opened only on a file
    // that exists; it rebuilds within its own recovery.)
    ASSERT_TRUE(writeFileContents(path("missing.dump"), dump));
    ASSERT_EQ(chmod(QFile::encodeName(path("missing.dump")).constData(), 0600), 0);
    EXPECT_FALSE(IndexDBPlaybackSession::open(path("missing.idx"), false));
    EXPECT_TRUE(kSessionClasses[0].open(path("missing.idx")));
    EXPECT_EQ(sqliteCliQuery(path("missing.idx"), kRowsQuery), rows);
    EXPECT_FALSE(QFile::exists(path("missing.dump")));
    // Without a dump a missing file starts empty for recording and gives no session for playback.
    EXPECT_FALSE(IndexDBPlaybackSession::open(path("none.idx"), false));
    EXPECT_TRUE(kSessionClasses[0].open(path("none.idx")));
    EXPECT_EQ(sqliteCliQuery(path("none.idx"), "SELECT count(*) FROM MediaIndex;"), QByteArray("0\n"));
}

TEST_F(IntegrityCheckTest, TrackNamesBeyondLatin1Recover)
{
    const QString dir = path(QStringLiteral("Kamera-Süd-東/video:0/2024/03/01"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/20240301.idx";
    writeIndex(file, 3000);
    damageEntries(file);
    const QByteArray salvage = shellSalvage(file, path("shell.db"));
    IntegrityCheckManager::checkedFiles.clear();
    EXPECT_TRUE(kSessionClasses[0].open(file));
    EXPECT_EQ(sqliteCliQuery(file, kRowsQuery), salvage);
    EXPECT_FALSE(QFile::exists(dir + "/20240301.dump"));
    EXPECT_FALSE(asideFile(file).isEmpty());
}

// Each opening fails and leaves the file as it was; nothing is dumped or moved.
void expectOpenFailsAndFileStays(const QString& file, const QByteArray& bytes)
{
    for (const SessionClass& session : kSessionClasses) {
        SCOPED_TRACE(session.name);
        IntegrityCheckManager::checkedFiles.clear();
        LogCapture log;
        EXPECT_FALSE(session.open(file));
        EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty()) << qPrintable(log.messages(QtCriticalMsg).join('\n'));
        EXPECT_TRUE(log.contains(QtWarningMsg, "Failed to open index file " + file))
            << qPrintable(log.messages(QtWarningMsg).join('\n'));
    }
    EXPECT_EQ(filesBeside(file), QStringList{ QFileInfo(file).fileName() });
    EXPECT_EQ(readFileContents(file), bytes);
}

TEST_F(IntegrityCheckTest, FileWithoutRightsIsLeftAsItIs)
{
    const char* marker = "ZOL_INDEX_NOBODY_CHILD";
    if (!qEnvironmentVariableIsSet(marker)) {
        ZOL_SKIP_UNLESS_NOBODY_CAN_RUN_THIS_PROGRAM();
        ASSERT_TRUE(QDir().mkpath(path("locked")));
        writeIndex(path("locked/day.idx"), 100);
        ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        ASSERT_EQ(chmod(QFile::encodeName(path("locked")).constData(), 0777), 0);
        ASSERT_EQ(chmod(QFile::encodeName(path("locked/day.idx")).constData(), 0), 0);
        qputenv("ZOL_INDEX_TEST_FILE", QFile::encodeName(path("locked/day.idx")));
    }
    const QByteArray bytes = readFileContents(qEnvironmentVariable("ZOL_INDEX_TEST_FILE"));
    if (rerunCurrentTestThrough({ "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" }, marker)) {
        EXPECT_EQ(readFileContents(path("locked/day.idx")), bytes);
        EXPECT_EQ(filesBeside(path("locked/day.idx")), QStringList{ "day.idx" });
        qunsetenv("ZOL_INDEX_TEST_FILE");
        return;
    }
    ASSERT_NE(getuid(), 0u);
    ASSERT_TRUE(bytes.isEmpty()) << "nobody must not read the file";
    const QString file = qEnvironmentVariable("ZOL_INDEX_TEST_FILE");
    for (const SessionClass& session : kSessionClasses) {
        SCOPED_TRACE(session.name);
        IntegrityCheckManager::checkedFiles.clear();
        LogCapture log;
        EXPECT_FALSE(session.open(file));
        EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty());
    }
}

TEST_F(IntegrityCheckTest, FileBeyondTheOpenFileLimitIsLeftAsItIs)
{
    const char* marker = "ZOL_INDEX_NOFILE_CHILD";
    if (!qEnvironmentVariableIsSet(marker)) {
        writeIndex(path("day.idx"), 100);
        qputenv("ZOL_INDEX_TEST_FILE", QFile::encodeName(path("day.idx")));
    }
    const QString file = qEnvironmentVariable("ZOL_INDEX_TEST_FILE");
    const QByteArray bytes = readFileContents(file);
    if (rerunCurrentTestInChild(marker)) {
        EXPECT_EQ(readFileContents(file), bytes);
        EXPECT_EQ(filesBeside(file), QStringList{ "day.idx" });
        qunsetenv("ZOL_INDEX_TEST_FILE");
        return;
    }
    // Each class once before: the sanitizers' first look at a class needs descriptors of its own.
    writeIndex(path("warm.idx"), 1);
    for (const SessionClass& session : kSessionClasses)
        ASSERT_TRUE(session.open(path("warm.idx")));
    // The lowest free descriptor becomes the limit: no further file can be opened.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (const SessionClass& session : kSessionClasses) {
        IntegrityCheckManager::checkedFiles.clear();
        EXPECT_FALSE(session.open(file)) << session.name;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(IntegrityCheckTest, FileLockedByAnotherProcessIsLeftAsItIs)
{
    writeIndex(path("day.idx"), 100);
    const QByteArray bytes = readFileContents(path("day.idx"));
    OwnedProcess shell;
    shell.start("sqlite3", { path("day.idx") });
    ASSERT_TRUE(shell.waitForStarted());
    // The shell waits for our probes' read locks instead of failing.
    shell.write(".timeout 20000\nBEGIN EXCLUSIVE;\nSELECT count(*) FROM MediaIndex;\n");
    ASSERT_TRUE(shell.waitForBytesWritten());
    // Wait until the shell holds the lock: a reader of our own is then refused.
    bool locked = false;
    for (int i = 0; i < 200 && !locked; ++i) {
        sqlite3* probe = nullptr;
        sqlite3_open_v2(QFile::encodeName(path("day.idx")).constData(), &probe, SQLITE_OPEN_READONLY, nullptr);
        locked = sqlite3_exec(probe, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_BUSY;
        sqlite3_close(probe);
        if (!locked)
            QThread::msleep(50);
    }
    ASSERT_TRUE(locked);
    expectOpenFailsAndFileStays(path("day.idx"), bytes);
    shell.write("ROLLBACK;\n");
    shell.waitForBytesWritten();
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished());
    EXPECT_EQ(readFileContents(path("day.idx")), bytes);
}

TEST_F(IntegrityCheckTest, UnwritableDumpIsLoggedAndNothingIsDeleted)
{
    const char* marker = "ZOL_INDEX_TMPFS_CHILD";
    if (!qEnvironmentVariableIsSet(marker)) {
        writeIndex(path("source.idx"), 1500);
        damageEntries(path("source.idx"));
        qputenv("ZOL_INDEX_TEST_FILE", QFile::encodeName(path("source.idx")));
    }
    const QString source = qEnvironmentVariable("ZOL_INDEX_TEST_FILE");
    if (rerunCurrentTestThrough({ "unshare", "--mount", "--propagation", "private" }, marker)) {
        qunsetenv("ZOL_INDEX_TEST_FILE");
        return;
    }
    // A 1 MiB file system of our own, filled up once the two damaged files are in.
    const QString full = path("full");
    ASSERT_TRUE(QDir().mkpath(full));
    ASSERT_EQ(mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=1m"), 0);
    const QByteArray damaged = readFileContents(source);
    ASSERT_GT(damaged.size(), 100000);
    ASSERT_TRUE(writeFileContents(full + "/rec.idx", damaged));
    ASSERT_TRUE(writeFileContents(full + "/play.idx", damaged));
    {
        QFile filler(full + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

    for (const SessionClass& session : kSessionClasses) {
        SCOPED_TRACE(session.name);
        const QString file = full + (session.name == kSessionClasses[0].name ? "/rec.idx" : "/play.idx");
        LogCapture log;
        EXPECT_FALSE(session.open(file));
        EXPECT_TRUE(log.contains(QtWarningMsg, "Failed to write a complete dump file:"))
            << qPrintable(log.messages(QtWarningMsg).join('\n'));
        const QString aside = asideFile(file);
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(readFileContents(aside), damaged);
    }
    // With room again, recording starts a new file; the damaged one stays aside.
    ASSERT_TRUE(QFile::remove(full + "/filler"));
    std::unique_ptr<IndexDBRecordSession> writer(IndexDBRecordSession::open(full + "/rec.idx"));
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->isEmpty());
    writer.reset();
    EXPECT_FALSE(IndexDBPlaybackSession::open(full + "/play.idx", false));
    EXPECT_FALSE(asideFile(full + "/rec.idx").isEmpty());
    EXPECT_FALSE(asideFile(full + "/play.idx").isEmpty());
    umount(QFile::encodeName(full).constData());
}

struct PlantedDump
{
    const char* name;
    std::function<QByteArray(const QByteArray& goodDump, const QString& dir)> text;
    bool ownedByNobody;
    bool imported;
};

const PlantedDump kPlantedDumps[] = {
    { "our own dump", [](const QByteArray& good, const QString&) { return good; }, false, true },
    { "one of another user", [](const QByteArray& good, const QString&) { return good; }, true, false },
    { "an attached database",
        [](const QByteArray& good, const QString& dir) {
            return "ATTACH DATABASE '" + QFile::encodeName(dir) + "/x' AS x; CREATE TABLE x.t(a);\n" + good;
        },
        false, false },
    { "a trigger written into the schema",
        [](const QByteArray& good, const QString&) {
            QByteArray text = good;
            return text.replace("COMMIT;\n",
                "PRAGMA writable_schema=ON;\nINSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) "
                "VALUES('trigger','evil','MediaIndex',0,'CREATE TRIGGER evil AFTER INSERT ON MediaIndex BEGIN "
                "DELETE FROM SDP; END');\nPRAGMA writable_schema=OFF;\nCOMMIT;\n");
        },
        false, false },
};

TEST_F(IntegrityCheckTest, PlantedDumpsAreNotRun)
{
    writeIndex(path("good.idx"), 10);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path("good.idx")).constData(), &db), SQLITE_OK);
        ASSERT_EQ(Sqlite::try_dump_db(db, QFile::encodeName(path("good.dump")).constData()), 0);
        sqlite3_close(db);
    }
    const QByteArray good = readFileContents(path("good.dump"));
    for (const PlantedDump& planted : kPlantedDumps) {
        SCOPED_TRACE(planted.name);
        const QString dir = path(planted.name);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QByteArray text = planted.text(good, dir);
        ASSERT_TRUE(writeFileContents(dir + "/day.dump", text));
        ASSERT_EQ(chmod(QFile::encodeName(dir + "/day.dump").constData(), 0600), 0);
        if (planted.ownedByNobody) {
            ASSERT_EQ(chown(QFile::encodeName(dir + "/day.dump").constData(), 65534, 65534), 0);
        }

        EXPECT_TRUE(kSessionClasses[0].open(dir + "/day.idx"));
        EXPECT_EQ(sqliteCliQuery(dir + "/day.idx", "SELECT count(*) FROM MediaIndex;"),
            planted.imported ? QByteArray("10\n") : QByteArray("0\n"));
        EXPECT_EQ(sqliteCliQuery(dir + "/day.idx", "SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"),
            QByteArray("0\n"));
        EXPECT_FALSE(QFile::exists(dir + "/x"));
        EXPECT_FALSE(QFile::exists(dir + "/day.dump"));
        EXPECT_EQ(readFileContents(dir + "/day.dump.failed"), planted.imported ? QByteArray() : text);
    }
}

} // namespace
