// Private header: only this library and its tests include it.
#pragma once

#include "TrackThreadRecordInterface.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

class FileHandler;
class TrackThreadInterface;

// The one worker thread of a track: calls the callback of every attached interface once per cycle
// (pointer order) until a cycle finds no work, then hands pending updates to every interface and
// sleeps until woken. Created and deleted only by TrackThreadFactory; the constructor returns with
// the thread serving, the destructor stops and joins it.
//
// Lock order: TrackThreadFactory's map lock before m_interfaceSetMutex; on the worker thread
// m_queueMutex before m_interfaceSetMutex, then an interface's own mutex; after a callback that
// released the queue lock, the interface's mutex is let go before m_queueMutex is taken again.
// m_wakeMutex is always taken alone. The locks are std::mutex so that ThreadSanitizer sees
// every hand-over (Qt's own lock paths are not instrumented).
class TrackThread : public QThread
{
public:
    struct _TLU_ENTRY
    {
        int type;
        NTPTimestamp begin;
        NTPTimestamp end;
    };
    struct _PLU_ENTRY
    {
        int type;
        NTPRange range;
        QString description;
    };

    TrackThread(const QString& s1, const QString& s2, const QString& s3, const QString& s4, const QString& s5);
    ~TrackThread() override;

    void registerTrackThreadInterface(TrackThreadInterface* interface);
    // The number of interfaces still attached. Waits for a running callback of the interface.
    int unregisterTrackThreadInterface(TrackThreadInterface* interface);
    bool hasTrackThreadInterface(TrackThreadInterface* interface);

    void LockQueue() { m_queueMutex.lock(); }
    void UnlockQueue() { m_queueMutex.unlock(); }
    void WakeThread();

    // Only from callbacks on this thread; no lock, no wake-up. Handed out after an idle cycle.
    void updateStreamInfo(int type, NTPTimestamp begin, NTPTimestamp end);
    void updateTimeline(int type, const NTPTimestamp& begin, const NTPTimestamp& end);
    void updateProtectionList(int type, NTPRange range, QString description);

    // -- Shared track state, owned by the thread and guarded by m_queueMutex.
    TrackThreadRecordInterface::_UNIT_ENTRY* m_firstUnit = nullptr;
    TrackThreadRecordInterface::_UNIT_ENTRY* m_lastUnit = nullptr;
    QList<NTPRange>* m_timeline = nullptr;
    FileHandler* m_mediaFile = nullptr;
    // Set by a leaving record sink: m_mediaFile is deleted after the next wake-up.
    bool m_closeMediaFile = false;

protected:
    void run() override;

private:
    bool servingCycle();
    void fanOutUpdates();
    void waitForWake();

    const QString m_s1;
    const QString m_s2;
    const QString m_s3;
    const QString m_s4;
    const QString m_s5;

    // -- Guarded by m_interfaceSetMutex.
    std::set<TrackThreadInterface*> m_interfaces;
    TrackThreadInterface* m_currentInterface = nullptr;
    std::mutex m_interfaceSetMutex;

    std::mutex m_queueMutex;

    // Written before start and by the destructor; read by the worker between callbacks.
    std::atomic<bool> m_running{ false };

    // -- Guarded by m_startMutex: run has started, run is about to return.
    std::mutex m_startMutex;
    std::condition_variable m_startCondition;
    bool m_started = false;
    bool m_finished = false;

    // -- Guarded by m_wakeMutex. A wake-up while busy counts: the next wait returns at once.
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_wakeFlag = false;

    // -- Worker thread only.
    bool m_streamInfoPending = false;
    int m_streamInfoType = 2;
    NTPTimestamp m_streamInfoBegin;
    NTPTimestamp m_streamInfoEnd;
    bool m_timelinePending = false;
    QList<_TLU_ENTRY> m_timelineUpdates;
    bool m_protectionPending = false;
    QList<_PLU_ENTRY> m_protectionListUpdates;
};
