// The preview decoder: the indexing pass over a 10-minute 1080p25 H.264 file in MB/s beside
// ffprobe listing the same file's packets, and the latency of getFrame for random frames (median and
// 95th percentile) at a key frame every 25 and every 250 frames beside ffmpeg seeking to the same
// time and decoding one picture, all in the same run. getFrame runs in the GUI thread, and
// releasing a decoder waits for its whole indexing pass.
#include "EventLoopHelpers.h"
#include "OwnedProcess.h"

#include "import/MediaFileDecoderFFMpeg.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kLatencySamples = 40;

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A 1080p25 H.264 file of that many seconds with a key frame every gop frames, made once.
QString inputFile(int seconds, int gop)
{
    const QString path = workDir().filePath(QStringLiteral("in%1s_g%2.mp4").arg(seconds).arg(gop));
    if (!QFile::exists(path)) {
        OwnedProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds), "-c:v", "libx264",
                "-preset", "ultrafast", "-g", QString::number(gop), "-pix_fmt", "yuv420p", path });
        ffmpeg.waitForFinished(-1);
    }
    return path;
}

double megabytes(const QString& path)
{
    return double(QFileInfo(path).size()) / 1e6;
}

bool runToEnd(const QString& program, const QStringList& arguments)
{
    OwnedProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

std::unique_ptr<MediaFileDecoderFFMpeg> openedDecoder(const QString& path)
{
    auto decoder = std::make_unique<MediaFileDecoderFFMpeg>(path);
    bool done = false;
    QObject::connect(decoder.get(), &MediaFileDecoder::signalOpened, decoder.get(),
        [&done](const QString&, bool) { done = true; }, Qt::QueuedConnection);
    decoder->open();
    waitUntil([&done] { return done; }, 3600000);
    return decoder;
}

void BM_IndexingPass10min1080p25(benchmark::State& state)
{
    const QString path = inputFile(600, 25);
    for (auto _ : state) {
        const auto decoder = openedDecoder(path);
        if (decoder->getOpenState() != MediaFileDecoder::OPEN_STATE_OPENED)
            state.SkipWithError("the file did not open");
    }
    state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * megabytes(path), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexingPass10min1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FfprobeShowPackets10min1080p25(benchmark::State& state)
{
    const QString path = inputFile(600, 25);
    for (auto _ : state)
        if (!runToEnd(QStringLiteral("ffprobe"), { "-v", "error", "-show_packets", "-of", "compact", "-o", "/dev/null", path }))
            state.SkipWithError("ffprobe failed");
    state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * megabytes(path), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfprobeShowPackets10min1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Random frame numbers of a 60 s file, the same for every program.
std::vector<int> randomFrames()
{
    std::mt19937 random(45);
    std::uniform_int_distribution<int> frame(0, 60 * 25 - 1);
    std::vector<int> frames(kLatencySamples);
    for (int& f : frames)
        f = frame(random);
    return frames;
}

void reportLatencies(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_GetFrameRandom(benchmark::State& state)
{
    const QString path = inputFile(60, int(state.range(0)));
    const auto decoder = openedDecoder(path);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int frame : randomFrames()) {
            QElapsedTimer timer;
            timer.start();
            decoder->getFrame(frame);
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    reportLatencies(state, ms);
}
BENCHMARK(BM_GetFrameRandom)->Arg(25)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FfmpegSeekOneFrame(benchmark::State& state)
{
    const QString path = inputFile(60, int(state.range(0)));
    std::vector<double> ms;
    for (auto _ : state) {
        for (int frame : randomFrames()) {
            QElapsedTimer timer;
            timer.start();
            runToEnd(QStringLiteral("ffmpeg"),
                { "-nostdin", "-v", "error", "-ss", QString::number(frame / 25.0, 'f', 3), "-i", path, "-frames:v", "1",
                    "-f", "null", "-" });
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    reportLatencies(state, ms);
}
BENCHMARK(BM_FfmpegSeekOneFrame)->Arg(25)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
