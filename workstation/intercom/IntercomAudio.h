#pragma once

#include "mixer/MixerTypes.h"

#include <QHostAddress>
#include <QString>

namespace intercom {

// What the intercom asks of the audio mixer: signal tones, the microphone sender and the
// conference channel. The default forwards to the process-wide Mixer; tests put a recorder in its
// place (Context::setAudio).
class Audio
{
public:
    virtual ~Audio() = default;

    virtual void setSignalTone(const QString& name, double factor) = 0;
    virtual void enableRtpSink(const QHostAddress& address, quint16 port, eSampleRate rate,
        const QHostAddress& interfaceAddress) = 0;
    virtual void disableRtpSink() = 0;
    // 0 when the channel cannot be made.
    virtual quint64 addMulticastRtpChannel(const QHostAddress& group, quint16 port, const QString& sdp,
        const QHostAddress& interfaceAddress, double factor) = 0;
    virtual void removeRtpChannel(quint64 id) = 0;
    virtual void mute(quint64 id, channel_t ears) = 0;
    virtual void unmute(quint64 id, channel_t ears) = 0;

    // The process-wide Mixer behind this interface, made on first use.
    static Audio* mixer();
};

} // namespace intercom
