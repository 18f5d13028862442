/*
 * Ties one server connection to one audio channel of the Mixer. For unicast the channel is created
 * on connect, because the session request has to name its ports; for multicast it waits for the
 * reply, which names the group. The reply also brings the upstream address, used both as the
 * accepted sender and as the microphone's target. m_channelId (0 for none), the session id and
 * m_sending decide which steps apply, so buttons and volume may change before a channel exists.
 * Disconnect, reconnect and destruction all go through clearConnection.
 */
#include "radiocontroller.h"

#include "annrtvolctrl.h"
#include "colorbutton.h"
#include "comchannelvolctrl.h"
#include "sumchannel.h"
#include "workstationhelpers.h"
#include "workstationmixer.h"

#include "InterfaceHostManager.h"
#include "RcpSocket.h"

#include "mixer/Mixer.h"

#include <QSettings>

#include <cmath>

namespace {

const QString kInvalidSession = QStringLiteral("invalid");

bool equalsIgnoringCase(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// "rtp-rtcp", or a single p, which this protocol reads as p + 1 for both. False when a part is no
// port number or a port would be 0.
bool parsePorts(const QString& text, quint16* rtp, quint16* rtcp)
{
    // split returns at least one part even for an empty text, so at(0) is valid; the empty part
    // then fails as a number. Parts after the second are ignored.
    const QStringList parts = text.split(QLatin1Char('-'));
    bool rtpOk = false;
    bool rtcpOk = true;
    uint first = parts.at(0).toUShort(&rtpOk);
    // Computed as uint so that it cannot wrap: "65535" alone gives 65536, which the range check
    // refuses. "5004-5005" gives 5004 and 5005, while "5004" alone gives 5005 twice.
    uint second = first + 1;
    if (parts.size() > 1)
        second = parts.at(1).toUShort(&rtcpOk);
    else
        first = second;
    if (!rtpOk || !rtcpOk || first == 0 || first > 65535 || second == 0 || second > 65535)
        return false;
    *rtp = quint16(first);
    *rtcp = quint16(second);
    return true;
}

// Amplitude factor for a level in dB: 0 gives 1.0, 20 gives 10.0 and -20 gives 0.1.
double linear(int dB)
{
    return std::pow(10.0, dB / 20.0);
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

RadioController::RadioController(const QString& name, const QString& host, quint16 port, Controller::ChannelType type,
    ColorButton* left, ColorButton* right, QObject* parent)
    : Controller(name, host, port, true, type, parent)
    , m_leftButton(left)
    , m_rightButton(right)
{
    if (m_leftButton)
        connect(m_leftButton, &QAbstractButton::toggled, this, &RadioController::onLeftChannelToggled);
    if (m_rightButton)
        connect(m_rightButton, &QAbstractButton::toggled, this, &RadioController::onRightChannelToggled);
    // Other channel types leave m_volumePanel null, and applyOperatorVolume then does nothing for
    // them.
    if (type == VOICE_RADIO_CHANNEL)
        m_volumePanel = &AnnRtVolCtrl::getRtCtrls;
    else if (type == ANNOUNCEMENT_CHANNEL)
        m_volumePanel = &AnnRtVolCtrl::getAnnCtrls;
    if (m_volumePanel) {
        if (ComChannelVolCtrl* panel = m_volumePanel())
            panel->connectToVolumeChanged(name, this, SLOT(setVoldB(int)));
    }
}

RadioController::~RadioController()
{
    // The audio channel lives in the process-wide Mixer and would stay there after this object.
    // The base class's socket still exists at this point, so the server can still be told.
    clearConnection();
}

::Mixer* RadioController::mixer()
{
    return workstation::Mixer::getInstance();
}

// True only with both an open socket and a session id other than the "invalid" marker; an open
// socket alone is not enough, since the id arrives later with the session reply.
bool RadioController::hasSession() const
{
    return m_socket->isConnected() && m_sessionId != kInvalidSession;
}

bool RadioController::leftChecked() const
{
    return m_leftButton && m_leftButton->isChecked();
}

bool RadioController::rightChecked() const
{
    return m_rightButton && m_rightButton->isChecked();
}

// Brings a newly created channel to the volume the operator has already set. Without a panel
// object the level is 0 dB, which is factor 1.0.
void RadioController::applyOperatorVolume()
{
    if (!m_volumePanel || m_channelId == 0)
        return;
    ComChannelVolCtrl* panel = m_volumePanel();
    mixer()->adjustVolumeFactor(m_channelId, linear(panel ? panel->getCurrentVol(m_name) : 0), 1);
}

void RadioController::setVoldB(int vol)
{
    // A change made while there is no channel needs no storing: applyOperatorVolume reads the
    // panel's current value once the channel is created.
    if (m_channelId != 0)
        mixer()->adjustVolumeFactor(m_channelId, linear(vol), 1);
}

void RadioController::onConnect()
{
    qDebug("%s", ZOL_CODE_POSITION);
    const QString key = m_channelType == ANNOUNCEMENT_CHANNEL ? QStringLiteral("ZOL_Interface/announcementAddressType")
                                                              : QStringLiteral("ZOL_Interface/radioAddressType");
    // Read at every connect, so a changed setting takes effect with the next connection. Any word
    // other than "multicast" means unicast.
    m_multicast = equalsIgnoringCase(getSettings()->value(key, QStringLiteral("unicast")).toString(), "multicast");
    QString address = QStringLiteral("224.0.0.0");
    quint16 rtpPort = 0;
    quint16 rtcpPort = 0;
    if (!m_multicast) {
        QHostAddress local;
        m_channelId = mixer()->addUnicastRtpChannel(
            QStringLiteral("LIVE"), rtpPort, rtcpPort, QString(), &local, getVolumeFactor());
        address = local.toString();
        applyOperatorVolume();
    }
    emit connected();
    QString line;
    if (sessionRequest(address, QStringLiteral("\"%1-%2\"").arg(rtpPort).arg(rtcpPort), &line))
        m_socket->sendRcpCommand(line);
}

void RadioController::parseSession(const std::vector<QString>& arguments)
{
    // Arguments of a successful reply: 1 session id, 2 multicast group, 3 its ports, 4 upstream
    // address, 5 upstream ports, 6 the SDP. Any other reply goes straight to the base class.
    if (arguments.size() == 7 && equalsIgnoringCase(arguments[0], "ok")) {
        quint16 upstreamRtp = 0;
        quint16 upstreamRtcp = 0;
        quint16 rtpPort = 0;
        quint16 rtcpPort = 0;
        // A port that is no number would send the microphone, or join the group, on port 0.
        const bool portsOk = parsePorts(arguments[5], &upstreamRtp, &upstreamRtcp)
            && (!m_multicast || parsePorts(arguments[3], &rtpPort, &rtcpPort));
        if (!portsOk) {
            qWarning("%s %s: session reply with ports \"%s\" and \"%s\" refused: no port numbers", ZOL_CODE_POSITION,
                qUtf8Printable(m_clientId), qUtf8Printable(arguments[3]), qUtf8Printable(arguments[5]));
            // Nothing has been stored yet, so a refused reply leaves the session id, the upstream
            // data and the audio channel as this method found them. The base class's parseSession
            // is skipped.
            failSession();
            return;
        }
        // Has to be set before the reportEar calls below, which send nothing without a valid
        // session id.
        m_sessionId = arguments[1];
        m_upstreamAddress = QHostAddress(arguments[4]);
        m_upstreamRtpPort = upstreamRtp;
        m_upstreamRtcpPort = upstreamRtcp;
        if (m_multicast) {
            // The group is joined on the interface chosen for the live host.
            QHostAddress interface(InterfaceHostManager::getInstance()->getIfaceForHost(liveHostName()));
            // A second reply on one connection replaces the channel instead of adding one.
            if (m_channelId != 0)
                mixer()->removeRtpChannel(m_channelId);
            m_channelId = mixer()->addMulticastRtpChannel(QStringLiteral("LIVE"), QHostAddress(arguments[2]), rtpPort,
                rtcpPort, QString(), &interface, getVolumeFactor());
            applyOperatorVolume();
        }
        if (m_channelId != 0) {
            mixer()->setSdpFile(m_channelId, arguments[6]);
            if (m_upstreamAddress.isNull())
                qWarning("%s %s: upstream address \"%s\" is no address, the channel hears no sender", ZOL_CODE_POSITION,
                    qUtf8Printable(m_clientId), qUtf8Printable(arguments[4]));
            mixer()->setSenderAddress(m_channelId, m_upstreamAddress);
        }
        // Buttons may have been toggled before the session existed, when nothing could be
        // reported. Their present state is applied here, and both ears are reported, the unused
        // one with 0.
        if (leftChecked() && m_channelId != 0)
            mixer()->unmute(m_channelId, LEFT_CHANNEL);
        reportEar(LEFT_CHANNEL, leftChecked());
        if (rightChecked() && m_channelId != 0)
            mixer()->unmute(m_channelId, RIGHT_CHANNEL);
        reportEar(RIGHT_CHANNEL, rightChecked());
    }
    Controller::parseSession(arguments);
}

void RadioController::reportEar(int ear, bool used)
{
    if (!hasSession())
        return;
    // An ear that is not the sum side is the single ear. With side 2, using the left ear (1) sends
    // "CHANNELUSAGE 1 1" and using the right ear (2) sends "CHANNELUSAGE 1 0".
    const bool single = SumChannel::getInstance()->side != ear;
    sendMessage(QStringLiteral("control %1 CHANNELUSAGE %2 %3").arg(m_sessionId).arg(used ? 1 : 0).arg(single ? 1 : 0));
}

// Handles the server's answers to push-to-talk. The base class sees every message first; here only
// "msg" lines carrying this session's id count, so answers for another session change nothing.
void RadioController::parseControl(const std::vector<QString>& arguments)
{
    Controller::parseControl(arguments);
    if (arguments.size() < 3 || arguments[0] != QLatin1String("msg") || arguments[1] != m_sessionId)
        return;
    if (arguments[2] == QLatin1String("SPEECHGRANTOP") && arguments.size() == 4) {
        grant();
    } else if (arguments[2] == QLatin1String("SPEECHREQOPWD")) {
        // The sender is switched off before denied is emitted, so directly connected slots find
        // the microphone already off.
        disableRtp();
        emit denied(m_clientId);
    }
}

// Starts the microphone sender after the server's grant. It ends in granted only if audio can
// really go out: without a channel the grant is just logged, and with an unsupported sample rate
// it ends in error.
void RadioController::grant()
{
    if (m_channelId == 0) {
        qWarning("%s %s session %s: grant without an audio channel ignored", ZOL_CODE_POSITION,
            qUtf8Printable(m_clientId), qUtf8Printable(m_sessionId));
        return;
    }
    const unsigned int rate = mixer()->getSampleRateForChannel(m_channelId);
    qDebug("%s channel %llu session %s enableRtpSink %s %u %u", ZOL_CODE_POSITION, m_channelId,
        qUtf8Printable(m_sessionId), qUtf8Printable(m_upstreamAddress.toString()), unsigned(m_upstreamRtpPort),
        unsigned(m_upstreamRtcpPort));
    if (rate != SAMPLE_RATE_8KHZ && rate != SAMPLE_RATE_16KHZ) {
        // Nothing would go out: the operator must not be shown on air.
        qWarning("%s channel %llu session %s: the stream's rate is neither 8 nor 16 kHz, the microphone cannot be "
                 "sent; the grant fails",
            ZOL_CODE_POSITION, m_channelId, qUtf8Printable(m_sessionId));
        emit error(m_clientId);
        return;
    }
    mixer()->enableRtpSink(m_upstreamAddress, m_upstreamRtpPort, eSampleRate(rate), QHostAddress(QStringLiteral("0.0.0.0")),
        m_upstreamRtcpPort);
    // Set before granted is emitted, so that a slot which reacts by calling stopSending or
    // disableRtp really switches the sender off.
    m_sending = true;
    emit granted(m_clientId);
}

// Only asks for permission to speak; the microphone stays off until grant() runs. Without a
// session the request is dropped and no signal is emitted.
void RadioController::requestCts(char prio)
{
    qDebug("%s channel %llu session %s prio %d", ZOL_CODE_POSITION, m_channelId, qUtf8Printable(m_sessionId),
        int(static_cast<signed char>(prio)));
    // Whether plain char is signed depends on the platform. The cast makes the number sent the
    // same everywhere: the byte 0xFF is sent as -1, not 255.
    if (hasSession())
        sendMessage(QStringLiteral("control %1 SPEECHREQOP %2 normal")
                        .arg(m_sessionId)
                        .arg(int(static_cast<signed char>(prio))));
}

// Ends push-to-talk in a fixed order: microphone off, then the server told, then the ears
// restored. The message does not depend on m_sending, so it also withdraws a request that has not
// been granted yet.
void RadioController::stopSending()
{
    qDebug("%s channel %llu session %s sending %s", ZOL_CODE_POSITION, m_channelId, qUtf8Printable(m_sessionId),
        yesNo(m_sending));
    disableRtp();
    if (m_socket->isConnected())
        sendMessage(QStringLiteral("control %1 SPEECHREQOPWD").arg(m_sessionId));
    mute(false);
}

void RadioController::disableRtp()
{
    qDebug("%s channel %llu session %s sending %s", ZOL_CODE_POSITION, m_channelId, qUtf8Printable(m_sessionId),
        yesNo(m_sending));
    // disableRtpSink names no channel, as the sink belongs to the whole Mixer. Without this flag
    // one controller could cut off the microphone another one switched on.
    if (m_sending) {
        mixer()->disableRtpSink();
        m_sending = false;
    }
}

// Acts on the Mixer only: neither the buttons nor the usage reported to the server change.
// Unmuting opens just the ears whose button is checked and leaves the others as they are.
void RadioController::mute(bool on)
{
    qDebug("%s channel %llu mute %s", ZOL_CODE_POSITION, m_channelId, yesNo(on));
    if (m_channelId == 0)
        return;
    if (on) {
        mixer()->mute(m_channelId, BOTH_CHANNELS);
        return;
    }
    if (leftChecked())
        mixer()->unmute(m_channelId, LEFT_CHANNEL);
    if (rightChecked())
        mixer()->unmute(m_channelId, RIGHT_CHANNEL);
}

void RadioController::setEar(int ear, bool used)
{
    qDebug("%s channel %llu session %s ear %d %s", ZOL_CODE_POSITION, m_channelId, qUtf8Printable(m_sessionId), ear,
        yesNo(used));
    // Without a channel the toggle is not lost: parseSession reads the buttons again when the
    // session comes up.
    if (m_channelId != 0) {
        if (used)
            mixer()->unmute(m_channelId, channel_t(ear));
        else
            mixer()->mute(m_channelId, channel_t(ear));
    }
    reportEar(ear, used);
}

void RadioController::onLeftChannelToggled(bool enabled)
{
    setEar(LEFT_CHANNEL, enabled);
}

void RadioController::onRightChannelToggled(bool enabled)
{
    setEar(RIGHT_CHANNEL, enabled);
}

// May be called repeatedly; with m_channelId at 0 the removal is skipped. The session id is left
// as it is.
void RadioController::clearConnection()
{
    if (m_channelId != 0) {
        mixer()->removeRtpChannel(m_channelId);
        // Must be 0 before stopSending, whose closing mute(false) would otherwise address a
        // channel the Mixer has already removed.
        m_channelId = 0;
    }
    stopSending();
}

void RadioController::reconnect()
{
    // Comes before the base class's reconnect, so that the server is told over the old connection
    // if that is still up.
    clearConnection();
    Controller::reconnect();
    m_channelId = 0;
    m_sending = false;
}

void RadioController::onDisconnect()
{
    qDebug("%s channel %llu session %s", ZOL_CODE_POSITION, m_channelId, qUtf8Printable(m_sessionId));
    Controller::onDisconnect();
    // Emitted ahead of clearConnection, so directly connected slots run before this method's
    // clean-up.
    emit error(m_clientId);
    clearConnection();
}

void RadioController::onError(QString msg)
{
    qWarning("%s channel %llu session %s: %s", ZOL_CODE_POSITION, m_channelId, qUtf8Printable(m_sessionId),
        qUtf8Printable(msg));
    // An error is handled as a lost connection, so listeners get error(client id) and the audio
    // channel is removed.
    onDisconnect();
}
