/*
 * Receives RTP and RTCP in a thread of its own and sorts the datagrams by sender, handing every
 * valid packet to that sender's RtpChannel. Construction blocks until run has tried both sockets,
 * so a constructor either returns with the bound ports or throws. A datagram goes from its
 * trampoline to onDatagram, which checks sender and header under m_subChannelMutex, finds or makes
 * the sub-channel and calls its depay or rtcp. Stale reports travel the other way, through two
 * queued calls, to onStaleChannel. Mute and volume are kept here as well as passed on, so that a
 * sub-channel made later starts from the current state.
 */
#include "RtpReceiver.h"

#include "MixerLog_p.h"
#include "MixerSettings.h"
#include "RtpChannel.h"

#include "RTCPPacket.h"
#include "RTPPacket.h"

#include <QDebug>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>

#include <cstring>
#include <stdexcept>

namespace {

// The "LIVE" group of the mixer, which every live channel follows.
const QString kLiveGroup = QStringLiteral("LIVE");

QHostAddress senderAddress(const ZOL_UdpReceiver::Datagram* datagram)
{
    // A non-null v6 pointer decides the family. QHostAddress reads 16 bytes from it, while its
    // IPv4 constructor expects a number in host byte order.
    if (datagram->v6SenderAddress)
        return QHostAddress(datagram->v6SenderAddress);
    return QHostAddress(datagram->v4SenderAddress);
}

// "%1:%2:%3:%4": the address as one or two decimal numbers, an empty field and the SSRC.
QString senderKey(const ZOL_UdpReceiver::Datagram* datagram, quint32 ssrc)
{
    // An IPv4 address fills the first field and leaves the second 0: address number 5 with SSRC 7
    // gives "5:0::7". The sender's port is left out, so RTP and RTCP of one sender share a key
    // although they come from different ports.
    quint64 high = datagram->v4SenderAddress;
    quint64 low = 0;
    if (datagram->v6SenderAddress) {
        // The two halves are copied in machine byte order: the numbers identify the sender but do
        // not read as its address.
        std::memcpy(&high, datagram->v6SenderAddress, 8);
        std::memcpy(&low, datagram->v6SenderAddress + 8, 8);
    }
    return QStringLiteral("%1:%2:%3:%4").arg(high).arg(low).arg(QString()).arg(ssrc);
}

} // namespace

RtpReceiver::RtpReceiver(
    quint16& rtpPort, quint16& rtcpPort, const QString& sdp, QHostAddress* interfaceAddress, double volumeFactor)
    : m_sdp(sdp)
    , m_rtpPort(rtpPort)
    , m_rtcpPort(rtcpPort)
    , m_groupAddress(QHostAddress::AnyIPv4)
    , m_multicast(false)
    , m_staleIntervalMs(RtpChannel::kStaleIntervalMs)
{
    const std::unique_ptr<QSettings> settings = MixerSettings::open();
    qDebug().noquote() << "RtpReceiver::RtpReceiver: Using settings file" << settings->fileName();
    m_interfaceAddress = QHostAddress(
        settings->value(QLatin1String(MixerSettings::kUnicastInterface), MixerSettings::kDefaultUnicastInterface)
            .toString());
    // Without a pointer the configured address is used and nothing is written back.
    if (interfaceAddress) {
        if (interfaceAddress->isNull())
            *interfaceAddress = m_interfaceAddress;
        else
            m_interfaceAddress = *interfaceAddress;
    }
    // Comes last because the new thread reads the interface, group and port fields as soon as it
    // runs.
    startReceiving(rtpPort, rtcpPort, volumeFactor);
}

// Reads no settings and, unlike the unicast constructor, leaves a null interface address of the
// caller as it is.
RtpReceiver::RtpReceiver(const QHostAddress& group, quint16& rtpPort, quint16& rtcpPort, const QString& sdp,
    QHostAddress* interfaceAddress, double volumeFactor)
    : m_sdp(sdp)
    , m_rtpPort(rtpPort)
    , m_rtcpPort(rtcpPort)
    , m_interfaceAddress(QHostAddress::AnyIPv4)
    , m_groupAddress(group)
    , m_multicast(true)
    , m_staleIntervalMs(RtpChannel::kStaleIntervalMs)
{
    if (interfaceAddress && !interfaceAddress->isNull())
        m_interfaceAddress = *interfaceAddress;
    startReceiving(rtpPort, rtcpPort, volumeFactor);
}

RtpReceiver::~RtpReceiver()
{
    // The thread has to end first: its callbacks use the map and the mutex. Both calls return at
    // once if it has ended already.
    quit();
    wait();
    QList<RtpChannel*> remaining;
    {
        // The list is moved out under the mutex and announced without it, so a slot may call back
        // into the receiver. After removeAllChannels it is empty and nothing is emitted.
        QMutexLocker lock(&m_subChannelMutex);
        remaining = m_subChannels.values();
        m_subChannels.clear();
    }
    for (RtpChannel* channel : remaining)
        emit removeChannel(channel);
}

void RtpReceiver::startReceiving(quint16& rtpPort, quint16& rtcpPort, double volumeFactor)
{
    // Group and volume are set before the thread starts, because the first datagram may create a
    // sub-channel that copies them.
    setPresentationGroup(kLiveGroup);
    adjustVolumeFactor(volumeFactor, 0);
    // Held across start, so run cannot report before wait releases the mutex. The loop on
    // m_startDone also covers spurious wake-ups.
    QMutexLocker lock(&m_startMutex);
    start(QThread::InheritPriority);
    while (!m_startDone)
        m_started.wait(&m_startMutex);
    lock.unlock();
    if (m_startFailed) {
        // The exception destroys the QThread base, and destroying a QThread that still runs aborts
        // the program.
        wait();
        throw std::runtime_error("RtpReceiver: the RTP or RTCP socket could not be bound");
    }
    rtpPort = m_rtpPort;
    rtcpPort = m_rtcpPort;
}

void RtpReceiver::run()
{
    // Receives the sub-channels' stale signals in this thread. It dies with run, and Qt then drops
    // the calls still queued for it.
    QObject threadContext;
    m_threadContext = &threadContext;
    m_rtpReceiver = new ZOL_UdpReceiver();
    m_rtcpReceiver = new ZOL_UdpReceiver();
    m_rtpReceiver->registerCallback(&RtpReceiver::rtpTrampoline, this);
    m_rtcpReceiver->registerCallback(&RtpReceiver::rtcpTrampoline, this);
    qDebug().noquote() << "RtpReceiver::run: Using interface" << m_interfaceAddress.toString();

    const bool bound = bindSockets();
    {
        // Failure is reported too, otherwise startReceiving would wait for ever. m_startFailed is
        // set before m_startDone and not changed afterwards, so it can be read once the wait is
        // over.
        QMutexLocker lock(&m_startMutex);
        m_startFailed = !bound;
        m_startDone = true;
        m_started.wakeAll();
    }
    if (bound)
        exec();

    {
        // The sub-channels outlive this thread, but a Qt timer must be stopped in the thread it
        // belongs to, so the timers go before run returns.
        QMutexLocker lock(&m_subChannelMutex);
        for (RtpChannel* channel : qAsConst(m_subChannels))
            channel->deleteStaleTimerWeDoItFromTheCorrectThread();
    }
    delete m_rtpReceiver;
    m_rtpReceiver = nullptr;
    delete m_rtcpReceiver;
    m_rtcpReceiver = nullptr;
    m_threadContext = nullptr;
}

bool RtpReceiver::bindSockets()
{
    const bool rtpBound = m_multicast ? m_rtpReceiver->createMulticast(m_rtpPort, m_groupAddress, m_interfaceAddress)
                                      : m_rtpReceiver->createUnicast(m_rtpPort, m_interfaceAddress);
    if (!rtpBound) {
        qWarning().noquote() << "RtpReceiver::run: Could not bind the RTP port" << m_rtpPort << ":"
                             << m_rtpReceiver->errorString();
        return false;
    }
    // Read back because a requested port of 0 is replaced by the system's choice. bindRtcp derives
    // its own port from this value, so it has to come afterwards.
    m_rtpPort = m_rtpReceiver->localPort();
    if (!bindRtcp())
        return false;
    if (m_multicast)
        qDebug().noquote() << "RtpReceiver::run: RTP receiver for mcast group" << m_groupAddress.toString()
                           << "listening on" << m_interfaceAddress.toString() << "RTP-Port:" << m_rtpPort
                           << "RTCP port" << m_rtcpPort;
    else
        qDebug().noquote() << "RtpReceiver::run: RTP receiver listening on" << m_interfaceAddress.toString()
                           << "RTP-Port:" << m_rtpPort << "RTCP port" << m_rtcpPort;
    return true;
}

bool RtpReceiver::bindRtcp()
{
    const bool requested = m_rtcpPort != 0;
    // With RTP on 5004 and no RTCP port requested, 5005 is tried first and then any free port. An
    // RTP port of 65535 wraps to 0, which asks for any free port right away. A port the caller did
    // request gets no substitute: failure ends the start.
    quint16 port = requested ? m_rtcpPort : quint16(m_rtpPort + 1);
    auto bind = [this](quint16& p) {
        return m_multicast ? m_rtcpReceiver->createMulticast(p, m_groupAddress, m_interfaceAddress)
                           : m_rtcpReceiver->createUnicast(p, m_interfaceAddress);
    };
    bool bound = bind(port);
    if (!bound && !requested) {
        port = 0;
        bound = bind(port);
    }
    if (!bound) {
        qWarning().noquote() << "RtpReceiver::run: Could not bind the RTCP port" << port << ":"
                             << m_rtcpReceiver->errorString();
        return false;
    }
    m_rtcpPort = m_rtcpReceiver->localPort();
    return true;
}

void RtpReceiver::rtpTrampoline(const ZOL_UdpReceiver::Datagram* datagram, void* receiver)
{
    // The void pointer is the this that run registered with the callback.
    static_cast<RtpReceiver*>(receiver)->onRtpStreamData(datagram);
}

void RtpReceiver::rtcpTrampoline(const ZOL_UdpReceiver::Datagram* datagram, void* receiver)
{
    static_cast<RtpReceiver*>(receiver)->onRtcpStreamData(datagram);
}

bool RtpReceiver::acceptsSender(const ZOL_UdpReceiver::Datagram* datagram)
{
    // Without a named sender the answer is simply m_multicast. The default mode of isEqual is
    // tolerant, so an IPv4 address also matches its IPv4-mapped IPv6 form.
    if (m_senderAddress.isNull() ? m_multicast : m_senderAddress.isEqual(senderAddress(datagram)))
        return true;
    // Logged once until setSenderAddress clears the flag, so a steady foreign stream does not fill
    // the log.
    if (!m_foreignSenderLogged) {
        m_foreignSenderLogged = true;
        qCWarning(lcMixer).noquote() << QStringLiteral("RtpReceiver: dropping RTP and RTCP from %1; the sender is %2")
                                            .arg(senderAddress(datagram).toString(),
                                                m_senderAddress.isNull() ? QStringLiteral("not named yet")
                                                                         : m_senderAddress.toString());
    }
    return false;
}

RtpChannel* RtpReceiver::subChannelFor(const ZOL_UdpReceiver::Datagram* datagram, quint32 ssrc, bool* created)
{
    *created = false;
    // The lookup precedes the limit check, so known senders go on being heard when the map is
    // full.
    const QString key = senderKey(datagram, ssrc);
    const auto found = m_subChannels.constFind(key);
    if (found != m_subChannels.constEnd())
        return found.value();
    // Each sub-channel holds a queue of almost a minute of audio: a flood of SSRCs must not grow
    // without bound.
    if (m_subChannels.size() >= kMaxSubChannels) {
        if (!m_limitLogged) {
            m_limitLogged = true;
            qCWarning(lcMixer) << "RtpReceiver: already" << kMaxSubChannels
                               << "senders; dropping further ones until one goes stale";
        }
        return nullptr;
    }
    RtpChannel* channel = new RtpChannel(m_sdp, getSeparateVolumeFactor(0), m_staleIntervalMs);
    // The caller holds m_subChannelMutex, which is not recursive: the base version is called
    // because this class's override would lock it again and deadlock.
    channel->setPresentationGroup(Channel::getPresentationGroup());
    // The owner may delete the channel as soon as it hears of it, so the report leaves this thread
    // only once the channel's own signal has returned: queued here first, then passed on.
    connect(
        channel, &RtpChannel::stale, m_threadContext,
        [this, channel] {
            QMetaObject::invokeMethod(this, [this, channel] { onStaleChannel(channel); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // The complement turns the muted sides into those to open, and the mask drops the bits that
    // belong to neither channel.
    channel->unmute(channel_t(~getMuteState() & BOTH_CHANNELS));
    m_subChannels.insert(key, channel);
    // The constructor was given factor 0 alone.
    channel->cloneVolumeFactorsFrom(*this);
    *created = true;
    return channel;
}

void RtpReceiver::onRtpStreamData(const ZOL_UdpReceiver::Datagram* datagram)
{
    if (m_rtpReceiver)
        onDatagram<RTPPacket>(datagram, "RtpReceiver::onReadyRead: Invalid RTP header received", &RtpChannel::depay);
}

void RtpReceiver::onRtcpStreamData(const ZOL_UdpReceiver::Datagram* datagram)
{
    if (m_rtcpReceiver)
        onDatagram<RTCPPacket>(
            datagram, "RtpReceiver::onRtcpReadyRead: Invalid RTCP header received", &RtpChannel::rtcp);
}

// Both sockets may be the first to hear a sender, so either can create the sub-channel. The sender
// check comes before parsing, so dropped senders cause no header warnings. The first packet is
// handed over before newChannel is emitted.
template <typename Packet>
void RtpReceiver::onDatagram(
    const ZOL_UdpReceiver::Datagram* datagram, const char* invalidWarning, void (RtpChannel::*handle)(const Packet&))
{
    RtpChannel* created = nullptr;
    {
        QMutexLocker lock(&m_subChannelMutex);
        if (!acceptsSender(datagram))
            return;
        const Packet packet(reinterpret_cast<const unsigned char*>(datagram->data), quint32(datagram->size));
        if (!packet.isHeaderValid()) {
            qWarning("%s", invalidWarning);
            return;
        }
        bool isNew = false;
        RtpChannel* channel = subChannelFor(datagram, packet.getSSRC(), &isNew);
        if (!channel)
            return;
        (channel->*handle)(packet);
        if (isNew)
            created = channel;
    }
    // Announced without the mutex: the mixer takes its own lock here.
    if (created)
        emit newChannel(created);
}

void RtpReceiver::onStaleChannel(RtpChannel* stale)
{
    qDebug("RtpReceiver::onStaleChannel()");
    // The channel may be gone already: compare addresses, never dereference it before it is found.
    RtpChannel* channel = nullptr;
    {
        // The report carries no key, hence the search by value. Erasing before removeChannel is
        // emitted keeps later datagrams from reaching a channel its owner may delete; if the
        // sender speaks again, it gets a new one.
        QMutexLocker lock(&m_subChannelMutex);
        for (auto it = m_subChannels.begin(); it != m_subChannels.end(); ++it) {
            if (it.value() == stale) {
                channel = it.value();
                m_subChannels.erase(it);
                // A place is free again, so the next time the limit is reached is worth a new
                // warning.
                m_limitLogged = false;
                break;
            }
        }
    }
    if (channel)
        emit removeChannel(channel);
}

QString RtpReceiver::getPresentationGroup()
{
    QMutexLocker lock(&m_subChannelMutex);
    return Channel::getPresentationGroup();
}

void RtpReceiver::setPresentationGroup(const QString& group)
{
    // Kept for sub-channels made later; existing ones retain the group they were created with.
    QMutexLocker lock(&m_subChannelMutex);
    Channel::setPresentationGroup(group);
}

void RtpReceiver::setSdpFile(const QString& sdp)
{
    QMutexLocker lock(&m_subChannelMutex);
    if (sdp == m_sdp)
        return;
    m_sdp = sdp;
    for (RtpChannel* channel : qAsConst(m_subChannels))
        channel->setSdpFile(sdp);
}

void RtpReceiver::setSenderAddress(const QHostAddress& sender)
{
    QMutexLocker lock(&m_subChannelMutex);
    // Sub-channels of an earlier sender stay in the map. Their datagrams are now dropped, so they
    // remain until they go stale or are taken out.
    m_senderAddress = sender;
    m_foreignSenderLogged = false;
}

void RtpReceiver::removeAllChannels(QList<RtpChannel*>& out)
{
    QMutexLocker lock(&m_subChannelMutex);
    out.append(m_subChannels.values());
    m_subChannels.clear();
}

int RtpReceiver::subChannelCount()
{
    QMutexLocker lock(&m_subChannelMutex);
    return m_subChannels.size();
}

QList<RtpChannel*> RtpReceiver::subChannels()
{
    QMutexLocker lock(&m_subChannelMutex);
    return m_subChannels.values();
}

void RtpReceiver::mute(channel_t sides)
{
    // Own state and sub-channels change under one lock, so a sub-channel being created meanwhile
    // cannot miss the change.
    QMutexLocker lock(&m_subChannelMutex);
    Channel::mute(sides);
    for (RtpChannel* channel : qAsConst(m_subChannels))
        channel->mute(sides);
}

void RtpReceiver::unmute(channel_t sides)
{
    QMutexLocker lock(&m_subChannelMutex);
    Channel::unmute(sides);
    for (RtpChannel* channel : qAsConst(m_subChannels))
        channel->unmute(sides);
}

void RtpReceiver::adjustVolumeFactor(double factor, int index)
{
    QMutexLocker lock(&m_subChannelMutex);
    Channel::adjustVolumeFactor(factor, index);
    for (RtpChannel* channel : qAsConst(m_subChannels))
        channel->adjustVolumeFactor(factor, index);
}

unsigned int RtpReceiver::getSampleRate()
{
    QMutexLocker lock(&m_subChannelMutex);
    if (m_sdp.isEmpty())
        return SAMPLE_RATE_16KHZ;
    static const QRegularExpression rtpmap(QStringLiteral("a=rtpmap:([0-9]+)\\s+([\\w\\-]+)/([0-9]+)"));
    // Captures payload type, encoding name and clock rate of the first match: "a=rtpmap:8
    // PCMA/8000" yields "8000" and so SAMPLE_RATE_8KHZ, while a rate of 48000 falls through to the
    // last return.
    const QRegularExpressionMatch match = rtpmap.match(m_sdp);
    if (match.hasMatch()) {
        if (match.captured(3) == QLatin1String("16000"))
            return SAMPLE_RATE_16KHZ;
        if (match.captured(3) == QLatin1String("8000"))
            return SAMPLE_RATE_8KHZ;
    }
    return 0xFFFFFFFF;
}
