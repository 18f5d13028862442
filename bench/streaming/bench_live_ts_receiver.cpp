// The live transport stream receiver's CPU (receive, depayload, demultiplex, decode) beside ffmpeg
// receiving the same RTP transport stream from an SDP file, both in this run: 20 s of 720x576
// MPEG-2 video with MP2 audio sent in real time by ffmpeg with -c copy -f rtp_mpegts. Counters:
// user+system CPU seconds of each receiver, their ratio and the pictures posted here (of 500).
//
// Our receiver times the pictures by mapping the stream's own 90 kHz time with the sender
// reports' RTP base; ffmpeg's RTP timestamps start at a random value, so its reports are switched
// off and the benchmark sends one that puts the first picture at the moment the sender starts.
#include "LiveReceiverBench.h"

#include "streaming/Mp2TsStreamDemuxerFFmpegImp.h"
#include "streaming/TsParseUtils.h"

#include "NTPTimestamp.h"
#include "PresentationInterval.h"
#include "RTCPPacket.h"
#include "VariableBuffer.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

using namespace LiveReceiverBench;

constexpr int kSeconds = 20;

// The first video picture's PTS in 90 kHz units; 0 when ffprobe cannot tell.
quint32 firstVideoPts(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), { "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=start_time", "-of", "csv=p=0", file });
    ffprobe.waitForFinished(-1);
    // Listed once for the stream and once in its program.
    const QByteArray first = ffprobe.readAllStandardOutput().split('\n').value(0).split(',').value(0);
    return quint32(qRound64(first.toDouble() * 90000));
}

// A sender report that maps the RTP timestamp to the present, to the port.
void sendReport(quint16 rtcpPort, quint32 rtpTimestamp)
{
    VariableBuffer buffer(4);
    const RTCPPacket report(&buffer, 1, rtpTimestamp, NTPTimestamp::fromCurrentTime());
    QUdpSocket socket;
    socket.writeDatagram(reinterpret_cast<const char*>(report.getRawPacket()), report.getRawPacketSize(),
        QHostAddress(QHostAddress::LocalHost), rtcpPort);
}

QByteArray firstPacketOf(const QByteArray& ts, int pid)
{
    for (int at = 0; at + 188 <= ts.size(); at += 188)
        if (TsParseUtils::pid(reinterpret_cast<const uchar*>(ts.constData()) + at, 188) == pid)
            return ts.mid(at, 188);
    return QByteArray();
}

void BM_LiveTsReceiver576pBesideFfmpeg(benchmark::State& state)
{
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

    const quint32 firstPts = firstVideoPts(file);

    // The live clock posts pictures 1.5 s behind the wall clock: ffmpeg's start and the stream
    // detection come between the report and the first picture.
    QTimer live;
    QObject::connect(&live, &QTimer::timeout, [] {
        const NTPTimestamp now = NTPTimestamp::fromCurrentTime() - NTPTimestamp::fromMilliseconds(1500);
        emitPresentationInterval(QStringLiteral("LIVE"), now, now + NTPTimestamp::fromMilliseconds(40));
    });
    live.start(10);

    measureBesideFfmpeg(
        state, file, { "-c", "copy", "-f", "rtp_mpegts", "-rtp_muxer_options", "rtpflags=skip_rtcp" }, sdp,
        [](quint16 port) {
            return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=TS\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                  "m=video %1 RTP/AVP 33\r\n")
                .arg(port);
        },
        dir.filePath("receive.sdp"), kSeconds, [firstPts](quint16 port) { sendReport(quint16(port + 1), firstPts); });
}
BENCHMARK(BM_LiveTsReceiver576pBesideFfmpeg)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
