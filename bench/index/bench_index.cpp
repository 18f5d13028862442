// Index entries per second through the writer (three lookups and an insert each) beside the same
// rows through one plain prepared insert; unit lookups through the reader beside the same query on
// a plain connection; the dump and re-import of a day file beside the sqlite3 shell's .dump and
// replay of the same file.
#include "index/IndexDBPlaybackSession.h"
#include "index/IndexDBRecordSession.h"
#include "index/IntegrityCheckManager.h"
#include "index/Sqlite_p.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>

#include <sqlite3.h>

#include <memory>
#include <random>

namespace {

// The read and dump benchmarks share one day file, built on first use, while the write and import
// benchmarks start each iteration on a new file. Each benchmark that goes through the library is
// followed by a peer doing the same job with bare SQLite or the shell, with the same row count or
// the same random seed, so the two figures can be set side by side. Preparing new files is kept
// off the clock where the loop pauses timing. The shell replay reads a dump that the import
// benchmark writes, so the import has to run first.
constexpr int kDayEntries = 86400; // one-second units over a day

// Whole seconds fill the upper 32 bits and the fraction stays zero, so second(1) lies exactly 2^32
// above second(0). The ULL constant keeps the sum and the shift in 64 bits.
NTPTimestamp second(quint64 s)
{
    return NTPTimestamp::fromRawHostByteOrder((3918153600ULL + s) << 32);
}

// Texts for different n differ only in the trailing number, which is enough to make each a
// separate stream description.
QString sdpText(int n)
{
    return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                          "a=rtpmap:96 H264/90000\r\na=tesrum-name:Cam%1\r\n")
        .arg(n);
}

QString freshPath(const char* name)
{
    // One counter serves all names, so two calls never return the same path within a run:
    // "writer-1.idx" may be followed by "plain-2.idx".
    static int counter = 0;
    const QString path = benchFilePath(QStringLiteral("%1-%2.idx").arg(name).arg(++counter));
    // The numbering restarts with the process, so a file left under the same name would otherwise
    // bring its old rows into the measurement.
    QFile::remove(path);
    return path;
}

// A day file of one-second entries, written once and shared by the read benchmarks.
const QString& dayFile()
{
    // The static runs the lambda on the first call only. The writer is destroyed as the lambda
    // returns, before a caller can open the path.
    static const QString path = [] {
        const QString file = benchFilePath("day.idx");
        std::unique_ptr<IndexDBRecordSession> writer(IndexDBRecordSession::open(file));
        writer->begin(nullptr);
        // Each entry ends where the next begins, so every second of the day has a unit. File index
        // and description change hourly: i = 7200 gives index 2, "Cam2" and bytes 36000000 to
        // 36004900.
        for (int i = 0; i < kDayEntries; ++i)
            writer->addIndexEntry(second(quint64(i)), second(quint64(i) + 1), quint64(i) * 5000,
                quint64(i) * 5000 + 4900, unsigned(i / 3600), sdpText(i / 3600));
        writer->commit(nullptr);
        return file;
    }();
    return path;
}

// Opening the new file is off the clock. The writer is destroyed at the end of the loop body with
// the clock running, so its teardown counts.
void BM_WriterAddIndexEntry(benchmark::State& state)
{
    const QString sdp = sdpText(0);
    for (auto _ : state) {
        state.PauseTiming();
        // This list is static and outlives an iteration, so it is emptied to let each one start
        // from the same state.
        IntegrityCheckManager::checkedFiles.clear();
        std::unique_ptr<IndexDBRecordSession> writer(IndexDBRecordSession::open(freshPath("writer")));
        state.ResumeTiming();
        // One begin and one commit enclose all the rows, matching the single transaction of the
        // plain loop.
        writer->begin(nullptr);
        for (int i = 0; i < state.range(0); ++i)
            writer->addIndexEntry(second(quint64(i)), second(quint64(i) + 1), quint64(i) * 5000,
                quint64(i) * 5000 + 4900, 0, sdp);
        writer->commit(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriterAddIndexEntry)->Arg(10000)->Unit(benchmark::kMillisecond);

// The peer: the same rows, schema and settings, one prepared insert each, nothing looked up.
void BM_PlainInsert(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        IntegrityCheckManager::checkedFiles.clear();
        // The library's open creates the tables. The braces end that session before the plain
        // connection opens the same file.
        const QString path = freshPath("plain");
        { std::unique_ptr<IndexDBRecordSession> schema(IndexDBRecordSession::open(path)); }
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        // The description row gets key 2, the value bound as parameter 6 for each insert below, so
        // no description has to be searched for.
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; INSERT INTO SDP VALUES (2, 'x')",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
            "INSERT INTO MediaIndex (tsBegin, tsEnd, fileIndex, ptrBegin, ptrEnd, streamDescription_fk) "
            "VALUES (?,?,?,?,?,?)",
            -1, &insert, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < state.range(0); ++i) {
            // SQLite compares blobs byte by byte from the front, so only with the high byte first
            // does blob order equal time order. With the low byte first, 256 would sort before 1.
            const quint64 begin = second(quint64(i)).toNetByteOrder();
            const quint64 end = second(quint64(i) + 1).toNetByteOrder();
            sqlite3_bind_blob(insert, 1, &begin, 8, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 2, &end, 8, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, 0);
            sqlite3_bind_int64(insert, 4, qint64(i) * 5000);
            sqlite3_bind_int64(insert, 5, qint64(i) * 5000 + 4900);
            sqlite3_bind_int64(insert, 6, 2);
            sqlite3_step(insert);
            // A stepped statement must be reset before it can be bound again. Old bindings survive
            // the reset, but all six are overwritten on the next pass.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // The statement goes before the connection, because sqlite3_close refuses to close while a
        // statement is still alive.
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainInsert)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReaderCurrentUnit(benchmark::State& state)
{
    std::unique_ptr<IndexDBPlaybackSession> reader(IndexDBPlaybackSession::open(dayFile(), true));
    // The peer uses the same seed and range, so both ask for the same sequence of times.
    std::mt19937 random(1);
    // Both bounds are inclusive. The last value, 86399, falls in the last unit; 86400 would
    // already lie past its end.
    std::uniform_int_distribution<int> at(0, kDayEntries - 1);
    NTPTimestamp begin;
    NTPTimestamp end;
    unsigned long long ptrBegin = 0;
    unsigned long long ptrEnd = 0;
    unsigned int fileIndex = 0;
    QString sdp;
    for (auto _ : state) {
        if (!reader->getCurrentUnit(second(quint64(at(random))), begin, end, ptrBegin, ptrEnd, fileIndex, sdp))
            state.SkipWithError("no unit");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReaderCurrentUnit);

// The peer: the same statement prepared once on a plain connection.
void BM_PlainCurrentUnit(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(dayFile()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* lookup = nullptr;
    // The name :ts occurs twice but is a single parameter, so binding index 1 once fills both
    // comparisons.
    sqlite3_prepare_v2(db,
        "SELECT i.tsBegin, i.tsEnd, i.fileIndex, i.ptrBegin, i.ptrEnd, s.streamDescription FROM MediaIndex AS i "
        "JOIN SDP AS s ON i.streamDescription_fk = s.id WHERE :ts >= i.tsBegin AND :ts < i.tsEnd LIMIT 1",
        -1, &lookup, nullptr);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> at(0, kDayEntries - 1);
    for (auto _ : state) {
        const quint64 time = second(quint64(at(random))).toNetByteOrder();
        sqlite3_bind_blob(lookup, 1, &time, 8, SQLITE_TRANSIENT);
        if (sqlite3_step(lookup) != SQLITE_ROW)
            state.SkipWithError("no unit");
        // The text pointer is valid only until the statement is reset, so it is converted first.
        // The conversion also matches the QString the reader has to fill.
        benchmark::DoNotOptimize(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(lookup, 5))));
        sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCurrentUnit);

void BM_DumpDay(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(dayFile()).constData(), &db);
    // The encoded name is kept in a variable because constData points into it during each call.
    const QByteArray dump = QFile::encodeName(benchFilePath("day.dump"));
    for (auto _ : state) {
        if (Sqlite::try_dump_db(db, dump.constData()) != 0)
            state.SkipWithError("dump failed");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kDayEntries);
}
BENCHMARK(BM_DumpDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the shell's .dump of the same file into a file (process start included).
void BM_ShellDumpDay(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess shell;
        // The output goes straight from the child to the file and does not pass through this
        // process.
        shell.setStandardOutputFile(benchFilePath("shell.dump"));
        shell.start("sqlite3", { dayFile(), ".dump" });
        // The wait is limited to two minutes. It also returns false when the shell could not be
        // started, so a missing sqlite3 is reported as a failure.
        if (!shell.waitForFinished(120000) || shell.exitCode() != 0)
            state.SkipWithError("shell failed");
    }
    state.SetItemsProcessed(state.iterations() * kDayEntries);
}
// Wall time is needed because the work is done in a child process, while this thread mostly waits
// and uses little CPU time itself.
BENCHMARK(BM_ShellDumpDay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportDay(benchmark::State& state)
{
    sqlite3* source = nullptr;
    sqlite3_open(QFile::encodeName(dayFile()).constData(), &source);
    // The dump is made once, before the timed loop, and stays on disk as the input of the shell
    // replay.
    const QByteArray dump = QFile::encodeName(benchFilePath("import.dump"));
    Sqlite::try_dump_db(source, dump.constData());
    sqlite3_close(source);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        // A new path per iteration means the import meets no tables or rows from the previous
        // pass.
        sqlite3_open(QFile::encodeName(freshPath("import")).constData(), &db);
        state.ResumeTiming();
        if (Sqlite::try_import_db(db, dump.constData()) != 0)
            state.SkipWithError("import failed");
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kDayEntries);
}
BENCHMARK(BM_ImportDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the shell replaying the same dump into a new file (process start included).
void BM_ShellReplayDay(benchmark::State& state)
{
    // Nothing here creates this file; it is the one BM_ImportDay leaves behind.
    const QString dump = benchFilePath("import.dump");
    for (auto _ : state) {
        QProcess shell;
        shell.setStandardInputFile(dump);
        shell.start("sqlite3", { freshPath("replay") });
        if (!shell.waitForFinished(120000) || shell.exitCode() != 0)
            state.SkipWithError("shell failed");
    }
    state.SetItemsProcessed(state.iterations() * kDayEntries);
}
BENCHMARK(BM_ShellReplayDay)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
