#pragma once

// Interfaces for the track thread tests: they record every call in one ordered log and let the
// test steer their callbacks with latches, so nothing waits on a clock. std::mutex throughout, so
// that ThreadSanitizer sees every hand-over.

#include "index/TrackThreadFactory_p.h"
#include "index/TrackThread_p.h"
#include "index/TrackThreadInterface.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// Opens once its count reaches zero.
class Latch
{
public:
    explicit Latch(int count = 1) : m_count(count) {}
    void countDown()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_count > 0 && --m_count == 0)
            m_condition.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_condition.wait(locker, [this] { return m_count == 0; });
    }
    bool isOpen() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_count == 0;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_count;
};

// One ordered record of the calls of every probe, from any thread.
class CallLog
{
public:
    void add(const QString& text)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_calls << text;
    }
    QStringList calls() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

inline QString timeText(const NTPTimestamp& t)
{
    return QString::number(t.toHostByteOrder());
}

// An interface with a count of work items under the track's queue lock. Each callback logs
// "<name> cb"; with work it takes one item, releases the queue lock and runs the work hook.
class ProbeInterface : public TrackThreadInterface
{
public:
    ProbeInterface(const QString& name, CallLog* log, const QString& s1 = "A", const QString& s2 = "/data",
        const QString& s3 = "B", const QString& s4 = "cam1", const QString& s5 = "video:0")
        : TrackThreadInterface(s1, s2, s3, s4, s5), m_name(name), m_log(log)
    {
        if (!identityRefused())
            TrackThreadFactory::attachToTrackThread(s1, s2, s3, s4, s5, this, &m_trackThread);
    }
    ~ProbeInterface() override
    {
        TrackThreadFactory::detachFromTrackThread(this);
        m_trackThread = nullptr;
    }

    // Queues items under the queue lock and wakes the thread.
    void addWork(int items)
    {
        LockQueue();
        m_items += items;
        UnlockQueue();
        WakeThread();
    }
    // The same with the queue lock held by the caller (LockQueue), to queue several probes at once.
    void addWorkNoLock(int items) { m_items += items; }
    // Runs on the worker thread for each item, with the queue lock released.
    std::function<void(ProbeInterface*)> onWork;
    // Counts down after every update call.
    Latch* updateLatch = nullptr;

    TrackThread* thread() const { return m_trackThread; }
    int callbacks() const { return m_callbacks; }
    const QString& name() const { return m_name; }

    bool onTrackThreadCallback() override
    {
        ++m_callbacks;
        m_log->add(m_name + " cb");
        if (m_items == 0)
            return false;
        --m_items;
        UnlockQueue();
        if (onWork)
            onWork(this);
        return true;
    }
    void updateStreamInfo(int type, NTPTimestamp begin, NTPTimestamp end) override
    {
        updated(QStringLiteral("stream %1 %2 %3").arg(type).arg(timeText(begin), timeText(end)));
    }
    void updateTimeline(int type, const NTPTimestamp& begin, const NTPTimestamp& end) override
    {
        updated(QStringLiteral("timeline %1 %2 %3").arg(type).arg(timeText(begin), timeText(end)));
    }
    void updateProtectionList(int type, NTPRange range, QString description) override
    {
        updated(QStringLiteral("protection %1 %2 %3 %4")
                    .arg(type)
                    .arg(timeText(range.begin), timeText(range.end), description));
    }

private:
    void updated(const QString& text)
    {
        m_log->add(m_name + " " + text);
        if (updateLatch)
            updateLatch->countDown();
    }

    QString m_name;
    CallLog* m_log;
    // Guarded by the track's queue lock.
    int m_items = 0;
    // Worker thread only; read by the test after a latch.
    std::atomic<int> m_callbacks{ 0 };
};

// Runs fn on the track thread (inside the probe's callback) and returns when it is done: no other
// callback of that track runs meanwhile.
inline void onTrackThread(ProbeInterface& probe, const std::function<void()>& fn)
{
    Latch done;
    probe.onWork = [&](ProbeInterface*) {
        fn();
        done.countDown();
    };
    probe.addWork(1);
    done.wait();
    probe.onWork = nullptr;
}
