/*
 * Passes each incoming descriptor on as a signal, creating no socket object.
 */
#include "ServerSocket.h"

ServerSocket::ServerSocket(QObject* parent)
    : ZOL_TcpServer(parent)
{
}

void ServerSocket::incomingConnection(int socketDescriptor)
{
    emit newConnection(socketDescriptor);
}
