// X264Transcoder's frames per second on a progressive 1080p25 file beside ffmpeg encoding the same
// file with libx264 at the transcoder's settings (preset medium, CRF 23, an IDR every 25, no
// B-frames), both in this run. Both decode the file with FFmpeg and let their libraries choose the
// thread counts.
#include "streaming/X264Transcoder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int kFrames = 100;

// The input, made once: 4 s of testsrc2 at 1920x1080, 25 frames per second, as MPEG-2.
const QString& inputFile()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("in1080p25.mkv");
    if (!QFile::exists(path)) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                QString::number(kFrames), "-c:v", "mpeg2video", "-q:v", "2", "-g", "12", path });
        ffmpeg.waitForFinished(-1);
    }
    return path;
}

struct InputCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// Transcodes the whole file; returns the number of frames that came out.
int transcodeOnce(const QString& path)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    avformat_find_stream_info(opened, nullptr);
    const int index = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return 0;
    const AVStream* stream = opened->streams[index];
    X264Transcoder transcoder(stream->codecpar, stream->time_base, NTPTimestamp::fromMilliseconds(0), QSize(0, 0));
    int frames = 0;
    auto receiveAll = [&] {
        X264Transcoder::TranscodedFrame frame;
        while (transcoder.receiveTranscodedFrame(&frame) && !frame.isEmpty()) {
            benchmark::DoNotOptimize(frame.data.constData());
            ++frames;
        }
    };
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(opened, packet) >= 0) {
        if (packet->stream_index == index) {
            receiveAll();
            transcoder.putPacket(packet, nullptr);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    receiveAll();
    transcoder.putPacket(nullptr, nullptr);
    while (transcoder.state() != X264Transcoder::STATE_DONE && transcoder.state() != X264Transcoder::STATE_FAILED)
        receiveAll();
    return frames;
}

void BM_X264Transcoder1080p25(benchmark::State& state)
{
    const QString& path = inputFile();
    int frames = 0;
    for (auto _ : state)
        frames += transcodeOnce(path);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    if (frames != int(state.iterations()) * kFrames)
        state.SkipWithError("the transcoder lost frames");
}
BENCHMARK(BM_X264Transcoder1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegLibx264SameSettings1080p25(benchmark::State& state)
{
    const QString& path = inputFile();
    for (auto _ : state) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { "-nostdin", "-v", "error", "-i", path, "-c:v", "libx264", "-preset", "medium", "-crf", "23", "-g", "25",
                "-keyint_min", "25", "-bf", "0", "-f", "null", "-" });
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegLibx264SameSettings1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
