/*
 * Connects the intercom's audio interface to the process-wide Mixer: a stateless adapter passes
 * each request on, and Audio::mixer() hands out its single instance. The adapter fetches the Mixer
 * singleton anew in each call and keeps no pointer to it, so obtaining the adapter does not touch
 * the Mixer yet.
 */
#include "intercom/IntercomAudio.h"

#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

namespace intercom {

namespace {

class MixerAudio : public Audio
{
public:
    void setSignalTone(const QString& name, double factor) override
    {
        workstation::Mixer::getInstance()->setSignalTone(name, factor);
    }

    void enableRtpSink(
        const QHostAddress& address, quint16 port, eSampleRate rate, const QHostAddress& interfaceAddress) override
    {
        workstation::Mixer::getInstance()->enableRtpSink(address, port, rate, interfaceAddress, 0);
    }

    void disableRtpSink() override { workstation::Mixer::getInstance()->disableRtpSink(); }

    quint64 addMulticastRtpChannel(const QHostAddress& group, quint16 port, const QString& sdp,
        const QHostAddress& interfaceAddress, double factor) override
    {
        // The Mixer takes the interface by pointer, so the const reference is copied into a local
        // that lives just for this call.
        quint16 rtpPort = port;
        quint16 rtcpPort = 0;
        QHostAddress iface = interfaceAddress;
        return workstation::Mixer::getInstance()->addMulticastRtpChannel(
            QStringLiteral("LIVE"), group, rtpPort, rtcpPort, sdp, &iface, factor);
    }

    void removeRtpChannel(quint64 id) override { workstation::Mixer::getInstance()->removeRtpChannel(id); }
    void mute(quint64 id, channel_t ears) override { workstation::Mixer::getInstance()->mute(id, ears); }
    void unmute(quint64 id, channel_t ears) override { workstation::Mixer::getInstance()->unmute(id, ears); }
};

} // namespace

// The function-local static is built on the first call and shared by all callers, who must not
// delete it.
Audio* Audio::mixer()
{
    // Stateless: kept to the end of the process like the Mixer it forwards to.
    static MixerAudio audio;
    return &audio;
}

} // namespace intercom
