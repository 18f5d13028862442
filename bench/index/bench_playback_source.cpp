// 1000 random "unit holding the time" requests through PLAYBACKSource over 24 hours of one-minute
// media files (10 units of 8 KB a minute, one day file of 14400 entries), each reply decoded,
// beside pread of the same byte ranges from files opened beforehand, in the same run and in the
// same order. Reported: p50 and p99 per request of each, and the ratios. Both read from the page
// cache: the files were just written.
#include "BenchMain.h"

#include "index/IndexRecordSession.h"
#include "index/PLAYBACKSource.h"
#include "index/TrackPaths.h"

#include <benchmark/benchmark.h>

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A day of media files and its index is written once, together with a fixed list of random
// requests, and both benchmarks walk that list. The pread benchmark stores its percentiles in a
// shared variable, from which the source benchmark forms its ratios, so it has to run first. The
// source answers from another thread, and Requester turns that into a blocking call that can be
// timed. The same name constants go to the path builders and to the source, so that it looks where
// the recording was written.
const QString kS1 = QStringLiteral("site");
const QString kS3 = QStringLiteral("group");
const QString kS4 = QStringLiteral("cam1");
const QString kS5 = QStringLiteral("video:0");
const QString kSdp = QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                                    "a=rtpmap:96 H264/90000\r\n");
constexpr int kUnitBytes = 8192;
constexpr quint64 kUnitMs = 6000;
// 86400000 ms divided by 6000 ms gives 14400 units, ten to each minute.
constexpr int kUnits = 24 * 60 * 60 * 1000 / int(kUnitMs);
constexpr int kRequests = 1000;

// The end of unit i is computed as the start of unit i + 1, so neighbours meet exactly, with no
// gap or overlap from rounding.
NTPTimestamp unitTime(quint64 i)
{
    // 2026-03-01 00:00 UTC plus i units.
    return NTPTimestamp::fromRawHostByteOrder(3981312000ULL << 32) + NTPTimestamp::fromMilliseconds(i * kUnitMs);
}

// Where pread finds a unit. The length is not kept because every unit has kUnitBytes.
struct StoredUnit
{
    QString path;
    qint64 offset;
};

struct Recording
{
    QString root;
    // Indexed by unit number; the first member of a request is an index into this vector.
    std::vector<StoredUnit> units;
    // The requests: a unit and a time inside it.
    std::vector<std::pair<int, NTPTimestamp>> requests;
};

// The media files and the index as the record sink lays them out.
const Recording& recording()
{
    static Recording made = [] {
        Recording r;
        r.root = benchFilePath(QStringLiteral("playback"));
        QString indexDirectory;
        const QString indexName = createIndexFilename(kS1, r.root, kS3, kS4, kS5, indexDirectory);
        std::unique_ptr<IndexRecordSession> index(IndexRecordSession::open(indexDirectory + indexName));
        std::vector<char> data(kUnitBytes);
        // The fixed seed gives the same media bytes and the same requests on each run.
        std::mt19937 random(28);
        QFile file;
        for (int i = 0; i < kUnits; ++i) {
            unsigned fileIndex = 0;
            QString directory;
            const QString name = createRecordFilename(kS1, r.root, kS3, kS4, kS5, 1, unitTime(quint64(i)), fileIndex, directory);
            const QString path = directory + name;
            // Units of the same minute share a path, so the file is changed only when the name
            // changes. The first pass always enters, since the file has no name yet.
            if (file.fileName() != path) {
                // A QFile must be closed before it is given another name.
                file.close();
                QDir().mkpath(directory);
                file.setFileName(path);
                file.open(QIODevice::WriteOnly);
            }
            for (char& c : data)
                c = char(random());
            // Taken before the write, so it is the unit's first byte. The fourth unit of a file
            // starts at 24576 and its index entry ends at 32768, one past its last byte.
            const qint64 offset = file.pos();
            file.write(data.data(), kUnitBytes);
            index->addIndexEntry(unitTime(quint64(i)), unitTime(quint64(i) + 1), quint64(offset),
                quint64(offset) + kUnitBytes, fileIndex, kSdp);
            r.units.push_back(StoredUnit{ path, offset });
        }
        // Closing flushes what QFile still buffers; without it the last units could be missing
        // when they are read back.
        file.close();
        // The entries are committed before the recording is handed to a reader.
        index->commit();
        std::uniform_int_distribution<int> unit(0, kUnits - 1);
        // At most 5999 ms is added to a unit's start, so the requested time never reaches the next
        // unit.
        std::uniform_int_distribution<quint64> ms(0, kUnitMs - 1);
        for (int n = 0; n < kRequests; ++n) {
            const int i = unit(random);
            r.requests.emplace_back(i, unitTime(quint64(i)) + NTPTimestamp::fromMilliseconds(ms(random)));
        }
        return r;
    }();
    return made;
}

// Stays zero until the pread benchmark has run, which the source benchmark checks before it
// divides.
Percentiles s_pread;

// The pread benchmark holds a descriptor for each distinct file, up to one per request. A process
// may raise its own soft limit as far as the hard limit.
void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void BM_PreadOfTheSameRanges(benchmark::State& state)
{
    const Recording& r = recording();
    raiseFileLimit();
    std::map<QString, int> files;
    for (const auto& request : r.requests) {
        const QString& path = r.units[size_t(request.first)].path;
        // Files are opened before the loop, once per path however many requests fall in them, so
        // no open is timed.
        if (!files.count(path))
            files[path] = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    }
    std::vector<char> buffer(kUnitBytes);
    std::vector<double> us;
    for (auto _ : state) {
        for (const auto& request : r.requests) {
            const StoredUnit& unit = r.units[size_t(request.first)];
            const auto start = std::chrono::steady_clock::now();
            // pread takes the offset as an argument and ignores the file position, so one
            // descriptor serves requests in any order. The map lookup falls inside the timed span.
            const ssize_t n = ::pread(files[unit.path], buffer.data(), kUnitBytes, unit.offset);
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            // This catches a short read as well as the -1 of a failed read or of a file that could
            // not be opened.
            if (n != kUnitBytes)
                state.SkipWithError("short pread");
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    for (const auto& file : files)
        ::close(file.second);
    s_pread = percentiles(us);
    state.counters["p50_us"] = s_pread.p50;
    state.counters["p99_us"] = s_pread.p99;
}

// One request at a time: queued, served on the track thread, its reply decoded here.
class Requester
{
public:
    explicit Requester(PLAYBACKSource* source)
    {
        // The direct connection runs the handler on the emitting thread. Queued delivery would
        // need an event loop on the receiver's thread, and the thread calling ask is blocked,
        // hence the mutex and the condition.
        QObject::connect(source, &TrackThreadPlaybackInterface::onPlaybackUnit, source,
            [this](uint, SharedPoolBuffer buffer) {
                std::lock_guard<std::mutex> locker(m_mutex);
                // The bytes are copied, so the reply does not depend on the pool buffer after the
                // handler returns.
                m_reply = QByteArray(buffer.getBuffer(), buffer.getBufferSize());
                m_done = true;
                m_changed.notify_all();
            },
            Qt::DirectConnection);
    }
    // Handles one request at a time: there is a single reply slot, so a second call must not start
    // before the first has returned.
    QByteArray ask(PLAYBACKSource* source, quint64 tid, const NTPTimestamp& time)
    {
        auto* request = new TrackThreadPlaybackInterface::_UNIT_ENTRY;
        request->tid = tid;
        request->timestamp = time.toHostByteOrder();
        request->requestType = 0;
        std::unique_lock<std::mutex> locker(m_mutex);
        // Cleared before the request is sent. Clearing it afterwards could wipe out a reply that
        // had already come, and the wait would never end.
        m_done = false;
        // The handler takes the same mutex, so it must not be held during getUnit.
        locker.unlock();
        source->getUnit(request);
        locker.lock();
        // The condition lets the wait return at once if the reply came first, and ignores spurious
        // wakeups.
        m_changed.wait(locker, [this] { return m_done; });
        return m_reply;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_reply;
    bool m_done = false;
};

void BM_PlaybackSourceType0Requests(benchmark::State& state)
{
    const Recording& r = recording();
    PLAYBACKSource source(kS1, r.root, kS3, kS4, kS5, 1, false, false);
    Requester requester(&source);
    std::vector<double> us;
    // Counts on across all passes, so no two requests share a number and a reply to an earlier one
    // is noticed.
    quint64 tid = 0;
    for (auto _ : state) {
        for (const auto& request : r.requests) {
            const auto start = std::chrono::steady_clock::now();
            const QByteArray reply = requester.ask(&source, ++tid, request.second);
            QDataStream stream(reply);
            qint64 replyTid = 0;
            QString sdp;
            qint64 begin = 0;
            qint64 end = 0;
            QByteArray data;
            // The fields must be read in the order and with the types the source wrote them.
            // Decoding is part of the measured time.
            stream >> replyTid >> sdp >> begin >> end >> data;
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            // The begin must be the unit's start, not the requested time: a request 14.5 s after
            // midnight falls in unit 2 and has to come back with 12 s.
            if (quint64(replyTid) != tid || data.size() != kUnitBytes
                || quint64(begin) != unitTime(quint64(request.first)).toHostByteOrder())
                state.SkipWithError("wrong reply");
        }
    }
    const Percentiles own = percentiles(us);
    state.counters["p50_us"] = own.p50;
    state.counters["p99_us"] = own.p99;
    // If the pread benchmark was filtered out, there is nothing to divide by and the ratios are
    // left out.
    if (s_pread.p50 > 0) {
        state.counters["p50_vs_pread"] = own.p50 / s_pread.p50;
        state.counters["p99_vs_pread"] = own.p99 / s_pread.p99;
    }
}

} // namespace

// The peer first, so that the source's figures can be set beside it.
BENCHMARK(BM_PreadOfTheSameRanges)->Iterations(3)->Unit(benchmark::kMillisecond);
// Three passes over 1000 requests give 3000 samples, so about 30 of them lie above the p99.
BENCHMARK(BM_PlaybackSourceType0Requests)->Iterations(3)->Unit(benchmark::kMillisecond);
