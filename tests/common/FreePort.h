#pragma once

#include <QtGlobal>

#include <memory>

class QUdpSocket;

// Free loopback ports for tests that run in parallel.
namespace FreePort {

// A UDP port on 127.0.0.1 that was free a moment ago; 0 when none was found.
quint16 udp();

// An even UDP port P on 127.0.0.1 whose neighbour P + 1 was free as well
// (RTP on P, RTCP on P + 1); 0 when none was found. For a peer that binds them itself: it can
// lose them to another test, so it is watched until it holds them (ProcessPorts).
quint16 evenUdpPair();

// A TCP port on 127.0.0.1 that was free a moment ago (for a server program that must be told
// its port); 0 when none was found.
quint16 tcp();

} // namespace FreePort

// An even UDP port pair on 127.0.0.1 (RTP on port(), RTCP on port() + 1) that this object binds
// exclusively and holds while it lives: no other process can take the ports, and packets sent
// there meet a socket (that drops them unless the test reads them) instead of a closed port. For
// ports that a test captures on, sends to or receives on.
class HeldUdpPair
{
public:
    HeldUdpPair();
    ~HeldUdpPair();
    HeldUdpPair(const HeldUdpPair&) = delete;
    HeldUdpPair& operator=(const HeldUdpPair&) = delete;

    // Binds a free pair; false when none was found.
    bool bind();
    // Lets the ports go (bind() takes another pair).
    void release();
    quint16 port() const { return m_port; }
    // The socket on port(), for a test that reads what arrives there; null when nothing is held.
    QUdpSocket* rtpSocket() const { return m_rtp.get(); }

private:
    std::unique_ptr<QUdpSocket> m_rtp;
    std::unique_ptr<QUdpSocket> m_rtcp;
    quint16 m_port = 0;
};

// A TCP port on 127.0.0.1 that this object has bound without listening: connections to it are
// refused as by a closed port, but no other process can take it. For a server that a client must
// be told of before the server is up.
class HeldTcpPort
{
public:
    HeldTcpPort() = default;
    ~HeldTcpPort();
    HeldTcpPort(const HeldTcpPort&) = delete;
    HeldTcpPort& operator=(const HeldTcpPort&) = delete;

    // Binds a free port; false when none was found.
    bool bind();
    quint16 port() const { return m_port; }
    // Starts listening on the port and hands the socket over (for QTcpServer::setSocketDescriptor,
    // which closes it); -1 on failure or when nothing is held.
    qintptr takeListening();

private:
    int m_descriptor = -1;
    quint16 m_port = 0;
};
