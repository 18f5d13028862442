// The leader's side of the intercom peer protocol: a conference member against a socat callee
// (the invitation byte for byte, "accept" in any case and with arguments and taken once, "ack",
// the answers to other lines), its two timers with shortened intervals, and the group that owns
// the members.
#include "intercom/ConferenceGroup.h"
#include "intercom/ConferenceMember.h"

#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "HostLookupRunning.h"
#include "OwnedProcess.h"
#include "ProcessPorts.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kLeader = QStringLiteral("Op One [ws1]");
const QString kCallee = QStringLiteral("Op Two [ws2]");
const QHostAddress kGroup(QStringLiteral("239.1.2.3"));

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

// A callee made of socat: listens on a free loopback port, takes one connection and passes its
// bytes to and from the test unchanged.
class SocatCallee
{
public:
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("socat"), { QStringLiteral("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr"),
                                                      QStringLiteral("STDIO") });
        if (!m_process.waitForStarted(10000))
            return false;
        m_port = ProcessPorts::waitForTcpListener(m_process.processId());
        return m_port != 0;
    }
    quint16 port() const { return m_port; }
    // Everything received so far.
    QByteArray received()
    {
        m_received += m_process.readAllStandardOutput();
        return m_received;
    }
    bool waitForReceived(const QByteArray& bytes, int timeoutMs = 10000)
    {
        return waitUntil([&] { return received() == bytes; }, timeoutMs);
    }
    void send(const QByteArray& bytes) { m_process.write(bytes); }
    // socat ends once the connection is closed from either side.
    bool waitForEnd(int timeoutMs = 10000)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    void closeInput() { m_process.closeWriteChannel(); }

private:
    OwnedProcess m_process;
    QByteArray m_received;
    quint16 m_port = 0;
};

// A listener whose backlog is full: a connection attempt to it is never answered.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_fd, 0) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Fill the queue until an attempt stays unanswered.
        for (int i = 0; i < 8; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
            const bool answered = filler->waitForConnected(300);
            m_fillers.push_back(std::move(filler));
            if (!answered) {
                m_full = true;
                return;
            }
        }
    }
    ~SilentListener()
    {
        m_fillers.clear();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    quint16 port() const { return m_full ? m_port : 0; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

struct MemberEvents
{
    explicit MemberEvents(ConferenceMember* member)
    {
        QObject::connect(member, &ConferenceMember::connected, [this](const QString& u) { events << "connected " + u; });
        QObject::connect(
            member, &ConferenceMember::disconnected, [this](const QString& u) { events << "disconnected " + u; });
        QObject::connect(member, &ConferenceMember::accepted, [this](const QString& u) { events << "accepted " + u; });
    }
    QStringList events;
};

} // namespace

TEST(ConferenceMember, DefaultTimers)
{
    const ConferenceIntervals intervals;
    EXPECT_EQ(intervals.connectMs, 5000);
    EXPECT_EQ(intervals.answerMs, 60000);
}

TEST(ConferenceMember, InvitationAcceptanceAndAnswersAgainstSocat)
{
    HostLookupRunning lookup;
    SocatCallee callee;
    ASSERT_TRUE(callee.start());
    // Short timers: once accepted, neither may end the member.
    ConferenceIntervals intervals;
    intervals.connectMs = 300;
    intervals.answerMs = 300;
    auto* member = new ConferenceMember(kCallee, kLeader, QStringLiteral("127.0.0.1"), callee.port(), kGroup, 5000,
        nullptr, intervals);
    QPointer<ConferenceMember> guard(member);
    MemberEvents spy(member);

    const QByteArray invitation = "invite \"Op One [ws1]\" 239.1.2.3 5000\r\n";
    ASSERT_TRUE(callee.waitForReceived(invitation)) << callee.received().constData();
    EXPECT_EQ(spy.events, QStringList({ "connected Op Two [ws2]" }));

    // Any letter case, any arguments.
    callee.send("ACCEPT x\n");
    ASSERT_TRUE(callee.waitForReceived(invitation + "ack\r\n"));
    waitUntil([&] { return spy.events.size() == 2; });
    EXPECT_EQ(spy.events, QStringList({ "connected Op Two [ws2]", "accepted Op Two [ws2]" }));

    // No timer runs after the acceptance: three answer intervals later the member is still there.
    wait(900);
    EXPECT_EQ(spy.events.size(), 2);

    // A repeated "accept" is taken no more: no second "ack", no second acceptance.
    callee.send("accept\n");
    // Unknown words are answered; a received "Invalid Command" is not.
    callee.send("foo bar\n");
    ASSERT_TRUE(callee.waitForReceived(invitation + "ack\r\nInvalid Command\r\n"));
    callee.send("Invalid Command\n");
    callee.send("close\n");
    ASSERT_TRUE(
        callee.waitForReceived(invitation + "ack\r\nInvalid Command\r\nInvalid Command\r\n"));
    wait(100);
    EXPECT_EQ(callee.received(), invitation + "ack\r\nInvalid Command\r\nInvalid Command\r\n");
    EXPECT_EQ(spy.events.size(), 2);

    // The callee hangs up: the member reports it once.
    callee.closeInput();
    ASSERT_TRUE(waitUntil([&] { return spy.events.size() == 3; }));
    EXPECT_EQ(spy.events.last(), QStringLiteral("disconnected Op Two [ws2]"));
    wait(400);
    EXPECT_EQ(spy.events.size(), 3);
    delete guard.data();
}

TEST(ConferenceMember, RejectAndCloseConnectionEndIt)
{
    HostLookupRunning lookup;
    struct Case
    {
        const char* name;
        bool reject; // else closeConnection
        QByteArray seen;
    };
    const Case cases[] = {
        { "reject", true, "invite \"Op One [ws1]\" 239.1.2.3 5000\r\n" },
        { "closeConnection", false, "invite \"Op One [ws1]\" 239.1.2.3 5000\r\nclose\r\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocatCallee callee;
        ASSERT_TRUE(callee.start());
        ConferenceMember member(kCallee, kLeader, QStringLiteral("localhost"), callee.port(), kGroup, 5000);
        MemberEvents spy(&member);
        ASSERT_TRUE(callee.waitForReceived("invite \"Op One [ws1]\" 239.1.2.3 5000\r\n"));
        if (c.reject)
            callee.send("Reject\n");
        else
            member.closeConnection();
        ASSERT_TRUE(callee.waitForEnd());
        EXPECT_EQ(callee.received(), c.seen);
        EXPECT_EQ(spy.events, QStringList({ "connected Op Two [ws2]", "disconnected Op Two [ws2]" }));
    }
}

// Each timer ends the invitation after its own interval and not before; the group then deletes the
// member.
TEST(ConferenceGroup, TimersEndInvitations)
{
    HostLookupRunning lookup;
    SilentListener silent;
    ASSERT_NE(silent.port(), 0) << "the listener's backlog did not fill";
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress(QHostAddress::LocalHost)));

    struct Case
    {
        const char* name;
        quint16 port;
        int connectMs;
        int answerMs;
        int endMs; // the timer that ends it
        bool connects;
    };
    const Case cases[] = {
        { "no connection", silent.port(), 400, 5000, 400, false },
        { "no answer", mute.serverPort(), 5000, 400, 400, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConferenceGroup group(kLeader);
        group.setIntervals({ c.connectMs, c.answerMs });
        QStringList events;
        QObject::connect(&group, &ConferenceGroup::connected, [&](const QString& u) { events << "connected " + u; });
        QObject::connect(
            &group, &ConferenceGroup::disconnected, [&](const QString& u) { events << "disconnected " + u; });
        QElapsedTimer clock;
        clock.start();
        group.add(kCallee, QStringLiteral("127.0.0.1"), c.port, kGroup, 5000);
        QPointer<ConferenceMember> member(group.members().at(kCallee));
        if (c.connects) {
            ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
            clock.restart();
        }
        ASSERT_TRUE(waitUntil([&] { return events.size() == (c.connects ? 2 : 1); }));
        // Qt's coarse timers may fire up to 5 % early; the other timer is more than ten times longer.
        EXPECT_GE(clock.elapsed(), c.endMs * 95 / 100 - 5);
        EXPECT_LT(clock.elapsed(), c.connects ? c.connectMs : c.answerMs);
        EXPECT_EQ(events.last(), QStringLiteral("disconnected Op Two [ws2]"));
        EXPECT_TRUE(group.members().empty());
        EXPECT_TRUE(waitUntil([&] { return member.isNull(); }));
        wait(c.endMs + 100);
        EXPECT_EQ(events.size(), c.connects ? 2 : 1);
    }
}

// A second invitation of one user replaces the first: that one says "close" and goes without a
// report, and only one connection stays.
TEST(ConferenceGroup, SecondAddReplacesTheFirst)
{
    HostLookupRunning lookup;
    QTcpServer callee;
    ASSERT_TRUE(callee.listen(QHostAddress(QHostAddress::LocalHost)));
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    std::vector<QByteArray> received;
    std::vector<bool> closed;
    QObject::connect(&callee, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = callee.nextPendingConnection()) {
            connections.emplace_back(socket);
            received.emplace_back();
            closed.push_back(false);
            const size_t index = received.size() - 1;
            QObject::connect(socket, &QTcpSocket::readyRead, [&, socket, index] { received[index] += socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, [&, index] { closed[index] = true; });
        }
    });

    ConferenceGroup group(kLeader);
    QStringList events;
    QObject::connect(&group, &ConferenceGroup::disconnected, [&](const QString& u) { events << "disconnected " + u; });
    group.add(kCallee, QStringLiteral("127.0.0.1"), callee.serverPort(), kGroup, 5000);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1 && received[0].endsWith("\r\n"); }));
    QPointer<ConferenceMember> first(group.members().at(kCallee));
    group.setOwnUser(QStringLiteral("Op One [ws9]"));
    group.add(kCallee, QStringLiteral("127.0.0.1"), callee.serverPort(), QHostAddress(QStringLiteral("239.1.2.4")), 6000);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2 && received[1].endsWith("\r\n"); }));
    ASSERT_TRUE(waitUntil([&] { return closed[0]; }));
    EXPECT_EQ(received[0], QByteArray("invite \"Op One [ws1]\" 239.1.2.3 5000\r\nclose\r\n"));
    EXPECT_EQ(received[1], QByteArray("invite \"Op One [ws9]\" 239.1.2.4 6000\r\n"));
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); }));
    ASSERT_EQ(group.members().size(), 1u);
    EXPECT_NE(group.members().at(kCallee), nullptr);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(closed[1]);

    // Removing a name not in the group does nothing; clear drops the rest.
    group.remove(QStringLiteral("nobody"));
    EXPECT_EQ(group.members().size(), 1u);
    group.clear();
    EXPECT_TRUE(group.members().empty());
    EXPECT_TRUE(waitUntil([&] { return closed[1]; }));
    EXPECT_TRUE(events.isEmpty());
}

// A refused connection ends the invitation through the socket error.
TEST(ConferenceGroup, RefusedConnectionEndsAtOnce)
{
    HostLookupRunning lookup;
    HeldTcpPort closed;
    ASSERT_TRUE(closed.bind());
    ConferenceGroup group(kLeader);
    // Timers far beyond the wait: only the error can end it.
    group.setIntervals({ 600000, 600000 });
    QStringList events;
    QObject::connect(&group, &ConferenceGroup::disconnected, [&](const QString& u) { events << "disconnected " + u; });
    group.add(kCallee, QStringLiteral("127.0.0.1"), closed.port(), kGroup, 5000);
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList({ "disconnected Op Two [ws2]" }));
    EXPECT_TRUE(group.members().empty());
}
