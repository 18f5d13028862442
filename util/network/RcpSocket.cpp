#include "RcpSocket.h"

#include "LogMessageHandler.h"
#include "RcpLineBuffer.h"
#include "RcpTokenizer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QStringView>
#include <QThreadStorage>

#include <algorithm>
#include <utility>

namespace {

// Gathered lines go out at once from this size on: the socket's own write size.
constexpr size_t kFlushThreshold = 65536;
// A buffer grown by a burst larger than this is given back after its flush.
constexpr size_t kKeptCapacity = 2 * kFlushThreshold;

// The socket whose received line is being delivered in this thread, if any: what other sockets
// send meanwhile (a server's broadcast of the answer) gathers until the end of the pass.
thread_local const RcpSocket* t_deliverer = nullptr;

bool holdsLineBreakOrNul(QStringView text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\r' || u == '\n' || u == 0)
            return true;
    }
    return false;
}

// Appends the text as UTF-8, unless it holds CR, LF or NUL: then false and nothing appended.
// Nearly every line is ASCII, which takes one pass and no temporary.
bool appendLine(std::string* out, QStringView text)
{
    const size_t start = out->size();
    out->reserve(start + size_t(text.size()) + 2);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x80) {
            out->resize(start);
            if (holdsLineBreakOrNul(text))
                return false;
            const QByteArray bytes = text.toUtf8();
            out->append(bytes.constData(), size_t(bytes.size()));
            return true;
        }
        if (u == '\r' || u == '\n' || u == 0) {
            out->resize(start);
            return false;
        }
        out->push_back(char(u));
    }
    return true;
}

} // namespace

// The sockets of one thread holding lines of the current pass, flushed together from one posted
// event: one wake-up of the event loop however many connections wrote.
class RcpSendFlush : public QObject
{
public:
    ~RcpSendFlush() override
    {
        for (RcpSocket* socket : m_sockets)
            socket->m_flush = nullptr;
    }

    static RcpSendFlush* forThisThread()
    {
        if (!s_flushes.hasLocalData())
            s_flushes.setLocalData(new RcpSendFlush);
        return s_flushes.localData();
    }

    void add(RcpSocket* socket)
    {
        socket->m_flush = this;
        m_sockets.push_back(socket);
        if (!m_posted) {
            m_posted = true;
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
    }

    void remove(RcpSocket* socket)
    {
        socket->m_flush = nullptr;
        m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
    }

protected:
    void customEvent(QEvent*) override
    {
        m_posted = false;
        std::vector<RcpSocket*> sockets;
        sockets.swap(m_sockets);
        // Handing bytes on emits nothing, so no socket comes or goes meanwhile.
        for (RcpSocket* socket : sockets) {
            socket->m_flush = nullptr;
            socket->flushPending();
        }
        sockets.clear();
        if (m_sockets.empty())
            m_sockets.swap(sockets); // keeps the capacity
    }

private:
    static QThreadStorage<RcpSendFlush*> s_flushes;

    std::vector<RcpSocket*> m_sockets;
    bool m_posted = false;
};

QThreadStorage<RcpSendFlush*> RcpSendFlush::s_flushes;

RcpSocket::RcpSocket(const QString& traceName, int maxTokenLength, bool separatorsOrdinary)
    : m_traceName(traceName)
    , m_socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2)
    , m_receive(new RcpLineBuffer(maxTokenLength))
    , m_separatorsOrdinary(separatorsOrdinary)
{
    // Lines gather here until the end of the pass: holding the write back again for an
    // acknowledgement (Nagle) would only add a round trip, or a delayed ACK, to it.
    m_socket.setNoDelay(true);
    connect(&m_socket, &ZOL_TcpSocketQueued::connected, this, &RcpSocket::slotConnected, Qt::DirectConnection);
    connect(&m_socket, &ZOL_TcpSocketQueued::peerFinished, this, &RcpSocket::slotPeerFinished,
            Qt::DirectConnection);
    connect(&m_socket, &ZOL_TcpSocketQueued::disconnected, this, &RcpSocket::slotDisconnected,
            Qt::DirectConnection);
    connect(&m_socket, &ZOL_TcpSocketQueued::error, this, &RcpSocket::slotError, Qt::DirectConnection);
    connect(&m_socket, &ZOL_TcpSocketQueued::dataReceived, this, &RcpSocket::slotReceivedData,
            Qt::DirectConnection);
}

RcpSocket::~RcpSocket()
{
    close();
    if (m_flush)
        m_flush->remove(this);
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
    flushPending();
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
    const bool terminated = command.endsWith(QLatin1String("\r\n"));
    const size_t start = m_pending.size();
    if (!appendLine(&m_pending, QStringView(command).left(terminated ? command.size() - 2 : command.size()))) {
        qWarning("RcpSocket::sendRcpCommand: command refused, it holds CR, LF or NUL before its end (%d characters)",
                 int(command.size()));
        return false;
    }
    m_pending.append("\r\n", 2);
    return queueLine(start);
}

bool RcpSocket::sendRcpLines(const QStringList& lines)
{
    if (lines.isEmpty()) {
        qWarning("RcpSocket::sendRcpLines: nothing to send");
        return false;
    }
    const size_t start = m_pending.size();
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            m_pending.push_back('\n');
        if (!appendLine(&m_pending, lines.at(i))) {
            m_pending.resize(start);
            qWarning("RcpSocket::sendRcpLines: message refused, a line holds CR, LF or NUL (%d lines)",
                     int(lines.size()));
            return false;
        }
    }
    m_pending.append("\r\n", 2);
    return queueLine(start);
}

bool RcpSocket::queueLine(size_t start)
{
    if (!m_traceName.isEmpty())
        trace("<==", m_pending.data() + start, int(m_pending.size() - start - 2));
    if (m_socket.getState() != ZOL_TcpSocket::StateConnected) {
        m_pending.resize(start);
        return false;
    }
    const qint64 pending = qint64(m_pending.size());
    const bool overBound = m_maxUnsentBytes > 0 && pending + m_socket.queuedBytes() > m_maxUnsentBytes;
    // The answer to the line being delivered, and a line sent on its own, go out at once (with
    // whatever gathered before them), so no work after the send holds them back.
    const bool gather = t_deliverer && t_deliverer != this;
    if (gather && pending < qint64(kFlushThreshold) && !overBound) {
        if (!m_flush)
            RcpSendFlush::forThisThread()->add(this);
        return true;
    }
    // Only what the connection cannot take now counts against the bound.
    flushPending();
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

void RcpSocket::flushPending()
{
    if (m_pending.empty())
        return;
    m_socket.sendData(m_pending.data(), int(m_pending.size()));
    m_pending.clear();
    if (m_pending.capacity() > kKeptCapacity)
        std::string().swap(m_pending);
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
    // A server traces every line once per client: not worth building for a log that drops it.
    if (!LogMessageHandler::mayLog(QtDebugMsg))
        return;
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
        const RcpSocket* const outer = std::exchange(t_deliverer, this);
        emit incomingRcpCommand(command, args);
        t_deliverer = outer;
    }
}

void RcpSocket::slotConnected()
{
    m_connected = true;
    emit connected();
}

void RcpSocket::slotPeerFinished()
{
    // The replies to its last lines still reach a peer that only ended its own sending.
    flushPending();
}

void RcpSocket::slotDisconnected()
{
    m_pending.clear();
    m_connected = false;
    emit disconnected();
}

void RcpSocket::slotError(int errorCode)
{
    Q_UNUSED(errorCode)
    m_pending.clear();
    m_connected = false;
    emit error(QAbstractSocket::UnknownSocketError);
}
