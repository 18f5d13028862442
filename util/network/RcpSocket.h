#pragma once

#include "ZOL_TcpSocket.h"
#include "ZOL_TcpSocketQueued.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class RcpLineBuffer;
class RcpSendFlush;

// The socket of the system's text protocols: a TCP byte stream cut into command lines (UTF-8,
// ended by an LF outside double quotes, a CR before it dropped), each split into a command word
// and its arguments, and command lines sent CR LF terminated. Sending never blocks. While another
// socket of the thread delivers a received line, the lines sent (a server's broadcast of its
// answer) gather per connection until control is back in the event loop (at once when 64 KiB
// have gathered), so a burst of commands from many clients costs one write per connection, not
// one per line; other lines go out at once, with what gathered before them. Bytes and their order
// stay as sent.
// What TCP cannot take at once waits in a queue. A peer that does not read would make that queue
// grow without end (a server broadcasts to it all the same), so the queue is bounded: a send that
// leaves more than maxUnsentBytes() waiting closes the connection with a warning, and error()
// follows from the event loop.
//
// Lives in the thread that creates it and signals there. Slots of its signals may call close(),
// sendRcpCommand() or connectToHost(), but must delete the socket only with deleteLater().
class RcpSocket : public QObject
{
    Q_OBJECT

public:
    // A few MiB: far above what a reading peer ever leaves waiting (the largest line is a token
    // limit of 512 KiB), far below what hurts the process.
    static constexpr qint64 DefaultMaxUnsentBytes = 4 * 1024 * 1024;

    // An empty traceName switches the debug trace of every line off. maxTokenLength bounds the
    // bytes held at once (the unfinished line plus the block just received); a line that does not
    // fit aborts the connection. separatorsOrdinary makes ',' and ';' part of the arguments.
    RcpSocket(const QString& traceName, int maxTokenLength, bool separatorsOrdinary);
    ~RcpSocket() override;

    // Both close() first; connected() follows once the connection is up, error() if it fails.
    void connectToHost(const QString& hostName, quint16 port);
    void connectToHost(const QHostAddress& address, quint16 port);
    // Adopts an accepted connection: close() first, then connected at once without a signal.
    bool setSocketDescriptor(int socketDescriptor);
    // Hands the lines sent so far to the connection as far as it takes them at once (as if each had
    // been written when sent), then discards the received bytes and whatever still waits unsent and
    // closes the connection; emits nothing. So a last reply before close() reaches a reading peer.
    void close();
    void clearReceiveBuffer();
    bool isConnected() const { return m_connected; }
    // The peer of the connection (also of an adopted one) and the text of the last socket error.
    QHostAddress peerAddress() const { return m_socket.peerAddress(); }
    QString errorString() const { return m_socket.errorString(); }

    // Sends one command line, appending CR LF unless it already ends so. Refused (false, warning,
    // nothing sent) when the line holds CR, LF or NUL anywhere else, so that no text can smuggle
    // a second command in. False as well when not connected.
    bool sendRcpCommand(const QString& command);
    // Sends several lines as one message: joined by single LFs, the last one ended by CR LF (the
    // form of the system's multi-line replies). Refused like sendRcpCommand when a line holds CR,
    // LF or NUL, or when there is no line.
    bool sendRcpLines(const QStringList& lines);

    // Bytes that may wait unsent (beyond the socket's own bounded buffers) before the connection
    // is closed; 0 or less: no bound. Lines gathered for the end of the pass count as well, and
    // before they would pass the bound they are handed on, so only what the connection cannot
    // take closes it.
    void setMaxUnsentBytes(qint64 bytes) { m_maxUnsentBytes = bytes; }
    qint64 maxUnsentBytes() const { return m_maxUnsentBytes; }
    qint64 unsentBytes() const { return qint64(m_pending.size()) + m_socket.queuedBytes(); }

    // Builds the double-quoted form of one argument for a command line. The protocol has no escape
    // character, so a text holding '"' cannot be quoted safely; nor can one holding CR, LF or NUL,
    // which sendRcpCommand refuses. For those: false, a warning, and quoted left untouched.
    // Every argument that comes from outside the caller's own code goes through here.
    static bool quoteArgument(const QString& text, QString* quoted);

    // Text put in front of every trace line, e.g. a terminal colour sequence.
    void setOutputColor(const QString& color) { m_traceColor = color; }

signals:
    void connected();
    void disconnected();
    // UnknownSocketError for transport errors, DatagramTooLargeError for a line over the limit,
    // SocketResourceError (from the event loop) for a peer over the unsent bound.
    void error(QAbstractSocket::SocketError socketError);
    // Once per received line; an empty line gives an empty command word.
    void incomingRcpCommand(const QString& token, const std::vector<QString>& args);

public slots:
    void slotReceivedData(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed);
    void slotConnected();
    void slotDisconnected();
    void slotError(int errorCode);

private slots:
    void reportSendOverflow();
    void slotPeerFinished();

private:
    friend class RcpSendFlush;

    void trace(const char* direction, const char* text, int length);
    // Takes the line that ends m_pending from offset start on.
    bool queueLine(size_t start);
    void flushPending();

    QString m_traceName;
    ZOL_TcpSocketQueued m_socket;
    RcpLineBuffer* m_receive;
    bool m_separatorsOrdinary;
    bool m_connected = false;
    // Set when the unsent bound closed the connection, until the error has been reported.
    bool m_sendOverflow = false;
    qint64 m_maxUnsentBytes = DefaultMaxUnsentBytes;
    QString m_traceColor;
    // Lines of this pass not yet handed to m_socket, and the flush of the thread that will.
    std::string m_pending;
    RcpSendFlush* m_flush = nullptr;
};
