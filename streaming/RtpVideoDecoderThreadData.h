#pragma once

#include <QThreadStorage>

// The session id of a live receiver thread, published to the objects that thread creates.
class RtpVideoDecoderThreadData
{
public:
    explicit RtpVideoDecoderThreadData(unsigned sessionId);

    unsigned getSessionId() const { return m_sessionId; }
    // The session id published by the calling thread; 0 outside a receiver thread.
    static unsigned currentSessionId();

private:
    unsigned m_sessionId;
};

// Each live receiver thread stores one object with its session id here when it starts; the storage
// deletes it when the thread ends. Exists from library load to unload.
extern QThreadStorage<RtpVideoDecoderThreadData*> tlRtpH264ThreadData;
