#pragma once

#include "ZOL_TcpServer.h"

// The remote-control listening socket: every accepted connection is announced in the owner's
// (GUI) thread as newConnection; whoever connects to it owns the descriptor.
class ServerSocket : public ZOL_TcpServer
{
    Q_OBJECT

public:
    explicit ServerSocket(QObject* parent = nullptr);

    void incomingConnection(int socketDescriptor) override;

signals:
    void newConnection(int descriptor);
};
