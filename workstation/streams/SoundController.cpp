/*
 * Gives a live audio session its mixer channel and ties the channel's life to the connection. For
 * unicast, onConnect creates the channel first, because the session request must name its ports;
 * for multicast the request goes out first and parseSession creates the channel from the group in
 * the answer. A channel id of 0 means there is none. Open sides and volume factors are kept apart
 * from the channel, so they can be set at any time and applyToNewChannel carries them over to the
 * next one.
 */
#include "streams/SoundController.h"

#include "streams/ServerPorts.h"

#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "InterfaceHostManager.h"
#include "RcpSocket.h"

#include <QHostAddress>
#include <QSettings>
#include <QStringList>

namespace workstation {

namespace {

const QString kLiveGroup = QStringLiteral("LIVE");

::Mixer* mixer()
{
    return Mixer::getInstance();
}

const char* trueFalse(bool value)
{
    return value ? "true" : "false";
}

// The workstation setting, read afresh: "multicast" in any letter case, else unicast.
bool addressTypeIsMulticast(const QString& key)
{
    const QString type = getSettings()->value(key, QStringLiteral("unicast")).toString();
    return type.compare(QLatin1String("multicast"), Qt::CaseInsensitive) == 0;
}

bool isUnicast(const QHostAddress& address)
{
    // A null address also covers text that could not be parsed.
    return !address.isNull() && !address.isMulticast() && !address.isBroadcast()
        && address != QHostAddress::AnyIPv4 && address != QHostAddress::AnyIPv6;
}

} // namespace

SoundController::SoundController(const QString& name, const QString& host, quint16 port,
    Controller::ChannelType type, const QString& addressTypeKey, const QString& presentationId,
    QObject* parent)
    : Controller(name, host, port, true, type, parent)
    , m_addressTypeKey(addressTypeKey)
    , m_presentationId(presentationId)
{
    // The base's first attempt, to the host with the live host-name extension, stands: every later
    // reconnect goes there too.
}

SoundController::~SoundController()
{
    removeChannel();
}

void SoundController::mute(channel_t side, bool mute)
{
    qDebug("%s %s channel %llu side %d %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId), m_channelId,
        int(side), trueFalse(mute));
    // A mask, not a list of the sides once opened: a side closed now stays closed on later channels.
    if (mute)
        m_openSides &= ~int(side);
    else
        m_openSides |= int(side) & BOTH_CHANNELS;
    // Without a channel the mask alone is changed; applyToNewChannel uses it later.
    if (m_channelId == 0)
        return;
    if (mute)
        mixer()->mute(m_channelId, side);
    else
        mixer()->unmute(m_channelId, side);
}

void SoundController::adjustVolumeFactor(int index, double factor)
{
    // Remembered for channels still to come; a later factor for the same index replaces this one.
    m_volumeFactors[index] = factor;
    if (m_channelId != 0)
        mixer()->adjustVolumeFactor(m_channelId, factor, index);
}

void SoundController::removeChannel()
{
    if (m_channelId == 0)
        return;
    mixer()->removeRtpChannel(m_channelId);
    // Makes a second call harmless, as when a disconnect is followed by the destructor.
    m_channelId = 0;
}

void SoundController::applyToNewChannel()
{
    for (auto it = m_volumeFactors.cbegin(); it != m_volumeFactors.cend(); ++it)
        mixer()->adjustVolumeFactor(m_channelId, it.value(), it.key());
    // The mixer makes every channel with both sides muted.
    if (m_openSides != 0)
        mute(channel_t(m_openSides), false);
}

void SoundController::reconnect()
{
    Controller::reconnect();
    // The next connection gets a channel of its own, and onConnect would overwrite this id without
    // removing the old receiver.
    removeChannel();
}

void SoundController::onDisconnect()
{
    qDebug("%s %s channel %llu session %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId), m_channelId,
        qUtf8Printable(m_sessionId));
    Controller::onDisconnect();
    removeChannel();
}

void SoundController::onError(QString msg)
{
    qWarning("%s %s channel %llu session %s: %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId), m_channelId,
        qUtf8Printable(m_sessionId), qUtf8Printable(msg));
    // An error ends the session just as a disconnect does, including the removal of the channel.
    onDisconnect();
}

void SoundController::onConnect()
{
    // Read on each connect, so a changed setting takes effect with the next connection;
    // parseSession relies on the value chosen here.
    m_multicast = addressTypeIsMulticast(m_addressTypeKey);
    QString address = QStringLiteral("224.0.0.0");
    quint16 rtpPort = 0;
    quint16 rtcpPort = 0;
    if (!m_multicast) {
        QHostAddress local;
        m_channelId = mixer()->addUnicastRtpChannel(
            kLiveGroup, rtpPort, rtcpPort, QString(), &local, getVolumeFactor());
        if (m_channelId != 0)
            applyToNewChannel();
        address = local.toString();
    }
    // Sent even when the mixer refused the channel, so listeners see the connection before the
    // session fails.
    emit connected();
    if (!m_multicast && m_channelId == 0) {
        // A request now would have the server stream to no port while the player reports playing.
        qCritical("%s %s: the mixer refused the audio channel, no session request", ZOL_CODE_POSITION,
            qUtf8Printable(m_clientId));
        Controller::parseSession({}); // the failed-session path: sessionFailed() and a later retry
        return;
    }
    sendSessionRequest(address, rtpPort, rtcpPort);
}

void SoundController::sendSessionRequest(const QString& address, quint16 rtpPort, quint16 rtcpPort)
{
    QString client;
    // A client name that cannot be quoted is refused, and no request is sent.
    if (!quote(m_clientId, &client)) {
        refuse("session");
        return;
    }
    // Client and presentation id are filled in by one call, so a "%5" inside the client name stays
    // literal.
    m_socket->sendRcpCommand(QStringLiteral("session %1 \"%2-%3\" %4 audio %5")
                                 .arg(address)
                                 .arg(rtpPort)
                                 .arg(rtcpPort)
                                 .arg(client, m_presentationId));
}

void SoundController::parseSession(const std::vector<QString>& arguments)
{
    // Refusals and answers of another length go to the base unchanged. Beyond this check the
    // indexes up to 6 are valid.
    if (arguments.size() != 7 || arguments[0].compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0) {
        Controller::parseSession(arguments);
        return;
    }
    if (m_multicast) {
        quint16 rtpPort = 0;
        quint16 rtcpPort = 0;
        if (!readPortPair(arguments[3], &rtpPort, &rtcpPort)) {
            qWarning("%s %s: the group ports \"%s\" are no ports, the session counts as failed", ZOL_CODE_POSITION,
                qUtf8Printable(m_clientId), qUtf8Printable(arguments[3]));
            Controller::parseSession({});
            return;
        }
        // Receives the group on the interface that leads to the live host.
        QHostAddress interface(InterfaceHostManager::getInstance()->getIfaceForHost(liveHostName()));
        // A repeated reply on one connection replaces the channel; the old receiver would leak.
        removeChannel();
        m_channelId = mixer()->addMulticastRtpChannel(kLiveGroup, QHostAddress(arguments[2]), rtpPort,
            rtcpPort, QString(), &interface, getVolumeFactor());
        if (m_channelId == 0) {
            qCritical("%s %s: the mixer refused the multicast channel %s %s, the session counts as failed",
                ZOL_CODE_POSITION, qUtf8Printable(m_clientId), qUtf8Printable(arguments[2]),
                qUtf8Printable(arguments[3]));
            Controller::parseSession({});
            return;
        }
        applyToNewChannel();
    }
    // Unicast arrives here with the channel from onConnect, multicast with the one just made; both
    // need the session description and the sender.
    if (m_channelId != 0) {
        mixer()->setSdpFile(m_channelId, arguments[6]);
        nameSender(arguments[4]);
    }
    // Last, so that the channel is complete before the base handles the successful session.
    Controller::parseSession(arguments);
}

void SoundController::nameSender(const QString& upstream)
{
    QHostAddress sender(upstream);
    // An upstream that is empty, unparsable or a group address names no single sender; the peer of
    // the control connection takes its place.
    if (!isUnicast(sender))
        sender = m_socket->peerAddress();
    qDebug("%s %s channel %llu hears %s (upstream \"%s\")", ZOL_CODE_POSITION, qUtf8Printable(m_clientId),
        m_channelId, qUtf8Printable(sender.toString()), qUtf8Printable(upstream));
    mixer()->setSenderAddress(m_channelId, sender);
}

} // namespace workstation
