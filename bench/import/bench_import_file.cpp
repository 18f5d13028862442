// A 60 s 1080p25 H.264 + AAC mp4 imported into the record server simulator: frames per second from
// the start of the import to its result, beside ffmpeg encoding the same file with libx264 at the
// transcoder's settings (preset medium, CRF 23, an IDR every 25, no B-frames, audio copied) in the
// same run. Peak RSS of this process (the import) and of the ffmpeg children is reported.
#include "EventLoopHelpers.h"
#include "OwnedProcess.h"
#include "RecordingSide.h"

#include "import/VideoFileImporterThread.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

constexpr int kFrames = 60 * 25;

const QString& inputFile()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("in1080p25.mp4");
    if (!QFile::exists(path)) {
        OwnedProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=60",
                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset",
                "veryfast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", path });
        ffmpeg.waitForFinished(-1);
    }
    return path;
}

double peakRssMiB(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_ImportIntoRecordServer1080p25(benchmark::State& state)
{
    const QString& path = inputFile();
    RecordingSide side;
    QString error;
    if (!side.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state) {
        int result = -1;
        VideoFileImporterThread import(RecordingSide::context(), RecordingSide::recording(), QStringLiteral("Bench"),
            NTPTimestamp::fromMilliseconds(3600000), path);
        QObject::connect(&import, &VideoFileImporterThread::sigImportDone,
            [&result](VideoFileImporterWorker::IMPORT_RESULT r, quint64) { result = int(r); });
        if (!import.startThread() || !waitUntil([&] { return result >= 0; }, 3600000) || result != 0) {
            state.SkipWithError("the import did not succeed");
            return;
        }
        state.PauseTiming();
        side.server().clearReceived();
        state.ResumeTiming();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peakRssMiB(RUSAGE_SELF);
}
BENCHMARK(BM_ImportIntoRecordServer1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FfmpegLibx264SameSettings1080p25(benchmark::State& state)
{
    const QString& path = inputFile();
    for (auto _ : state) {
        OwnedProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { "-nostdin", "-v", "error", "-i", path, "-c:v", "libx264", "-preset", "medium", "-crf", "23", "-g", "25",
                "-keyint_min", "25", "-bf", "0", "-c:a", "copy", "-f", "null", "-" });
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peakRssMiB(RUSAGE_CHILDREN);
}
BENCHMARK(BM_FfmpegLibx264SameSettings1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
