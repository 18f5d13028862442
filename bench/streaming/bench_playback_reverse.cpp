// Reverse playback of recorded 1080p25 video served by the simulated playback server: 4 units of
// 25 pictures (libx264, B pictures, one unit per group as the segment muxer cuts them).
// BM_UnitDecode: decode time per unit as the worker decodes it backwards (with its neighbour,
// into the 200-picture store, then out last first) beside "ffmpeg -i unit.h264 -f null -" of
// the same unit in the same run (process start included). BM_ReversePlayback: the playback worker
// plays the recording backwards at speed -100 from the simulator through its clock; counters:
// pictures shown and the process's peak RSS.
#include "LiveReceiverBench.h"

#include "streaming/AtomicCounter.h"
#include "streaming/GOPBuffer.h"
#include "streaming/GOPDecoder.h"
#include "streaming/PlaybackUnitRequester.h"
#include "streaming/PlaybackVideoDecoderWorker.h"
#include "streaming/VideoPipelineEvents.h"

#include "PlaybackServerSimulator.h"

#include "SharedBufferPool.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

using LiveReceiverBench::runFfmpeg;
using LiveReceiverBench::spin;

// NTP times in 32.32 fixed point: whole seconds in the upper 32 bits, the fraction in the lower.
// 3900000000 still fits in 32 unsigned bits, so the shift loses nothing, and kSecond is exactly
// one second.
const quint64 kT0 = Q_UINT64_C(3900000000) << 32;
const quint64 kSecond = Q_UINT64_C(1) << 32;
constexpr int kUnits = 4;

// files and units grow together, so index i names the same unit in both. The directory is removed
// with this object, so the paths in files are good only while it lives.
struct Recording
{
    QTemporaryDir dir;
    QStringList files;
    QList<SimulatedUnit> units;
};

// Made once per run: ffmpeg encodes the transport stream and cuts it into units.
const Recording& recording()
{
    // A failed attempt leaves units empty, so the next caller tries again; callers compare the
    // count with kUnits to notice it.
    static Recording made;
    if (!made.units.isEmpty())
        return made;
    const QString source = made.dir.filePath("source.ts");
    // 25 * 4 = 100 pictures. With a fixed group of 25 and scene-cut detection off, the key
    // pictures fall at 0, 25, 50 and 75. The segment time of 0.01 s is shorter than any group, so
    // the muxer cuts at each key picture, giving four files.
    if (!runFfmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", QString::number(25 * kUnits),
            "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "2",
            "-f", "mpegts", source })
        || !runFfmpeg({ "-i", source, "-map", "0:v:0", "-c", "copy", "-f", "segment", "-segment_time", "0.01",
            "-segment_format", "h264", made.dir.filePath("u%03d.h264") }))
        return made;
    const QString sdp = QStringLiteral("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=framerate:25\r\n");
    // The zero-padded numbers make name order the recording order.
    for (const QString& name : QDir(made.dir.path()).entryList({ "u*.h264" }, QDir::Files, QDir::Name)) {
        QFile file(made.dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The time comes from the units already stored: the third unit begins at kT0 + 2 s and
        // ends where the fourth begins. A file that cannot be opened leaves no gap in time, only a
        // lower count.
        const quint64 begin = kT0 + quint64(made.units.size()) * kSecond;
        made.units.append(SimulatedUnit { sdp, begin, begin + kSecond, file.readAll() });
        made.files.append(file.fileName());
    }
    return made;
}

GOP gopOf(const SimulatedUnit& unit)
{
    // Shared by all calls and never deleted, so no buffer taken from it can outlive it.
    static SharedBufferPool* pool = new SharedBufferPool;
    GOP gop;
    gop.sdp = unit.sdp;
    gop.begin = NTPTimestamp::fromRawHostByteOrder(unit.begin);
    gop.end = NTPTimestamp::fromRawHostByteOrder(unit.end);
    gop.data = pool->getBuffer();
    gop.data.setData(unit.data.constData(), unit.data.size());
    // Comes last, when the description, times and data are in place.
    PlaybackUnitRequester::classifyGOP(&gop);
    return gop;
}

double peakRssMb()
{
    // Linux reports ru_maxrss in KiB. It is the high-water mark of the whole process and never
    // falls, so a later benchmark's value includes the peak of an earlier one.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_UnitDecode(benchmark::State& state)
{
    const Recording& media = recording();
    if (media.units.size() != kUnits) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    GOPDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    GOPBuffer store(200);
    // Without a receiver object the lambda runs directly in the emitting thread, so a picture is
    // in the store when the emission returns.
    QObject::connect(&decoder, &GOPDecoder::frameDecoded, [&store](FrameBuffer& frame, quint64) { store.pushFrame(frame); });
    QList<GOP> gops;
    // Built before the loop, so that copying and classifying the units is not timed.
    for (const SimulatedUnit& unit : media.units)
        gops.append(gopOf(unit));
    int pictures = 0;
    QElapsedTimer ffmpegTimer;
    qint64 ffmpegNs = 0;
    qint64 ownNs = 0;
    int units = 0;
    for (auto _ : state) {
        for (int i = kUnits - 1; i >= 0; --i) {
            QElapsedTimer own;
            own.start();
            // The neighbour is the unit that follows in time. If incomplete, unit 2 is fed with
            // unit 3; unit 3 is the last and gets none.
            const GOP* neighbour = gops[i].incomplete && i + 1 < kUnits ? &gops[i + 1] : nullptr;
            decoder.feedGOP(&gops[i], neighbour, 1);
            FrameBuffer frame;
            // Drains the store before the next unit is fed; clearing the frame lets go of each
            // picture before the next is fetched.
            while (store.getLast(&frame)) {
                ++pictures;
                frame.clear();
            }
            ownNs += own.nsecsElapsed();

            // Keeps the ffmpeg run out of the benchmark's own time; the counters use the two
            // separate timers instead.
            state.PauseTiming();
            ffmpegTimer.start();
            runFfmpeg({ "-i", media.files[i], "-f", "null", "-" });
            ffmpegNs += ffmpegTimer.nsecsElapsed();
            ++units;
            state.ResumeTiming();
        }
    }
    state.counters["own_ms_per_unit"] = double(ownNs) / 1e6 / units;
    state.counters["ffmpeg_ms_per_unit"] = double(ffmpegNs) / 1e6 / units;
    // The lower bound of 1 ns keeps the division defined.
    state.counters["ratio"] = double(ownNs) / double(std::max<qint64>(ffmpegNs, 1));
    state.counters["pictures_per_unit"] = double(pictures) / units;
    state.counters["peak_rss_mb"] = peakRssMb();
}

// Receives the worker's posts the way the front end would, without display.
class Sink : public QObject
{
public:
    int pictures = 0;
    bool ended = false;

protected:
    void customEvent(QEvent* event) override
    {
        if (int(event->type()) == ZOL_Streaming::EVENT_FRAME) {
            FrameBuffer frame;
            static_cast<EventFrame*>(event)->takeFrameBuffer(&frame);
            // An event that carries an empty picture is not counted.
            pictures += frame.isEmpty() ? 0 : 1;
        } else if (int(event->type()) == ZOL_Streaming::EVENT_PLAYBACK_EOF) {
            ended = true;
        }
    }
};

void BM_ReversePlayback(benchmark::State& state)
{
    const Recording& media = recording();
    if (media.units.size() != kUnits) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    PlaybackServerSimulator server;
    server.listen();
    // The stream name joins the camera and track that the worker is given in init below, so the
    // three strings must change together.
    server.addStream(QStringLiteral("Cam1/video:0"), media.units);
    int shown = 0;
    for (auto _ : state) {
        Sink sink;
        AtomicCounter* counter = new AtomicCounter;
        {
            // The inner block destroys the worker before the sink it posts to.
            PlaybackVideoDecoderWorker worker(&sink, counter, 1, ZOL_Streaming::DEINTERLACING_NONE);
            worker.init(QStringLiteral("Ctx/S"), QStringLiteral("Cam1"), QStringLiteral("video:0"), "127.0.0.1",
                server.controlPort());
            // Spinning runs the event loop while the session is set up; either a ready or a failed
            // session ends the wait.
            while (worker.getState() != PlaybackVideoDecoderWorker::STATE_READY
                && worker.getState() != PlaybackVideoDecoderWorker::STATE_SESSION_DOWN)
                spin(5);
            // Starts half a second after the recording's end, so that backward play enters the
            // last unit from its end.
            worker.slotStartPlayback(NTPTimestamp::fromRawHostByteOrder(media.units.last().end) + NTPTimestamp::fromMilliseconds(500),
                -100, 1);
            QElapsedTimer limit;
            limit.start();
            // Without an end-of-file event the wait gives up after 30 s, and the pictures received
            // so far still count.
            while (!sink.ended && limit.elapsed() < 30000)
                spin(10);
        }
        // Delivers what the worker posted before it was destroyed; without this, those last
        // pictures would be missing from the count.
        QCoreApplication::sendPostedEvents(&sink);
        // Called only after the worker is gone and its remaining events are delivered.
        counter->setOwnerGone();
        shown += sink.pictures;
    }
    state.counters["pictures_shown"] = double(shown) / double(state.iterations());
    state.counters["peak_rss_mb"] = peakRssMb();
}

} // namespace

// The fixed count gives 2 * 4 = 8 unit decodes and as many ffmpeg runs.
BENCHMARK(BM_UnitDecode)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReversePlayback)->Unit(benchmark::kMillisecond)->Iterations(1);
