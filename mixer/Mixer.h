#pragma once

// libZOL_Mixer, the process's audio mixer. Layer: above libZOL_Util, which is all it includes (and
// ALSA, FFmpeg, libsamplerate). Threads: the mixing thread (time-critical, one pass per period of
// 1024 frames at 48 kHz), one thread per live RTP receiver, the microphone sender's capture
// thread, and the thread that creates the Mixer, which runs every API call and must run an event
// loop (playback channels, group notifications).

#include "MixerTypes.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

class MixerImpl;

// The public face of the mixer: every call is forwarded to the mixing-thread object, which runs it
// in the calling thread under its mixer lock where it touches channels, groups or the output
// filters. Channels are addressed by id, groups by name; an unknown id or name does nothing.
// The Mixer owns every channel it hands out an id for; remove them with removeRtpChannel.
// Notifications arrive in the creating thread.
class Mixer : public QObject
{
    Q_OBJECT

public:
    Mixer(bool noOutput, bool noInput);
    ~Mixer() override;

    void shutdown();

    // -- Live channels; 0 when the receiver cannot be made.
    quint64 addRtpChannel(quint16& rtpPort, quint16& rtcpPort, const QHostAddress& address);
    quint64 addMulticastRtpChannel(const QString& name, const QHostAddress& groupAddress, quint16& rtpPort,
        quint16& rtcpPort, const QString& sdp, QHostAddress* interfaceAddress, double volumeFactor);
    quint64 addUnicastRtpChannel(const QString& name, quint16& rtpPort, quint16& rtcpPort, const QString& sdp,
        QHostAddress* interfaceAddress, double volumeFactor);
    // Any channel, live, playback or tone.
    void removeRtpChannel(quint64 id);
    void setSdpFile(quint64 id, const QString& sdp);
    // The one sender a live channel takes RTP and RTCP from; a null address names none.
    void setSenderAddress(quint64 id, const QHostAddress& sender);
    // All bits set for an unknown id.
    unsigned int getSampleRateForChannel(quint64 id);

    void mute(quint64 id, channel_t sides);
    void unmute(quint64 id, channel_t sides);
    void adjustVolumeFactor(quint64 id, double factor, int index);

    // -- Playback channels and presentation groups.
    // 0 when the group exists and is not a playback group.
    quint64 addPlaybackChannel(const QString& group, const QString& sessionName, const QString& streamName,
        const QString& substreamId, const QString& serverHost, quint16 port, double volumeFactor);
    void play(const QString& group);
    void pause(const QString& group);
    void stop(const QString& group);
    void setSpeed(const QString& group, int speed);
    void setPosition(const QString& group, const NTPTimestamp& position);
    void mute(const QString& group, channel_t sides);
    void unmute(const QString& group, channel_t sides);
    QString getStreamInfo(const QString& group);
    NTPTimestamp getPlaybackStreamPosition(const QString& group);
    void ctrlStartPlayback(const QString& group, int speed);
    void ctrlSetSpeed(const QString& group, int speed);
    void ctrlPause(const QString& group);
    void ctrlStop(const QString& group);
    void ctrlSetAbsolutePlaybackPosition(const QString& group, NTPTimestamp position);
    void ctrlSetPlaybackRange(const QString& group, const NTPRange& range);
    void ctrlInterpretPause(const QString& group, bool on);
    void ctrlRequestPositionUpdate(const QString& group, int milliseconds);

    // -- Signal tones.
    void setSignalTone(const QString& name, double volume);
    QStringList getAvailableSignalTones();

    // -- Output stage.
    void setHighpassFilterFreq(short frequency, short sections);
    void setLowpassFilterFreq(short frequency, short sections);
    void setNotchFilter(short centre, short width, short widening);
    void enableFilter(int index, bool on);
    void setMasterVolume(double gain);
    void setBalance(int balance);

    // -- Microphone; secondPort is not used.
    void enableRtpSink(const QHostAddress& destination, quint16 port, eSampleRate rate,
        const QHostAddress& interfaceAddress, quint16 secondPort);
    void disableRtpSink();
    void setAnalogMicGain(float dB);
    void setDigitalMicGain(float gain);

    // For tests: the object behind.
    MixerImpl* impl() const { return m_impl; }

signals:
    void positionUpdate(QString presentationGroup, NTPTimestamp ts, QString detail = QString());
    void stateChanged(QString presentationGroup, int state, QString detail = QString());
    void playbackSessionState(QString presentationGroup, bool bState, QString streamInfo, QString streamName);
    void endOfRangeReached(QString presentationGroup);
    // Declared for callers that connect to it; never emitted.
    void onTimeLine(QStringList timeline);

private:
    MixerImpl* m_impl;
};
