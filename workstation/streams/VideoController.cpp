#include "streams/VideoController.h"

#include "streams/TextOverlayItemManager.h"

#include "videopresentation/VideoWidget.h"
#include "widgets/workstationhelpers.h"

#include "ConnectionExtensions.h"
#include "InterfaceHostManager.h"
#include "RcpSocket.h"
#include "UserContext.h"

#include <QHostAddress>
#include <QSettings>
#include <QTimer>

namespace {

const QString kInvalidSession = QStringLiteral("invalid");

VideoController::Tuning s_tuning;

bool equalsIgnoringCase(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// "N-M" gives N and M; a single number N gives N and N + 1.
void parsePorts(const QString& field, quint16* rtpPort, quint16* rtcpPort)
{
    const QStringList parts = field.split(QLatin1Char('-'));
    *rtpPort = parts.at(0).toUShort();
    *rtcpPort = parts.size() > 1 ? parts.at(1).toUShort() : quint16(*rtpPort + 1);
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
    connect(m_socket, &RcpSocket::incomingRcpCommand, this, &VideoController::onRcpCommand);
    connect(m_socket, &RcpSocket::connected, this, &VideoController::onConnect);
    connect(m_socket, &RcpSocket::disconnected, this, &VideoController::onDisconnect);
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
    delete m_socket;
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
    QString address = QStringLiteral("224.0.0.0");
    quint16 rtpPort = 0;
    quint16 rtcpPort = 0;
    if (!m_multicast) {
        rtpPort = s_tuning.rtpPort;
        rtcpPort = s_tuning.rtcpPort;
        QHostAddress local;
        m_view->startUnicastLive(rtpPort, rtcpPort, &local, false);
        address = local.isNull() ? QString() : local.toString();
    }
    QString client;
    if (!RcpSocket::quoteArgument(m_clientId, &client)) {
        qWarning("%s %s: the stream name cannot be sent, no session requested", ZOL_CODE_POSITION,
            qUtf8Printable(m_clientId));
        return;
    }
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
    m_receiveWatchdog->start();
    if (equalsIgnoringCase(command, "session:"))
        parseSession(arguments);
    else if (equalsIgnoringCase(command, "overlaytext:"))
        parseOverlayTextMsg(arguments);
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
    m_retryTimer->start();
}

void VideoController::parseSession(const std::vector<QString>& arguments)
{
    clearOverlayTexts();
    const size_t count = arguments.size();
    if (count == 2 && equalsIgnoringCase(arguments[0], "wait") && equalsIgnoringCase(arguments[1], "sdp"))
        return;
    if (count == 3 && equalsIgnoringCase(arguments[2], "closed")) {
        scheduleRetry();
        return;
    }
    if (count != 7 || !equalsIgnoringCase(arguments[0], "ok")) {
        qDebug("%s %s session failed", ZOL_CODE_POSITION, qUtf8Printable(m_clientId));
        emit sessionFailed(this);
        scheduleRetry();
        return;
    }
    m_sessionId = arguments[1];
    quint16 rtpPort = 0;
    quint16 rtcpPort = 0;
    if (m_multicast) {
        parsePorts(arguments[3], &rtpPort, &rtcpPort);
        QHostAddress iface(InterfaceHostManager::getInstance()->getIfaceForHost(liveHostName()));
        m_view->startMulticastLive(QHostAddress(arguments[2]), rtpPort, rtcpPort, &iface, false);
    }
    parsePorts(arguments[5], &rtpPort, &rtcpPort);
    m_view->setUpstreamAddress(QHostAddress(arguments[4]), rtpPort, rtcpPort);
    m_view->setSDPFile(arguments[6]);
    m_view->ctrlStart();
}

void VideoController::parseOverlayTextMsg(const std::vector<QString>& arguments)
{
    if (arguments.size() != 4) {
        qWarning("VideoController::parseOverlayTextMsg: wrong nunber of arguments");
        return;
    }
    if (arguments[1] != m_sessionId)
        return;
    QByteArray bytes = QByteArray::fromBase64(arguments[3].toLatin1());
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    m_templates->setItemText(arguments[2], QString::fromUtf8(bytes));
    std::vector<ZopTextOverlayItem> items;
    m_templates->getVisibleItems(&items);
    m_view->setTextItems(items, true);
}

void VideoController::clearOverlayTexts()
{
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
    sendMessage(QStringLiteral("control %1 %2").arg(m_sessionId, command));
}
