/*
 * Keeps one live video session going over a text command socket. Each connection runs the same
 * path: reconnect drops the old session and connects, onConnect readies the view and requests a
 * session, and parseSession either starts the view from the answer or arranges a retry. Three
 * timers drive it: a repeating keepalive, a watchdog restarted by each received command, and a
 * single-shot retry. m_sessionId ties the parts together, since outgoing lines and incoming
 * overlay texts are accepted for the current session alone.
 */
#include "streams/VideoController.h"

#include "streams/ServerPorts.h"
#include "streams/TextOverlayItemManager.h"

#include "videopresentation/VideoWidget.h"
#include "widgets/workstationhelpers.h"

#include "ConnectionExtensions.h"
#include "InterfaceHostManager.h"
#include "RcpSocket.h"
#include "UserContext.h"

#include <QHostAddress>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace {

using workstation::readPortPair;

// Stands for "no session": set by the constructor and by every reconnect, and tested by
// sendMessage before a line goes out.
const QString kInvalidSession = QStringLiteral("invalid");

// Shared by all controllers. The constructor copies the intervals into its timers, while the ports
// are read at each onConnect.
VideoController::Tuning s_tuning;

bool equalsIgnoringCase(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The leading part of the text that holds at most limit characters (a surrogate pair is kept whole
// or dropped whole).
QString leftWhole(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    int end = limit;
    // The cut would fall between the two halves of a surrogate pair. With a limit of 400 and a
    // high surrogate at index 399, end becomes 399 and the pair is dropped. The limit must be at
    // least 1, as index end - 1 is read.
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

} // namespace

void VideoController::setTuning(const Tuning& tuning)
{
    s_tuning = tuning;
}

VideoController::Tuning VideoController::tuning()
{
    return s_tuning;
}

VideoController::VideoController(VideoWidget* view, TextOverlayItemManager* templates, const QString& streamName,
    const QString& host, quint16 port, const QString& presentationId, QObject* parent)
    : QObject(parent)
    , m_clientId(*UserContext::getInstance() + QLatin1Char('/') + streamName)
    , m_sessionId(kInvalidSession)
    , m_view(view)
    , m_presentationId(presentationId)
    , m_host(host)
    , m_port(port)
    , m_socket(new RcpSocket(QStringLiteral("RCP_ZOI"), 524288, false))
    , m_keepaliveTimer(new QTimer())
    , m_receiveWatchdog(new QTimer())
    , m_retryTimer(new QTimer())
    , m_templates(templates)
{
    // All connections are made before reconnect() at the end of the constructor, so no signal of
    // the first connection attempt is missed.
    connect(m_socket, &RcpSocket::incomingRcpCommand, this, &VideoController::onRcpCommand);
    connect(m_socket, &RcpSocket::connected, this, &VideoController::onConnect);
    connect(m_socket, &RcpSocket::disconnected, this, &VideoController::onDisconnect);
    // An error ends in the same slot as a disconnect, which only logs. Recovery comes from the
    // watchdog, once no command has arrived for its interval.
    connect(m_socket, &RcpSocket::error, this, &VideoController::onDisconnect);
    connect(m_keepaliveTimer, &QTimer::timeout, this, &VideoController::keepaliveTrigger);
    m_keepaliveTimer->start(s_tuning.keepaliveMs);
    m_receiveWatchdog->setSingleShot(true);
    m_receiveWatchdog->setInterval(s_tuning.watchdogMs);
    connect(m_receiveWatchdog, &QTimer::timeout, this, &VideoController::receiveTimeout);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(s_tuning.retryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &VideoController::reconnect);
    clearOverlayTexts();
    reconnect();
}

VideoController::~VideoController()
{
    delete m_retryTimer;
    delete m_receiveWatchdog;
    delete m_keepaliveTimer;
    // Must come before the socket is closed or deleted: a disconnected signal sent by that would
    // otherwise reach a controller that is half destroyed.
    m_socket->disconnect(this);
    // Deleted from a slot of a line of this socket: the socket is still in its emit.
    if (m_inSocketSignal) {
        // The connection ends now, although the socket object lives on until the event loop
        // deletes it.
        m_socket->close();
        m_socket->deleteLater();
    } else {
        delete m_socket;
    }
}

bool VideoController::isConnected() const
{
    return m_socket->isConnected();
}

QString VideoController::liveHostName() const
{
    return m_host + ConnectionExtensions::getInstance()->m_liveExtension;
}

void VideoController::reconnect()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId));
    m_retryTimer->stop();
    // A session of the connection before is gone: no line may carry its id to the new one.
    m_sessionId = kInvalidSession;
    m_socket->close();
    m_socket->connectToHost(liveHostName(), m_port);
    // Started with the attempt rather than with the connection, so a server that cannot be reached
    // also leads to receiveTimeout and a new attempt.
    m_receiveWatchdog->start();
}

void VideoController::onConnect()
{
    qDebug("%s %s connected to %s:%hu", ZOL_CODE_POSITION, qUtf8Printable(m_clientId), qUtf8Printable(liveHostName()),
        m_port);
    clearOverlayTexts();
    const QString addressType
        = getSettings()->value(QStringLiteral("ZOL_Interface/videoAddressType"), QStringLiteral("unicast")).toString();
    m_multicast = equalsIgnoringCase(addressType, "multicast");
    // In multicast mode the request carries this address and the ports 0-0, as the view is not
    // bound yet; startView takes the real group and ports from the answer.
    QString address = QStringLiteral("224.0.0.0");
    quint16 rtpPort = 0;
    quint16 rtcpPort = 0;
    m_viewReady = true;
    if (!m_multicast) {
        rtpPort = s_tuning.rtpPort;
        rtcpPort = s_tuning.rtcpPort;
        QHostAddress local;
        // A failure here does not hold back the request. It is remembered in m_viewReady, and
        // startView then refuses the answer, which leads to a retry and sessionFailed.
        m_viewReady = m_view->startUnicastLive(rtpPort, rtcpPort, &local, false);
        address = local.isNull() ? QString() : local.toString();
    }
    QString client;
    // The client id contains the stream name, so it has to be quoted to remain one argument. If it
    // cannot be, no session is requested and m_sessionId stays invalid, so sendMessage rejects
    // every line.
    if (!RcpSocket::quoteArgument(m_clientId, &client)) {
        qWarning("%s %s: the stream name cannot be sent, no session requested", ZOL_CODE_POSITION,
            qUtf8Printable(m_clientId));
        return;
    }
    // All values go in through one arg() call, which replaces the places in a single pass. With
    // chained calls a "%5" inside a stream name would be taken for a place to fill.
    m_socket->sendRcpCommand(QStringLiteral("session %1 \"%2-%3\" %4 video %5")
                                 .arg(address, QString::number(rtpPort), QString::number(rtcpPort), client,
                                     m_presentationId));
}

void VideoController::onDisconnect()
{
    qDebug("%s %s session %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId), qUtf8Printable(m_sessionId));
}

void VideoController::onRcpCommand(const QString& command, const std::vector<QString>& arguments)
{
    // The handlers below can emit sessionFailed, and its receiver may delete this controller. The
    // flag is a member, so it may be reset only if the object still exists.
    const QPointer<VideoController> alive(this);
    m_inSocketSignal = true;
    // Any command counts as a sign of life, including those not handled here.
    m_receiveWatchdog->start();
    if (equalsIgnoringCase(command, "session:"))
        parseSession(arguments);
    else if (equalsIgnoringCase(command, "overlaytext:"))
        parseOverlayTextMsg(arguments);
    if (alive)
        m_inSocketSignal = false;
}

void VideoController::keepaliveTrigger()
{
    m_socket->sendRcpCommand(QStringLiteral("keepalive"));
}

void VideoController::receiveTimeout()
{
    reconnect();
}

void VideoController::scheduleRetry()
{
    // Starting a running timer restarts it, so repeated refusals leave one pending reconnect. If
    // the line falls silent first, the watchdog's reconnect stops this timer.
    m_retryTimer->start();
}

void VideoController::parseSession(const std::vector<QString>& arguments)
{
    clearOverlayTexts();
    const size_t count = arguments.size();
    // An interim answer: the session is neither accepted nor refused, so no retry is set and a
    // further "session:" line decides. The watchdog covers the case that none comes.
    if (count == 2 && equalsIgnoringCase(arguments[0], "wait") && equalsIgnoringCase(arguments[1], "sdp"))
        return;
    // A closed session is retried quietly, without the sessionFailed signal of the refusals below.
    if (count == 3 && equalsIgnoringCase(arguments[2], "closed")) {
        scheduleRetry();
        return;
    }
    // The order of the tests matters: startView reads the fields up to index 6 and has side
    // effects on the view, so it runs after the count and the "ok" have been checked.
    if (count != 7 || !equalsIgnoringCase(arguments[0], "ok") || !startView(arguments)) {
        qDebug("%s %s session failed", ZOL_CODE_POSITION, qUtf8Printable(m_clientId));
        // The retry first: a receiver of the signal may delete this controller.
        scheduleRetry();
        emit sessionFailed(this);
        return;
    }
    // Stored after the view has started; from here on sendMessage lets lines through and overlay
    // texts with this id are taken.
    m_sessionId = arguments[1];
}

bool VideoController::startView(const std::vector<QString>& arguments)
{
    if (!m_viewReady) {
        qWarning("%s %s: the view holds no receiving ports, the answer cannot be taken", ZOL_CODE_POSITION,
            qUtf8Printable(m_clientId));
        return false;
    }
    // The server this connection reached (resolved when it connected): it takes the intra requests
    // and the receiver reports, and its route chooses the interface of a multicast group.
    const QHostAddress server = m_socket->peerAddress();
    if (m_multicast) {
        const QHostAddress group(arguments[2]);
        quint16 rtpPort = 0;
        quint16 rtcpPort = 0;
        if (!group.isMulticast() || !readPortPair(arguments[3], &rtpPort, &rtcpPort)) {
            qWarning("%s %s: no multicast group in the answer: %s %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId),
                qUtf8Printable(arguments[2]), qUtf8Printable(arguments[3]));
            return false;
        }
        QString ifaceText;
        InterfaceHostManager::getInstance()->getAppropriateIfaceIp(server, ifaceText);
        QHostAddress iface(ifaceText);
        if (!m_view->startMulticastLive(group, rtpPort, rtcpPort, &iface, false)) {
            qWarning("%s %s: the view cannot receive %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId),
                qUtf8Printable(arguments[2]));
            return false;
        }
    }
    quint16 upstreamRtp = 0;
    quint16 upstreamRtcp = 0;
    // Missing upstream ports are not fatal: the video starts all the same, but the view gets no
    // upstream address.
    if (!readPortPair(arguments[5], &upstreamRtp, &upstreamRtcp)) {
        qWarning("%s %s: no upstream ports in the answer (%s), no intra requests", ZOL_CODE_POSITION,
            qUtf8Printable(m_clientId), qUtf8Printable(arguments[5]));
    } else {
        if (QHostAddress(arguments[4]) != server)
            qWarning("%s %s: the answer names the upstream %s, intra requests go to the server %s", ZOL_CODE_POSITION,
                qUtf8Printable(m_clientId), qUtf8Printable(arguments[4]), qUtf8Printable(server.toString()));
        m_view->setUpstreamAddress(server, upstreamRtp, upstreamRtcp);
    }
    // The description and the upstream address are handed over before ctrlStart, so the view
    // starts with both in place.
    m_view->setSDPFile(arguments[6]);
    m_view->ctrlStart();
    return true;
}

void VideoController::parseOverlayTextMsg(const std::vector<QString>& arguments)
{
    if (arguments.size() != 4) {
        qWarning("VideoController::parseOverlayTextMsg: wrong nunber of arguments");
        return;
    }
    // Drops texts that still belong to an earlier session, which would otherwise overwrite those
    // of the current one.
    if (arguments[1] != m_sessionId)
        return;
    // No more of the Base64 text is decoded than the longest kept text can take (four bytes a
    // character, three bytes in four Base64 characters), and a character more to tell it is longer.
    const int base64Limit = (kMaxOverlayTextLength + 1) * 4 / 3 * 4 + 4;
    // For 400 characters the limit is 401 * 4 = 1604, / 3 = 534, * 4 + 4 = 2140 Base64 characters,
    // or at most 1605 bytes. That holds 401 characters of four bytes, so a text that is too long
    // is still seen as such.
    QByteArray bytes = QByteArray::fromBase64(arguments[3].left(base64Limit).toLatin1());
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    QString text = QString::fromUtf8(bytes);
    if (text.size() > kMaxOverlayTextLength) {
        text = leftWhole(text, kMaxOverlayTextLength);
        if (!m_overlayTextCutWarned)
            qWarning("%s %s: an overlay text longer than %d characters is cut there", ZOL_CODE_POSITION,
                qUtf8Printable(m_clientId), kMaxOverlayTextLength);
        m_overlayTextCutWarned = true;
    }
    // An unknown template name changes nothing but a warning in the log; the view is given the
    // current items either way.
    m_templates->setItemText(arguments[2], text);
    std::vector<ZopTextOverlayItem> items;
    m_templates->getVisibleItems(&items);
    m_view->setTextItems(items, true);
}

void VideoController::clearOverlayTexts()
{
    // Both steps are needed: the templates would otherwise bring old texts back with the next
    // overlay message, and the view would go on showing them until then.
    m_templates->clearAllTexts();
    m_view->setTextItems({}, true);
}

void VideoController::sendMessage(const QString& line)
{
    if (!m_socket->isConnected() || m_sessionId == kInvalidSession) {
        emit error(QStringLiteral("The controller is either not connected or has no valid session"));
        return;
    }
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(QStringLiteral("channel %1 session %2").arg(m_clientId, m_sessionId)));
    m_socket->sendRcpCommand(line);
}

void VideoController::sendControl(const QString& command)
{
    // Without a session the line is built with the placeholder id, but sendMessage drops it and
    // emits error.
    sendMessage(QStringLiteral("control %1 %2").arg(m_sessionId, command));
}
