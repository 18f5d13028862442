// 8 KB units per second through putUnit and the record sink of one track with the queue kept full,
// beside the peer that does the same work bare: a plain write() loop plus one prepared SQLite
// insert per unit, committed once per minute of unit time. Then the acknowledgement latency with
// one unit in flight (each unit stored and committed before the next goes), beside the bare
// write, insert and COMMIT of one unit.
#include "BenchMain.h"

#include "index/IndexDBRecordSession.h"
#include "index/IntegrityCheckManager.h"
#include "index/RECORDSink.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// With kUnitMs this fixes the stream's rate: 25 units of 8192 bytes a second make 204800 bytes, or
// the 1638400 bits per second that put() enters as bandWidth.
constexpr int kUnitBytes = 8192;
constexpr quint64 kUnitMs = 40;
const QString kSdp = QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                                    "a=rtpmap:96 H264/90000\r\n");

// The upper 32 bits of an NTP timestamp hold whole seconds, hence the shift. Callers use
// unitTime(i + 1) as the end of unit i, so units join without gap or overlap: unit 25 begins
// exactly one second after unit 0.
NTPTimestamp unitTime(quint64 i)
{
    // 2026-03-01 00:00 UTC plus i units.
    return NTPTimestamp::fromRawHostByteOrder(3981312000ULL << 32) + NTPTimestamp::fromMilliseconds(i * kUnitMs);
}

QString freshTrack()
{
    // Both the sink and its peer draw names from this one counter, so no two runs in a process
    // share a track. It has no lock and relies on being called from the benchmark thread alone.
    static int counter = 0;
    return QStringLiteral("cam%1").arg(++counter);
}

// A recording client: waits for the stall to end and for acknowledgements.
struct Client
{
    explicit Client(RECORDSink* sink)
    {
        // Connected without a context object, the lambda runs in whichever thread emits the
        // signal, so the shared fields need the mutex. The time is read before locking, which
        // keeps a wait for the mutex out of the measured latency.
        QObject::connect(sink, &RECORDSink::putUnitAck, [this](uint, qulonglong tid) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> locker(mutex);
            acked = tid;
            ackedAt = now;
            changed.notify_all();
        });
        QObject::connect(sink, &RECORDSink::checkResumeRecording, [this](uint) {
            std::lock_guard<std::mutex> locker(mutex);
            mayDeliver = true;
            changed.notify_all();
        });
    }
    // Works as a gate with one permit. A unit may go only while mayDeliver is set; the permit
    // comes back at once if putUnit returns true, otherwise only through checkResumeRecording.
    void put(RECORDSink& sink, quint64 i, const std::vector<char>& data, bool ack)
    {
        {
            std::unique_lock<std::mutex> locker(mutex);
            changed.wait(locker, [this] { return mayDeliver; });
            // Cleared before putUnit, not after it. A resume signal may arrive while putUnit is
            // still returning false, and clearing the flag later would wipe it out and leave the
            // next put() waiting forever.
            mayDeliver = false;
        }
        TrackThreadRecordInterface::_UNIT_ENTRY* entry = sink.getUnusedUnitEntry();
        entry->sdp = kSdp;
        entry->begin = unitTime(i).toHostByteOrder();
        entry->end = unitTime(i + 1).toHostByteOrder();
        memcpy(entry->data.getBuffer(kUnitBytes), data.data(), kUnitBytes);
        entry->bandWidth = 1638400;
        entry->ackRequested = ack;
        entry->tid = i;
        const bool go = sink.putUnit(entry);
        if (go) {
            std::lock_guard<std::mutex> locker(mutex);
            mayDeliver = true;
        }
    }
    // Tests for equality, not for "at least", so it fits only callers with a single
    // acknowledgement outstanding. If a later tid overwrote acked first, the wait would not end.
    void waitForAck(quint64 tid)
    {
        std::unique_lock<std::mutex> locker(mutex);
        changed.wait(locker, [&] { return acked == tid; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool mayDeliver = true;
    // Starts at a value that no unit uses as its tid. With 0 here, waitForAck(0) would return
    // before anything was acknowledged.
    quint64 acked = ~0ULL;
    std::chrono::steady_clock::time_point ackedAt;
};

std::unique_ptr<RECORDSink> newSink()
{
    std::unique_ptr<RECORDSink> sink(
        new RECORDSink(1, "site", benchDirectory(), "group", freshTrack(), "video:0", 1, false, 0, 0, 0, 0));
    sink->setRecordingState(RECORDSink::Linear, 0, 0, 0, QString());
    return sink;
}

// Only the last unit asks for an acknowledgement, tid 4999 for 5000 units, and the clock runs
// until it arrives. The time therefore covers the storing of the queue's backlog, not just the
// handing over.
void BM_RecordSinkQueueFull(benchmark::State& state)
{
    const std::vector<char> data(kUnitBytes, 'u');
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<RECORDSink> sink = newSink();
        Client client(sink.get());
        state.ResumeTiming();
        const quint64 units = quint64(state.range(0));
        for (quint64 i = 0; i < units; ++i)
            client.put(*sink, i, data, i + 1 == units);
        client.waitForAck(units - 1);
        state.PauseTiming();
        // The sink has to go while client still exists, because its connections hold a pointer to
        // client. Left to scope exit, client would be destroyed first, being declared later.
        sink.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * kUnitBytes);
}
// Wall-clock time is the right base for the rates: the client sleeps in its waits, and the CPU
// time of its thread would leave those out.
BENCHMARK(BM_RecordSinkQueueFull)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer's index file: the same schema and settings, one prepared insert.
struct PlainIndex
{
    explicit PlainIndex(const QString& path)
    {
        IntegrityCheckManager::checkedFiles.clear();
        { std::unique_ptr<IndexDBRecordSession> schema(IndexDBRecordSession::open(path)); }
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        // Row 2 of SDP is the one that add() binds as streamDescription_fk. With synchronous off,
        // SQLite does not wait for the disk at a COMMIT; the setting belongs to the connection, so
        // it must be made on this one.
        sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; INSERT INTO SDP VALUES (2, 'x')",
            nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
            "INSERT INTO MediaIndex (tsBegin, tsEnd, fileIndex, ptrBegin, ptrEnd, streamDescription_fk) "
            "VALUES (?,?,?,?,?,?)",
            -1, &insert, nullptr);
    }
    ~PlainIndex()
    {
        // The statement must go first: sqlite3_close refuses with SQLITE_BUSY while a prepared
        // statement is left, and the connection would stay open.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    // Times are stored as 8-byte blobs in network byte order, because SQLite compares blobs byte
    // by byte and the most significant byte must lead for them to sort by time. The unit's place
    // in the file is a half-open range: unit 3 gets 24576 to 32768.
    void add(quint64 i, qint64 ptrBegin)
    {
        const quint64 begin = unitTime(i).toNetByteOrder();
        const quint64 end = unitTime(i + 1).toNetByteOrder();
        sqlite3_bind_blob(insert, 1, &begin, 8, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, &end, 8, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, 0);
        sqlite3_bind_int64(insert, 4, ptrBegin);
        sqlite3_bind_int64(insert, 5, ptrBegin + kUnitBytes);
        sqlite3_bind_int64(insert, 6, 2);
        sqlite3_step(insert);
        // A stepped statement has to be reset before its parameters can be bound again by the next
        // call.
        sqlite3_reset(insert);
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

// The peer's track: a media file written with write() and its index.
struct PlainTrack
{
    PlainTrack() : directory(makeDirectory()), index(directory + "/day.idx")
    {
        // If the open fails, fd is -1 and the first write reports the error. The offsets passed to
        // add() count from zero, so they match the appended data only if the file starts out
        // empty.
        fd = ::open(QFile::encodeName(directory + "/media").constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    ~PlainTrack() { ::close(fd); }
    static QString makeDirectory()
    {
        const QString track = benchFilePath(freshTrack());
        QDir().mkpath(track);
        return track;
    }
    // Must stay declared before index: members are initialized in this order, and makeDirectory
    // has to create the folder before SQLite opens day.idx inside it.
    QString directory;
    PlainIndex index;
    int fd = -1;
};

void BM_PlainWriteAndInsert(benchmark::State& state)
{
    const std::vector<char> data(kUnitBytes, 'u');
    // 60000 / 40 gives 1500 units per transaction. A run of 5000 commits after units 1500, 3000
    // and 4500, and the COMMIT behind the loop takes the remaining 500.
    const quint64 unitsPerMinute = 60000 / kUnitMs;
    for (auto _ : state) {
        state.PauseTiming();
        auto track = std::make_unique<PlainTrack>();
        PlainIndex& index = track->index;
        const int fd = track->fd;
        state.ResumeTiming();
        sqlite3_exec(index.db, "BEGIN", nullptr, nullptr, nullptr);
        for (quint64 i = 0; i < quint64(state.range(0)); ++i) {
            if (::write(fd, data.data(), kUnitBytes) != kUnitBytes)
                state.SkipWithError("write failed");
            index.add(i, qint64(i) * kUnitBytes);
            if ((i + 1) % unitsPerMinute == 0)
                sqlite3_exec(index.db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(index.db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        track.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * kUnitBytes);
}
BENCHMARK(BM_PlainWriteAndInsert)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each unit asks for an acknowledgement and is waited for, so the queue never builds up and the
// flow control stays out of the figures.
void BM_AckLatencyOneInFlight(benchmark::State& state)
{
    const std::vector<char> data(kUnitBytes, 'u');
    std::vector<double> latencies;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<RECORDSink> sink = newSink();
        Client client(sink.get());
        state.ResumeTiming();
        for (quint64 i = 0; i < quint64(state.range(0)); ++i) {
            const auto sent = std::chrono::steady_clock::now();
            client.put(*sink, i, data, true);
            client.waitForAck(i);
            // ackedAt was taken in the signal handler, so the time this thread needs to wake up is
            // not counted, while filling and copying the entry is. Reading it without the lock
            // works because no other acknowledgement is due.
            latencies.push_back(std::chrono::duration<double, std::micro>(client.ackedAt - sent).count());
        }
        state.PauseTiming();
        sink.reset();
        state.ResumeTiming();
    }
    reportPercentiles(state, latencies);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AckLatencyOneInFlight)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one unit written, inserted and committed at a time.
void BM_PlainWriteInsertCommit(benchmark::State& state)
{
    const std::vector<char> data(kUnitBytes, 'u');
    std::vector<double> latencies;
    for (auto _ : state) {
        state.PauseTiming();
        auto track = std::make_unique<PlainTrack>();
        PlainIndex& index = track->index;
        const int fd = track->fd;
        state.ResumeTiming();
        for (quint64 i = 0; i < quint64(state.range(0)); ++i) {
            const auto sent = std::chrono::steady_clock::now();
            if (::write(fd, data.data(), kUnitBytes) != kUnitBytes)
                state.SkipWithError("write failed");
            // One transaction per unit, so the cost of a COMMIT falls on each sample instead of
            // being spread over 1500 units.
            sqlite3_exec(index.db, "BEGIN", nullptr, nullptr, nullptr);
            index.add(i, qint64(i) * kUnitBytes);
            sqlite3_exec(index.db, "COMMIT", nullptr, nullptr, nullptr);
            // The end time is taken while the argument is evaluated, before push_back runs, so
            // growth of the vector does not enter the sample.
            latencies.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
        }
        state.PauseTiming();
        track.reset();
        state.ResumeTiming();
    }
    reportPercentiles(state, latencies);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainWriteInsertCommit)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
