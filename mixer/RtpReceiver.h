#pragma once

#include "Channel.h"

#include "ZOL_UdpReceiver.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class RtpChannel;
class RTCPPacket;
class RTPPacket;

// Live RTP audio on one port pair, unicast or from a multicast group: a thread of its own binds an
// RTP and an RTCP socket and makes one RtpChannel per sender (address and SSRC), announced with
// newChannel from this thread; a sender silent for the stale interval is reported to the thread
// that owns the receiver, which emits removeChannel. The receiver carries no audio itself; its mute
// state and volume factors are those of all its sub-channels.
//
// Senders: once setSenderAddress names one, RTP and RTCP from any other address are dropped. Until
// then a unicast receiver drops everything and a multicast one takes every sender of its group. At
// most kMaxSubChannels senders are heard at a time; more are dropped until one goes stale.
//
// Threads: the owner thread (normally the GUI thread) constructs it and calls setSdpFile,
// setSenderAddress, mute, unmute, adjustVolumeFactor and, with this thread ended,
// removeAllChannels. The receiver thread runs the datagram callbacks and the sub-channels' timers.
// Whoever removes the receiver quits and waits for the thread, takes the sub-channels with
// removeAllChannels and deletes them, then deletes the receiver (deleteThis).
class RtpReceiver : public QThread, public Channel
{
    Q_OBJECT

public:
    static constexpr int kMaxSubChannels = 8;

    // Unicast on the interface: a given non-null address is used, a null one receives the address
    // of "Mixer/UnicastInterface" (written back). Ports of 0 let the system choose: RTCP then takes
    // RTP + 1, or any free port when that is taken. The bound ports are written back. Throws
    // std::runtime_error when a socket cannot be bound.
    RtpReceiver(quint16& rtpPort, quint16& rtcpPort, const QString& sdp, QHostAddress* interfaceAddress,
        double volumeFactor);
    // Multicast from the group, joined on the interface (0.0.0.0 unless a non-null one is given).
    RtpReceiver(const QHostAddress& group, quint16& rtpPort, quint16& rtcpPort, const QString& sdp,
        QHostAddress* interfaceAddress, double volumeFactor);
    ~RtpReceiver() override;

    // Passed to every sub-channel when it differs from the stored text.
    void setSdpFile(const QString& sdp);
    // The one address whose RTP and RTCP are taken from now on; a null address names none.
    void setSenderAddress(const QHostAddress& sender);
    // Appends every sub-channel to out and forgets them; the caller deletes them. Thread ended only.
    void removeAllChannels(QList<RtpChannel*>& out);
    // Test seam: the silence after which a sub-channel made from now on goes stale (5000 ms).
    void setStaleInterval(int milliseconds) { m_staleIntervalMs = milliseconds; }
    int subChannelCount();
    // The sub-channels made so far (the receiver keeps them).
    QList<RtpChannel*> subChannels();

    void mute(channel_t sides) override;
    void unmute(channel_t sides) override;
    void adjustVolumeFactor(double factor, int index) override;
    // "LIVE" from the start: senders may be heard before the mixer files the receiver in its group.
    QString getPresentationGroup() override;
    void setPresentationGroup(const QString& group) override;
    // From the session description: 1 when there is none, else the first rtpmap's clock rate
    // 8000 -> 0, 16000 -> 1, anything else all bits set.
    unsigned int getSampleRate() override;
    void deleteLater() override { QThread::deleteLater(); }
    void deleteThis() override { delete this; }
    void getData(uchar*, quint64) override { }
    NTPTimestamp getCurrentTimestamp() override { return NTPTimestamp(); }

    quint16 rtpPort() const { return m_rtpPort; }
    quint16 rtcpPort() const { return m_rtcpPort; }

signals:
    void newChannel(Channel* channel);
    void removeChannel(Channel* channel);

protected:
    void run() override;

private:
    // Starts the thread and waits until it has bound its sockets; writes back the bound ports.
    void startReceiving(quint16& rtpPort, quint16& rtcpPort, double volumeFactor);
    bool bindSockets();
    bool bindRtcp();
    void onRtpStreamData(const ZOL_UdpReceiver::Datagram* datagram);
    void onRtcpStreamData(const ZOL_UdpReceiver::Datagram* datagram);
    // The common path of both sockets: sender check, packet check, sub-channel, hand-over.
    template <typename Packet>
    void onDatagram(const ZOL_UdpReceiver::Datagram* datagram, const char* invalidWarning,
        void (RtpChannel::*handle)(const Packet&));
    static void rtpTrampoline(const ZOL_UdpReceiver::Datagram* datagram, void* receiver);
    static void rtcpTrampoline(const ZOL_UdpReceiver::Datagram* datagram, void* receiver);
    // With the sub-channel mutex held.
    bool acceptsSender(const ZOL_UdpReceiver::Datagram* datagram);
    RtpChannel* subChannelFor(const ZOL_UdpReceiver::Datagram* datagram, quint32 ssrc, bool* created);
    // In the owner thread: takes a stale sub-channel out and emits removeChannel.
    void onStaleChannel(RtpChannel* channel);

    ZOL_UdpReceiver* m_rtpReceiver = nullptr;
    ZOL_UdpReceiver* m_rtcpReceiver = nullptr;
    // Lives in the receiver thread while run() runs: the stale reports pass through its queue.
    QObject* m_threadContext = nullptr;

    QMutex m_startMutex;
    QWaitCondition m_started;
    bool m_startDone = false; // guarded by m_startMutex

    // -- The following fields are guarded by m_subChannelMutex.
    QMutex m_subChannelMutex;
    QMap<QString, RtpChannel*> m_subChannels;
    QString m_sdp;
    QHostAddress m_senderAddress;
    bool m_foreignSenderLogged = false;
    bool m_limitLogged = false;
    // -- End of the guarded fields.

    quint16 m_rtpPort;
    quint16 m_rtcpPort;
    QHostAddress m_interfaceAddress;
    QHostAddress m_groupAddress;
    bool m_multicast;
    bool m_startFailed = false;
    std::atomic<int> m_staleIntervalMs;
};
