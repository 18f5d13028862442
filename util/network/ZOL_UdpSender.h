#pragma once

#include "ZOL_LLSock.h"

#include <QHostAddress>
#include <QString>

// Sends datagrams from an IPv4 socket to destinations given as socket address records.
// Binds an ephemeral port on the first send unless bound before; usable again after close().
class ZOL_UdpSender
{
public:
    ZOL_UdpSender();
    ~ZOL_UdpSender();

    ZOL_UdpSender(const ZOL_UdpSender&) = delete;
    ZOL_UdpSender& operator=(const ZOL_UdpSender&) = delete;

    // Creates a socket when there is none.
    bool checkSock();
    void close();

    bool bind(const ZOL_LLSock::ADDR_V4_V6& address);
    bool bind(quint16 port, const QHostAddress& address);

    // A full send buffer fails with EAGAIN: the datagram is dropped, the error text says why.
    bool sendTo(const void* data, int length, const ZOL_LLSock::ADDR_V4_V6& destination);

    bool setMulticastTtl(unsigned int ttl);
    // The null and the any addresses leave the choice to the kernel's routing.
    bool setMulticastInterface(const QHostAddress& interfaceAddress);
    bool setMulticastLoop(unsigned int on);
    bool setBroadcastEnabled(unsigned int on);
    bool setSendBufferSize(int bytes);

    QHostAddress localAddress() const;
    quint16 localPort() const;
    const QString& errorString() const;
    int socketDescriptor2() const;

private:
    bool setIntOption(int level, int option, int value, const char* failureFormat);

    int m_fd;
    QString m_errorString;
    bool m_bound;
};
