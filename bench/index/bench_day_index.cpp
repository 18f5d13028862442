// Units per second through the per-day index writer (40 ms units, one SDP, one-minute batches)
// beside a plain prepared insert loop into the same schema and settings that commits every 60 s
// of unit time; unit lookups through the per-day reader over 30 day files beside the bare
// prepared statement on an open connection to the right file, as p50 and p99 in microseconds.
#include "index/IndexDBRecordSession.h"
#include "index/IndexPlaybackSession.h"
#include "index/IndexRecordSession.h"
#include "index/IntegrityCheckManager.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kDays = 30;
constexpr int kDayEntries = 90000;
constexpr quint64 kDay0 = 3918153600ULL; // a UTC midnight, in NTP seconds
// 40 ms units of the recording benchmark: 30 minutes of unit time per iteration.
constexpr int kRecordedUnits = 45000;
constexpr int kBatchUnits = 1500; // 60 s of 40 ms units

const QString kSdp = QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                                    "a=rtpmap:96 H264/90000\r\na=tesrum-name:Cam\r\n");

// Milliseconds after the first midnight.
NTPTimestamp ms(quint64 milliseconds)
{
    return NTPTimestamp::fromRawHostByteOrder((kDay0 << 32) + ((milliseconds << 32) / 1000));
}

QString freshDir(const char* name)
{
    static int counter = 0;
    const QString path = benchFilePath(QStringLiteral("%1-%2").arg(name).arg(++counter));
    QDir().mkpath(path);
    return path;
}

void BM_RecordSessionUnits(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString dir = freshDir("record");
        state.ResumeTiming();
        std::unique_ptr<IndexRecordSession> session(IndexRecordSession::open(dir));
        for (int i = 0; i < kRecordedUnits; ++i)
            if (!session->addIndexEntry(ms(quint64(i) * 40), ms(quint64(i + 1) * 40), quint64(i) * 4000,
                    quint64(i + 1) * 4000, 0, kSdp))
                state.SkipWithError("unit refused");
        session.reset();
    }
    state.SetItemsProcessed(state.iterations() * kRecordedUnits);
}
BENCHMARK(BM_RecordSessionUnits)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new day file with the writer's schema, opened plainly with the writer's settings.
sqlite3* openPlain(const QString& path)
{
    { std::unique_ptr<IndexDBRecordSession> schema(IndexDBRecordSession::open(path)); }
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db,
        "PRAGMA temp_store = MEMORY; PRAGMA foreign_keys = OFF; PRAGMA read_uncommitted = ON; "
        "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; PRAGMA automatic_index = OFF; "
        "INSERT INTO SDP VALUES (2, 'x')",
        nullptr, nullptr, nullptr);
    return db;
}

// Rows [begin, end) of one unit each; a COMMIT every batch rows.
void insertPlain(sqlite3* db, const std::vector<std::pair<quint64, quint64>>& units, int batch)
{
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO MediaIndex (tsBegin, tsEnd, fileIndex, ptrBegin, ptrEnd, streamDescription_fk) "
        "VALUES (?,?,?,?,?,?)",
        -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < units.size(); ++i) {
        if (i > 0 && i % size_t(batch) == 0) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
        const quint64 begin = ms(units[i].first).toNetByteOrder();
        const quint64 end = ms(units[i].second).toNetByteOrder();
        sqlite3_bind_blob(insert, 1, &begin, 8, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, &end, 8, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, 0);
        sqlite3_bind_int64(insert, 4, qint64(i) * 4000);
        sqlite3_bind_int64(insert, 5, qint64(i + 1) * 4000);
        sqlite3_bind_int64(insert, 6, 2);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
}

// The peer: the same rows, schema and settings through one prepared insert, nothing looked up.
void BM_PlainInsertLoop(benchmark::State& state)
{
    std::vector<std::pair<quint64, quint64>> units;
    for (int i = 0; i < kRecordedUnits; ++i)
        units.emplace_back(quint64(i) * 40, quint64(i + 1) * 40);
    for (auto _ : state) {
        state.PauseTiming();
        IntegrityCheckManager::checkedFiles.clear();
        sqlite3* db = openPlain(freshDir("plain") + "/day.idx");
        state.ResumeTiming();
        insertPlain(db, units, kBatchUnits);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kRecordedUnits);
}
BENCHMARK(BM_PlainInsertLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// 30 day files of 90 000 units of 960 ms each, the first half a second after midnight, so that
// the last unit of a day ends just after the next midnight.
const QString& daysDir()
{
    static const QString dir = [] {
        const QString path = freshDir("days");
        for (int day = 0; day < kDays; ++day) {
            std::vector<std::pair<quint64, quint64>> units;
            const quint64 first = quint64(day) * 86400000 + 500;
            for (int i = 0; i < kDayEntries; ++i)
                units.emplace_back(first + quint64(i) * 960, first + quint64(i + 1) * 960);
            const QString name = ms(first).toDateTime().toUTC().date().toString("yyyyMMdd") + ".idx";
            sqlite3* db = openPlain(path + "/" + name);
            insertPlain(db, units, kDayEntries);
            sqlite3_close(db);
        }
        return path;
    }();
    return dir;
}

// Random times over all days (or the first only); one in twenty within two seconds of a
// midnight, where next and previous lookups cross into the neighbouring day.
std::vector<quint64> lookupTimes(int days)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<quint64> any(0, quint64(days) * 86400000 - 1);
    std::uniform_int_distribution<quint64> nearMidnight(1, quint64(days - 1 > 0 ? days - 1 : 1));
    std::uniform_int_distribution<int> side(-2000, 1999);
    std::vector<quint64> times;
    for (int i = 0; i < 20000; ++i) {
        if (days > 1 && i % 20 == 0)
            times.push_back(quint64(qint64(nearMidnight(random) * 86400000) + side(random)));
        else
            times.push_back(any(random));
    }
    return times;
}

enum Kind { Current, Next, Prev };

void BM_SessionLookup(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    const std::vector<quint64> times = lookupTimes(int(state.range(1)));
    std::unique_ptr<IndexPlaybackSession> session(IndexPlaybackSession::open(daysDir(), true));
    NTPTimestamp begin;
    NTPTimestamp end;
    unsigned long long ptrBegin = 0;
    unsigned long long ptrEnd = 0;
    unsigned fileIndex = 0;
    QString sdp;
    std::vector<double> micros;
    int found = 0;
    for (auto _ : state) {
        for (const quint64 time : times) {
            const auto start = std::chrono::steady_clock::now();
            bool hit = false;
            if (kind == Current)
                hit = session->getCurrentUnit(ms(time), begin, end, ptrBegin, ptrEnd, fileIndex, sdp);
            else if (kind == Next)
                hit = session->getNextUnit(ms(time), begin, end, ptrBegin, ptrEnd, fileIndex, sdp);
            else
                hit = session->getPrevUnit(ms(time), begin, end, ptrBegin, ptrEnd, fileIndex, sdp);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            found += hit;
        }
    }
    reportPercentiles(state, micros);
    state.counters["found"] = found;
}

// The peer: the reader's statements prepared once on an open connection to every day file; a
// miss asks the neighbouring day's file.
void BM_BareLookup(benchmark::State& state)
{
    static const char* const kSql[] = {
        "SELECT i.tsBegin, i.tsEnd, i.fileIndex, i.ptrBegin, i.ptrEnd, s.streamDescription FROM MediaIndex AS i JOIN "
        "SDP AS s ON i.streamDescription_fk = s.id WHERE :ts >= i.tsBegin AND :ts < i.tsEnd LIMIT 1",
        "SELECT i.tsBegin, i.tsEnd, i.fileIndex, i.ptrBegin, i.ptrEnd, s.streamDescription FROM MediaIndex AS i JOIN "
        "SDP AS s ON i.streamDescription_fk = s.id WHERE ? < i.tsBegin ORDER BY i.tsBegin LIMIT 1",
        "SELECT i.tsBegin, i.tsEnd, i.fileIndex, i.ptrBegin, i.ptrEnd, s.streamDescription FROM MediaIndex AS i JOIN "
        "SDP AS s ON i.streamDescription_fk = s.id WHERE i.tsEnd <= ? ORDER BY i.tsEnd DESC LIMIT 1",
    };
    const Kind kind = Kind(state.range(0));
    const std::vector<quint64> times = lookupTimes(int(state.range(1)));
    const QStringList files = QDir(daysDir()).entryList({ "*.idx" }, QDir::Files, QDir::Name);
    std::vector<sqlite3*> dbs(size_t(files.size()), nullptr);
    std::vector<sqlite3_stmt*> statements(dbs.size(), nullptr);
    for (int i = 0; i < files.size(); ++i) {
        sqlite3_open_v2(QFile::encodeName(daysDir() + "/" + files[i]).constData(), &dbs[size_t(i)], SQLITE_OPEN_READONLY,
            nullptr);
        sqlite3_prepare_v2(dbs[size_t(i)], kSql[kind], -1, &statements[size_t(i)], nullptr);
    }
    const auto ask = [&statements](int day, quint64 time) {
        if (day < 0 || day >= int(statements.size()))
            return false;
        sqlite3_stmt* statement = statements[size_t(day)];
        const quint64 raw = ms(time).toNetByteOrder();
        sqlite3_bind_blob(statement, 1, &raw, 8, SQLITE_TRANSIENT);
        const bool hit = sqlite3_step(statement) == SQLITE_ROW;
        if (hit)
            benchmark::DoNotOptimize(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 5))));
        sqlite3_reset(statement);
        return hit;
    };
    std::vector<double> micros;
    int found = 0;
    for (auto _ : state) {
        for (const quint64 time : times) {
            const auto start = std::chrono::steady_clock::now();
            const int day = int(time / 86400000);
            bool hit = ask(day, time);
            if (!hit && kind == Next)
                hit = ask(day + 1, time);
            else if (!hit && kind == Prev)
                hit = ask(day - 1, time);
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            found += hit;
        }
    }
    for (size_t i = 0; i < dbs.size(); ++i) {
        sqlite3_finalize(statements[i]);
        sqlite3_close(dbs[i]);
    }
    reportPercentiles(state, micros);
    state.counters["found"] = found;
}

// Arguments: the lookup (current, next, previous) and the number of days the times spread over.
void lookupArgs(benchmark::internal::Benchmark* benchmark)
{
    for (int kind = Current; kind <= Prev; ++kind)
        for (int days : { kDays, 1 })
            benchmark->Args({ kind, days });
    benchmark->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_SessionLookup)->Apply(lookupArgs);
BENCHMARK(BM_BareLookup)->Apply(lookupArgs);

} // namespace
