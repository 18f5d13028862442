#pragma once

// What the live receiver benchmarks share: CPU seconds of this process and of a child, ffmpeg as
// maker, sender and reference receiver, free loopback port pairs and a running event loop.

#include "streaming/EventFrame.h"
#include "streaming/FrameBuffer.h"
#include "streaming/RtpVideoDecoder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace LiveReceiverBench {

inline double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double selfCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

inline bool runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList { "-nostdin", "-v", "error", "-y" } + arguments);
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

// An even loopback port whose odd neighbour is free too.
inline quint16 freeUdpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket rtp;
        QUdpSocket rtcp;
        if (rtp.bind(QHostAddress(QHostAddress::LocalHost), 0) && (rtp.localPort() % 2) == 0
            && rtcp.bind(QHostAddress(QHostAddress::LocalHost), quint16(rtp.localPort() + 1)))
            return rtp.localPort();
    }
    return 0;
}

inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ffmpeg -re -i file <outputArguments> to the port from pinned local ports, until the file is sent.
inline bool sendFile(const QString& file, const QStringList& outputArguments, quint16 port, quint16 localPort)
{
    QProcess sender;
    sender.start(QStringLiteral("ffmpeg"),
        QStringList { "-nostdin", "-v", "error", "-re", "-i", file } + outputArguments
            + QStringList { QStringLiteral("rtp://127.0.0.1:%1?localrtpport=%2&localrtcpport=%3&localaddr=127.0.0.1")
                                .arg(port)
                                .arg(localPort)
                                .arg(localPort + 1) });
    if (!sender.waitForStarted(5000))
        return false;
    while (sender.state() != QProcess::NotRunning)
        spin(20);
    return sender.exitCode() == 0;
}

// The user+system CPU seconds of "ffmpeg -benchmark -i sdp -t seconds -f null -" while send() runs;
// negative when ffmpeg cannot start.
template<typename Send>
double ffmpegReceiverCpu(const QString& sdpPath, int seconds, Send send)
{
    const QByteArray sdpArgument = QFile::encodeName(sdpPath);
    const QByteArray duration = QByteArray::number(seconds);
    const char* args[] = { "ffmpeg", "-nostdin", "-v", "error", "-benchmark", "-protocol_whitelist", "file,udp,rtp",
        "-i", sdpArgument.constData(), "-t", duration.constData(), "-f", "null", "-", nullptr };
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0)
        return -1;
    spin(1000);
    send();
    spin(500);
    kill(pid, SIGINT);
    int status = 0;
    rusage usage {};
    QElapsedTimer waited;
    waited.start();
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (waited.elapsed() > 5000)
            kill(pid, SIGKILL); // it ended its reading late; its CPU is still counted
        spin(20);
    }
    return cpuSeconds(usage);
}

// The CPU seconds of this process (the receiver thread plus the front end taking each picture)
// while send(port, senderPort) sends to a live receiver started with the SDP; negative with the
// reason in error when the receiver cannot bind or the sender fails.
template<typename Send>
double ownReceiverCpu(const QString& sdp, Send send, int* pictures, const char** error)
{
    const quint16 port = freeUdpPort();
    const quint16 senderPort = freeUdpPort();
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    QObject::connect(&decoder, &RtpVideoDecoder::frameDecoded, &decoder, [pictures](EventFrame* event) {
        FrameBuffer frame;
        event->takeFrameBuffer(&frame);
        ++*pictures;
    });
    quint16 rtp = port;
    quint16 rtcp = quint16(port + 1);
    if (!decoder.startUnicast(rtp, rtcp, QHostAddress(QHostAddress::LocalHost), true)) {
        *error = "cannot bind the receiver";
        return -1;
    }
    decoder.setUpstreamAddress(QHostAddress(QHostAddress::LocalHost), senderPort, quint16(senderPort + 1));
    decoder.setSdpFile(sdp);
    spin(200);
    const double before = selfCpuSeconds();
    const bool sent = send(port, senderPort);
    spin(500);
    decoder.stop();
    if (!sent) {
        *error = "the sender failed";
        return -1;
    }
    return selfCpuSeconds() - before;
}

// The benchmark body: per iteration the file goes once to our receiver (started with sdp) and
// once to ffmpeg (reading the SDP text that ffmpegSdp(port) gives, from sdpPath), both sent by
// ffmpeg -re -i file senderArguments; beforeOwnSend(port), when given, runs as the sender to our
// receiver's port starts. Counters: CPU seconds of each, their ratio, our pictures.
template<typename FfmpegSdp>
void measureBesideFfmpeg(benchmark::State& state, const QString& file, const QStringList& senderArguments,
    const QString& sdp, FfmpegSdp ffmpegSdp, const QString& sdpPath, int seconds,
    const std::function<void(quint16)>& beforeOwnSend = {})
{
    double ours = 0;
    double theirs = 0;
    int pictures = 0;
    for (auto _ : state) {
        const char* error = nullptr;
        const double cpu = ownReceiverCpu(
            sdp,
            [&](quint16 port, quint16 senderPort) {
                if (beforeOwnSend)
                    beforeOwnSend(port);
                return sendFile(file, senderArguments, port, senderPort);
            },
            &pictures, &error);
        if (cpu < 0) {
            state.SkipWithError(error);
            return;
        }
        ours += cpu;

        // ffmpeg receiving from the same kind of sender on another port.
        const quint16 ffmpegPort = freeUdpPort();
        QFile sdpFile(sdpPath);
        sdpFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
        sdpFile.write(ffmpegSdp(ffmpegPort).toUtf8());
        sdpFile.close();
        const double ffmpegCpu = ffmpegReceiverCpu(sdpPath, seconds, [&] {
            if (!sendFile(file, senderArguments, ffmpegPort, freeUdpPort()))
                state.SkipWithError("the sender failed");
        });
        if (ffmpegCpu < 0) {
            state.SkipWithError("cannot start ffmpeg");
            return;
        }
        theirs += ffmpegCpu;
    }
    state.counters["cpu_s_ours"] = ours / double(state.iterations());
    state.counters["cpu_s_ffmpeg"] = theirs / double(state.iterations());
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["pictures"] = double(pictures) / double(state.iterations());
}

} // namespace LiveReceiverBench
