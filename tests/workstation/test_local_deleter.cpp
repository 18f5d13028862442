// The local deleter against the record server simulator standing in for the private local record
// server on the port of a test "ZOL_Server.conf": keepalives, the quoted delete line, connecting
// only when configured or after a delete request, and reconnecting after silence alone.
#include "streams/LocalDeleter.h"

#include "EventLoopHelpers.h"
#include "HostLookupRunning.h"
#include "LogCapture.h"
#include "PlaybackServerSimulator.h"
#include "RecordServerSimulator.h"
#include "TableRows.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

using workstation::LocalDeleter;
using workstation::LocalDeleterIntervals;

namespace {

constexpr int kKeepaliveMs = 100;
constexpr int kWatchdogMs = 2000;

LocalDeleterIntervals scaled(int watchdogMs = kWatchdogMs)
{
    LocalDeleterIntervals intervals;
    intervals.keepaliveMs = kKeepaliveMs;
    intervals.watchdogMs = watchdogMs;
    return intervals;
}

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Coarse timers may fire up to 5 % early.
constexpr qint64 earliest(int intervalMs)
{
    return qint64(intervalMs) * 95 / 100;
}
constexpr qint64 kEarliestReconnectMs = earliest(kWatchdogMs);

class LocalDeleterTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_server.listen()); }

    void writeServerSettings(const QByteArray& general, const QByteArray& port)
    {
        // QSettings keeps the group "General" as "[%General]": "[General]" holds keys without a group.
        QByteArray text = "[%General]\n" + general + "\n[RECORD]\n";
        if (!port.isNull())
            text += "OperatorTCPPort=" + port + "\n";
        ASSERT_TRUE(m_installation.writeConfigurationFile(QStringLiteral("ZOL_Server.conf"), text));
    }

    QByteArray serverPort() const { return QByteArray::number(m_server.controlPort()); }

    QStringList deleteLines() const
    {
        return m_server.receivedLines().filter(QRegularExpression(QStringLiteral("^delete ")));
    }
    int keepalives() const { return m_server.receivedLines().count(QStringLiteral("keepalive")); }

    static QTimer* timer(LocalDeleter& deleter, const char* name)
    {
        return deleter.findChild<QTimer*>(QLatin1String(name));
    }

    TestInstallation m_installation;
    HostLookupRunning m_hostLookup; // the deleter connects to "localhost" by name
    RecordServerSimulator m_server;
};

} // namespace

// With the private server configured the deleter connects at once and sends "keepalive" at its
// interval; each delete request goes out as one line with the stream quoted, so a name holding a
// blank, a comma or a semicolon reaches the server as one argument; a name that cannot be quoted
// is refused. While the server is gone requests fail and are not kept, keepalives go on, and the
// deleter finds the server again once it listens.
TEST_F(LocalDeleterTest, ConfiguredServerGetsKeepalivesAndQuotedDeletes)
{
    writeServerSettings("PrivateServer=true", serverPort());
    LocalDeleter deleter(nullptr, scaled());
    ASSERT_TRUE(waitUntil([&] { return keepalives() >= 1; }));
    EXPECT_EQ(m_server.acceptedControlConnections(), 1);
    QElapsedTimer clock;
    clock.start();
    const int before = keepalives();
    wait(1000);
    const int sent = keepalives() - before;
    EXPECT_GE(sent, 5);
    EXPECT_LE(sent, 1 + int(clock.elapsed()) / (kKeepaliveMs * 95 / 100)) << "no faster than the interval";

    struct Row
    {
        const char* name;
        QString stream;
        bool sent;
        QString line;
        QStringList arguments; // as the server splits the line, after the command word
    };
    const Row rows[] = {
        { "one word", QStringLiteral("cam1(L)"), true, QStringLiteral("delete \"Default/LOCAL\" \"cam1(L)\""),
            { QStringLiteral("Default/LOCAL"), QStringLiteral("cam1(L)") } },
        { "blank", QStringLiteral("a b"), true, QStringLiteral("delete \"Default/LOCAL\" \"a b\""),
            { QStringLiteral("Default/LOCAL"), QStringLiteral("a b") } },
        { "separators", QStringLiteral("x,y;z"), true, QStringLiteral("delete \"Default/LOCAL\" \"x,y;z\""),
            { QStringLiteral("Default/LOCAL"), QStringLiteral("x,y;z") } },
        { "double quote", QStringLiteral("a\" \"b"), false, QString(), {} },
        { "line feed", QStringLiteral("a\nkeepalive"), false, QString(), {} },
    };
    forEachRow(rows, [&](const Row& row) {
        const int count = deleteLines().size();
        EXPECT_EQ(deleter.deleteLocalStream(row.stream), row.sent);
        if (!row.sent) {
            wait(300);
            EXPECT_EQ(deleteLines().size(), count);
            return;
        }
        ASSERT_TRUE(waitUntil([&] { return deleteLines().size() == count + 1; }));
        EXPECT_EQ(deleteLines().last(), row.line);
        EXPECT_EQ(PlaybackServerSimulator::tokenize(deleteLines().last()).mid(1), row.arguments);
    });

    m_server.close();
    QSignalSpy keepaliveTicks(timer(deleter, "keepalive"), &QTimer::timeout);
    ASSERT_TRUE(waitUntil([&] { return !deleter.deleteLocalStream(QStringLiteral("gone")); }));
    EXPECT_TRUE(waitUntil([&] { return keepaliveTicks.count() >= 5; })) << "keepalives go on while down";
    const int accepted = m_server.acceptedControlConnections();
    ASSERT_TRUE(m_server.listen(m_server.controlPort()));
    ASSERT_TRUE(waitUntil([&] { return m_server.acceptedControlConnections() == accepted + 1; }));
    ASSERT_TRUE(waitUntil([&] { return deleter.deleteLocalStream(QStringLiteral("back")); }));
    ASSERT_TRUE(waitUntil([&] { return deleteLines().size() == 4; }));
    EXPECT_EQ(deleteLines().last(), QStringLiteral("delete \"Default/LOCAL\" \"back\""));
    EXPECT_FALSE(m_server.receivedLines().join(QLatin1Char('|')).contains(QLatin1String("gone")))
        << "a refused request is not sent later";
}

// Reconnection comes from the watchdog alone, a full interval after the last received line or
// reconnect: a server that answers its keepalives keeps its one connection, one that answers
// nothing is reconnected every interval, and delete requests made more often than that hold
// nothing off (a server that was down is found again while they go on).
TEST_F(LocalDeleterTest, ReceivedLinesHoldTheConnectionAndRequestsDoNot)
{
    writeServerSettings("PrivateServer=true", serverPort());
    LocalDeleter deleter(nullptr, scaled());
    ASSERT_TRUE(waitUntil([&] { return m_server.acceptedControlConnections() == 1; }));
    wait(2 * kWatchdogMs + 500);
    EXPECT_EQ(m_server.acceptedControlConnections(), 1) << "every received line restarts the watchdog";
    EXPECT_TRUE(deleter.deleteLocalStream(QStringLiteral("cam1")));

    m_server.setAnswerKeepalives(false);
    const int answered = m_server.acceptedControlConnections();
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    ASSERT_TRUE(waitUntil([&] { return m_server.acceptedControlConnections() == answered + 1; }));
    EXPECT_GE(sinceAnswer.elapsed(), kEarliestReconnectMs);

    // Requests at 0.4 intervals: each interval still ends in a reconnect.
    const auto requestUntil = [&](int connections, int maxMs) {
        QElapsedTimer clock;
        clock.start();
        while (m_server.acceptedControlConnections() < connections && clock.elapsed() < maxMs) {
            deleter.deleteLocalStream(QStringLiteral("cam1"));
            wait(kWatchdogMs * 2 / 5);
        }
        return m_server.acceptedControlConnections() >= connections;
    };
    const int silent = m_server.acceptedControlConnections();
    EXPECT_TRUE(requestUntil(silent + 2, 4 * kWatchdogMs)) << "requests do not restart the watchdog";

    // The server down for a while, the requests refused, then back: found again.
    m_server.close();
    ASSERT_TRUE(waitUntil([&] { return !deleter.deleteLocalStream(QStringLiteral("gone")); }));
    EXPECT_FALSE(requestUntil(m_server.acceptedControlConnections() + 1, kWatchdogMs + 500));
    const int down = m_server.acceptedControlConnections();
    ASSERT_TRUE(m_server.listen(m_server.controlPort()));
    EXPECT_TRUE(requestUntil(down + 1, 3 * kWatchdogMs)) << "the deleter reconnects while requests go on";
    ASSERT_TRUE(waitUntil([&] { return deleter.deleteLocalStream(QStringLiteral("back")); }));
}

// Without a configured private server nothing connects until a delete request (answered false)
// starts the watchdog; the connection follows one interval later and the request is not sent then.
// The port comes from "ZOL_Server.conf" at every reconnect: 4270 when absent, 0 for a text that
// is no port. The workstation's own intervals are 5000 ms repeating and 10000 ms single shot.
TEST_F(LocalDeleterTest, UnconfiguredConnectsOnlyAfterARequest)
{
    writeServerSettings("PrivateServer=false", serverPort());
    {
        LocalDeleter defaults;
        QTimer* keepalive = timer(defaults, "keepalive");
        QTimer* watchdog = timer(defaults, "watchdog");
        ASSERT_NE(keepalive, nullptr);
        ASSERT_NE(watchdog, nullptr);
        EXPECT_EQ(keepalive->interval(), 5000);
        EXPECT_TRUE(keepalive->isActive());
        EXPECT_FALSE(keepalive->isSingleShot());
        EXPECT_EQ(watchdog->interval(), 10000);
        EXPECT_TRUE(watchdog->isSingleShot());
        EXPECT_FALSE(watchdog->isActive()) << "no connection attempt, no watchdog";
    }

    constexpr int watchdogMs = 1000;
    LogCapture log;
    LocalDeleter deleter(nullptr, scaled(watchdogMs));
    wait(watchdogMs + 500);
    EXPECT_EQ(m_server.acceptedControlConnections(), 0);
    EXPECT_FALSE(deleter.deleteLocalStream(QStringLiteral("early")));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return m_server.acceptedControlConnections() == 1; }));
    EXPECT_GE(clock.elapsed(), earliest(watchdogMs));
    EXPECT_EQ(log.messages(QtDebugMsg)
                  .filter(QStringLiteral("reconnect localhost:%1").arg(m_server.controlPort()))
                  .size(),
        1);
    ASSERT_TRUE(waitUntil([&] { return keepalives() >= 3; }));
    EXPECT_TRUE(deleteLines().isEmpty());

    m_server.setAnswerKeepalives(false);
    struct Row
    {
        const char* name;
        QByteArray value; // null: no key
        unsigned port;
    };
    const Row rows[] = {
        { "not a number", "abc", 0 },
        { "absent", QByteArray(), 4270 },
        { "above the port range", "70000", 0 },
        { "negative", "-1", 0 },
    };
    forEachRow(rows, [&](const Row& row) {
        writeServerSettings("PrivateServer=false", row.value);
        log.clear();
        const QString line = QStringLiteral("localhost:%1").arg(row.port);
        EXPECT_TRUE(
            waitUntil([&] { return !log.messages(QtDebugMsg).filter(line).isEmpty(); }, 5 * watchdogMs));
    });
}
