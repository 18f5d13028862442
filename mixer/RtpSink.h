#pragma once

#include "MixerTypes.h"

#include "SharedPoolBuffer.h"
#include "ZOL_LLSock.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <memory>
#include <utility>

class AudioConverter;
class IIRFilter;
class PcmDevice;
class SharedBufferPool;
class ZOL_UdpSender;

// The microphone as RTP: a capture thread reads 1024-frame blocks at 48 kHz from "Mixer/input",
// removes low frequencies with two high-pass sections, resamples to 8000 and/or 16000 Hz, encodes
// A-law and sends one packet per block and rate (payload types 8 and 97, one SSRC and sequence
// number for both) to every destination of that rate. A destination with port 0 gets its packets
// through inprocRtpPacket instead of the network.
//
// Threads: the capture thread runs run, applyFilter and onFrame; the owner (the mixer's API thread)
// calls addDestination, setGain, init and shutdown. Lock order: destination mutex, then converter
// mutex; the state mutex is never held with another.
class RtpSink : public QThread
{
    Q_OBJECT

public:
    struct ADDR
    {
        ZOL_LLSock::ADDR_V4_V6 address;
        eSampleRate rate;
        QHostAddress interfaceAddress; // null: the default multicast interface
    };

    RtpSink();
    ~RtpSink() override;

    // No duplicate test; port 0 delivers in process.
    void addDestination(const QHostAddress& destination, quint16 port, eSampleRate rate,
        const QHostAddress& interfaceAddress);
    // Starts the thread at the priority (time-critical unless given) unless it runs; returns once it
    // has started.
    void init(QThread::Priority priority = QThread::TimeCriticalPriority);
    // Stops the thread (waiting for it) and forgets every destination.
    void shutdown();
    // Gain in units of 3 per doubling of the amplitude (0 is unity), until the thread starts again.
    // The new converters are made before the converter mutex is taken: the capture thread never
    // waits for an allocation in the caller's thread.
    void setGain(float gain);

    // The mutex that guards the converters (tests).
    QMutex& converterMutex() { return m_converterMutex; }

signals:
    void inprocRtpPacket(SharedPoolBuffer packet);

protected:
    void run() override;

private:
    bool openDevice();
    void prepareProcessing();
    using Converters = std::pair<std::unique_ptr<AudioConverter>, std::unique_ptr<AudioConverter>>;
    // 48 kHz linear (stereo for two channels) to 8000 and 16000 Hz A-law.
    static Converters makeConverters(int channels, double gain, int quality);
    // Caller holds the converter mutex; the old converters come back for deletion outside it.
    Converters swapConverters(Converters converters);
    void captureLoop();
    void releaseAll();
    bool stopRequested();
    void applyFilter(const short* input, short* output, int frames);
    void onFrame(ZOL_UdpSender* sender, const uchar* block, int length);
    SharedPoolBuffer buildPacket(eSampleRate rate, const uchar* block, int length);
    void send(ZOL_UdpSender* sender, const ADDR& destination, const SharedPoolBuffer& packet);

    QSemaphore m_started;

    // -- Guarded by m_destinationMutex.
    QMutex m_destinationMutex;
    QList<ADDR> m_destinations;

    // -- Touched by the capture thread only (the sequence and timestamps continue across restarts).
    quint32 m_timestamp8k;
    quint32 m_timestamp16k;
    quint32 m_ssrc;
    quint16 m_sequence;
    uchar m_alaw8k[2048];
    uchar m_alaw16k[2048];

    // -- Guarded by m_converterMutex.
    QMutex m_converterMutex;
    std::unique_ptr<AudioConverter> m_converter8k;
    std::unique_ptr<AudioConverter> m_converter16k;
    int m_channels = 0; // 0 before the first open, then 1 or 2

    // -- Guarded by m_stateMutex.
    QMutex m_stateMutex;
    bool m_stop = false;
    bool m_running = false;

    // -- Capture thread only.
    std::unique_ptr<PcmDevice> m_device;
    QList<IIRFilter*> m_highPass;
    QHostAddress m_multicastInterface;
    SharedBufferPool* m_pool = nullptr;
};
