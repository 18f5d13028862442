#pragma once

#include "ZOL_UtilBuffer.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

class ZOL_TcpSocketConnect;
class ZOL_TcpSocketIO;
class ZOL_TcpSocketAsyncHelper;

// TCP stream socket driven by the owning thread's event loop through its epoll source.
// Connects asynchronously or adopts an accepted descriptor, sends through a bounded FIFO and
// hands received bytes out as a pointer into its own receive buffer. Receivers may close or
// reconnect the socket from inside its signals, but delete it only with deleteLater.
class ZOL_TcpSocket : public QObject
{
    Q_OBJECT

public:
    // Buffer sizes per direction; any other value is taken as LOAD_PROFILE_1.
    enum LOAD_PROFILE : int {
        LOAD_PROFILE_0 = 0, // small buffers, 1536-byte reads
        LOAD_PROFILE_1 = 1,
        LOAD_PROFILE_2 = 2,
        LOAD_PROFILE_3 = 3, // bulk transfer
    };

    // Ends the parameter list of the data signals. It is not a registered meta type, so only
    // direct connections deliver them: the data pointer is valid during the emission only.
    struct QueuedConnNotAllowed
    {
    };

    enum State { StateUnconnected = 0, StateConnecting = 1, StateConnected = 2, StateError = 3 };

    ZOL_TcpSocket(LOAD_PROFILE sendProfile, LOAD_PROFILE receiveProfile);
    // maxSendQueue > 0 bounds the send FIFO to about that many bytes.
    ZOL_TcpSocket(LOAD_PROFILE sendProfile, LOAD_PROFILE receiveProfile, int maxSendQueue);
    ~ZOL_TcpSocket() override;

    void connectToHost(const QString& host, quint16 port);
    void connectToHost(const QHostAddress& address, quint16 port);
    // Adopts a connected, non-blocking TCP descriptor.
    void setSocketDescriptor(int socketDescriptor);
    // Whether each write leaves at once (TCP_NODELAY), for senders that gather their writes
    // themselves; off by default. Applies to the connections made or adopted after the call.
    void setNoDelay(bool on) { m_noDelay = on; }
    // Closes without any signal; unsent bytes are discarded.
    void close();
    // Closes without any signal and stays in the error state with that code.
    void errorClose(int errorCode);

    int getState() const { return int(m_state); }
    bool canSend() const;
    // False when not connected or while the send FIFO is full (wait for sigCanSend then).
    bool sendData(const char* data, int length);
    // The list is taken as one unit.
    bool sendData(const ZOL_Util::BUFFER* buffers, int count);
    // Shuts the sending direction down once the queued bytes are out; receiving goes on.
    bool sendEndOfData();
    void stallRecv();
    void resumeRecv();

    QString errorString() const;
    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;
    quint16 localPort() const;
    quint16 peerPort() const;
    const QString& peerName() const { return m_peerName; }

    // Emits sigCanSend later from the event loop, unless the connection ends meanwhile.
    void emitCanSend();

signals:
    void sigCanSend();
    void dataReceived(const char* pData, int size, ZOL_TcpSocket::QueuedConnNotAllowed);
    void connected();
    // The peer ended its sending direction. Comes right before disconnected(), while the socket can
    // still send, so that a reply held back for the end of the pass reaches a peer that half-closed.
    void peerFinished();
    void disconnected();
    void error(int errorCode);

protected:
    void customEvent(QEvent* event) override;

private slots:
    void slotConnected(int socketDescriptor);
    void slotDisconnected();
    void slotError(int errorCode);
    void emitCanSendAsync(qulonglong sessionId);

private:
    void init();
    // Checks the state and creates the connector; null when connecting is not allowed now.
    ZOL_TcpSocketConnect* startConnector(const QString& host, quint16 port);
    void dropConnector();
    void dropIO();

    quint32 m_sendProfile;
    quint32 m_receiveProfile;
    qint32 m_maxSendQueue;
    quint32 m_state = StateUnconnected;
    ZOL_TcpSocketIO* m_io = nullptr;
    ZOL_TcpSocketConnect* m_connector = nullptr;
    quint32 m_errorCode = 0;
    QString m_hostText;
    ZOL_TcpSocketAsyncHelper* m_asyncHelper = nullptr;
    quint64 m_sessionId = 0;
    QHostAddress m_localAddress;
    QHostAddress m_peerAddress;
    quint16 m_localPort = 0;
    quint16 m_peerPort = 0;
    QString m_peerName;
    quint32 m_firstFailureTime = 0;
    bool m_receiveStalled = false;
    bool m_noDelay = false;
};

// Turns a can-send notice into a signal delivered later from the event loop.
class ZOL_TcpSocketAsyncHelper : public QObject
{
    Q_OBJECT

signals:
    void emitCanSend(qulonglong sessionId);
};
