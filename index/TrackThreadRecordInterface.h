#pragma once

#include "index/TrackThreadInterface.h"

#include "VariableBuffer.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <list>

// The recording server's entry into a track thread: a unit queue with flow control, a pool of
// recycled unit entries (steady recording allocates none) and a queue of tag commands. Abstract;
// the record sink derives from it, attaches it and consumes both queues in its callback.
//
// Flow control: putUnit answers false (stall) when 7 or more units holding more than 1048576
// bytes are queued; the sink signals resumption once fewer than 3 units or fewer than 614400 bytes
// remain. All members are guarded by the track's queue lock; the operations take it themselves
// and wake the thread after releasing it. The ...NoLock tests expect the caller to hold it.
class TrackThreadRecordInterface : public TrackThreadInterface
{
public:
    // One recorded unit; the caller's between getUnusedUnitEntry and putUnit, the sink's afterwards.
    struct _UNIT_ENTRY
    {
        QString sdp;
        // Raw NTP values in host byte order; begin == end marks the end of the stream.
        quint64 begin = 0;
        quint64 end = 0;
        VariableBuffer data{ 16 };
        double bandWidth = 0;
        // When set, the sink acknowledges the unit (putUnitAck with tid) as it takes it.
        bool ackRequested = false;
        quint64 tid = 0;
    };

    struct _TAG_COMMAND
    {
        QString command;
        QStringList arguments;
    };

    TrackThreadRecordInterface(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
        const QString& s5);
    ~TrackThreadRecordInterface() override;

    // A recycled entry keeps the values of its last use: set every field you rely on.
    _UNIT_ENTRY* getUnusedUnitEntry();
    // Queues the entry in any case; false asks the caller to stall this track.
    bool putUnit(_UNIT_ENTRY* entry);
    void putTagCommand(const QString& command, const QStringList& arguments);

    bool shouldStallRecordingNoLock() const;
    bool shouldResumeRecordingNoLock() const;
    bool shouldStallRecording();
    bool shouldResumeRecording();

protected:
    // For the sink, under the queue lock: the oldest unit or command (null / false when none), and
    // the return of a written entry to the pool.
    _UNIT_ENTRY* takeUnitNoLock();
    bool takeTagCommandNoLock(_TAG_COMMAND* command);
    void recycleUnitNoLock(_UNIT_ENTRY* entry);

    // -- All guarded by the track's queue lock.
    std::deque<_UNIT_ENTRY*> m_unitQueue;
    // 64-bit: a few large units must not wrap the sum.
    qint64 m_queuedBytes = 0;
    std::list<_UNIT_ENTRY*> m_freeUnits;
    int m_freeUnitCount = 0;
    std::deque<_TAG_COMMAND> m_tagCommands;
    mutable bool m_stalled = false;
};
