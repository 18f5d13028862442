#pragma once

#include "ZOL_TcpSocket.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

class BufferSocketReceiveBuffer;

// Common part of the framed binary sockets: the TCP socket (load profile 2 both ways) and the
// receive side, which cuts the stream into frames of an 8-byte header ("BSCE" and the payload
// length, little-endian) and the payload, and hands out one incomingBuffer per frame.
//
// A stream that breaks the framing (wrong magic, oversize length, a frame too large to buffer)
// cannot be resynchronised: the connection is closed in the error state and error() is emitted,
// so the owner reconnects (close() first, as after any error or disconnect).
class BufferSocketBase : public QObject
{
    Q_OBJECT

public:
    BufferSocketBase();
    // maxSendQueue bounds the TCP socket's send FIFO.
    explicit BufferSocketBase(int maxSendQueue);
    ~BufferSocketBase() override;

    // The socket must be closed; after an error or a disconnect call close() first.
    void connectToHost(const QString& hostName, quint16 port);
    void connectToHost(const QHostAddress& address, quint16 port);
    void setSocketDescriptor(int socketDescriptor);
    // Discards the receive state and closes the connection; emits nothing.
    virtual void close();

    void stallRecv();
    void resumeRecv();

    QString errorString() const;
    quint16 localPort() const;
    QHostAddress localAddress() const;
    quint16 peerPort() const;
    QHostAddress peerAddress() const;

    static quint32 magicKey();

signals:
    void connected();
    void disconnected();
    // A system error number; its text through errorString().
    void error(int errorCode);
    // One frame. The payload points into the receive buffer and is valid during the emission
    // only: receivers parse or copy it at once (direct connections only).
    void incomingBuffer(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed);

public slots:
    virtual void slotDisconnected();
    virtual void slotError(int errorCode);
    void dataReceived(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed);

protected:
    // The frame header for a payload of that size; false, with a warning, for a size the
    // receiving side would reject.
    static bool makeHeader(int size, char* header, const char* caller);

    BufferSocketReceiveBuffer* m_receive;
    ZOL_TcpSocket m_socket;

private:
    void init();
    void abortConnection(int errorCode);
};
