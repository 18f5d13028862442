#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

#include <deque>

class ZOL_UdpReceiverIO;

// Receives unicast or multicast datagrams in the thread that creates its socket, driven by that
// thread's epoll source. Datagrams go to registered plain callbacks, synchronously, without a copy.
class ZOL_UdpReceiver : public QObject
{
    Q_OBJECT

public:
    // A view on one datagram, valid during the callback only.
    struct Datagram
    {
        const char* data;
        int size;
        quint16 addressFamily;            // AF_INET or AF_INET6 of the sender
        quint32 v4SenderAddress;          // host byte order, 0 for an IPv6 sender
        const unsigned char* v6SenderAddress; // 16 bytes in network order, null for an IPv4 sender
        quint16 senderPort;               // host byte order
    };

    typedef void (*CallbackFunction)(const Datagram* datagram, void* userData);

    // A callback is identified by the function and its user data together.
    struct Callback
    {
        CallbackFunction function;
        void* userData;

        bool operator==(const Callback& other) const
        {
            return function == other.function && userData == other.userData;
        }
    };

    explicit ZOL_UdpReceiver(QObject* parent = nullptr);
    ~ZOL_UdpReceiver() override;

    // port: in the wanted port (0 for any), out the bound port.
    bool createUnicast(quint16& port, const QHostAddress& localAddress);
    // Binds to the group and joins it on the interface with that address.
    bool createMulticast(quint16& port, const QHostAddress& group, const QHostAddress& interfaceAddress);
    void close();

    void registerCallback(CallbackFunction function, void* userData);
    void removeCallback(CallbackFunction function, void* userData);

    bool setReceiveBufferSize(int bytes);

    int socketDescriptor2() const;
    quint16 localPort() const;
    QHostAddress localAddress() const;
    QString errorString() const;

protected:
    void customEvent(QEvent* event) override;

private:
    int createSocket(int family, const char* method);
    void startIO(int fd, quint16& port, quint16 wantedPort);
    void failAndClose(int fd);

    QVector<Callback> m_callbacks;
    std::deque<Callback> m_dispatchQueue;
    ZOL_UdpReceiverIO* m_io;
    quint16 m_localPort;
    QString m_errorString;
};
