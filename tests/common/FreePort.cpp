/*
 * Finds loopback ports by binding port 0, which lets the kernel choose, and reading back the
 * number. The FreePort functions drop their sockets on return, so the port is free again for the
 * caller; the Held classes keep theirs open.
 */
#include "FreePort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace FreePort {

quint16 udp()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return socket.localPort();
}

quint16 evenUdpPair()
{
    HeldUdpPair pair;
    return pair.bind() ? pair.port() : 0;
}

quint16 tcp()
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return server.serverPort();
}

} // namespace FreePort

// Constructor and destructor are defined here because the header only forward-declares QUdpSocket,
// and unique_ptr needs the complete type to delete it.
HeldUdpPair::HeldUdpPair() = default;

HeldUdpPair::~HeldUdpPair() = default;

bool HeldUdpPair::bind()
{
    release();
    // Without SO_REUSEADDR (which Qt sets by default) no other socket can share the ports.
    const QHostAddress loopback(QHostAddress::LocalHost);
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::unique_ptr<QUdpSocket> rtp(new QUdpSocket);
        if (!rtp->bind(loopback, 0, QUdpSocket::DontShareAddress))
            return false;
        const quint16 port = rtp->localPort();
        // An odd port cannot start a pair: 40001 is dropped and the kernel asked again, while
        // 40000 is kept if 40001 can be bound too. Leaving the iteration closes the rejected
        // socket.
        if (port % 2 != 0 || port == 65534)
            continue;
        std::unique_ptr<QUdpSocket> rtcp(new QUdpSocket);
        if (rtcp->bind(loopback, quint16(port + 1), QUdpSocket::DontShareAddress)) {
            m_rtp = std::move(rtp);
            m_rtcp = std::move(rtcp);
            m_port = port;
            return true;
        }
    }
    return false;
}

void HeldUdpPair::release()
{
    m_rtp.reset();
    m_rtcp.reset();
    m_port = 0;
}

HeldTcpPort::~HeldTcpPort()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool HeldTcpPort::bind()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_port = 0;
    // Without SO_REUSEADDR: with it, another socket that sets it too could bind the port and
    // listen there while this one only holds it.
    m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address still has port 0 when bound; getsockname then fills in the port the kernel
    // chose.
    if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_descriptor);
        // Keeps the destructor and the next bind() from closing the same descriptor number twice.
        m_descriptor = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

qintptr HeldTcpPort::takeListening()
{
    if (m_descriptor < 0 || ::listen(m_descriptor, SOMAXCONN) != 0)
        return -1;
    const int descriptor = m_descriptor;
    // The caller owns the socket from here on, and the destructor leaves it alone. port() still
    // returns its number. When listen() fails, this object keeps the socket.
    m_descriptor = -1;
    return descriptor;
}
