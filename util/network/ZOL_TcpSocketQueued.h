#pragma once

#include "ZOL_TcpSocket.h"

#include <QObject>

class ZOL_SocketDataQueue;

// A TCP socket for senders that must never be refused: what the wrapped socket's send FIFO does
// not take at once waits in an unbounded queue of 1 MiB blocks and goes out as room appears.
// Everything else is the wrapped socket's behaviour.
class ZOL_TcpSocketQueued : public QObject
{
    Q_OBJECT

public:
    ZOL_TcpSocketQueued(ZOL_TcpSocket::LOAD_PROFILE sendProfile, ZOL_TcpSocket::LOAD_PROFILE receiveProfile);
    // maxSendQueue bounds the wrapped socket's send FIFO (note: the integer comes first here).
    ZOL_TcpSocketQueued(int maxSendQueue, ZOL_TcpSocket::LOAD_PROFILE sendProfile,
                        ZOL_TcpSocket::LOAD_PROFILE receiveProfile);
    ~ZOL_TcpSocketQueued() override;

    void connectToHost(const QString& host, quint16 port);
    void connectToHost(const QHostAddress& address, quint16 port);
    void setSocketDescriptor(int socketDescriptor);
    void setNoDelay(bool on) { m_socket.setNoDelay(on); }
    // False unless connected; otherwise every byte is taken.
    bool sendData(const char* data, int length);
    // Unsent bytes are discarded.
    void close();
    bool isDynamicDataQueueEmpty() const;
    // Bytes waiting in the unbounded queue, behind the socket's own bounded FIFO.
    qint64 queuedBytes() const;

    int getState() const { return m_socket.getState(); }
    QString errorString() const { return m_socket.errorString(); }
    QHostAddress localAddress() const { return m_socket.localAddress(); }
    quint16 localPort() const { return m_socket.localPort(); }
    QHostAddress peerAddress() const { return m_socket.peerAddress(); }
    quint16 peerPort() const { return m_socket.peerPort(); }
    const QString& peerName() const { return m_socket.peerName(); }

signals:
    void dataReceived(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed);
    void connected();
    void peerFinished();
    void disconnected();
    void error(int errorCode);

private slots:
    void slotDisconnected();
    void slotError(int errorCode);
    void slotCanSend();

private:
    void init();

    ZOL_TcpSocket m_socket;
    ZOL_SocketDataQueue* m_queue;
};
