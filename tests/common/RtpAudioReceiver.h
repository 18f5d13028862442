#pragma once

#include "OwnedProcess.h"

#include <QString>

#include <memory>

// ffmpeg receiving A-law RTP at 8 kHz (payload type 8) on 127.0.0.1 and decoding it for the given
// seconds into raw mono 16-bit samples at 48 kHz. It binds an even port pair itself (RTP on P, RTCP
// on P + 1): start() returns once ffmpeg holds both, and starts it again on another pair when some
// other process took the chosen one first, so the sender is told a port that is really ffmpeg's.
//
//   RtpAudioReceiver receiver;
//   ASSERT_TRUE(receiver.start(dir.filePath("decoded.raw"), 2.5)) << qPrintable(receiver.errorText());
//   ... send to 127.0.0.1:receiver.port() ...
//   receiver.process().waitForFinished(30000);
class RtpAudioReceiver
{
public:
    RtpAudioReceiver();
    ~RtpAudioReceiver();
    RtpAudioReceiver(const RtpAudioReceiver&) = delete;
    RtpAudioReceiver& operator=(const RtpAudioReceiver&) = delete;

    // The description is written beside outputFile.
    bool start(const QString& outputFile, double seconds);
    quint16 port() const { return m_port; }
    OwnedProcess& process() { return *m_process; }
    // Why start failed, or what ffmpeg printed.
    QString errorText();

private:
    std::unique_ptr<OwnedProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};
