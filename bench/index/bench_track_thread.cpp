// Units per second handed through putUnit to track threads whose callback only recycles them, for
// 1 and 8 tracks, beside a plain mutex and condition-variable queue per track, with a consumer
// thread each, moving the same entries under the same flow control (stall at 7 queued units above
// 1 MiB, resume below 3 units) in the same run.
#include "index/TrackThreadFactory_p.h"
#include "index/TrackThreadRecordInterface.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QThread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Entry = TrackThreadRecordInterface::_UNIT_ENTRY;
// 160 000 bytes: seven queued units pass 1 MiB, so the flow control takes part.
constexpr unsigned kUnitBytes = 160000;

class RecyclingSink : public TrackThreadRecordInterface
{
public:
    explicit RecyclingSink(const QString& s4) : TrackThreadRecordInterface("A", "/bench", "B", s4, "video:0")
    {
        TrackThreadFactory::attachToTrackThread("A", "/bench", "B", s4, "video:0", this, &m_trackThread);
    }
    ~RecyclingSink() override
    {
        // Detaching belongs in this destructor, not in a base one: the track thread calls the
        // virtual onTrackThreadCallback, which must not happen once this part of the object is
        // gone.
        TrackThreadFactory::detachFromTrackThread(this);
        m_trackThread = nullptr;
    }
    // Handles one unit per call and returns whether it found one. Only the path with an entry
    // unlocks, so this relies on takeUnitNoLock holding the queue lock when it yields an entry and
    // not holding it when it returns null.
    bool onTrackThreadCallback() override
    {
        Entry* entry = takeUnitNoLock();
        if (!entry)
            return false;
        recycleUnitNoLock(entry);
        UnlockQueue();
        return true;
    }
    void updateStreamInfo(int, NTPTimestamp, NTPTimestamp) override {}
    void updateTimeline(int, const NTPTimestamp&, const NTPTimestamp&) override {}
    void updateProtectionList(int, NTPRange, QString) override {}

    std::size_t queuedUnits()
    {
        LockQueue();
        const std::size_t count = m_unitQueue.size();
        UnlockQueue();
        return count;
    }
};

void BM_TrackThreadPutUnit(benchmark::State& state)
{
    const int tracks = int(state.range(0));
    std::vector<std::unique_ptr<RecyclingSink>> sinks;
    for (int i = 0; i < tracks; ++i)
        sinks.push_back(std::make_unique<RecyclingSink>(QStringLiteral("cam%1").arg(i)));
    quint64 put = 0;
    for (auto _ : state) {
        // Units go round the tracks in turn: with 8 tracks, units 0 and 8 both reach sink 0. As
        // there is one producer, a stall on one track holds up the others too.
        RecyclingSink* sink = sinks[put % quint64(tracks)].get();
        Entry* entry = sink->getUnusedUnitEntry();
        // Called only to give the entry its size, which the flow control counts; the bytes are
        // never filled, so no copying is measured.
        entry->data.getBuffer(kUnitBytes);
        entry->tid = put++;
        if (!sink->putUnit(entry)) {
            while (!sink->shouldResumeRecording())
                std::this_thread::yield();
        }
    }
    // Drains the queues outside the timed loop, before the sinks are destroyed.
    for (auto& sink : sinks) {
        while (sink->queuedUnits() != 0)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(qint64(put));
}

// The peer: one queue per track with its own mutex, condition variable and consumer thread.
class PlainQueue
{
public:
    PlainQueue() : m_consumer([this] { consume(); }) {}
    ~PlainQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex so that the consumer cannot test the flag, miss the notification
            // and then sleep forever. It may leave with units still queued, hence the deletion of
            // both lists, which must follow the join.
            m_running = false;
        }
        m_wake.notify_all();
        m_consumer.join();
        for (Entry* entry : m_queue)
            delete entry;
        for (Entry* entry : m_free)
            delete entry;
    }
    // Allocates only when no recycled entry is left. The caller holds the entry until put(); one
    // that is never put back is not deleted by the queue.
    Entry* getUnused()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty())
            m_free.push_back(new Entry);
        Entry* entry = m_free.front();
        m_free.pop_front();
        return entry;
    }
    // False when the producer is to stall.
    bool put(Entry* entry)
    {
        bool stall;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bytes += entry->data.size();
            m_queue.push_back(entry);
            // Both limits must be met: six units are 960000 bytes and pass, the seventh makes
            // 1120000 and stalls. The entry is queued either way, so false must not lead to a
            // second put of it.
            stall = m_queue.size() >= 7 && m_bytes > 1048576;
        }
        m_wake.notify_one();
        return !stall;
    }
    bool mayResume()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Either condition is enough. For units of 160000 bytes the byte limit decides: four
        // queued are 640000 and still wait, three are 480000 and resume.
        return m_queue.size() < 3 || m_bytes < 614400;
    }
    bool empty()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.empty();
    }

private:
    // Holds the mutex except while waiting, so a backlog is moved to m_free in one go while
    // producers block. The continue tests m_running and the queue again after any wakeup,
    // including a spurious one.
    void consume()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_running) {
            if (m_queue.empty()) {
                m_wake.wait(lock);
                continue;
            }
            Entry* entry = m_queue.front();
            m_queue.pop_front();
            // Subtracts the size that put() added, so an entry's size must not change while it is
            // queued.
            m_bytes -= entry->data.size();
            m_free.push_back(entry);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry*> m_queue;
    std::deque<Entry*> m_free;
    qint64 m_bytes = 0;
    bool m_running = true;
    // Must remain the last member: the thread starts during construction and at once uses the
    // mutex, the queues and m_running, which have to be initialized by then.
    std::thread m_consumer;
};

void BM_PlainQueuePut(benchmark::State& state)
{
    const int tracks = int(state.range(0));
    std::vector<std::unique_ptr<PlainQueue>> queues;
    for (int i = 0; i < tracks; ++i)
        queues.push_back(std::make_unique<PlainQueue>());
    quint64 put = 0;
    for (auto _ : state) {
        PlainQueue* queue = queues[put % quint64(tracks)].get();
        Entry* entry = queue->getUnused();
        entry->data.getBuffer(kUnitBytes);
        entry->tid = put++;
        if (!queue->put(entry)) {
            while (!queue->mayResume())
                std::this_thread::yield();
        }
    }
    for (auto& queue : queues) {
        while (!queue->empty())
            std::this_thread::yield();
    }
    state.SetItemsProcessed(qint64(put));
}

// The argument is the number of tracks. Real time is used because the work is shared with consumer
// threads, whose effect on throughput the producer's CPU time would not show.
BENCHMARK(BM_TrackThreadPutUnit)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_PlainQueuePut)->Arg(1)->Arg(8)->UseRealTime();

} // namespace
