#include "RcpSocket.h"

#include "LogMessageHandler.h"
#include "RcpLineBuffer.h"
#include "RcpTokenizer.h"

#include <QByteArray>
#include <QStringView>

namespace {

bool holdsLineBreakOrNul(QStringView text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\r' || u == '\n' || u == 0)
            return true;
    }
    return false;
}

} // namespace

RcpSocket::RcpSocket(const QString& traceName, int maxTokenLength, bool separatorsOrdinary)
    : m_traceName(traceName)
    , m_socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2)
    , m_receive(new RcpLineBuffer(maxTokenLength))
    , m_separatorsOrdinary(separatorsOrdinary)
{
    connect(&m_socket, &ZOL_TcpSocketQueued::connected, this, &RcpSocket::slotConnected, Qt::DirectConnection);
    connect(&m_socket, &ZOL_TcpSocketQueued::disconnected, this, &RcpSocket::slotDisconnected,
            Qt::DirectConnection);
    connect(&m_socket, &ZOL_TcpSocketQueued::error, this, &RcpSocket::slotError, Qt::DirectConnection);
    connect(&m_socket, &ZOL_TcpSocketQueued::dataReceived, this, &RcpSocket::slotReceivedData,
            Qt::DirectConnection);
}

RcpSocket::~RcpSocket()
{
    close();
    delete m_receive;
}

void RcpSocket::connectToHost(const QString& hostName, quint16 port)
{
    close();
    m_socket.connectToHost(hostName, port);
}

void RcpSocket::connectToHost(const QHostAddress& address, quint16 port)
{
    close();
    m_socket.connectToHost(address, port);
}

bool RcpSocket::setSocketDescriptor(int socketDescriptor)
{
    close();
    m_socket.setSocketDescriptor(socketDescriptor);
    m_connected = true;
    return true;
}

void RcpSocket::close()
{
    m_connected = false;
    m_sendOverflow = false;
    clearReceiveBuffer();
    m_socket.close();
}

void RcpSocket::clearReceiveBuffer()
{
    m_receive->clear();
}

bool RcpSocket::sendRcpCommand(const QString& command)
{
    static const QString lineEnd = QStringLiteral("\r\n");
    const bool terminated = command.endsWith(lineEnd);
    if (holdsLineBreakOrNul(QStringView(command).left(terminated ? command.size() - 2 : command.size()))) {
        qWarning("RcpSocket::sendRcpCommand: command refused, it holds CR, LF or NUL before its end (%d characters)",
                 int(command.size()));
        return false;
    }
    QByteArray bytes = command.toUtf8();
    if (!terminated)
        bytes.append("\r\n", 2);
    return sendLineBytes(std::move(bytes));
}

bool RcpSocket::sendRcpLines(const QStringList& lines)
{
    if (lines.isEmpty()) {
        qWarning("RcpSocket::sendRcpLines: nothing to send");
        return false;
    }
    for (const QString& line : lines) {
        if (holdsLineBreakOrNul(line)) {
            qWarning("RcpSocket::sendRcpLines: message refused, a line holds CR, LF or NUL (%d lines)",
                     int(lines.size()));
            return false;
        }
    }
    QByteArray bytes = lines.join(QLatin1Char('\n')).toUtf8();
    bytes.append("\r\n", 2);
    return sendLineBytes(std::move(bytes));
}

bool RcpSocket::sendLineBytes(QByteArray bytes)
{
    if (!m_traceName.isEmpty())
        trace("<==", bytes.constData(), bytes.size() - 2);
    if (!m_socket.sendData(bytes.constData(), bytes.size()))
        return false;
    const qint64 unsent = m_socket.queuedBytes();
    if (m_maxUnsentBytes <= 0 || unsent <= m_maxUnsentBytes)
        return true;
    qWarning("RcpSocket::sendRcpCommand(): %s:%u does not read, %lld bytes wait unsent (bound %lld), closing",
             m_socket.peerName().toUtf8().constData(), unsigned(m_socket.peerPort()), static_cast<long long>(unsent),
             static_cast<long long>(m_maxUnsentBytes));
    close();
    m_sendOverflow = true;
    // The caller may be walking its list of sockets: the error reaches it from the event loop.
    QMetaObject::invokeMethod(this, "reportSendOverflow", Qt::QueuedConnection);
    return false;
}

void RcpSocket::reportSendOverflow()
{
    // A close() or a new connection since then has taken the report back.
    if (!m_sendOverflow)
        return;
    m_sendOverflow = false;
    emit error(QAbstractSocket::SocketResourceError);
}

bool RcpSocket::quoteArgument(const QString& text, QString* quoted)
{
    if (text.contains(QLatin1Char('"')) || holdsLineBreakOrNul(text)) {
        qWarning("RcpSocket::quoteArgument: argument refused, it holds a double quote, CR, LF or NUL");
        return false;
    }
    *quoted = QLatin1Char('"') + text + QLatin1Char('"');
    return true;
}

void RcpSocket::trace(const char* direction, const char* text, int length)
{
    // The arguments of a password or secret command never reach the log in the clear.
    qDebug("%s%s:[%s/%u][%s %s]", m_traceColor.toUtf8().constData(), m_traceName.toUtf8().constData(),
           m_socket.peerName().toUtf8().constData(), unsigned(m_socket.peerPort()), direction,
           LogMessageHandler::loggableCommand(QByteArray(text, length)).constData());
}

void RcpSocket::slotReceivedData(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed)
{
    if (!m_receive->append(pData, size)) {
        qWarning("RcpSocket::onReceivedData(): Received RCP token too long, aborting connection");
        // Closed before the signal, so a receiver may reconnect from its slot.
        close();
        emit error(QAbstractSocket::DatagramTooLargeError);
        return;
    }
    while (m_receive->bytesHeld() != 0 && m_receive->findLine()) {
        char* const line = m_receive->line();
        if (!m_traceName.isEmpty())
            trace("==>", line, int(qstrnlen(line, uint(m_receive->lineLength()))));
        QString command;
        std::vector<QString> args;
        RcpTokenizer::tokenize(line, m_receive->lineLength(), m_separatorsOrdinary, &command, &args);
        // Consumed before it is delivered: a receiver that runs a nested event loop gets the lines
        // that arrive meanwhile from there, each once and in order, and this loop goes on after them.
        // A receiver that closes the socket (or clears the buffer) leaves nothing to go on with.
        m_receive->consumeLine();
        emit incomingRcpCommand(command, args);
    }
}

void RcpSocket::slotConnected()
{
    m_connected = true;
    emit connected();
}

void RcpSocket::slotDisconnected()
{
    m_connected = false;
    emit disconnected();
}

void RcpSocket::slotError(int errorCode)
{
    Q_UNUSED(errorCode)
    m_connected = false;
    emit error(QAbstractSocket::UnknownSocketError);
}
