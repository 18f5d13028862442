// Private header: only this library and its tests include it.
#pragma once

#include "Filter.h"
#include "MixPacer_p.h"
#include "MixerTypes.h"
#include "OutputWatch_p.h"
#include "RtpSink.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QHostAddress>
#include <QMap>
#include <QRecursiveMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class AlsaMixer;
class Channel;
class PcmDevice;
class PresentationGroup;
class RtpReceiver;

// Test seams of the mixing thread: the clock of the pacing and of the device retries, and the
// retry interval of a missing or failed output device.
struct MixerTiming
{
    MixPacer::Clock clock = MixPacer::systemClock();
    qint64 retryIntervalNs = 5000000000LL;
};

// The object behind Mixer: it owns every channel, every presentation group, the output device, the
// filter chain, the ALSA mixer elements and the microphone sender, and its thread mixes one period
// of 1024 frames per pass into the output device.
//
// Threads: the creating thread calls the API (and owns the groups it makes, whose queued
// notifications its event loop re-emits); the mixing thread runs run(); a live receiver's thread
// calls onNewChannel. Everything that touches channels, groups or the filter chain runs under the
// recursive mixer lock, which the mixing thread holds for the computation of a pass (never during
// the device write or a wait). Lock order: the mixer lock, then a channel's, group's or queue's
// own lock. The sender and the ALSA mixer are used from the API thread only, without the lock.
class MixerImpl : public QThread
{
    Q_OBJECT

public:
    using Timing = MixerTiming;

    static constexpr int kScratchSamples = 1048576;
    static constexpr int kAccumulatorSamples = 2097152;
    static constexpr quint64 kLiveResetPasses = 250;
    static constexpr quint64 kLiveLagMs = 120;
    // Writes in one pass that move no frame before the device is given up and reopened.
    static constexpr int kWriteAttempts = 8;

    MixerImpl(bool noOutput, bool noInput, const Timing& timing = Timing());
    ~MixerImpl() override;

    void shutdown();

    // -- Channels and groups (under the mixer lock).
    Channel* addChannel(Channel* channel);
    quint64 addChannel(const QString& group, Channel* channel);
    void addPresentationGroup(const QString& name, PresentationGroup* group);
    // Must not be called with the mixer lock held when the id may name a live receiver: its thread
    // is stopped with the lock released.
    void removeChannel(quint64 id);
    void removeRtpChannel(quint64 id);

    quint64 addRtpChannel(quint16& rtpPort, quint16& rtcpPort, const QHostAddress& address);
    quint64 addMulticastRtpChannel(const QString& name, const QHostAddress& groupAddress, quint16& rtpPort,
        quint16& rtcpPort, const QString& sdp, QHostAddress* interfaceAddress, double volumeFactor);
    quint64 addUnicastRtpChannel(const QString& name, quint16& rtpPort, quint16& rtcpPort, const QString& sdp,
        QHostAddress* interfaceAddress, double volumeFactor);
    void setSdpFile(quint64 id, const QString& sdp);
    void setSenderAddress(quint64 id, const QHostAddress& sender);
    unsigned int getSampleRateForChannel(quint64 id);

    void mute(quint64 id, channel_t sides);
    void unmute(quint64 id, channel_t sides);
    void adjustVolumeFactor(quint64 id, double factor, int index);

    quint64 addPlaybackChannel(const QString& group, const QString& sessionName, const QString& streamName,
        const QString& substreamId, const QString& serverHost, quint16 port, double volumeFactor);
    void play(const QString& group);
    void pause(const QString& group);
    void stop(const QString& group);
    void setSpeed(const QString& group, int speed);
    void setPosition(const QString& group, const NTPTimestamp& position);
    void setPlaybackRange(const QString& group, const NTPRange& range);
    void ctrlInterpretPause(const QString& group, bool on);
    void ctrlRequestPositionUpdate(const QString& group, int milliseconds);
    void mute(const QString& group, channel_t sides);
    void unmute(const QString& group, channel_t sides);
    QString getStreamInfo(const QString& group);
    NTPTimestamp getPlaybackStreamPosition(const QString& group);

    // -- Signal tone.
    void setSignalTone(const QString& name, double volume);
    QStringList getAvailableSignalTones();

    // -- Output stage (under the mixer lock).
    void setHighpassFilterFreq(short frequency, short sections);
    void setLowpassFilterFreq(short frequency, short sections);
    void setNotchFilter(short centre, short width, short widening);
    void enableFilter(int index, bool on);
    void setMasterVolume(double gain);
    void setBalance(int balance);

    // -- Microphone (no lock: the mixing thread never touches these).
    void enableRtpSink(const QHostAddress& destination, quint16 port, eSampleRate rate,
        const QHostAddress& interfaceAddress, quint16 secondPort);
    void disableRtpSink();
    void setAnalogMicGain(float dB);
    void setDigitalMicGain(float gain);
    // (dB + 23) / 23 * 100, truncated and clamped to 0..100.
    static uchar analogGainPercent(float dB);

    // -- For tests and the benchmark.
    quint64 periodCounter() const { return m_periodCounter; }
    QRecursiveMutex* mixerLock() { return &m_lock; }
    bool hasChannel(quint64 id);
    bool hasGroup(const QString& name);
    int channelCount();
    // One pass without the device: mix, filters, publication, triggerUpdate.
    void runPass();
    const short* outputPeriod() const { return m_output; }
    bool hasAlsaMixer() const { return m_alsaMixer != nullptr; }

signals:
    void positionUpdate(QString presentationGroup, NTPTimestamp ts, QString detail = QString());
    void stateChanged(QString presentationGroup, int state, QString detail = QString());
    void playbackSessionState(QString presentationGroup, bool bState, QString streamInfo, QString streamName);
    void endOfRangeReached(QString presentationGroup);

public slots:
    void onNewChannel(Channel* c);
    void onRemoveChannel(Channel* c);

protected:
    void run() override;

private:
    void mix(int frames);
    void emitPresentationTimes();
    void resetLive();
    // Writes the output period; false when the device was given up.
    bool writePeriod();
    // Opens the output device (or none) and starts the pacing and the output watch afresh.
    void openDevice();
    bool stopRequested();
    PresentationGroup* group(const QString& name);
    Channel* channel(quint64 id);
    void connectGroup(PresentationGroup* group);
    // Files a new receiver in "LIVE" with the sub-channels it has already made.
    quint64 addReceiver(RtpReceiver* receiver);
    // The channel's group loses it; a group other than "LIVE" left empty is forgotten.
    void leaveGroup(Channel* channel);
    // Removes the tone channel, muted first so that its last period is not heard twice.
    void removeTone();
    template <typename Function>
    void withGroup(const QString& name, Function function);
    template <typename Function>
    void withChannel(quint64 id, Function function);

    // -- The following fields are guarded by m_lock.
    QMap<quint64, Channel*> m_channels;
    bool m_stop = false;
    QRecursiveMutex m_lock;
    Channel* m_toneChannel = nullptr;
    quint64 m_toneId = 0;
    QMap<QString, PresentationGroup*> m_groups;
    Filter m_filter;
    std::unique_ptr<qint16[]> m_scratch;
    std::unique_ptr<double[]> m_accumulator;
    // -- End of the guarded fields.

    // -- The mixing thread only.
    std::unique_ptr<PcmDevice> m_device;
    short m_output[2048];
    MixPacer m_pacer;
    qint64 m_nextRetryNs = 0;
    OutputWatch m_outputWatch;

    // -- The API thread only.
    RtpSink m_sink;
    std::unique_ptr<AlsaMixer> m_alsaMixer;

    std::unique_ptr<QSettings> m_settings;
    bool m_inputEnabled;
    bool m_outputEnabled;
    // Written by the mixing thread, read under the lock or by tests.
    std::atomic<quint64> m_periodCounter { 0 };
    const qint64 m_retryIntervalNs;
};
