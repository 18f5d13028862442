// Protection changes through the record sink: "setprotection" and "delprotection" of a one-minute
// span on today's tag file, each answered before the next goes, with the tag files on the
// settings of the index files (the journal on disk) beside the same commands with the journal
// kept in memory (journal_mode MEMORY, synchronous OFF), in one run. The memory journal is put
// on the tag connections from outside the library: an automatic extension sets it when SQLite
// opens a tag file and an authorizer makes the library's own journal and synchronous pragmas
// no-ops there.
#include "BenchMain.h"

#include "index/RECORDSink.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::atomic<int> s_memoryJournalConnections { 0 };
std::atomic<int> s_ignoredPragmas { 0 };

int keepMemoryJournal(void*, int action, const char* pragma, const char* value, const char*, const char*)
{
    if (action == SQLITE_PRAGMA && value
        && (sqlite3_stricmp(pragma, "journal_mode") == 0 || sqlite3_stricmp(pragma, "synchronous") == 0)) {
        ++s_ignoredPragmas;
        return SQLITE_IGNORE;
    }
    return SQLITE_OK;
}

int memoryJournalOnTagFiles(sqlite3* db, char**, const sqlite3_api_routines*)
{
    const char* file = sqlite3_db_filename(db, "main");
    const size_t length = file ? strlen(file) : 0;
    if (length < 4 || strcmp(file + length - 4, ".tag") != 0)
        return SQLITE_OK;
    sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db, &keepMemoryJournal, nullptr);
    ++s_memoryJournalConnections;
    return SQLITE_OK;
}

using EntryPoint = void (*)();

EntryPoint entryPoint()
{
    return reinterpret_cast<EntryPoint>(&memoryJournalOnTagFiles);
}

QString raw(const NTPTimestamp& t)
{
    return QString::number(t.toHostByteOrder());
}

// Today's midnight, UTC: the protection window always holds today.
NTPTimestamp todayAt(int minute)
{
    const QDateTime midnight(QDateTime::currentDateTimeUtc().date(), QTime(0, 0), Qt::UTC);
    return NTPTimestamp::fromDateTime(midnight.addSecs(60 * minute));
}

// Sends tag commands to a sink and waits for each answer.
class TagClient
{
public:
    explicit TagClient(RECORDSink* sink) : m_sink(sink)
    {
        const auto answered = [this](uint, QString) {
            std::lock_guard<std::mutex> locker(m_mutex);
            ++m_answers;
            m_changed.notify_all();
        };
        QObject::connect(sink, &RECORDSink::onSetProtection, answered);
        QObject::connect(sink, &RECORDSink::onDelProtection, answered);
        QObject::connect(sink, &RECORDSink::onError, [this](uint, QString, QString) {
            std::lock_guard<std::mutex> locker(m_mutex);
            ++m_errors;
            ++m_answers;
            m_changed.notify_all();
        });
    }
    void run(const QString& word, const QStringList& arguments)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        const int expected = m_answers + 1;
        locker.unlock();
        m_sink->putTagCommand(word, arguments);
        locker.lock();
        m_changed.wait(locker, [&] { return m_answers >= expected; });
    }
    int errors() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_errors;
    }

private:
    RECORDSink* m_sink;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_answers = 0;
    int m_errors = 0;
};

QString freshTrack()
{
    static int counter = 0;
    return QStringLiteral("tags%1").arg(++counter);
}

// range(0): 0 the index files' settings, 1 the journal in memory.
void BM_ProtectionChange(benchmark::State& state)
{
    const bool memoryJournal = state.range(0) == 1;
    if (memoryJournal)
        sqlite3_auto_extension(entryPoint());
    s_memoryJournalConnections = 0;
    s_ignoredPragmas = 0;
    {
        RECORDSink sink(1, "site", benchDirectory(), "group", freshTrack(), "video:0", 1, false, 0, 0, 0, 0);
        TagClient client(&sink);
        // A protection that keeps today's file, so each change meets an existing file.
        client.run("setprotection", { raw(todayAt(0)), raw(todayAt(1)), "a2VlcA==" });
        const QStringList span = { raw(todayAt(60)), raw(todayAt(61)) };
        std::vector<double> microseconds;
        for (auto _ : state) {
            for (const char* word : { "setprotection", "delprotection" }) {
                const auto start = std::chrono::steady_clock::now();
                client.run(word, word[0] == 's' ? span + QStringList { "YmVuY2g=" } : span);
                microseconds.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        }
        if (client.errors() != 0)
            state.SkipWithError("a protection command failed");
        reportPercentiles(state, microseconds);
    }
    if (memoryJournal) {
        sqlite3_cancel_auto_extension(entryPoint());
        if (s_memoryJournalConnections == 0 || s_ignoredPragmas == 0)
            state.SkipWithError("the memory journal did not reach the tag files");
    }
    state.counters["memory_journal_connections"] = s_memoryJournalConnections.load();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ProtectionChange)->ArgName("memory_journal")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
