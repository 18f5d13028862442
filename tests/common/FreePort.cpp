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
    for (int attempt = 0; attempt < 200; ++attempt) {
        QUdpSocket first;
        if (!first.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return 0;
        const quint16 port = first.localPort();
        if (port % 2 != 0 || port == 65534)
            continue;
        QUdpSocket second;
        if (second.bind(QHostAddress(QHostAddress::LocalHost), quint16(port + 1)))
            return port;
    }
    return 0;
}

quint16 tcp()
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return server.serverPort();
}

} // namespace FreePort
