#pragma once

#include "index/TrackThreadInterface.h"

#include "DataStreamBuffer.h"
#include "SharedBufferPool.h"
#include "SharedPoolBuffer.h"
#include "VariableBuffer.h"

#include <QObject>
#include <QString>

#include <deque>

// The playback server's entry into a track thread for single recorded units. getUnit queues a
// request from any server thread; more than 10 waiting requests make it answer at once with an
// empty reply instead, as it does every request of a refused identity. Abstract: the playback source derives from it, attaches it and answers the
// queue in its callback. Every reply travels in a buffer of m_bufferPool through onPlaybackUnit.
class TrackThreadPlaybackInterface : public TrackThreadInterface
{
    Q_OBJECT

public:
    // Allocated by the caller; the interface's once handed to getUnit, deleted after its reply.
    struct _UNIT_ENTRY
    {
        quint64 tid = 0;
        // Raw NTP value in host byte order.
        quint64 timestamp = 0;
        quint32 requestType = 0;
        bool closeAfterReply = false;
    };

    TrackThreadPlaybackInterface(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
        const QString& s5);
    // Queued requests go unanswered; the pool lives on while its buffers are in use.
    ~TrackThreadPlaybackInterface() override;

    void getUnit(_UNIT_ENTRY* request);

signals:
    void onPlaybackUnit(uint sid, SharedPoolBuffer buffer);

protected:
    // For the source, under the queue lock: the oldest request, null when none.
    _UNIT_ENTRY* takeUnitRequestNoLock();

    // Guarded by the track's queue lock.
    std::deque<_UNIT_ENTRY*> m_unitRequests;
    // Set by the derived constructor.
    uint m_sid = 0;
    // Worker thread only.
    VariableBuffer m_readBuffer{ 16 };
    DataStreamBuffer m_replyStream;
    // Refusal replies only, under the queue lock.
    DataStreamBuffer m_overflowStream;
    SharedBufferPool* m_bufferPool;
};
