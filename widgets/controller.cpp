#include "controller.h"

#include "workstationhelpers.h"

#include "ConnectionExtensions.h"
#include "RcpSocket.h"
#include "UserContext.h"

#include <QDebug>
#include <QSettings>
#include <QTimer>

#include <climits>

namespace {

const QString kInvalidSession = QStringLiteral("invalid");
const QChar kEntrySeparator(7); // BEL between the fields of an event list entry
const int kDefaultMaxListLines = 10000;
const qint64 kDefaultMaxListBytes = 1024 * 1024;

// A positive setting, else the default.
qint64 positiveSetting(const char* key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = getSettings()->value(QLatin1String(key)).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

ControllerIntervals s_intervals;

bool equalsIgnoringCase(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The part after the first "/" (the name after the user prefix); empty when there is none.
QString secondPart(const QString& text, QChar separator)
{
    const QStringList parts = text.split(separator);
    return parts.size() > 1 ? parts.at(1) : QString();
}

bool holdsQuoteOrControl(const QString& text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('"') || c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

void setControllerIntervals(const ControllerIntervals& intervals)
{
    s_intervals = intervals;
}

ControllerIntervals controllerIntervals()
{
    return s_intervals;
}

Controller::Controller(
    const QString& name, const QString& host, quint16 port, bool startSession, ChannelType type, QObject* parent)
    : QObject(parent)
    , m_clientId(*UserContext::getInstance() + QLatin1Char('/') + name)
    , m_name(name)
    , m_channelType(type)
    , m_sessionId(kInvalidSession)
    , m_host(host)
    , m_port(port)
    , m_socket(new RcpSocket(QStringLiteral("RCP_ZOI"), 524288, false))
    , m_keepaliveTimer(new QTimer())
    , m_receiveWatchdog(new QTimer())
    , m_startSession(startSession)
    , m_delayedReconnect(new QTimer())
    , m_closedReconnectMs(s_intervals.closedReconnectMs)
    , m_failedReconnectMs(s_intervals.failedReconnectMs)
    , m_maxListLines(int(qMin<qint64>(positiveSetting("ZOL_Interface/maxListLines", kDefaultMaxListLines), INT_MAX)))
    , m_maxListBytes(positiveSetting("ZOL_Interface/maxListBytes", kDefaultMaxListBytes))
{
    m_keepaliveTimer->setInterval(s_intervals.keepaliveMs);
    m_receiveWatchdog->setInterval(s_intervals.watchdogMs);
    m_receiveWatchdog->setSingleShot(true);
    m_delayedReconnect->setSingleShot(true);
    connect(m_socket, &RcpSocket::incomingRcpCommand, this, &Controller::onRcpCommand);
    connect(m_socket, &RcpSocket::connected, this, &Controller::onConnect);
    connect(m_socket, &RcpSocket::disconnected, this, &Controller::onDisconnect);
    connect(m_socket, &RcpSocket::error, this, &Controller::onDisconnect);
    connect(m_keepaliveTimer, &QTimer::timeout, this, &Controller::keepaliveTrigger);
    connect(m_receiveWatchdog, &QTimer::timeout, this, &Controller::receiveTimeout);
    connect(m_delayedReconnect, &QTimer::timeout, this, &Controller::reconnect);
    m_keepaliveTimer->start();
    Controller::reconnect();
}

Controller::~Controller()
{
    delete m_delayedReconnect;
    delete m_receiveWatchdog;
    delete m_keepaliveTimer;
    delete m_socket;
}

QString Controller::userPrefix() const
{
    return *UserContext::getInstance() + QLatin1Char('/');
}

QString Controller::liveHostName() const
{
    return m_host + ConnectionExtensions::getInstance()->m_liveExtension;
}

void Controller::reconnect()
{
    qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId));
    m_delayedReconnect->stop();
    // A list cut off by the lost connection would swallow the next session reply.
    m_listMode = 0;
    m_collectedList.clear();
    m_signalList.clear();
    m_eventQueryPending = false;
    m_socket->close();
    m_socket->connectToHost(liveHostName(), m_port);
    m_receiveWatchdog->start();
    m_sessionId = kInvalidSession;
}

void Controller::onConnect()
{
    emit connected();
    initSession();
}

void Controller::onDisconnect()
{
    qDebug("%s %s session %s", ZOL_CODE_POSITION, qUtf8Printable(m_clientId), qUtf8Printable(m_sessionId));
    emit disconnected();
    setActivity(CHANNEL_ACTIVITY_IDLE);
}

bool Controller::sessionRequest(const QString& address, const QString& ports, QString* line)
{
    QString client;
    if (!quote(m_clientId, &client)) {
        refuse("session");
        return false;
    }
    *line = QStringLiteral("session %1 %2 %3 udp").arg(address, ports, client);
    return true;
}

void Controller::initSession()
{
    QString line;
    if (m_startSession && sessionRequest(QStringLiteral("0"), QStringLiteral("1"), &line))
        m_socket->sendRcpCommand(line);
    if (m_repeatEwStateQuery)
        queryEwSignalState(2);
    if (m_repeatEventQuery)
        queryEventState(2);
    emit sessionInitDone();
}

void Controller::keepaliveTrigger()
{
    m_socket->sendRcpCommand(QStringLiteral("keepalive"));
}

void Controller::receiveTimeout()
{
    reconnect();
}

void Controller::sendMessage(const QString& line)
{
    if (!m_socket->isConnected()) {
        qWarning("%s socket not connected", ZOL_CODE_POSITION);
        emit ewError(QStringLiteral("The controller is either not connected or has no valid session"));
        return;
    }
    if (m_sessionId != kInvalidSession)
        qDebug("%s %s", ZOL_CODE_POSITION,
            qUtf8Printable(QStringLiteral("channel %1 session %2 msg %3").arg(m_clientId, m_sessionId, line)));
    else
        qDebug("%s %s", ZOL_CODE_POSITION, qUtf8Printable(QStringLiteral("channel %1 msg %2").arg(m_clientId, line)));
    m_socket->sendRcpCommand(line);
}

void Controller::refuse(const char* what)
{
    qWarning("%s %s %s: a value holds a double quote or a control character, nothing sent", ZOL_CODE_POSITION,
        qUtf8Printable(m_clientId), what);
    emit ewError(QStringLiteral("%1 refused: a value holds a double quote or a control character")
                     .arg(QLatin1String(what)));
}

bool Controller::quote(const QString& value, QString* quoted)
{
    return RcpSocket::quoteArgument(value, quoted);
}

bool Controller::quoteUserValue(const QString& value, QString* quoted)
{
    return quote(userPrefix() + value, quoted);
}

void Controller::getEwSignalList()
{
    sendMessage(QStringLiteral("listeloka"));
}

void Controller::queryEwSignalState(int mode)
{
    m_signalList.clear();
    m_repeatEwStateQuery = mode == 2;
    sendMessage(QStringLiteral("queryeloka %1").arg(mode));
}

void Controller::queryEventState(int mode)
{
    m_repeatEventQuery = mode == 2;
    m_eventQueryPending = true;
    sendMessage(QStringLiteral("queryevent %1").arg(mode));
}

void Controller::queryAbsolutePtz(const QString& camera, int mode)
{
    QString quoted;
    if (!quoteUserValue(camera, &quoted))
        return refuse("queryptz");
    sendMessage(QStringLiteral("queryptz %1 %2").arg(quoted).arg(mode));
}

void Controller::ewChooseStream(const QString& stream)
{
    QString quoted;
    if (!quote(stream, &quoted))
        return refuse("SPEECHREQOP");
    sendMessage(QStringLiteral("control %1 SPEECHREQOP %2 eloka %3").arg(m_sessionId).arg(int(m_priority)).arg(quoted));
}

void Controller::releaseEwSignal(const QString& stream)
{
    QString quoted;
    if (!quote(stream, &quoted))
        return refuse("releaseeloka");
    sendMessage(QStringLiteral("releaseeloka %1 %2").arg(quoted).arg(int(m_priority)));
}

void Controller::controlRecord(const QString& stream, const QString& command)
{
    QString quoted;
    if (!quoteUserValue(stream, &quoted) || holdsQuoteOrControl(command))
        return refuse("recording");
    sendMessage(QStringLiteral("recording %1 %2").arg(quoted, command));
}

void Controller::controlDevice(const QString& device, const QString& command)
{
    QString quoted;
    if (!quoteUserValue(device, &quoted) || holdsQuoteOrControl(command))
        return refuse("devicecontrol");
    sendMessage(QStringLiteral("devicecontrol %1 %2").arg(quoted, command));
}

void Controller::setOverlayText(const QString& stream, const QString& streamTemplate, const QByteArray& text)
{
    const QString latin1 = QString::fromLatin1(text.constData(), int(qstrnlen(text.constData(), uint(text.size()))));
    QString quotedStream;
    QString quotedTemplate;
    QString quotedText;
    if (!quoteUserValue(stream, &quotedStream) || !quote(streamTemplate, &quotedTemplate)
        || !quote(latin1, &quotedText))
        return refuse("setstreamoverlaytext");
    sendMessage(QStringLiteral("setstreamoverlaytext %1 %2 1 %3").arg(quotedStream, quotedTemplate, quotedText));
}

void Controller::onRcpCommand(const QString& command, const std::vector<QString>& arguments)
{
    m_receiveWatchdog->start();
    {
        QDebug line = qDebug().noquote();
        line << ZOL_CODE_POSITION << m_listMode << arguments.size() << command;
        for (const QString& argument : arguments)
            line << argument;
    }
    // The closing "}" is no line of the list.
    if (m_listMode == 0)
        onReply(command, arguments);
    else if (command == QLatin1String("}") || takeListLine(command, arguments))
        onListLine(command, arguments);
}

void Controller::openList(int mode)
{
    m_listMode = mode;
    m_listLines = 0;
    m_listBytes = 0;
}

bool Controller::takeListLine(const QString& command, const std::vector<QString>& arguments)
{
    ++m_listLines;
    m_listBytes += command.size() + 2;
    for (const QString& argument : arguments)
        m_listBytes += argument.size() + 1;
    if (m_listLines <= m_maxListLines && m_listBytes <= m_maxListBytes)
        return true;
    qWarning("%s %s: a list of more than %d lines or %lld bytes was dropped; the connection is reset",
        ZOL_CODE_POSITION, qUtf8Printable(m_clientId), m_maxListLines, m_maxListBytes);
    // Dropped with the connection: the rest of it never reaches the next session.
    reconnect();
    return false;
}

void Controller::onListLine(const QString& command, const std::vector<QString>& arguments)
{
    const bool end = command == QLatin1String("}");
    switch (m_listMode) {
    case 1:
        if (end) {
            emit ewSignalList(m_collectedList);
            m_collectedList.clear();
            m_listMode = 0;
        } else if (arguments.size() == 1) {
            m_collectedList.append(QStringLiteral("\"%1\"").arg(arguments[0]));
        }
        break;
    case 2:
        if (end) {
            m_listMode = 0;
            emit updateEwSignalState();
        } else if (arguments.size() == 3) {
            qDebug("%s EW signal state of %s", ZOL_CODE_POSITION, qUtf8Printable(arguments[0]));
            m_signalList.append({ command, QString(arguments[0]).remove(userPrefix()), arguments[1], arguments[2] });
        }
        break;
    case 3:
        if (end) {
            if (!(m_collectedList.isEmpty() && m_eventQueryPending))
                emit eventList(m_collectedList);
            m_eventQueryPending = false;
            m_collectedList.clear();
            m_listMode = 0;
        } else if (arguments.size() == 2) {
            m_collectedList.append(
                command + kEntrySeparator + QString(arguments[0]).remove(userPrefix()) + kEntrySeparator + arguments[1]);
        }
        break;
    default:
        break;
    }
}

void Controller::onReply(const QString& command, const std::vector<QString>& arguments)
{
    const size_t count = arguments.size();
    if (count == 4 && arguments[2] == QLatin1String("SPEECHREQWD")) {
        setActivity(CHANNEL_ACTIVITY_IDLE);
    } else if (count == 4 && arguments[2] == QLatin1String("SPEECHGRANT")) {
        if (arguments[3] == QLatin1String("normal"))
            setActivity(CHANNEL_ACTIVITY_NORMAL);
        else if (arguments[3] == QLatin1String("eloka"))
            setActivity(CHANNEL_ACTIVITY_EW);
    } else if (equalsIgnoringCase(command, "control:")) {
        parseControl(arguments);
    } else if (equalsIgnoringCase(command, "session:")) {
        parseSession(arguments);
    } else if (equalsIgnoringCase(command, "listeloka:")) {
        if (count == 2) {
            if (equalsIgnoringCase(arguments[0], "ok") && arguments[1] == QLatin1String("{"))
                openList(1);
            else
                emit ewError(QStringLiteral("GETELOKALIST failed"));
            m_collectedList.clear();
        }
    } else if (equalsIgnoringCase(command, "queryeloka:")) {
        if (count == 1 && !equalsIgnoringCase(arguments[0], "ok")) {
            emit ewError(QStringLiteral("QUERYELOKA failed"));
        } else if (count == 2 && equalsIgnoringCase(arguments[0], "msg") && arguments[1] == QLatin1String("{")) {
            openList(2);
            m_signalList.clear();
        }
    } else if (equalsIgnoringCase(command, "queryptz:")) {
        if (count == 5 && equalsIgnoringCase(arguments[0], "msg"))
            emit ptzPositionUpdate(QStringLiteral("\"%1\" %2 %3 %4")
                                       .arg(QString(arguments[1]).remove(userPrefix()), arguments[2], arguments[3],
                                           arguments[4]));
    } else if (equalsIgnoringCase(command, "releaseeloka:")) {
        if (count == 3)
            emit ewReleased(arguments[2], arguments[1]);
    } else if (equalsIgnoringCase(command, "recording:")) {
        parseRecording(arguments);
    } else if (equalsIgnoringCase(command, "devicecontrol:")) {
        parseDeviceControl(arguments);
    } else if (equalsIgnoringCase(command, "queryevent:")) {
        if (count == 2) {
            if (equalsIgnoringCase(arguments[0], "msg") && arguments[1] == QLatin1String("{"))
                openList(3);
            m_collectedList.clear();
        }
    }
}

void Controller::parseRecording(const std::vector<QString>& arguments)
{
    const size_t count = arguments.size();
    if (count < 4 || count > 7 || !equalsIgnoringCase(arguments[0], "msg"))
        return;
    const QString name = secondPart(arguments[1], QLatin1Char('/'));
    QString state;
    switch (count) {
    case 7:
        state = QStringLiteral("%1 %2 %3").arg(arguments[4].toUpper(), arguments[5].toUpper(), arguments[6].toUpper());
        break;
    case 6:
        state = QStringLiteral("%1 %2").arg(arguments[4].toUpper(), arguments[5].toUpper());
        break;
    case 5:
        state = arguments[4].toUpper();
        break;
    default:
        state = arguments[3].toUpper();
        break;
    }
    emit recordInfo(QStringLiteral("245 \"%1\" \"%2\" RECORDINFO").arg(name, state));
}

void Controller::parseDeviceControl(const std::vector<QString>& arguments)
{
    const size_t count = arguments.size();
    if ((count != 3 && count != 5) || !equalsIgnoringCase(arguments[0], "msg"))
        return;
    const QString name = secondPart(arguments[1], QLatin1Char('/'));
    if (count == 5) {
        emit deviceControlInfo(QStringLiteral("247 \"%1\" \"%2 %3 %4\" DEVICEINFO")
                                   .arg(name, arguments[2], arguments[3], arguments[4]));
        return;
    }
    emit deviceControlInfo(QStringLiteral("296 PRESETLIST"));
    for (const QString& preset : arguments[2].split(QLatin1Char(':'))) {
        const QString key = preset.section(QLatin1Char('='), 0, 0);
        emit deviceControlInfo(QStringLiteral("%1 \"%2\" \"%3\"").arg(key, secondPart(preset, QLatin1Char('=')), name));
    }
    emit deviceControlInfo(QStringLiteral("299 ENDOFPARAMETERLIST"));
}

void Controller::scheduleReconnect(int milliseconds)
{
    m_delayedReconnect->start(milliseconds);
}

void Controller::parseSession(const std::vector<QString>& arguments)
{
    const size_t count = arguments.size();
    if (count == 2 && equalsIgnoringCase(arguments[0], "wait") && equalsIgnoringCase(arguments[1], "sdp"))
        return;
    if (count == 3 && equalsIgnoringCase(arguments[2], "closed")) {
        scheduleReconnect(m_closedReconnectMs);
        return;
    }
    if (count == 7 && equalsIgnoringCase(arguments[0], "ok")) {
        m_sessionId = arguments[1];
        m_delayedReconnect->stop();
        emit sessionComplete();
        return;
    }
    failSession();
}

void Controller::failSession()
{
    emit sessionFailed();
    scheduleReconnect(m_failedReconnectMs);
}

void Controller::parseControl(const std::vector<QString>& arguments)
{
    if (arguments.size() < 3 || arguments[1] != m_sessionId)
        return;
    if (arguments[0] == QLatin1String("ok")) {
        emit controlCompleted(arguments[2]);
    } else if (arguments[0] == QLatin1String("msg") && arguments.size() == 4) {
        if (equalsIgnoringCase(arguments[2], "SPEECHGRANTOP"))
            emit ewSelected(equalsIgnoringCase(arguments[3], "eloka"));
        else if (equalsIgnoringCase(arguments[2], "SPEECHREQOPWD") && equalsIgnoringCase(arguments[3], "eloka"))
            emit ewReleased();
    }
}

void Controller::setActivity(ChannelActivity activity)
{
    m_activity = activity;
    emit channelActivityChanged(m_clientId, activity);
}

double Controller::getVolumeFactor()
{
    static const char* const keys[] = {
        "ZOL_Mixer/rtChannelFactor",
        "ZOL_Mixer/announcementChannelFactor",
        "ZOL_Mixer/avChannelFactor",
    };
    if (m_channelType < VOICE_RADIO_CHANNEL || m_channelType > VIDEO_AUDIO_CHANNEL) {
        qWarning("%s wrong type %d", ZOL_CODE_POSITION, int(m_channelType));
        return 0.0;
    }
    const double factor =
        getSettings()->value(QLatin1String(keys[m_channelType]), QStringLiteral("1.0")).toString().toDouble();
    qDebug("%s type %d factor %f", ZOL_CODE_POSITION, int(m_channelType), factor);
    return factor;
}
