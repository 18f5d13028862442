#include "FreePort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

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
