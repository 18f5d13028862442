// Remuxing one hour of 1280x720 25 fps H.264 with AAC from their temporary forms (raw Annex B
// H.264 and AAC in MP4) into one MP4 file: MuxerFFMpeg beside "ffmpeg -framerate 25 -f h264 -i v
// -i a -map 0 -map 1 -c copy out.mp4" in the same run, in input MB per second, with the peak RSS
// of each. The inputs are made once by ffmpeg and kept in $ZOL_BENCH_CACHE (default
// ~/.cache/zol-bench/export): one minute is encoded and repeated (every minute opens with a key
// frame and its parameter sets, so the repeated stream stays valid), the audio is encoded whole.
#include "export/MuxerFFMpeg.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sys/resource.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kMinutes = 60;

QString cacheDirectory()
{
    const QByteArray configured = qgetenv("ZOL_BENCH_CACHE");
    const QString base = configured.isEmpty() ? QDir::homePath() + "/.cache/zol-bench" : QString::fromLocal8Bit(configured);
    const QString directory = base + "/export";
    QDir().mkpath(directory);
    return directory;
}

QTemporaryDir& workDirectory()
{
    static QTemporaryDir dir;
    return dir;
}

bool runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start("ffmpeg", QStringList { "-hide_banner", "-nostdin", "-loglevel", "error", "-y" } + arguments);
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

[[noreturn]] void giveUp(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// Made under a temporary name and renamed, so an interrupted run leaves no half input behind.
QString cached(const QString& name, const std::function<bool(const QString&)>& make)
{
    const QString path = cacheDirectory() + "/" + name;
    if (QFileInfo::exists(path))
        return path;
    std::fprintf(stderr, "making %s once ...\n", qPrintable(path));
    const QString partial = path + ".partial";
    QFile::remove(partial);
    if (!make(partial) || !QFile::rename(partial, path))
        giveUp("could not make " + path);
    return path;
}

QString videoInput()
{
    return cached("hour-720p25.h264", [](const QString& path) {
        const QString minute = path + ".minute";
        if (!runFfmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "60", "-c:v", "libx264", "-preset",
                "veryfast", "-b:v", "1500k", "-g", "25", "-bf", "2", "-threads", "4", "-bsf:v", "h264_mp4toannexb", "-f",
                "h264", minute }))
            return false;
        QFile in(minute);
        QFile out(path);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        const QByteArray bytes = in.readAll();
        for (int i = 0; i < kMinutes; ++i) {
            if (out.write(bytes) != bytes.size())
                return false;
        }
        QFile::remove(minute);
        return true;
    });
}

QString audioInput()
{
    return cached("hour-48k-mono.m4a", [](const QString& path) {
        return runFfmpeg({ "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(kMinutes * 60),
            "-ac", "1", "-c:a", "aac", "-b:a", "128k", "-f", "mp4", path });
    });
}

double inputMegabytes()
{
    return double(QFileInfo(videoInput()).size() + QFileInfo(audioInput()).size()) / 1e6;
}

// Both inputs once through the page cache, so neither side pays the first read.
void warmUp()
{
    for (const QString& path : { videoInput(), audioInput() }) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.read(1 << 20).isEmpty()) {
            }
        }
    }
}

double g_muxerRate = 0.0;
double g_ffmpegRate = 0.0;

double peakRssMegabytes(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kB
}

void BM_MuxerFFMpegRemux(benchmark::State& state)
{
    QLoggingCategory::setFilterRules("*.debug=false");
    av_log_set_level(AV_LOG_ERROR); // as the peer runs
    const QString video = videoInput();
    const QString audio = audioInput();
    warmUp();
    const QString output = workDirectory().filePath("muxer");
    bool ok = true;
    for (auto _ : state) {
        MuxerFFMpeg muxer;
        bool success = false;
        QObject::connect(&muxer, &MuxerFFMpeg::finished, &muxer,
            [&](const QStringList&, bool, bool result) { success = result; }, Qt::DirectConnection);
        ok = muxer.initialize("mp4", "bench", output, quint64(kMinutes) * 60000, "video", NTPTimestamp())
            && muxer.addFile(video, AV_CODEC_ID_H264, 25.0f) && muxer.addFile(audio, AV_CODEC_ID_AAC, 0.0f);
        if (ok) {
            muxer.startMuxer({}, true);
            muxer.wait();
        }
        if (!ok || !success) {
            state.SkipWithError("the remux failed");
            break;
        }
        state.PauseTiming();
        QDir(output).removeRecursively();
        state.ResumeTiming();
    }
    const double megabytes = inputMegabytes() * double(state.iterations());
    state.counters["MB_per_s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peakRssMegabytes(RUSAGE_SELF);
}

void BM_FFmpegStreamCopy(benchmark::State& state)
{
    const QString video = videoInput();
    const QString audio = audioInput();
    warmUp();
    const QString output = workDirectory().filePath("ffmpeg.mp4");
    for (auto _ : state) {
        if (!runFfmpeg({ "-framerate", "25", "-f", "h264", "-i", video, "-i", audio, "-map", "0", "-map", "1", "-c", "copy",
                output })) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(output);
        state.ResumeTiming();
    }
    const double megabytes = inputMegabytes() * double(state.iterations());
    state.counters["MB_per_s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = peakRssMegabytes(RUSAGE_CHILDREN);
}

// Keeps the rates of both runs for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("MB_per_s");
            if (rate == run.counters.end() || run.error_occurred)
                continue;
            if (run.benchmark_name().find("MuxerFFMpeg") != std::string::npos)
                g_muxerRate = rate->second.value;
            else if (run.benchmark_name().find("FFmpegStreamCopy") != std::string::npos)
                g_ffmpegRate = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_MuxerFFMpegRemux)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FFmpegStreamCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    RatioReporter reporter;
    const int code = runBenchmarks(argc, argv, &reporter);
    if (g_muxerRate > 0.0 && g_ffmpegRate > 0.0)
        std::printf("MuxerFFMpeg / ffmpeg stream copy: %.2f (goal >= 0.90)\n", g_muxerRate / g_ffmpegRate);
    return code;
}
