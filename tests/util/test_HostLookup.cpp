/*
 * Checks asynchronous and blocking host name lookup against a fixed hosts table. Each test first
 * calls rerunCurrentTestWithHostsFile and returns at once if that is true, so the checks
 * themselves run in a child process that sees kHosts. Requests go out with a ResultSink as
 * receiver, whose slot collects the answers while waitUntil waits, and the captured log tells
 * whether an answer came from a resolution or from the cache. A LookupService has to exist before
 * an asynchronous request can succeed, and LookupThreadStall holds the service's thread so that
 * requests overlap in a controlled way.
 */
#include "ChildProcess.h"
#include "EventLoopHelpers.h"
#include "HostLookup.h"
#include "HostLookupManager_p.h"
#include "MessageCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace {

// Names the tests resolve; every lookup in the child answers from these lines only.
const QByteArray kHosts = "127.0.0.1 localhost\n"
                          "127.0.0.9 twohost\n"
                          "127.0.0.12 cachedhost\n"
                          "127.0.0.10 multi\n"
                          "::1 multi v6only\n"
                          "127.0.0.11 multi\n"
                          "127.0.0.10 multi\n";

// Entry i of results and entry i of threads belong to the same delivery, because the slot appends
// to both. The lists have no lock, so they must be read in the thread the sink lives in; the
// worker-thread test does that through a blocking queued call.
class ResultSink : public QObject
{
    Q_OBJECT

public:
    QList<QHostInfo> results;
    QList<QThread*> threads;

    // SLOT() yields a text signature, and Qt's normalised form of a const QHostInfo& parameter is
    // plain QHostInfo, so this text matches onResult. The return value is the lookup id, or 0 for
    // a refused request.
    int lookup(const QString& name) { return ZOL_Util::lookupHost(name, this, SLOT(onResult(QHostInfo))); }
    // n is the total since the sink was created, not the number of further answers: with two
    // results already there, waiting for one more means passing 3.
    bool waitForResults(int n)
    {
        return waitUntil([this, n] { return results.size() >= n; });
    }

public slots:
    void onResult(const QHostInfo& info)
    {
        results.append(info);
        threads.append(QThread::currentThread());
    }
};

// Starts host lookup for one test and stops it again, whatever the test's outcome.
struct LookupService
{
    LookupService() { ZOL_initHostLookup(); }
    ~LookupService()
    {
        // The service is stopped before the clock is put back, and the reset keeps a fake clock
        // set by one test case from reaching the next.
        ZOL_cleanupHostLookup();
        ZOL_setHostLookupClock(nullptr);
    }
};

// A running service with a log capture and one receiver.
struct RunningLookup
{
    // Member order matters: the log is created first and destroyed last, so it also captures what
    // the service logs while starting and stopping. The sink goes away before the service does.
    MessageCapture log;
    LookupService service;
    ResultSink sink;
};

// Holds the host-lookup thread in one event, so that nothing resolved can be stored or delivered
// until release: requests made meanwhile certainly meet a resolution in progress.
class LookupThreadStall
{
public:
    // Needs a running service, since the blocking event is posted to the current manager object.
    // With quitAfterwards the thread's event loop also ends once the stall is over.
    explicit LookupThreadStall(bool quitAfterwards = false)
    {
        QMetaObject::invokeMethod(
            HostLookupManager::current(),
            [this, quitAfterwards] {
                // quit() does not interrupt the event it is called from; the loop ends after
                // m_gate has let this event return.
                if (quitAfterwards)
                    QThread::currentThread()->quit();
                m_entered.release();
                m_gate.acquire();
            },
            Qt::QueuedConnection);
        // Without this wait the constructor could return before the thread is held, and a request
        // made next might be resolved and stored too early.
        m_entered.acquire();
    }
    ~LookupThreadStall() { release(); }
    void release()
    {
        // An explicit release followed by the destructor gives the gate a single permit; the flag
        // turns the second call into a no-op.
        if (!m_released)
            m_gate.release();
        m_released = true;
    }

private:
    QSemaphore m_entered;
    QSemaphore m_gate;
    bool m_released = false;
};

QString resolvedLine(const QString& name, const QString& addresses)
{
    return QStringLiteral("HostLookup: looking up %1 done; lookup result: %2").arg(name, addresses);
}

QString cacheLine(const QString& name, const QString& addresses)
{
    return QStringLiteral("HostLookup: %1 found in cache; lookup result: %2").arg(name, addresses);
}

// Counts successful resolutions whatever addresses they gave, since the comparison stops after
// "done". Failures are logged as warnings with other words and do not count here.
int resolutionsOf(const MessageCapture& log, const QString& name)
{
    int n = 0;
    for (const QString& line : log.matching(QtDebugMsg, QString()))
        n += line.startsWith(QStringLiteral("HostLookup: looking up %1 done").arg(name));
    return n;
}

// The list comparison in the tests is sensitive to order, so the texts must stand in the order in
// which the lookup is expected to return the addresses.
QList<QHostAddress> addresses(const QStringList& texts)
{
    QList<QHostAddress> result;
    for (const QString& t : texts)
        result.append(QHostAddress(t));
    return result;
}

// ---- start and stop ----------------------------------------------------------------------------

TEST(HostLookupService, LookupsOutsideTheRunningServiceOrWithoutTargetReturnZero)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    // Lives through both service runs, so its result count carries on from the first run to the
    // second.
    ResultSink sink;
    EXPECT_EQ(sink.lookup("twohost"), 0);
    {
        LookupService service;
        // A missing receiver or a missing slot is refused even though the service runs. Refused
        // calls use up no id: the next valid request still gets 1.
        EXPECT_EQ(ZOL_Util::lookupHost("twohost", nullptr, SLOT(onResult(QHostInfo))), 0);
        EXPECT_EQ(ZOL_Util::lookupHost("twohost", &sink, nullptr), 0);
        // The ids count from the start of the service.
        EXPECT_EQ(sink.lookup("twohost"), 1);
        EXPECT_EQ(sink.lookup("localhost"), 2);
        ASSERT_TRUE(sink.waitForResults(2));
    }
    EXPECT_EQ(sink.lookup("twohost"), 0);
    {
        // A restart begins with id 1 again.
        LookupService service;
        EXPECT_EQ(sink.lookup("twohost"), 1);
        // Three in total: two answers from the first run and one from this run.
        ASSERT_TRUE(sink.waitForResults(3));
    }
    // Gives a surplus delivery the chance to arrive; an answer to a refused call would raise the
    // count above 3.
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.results.size(), 3);
}

// ---- asynchronous lookups ----------------------------------------------------------------------

TEST(HostLookupAsync, NamesDifferingInCaseShareOneResolutionAndAreAnsweredInCallOrder)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    RunningLookup f;
    std::vector<int> ids;
    {
        // Both requests are made while the thread is held, so the second one finds the first still
        // unresolved. The stall must end before the wait below, or no answer could come.
        LookupThreadStall stall;
        ids.push_back(f.sink.lookup("TwoHost"));
        ids.push_back(f.sink.lookup("twohost"));
    }
    ASSERT_TRUE(f.sink.waitForResults(2));
    ASSERT_EQ(ids, (std::vector<int> { 1, 2 }));
    for (int i = 0; i < 2; ++i) {
        const QHostInfo& r = f.sink.results[i];
        EXPECT_EQ(r.lookupId(), ids[size_t(i)]);
        EXPECT_EQ(r.hostName(), QStringLiteral("twohost"));
        EXPECT_EQ(r.error(), QHostInfo::NoError);
        EXPECT_EQ(r.errorString(), QStringLiteral("Success"));
        EXPECT_EQ(r.addresses(), addresses({ "127.0.0.9" }));
        // The resolution happens in the service's threads, but the slot has to run in the thread
        // that owns the sink.
        EXPECT_EQ(f.sink.threads[i], QThread::currentThread());
    }
    EXPECT_EQ(f.log.count(QtDebugMsg, resolvedLine("twohost", "127.0.0.9")), 1);
    // Two answers but one resolution and no cache hit: the second request joined the first instead
    // of starting its own or reading a stored record.
    EXPECT_EQ(resolutionsOf(f.log, "twohost"), 1);
    EXPECT_EQ(f.log.count(QtDebugMsg, "found in cache"), 0);
}

TEST(HostLookupAsync, CachedAnswerComesFromTheEventLoopNeverFromTheCall)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    RunningLookup f;
    f.sink.lookup("twohost");
    ASSERT_TRUE(f.sink.waitForResults(1));

    const int id = f.sink.lookup("TWOHOST");
    EXPECT_EQ(f.sink.results.size(), 1) << "the cached answer was delivered inside the call";
    // The cache line is already logged before the event loop runs again. The cache is therefore
    // consulted inside the call, and just the delivery is put off.
    EXPECT_EQ(f.log.count(QtDebugMsg, cacheLine("twohost", "127.0.0.9")), 1);
    ASSERT_TRUE(f.sink.waitForResults(2));
    EXPECT_EQ(f.sink.results[1].lookupId(), id);
    EXPECT_EQ(f.sink.results[1].addresses(), addresses({ "127.0.0.9" }));
    EXPECT_EQ(resolutionsOf(f.log, "twohost"), 1);
}

// Changed only while no lookup is outstanding: before a case's first request and after its answer
// has arrived.
quint32 s_fakeNow = 0;
quint32 fakeClock()
{
    return s_fakeNow;
}

// The age has to be computed as an unsigned 32-bit difference. An entry stored at 0xFFFFFF00 and
// asked for 59999 ms later sees the clock at 59743, yet the difference is still 59999 and the
// entry counts as fresh; one millisecond more and it has expired.
TEST(HostLookupAsync, CacheEntriesLiveForLessThanSixtySecondsAcrossTheClockWrap)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    struct Case
    {
        quint32 storedAt;
        quint32 age;
        bool cached;
    };
    const Case cases[] = {
        { 1000, 0, true },
        { 1000, 59999, true },
        { 1000, 60000, false },
        { 0xFFFFFF00u, 59999, true }, // the clock wraps in between
        { 0xFFFFFF00u, 60000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored at " << c.storedAt << ", asked after " << c.age << " ms");
        RunningLookup f; // a new service starts with an empty cache
        // Installed after the service starts but before the first request, so the time of storing
        // and the time of asking come from the same clock.
        ZOL_setHostLookupClock(&fakeClock);
        s_fakeNow = c.storedAt;
        f.sink.lookup("cachedhost");
        ASSERT_TRUE(f.sink.waitForResults(1));
        s_fakeNow = c.storedAt + c.age;
        f.sink.lookup("cachedhost");
        ASSERT_TRUE(f.sink.waitForResults(2));
        // A fresh entry shows as one resolution plus one cache line, an expired one as two
        // resolutions and no cache line.
        EXPECT_EQ(resolutionsOf(f.log, "cachedhost"), c.cached ? 1 : 2);
        EXPECT_EQ(f.log.count(QtDebugMsg, cacheLine("cachedhost", "127.0.0.12")), c.cached ? 1 : 0);
        EXPECT_EQ(f.sink.results[1].addresses(), addresses({ "127.0.0.12" }));
    }
}

TEST(HostLookupAsync, UnresolvableNamesFailWithHostNotFoundAndAreNotCached)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    // A reserved name that exists nowhere, and a name with IPv6 addresses only.
    for (const QString& name : { QStringLiteral("no-such-host.invalid"), QStringLiteral("v6only") }) {
        SCOPED_TRACE(name.toStdString());
        RunningLookup f;
        {
            LookupThreadStall stall;
            f.sink.lookup(name);
            f.sink.lookup(name);
        }
        // The overlapping requests share one failed resolution: both get their own id, 1 and 2,
        // but the warning is logged once. For v6only the resolver does find ::1, but dropping IPv6
        // leaves an empty list, which is reported as not found.
        ASSERT_TRUE(f.sink.waitForResults(2));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(f.sink.results[i].lookupId(), i + 1);
            EXPECT_EQ(f.sink.results[i].error(), QHostInfo::HostNotFound);
            EXPECT_EQ(f.sink.results[i].errorString(), QStringLiteral("Host not found"));
            EXPECT_TRUE(f.sink.results[i].addresses().isEmpty());
        }
        const QString warning = QStringLiteral("HostLookup: looking up %1 failed: Host not found").arg(name);
        EXPECT_EQ(f.log.count(QtWarningMsg, warning), 1);

        // Not cached: the next request resolves again.
        f.sink.lookup(name);
        ASSERT_TRUE(f.sink.waitForResults(3));
        EXPECT_EQ(f.sink.results[2].error(), QHostInfo::HostNotFound);
        EXPECT_EQ(f.log.count(QtWarningMsg, warning), 2);
    }
}

TEST(HostLookupAsync, ResultReachesTheReceiversOwnThread)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    LookupService service;
    QThread worker;
    // Created without a parent because Qt does not move an object that has one to another thread.
    // It is deleted through deleteLater further down.
    auto* sink = new ResultSink;
    sink->moveToThread(&worker);
    worker.start();
    const int id = ZOL_Util::lookupHost("twohost", sink, SLOT(onResult(QHostInfo)));
    QHostInfo result;
    QThread* deliveredIn = nullptr;
    // The sink belongs to the worker, so each poll runs a lambda there and blocks until it is
    // done; the captured locals are then written before they are read here. A blocking queued call
    // to an object of the calling thread would deadlock.
    ASSERT_TRUE(waitUntil([&] {
        bool done = false;
        QMetaObject::invokeMethod(
            sink,
            [&] {
                if ((done = !sink->results.isEmpty())) {
                    result = sink->results.front();
                    deliveredIn = sink->threads.front();
                }
            },
            Qt::BlockingQueuedConnection);
        return done;
    }));
    EXPECT_EQ(result.lookupId(), id);
    EXPECT_EQ(deliveredIn, &worker);
    // Connected before quit() so that finished triggers the deletion. Qt still handles deferred
    // deletions while a thread ends, so the sink dies in its own thread before wait() returns.
    QObject::connect(&worker, &QThread::finished, sink, &QObject::deleteLater);
    worker.quit();
    worker.wait();
}

TEST(HostLookupAsync, NothingIsDeliveredToADestroyedReceiverOrAfterTheServiceStopped)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    MessageCapture log;
    ResultSink survivor;
    {
        LookupService service;
        auto* doomed = new ResultSink;
        {
            LookupThreadStall stall;
            doomed->lookup("twohost");
            // Deleted while its request is held up, so the answer finds no receiver once the stall
            // ends.
            delete doomed;
        }
        // A resolution still waiting for the lookup thread when the service stops is dropped.
        LookupThreadStall stall(true);
        survivor.lookup("multi");
        // The "done" line appears although the lookup thread is held, so resolving takes place
        // elsewhere and just the result waits for that thread.
        ASSERT_TRUE(waitUntil([&] { return resolutionsOf(log, "multi") == 1; }));
        stall.release();
    }
    // Let anything that might still arrive arrive.
    ResultSink marker;
    // Qt delivers queued events of equal priority in posting order within a thread. Once the
    // marker's event has arrived, an answer posted earlier to survivor would have arrived too.
    QMetaObject::invokeMethod(&marker, "onResult", Qt::QueuedConnection, Q_ARG(QHostInfo, QHostInfo()));
    ASSERT_TRUE(waitUntil([&] { return !marker.results.isEmpty(); }));
    EXPECT_TRUE(survivor.results.isEmpty());
}

// ---- blocking lookups and the resolution itself ----------------------------------------------

TEST(HostLookupBlocking, ResolvesIpv4AddressesOnceEachAndLiteralsByReverseLookup)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    struct Case
    {
        const char* name;
        const char* hostName;
        QStringList addresses;
        bool resolvedByName; // went through getaddrinfo (logged)
    };
    // In kHosts the line for ::1 names multi first and v6only second, so the reverse lookup is
    // expected to give multi. A literal keeps its IPv6 address, unlike the IPv6 results of a name.
    const Case cases[] = {
        { "TwoHost", "twohost", { "127.0.0.9" }, true },
        // IPv6 results of a name are dropped; repeated addresses are listed once, in order.
        { "multi", "multi", { "127.0.0.10", "127.0.0.11" }, true },
        // Literals never reach getaddrinfo; the name comes from the reverse lookup, or is the numeric text.
        { "127.0.0.1", "localhost", { "127.0.0.1" }, false },
        { "127.0.0.77", "127.0.0.77", { "127.0.0.77" }, false },
        { "::1", "multi", { "::1" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture log;
        const QHostInfo info = ZOL_Util::hostInfoFromName(c.name);
        // A blocking lookup that was resolved or read from a literal carries no request id, which
        // QHostInfo shows as -1.
        EXPECT_EQ(info.lookupId(), -1);
        EXPECT_EQ(info.error(), QHostInfo::NoError);
        EXPECT_EQ(info.hostName(), QString::fromLatin1(c.hostName));
        EXPECT_EQ(info.addresses(), addresses(c.addresses));
        // The service is not running, so no cache lines can add to the count: one line for a name,
        // none for a literal.
        EXPECT_EQ(log.matching(QtDebugMsg, QString()).size(), c.resolvedByName ? 1 : 0);
        EXPECT_TRUE(log.matching(QtWarningMsg, QString()).isEmpty());
    }
}

TEST(HostLookupBlocking, SharesTheCacheOnlyWhileTheServiceRuns)
{
    if (rerunCurrentTestWithHostsFile(kHosts))
        return;
    MessageCapture log;
    // Stopped: resolves without filling a cache.
    EXPECT_EQ(ZOL_Util::hostInfoFromName("twohost").addresses(), addresses({ "127.0.0.9" }));
    LookupService service;
    ResultSink sink;
    sink.lookup("twohost");
    ASSERT_TRUE(sink.waitForResults(1));
    // One resolution is the blocking call made before the start, the other the first asynchronous
    // request. The earlier answer was not kept.
    EXPECT_EQ(resolutionsOf(log, "twohost"), 2);

    // Running: answered from the cache, with the id the cached record carries: none after a
    // resolution, the id of the last lookup answered from the cache afterwards.
    QHostInfo cached = ZOL_Util::hostInfoFromName("TWOHOST");
    EXPECT_EQ(cached.lookupId(), -1);
    EXPECT_EQ(cached.addresses(), addresses({ "127.0.0.9" }));
    const int cachedId = sink.lookup("twohost");
    ASSERT_TRUE(sink.waitForResults(2));
    EXPECT_EQ(ZOL_Util::hostInfoFromName("twohost").lookupId(), cachedId);
    EXPECT_EQ(resolutionsOf(log, "twohost"), 2);

    // A blocking resolution fills the cache for the asynchronous lookup.
    EXPECT_EQ(ZOL_Util::hostInfoFromName("multi").lookupId(), -1);
    sink.lookup("multi");
    EXPECT_EQ(log.count(QtDebugMsg, cacheLine("multi", "127.0.0.10, 127.0.0.11")), 1);
    ASSERT_TRUE(sink.waitForResults(3));
    // The one resolution is the blocking call's; the asynchronous request after it added just a
    // cache line.
    EXPECT_EQ(resolutionsOf(log, "multi"), 1);
}

} // namespace

#include "test_HostLookup.moc"
