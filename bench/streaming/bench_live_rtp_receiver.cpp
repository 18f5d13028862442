// The live H.264 receiver's CPU (receive, depayload, decode) beside ffmpeg receiving the same RTP
// stream from an SDP file, both in this run: 20 s of 1080p30 libx264 sent in real time by ffmpeg
// with -c copy. Counters: user+system CPU seconds of each receiver and their ratio.
#include "LiveReceiverBench.h"


#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using namespace LiveReceiverBench;

constexpr int kSeconds = 20;

void BM_LiveH264Receiver1080p30BesideFfmpeg(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("in.h264");
    const QString sdpPath = dir.filePath("in.sdp");
    if (!runFfmpeg({ "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", QString::number(kSeconds), "-c:v",
            "libx264", "-preset", "veryfast", "-g", "30", "-bf", "0", "-pix_fmt", "yuv420p", file })
        || !runFfmpeg({ "-i", file, "-map", "0:v:0", "-c", "copy", "-frames:v", "1", "-f", "rtp", "-sdp_file", sdpPath,
            QStringLiteral("rtp://127.0.0.1:%1").arg(freeUdpPort()) })) {
        state.SkipWithError("ffmpeg could not make the input");
        return;
    }
    QFile sdpFile(sdpPath);
    sdpFile.open(QIODevice::ReadOnly);
    const QString sdp = QString::fromUtf8(sdpFile.readAll());

    measureBesideFfmpeg(
        state, file, { "-map", "0:v:0", "-c", "copy", "-f", "rtp" }, sdp,
        [&sdp](quint16 port) {
            return QString(sdp).replace(QRegularExpression("m=video [0-9]+"), QStringLiteral("m=video %1").arg(port));
        },
        dir.filePath("receive.sdp"), kSeconds);
}
BENCHMARK(BM_LiveH264Receiver1080p30BesideFfmpeg)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
