#pragma once

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>

struct ZOL_EPOLL_HANDLE_STRUCT;
class ZOL_TcpSocketConnectAysncHelper;

// One asynchronous TCP connect for a ZOL_TcpSocket: resolves a name through the host lookup
// unless it is an address literal, tries the addresses one after the other with non-blocking
// sockets, and reports the connected descriptor or the last error, always later from the event
// loop and never inside the call that started it.
class ZOL_TcpSocketConnect : public QObject
{
    Q_OBJECT

public:
    enum State { StateIdle = 0, StateResolving = 1, StateConnecting = 2, StateConnected = 3, StateFailed = 4 };

    ZOL_TcpSocketConnect();
    ~ZOL_TcpSocketConnect() override;

    void connectToHost(const QString& host, quint16 port);
    void connectToHost(const QHostAddress& address, quint16 port);
    // Hands the descriptor over; the connector no longer closes it.
    int takeSocket();
    // Deletes now, or later when called from inside one of the connector's own signals.
    void safeDelete();
    void reset();

    int getState() const { return int(m_state); }

    // Both ends of a connected descriptor; a side that cannot be read gives the null address
    // and keeps its port.
    static void getPortsAndAddresses(int socketDescriptor, QHostAddress* localAddress, quint16* localPort,
                                     QHostAddress* peerAddress, quint16* peerPort);

signals:
    void connected(int socketDescriptor);
    void error(int errorCode);

protected:
    void customEvent(QEvent* event) override;

private slots:
    void hostInfo(QHostInfo hi);
    void slotConnectedForwarder();
    void slotErrorForwarder(int errorCode);

private:
    void tryNextAddress();
    bool doConnect(const QHostAddress& address);
    void createAyncHelper();
    void emitAsyncConnected();
    void emitAsyncError(int errorCode);
    void removePoll();
    void closeSocket();

    quint32 m_state = StateIdle;
    int m_fd = -1;
    quint16 m_port = 0;
    QList<QHostAddress> m_addresses;
    int m_lastError = 0;
    ZOL_EPOLL_HANDLE_STRUCT* m_pollHandle = nullptr;
    ZOL_TcpSocketConnectAysncHelper* m_asyncHelper = nullptr;
    int m_lookupId = 0;
    int m_emitDepth = 0;
};

// Relays the connector's results through the event loop.
class ZOL_TcpSocketConnectAysncHelper : public QObject
{
    Q_OBJECT

signals:
    void connected();
    void error(int errorCode);
};
