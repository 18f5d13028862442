#pragma once

#include "EventLoopHelpers.h"
#include "ZOL_TcpServer.h"

#include <QList>

#include <unistd.h>

// A ZOL_TcpServer on 127.0.0.1 (port of the kernel's choosing) whose accepted descriptors wait
// for the test; those not taken are closed with it.
struct AcceptingServer
{
    AcceptingServer()
    {
        QObject::connect(&server, &ZOL_TcpServer::newConnectionDesc, [this](int fd) { accepted.append(fd); });
        listening = server.listen(QHostAddress::LocalHost, 0);
    }
    ~AcceptingServer()
    {
        for (int fd : qAsConst(accepted))
            ::close(fd);
    }
    AcceptingServer(const AcceptingServer&) = delete;
    AcceptingServer& operator=(const AcceptingServer&) = delete;

    quint16 port() const { return server.serverPort(); }
    // The next accepted descriptor, now the caller's; -1 when none came in time.
    int take()
    {
        return waitUntil([this] { return !accepted.isEmpty(); }) ? accepted.takeFirst() : -1;
    }

    ZOL_TcpServer server;
    QList<int> accepted;
    bool listening = false;
};
