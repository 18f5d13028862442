/*
 * Runs a session with a recording server as a state machine driven by socket signals and timers.
 * The control connection comes up first; the server's greeting triggers the session command, and
 * the reply gives the session id and where to open the data connection. The first readable frame
 * there makes the session ready, and later frames are acknowledgements. A lost connection, a
 * refused session or missing keepalive replies lead to onRecordingCtrlClosed, which drops both
 * connections and schedules a new attempt. Units and commands are accepted in StateReady.
 */
#include "RecordingSession.h"

#include "ServerCommandLine_p.h"

#include "RecordControlCommand.h"
#include "TextHelpers.h"

#include <QAtomicInt>

namespace {
// Milliseconds, shared by all sessions. Atomic access lets a thread other than the session's own
// change them; a running timer keeps the interval it was started with.
QAtomicInt s_keepaliveIntervalMs(20000);
QAtomicInt s_reconnectIntervalMs(10000);

const char* stateName(bool result)
{
    return result ? "true" : "false";
}
} // namespace

// The stream holds a pointer to m_messageBuffer, which the class declares first, so the buffer is
// built before the stream and destroyed after it.
RecordingSession::RecordingSession()
    : m_ctrlSocket(QStringLiteral("RCP_SRV"), 524288, true)
    , m_dataSocket(kSendFifoSize)
    , m_messageStream(&m_messageBuffer)
{
}

RecordingSession::~RecordingSession()
{
    // shutdown() emits recordingDeviceState(false), which must not reach receivers while the
    // object is being destroyed.
    blockSignals(true);
    shutdown();
}

void RecordingSession::setKeepaliveInterval(int ms)
{
    s_keepaliveIntervalMs.storeRelaxed(ms);
}

void RecordingSession::setReconnectInterval(int ms)
{
    s_reconnectIntervalMs.storeRelaxed(ms);
}

int RecordingSession::keepaliveInterval()
{
    return s_keepaliveIntervalMs.loadRelaxed();
}

int RecordingSession::reconnectInterval()
{
    return s_reconnectIntervalMs.loadRelaxed();
}

bool RecordingSession::init(const QString& sessionName, const QString& streamName, const QString& substreamId,
    const QString& host, const quint16& port)
{
    if (sessionName == m_sessionName && streamName == m_streamName && substreamId == m_substreamId
        && host == m_host && port == m_port)
        return false;

    // The old session ends without a state signal. The earlier blocking state is put back rather
    // than cleared, so a caller that had blocked the signals keeps them blocked. A refusal further
    // down leaves the session idle.
    const bool blocked = blockSignals(true);
    shutdown();
    blockSignals(blocked);

    if (host.isEmpty() || port == 0) {
        qCritical("RecordingSession::init: RecordingCtrl device address failure!");
        return false;
    }
    // The names go inside double quotes on the session command line.
    QString line;
    if (!ServerCommandLine::session(sessionName, streamName, substreamId, &line)) {
        qCritical("RecordingSession::init: session, stream or substream name refused");
        return false;
    }

    m_sessionName = sessionName;
    m_streamName = streamName;
    m_substreamId = substreamId;
    m_host = host;
    m_port = port;

    // shutdown() removes these connections again; otherwise a second init() would make the slots
    // run twice per signal. The frame slot is connected directly because it reads pData in place,
    // during the emission.
    connect(&m_dataSocket, &BufferSocketBase::connected, this, &RecordingSession::onRecordingDataConnected);
    connect(&m_dataSocket, &BufferSocketBase::disconnected, this, &RecordingSession::onRecordingDataClosed);
    connect(&m_dataSocket, &BufferSocketBase::error, this, &RecordingSession::onRecordingDataClosed);
    connect(&m_dataSocket, &BufferSocketBase::incomingBuffer, this,
        &RecordingSession::onRecordingIncomingUpstreamData, Qt::DirectConnection);
    connect(&m_dataSocket, &BufferSocketFixedFifo::sigCanSend, this, &RecordingSession::slotCanSend);
    connect(&m_ctrlSocket, &RcpSocket::connected, this, &RecordingSession::onRecordingCtrlConnected);
    connect(&m_ctrlSocket, &RcpSocket::disconnected, this, &RecordingSession::onRecordingCtrlClosed);
    connect(&m_ctrlSocket, &RcpSocket::error, this, &RecordingSession::onRecordingCtrlClosed);
    connect(&m_ctrlSocket, &RcpSocket::incomingRcpCommand, this, &RecordingSession::onRecordingCtrlMessage);

    qDebug("RecordingSession::init: Connecting to recording device %s:%d", qPrintable(m_host), int(m_port));
    m_ctrlSocket.connectToHost(m_host, m_port);
    return true;
}

void RecordingSession::shutdown()
{
    m_lastSentId = 0;
    emit recordingDeviceState(false);
    stopTimer(&m_keepaliveTimer);
    stopTimer(&m_reconnectTimer);
    m_ctrlSocket.close();
    m_dataSocket.close();
    m_sessionName.clear();
    m_streamName.clear();
    m_sessionId = 0;
    m_outstandingKeepalives = 0;
    m_state = StateIdle;
    m_port = 0;
    disconnect(&m_ctrlSocket, nullptr, this, nullptr);
    disconnect(&m_dataSocket, nullptr, this, nullptr);
}

bool RecordingSession::recordControl(const QString& command)
{
    if (m_state != StateReady)
        return false;
    if (RecordControlCommand::classify(command) == RecordControlCommand::Invalid) {
        qWarning("RecordingSession::recordControl: refused command \"%s\"",
            RecordControlCommand::forLog(command).constData());
        return false;
    }
    return m_ctrlSocket.sendRcpCommand(
        QStringLiteral("control %1 %2").arg(QString::number(m_sessionId), command));
}

bool RecordingSession::recordData(const char* data, int length, quint64 transactionId)
{
    bool result = false;
    // The largest unit is 3145728 - 8 = 3145720 bytes; a longer one could not fit even into an
    // empty FIFO. Subtracting from the constant, instead of adding to length, keeps a huge length
    // from overflowing.
    if (length < 0 || length > kSendFifoSize - kFrameHeaderSize) {
        qWarning("RecordingSession::recordData: unit of %d bytes refused, the send FIFO holds %d bytes",
            length, kSendFifoSize);
    } else if (m_state == StateReady && m_dataSocket.sendBuffer(data, length)) {
        // Set after the frame was taken, so a refused unit leaves the previous id in place.
        m_lastSentId = transactionId;
        result = true;
    }
    qDebug("RecordingSession::recordData: %s state = %u result = %s", qPrintable(m_sessionName), m_state,
        stateName(result));
    return result;
}

bool RecordingSession::canSend() const
{
    return m_state == StateReady && m_dataSocket.canSend();
}

void RecordingSession::stopTimer(QPointer<QTimer>* timer)
{
    // deleteLater() is needed because this can run inside the timer's own timeout slot, as when
    // onSendKeepalive gives up or a reconnect begins. Deleting the timer there would destroy the
    // sender during its signal.
    if (*timer) {
        (*timer)->stop();
        (*timer)->deleteLater();
    }
    *timer = nullptr;
}

void RecordingSession::onRecordingCtrlConnected()
{
    qDebug(
        "RecordingSession::onRecordingCtrlConnected: Control connection to recording device established -> "
        "starting keepalive procedure!");
    stopTimer(&m_keepaliveTimer);
    m_keepaliveTimer = new QTimer(this);
    connect(m_keepaliveTimer, &QTimer::timeout, this, &RecordingSession::onSendKeepalive);
    m_keepaliveTimer->start(keepaliveInterval());
    m_outstandingKeepalives = 0;
    m_state = StateControlConnected;
}

void RecordingSession::onRecordingCtrlClosed()
{
    m_lastSentId = 0;
    emit recordingDeviceState(false);
    qDebug(
        "RecordingSession::onRecordingCtrlClosed: Control connection to recording device closed -> starting "
        "reconnect procedure!");
    // Unlike shutdown(), this keeps names, host and port, which the next attempt needs. It may run
    // several times for one loss, for instance on an error and then a disconnect; stopping the old
    // timer leaves one attempt pending, with the wait counted afresh.
    m_ctrlSocket.close();
    m_dataSocket.close();
    m_state = StateReconnectWait;
    stopTimer(&m_keepaliveTimer);
    stopTimer(&m_reconnectTimer);
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &RecordingSession::onRecordingCtrlReconnect);
    m_reconnectTimer->start(reconnectInterval());
}

void RecordingSession::onSendKeepalive()
{
    // With the default interval, keepalives go out after 20 and 40 seconds; if neither has been
    // answered, the third tick at 60 seconds drops the connection.
    if (m_outstandingKeepalives >= 2) {
        onRecordingCtrlClosed();
        return;
    }
    ++m_outstandingKeepalives;
    m_ctrlSocket.sendRcpCommand(QStringLiteral("keepalive"));
}

void RecordingSession::onRecordingCtrlReconnect()
{
    stopTimer(&m_reconnectTimer);
    qDebug("RecordingSession::onRecordingCtrlReconnect: Try connecting to recording device %s:%d ...",
        qPrintable(m_host), int(m_port));
    m_ctrlSocket.connectToHost(m_host, m_port);
}

void RecordingSession::onRecordingDataConnected()
{
    // Buffer and stream are reused for every data connection. Rewinding makes pos() equal the
    // message size, 4 bytes for the id, and a stream error from earlier use would otherwise block
    // the write.
    m_messageBuffer.reset();
    m_messageStream.resetStatus();
    m_messageStream << qint32(m_sessionId);
    m_dataSocket.sendBuffer(m_messageBuffer.getBuffer(), int(m_messageBuffer.pos()));
}

void RecordingSession::onRecordingDataClosed()
{
    m_lastSentId = 0;
    emit recordingDeviceState(false);
    onRecordingCtrlClosed();
}

void RecordingSession::slotCanSend()
{
    // The data socket can report room before the handshake is done, when recordData() would still
    // refuse units.
    if (m_state == StateReady)
        emit sigCanSend();
}

void RecordingSession::onRecordingIncomingUpstreamData(
    const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed)
{
    DataStreamBuffer device(pData, size, false);
    QDataStream stream(&device);
    // The state decides what a frame means: a 64-bit transaction id when ready, otherwise the
    // 32-bit handshake answer, of which any readable value counts. A frame too short for its type
    // fails the stream status and leaves the state unchanged.
    if (m_state == StateReady) {
        quint64 transactionId = 0;
        stream >> transactionId;
        if (stream.status() == QDataStream::Ok)
            emit recordingReceivedAck(transactionId);
        else
            qWarning("RecordingSession::onIncomingRecordData(): received invalid data");
        return;
    }
    qint32 answer = 0;
    stream >> answer;
    if (stream.status() == QDataStream::Ok) {
        m_state = StateReady;
        emit recordingDeviceState(true);
    } else {
        qWarning("RecordingSession::onIncomingRecordData(): received invalid data");
    }
}

bool RecordingSession::sendSessionCommand()
{
    QString line;
    if (!ServerCommandLine::session(m_sessionName, m_streamName, m_substreamId, &line))
        return false;
    return m_ctrlSocket.sendRcpCommand(line);
}

void RecordingSession::onRecordingCtrlMessage(const QString& token, const std::vector<QString>& args)
{
    if (token == QLatin1String("RCP_SRV/1.0")) {
        sendSessionCommand();
        return;
    }
    if (token == QLatin1String("session:")) {
        // A data port that is no 16-bit number is refused, not cut down to one.
        quint16 dataPort = 0;
        if (args.size() >= 4 && args[0] == QLatin1String("ok") && parsePort(args[3], &dataPort)) {
            m_state = StateSessionAcknowledged;
            // Stored before connecting, because onRecordingDataConnected sends this id as the
            // first frame.
            m_sessionId = args[1].toInt();
            m_dataSocket.close();
            m_dataSocket.connectToHost(args[2], dataPort);
        } else {
            onRecordingCtrlClosed();
        }
        return;
    }
    if (token == QLatin1String("keepalive:")) {
        // Replies before StateReady do not reset the count, so a handshake that hangs is also
        // ended by the third keepalive tick.
        if (m_state == StateReady)
            m_outstandingKeepalives = 0;
        return;
    }
    if (token == QLatin1String("control:")) {
        QString msg;
        if (controlMessage(args, m_sessionId, &msg))
            emit recordingControlMessage(msg);
    }
}

bool RecordingSession::controlMessage(const std::vector<QString>& args, qint32 sessionId, QString* msg)
{
    if (args.size() < 3 || args[0] != QLatin1String("msg"))
        return false;
    bool ok = false;
    const quint32 id = args[1].toUInt(&ok);
    // The id is compared as unsigned: session id -1 matches "4294967295".
    if (!ok || id != quint32(sessionId))
        return false;
    QStringList words;
    // Indexes 2 to 5 are the message, so a fifth word and those after it are dropped.
    for (size_t i = 2; i < args.size() && i < 6; ++i)
        words.append(args[i]);
    *msg = words.join(QLatin1Char(' '));
    return true;
}
