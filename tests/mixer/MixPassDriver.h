#pragma once

// The mixing thread's part for the group tests: a thread that counts passes k = 1, 2, … and per
// pass, under the test's mixer lock, asks the group for its range before each active channel's
// getData, once more for the publication, then calls triggerUpdate. After each pass it lets the
// channels' thread (the test's main thread, whose event loop runs in wait()) handle the queued
// fetch signals, and, when asked to, waits while a unit request is on its way, so that a loaded
// machine cannot starve the queue: the passes run as fast as the channels are fed.

#include "mixer/MixerUtil.h"
#include "mixer/PlaybackChannel.h"
#include "mixer/PresentationGroup.h"

#include "EventLoopHelpers.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class MixPassDriver
{
public:
    struct Pass
    {
        quint64 clock = 0;
        NTPRange range; // the range of the first channel's getData (or of the publication)
        QByteArray samples; // the first channel's period, empty when it was not pulled
        ePlaybackState state = PLAYBACK_STOPPED;
    };

    MixPassDriver(PresentationGroup* group, QMutex* mixerLock) : m_group(group), m_lock(mixerLock) {}
    ~MixPassDriver() { join(); }

    // While a channel's request is on its way, the next pass waits for the answer.
    void setWaitForAnswers(bool wait) { m_waitForAnswers = wait; }
    // Called in the channels' thread after every pass (pass number from 1), outside the lock.
    void setAfterPass(std::function<void(int)> afterPass) { m_afterPass = std::move(afterPass); }

    // The clock value of the last pass: API calls between passes take it.
    quint64 clock() const { return m_clock; }

    void start(int passes)
    {
        join();
        m_target = passes;
        m_done = 0;
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
    }
    // Runs the calling thread's event loop until the passes are done.
    bool wait(int timeoutMs = 120000)
    {
        const bool finished = waitUntil([this] { return m_done >= m_target; }, timeoutMs);
        join();
        return finished;
    }
    void runPasses(int passes)
    {
        start(passes);
        wait();
    }

    std::vector<Pass> passes() const
    {
        std::lock_guard<std::mutex> lock(m_passesMutex);
        return m_passes;
    }

private:
    void join()
    {
        if (m_thread) {
            m_stop = m_done >= m_target ? m_stop.load() : true;
            m_thread->wait();
            m_thread.reset();
            m_stop = false;
        }
    }

    void run()
    {
        for (int i = 1; i <= m_target && !m_stop; ++i) {
            Pass pass = mixOnePass();
            {
                std::lock_guard<std::mutex> lock(m_passesMutex);
                m_passes.push_back(pass);
            }
            settleChannels(i);
            m_done = i;
        }
        if (m_stop)
            m_done = m_target.load();
    }

    Pass mixOnePass()
    {
        QMutexLocker lock(m_lock);
        Pass pass;
        pass.clock = ++m_clock;
        QByteArray buffer(MixerUtil::kPeriodBytes, '\0');
        bool first = true;
        for (Channel* channel : m_group->channels()) {
            const NTPRange range = m_group->getCurrentRange(pass.clock);
            if (!channel->isActive())
                continue;
            channel->getData(range, reinterpret_cast<uchar*>(buffer.data()));
            if (first) {
                pass.range = range;
                pass.samples = buffer;
                first = false;
            }
        }
        const NTPRange published = m_group->getCurrentRange(pass.clock);
        if (first)
            pass.range = published;
        m_group->triggerUpdate(m_group->name(), pass.clock);
        pass.state = m_group->state();
        return pass;
    }

    // What a queued after-pass call shares with the pass that posted it.
    struct Settle
    {
        QSemaphore handled;
        // Set by the driver thread when it gives up waiting (a stop); the call then runs, perhaps
        // after the driver is gone or has started over, and must not reach the driver.
        std::atomic<bool> abandoned { false };
    };

    // The fetch signals of this pass are queued before this call: when it has run, they have.
    void settleChannels(int passNumber)
    {
        auto settle = std::make_shared<Settle>();
        QMetaObject::invokeMethod(
            m_group,
            [this, settle, passNumber] {
                if (!settle->abandoned && m_afterPass)
                    m_afterPass(passNumber);
                settle->handled.release();
            },
            Qt::QueuedConnection);
        while (!settle->handled.tryAcquire(1, 10)) {
            if (m_stop) {
                settle->abandoned = true;
                return;
            }
        }
        if (!m_waitForAnswers)
            return;
        QElapsedTimer timer;
        timer.start();
        while (requestOnItsWay() && !timer.hasExpired(10000) && !m_stop)
            QThread::msleep(1);
    }

    bool requestOnItsWay()
    {
        QMutexLocker lock(m_lock);
        for (Channel* channel : m_group->channels())
            if (auto* playback = dynamic_cast<PlaybackChannel*>(channel))
                if (playback->isActive() && playback->pendingRequestCount() > 0)
                    return true;
        return false;
    }

    PresentationGroup* m_group;
    QMutex* m_lock;
    bool m_waitForAnswers = true;
    std::function<void(int)> m_afterPass;
    std::atomic<quint64> m_clock { 0 };
    std::atomic<int> m_target { 0 };
    std::atomic<int> m_done { 0 };
    std::atomic<bool> m_stop { false };
    std::unique_ptr<QThread> m_thread;
    mutable std::mutex m_passesMutex;
    std::vector<Pass> m_passes;
};
