// The SOAP HTTP transport against the fake camera: device threads and connections as the camera's
// request log and /proc/self/task show them, waits, cancellation, failures, the debug output, the
// request deadline and the bound on answers.

#include "onvif/OnvifLogText_p.h"
#include "onvif/OnvifSoapWorker_p.h"

#include "ChildEntry.h"
#include "ChildProcess.h"
#include "EventLoopHelpers.h"
#include "FakeCamera.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "NetworkNamespace.h"
#include "OnvifTestService.h"
#include "OnvifTestText.h"
#include "OwnedProcess.h"
#include "ZOL_UtilInit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace OnvifTestText;

// What the callers pass for "no limit".
const unsigned long kNoLimit = 0xFFFFFFFFul;

// The first argument is the header content and is empty here, so these requests carry no security
// header. Tests of the transport need a valid request, not a particular one.
QString timeRequest()
{
    return envelope(QString(), operation(kDeviceNs, QStringLiteral("GetSystemDateAndTime")));
}

QString timeAction()
{
    return action(kDeviceNs, QStringLiteral("GetSystemDateAndTime"));
}

// Returns a handle that has not been started, so a test can prepare several and then start them
// together. User and password are for HTTP authentication. Resetting the pointer deletes the
// handle, which also withdraws a request that is still open.
std::unique_ptr<OnvifSoapWorker> timeHandle(const QString& url, const QString& user = QString(),
    const QString& password = QString())
{
    return std::make_unique<OnvifSoapWorker>(QUrl(url), timeAction(), timeRequest(), user, password, false);
}

// Device threads of the process, by the name the system shows for them.
int deviceThreads()
{
    // Reads the thread names from /proc instead of asking the class, so it can contradict
    // deviceWorkerCount. Linux keeps at most 15 characters of a thread name, and OnvifSoapDevice
    // has exactly 15, so it is compared whole.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The file ends with a newline, which trimmed removes. A thread that ends between the
        // listing and this open has no file any more and is skipped.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "OnvifSoapDevice")
            ++count;
    }
    return count;
}

QList<QJsonObject> timeLog(FakeCamera& camera)
{
    return FakeCameraLog::forOperation(camera.log(), QStringLiteral("GetSystemDateAndTime"));
}

// The camera's number for the connection a request came in on. Tests compare these numbers with
// each other to see whether a connection was reused; a missing entry would read as 0.
int connectionOf(const QJsonObject& entry)
{
    return entry.value(QStringLiteral("conn")).toInt();
}

// Unlike the fixture of the request tests, this one does not switch authentication off. Tests that
// send GetCapabilities do so themselves through the "*" entry.
class SoapTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString problem;
        ASSERT_TRUE(camera.start(&problem)) << problem.toStdString();
    }

    FakeCamera camera;
};

// Runs each function in a thread of its own (which creates, uses and deletes its handles there)
// and waits for all of them. A hang is ended by cancelling every request, and reported.
void runThreadsWithWatchdog(std::vector<std::function<void()>> functions)
{
    // Atomic because each thread adds to it while the calling thread polls it. The threads hold it
    // by reference, so all of them must be joined before this function returns.
    std::atomic<int> done { 0 };
    std::vector<std::thread> threads;
    for (auto& function : functions)
        threads.emplace_back([&done, function] {
            function();
            ++done;
        });
    // Compares with the number of threads, so it becomes true once each function has returned. The
    // limit of 20 seconds lies far above the delays the callers set, so reaching it means that a
    // wait hangs.
    const bool inTime = waitUntil([&] { return done == int(threads.size()); }, 20000);
    EXPECT_TRUE(inTime) << "the waits did not return: cancelling";
    // Without the cancellation the joins below would block for good on a thread that never leaves
    // its wait, and the failure would not be reported.
    if (!inTime)
        OnvifSoapWorker::cancelAllPendingRequests();
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

TEST(SoapTransportDevices, OverlappingRequestsShareTheThreadAndConnectionOfTheirHostAndPort)
{
    // A true result means that the test has been run inside a network namespace and this outer
    // call has nothing left to do. There the ports 80 and 8080 can be used without touching those
    // of the host, and the hosts file settles what localhost resolves to.
    if (runCurrentTestInNamespace([](NetworkNamespace& ns) {
            return ns.writeEtcFile(QStringLiteral("hosts"), "127.0.0.1 localhost\n");
        }))
        return;

    ZOL_UtilScopedInit util;
    FakeCamera camera;
    QString problem;
    ASSERT_TRUE(camera.start(&problem, { 80, 8080 })) << problem.toStdString();
    // Slow answers keep the three requests overlapping.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 0.3 } }));

    {
        // Differs from the next address in letter case and in the explicit port. Both have to end
        // up as the same device, since host names ignore case and 80 is the default port of http.
        auto upper = timeHandle(QStringLiteral("http://LocalHost:80/onvif/device_service"));
        auto noPort = timeHandle(QStringLiteral("http://localhost/onvif/device_service"));
        auto other = timeHandle(QStringLiteral("http://localhost:8080/onvif/device_service"));
        upper->start();
        noPort->start();
        other->start();
        // Three requests, two devices: localhost with port 80, used twice, and localhost with port
        // 8080. The count of the class and the thread list of the system must agree.
        EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 2);
        EXPECT_EQ(deviceThreads(), 2);
        for (auto* handle : { upper.get(), noPort.get(), other.get() }) {
            EXPECT_TRUE(handle->wait(kNoLimit));
            EXPECT_EQ(handle->getRequestReponse().statusCode, 200);
        }
    }
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);
    // A joined thread leaves the task list a moment after its join returns.
    EXPECT_TRUE(waitUntil([] { return deviceThreads() == 0; }));

    const QList<QJsonObject> log = timeLog(camera);
    ASSERT_EQ(log.size(), 3);
    QList<QJsonObject> on80;
    QList<QJsonObject> on8080;
    // Sorts the requests by the camera port they arrived on. The conditional yields one of the two
    // lists itself, not a copy, so the append goes to the right one.
    for (const QJsonObject& entry : log)
        (entry.value(QStringLiteral("local_port")).toInt() == 80 ? on80 : on8080) << entry;
    ASSERT_EQ(on80.size(), 2);
    ASSERT_EQ(on8080.size(), 1);
    // The two requests for port 80 came over one connection, although their addresses were written
    // differently.
    EXPECT_EQ(connectionOf(on80.at(0)), connectionOf(on80.at(1)));
    EXPECT_NE(connectionOf(on80.at(0)), connectionOf(on8080.at(0)));
    // The Host header carries the lower-case name and leaves the default port out, even for the
    // request whose address named port 80. The other port has to be stated.
    EXPECT_EQ(FakeCameraLog::header(on80.at(0), QStringLiteral("Host")), QStringLiteral("localhost"));
    EXPECT_EQ(FakeCameraLog::header(on8080.at(0), QStringLiteral("Host")), QStringLiteral("localhost:8080"));
}

TEST_F(SoapTransport, RequestTargetKeepsQueryAndFragment)
{
    struct Row
    {
        const char* path;
        const char* requestLine;
    };
    // The second row shows that a fragment is sent along and gets a question mark before it when
    // there is no query. In the third row %5F arrives as an underscore, and in the last an empty
    // path becomes a single slash.
    const Row rows[] = {
        { "/onvif/device_service?x=1&y=2", "POST /onvif/device_service?x=1&y=2 HTTP/1.1" },
        { "/onvif/device_service#frag", "POST /onvif/device_service?#frag HTTP/1.1" },
        { "/onvif/device%5Fservice?a=b#f", "POST /onvif/device_service?a=b#f HTTP/1.1" },
        { "", "POST / HTTP/1.1" },
    };
    // Each request is awaited before the next one starts, so the entries in the log have the order
    // of the rows and can be compared by index below.
    for (const Row& row : rows) {
        auto handle = timeHandle(camera.url(QLatin1String(row.path)));
        handle->start();
        EXPECT_TRUE(handle->wait(kNoLimit));
        EXPECT_EQ(handle->getRequestReponse().statusCode, 200) << row.path;
    }
    const QList<QJsonObject> log = timeLog(camera);
    ASSERT_EQ(log.size(), int(std::size(rows)));
    for (int i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log.at(i).value(QStringLiteral("line")).toString(), QLatin1String(rows[i].requestLine));
        EXPECT_EQ(FakeCameraLog::header(log.at(i), QStringLiteral("Content-Type")),
            QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1\"").arg(timeAction()));
    }
}

TEST_F(SoapTransport, WaitAndResponseFollowTheRequest)
{
    // Gives the checks between start and the long wait 400 ms in which the request is certain to
    // be unanswered.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 0.4 } }));
    auto handle = timeHandle(camera.url());
    int finished = 0;
    QObject::connect(handle.get(), &OnvifSoapWorker::workerFinished, [&](int id) {
        EXPECT_EQ(id, handle->getRequestId());
        ++finished;
    });

    EXPECT_TRUE(handle->wait(0)) << "no device thread yet";
    handle->start();
    // Called twice on purpose. The second call must not post the request again, which the size of
    // the log confirms at the end.
    handle->start();
    // With a limit of 0 the call only asks for the current state and returns at once. Before the
    // start the same call gave true, because there was nothing to wait for.
    EXPECT_FALSE(handle->wait(0));
    EXPECT_TRUE(handle->isRunning());
    OnvifSoapResponseData pending = handle->getRequestReponse();
    EXPECT_EQ(pending.requestId, handle->getRequestId());
    // The status reported while no answer is there yet. It sets an open request apart from a
    // failed one, which reports 444.
    EXPECT_EQ(pending.statusCode, 102);
    EXPECT_TRUE(pending.response.isEmpty());

    EXPECT_TRUE(handle->wait(kNoLimit));
    EXPECT_FALSE(handle->isRunning());
    EXPECT_TRUE(handle->wait(0));
    const OnvifSoapResponseData answer = handle->getRequestReponse();
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_TRUE(answer.response.contains(QLatin1String("GetSystemDateAndTimeResponse")));
    EXPECT_EQ(answer.peerAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(answer.localAddress, QHostAddress(QHostAddress::LocalHost));
    // The signal may reach this thread later than the wait returns, so the event loop has to run
    // before the count is checked.
    EXPECT_TRUE(waitUntil([&] { return finished == 1; }));

    // Started twice, posted once.
    EXPECT_EQ(timeLog(camera).size(), 1);
}

TEST_F(SoapTransport, CancelGivesStatus444UntilALateAnswerReplacesIt)
{
    // An answered request that nobody has read yet keeps its answer through the cancellation.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("*"), { { QStringLiteral("auth"), false } }));
    // A different operation from the slow request below, so that the two can be given different
    // delays and told apart by their answers.
    OnvifSoapWorker answered(QUrl(camera.url()), action(kDeviceNs, QStringLiteral("GetCapabilities")),
        envelope(QString(), operation(kDeviceNs, QStringLiteral("GetCapabilities"))), QString(), QString(), false);
    answered.start();
    ASSERT_TRUE(answered.wait(kNoLimit));

    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 0.5 } }));
    auto handle = timeHandle(camera.url());
    int finished = 0;
    QObject::connect(handle.get(), &OnvifSoapWorker::workerFinished, [&](int) { ++finished; });
    handle->start();

    // Acts on all handles at once and not on a single one. It is called while one request is
    // answered but unread and the other is still open, so both cases are covered by one call.
    OnvifSoapWorker::cancelAllPendingRequests();
    const OnvifSoapResponseData kept = answered.getRequestReponse();
    EXPECT_EQ(kept.statusCode, 200);
    EXPECT_TRUE(kept.response.contains(QLatin1String("GetCapabilitiesResponse")));
    // Even without a limit this returns, because the cancellation ends the wait. The camera
    // answers after 0.5 s, and the status checked next shows that no answer was waited for.
    EXPECT_TRUE(handle->wait(kNoLimit));
    EXPECT_FALSE(handle->isRunning());
    OnvifSoapResponseData cancelled = handle->getRequestReponse();
    EXPECT_EQ(cancelled.statusCode, 444);
    EXPECT_TRUE(cancelled.response.isEmpty());
    EXPECT_EQ(finished, 0) << "a cancellation is not signalled";

    // The cancellation released the waiter but did not take the request off the wire. The answer
    // still arrives, raises the signal and replaces the 444, so a reader must not take that status
    // as final here.
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    const OnvifSoapResponseData late = handle->getRequestReponse();
    EXPECT_EQ(late.statusCode, 200);
    EXPECT_TRUE(late.response.contains(QLatin1String("GetSystemDateAndTimeResponse")));
}

TEST_F(SoapTransport, ConnectionResetFailsEveryQueuedRequest)
{
    // The first request is answered by a reset once the other two are queued behind it.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"),
        { { QStringLiteral("delay"), 0.6 }, { QStringLiteral("reset"), 1 } }));
    // Fetched once before the threads start, so they share a plain string and do not use the
    // camera object from several threads.
    const QString url = camera.url();
    // Given their full size in advance, so each thread writes an element of its own and needs no
    // lock. The waits are kept as int because vector of bool packs its elements into shared words,
    // and -1 marks a wait that never returned.
    std::vector<int> statuses(3, 0);
    std::vector<int> waits(3, -1);
    std::vector<std::function<void()>> waiters;
    // The index is captured by value. By reference, the threads would read a loop variable that
    // has already changed or gone.
    for (int i = 0; i < 3; ++i)
        waiters.push_back([&, i] {
            auto handle = timeHandle(url);
            handle->start();
            waits[size_t(i)] = handle->wait(kNoLimit);
            statuses[size_t(i)] = handle->getRequestReponse().statusCode;
        });
    runThreadsWithWatchdog(waiters);
    EXPECT_EQ(statuses, std::vector<int>({ 444, 444, 444 }));
    EXPECT_EQ(waits, std::vector<int>({ 1, 1, 1 }));

    const QList<QJsonObject> log = timeLog(camera);
    // One request reached the camera, yet all three failed. The two queued behind it are given up
    // with the connection and not sent again on a new one.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log.at(0).value(QStringLiteral("answer")).toString(), QStringLiteral("reset"));
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);
}

TEST_F(SoapTransport, RequestGivenUpAfterThreeClosesFailsWithoutTimeLimit)
{
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("close"), 3 } }));
    const QString url = camera.url();
    int status = 0;
    bool waited = false;
    // The wait has no limit, so it returns only because the transport itself gives the request up.
    // The watchdog keeps the test from hanging should that not happen.
    runThreadsWithWatchdog({ [&] {
        auto handle = timeHandle(url);
        handle->start();
        waited = handle->wait(kNoLimit);
        status = handle->getRequestReponse().statusCode;
    } });
    EXPECT_TRUE(waited);
    EXPECT_EQ(status, 444);

    const QList<QJsonObject> log = timeLog(camera);
    // Three closes lead to three attempts, and the sizes show that each used a connection of its
    // own. After the third the request fails with 444.
    ASSERT_EQ(log.size(), 3);
    QSet<int> connections;
    for (const QJsonObject& entry : log) {
        EXPECT_EQ(entry.value(QStringLiteral("answer")).toString(), QStringLiteral("closed"));
        connections.insert(connectionOf(entry));
    }
    EXPECT_EQ(connections.size(), 3);
}

TEST_F(SoapTransport, DeviceThreadEndsWithItsLastUnansweredHandle)
{
    ASSERT_TRUE(camera.setOperation(QStringLiteral("*"), { { QStringLiteral("auth"), false } }));
    auto first = timeHandle(camera.url());
    first->start();
    ASSERT_TRUE(first->wait(kNoLimit));
    EXPECT_EQ(deviceThreads(), 1);
    // The answer was never fetched with getRequestReponse, so it is the deletion of the handle and
    // not the reading that ends the device thread here.
    first.reset();
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);
    // A joined thread leaves the task list a moment after its join returns.
    EXPECT_TRUE(waitUntil([] { return deviceThreads() == 0; }));

    // A slow request keeps the thread while a later one is withdrawn before it was sent.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetCapabilities"), { { QStringLiteral("delay"), 0.5 } }));
    OnvifSoapWorker slow(QUrl(camera.url()), action(kDeviceNs, QStringLiteral("GetCapabilities")),
        envelope(QString(), operation(kDeviceNs, QStringLiteral("GetCapabilities"))), QString(), QString(), false);
    slow.start();
    auto withdrawn = timeHandle(camera.url());
    // Started and deleted at once, while the slow request holds the connection. It is still in the
    // queue at this moment, so it can be taken out before anything is sent.
    withdrawn->start();
    withdrawn.reset();
    // Stays at one because the slow request still needs the thread. Deleting the other handle must
    // not end it.
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 1);
    EXPECT_TRUE(slow.wait(kNoLimit));
    EXPECT_EQ(slow.getRequestReponse().statusCode, 200);

    const QJsonArray log = camera.log();
    // The two entries are the request of the first handle and the slow one. They came over
    // different connections, since the first thread had closed its connection when it ended.
    ASSERT_EQ(log.size(), 2) << "the withdrawn request was never sent";
    EXPECT_NE(connectionOf(log.at(0).toObject()), connectionOf(log.at(1).toObject()))
        << "a new device thread connects again";
}

TEST_F(SoapTransport, AnswerStaysReadableWhenAnotherHandleOfTheDeviceGoes)
{
    auto first = timeHandle(camera.url());
    auto second = timeHandle(camera.url());
    first->start();
    second->start();
    ASSERT_TRUE(first->wait(kNoLimit));
    ASSERT_TRUE(second->wait(kNoLimit));
    // Both answered, neither awaited: deleting one must not take the other's answer along.
    first.reset();
    // The thread stays for the second handle even though its request is already answered. Its
    // unread answer depends on it until that handle goes too.
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 1);
    EXPECT_TRUE(second->wait(0));
    const OnvifSoapResponseData answer = second->getRequestReponse();
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_TRUE(answer.response.contains(QLatin1String("GetSystemDateAndTimeResponse")));
    second.reset();
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);
}

TEST(SoapTransportIds, IdAfterTheLargestIntIsOne)
{
    // Counted through: the last id is 2147483646, the next is 2147483647, the largest int. The
    // handle built afterwards takes 1, so neither zero nor a negative id is given out, and the
    // following call returns 2.
    OnvifSoapWorker::setLastRequestId(2147483646);
    EXPECT_EQ(OnvifSoapWorker::getNextRequestId(), 2147483647);
    // Building a handle already takes an id. It is never started, so nothing is sent to this
    // address.
    OnvifSoapWorker handle(QUrl(QStringLiteral("http://127.0.0.1:9/")), QString(), QString(), QString(), QString(), false);
    EXPECT_EQ(handle.getRequestId(), 1);
    EXPECT_EQ(OnvifSoapWorker::getNextRequestId(), 2);
}

TEST_F(SoapTransport, DigestChallengeIsAnsweredAndNeverWithBasic)
{
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("digest"), true } }));
    ASSERT_TRUE(camera.setUsers({ { QStringLiteral("operator"), QStringLiteral("s3cret") } }));
    struct Row
    {
        const char* password;
        int status;
    };
    // Both rows start without credentials on the wire and get a challenge. The right password then
    // gives 200, while the wrong one ends with the camera's 401 and not with a transport error.
    const Row rows[] = {
        { "s3cret", 200 },
        { "wrong", 401 },
    };
    for (const Row& row : rows) {
        auto handle = timeHandle(camera.url(), QStringLiteral("operator"), QLatin1String(row.password));
        handle->start();
        EXPECT_TRUE(handle->wait(kNoLimit));
        EXPECT_EQ(handle->getRequestReponse().statusCode, row.status) << row.password;
    }
    const QList<QJsonObject> log = timeLog(camera);
    // Two rows with at least two exchanges each, the challenged one and the one that answers it.
    // It is a lower bound, as a refused password may lead to further attempts. The first two
    // entries belong to the row with the right password.
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.at(0).value(QStringLiteral("auth")).toArray().at(0).toString(), QStringLiteral("digest-missing"));
    EXPECT_EQ(log.at(1).value(QStringLiteral("auth")).toArray().at(0).toString(), QStringLiteral("digest-ok"));
    for (const QJsonObject& entry : log) {
        EXPECT_NE(entry.value(QStringLiteral("auth")).toArray().at(0).toString(), QStringLiteral("basic"));
        EXPECT_FALSE(FakeCameraLog::header(entry, QStringLiteral("Authorization")).startsWith(QLatin1String("Basic")));
    }
}

TEST_F(SoapTransport, DebugOutputCarriesNoSecrets)
{
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("digest"), true } }));
    ASSERT_TRUE(camera.setUsers({ { QStringLiteral("operator"), QStringLiteral("httpSecret1") } }));
    // Fixed text in place of a computed digest. The camera checks HTTP digest in this test, and
    // the search below needs values that can be recognised in a message.
    const QString digest = QStringLiteral("dIgEsTdIgEsTdIgEsTdIgEsT123=");
    const QString nonce = QStringLiteral("nOnCeNoNcEnOnCeNoNcEnOnCeNoNcE12");
    const QString content = envelope(usernameToken(QStringLiteral("operator"), digest, nonce,
                                         QStringLiteral("2020-01-01T00:00:00.000Z")),
        operation(kDeviceNs, QStringLiteral("GetSystemDateAndTime")));
    QUrl url(camera.url());
    url.setUserInfo(QStringLiteral("viewer:urlSecret2"));

    // Begins before the handle exists and is read after it is gone, so messages from its
    // construction and deletion are searched as well.
    LogCapture log;
    {
        OnvifSoapWorker handle(url, timeAction(), content, QStringLiteral("operator"), QStringLiteral("httpSecret1"),
            false);
        handle.start();
        EXPECT_TRUE(handle.wait(kNoLimit));
        EXPECT_EQ(handle.getRequestReponse().statusCode, 200);
    }
    const QStringList messages = log.messages(QtDebugMsg);
    // Guards the loops below: with no messages at all they would pass without having checked
    // anything.
    ASSERT_FALSE(messages.isEmpty());
    for (const QString& secret : { QStringLiteral("httpSecret1"), QStringLiteral("urlSecret2"), digest, nonce }) {
        for (const QString& message : messages)
            EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
    // The masking has to keep the element and its attributes and replace the content alone.
    // Together with the search above, this shows that the envelope was logged and not simply left
    // out.
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("#PasswordDigest\">***</Password>")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("#Base64Binary\">***</Nonce>")));
    EXPECT_TRUE(log.contains(QtDebugMsg,
        QStringLiteral("OnvifSoapWorker_::_setReponseData: URI: http://127.0.0.1:%1/onvif/device_service\nSTATUS: 200")
            .arg(camera.port())));
}

TEST(OnvifLogText, MasksPasswordAndNonceContents)
{
    struct Row
    {
        const char* text;
        const char* masked;
    };
    // The rows cover an attribute, a namespace prefix, content across two lines and a space in the
    // closing tag. PasswordHint has to stay, so the name must match as a whole, and an empty
    // element has nothing to replace.
    const Row rows[] = {
        { "<Password Type=\"x#PasswordDigest\">abc=</Password>", "<Password Type=\"x#PasswordDigest\">***</Password>" },
        { "<wsse:Nonce EncodingType=\"b\">n1</wsse:Nonce><wsse:Password>p</wsse:Password>",
            "<wsse:Nonce EncodingType=\"b\">***</wsse:Nonce><wsse:Password>***</wsse:Password>" },
        { "<Password>multi\nline</Password >", "<Password>***</Password >" },
        { "<PasswordHint>keep</PasswordHint><Password/>", "<PasswordHint>keep</PasswordHint><Password/>" },
        { "<Username>u</Username>", "<Username>u</Username>" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(OnvifLogText::maskedEnvelope(QLatin1String(row.text)), QLatin1String(row.masked)) << row.text;
    EXPECT_EQ(OnvifLogText::url(QUrl(QStringLiteral("http://u:p@host:8080/a?b"))), QStringLiteral("http://host:8080/a?b"));
}

// Starts a request that the camera holds and leaves the process without deleting its handle: the
// device thread is still in the map when the library goes.
ZOL_TEST_CHILD_ENTRY(leaveWithRequestOnTheWire)
{
    // Created with new so that no destructor withdraws the request when this function returns. The
    // address comes from the parent as the first argument.
    auto* handle = new OnvifSoapWorker(QUrl(arguments.value(0)), timeAction(), timeRequest(), QString(), QString(), false);
    handle->start();
    // A wait that returns true here means the request has already ended and the test would prove
    // nothing. Exit code 2 tells the parent of that case, while 0 means that the request was still
    // open on leaving.
    if (handle->wait(300))
        return 2;
    // Not a leak: the handle stays reachable until the process is gone.
    static OnvifSoapWorker* const kept = handle;
    Q_UNUSED(kept);
    return 0;
}

TEST_F(SoapTransport, DeviceThreadStillRunningAtUnloadIsJoined)
{
    // Twenty seconds, longer than the 15 the parent allows the child. If the exit had to wait for
    // the answer, the child would miss its limit.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 20 } }));
    OwnedProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    child.start(zolChildProgram(), zolChildArguments("leaveWithRequestOnTheWire", { camera.url() }));
    ASSERT_TRUE(child.waitForFinished(15000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Printed by the device thread as it leaves its loop. It shows that the thread came to a
    // regular end, which the exit code alone would not tell.
    EXPECT_TRUE(output.contains(QLatin1String("OnvifSoapWorker_::run: leaving worker thread for device")))
        << output.toStdString();
    EXPECT_LT(timer.elapsed(), 15000) << "the join does not wait for the held answer";
}

TEST(OnvifLimits, Defaults)
{
    const OnvifLimits limits;
    EXPECT_EQ(limits.maxAnswerBytes, 4 * 1024 * 1024);
    EXPECT_EQ(limits.requestDeadlineMs, 30000);
    EXPECT_EQ(limits.maxQueuedDiscoveryReplies, 1024);
    // The limits in force must equal those of a newly built object. A test that changed them and
    // did not restore them would make these checks fail if it ran earlier in the same process.
    const OnvifLimits current = onvifLimits();
    EXPECT_EQ(current.maxAnswerBytes, limits.maxAnswerBytes);
    EXPECT_EQ(current.requestDeadlineMs, limits.requestDeadlineMs);
    EXPECT_EQ(current.maxQueuedDiscoveryReplies, limits.maxQueuedDiscoveryReplies);
}

// A camera that takes a request and never answers: at the deadline the request fails with 444,
// its connection is closed and the request queued behind it goes out on a new one and is answered.
TEST_F(SoapTransport, DeadlineFailsAnUnansweredRequestAndFreesTheCamera)
{
    OnvifLimits limits;
    limits.requestDeadlineMs = 1200;
    // Created before the workers and therefore destroyed after them, so the shortened deadline
    // holds for their whole life and the earlier limits return at the end of the test.
    ScopedOnvifLimits scoped(limits);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("*"), { { QStringLiteral("auth"), false } }));
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetCapabilities"), { { QStringLiteral("delay"), 3600 } }));
    LogCapture log;
    OnvifSoapWorker silent(QUrl(camera.url()), action(kDeviceNs, QStringLiteral("GetCapabilities")),
        envelope(QString(), operation(kDeviceNs, QStringLiteral("GetCapabilities"))), QString(), QString(), false);
    QElapsedTimer clock;
    clock.start();
    silent.start();
    auto behind = timeHandle(camera.url());
    // Queued behind the silent request on the same device. Its answer shows that the deadline also
    // frees the queue and does not merely fail the one request.
    behind->start();

    EXPECT_TRUE(silent.wait(kNoLimit));
    const qint64 failedAfter = clock.elapsed();
    EXPECT_EQ(silent.getRequestReponse().statusCode, 444);
    // Fifty milliseconds of slack below the 1200 ms deadline allow for coarse timers. The status
    // is the same 444 that a broken connection gives.
    EXPECT_GE(failedAfter, 1150) << "not before the deadline";
    EXPECT_TRUE(behind->wait(kNoLimit));
    const OnvifSoapResponseData answer = behind->getRequestReponse();
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_TRUE(answer.response.contains(QLatin1String("GetSystemDateAndTimeResponse")));
    // The bound is 6200 ms from the first start: the deadline and five seconds for connecting
    // again and answering.
    EXPECT_LT(clock.elapsed(), 1200 + 5000) << "the request behind went at the deadline, not on its own";

    const QJsonArray requests = camera.log();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_NE(connectionOf(requests.at(0).toObject()), connectionOf(requests.at(1).toObject()));
    EXPECT_TRUE(log.contains(QtWarningMsg,
        QStringLiteral("OnvifSoapWorker_::_expire: no answer from %1 in time; the request fails").arg(camera.url())));
}

// The whole answer is refused once its announced length or its body passes the bound (4 MiB by
// default), as a transport error (444), and the refusal keeps the peak memory of the request
// within a few MB of a small answer's, whatever the framing.
TEST_F(SoapTransport, AnswersAboveTheBoundFailAsTransportErrors)
{
    // Sends one request with the given settings and returns its answer. The probe starts before
    // the handle is made and is read after it is deleted, so the peak covers its whole life. The
    // checks are EXPECT because the lambda returns a value.
    const auto ask = [&](const QJsonObject& knobs, std::size_t* peak) {
        EXPECT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), knobs));
        const HeapProbe::PeakMemory memory;
        auto handle = timeHandle(camera.url());
        handle->start();
        EXPECT_TRUE(handle->wait(kNoLimit));
        const OnvifSoapResponseData answer = handle->getRequestReponse();
        handle.reset();
        if (peak)
            *peak = memory.aboveStart();
        return answer;
    };
    const QJsonObject clear { { QStringLiteral("clear"), true } };
    const OnvifSoapResponseData small = ask(clear, nullptr);
    ASSERT_EQ(small.statusCode, 200);
    // Counted in UTF-8 bytes because the bound applies to what comes over the wire, not to the
    // characters of the decoded string.
    const int envelopeBytes = small.response.toUtf8().size();
    const int bound = 4 * 1024 * 1024;
    // The answer carries the camera's time, of fixed width: every answer has this length.
    const OnvifSoapResponseData full
        = ask({ { QStringLiteral("pad"), bound - envelopeBytes }, { QStringLiteral("framing"), QStringLiteral("chunked") } },
            nullptr);
    EXPECT_EQ(full.statusCode, 200);
    // The padding fills the answer to exactly 4 * 1024 * 1024 = 4194304 bytes, which still passes.
    // The next request adds a single byte, 4194305 in all, and is refused with an empty response.
    EXPECT_EQ(full.response.size(), bound);
    const OnvifSoapResponseData over = ask(
        { { QStringLiteral("pad"), bound - envelopeBytes + 1 }, { QStringLiteral("framing"), QStringLiteral("chunked") } },
        nullptr);
    EXPECT_EQ(over.statusCode, 444);
    EXPECT_TRUE(over.response.isEmpty());

    // What an answer far above the bound may add to the peak, against an ordinary answer's peak
    // (which may be nothing at all: the allocator may serve a small answer from memory it holds).
    const qint64 allowance = 20 * 1024 * 1024;
    // About 2.4 times the allowance of 20971520 bytes. An answer held whole would thus stand out
    // clearly from the variation of the allocator.
    const int hugeBytes = 50 * 1000 * 1000;
    std::size_t normalPeak = 0;
    ask(clear, &normalPeak);
    // The probe sees such an answer held whole: a block as large, written, rises above the
    // allowance whatever the allocator reuses, so the checks below can fail.
    {
        const HeapProbe::PeakMemory memory;
        std::vector<char> held(std::size_t(hugeBytes), 'x');
        // Read where the compiler cannot see, so that the block is really made.
        volatile quint16 sum = qChecksum(held.data(), uint(held.size()));
        (void)sum;
        // Both values are made signed before the subtraction. As unsigned numbers, a peak below
        // the normal one would wrap to a huge value.
        ASSERT_GT(qint64(memory.aboveStart()) - qint64(normalPeak), allowance) << "peak " << memory.aboveStart();
    }
    // An announced length can be refused before the body is read. The other two framings give no
    // total in advance, so there the bound has to act while the body arrives.
    for (const char* framing : { "length", "chunked", "close" }) {
        SCOPED_TRACE(framing);
        std::size_t peak = 0;
        const OnvifSoapResponseData huge
            = ask({ { QStringLiteral("pad"), hugeBytes }, { QStringLiteral("framing"), QLatin1String(framing) } }, &peak);
        EXPECT_EQ(huge.statusCode, 444);
        EXPECT_TRUE(huge.response.isEmpty());
        EXPECT_LT(qint64(peak) - qint64(normalPeak), allowance) << "peak " << peak << " against " << normalPeak;
        // The camera is asked again on a new connection and answers.
        EXPECT_EQ(ask(clear, nullptr).statusCode, 200);
    }
}
