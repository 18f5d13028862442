#pragma once

#include "BufferSocketBase.h"
#include "ZOL_SocketDataQueue.h"

// Unbounded queue of 1 MiB blocks for frames the TCP socket cannot take at once.
using BufferSocketDataQueue = ZOL_SocketDataQueue;

// Framed binary socket that never refuses a frame while connected: what the TCP socket's send
// FIFO does not take at once waits in an unbounded queue and goes out, in order, as room appears.
class BufferSocketQueued : public BufferSocketBase
{
    Q_OBJECT

public:
    BufferSocketQueued();
    explicit BufferSocketQueued(int maxSendQueue);
    ~BufferSocketQueued() override;

    // Sends or queues the whole frame. False, with nothing sent or queued, when not connected or
    // when size is negative or above the largest payload a receiver accepts.
    bool sendBuffer(const char* data, int size);

    void close() override;

public slots:
    void slotDisconnected() override;
    void slotError(int errorCode) override;
    void slotCanSend();

private:
    BufferSocketDataQueue* m_queue;
};
