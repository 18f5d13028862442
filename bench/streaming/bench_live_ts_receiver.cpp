// The live transport stream receiver's CPU (receive, depayload, demultiplex, decode) beside ffmpeg
// receiving the same RTP transport stream from an SDP file, both in this run: 20 s of 720x576
// MPEG-2 video with MP2 audio sent in real time by ffmpeg with -c copy -f rtp_mpegts. Counters:
// user+system CPU seconds of each receiver, their ratio and the pictures decoded here.
#include "LiveReceiverBench.h"

#include "streaming/Mp2TsStreamDemuxerFFmpegImp.h"
#include "streaming/TsParseUtils.h"

#include "NTPTimestamp.h"
#include "PresentationInterval.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

using namespace LiveReceiverBench;

constexpr int kSeconds = 20;

QByteArray firstPacketOf(const QByteArray& ts, int pid)
{
    for (int at = 0; at + 188 <= ts.size(); at += 188)
        if (TsParseUtils::pid(reinterpret_cast<const uchar*>(ts.constData()) + at, 188) == pid)
            return ts.mid(at, 188);
    return QByteArray();
}

void BM_LiveTsReceiver576pBesideFfmpeg(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench_live_ts_receiver";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    const QString file = dir.filePath("in.ts");
    if (!runFfmpeg({ "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-t", QString::number(kSeconds), "-c:v", "mpeg2video", "-g", "12",
            "-b:v", "6M", "-c:a", "mp2", "-f", "mpegts", file })) {
        state.SkipWithError("ffmpeg could not make the input");
        return;
    }
    QFile tsFile(file);
    tsFile.open(QIODevice::ReadOnly);
    const QByteArray ts = tsFile.readAll();
    // ffmpeg's muxer: PMT PID 0x1000, video PID 0x100, program 1.
    const QString sdp = Mp2TsStreamDemuxerFFmpegImp::liveSdp(
        0, 0, 0x1000, 0x100, 1, firstPacketOf(ts, 0), firstPacketOf(ts, 0x1000));

    // The live clock posts pictures half a second behind the wall clock.
    QTimer live;
    QObject::connect(&live, &QTimer::timeout, [] {
        const NTPTimestamp now = NTPTimestamp::fromCurrentTime() - NTPTimestamp::fromMilliseconds(500);
        emitPresentationInterval(QStringLiteral("LIVE"), now, now + NTPTimestamp::fromMilliseconds(40));
    });
    live.start(10);

    measureBesideFfmpeg(
        state, file, { "-c", "copy", "-f", "rtp_mpegts" }, sdp,
        [](quint16 port) {
            return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=TS\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                  "m=video %1 RTP/AVP 33\r\n")
                .arg(port);
        },
        dir.filePath("receive.sdp"), kSeconds);
}
BENCHMARK(BM_LiveTsReceiver576pBesideFfmpeg)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
