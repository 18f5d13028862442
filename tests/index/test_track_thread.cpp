// Track threads: one per track key, created by the first attach and joined by the last detach;
// one callback per interface and cycle in pointer order; updates handed to every interface after
// an idle cycle; a detach waits for a running callback. Latches only, no sleeps.
#include "TrackThreadProbes.h"

#include "IndexTestData.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>

#include <memory>
#include <thread>

namespace {

using Probe = std::unique_ptr<ProbeInterface>;

QStringList callbacksOnly(const QStringList& calls)
{
    return calls.filter(QRegularExpression(" cb$"));
}

TEST(TrackThreadTest, OneThreadPerTrackFromFirstAttachToLastDetach)
{
    LogCapture logs;
    CallLog calls;
    ASSERT_EQ(TrackThreadFactory::threadCount(), 0);
    const QString enter = QStringLiteral("TrackThread::run: enter thread B[A/cam1/video:0]");
    const QString leave = QStringLiteral("TrackThread::run: leaving thread B[A/cam1]");

    Probe a(new ProbeInterface("a", &calls));
    EXPECT_EQ(logs.count(QtDebugMsg, enter), 1);
    EXPECT_EQ(logs.count(QtDebugMsg, "TrackThread::TrackThread: ctor"), 1);
    ASSERT_NE(a->thread(), nullptr);
    EXPECT_TRUE(a->thread()->hasTrackThreadInterface(a.get()));
    Probe b(new ProbeInterface("b", &calls));
    EXPECT_EQ(a->thread(), b->thread());
    EXPECT_EQ(TrackThreadFactory::threadCount(), 1);
    EXPECT_EQ(logs.count(QtDebugMsg, enter), 1);

    // Strings that join to the same text are still different tracks.
    Probe c(new ProbeInterface("c", &calls, "ab", "/data", "c", "cam1", "video:0"));
    Probe d(new ProbeInterface("d", &calls, "a", "/data", "bc", "cam1", "video:0"));
    Probe e(new ProbeInterface("e", &calls, "A", "/data", "B", "cam", "1video:0"));
    EXPECT_NE(c->thread(), d->thread());
    EXPECT_NE(e->thread(), a->thread());
    EXPECT_EQ(TrackThreadFactory::threadCount(), 4);
    c.reset();
    EXPECT_EQ(logs.count(QtDebugMsg, "TrackThread::run: leaving thread c[ab/cam1]"), 1);
    d.reset();
    e.reset();
    EXPECT_EQ(TrackThreadFactory::threadCount(), 1);

    a.reset();
    EXPECT_EQ(TrackThreadFactory::threadCount(), 1);
    EXPECT_EQ(logs.count(QtDebugMsg, leave), 0);
    // The last detach returns after the join: the thread's last line is already there.
    b.reset();
    EXPECT_EQ(logs.count(QtDebugMsg, leave), 1);
    EXPECT_EQ(logs.count(QtDebugMsg, "TrackThread::~TrackThread: dtor"), 4);
    EXPECT_EQ(TrackThreadFactory::threadCount(), 0);

    // A later attach makes a new thread.
    Probe again(new ProbeInterface("again", &calls));
    EXPECT_EQ(logs.count(QtDebugMsg, enter), 2);
    EXPECT_EQ(TrackThreadFactory::threadCount(), 1);

    // An identity leading out of the root attaches nowhere; its queue operations stay harmless.
    Probe refused(new ProbeInterface("refused", &calls, "..", "/data", "B", "cam1", "video:0"));
    EXPECT_TRUE(refused->identityRefused());
    EXPECT_EQ(refused->thread(), nullptr);
    EXPECT_EQ(logs.messages(QtCriticalMsg).filter("refused track").size(), 1);
    refused->addWork(1);
    EXPECT_EQ(TrackThreadFactory::threadCount(), 1);
    refused.reset();
    again.reset();
    EXPECT_EQ(TrackThreadFactory::threadCount(), 0);
    EXPECT_EQ(callbacksOnly(calls.calls()).filter("refused").size(), 0);
}

TEST(TrackThreadTest, OneCallbackPerCycleAndUpdatesAfterAnIdleCycle)
{
    CallLog calls;
    Probe a(new ProbeInterface("a", &calls));
    Probe b(new ProbeInterface("b", &calls));
    ProbeInterface* first = std::less<ProbeInterface*>()(a.get(), b.get()) ? a.get() : b.get();
    ProbeInterface* second = first == a.get() ? b.get() : a.get();

    Latch updates(8);
    a->updateLatch = &updates;
    b->updateLatch = &updates;
    int aItems = 0;
    a->onWork = [&](ProbeInterface* self) {
        calls.add(QStringLiteral("a work %1").arg(++aItems));
        if (aItems != 3)
            return;
        TrackThread* thread = self->thread();
        thread->updateProtectionList(0, NTPRange(sec(1), sec(2)), "keep");
        thread->updateStreamInfo(0, sec(0), sec(5));
        thread->updateTimeline(2, sec(1), sec(2));
        thread->updateTimeline(1, sec(3), sec(4));
        thread->updateStreamInfo(2, sec(0), sec(9));
    };
    b->onWork = [&](ProbeInterface*) { calls.add("b work 1"); };

    // Both queues filled under one lock: a has three items, b one.
    a->LockQueue();
    a->addWorkNoLock(3);
    b->addWorkNoLock(1);
    a->UnlockQueue();
    a->WakeThread();
    updates.wait();

    const QStringList log = calls.calls();
    // Strict alternation in pointer order, each interface once per cycle, from the cycle of the
    // first work item on (before it the thread may have served a alone, b not yet attached).
    int start = 0;
    while (start < log.size() && !log[start].contains(" work "))
        ++start;
    ASSERT_LT(start, log.size());
    ASSERT_GE(start, 1);
    while (start > 0 && log[start] != first->name() + " cb")
        --start;
    const QStringList callbacks = callbacksOnly(log.mid(start));
    ASSERT_GE(callbacks.size(), 8);
    for (int i = 0; i < callbacks.size(); ++i)
        EXPECT_EQ(callbacks[i], (i % 2 ? second : first)->name() + " cb") << i;
    EXPECT_EQ(log.filter(" work ").size(), 4);

    // After the raising item: the rest of its cycle, one idle cycle, then the updates of every
    // interface in set order, each in the order stream info, time line, protections.
    const int raise = log.indexOf("a work 3");
    ASSERT_GE(raise, 0);
    QStringList expected;
    if (first == a.get())
        expected << "b cb";
    expected << first->name() + " cb" << second->name() + " cb";
    const QString s0 = timeText(sec(0)), s1 = timeText(sec(1)), s2 = timeText(sec(2)), s3 = timeText(sec(3)),
                  s4 = timeText(sec(4)), s9 = timeText(sec(9));
    for (ProbeInterface* probe : { first, second }) {
        expected << probe->name() + " stream 2 " + s0 + " " + s9;
        expected << probe->name() + " timeline 2 " + s1 + " " + s2;
        expected << probe->name() + " timeline 1 " + s3 + " " + s4;
        expected << probe->name() + " protection 0 " + s1 + " " + s2 + " keep";
    }
    EXPECT_EQ(log.mid(raise + 1, expected.size()), expected);
    // A wake-up that came while the thread was busy may add one more idle cycle, nothing else.
    const QStringList rest = log.mid(raise + 1 + expected.size());
    EXPECT_TRUE(rest.isEmpty() || rest == (QStringList{ first->name() + " cb", second->name() + " cb" }))
        << qPrintable(rest.join(", "));
}

TEST(TrackThreadTest, DetachDuringACallbackWaitsForItAndEndsTheCalls)
{
    CallLog calls;
    Probe keep(new ProbeInterface("keep", &calls));
    auto* blocked = new ProbeInterface("blocked", &calls);
    Latch entered;
    Latch release;
    blocked->onWork = [&](ProbeInterface*) {
        entered.countDown();
        release.wait();
        calls.add("blocked work end");
    };
    blocked->addWork(1);
    entered.wait();

    std::atomic<bool> detaching{ false };
    std::thread detacher([&] {
        detaching = true;
        delete blocked;
        calls.add("detach returned");
    });
    while (!detaching)
        QThread::yieldCurrentThread();
    // Give the detacher the processor so that it is waiting when the callback is released.
    for (int i = 0; i < 1000; ++i)
        QThread::yieldCurrentThread();
    release.countDown();
    detacher.join();
    QStringList log = calls.calls();
    EXPECT_LT(log.indexOf("blocked work end"), log.indexOf("detach returned"));
    EXPECT_EQ(TrackThreadFactory::threadCount(), 1);

    // More cycles: only the remaining interface is called and updated.
    const int blockedCalls = log.filter("blocked cb").size();
    Latch updated;
    keep->updateLatch = &updated;
    keep->onWork = [](ProbeInterface* self) { self->thread()->updateStreamInfo(2, sec(0), sec(1)); };
    keep->addWork(2);
    updated.wait();
    log = calls.calls();
    EXPECT_EQ(log.filter("blocked cb").size(), blockedCalls);
    EXPECT_EQ(log.filter("blocked stream").size(), 0);
    EXPECT_EQ(log.filter("keep stream").size(), 1);
}

} // namespace
