#pragma once

#include "BufferSocketBase.h"

// Framed binary socket that sends each frame as one gather write into the TCP socket's bounded
// send FIFO and refuses frames while that FIFO is full; sigCanSend tells when to try again.
class BufferSocketFixedFifo : public BufferSocketBase
{
    Q_OBJECT

public:
    BufferSocketFixedFifo();
    // maxSendQueue bounds the send FIFO (a FIFO that is not full still takes a whole frame).
    explicit BufferSocketFixedFifo(int maxSendQueue);

    // Connected and the send FIFO not full.
    bool canSend() const;
    // True when the whole frame was taken. False, with nothing sent, when not connected, while
    // the send FIFO is full (wait for sigCanSend), or when size is negative or above the largest
    // payload a receiver accepts.
    bool sendBuffer(const char* data, int size);

signals:
    void sigCanSend();
};
