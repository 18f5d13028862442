#pragma once

#include "OwnedProcess.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Runs ffmpeg as a live RTP sender towards 127.0.0.1: RTP on an even port P,
// RTCP sender reports on P + 1. The media is made by lavfi test sources.
//
//   MediaSender sender;
//   MediaSender::Options opt;
//   opt.format = MediaSender::H264;       // H264, Mpeg4Visual, Mpeg2Ts, Jpeg, G711ALaw, Mp2Audio
//   opt.durationSec = 2;
//   ASSERT_TRUE(sender.start(opt)) << qPrintable(sender.errorText());
//   const QString sdp = sender.sdpText(); // waits for ffmpeg's -sdp_file
//   ... receive on 127.0.0.1:sender.port() ...
//   sender.waitForFinished(10000);        // or sender.stop(); the destructor stops too
//
// Mpeg2Ts sends an MPEG-2 video transport stream (payload type 33); ffmpeg
// writes no description for it, so sdpText() returns a hand-made one. The audio
// formats send a sine tone of toneHz at ffmpeg's sine level (peak 4096 of 32768):
// A-law at 8 kHz (payload type 8) and MPEG audio layer 2 at 48 kHz (payload type
// 14, RFC 2250), both mono; ffmpeg's description has no rtpmap line for these
// static payload types.
//
// With inputFile set, the first video stream of that file is sent as it is
// (-c copy) instead of encoded test pictures (with format Mpeg2Ts every stream
// of the file, as an RTP transport stream); the local options pin the
// sender's own address and ports (a second sender from 127.0.0.2 is a
// foreign one), host sends elsewhere (a multicast group).
//
// With local ports, start() returns once ffmpeg holds them. A port that another
// process took first ends ffmpeg: with localPortsChosen set the sender then
// starts again on another pair of its own choosing, with fixed local ports
// start() fails and localPortTaken() says so.
class MediaSender
{
public:
    enum Format { H264, Mpeg4Visual, Mpeg2Ts, Jpeg, G711ALaw, Mp2Audio };

    struct Options
    {
        Format format = H264;
        quint16 port = 0;       // 0 picks a free even pair
        quint16 rtcpPort = 0;   // the destination's RTCP port; 0: port + 1
        double durationSec = 2.0;
        bool realTime = true;   // paced like a live source (-re)
        QSize size{320, 240};   // video only
        QString videoSource = QStringLiteral("testsrc"); // the lavfi video source; video only
        int frameRate = 25;     // video only; also the key frame interval
        bool writeSdp = true;   // ask ffmpeg for -sdp_file
        QStringList extraOutputArgs; // added after the encoder arguments
        int toneHz = 440;       // audio only
        QString inputFile;      // sent with -c copy; format and size then unused
        int payloadType = -1;   // -payload_type; -1: ffmpeg's choice
        QString host = QStringLiteral("127.0.0.1"); // destination
        quint16 localRtpPort = 0;  // the sender's own ports; 0: any
        quint16 localRtcpPort = 0;
        // When set, the sender's own ports are a free even pair (RTCP on + 1) of
        // its choosing instead of the two above, told here before each try, so a
        // receiver knows its sender before the first packet.
        std::function<void(quint16 localRtpPort)> localPortsChosen;
        QString localAddress;   // the sender's own address; empty: any
    };

    MediaSender();
    ~MediaSender();
    MediaSender(const MediaSender&) = delete;
    MediaSender& operator=(const MediaSender&) = delete;

    bool start(const Options& options);
    void stop();
    bool isRunning() const;
    // True when ffmpeg ended by itself with exit code 0 within the time.
    bool waitForFinished(int timeoutMs);

    quint16 port() const { return m_port; }
    // The sender's own RTP port when one was fixed or chosen, else 0.
    quint16 localRtpPort() const { return m_options.localRtpPort; }
    // Whether start() failed because ffmpeg could not bind its fixed local ports.
    bool localPortTaken() const { return m_localPortTaken; }
    quint16 rtcpPort() const { return quint16(m_port + 1); }
    QString rtpUrl() const;

    // The session description, waiting up to timeoutMs for ffmpeg to write it;
    // empty when none was asked for or none came.
    QString sdpText(int timeoutMs = 30000);
    QString sdpFilePath() const;

    // What ffmpeg wrote to standard error, plus start failures.
    QString errorText() const;

    // An A-law tone of the frequency for the seconds to the ports, from the local address (empty:
    // any), without a session description.
    static Options alawTone(int hz, double seconds, quint16 rtpPort, quint16 rtcpPort, const QString& localAddress);
    // The ffmpeg encoder and muxer arguments of a format.
    static QStringList encoderArgs(const Options& options);
    // The codec name that ffprobe reports for a format's stream.
    static QString codecName(Format format);

private:
    static QString handMadeTsSdp(quint16 port);
    bool startOnce();
    // Waits until ffmpeg holds its local ports; false when it ended first.
    bool holdsLocalPorts();

    QTemporaryDir m_dir;
    OwnedProcess m_process;
    Options m_options;
    quint16 m_port = 0;
    QString m_error;
    bool m_localPortTaken = false;
};

