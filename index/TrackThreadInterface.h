#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QObject>
#include <QString>

#include <mutex>

class TrackThread;

// The base of every object a track's worker thread serves (record sink, playback source, playback
// info source). A derived constructor attaches itself with TrackThreadFactory::attachToTrackThread
// as its last step, unless identityRefused(); its destructor detaches and then clears
// m_trackThread.
//
// Callback contract: the worker thread calls onTrackThreadCallback holding the track's queue lock
// and this interface's m_interfaceMutex. With nothing queued it returns false and keeps the queue
// lock; with work it takes one item, releases the queue lock (UnlockQueue) before working and
// returns true. The update operations are called on the worker thread with the queue and set locks
// held, without m_interfaceMutex.
class TrackThreadInterface : public QObject
{
public:
    TrackThreadInterface(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
        const QString& s5);
    ~TrackThreadInterface() override;

    virtual bool onTrackThreadCallback() = 0;
    virtual void updateStreamInfo(int type, NTPTimestamp begin, NTPTimestamp end) = 0;
    virtual void updateTimeline(int type, const NTPTimestamp& begin, const NTPTimestamp& end) = 0;
    virtual void updateProtectionList(int type, NTPRange range, QString description) = 0;

    void LockInterface() { m_interfaceMutex.lock(); }
    void UnlockInterface() { m_interfaceMutex.unlock(); }
    // The track's queue lock; an interface that never attached (refused identity) has a lock of
    // its own instead, so its queue operations stay safe and reach no thread.
    void LockQueue();
    void UnlockQueue();
    void WakeThread();

    void SetServed(bool served) { m_served = served; }
    bool isServed() const { return m_served; }

    // Whether s1..s5 would lead out of the storage root; logged at critical level at construction.
    bool identityRefused() const { return m_identityRefused; }

    const QString& s1() const { return m_s1; }
    const QString& s2() const { return m_s2; }
    const QString& s3() const { return m_s3; }
    const QString& s4() const { return m_s4; }
    const QString& s5() const { return m_s5; }

protected:
    const QString m_s1;
    const QString m_s2;
    const QString m_s3;
    const QString m_s4;
    const QString m_s5;
    std::mutex m_interfaceMutex;
    // Worker thread only, under the set lock.
    bool m_served = false;
    // Written by the factory under its lock before registration; read by the owner's threads.
    TrackThread* m_trackThread = nullptr;

private:
    std::mutex m_unattachedQueueMutex;
    bool m_identityRefused = false;
};
