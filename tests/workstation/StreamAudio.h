#pragma once

// What the stream audio suites share: the process-wide Mixer on a private PulseAudio that writes
// the harness's output file (the mixer paces it), destroyed before PulseAudio ends; the session
// description of the A-law tones; the UDP ports bound in this network namespace; the media-server
// controllers' timers scaled down.
#include "widgets/controller.h"
#include "widgets/workstationmixer.h"

#include "MixerAudio.h"

#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

class StreamAudio : public MixerAudio
{
public:
    ~StreamAudio() { workstation::Mixer::destroy(); }

    bool start(QString* error) { return MixerAudio::start(error, QByteArrayLiteral("zolfile")); }
};

// Keepalive 300 ms, watchdog 1500 ms, retry after "closed" 200 ms, after a failed reply as given,
// for the controllers made while it lives.
class ScaledControllerIntervals
{
public:
    explicit ScaledControllerIntervals(int failedMs)
    {
        ControllerIntervals intervals;
        intervals.keepaliveMs = 300;
        intervals.watchdogMs = 1500;
        intervals.closedReconnectMs = 200;
        intervals.failedReconnectMs = failedMs;
        setControllerIntervals(intervals);
    }
    ~ScaledControllerIntervals() { setControllerIntervals(ControllerIntervals()); }
};

inline QString alawSdp()
{
    return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=tone\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
}

// The local "address:port" of every UDP socket, as ss lists them.
inline QStringList udpSockets()
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), { QStringLiteral("-Hnlu") });
    if (!ss.waitForFinished(10000))
        return {};
    QStringList out;
    for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList columns = line.simplified().split(QLatin1Char(' '));
        if (columns.size() > 3)
            out.append(columns.at(3));
    }
    return out;
}

// The ports among the given ones that some UDP socket holds, on any address.
inline QSet<quint16> boundUdpPorts(const QSet<quint16>& ports)
{
    QSet<quint16> bound;
    for (const QString& local : udpSockets()) {
        const quint16 port = local.mid(local.lastIndexOf(QLatin1Char(':')) + 1).toUShort();
        if (ports.contains(port))
            bound.insert(port);
    }
    return bound;
}
