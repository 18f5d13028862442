/*
 * Tests two ways of watching file descriptors from a GLib main loop, one built on epoll and one on
 * a plain GLib source, mostly with the same checks run over both. A Watch owns a socket pair,
 * registers one end with a layer and records its callbacks; writing to the peer end makes it
 * ready, and waitUntil runs the loop. Where a callback must not come, a sentinel registration is
 * made ready afterwards, and its call proves that the loop has moved on. IterationCounter tells
 * whether callbacks belong to the same wake-up. All this needs Qt to run its GLib event
 * dispatcher, which the environment tests check.
 */
#include "ChildProcess.h"
#include "EventLoopHelpers.h"
#include "MessageCapture.h"
#include "SimpleZOL_GlibPollSource.h"
#include "TableRows.h"
#include "ZOL_EpollGlibPollSource.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <glib.h>

#include <fcntl.h>
#include <functional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- fixtures -------------------------------------------------------------------------------

// A connected pair of non-blocking stream sockets: [0] is registered, [1] is the peer.
struct SocketPair
{
    // -1 marks an end that is closed. Whoever closes an end by hand must set it to -1, or the
    // destructor would close the number again, which may by then belong to another descriptor.
    int fd[2] = { -1, -1 };
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() { closeBoth(); }
    // A copy would close the same descriptors a second time.
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    void makeReadable() const { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    void drain() const
    {
        char buffer[256];
        // The socket is non-blocking, so read() returns -1 when it is empty instead of hanging. It
        // returns 0 once the peer has closed, which ends the loop too.
        while (::read(fd[0], buffer, sizeof(buffer)) > 0) { }
    }
    void closeBoth()
    {
        for (int& f : fd) {
            if (f != -1)
                ::close(f);
            f = -1;
        }
    }
};

// Counts the iterations of a GLib main context: every iteration prepares every source once, so
// callbacks that see the same count ran in the same wake-up.
struct IterationCounter
{
    // GLib allocates sizeof(Source) bytes but handles them as a GSource, so base must stay the
    // first member for the casts to hold. g_source_new clears the memory, so the count starts at
    // 0.
    struct Source
    {
        GSource base;
        quint64 iterations;
    };
    // An observer only: returning FALSE with a timeout of -1 neither reports the source ready nor
    // shortens the poll.
    static gboolean prepare(GSource* s, gint* timeout)
    {
        *timeout = -1;
        ++reinterpret_cast<Source*>(s)->iterations;
        return FALSE;
    }
    static gboolean check(GSource*) { return FALSE; }
    static gboolean dispatch(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }

    Source* source;
    IterationCounter()
    {
        // Static because GLib keeps the pointer to this table for as long as the source lives.
        static GSourceFuncs funcs = { prepare, check, dispatch, nullptr, nullptr, nullptr };
        source = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
        // A null thread default stands for the global default context. The counter must be created
        // in the thread whose loop it is to count.
        GMainContext* context = g_main_context_get_thread_default();
        g_source_attach(&source->base, context ? context : g_main_context_default());
    }
    ~IterationCounter()
    {
        // Destroying detaches the source from its context; the unref then gives up the reference
        // that g_source_new returned.
        g_source_destroy(&source->base);
        g_source_unref(&source->base);
    }
    quint64 now() const { return source->iterations; }
};

// Both layers behind one face, through the per-thread facades. G_IO_IN and EPOLLIN are both 1.
struct Layer
{
    // A token is the epoll layer's handle pointer or the simple layer's id, both held as quintptr;
    // 0 means that the registration failed.
    const char* name;
    std::function<quintptr(int, ZOL_PollCallback, void*)> add;
    std::function<quintptr(int, unsigned int, QObject*)> addReceiver;
    std::function<void(quintptr)> remove;
};

// The order matters: ReceiverCase and the epoll-only tests pick a layer by index, 0 for epoll and
// 1 for the simple source.
const Layer kLayers[] = {
    { "EpollSource",
        [](int fd, ZOL_PollCallback cb, void* ud) {
            return quintptr(ZOL_EPoll::addPoll(fd, EPOLLIN, cb, ud));
        },
        [](int fd, unsigned int events, QObject* r) { return quintptr(ZOL_EPoll::addPoll(fd, events, r)); },
        [](quintptr token) { ZOL_EPoll::removePoll(reinterpret_cast<ZOL_EPOLL_HANDLE_STRUCT*>(token)); } },
    { "SimpleSource",
        [](int fd, ZOL_PollCallback cb, void* ud) {
            return quintptr(ZOL_GPoll::addPoll(fd, G_IO_IN, cb, ud));
        },
        [](int fd, unsigned int events, QObject* r) { return quintptr(ZOL_GPoll::addPoll(fd, events, r)); },
        [](quintptr token) { ZOL_GPoll::removePoll(token); } },
};

// A registration whose callback counts, drains its socket and runs a test-specific action.
struct Watch
{
    // Set layer before add(). The object's address is passed as user data, so a Watch must not
    // move while it is registered. Tests that use a source object directly leave layer and token
    // unset and do the removal themselves.
    const Layer* layer = nullptr;
    SocketPair pair;
    quintptr token = 0;
    int calls = 0;
    quint64 lastIteration = 0;
    const IterationCounter* counter = nullptr;
    bool drainOnCall = true;
    std::function<void(Watch&)> onCall;

    static void callback(int fd, unsigned int, unsigned int, void* userData)
    {
        auto* self = static_cast<Watch*>(userData);
        EXPECT_EQ(fd, self->pair.fd[0]);
        ++self->calls;
        if (self->counter)
            self->lastIteration = self->counter->now();
        if (self->drainOnCall)
            self->pair.drain();
        // Comes last, since the action may remove this registration or run a nested event loop;
        // the counters are up to date by then and self is not used afterwards.
        if (self->onCall)
            self->onCall(*self);
    }
    void add()
    {
        token = layer->add(pair.fd[0], &Watch::callback, this);
        ASSERT_NE(token, 0u);
    }
    void remove()
    {
        if (token)
            layer->remove(token);
        // Clearing the token makes a repeated remove() harmless, so tests can tidy up
        // registrations that a callback may already have removed.
        token = 0;
    }
};

// ---- environment ----------------------------------------------------------------------------

const char kNoGlibDispatcher[] = "Qt does not run its GLib event dispatcher (is QT_NO_GLIB set?): "
                                 "sockets would never report readiness";

// Compares by class name through the meta-object, so Qt's private header is not needed and derived
// dispatchers match too. A thread without a dispatcher gives false.
bool isGlibDispatcher(QAbstractEventDispatcher* dispatcher)
{
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

TEST(PollEnvironment, QtRunsItsGlibEventDispatcherInEveryThread)
{
    ASSERT_TRUE(isGlibDispatcher(QAbstractEventDispatcher::instance()))
        << kNoGlibDispatcher << " (main thread)";
    bool workerHasGlib = false;
    // The worker only sets a flag; the assertion is made after it has ended, in the main thread.
    runInQThread([&] { workerHasGlib = isGlibDispatcher(QAbstractEventDispatcher::instance()); });
    ASSERT_TRUE(workerHasGlib) << kNoGlibDispatcher << " (worker thread)";
}

// The same binary with QT_NO_GLIB: the guard above must fail loudly, and a worker thread's first
// registration must log that it has no GLib context.
TEST(PollEnvironment, WithoutGlibTheGuardFailsAndTheSourceSaysWhy)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_NO_GLIB", "1");
    // The filter names two tests of this binary as text, so renaming either of them means changing
    // it here.
    const ChildResult child
        = runThisTestBinary({ "--gtest_filter=PollEnvironment.QtRunsItsGlibEventDispatcherInEveryThread:"
                              "PollThreads.WorkerThreadRegistrationReportsData" },
            env);
    const QString& output = child.output;
    ASSERT_TRUE(child.finished) << output.toStdString();
    // The child has to fail: with GLib switched off its guard test must not pass, and the output
    // must say why.
    EXPECT_NE(child.exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(kNoGlibDispatcher)) << output.toStdString();
    EXPECT_TRUE(
        output.contains("SimpleZOL_GlibPollSource::SimpleZOL_GlibPollSource(): no GMainContext for this "
                        "thread, maybe using Qt without glib support?"))
        << output.toStdString();
}

// ---- threads --------------------------------------------------------------------------------

TEST(PollThreads, WorkerThreadRegistrationReportsData)
{
    int calls = 0;
    runInQThread([&] {
        Watch watch;
        watch.layer = &kLayers[0];
        watch.add();
        watch.pair.makeReadable();
        // Short guard: under a non-GLib dispatcher this must fail quickly.
        EXPECT_TRUE(waitUntil([&] { return watch.calls > 0; }, 1500));
        // Copied out because the Watch ends together with this function, before the main thread
        // checks the count.
        calls = watch.calls;
        watch.remove();
    });
    EXPECT_EQ(calls, 1);
}

// A plain std::thread has neither a Qt event dispatcher nor a GLib context of its own. The null
// user data is acceptable here because the callback, which would dereference it, does not run
// without a loop.
TEST(PollThreads, ThreadWithoutGlibContextLogsOncePerSourceAndNeverDispatches)
{
    const QString noContext
        = "SimpleZOL_GlibPollSource::SimpleZOL_GlibPollSource(): no GMainContext for this "
          "thread, maybe using Qt without glib support?";
    MessageCapture log;
    std::thread plain([&] {
        SocketPair first, second;
        // The epoll set still exists, so the registration succeeds, but nothing ever polls it.
        ZOL_EPOLL_HANDLE_STRUCT* h1 = ZOL_EPoll::addPoll(first.fd[0], EPOLLIN, &Watch::callback, nullptr);
        ZOL_EPOLL_HANDLE_STRUCT* h2 = ZOL_EPoll::addPoll(second.fd[0], EPOLLIN, &Watch::callback, nullptr);
        EXPECT_NE(h1, nullptr);
        EXPECT_NE(h2, nullptr);
        // Two registrations but one message: the second uses the source that the first one created
        // for this thread.
        EXPECT_EQ(log.count(QtCriticalMsg, noContext), 1);
        // The simple source of the thread has no context at all: ids are 0.
        EXPECT_EQ(ZOL_GPoll::addPoll(first.fd[0], G_IO_IN, &Watch::callback, nullptr), 0u);
        EXPECT_EQ(ZOL_GPoll::addPoll(second.fd[0], G_IO_IN, &Watch::callback, nullptr), 0u);
        // The simple source adds one message of its own, again one for two attempts.
        EXPECT_EQ(log.count(QtCriticalMsg, noContext), 2);
        ZOL_EPoll::removePoll(h1);
        ZOL_EPoll::removePoll(h2);
    });
    plain.join();
    EXPECT_EQ(log.count(QtCriticalMsg, noContext), 2);
}

// QDir::System is needed because descriptors such as sockets and epoll sets are neither plain
// files nor directories. Reading the directory opens a descriptor as well, but it counts in both
// measurements and cancels out.
int openDescriptorCount()
{
    return int(
        QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Compares the number of open descriptors before and after a worker thread's life, and in between
// checks that one loop iteration serves 150 ready sockets.
void checkAllOf150ReadySocketsAreServedInOneWakeUpAndTheSourceEndsWithItsThread(const Layer& layer)
{
    const int fdsBefore = openDescriptorCount();
    std::vector<quint64> iterations;
    bool finished = false;
    runInQThread([&] {
        IterationCounter counter;
        // The watches are held by pointer so that their addresses, already given to the layer,
        // stay valid when the vector grows.
        std::vector<std::unique_ptr<Watch>> watches;
        for (int i = 0; i < 150; ++i) {
            watches.push_back(std::make_unique<Watch>());
            watches.back()->layer = &layer;
            watches.back()->counter = &counter;
            watches.back()->add();
        }
        // All become readable before this thread's loop iterates again.
        for (auto& w : watches)
            w->pair.makeReadable();
        finished = waitUntil([&] {
            return std::all_of(watches.begin(), watches.end(), [](const auto& w) { return w->calls > 0; });
        });
        for (auto& w : watches) {
            EXPECT_EQ(w->calls, 1);
            // The counter belongs to the worker thread, so its values are saved for checking after
            // the thread has ended.
            iterations.push_back(w->lastIteration);
            w->remove();
        }
    });
    ASSERT_TRUE(finished);
    ASSERT_EQ(iterations.size(), 150u);
    EXPECT_EQ(std::count(iterations.begin(), iterations.end(), iterations.front()), 150)
        << "the ready sockets were spread over several wake-ups";
    // The thread's epoll and GLib sources went with the thread; the socket pairs were closed.
    EXPECT_EQ(openDescriptorCount(), fdsBefore);
}

TEST(PollLayer, AllOf150ReadySocketsAreServedInOneWakeUpAndTheSourceEndsWithItsThread)
{
    forEachRow(kLayers, checkAllOf150ReadySocketsAreServedInOneWakeUpAndTheSourceEndsWithItsThread);
}

// ---- removal during dispatch ----------------------------------------------------------------

void checkCallbackRemovingAnotherReadyRegistrationPreventsItsCall(const Layer& layer)
{
    Watch a, b;
    a.layer = b.layer = &layer;
    // Whichever runs first removes the other, which is ready in the same wake-up.
    a.onCall = [&](Watch&) { b.remove(); };
    b.onCall = [&](Watch&) { a.remove(); };
    a.add();
    b.add();
    a.pair.makeReadable();
    b.pair.makeReadable();

    // Made ready only after the first callback has run. By the time its own call arrives, the
    // removed registration would have been called as well if it were still active.
    Watch sentinel;
    sentinel.layer = &layer;
    sentinel.add();
    ASSERT_TRUE(waitUntil([&] { return a.calls + b.calls > 0; }));
    sentinel.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return sentinel.calls > 0; }));
    // Either a or b may run first, so just the sum is fixed: one ran and the other was removed
    // before its turn.
    EXPECT_EQ(a.calls + b.calls, 1);
    a.remove();
    b.remove();
    sentinel.remove();
}

TEST(PollLayer, CallbackRemovingAnotherReadyRegistrationPreventsItsCall)
{
    forEachRow(kLayers, checkCallbackRemovingAnotherReadyRegistrationPreventsItsCall);
}

void checkCallbackRemovingItselfGetsNoFurtherCall(const Layer& layer)
{
    Watch self;
    self.layer = &layer;
    self.drainOnCall = false; // stays readable: a level-triggered poll would report it again
    self.onCall = [](Watch& w) { w.remove(); };
    self.add();
    self.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return self.calls > 0; }));

    Watch sentinel;
    sentinel.layer = &layer;
    sentinel.add();
    // New data is needed because the epoll layer does not report old unread data again. Without
    // it, silence would prove nothing for that layer.
    self.pair.makeReadable();
    sentinel.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return sentinel.calls > 0; }));
    EXPECT_EQ(self.calls, 1);
    sentinel.remove();
}

TEST(PollLayer, CallbackRemovingItselfGetsNoFurtherCall)
{
    forEachRow(kLayers, checkCallbackRemovingItselfGetsNoFurtherCall);
}

void checkCallbackRemovingItselfDoesNotDisturbTheOthersOfItsWakeUp(const Layer& layer)
{
    IterationCounter counter;
    Watch watches[4];
    bool removedOne = false;
    for (Watch& w : watches) {
        w.layer = &layer;
        w.counter = &counter;
        // Whichever watch is called first removes itself, so the check does not depend on the
        // order in which the layer serves them.
        w.onCall = [&](Watch& self) {
            if (!removedOne) {
                removedOne = true;
                self.remove();
            }
        };
        w.add();
    }
    for (Watch& w : watches)
        w.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(
            std::begin(watches), std::end(watches), [](const Watch& w) { return w.calls > 0; });
    }));
    for (Watch& w : watches) {
        EXPECT_EQ(w.calls, 1);
        // Call counts alone would not show a skipped neighbour, as it could be served in the next
        // wake-up; equal iteration numbers rule that out.
        EXPECT_EQ(w.lastIteration, watches[0].lastIteration) << "a ready registration was passed over";
        w.remove();
    }
}

TEST(PollLayer, CallbackRemovingItselfDoesNotDisturbTheOthersOfItsWakeUp)
{
    forEachRow(kLayers, checkCallbackRemovingItselfDoesNotDisturbTheOthersOfItsWakeUp);
}

// A callback runs a nested event loop, in which another callback removes the first (still running)
// registration; a third registration of the outer wake-up was removed before. Nothing may be freed
// while a dispatch in progress can still reach it (the sanitizers check that).
void checkNestedLoopInsideCallbackKeepsOuterRegistrationsAlive(const Layer& layer)
{
    Watch x, y, nested;
    x.layer = y.layer = nested.layer = &layer;
    Watch* first = nullptr;
    Watch* other = nullptr;
    // The first callback to run takes the role of first and removes the other one, which is ready
    // in the same wake-up. The early return keeps a further call from starting the scene again.
    auto outer = [&](Watch& w) {
        if (first)
            return;
        first = &w;
        other = (&w == &x) ? &y : &x;
        other->remove();
        // Made ready only now, so its callback has to run in the loop started on the next line.
        // This requires that the layer's source can be dispatched again while its own dispatch is
        // still in progress.
        nested.pair.makeReadable();
        EXPECT_TRUE(waitUntil([&] { return nested.calls > 0; }));
    };
    x.onCall = outer;
    y.onCall = outer;
    // Runs while the callback of first is still on the stack below, waiting in the nested loop.
    nested.onCall = [&](Watch&) { first->remove(); };
    x.add();
    y.add();
    nested.add();
    x.pair.makeReadable();
    y.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return nested.calls > 0; }));

    // Both outer registrations are gone: new data reaches neither.
    x.pair.makeReadable();
    y.pair.makeReadable();
    Watch sentinel;
    sentinel.layer = &layer;
    sentinel.add();
    sentinel.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return sentinel.calls > 0; }));
    EXPECT_EQ(first->calls, 1);
    // The other registration was removed before its turn, so neither the nested loop nor the rest
    // of the outer wake-up may call it.
    EXPECT_EQ(other->calls, 0);
    EXPECT_EQ(nested.calls, 1);
    nested.remove();
    sentinel.remove();
}

TEST(PollLayer, NestedLoopInsideCallbackKeepsOuterRegistrationsAlive)
{
    forEachRow(kLayers, checkNestedLoopInsideCallbackKeepsOuterRegistrationsAlive);
}

// ---- receiver-style registrations -------------------------------------------------------------

class PollEventRecorder : public QObject
{
public:
    // One entry per poll event: descriptor, registered bits, ready bits.
    QList<std::tuple<int, quint32, quint32>> events;
    bool event(QEvent* e) override
    {
        if (e->type() != ZOL_PollEvent::PollEventType)
            return QObject::event(e);
        auto* poll = static_cast<ZOL_PollEvent*>(e);
        events.append(std::make_tuple(poll->getFd(), poll->getEvents(), poll->getREvents()));
        char buffer[64];
        // Unread data would make the simple source report the descriptor again on each iteration.
        while (::read(poll->getFd(), buffer, sizeof(buffer)) > 0) { }
        return true;
    }
};

struct ReceiverCase
{
    const char* name;
    int layer; // index into kLayers
    unsigned int registered;
    bool closePeer; // else write one byte
    unsigned int expectedReady;
};

// The ready bits can exceed the registered ones, because a hang-up is reported without being asked
// for: registering G_IO_IN alone gives G_IO_IN | G_IO_HUP after the peer closes. EPOLLRDHUP, in
// contrast, is reported only if registered.
const ReceiverCase kReceiverCases[] = {
    { "EpollData", 0, EPOLLIN, false, EPOLLIN },
    { "EpollPeerClosed", 0, EPOLLIN | EPOLLRDHUP, true, EPOLLIN | EPOLLRDHUP | EPOLLHUP },
    { "SimpleData", 1, G_IO_IN, false, G_IO_IN },
    { "SimplePeerClosed", 1, G_IO_IN, true, G_IO_IN | G_IO_HUP },
};

void checkGetsAPollEventWithRegisteredAndReadyBits(const ReceiverCase& c)
{
    PollEventRecorder recorder;
    SocketPair pair;
    const quintptr token = kLayers[c.layer].addReceiver(pair.fd[0], c.registered, &recorder);
    ASSERT_NE(token, 0u);
    if (c.closePeer) {
        ::close(pair.fd[1]);
        pair.fd[1] = -1;
    } else {
        pair.makeReadable();
    }
    ASSERT_TRUE(waitUntil([&] { return !recorder.events.isEmpty(); }));
    // Removed before the comparison, and just the first event is compared: a closed peer stays
    // ready even after reading, so more events may have been recorded.
    kLayers[c.layer].remove(token);
    EXPECT_EQ(recorder.events.front(),
        std::make_tuple(pair.fd[0], quint32(c.registered), quint32(c.expectedReady)));
}

TEST(PollReceiver, GetsAPollEventWithRegisteredAndReadyBits)
{
    forEachRow(kReceiverCases, checkGetsAPollEventWithRegisteredAndReadyBits);
}

// ---- epoll specifics ------------------------------------------------------------------------

TEST(EpollSource, ReportsAStillReadableSocketOnlyOnNewData)
{
    Watch lazy;
    lazy.layer = &kLayers[0];
    lazy.drainOnCall = false;
    lazy.add();
    lazy.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return lazy.calls > 0; }));

    Watch sentinel;
    sentinel.layer = &kLayers[0];
    sentinel.add();
    // Three more sentinel calls mean that the loop went on polling while the lazy socket still
    // held an unread byte. A level-triggered registration would have been called again.
    for (int round = 1; round <= 3; ++round) {
        sentinel.pair.makeReadable();
        ASSERT_TRUE(waitUntil([&] { return sentinel.calls >= round; }));
    }
    EXPECT_EQ(lazy.calls, 1) << "an undrained socket woke the loop again";
    // The old byte is still unread; the arrival of another one is what triggers the second call.
    lazy.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return lazy.calls > 1; }));
    lazy.remove();
    sentinel.remove();
}

TEST(EpollSource, FailedRegistrationLogsAndReturnsNull)
{
    MessageCapture log;
    ZOL_EpollGlibPollSource source;
    // The kernel refuses descriptor -1, and the log must carry the system's error text.
    EXPECT_EQ(source.addPoll(-1, EPOLLIN, &Watch::callback, nullptr), nullptr);
    EXPECT_EQ(
        log.count(QtCriticalMsg, "ZOL_EpollGlibPollSourcePrivate::addPoll failed: Bad file descriptor"), 1);

    SocketPair pair;
    ZOL_EPOLL_HANDLE_STRUCT* handle = source.addPoll(pair.fd[0], EPOLLIN, &Watch::callback, nullptr);
    ASSERT_NE(handle, nullptr);
    // An epoll set holds a descriptor once, so the second attempt fails with "File exists". The
    // first handle stays registered and is removed below.
    EXPECT_EQ(source.addPoll(pair.fd[0], EPOLLIN, &Watch::callback, nullptr), nullptr);
    EXPECT_EQ(log.count(QtCriticalMsg, "ZOL_EpollGlibPollSourcePrivate::addPoll failed: File exists"), 1);
    source.removePoll(handle);
    source.removePoll(nullptr);
}

// ---- simple source specifics ----------------------------------------------------------------

TEST(SimpleSource, EntryAddedDuringDispatchWaitsForTheNextDispatch)
{
    SimpleZOL_GlibPollSource source;
    IterationCounter counter;
    Watch trigger, late;
    trigger.counter = late.counter = &counter;
    unsigned long lateId = 0;
    trigger.onCall = [&](Watch&) {
        // Adds the entry on the first call only. Adding from inside the callback means that the
        // source's list of entries grows while it is being dispatched.
        if (!lateId)
            lateId = source.addPoll(late.pair.fd[0], G_IO_IN, &Watch::callback, &late);
    };
    late.pair.makeReadable(); // ready long before it is added
    const unsigned long triggerId = source.addPoll(trigger.pair.fd[0], G_IO_IN, &Watch::callback, &trigger);
    trigger.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return late.calls > 0; }));
    // Strictly later: although its socket was ready all along, the new entry must not run in the
    // iteration that added it.
    EXPECT_GT(late.lastIteration, trigger.lastIteration);
    source.removePoll(triggerId);
    source.removePoll(lateId);
}

TEST(SimpleSource, IdsCountUpAndRemovingTwiceOrUnknownChangesNothing)
{
    SimpleZOL_GlibPollSource source;
    ASSERT_TRUE(source.isValid());
    Watch w1, w2, w3;
    EXPECT_EQ(source.addPoll(w1.pair.fd[0], G_IO_IN, &Watch::callback, &w1), 1u);
    EXPECT_EQ(source.addPoll(w2.pair.fd[0], G_IO_IN, &Watch::callback, &w2), 2u);
    EXPECT_EQ(source.addPoll(w3.pair.fd[0], G_IO_IN, &Watch::callback, &w3), 3u);
    source.removePoll(2);
    // Removing the same id again, or one that was never given out, must leave the entries of w1
    // and w3 in place; both are expected to be called below.
    source.removePoll(2);
    source.removePoll(99);
    // Ids are not reused.
    Watch w4;
    // The fourth entry gets 4, not the free number 2, so a stale id cannot remove a newer entry.
    EXPECT_EQ(source.addPoll(w4.pair.fd[0], G_IO_IN, &Watch::callback, &w4), 4u);
    for (Watch* w : { &w1, &w2, &w3, &w4 })
        w->pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return w1.calls > 0 && w3.calls > 0 && w4.calls > 0; }));
    // Its socket was made readable with the others, so the silence comes from the removal.
    EXPECT_EQ(w2.calls, 0);
}

TEST(SimpleSource, EntryAddedAndRemovedWithinOneDispatchIsNeverCalled)
{
    SimpleZOL_GlibPollSource source;
    Watch trigger, transient;
    transient.pair.makeReadable();
    trigger.onCall = [&](Watch&) {
        // The socket is already readable, so an entry that survived its removal would be called in
        // this dispatch or the next.
        source.removePoll(source.addPoll(transient.pair.fd[0], G_IO_IN, &Watch::callback, &transient));
    };
    const unsigned long id = source.addPoll(trigger.pair.fd[0], G_IO_IN, &Watch::callback, &trigger);
    trigger.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return trigger.calls > 0; }));
    // The second round must not add the entry again. The trigger's second call then proves that
    // one more complete poll took place without calling transient.
    trigger.onCall = nullptr;
    trigger.pair.makeReadable();
    ASSERT_TRUE(waitUntil([&] { return trigger.calls > 1; }));
    EXPECT_EQ(transient.calls, 0);
    source.removePoll(id);
}

} // namespace
