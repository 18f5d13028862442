// Finding configuration servers by their multicast announcements. The client listens on the
// fixed announcement port, so every test runs in a network namespace of its own, where only its
// loopback exists and "cfgserver" names 127.0.0.1.
#include "ConfigClientEnvironment.h"
#include "ConfigConnection.h"
#include "ConfigKey.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "NetworkNamespace.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QHostAddress Loopback(QHostAddress::LocalHost);
const QHostAddress Loopback2(QStringLiteral("127.0.0.2"));

// Returns false as soon as one step fails; the route is not tried when the hosts file could not be
// written.
bool prepareNamespace(NetworkNamespace& ns)
{
    // Multicast routed to loopback, so that joining on "any interface" finds it.
    return ns.writeEtcFile("hosts", "127.0.0.1 localhost\n127.0.0.1 cfgserver\n")
        && ns.ip({ "route", "add", "224.0.0.0/4", "dev", "lo" });
}

// The condition never holds, so this waits out its full time. It gives an unwanted connection the
// chance to show up before a test asserts that there is none.
void settle(int ms = 150)
{
    waitUntil([] { return false; }, ms);
}

// The objects are built by startInside() and not in SetUp(), because SetUp() would run before the
// test body reaches runCurrentTestInNamespace().
class ConfigDiscovery : public ::testing::Test
{
protected:
    // Everything runs in the child inside the namespace.
    bool startInside()
    {
        m_env = std::make_unique<ConfigClientEnvironment>();
        m_sim = std::make_unique<ConfigServiceSimulator>();
        m_sim->setContents({ ConfigValueForDataStream({ "found" }, "yes") });
        if (!m_env->isValid() || !m_sim->start(Loopback))
            return false;
        m_connection = std::make_unique<ConfigConnection>();
        m_connection->start(Loopback);
        // True here does not prove that the announcement socket works:
        // StaticServersWorkWhenTheAnnouncementSocketFails expects isStarted() to hold with a
        // failed socket.
        return m_connection->isStarted();
    }

    void TearDown() override { reset(); }

    // Takes the client down before the server it talks to, and the environment last. Resetting an
    // empty pointer does nothing, so this may run before the first startInside() and again from
    // TearDown().
    void reset()
    {
        m_connection.reset();
        m_sim.reset();
        m_env.reset();
    }

    std::unique_ptr<ConfigClientEnvironment> m_env;
    // Not touched by reset(), so it keeps the lines of earlier cases in a table test.
    LogCapture m_log;
    std::unique_ptr<ConfigServiceSimulator> m_sim;
    std::unique_ptr<ConfigConnection> m_connection;
};

TEST_F(ConfigDiscovery, RepeatedAnnouncementsConnectOnce)
{
    // True means that nothing is left to do in this process; the rest of the body runs where the
    // call returned false, inside the namespace.
    if (runCurrentTestInNamespace(prepareNamespace))
        return;
    ASSERT_TRUE(startInside());
    m_sim->startAnnouncing(10, "cfgserver", { Loopback });
    ASSERT_TRUE(waitUntil([&] { return m_connection->isConnectedToServer(); }));
    // Counting the announcements sent, instead of waiting a fixed time, makes sure that there
    // really were repetitions.
    ASSERT_TRUE(waitUntil([&] { return m_sim->announcementsSent() >= 20; }));
    settle(50);
    EXPECT_EQ(m_sim->acceptedCount(), 1);
    // A server is listed under the announced host name and its port, not under the address it was
    // reached at.
    EXPECT_EQ(m_connection->getServers().keys(),
        QStringList({ QStringLiteral("cfgserver:%1").arg(m_sim->port()) }));
}

// An announcement is accepted when its source is among the addresses it lists or among those its
// host name resolves to; one of the two is enough. The third case passes by the list alone, the
// second by the name alone.
struct SourceCase
{
    const char* name;
    const char* hostName;
    QList<QHostAddress> addresses;
    QHostAddress source;
    bool accepted;
};

// One namespace for the whole table: a fresh client and server per case.
TEST_F(ConfigDiscovery, OnlyTheAnnouncedServerMayAnnounceItself)
{
    if (runCurrentTestInNamespace(prepareNamespace))
        return;
    const SourceCase cases[] = {
        { "source is a listed address", "cfgserver", { Loopback }, Loopback, true },
        { "source is what the name resolves to", "cfgserver", {}, Loopback, true },
        { "listed source that the name does not give", "cfgserver", { Loopback2 }, Loopback2, true },
        { "source neither listed nor resolved", "cfgserver", { Loopback }, Loopback2, false },
        { "address literal as name, other source", "127.0.0.1", {}, Loopback2, false },
        { "name that does not resolve", "no-such-cfg-host.invalid", {}, Loopback, false },
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Does nothing on the first pass. Later it removes the previous client and server, so that
        // acceptedCount() starts from zero for each case.
        reset();
        ASSERT_TRUE(startInside());
        ASSERT_TRUE(m_sim->announce(c.hostName, c.addresses, ConfigServiceSimulator::AnnouncePort, c.source));
        if (c.accepted) {
            EXPECT_TRUE(waitUntil([&] { return m_connection->isConnectedToServer(); }));
            EXPECT_EQ(m_sim->acceptedCount(), 1);
            continue;
        }
        // Host name and source differ between the rejected cases, so a line left in m_log by an
        // earlier case cannot satisfy the wait of a later one.
        const QString ignored = QStringLiteral("ConfigConnection::announcementReceivedCallback(): ignoring "
                                               "announcement of %1:%2 from %3")
                                    .arg(QString::fromUtf8(c.hostName))
                                    .arg(m_sim->port())
                                    .arg(c.source.toString());
        // The log line shows that the announcement was received and judged. Without this wait, a
        // count of zero could just mean that the datagram had not arrived yet.
        EXPECT_TRUE(waitUntil([&] { return m_log.contains(QtDebugMsg, ignored); }));
        settle();
        EXPECT_EQ(m_sim->acceptedCount(), 0);
        EXPECT_TRUE(m_connection->getServers().isEmpty());
    }
}

TEST_F(ConfigDiscovery, AnnouncementTextsThatAreNotAnnouncements)
{
    if (runCurrentTestInNamespace(prepareNamespace))
        return;
    ASSERT_TRUE(startInside());
    const QByteArray port = QByteArray::number(m_sim->port());
    // In order: keyword in the wrong case, no port, keyword with a letter too many, a leading NUL,
    // an empty datagram. The length 36 is the NUL plus 24 letters of keyword, a space, 9 letters
    // of name and a space; without it the array would end at the NUL and be empty.
    const QList<QByteArray> ignored = {
        "configserverannouncement cfgserver " + port + " 127.0.0.1",
        "ConfigServerAnnouncement cfgserver",
        "ConfigServerAnnouncementX cfgserver " + port + " 127.0.0.1",
        QByteArray("\0ConfigServerAnnouncement cfgserver ", 36) + port + " 127.0.0.1",
        "",
    };
    for (const QByteArray& datagram : ignored)
        ASSERT_TRUE(m_sim->sendAnnouncementDatagram(datagram));

    // A second server announced afterwards marks the point where the ones above were handled.
    ConfigServiceSimulator marker;
    ASSERT_TRUE(marker.start(Loopback));
    // Tab, line break and double space all count as separators here, and what follows a NUL is
    // ignored. The explicit length 6 keeps the NUL and the five characters after it.
    const QByteArray valid = "ConfigServerAnnouncement\tcfgserver\r\n" + QByteArray::number(marker.port())
        + "  127.0.0.1" + QByteArray("\0 junk", 6);
    ASSERT_TRUE(marker.sendAnnouncementDatagram(valid));
    ASSERT_TRUE(waitUntil([&] { return marker.acceptedCount() == 1; }));
    settle(50);
    EXPECT_EQ(m_sim->acceptedCount(), 0);
    EXPECT_EQ(m_connection->getServers().keys(),
        QStringList({ QStringLiteral("cfgserver:%1").arg(marker.port()) }));
}

TEST_F(ConfigDiscovery, AnAnnouncedServerComesBackByAnnouncingItselfAgain)
{
    if (runCurrentTestInNamespace(prepareNamespace))
        return;
    ASSERT_TRUE(startInside());
    ASSERT_TRUE(m_sim->announce("cfgserver", { Loopback }));
    ASSERT_TRUE(waitUntil([&] { return m_connection->isConnectedToServer(); }));
    m_sim->closeConnections();
    // The second announcement must wait until the server has left the list, since one for a server
    // still connected opens no new connection, as RepeatedAnnouncementsConnectOnce shows.
    ASSERT_TRUE(waitUntil([&] { return m_connection->getServers().isEmpty(); }));
    EXPECT_FALSE(m_connection->isConnectedToServer());
    ASSERT_TRUE(m_sim->announce("cfgserver", { Loopback }));
    ASSERT_TRUE(waitUntil([&] { return m_connection->isConnectedToServer(); }));
    EXPECT_EQ(m_sim->acceptedCount(), 2);
}

TEST_F(ConfigDiscovery, StaticServersWorkWhenTheAnnouncementSocketFails)
{
    if (runCurrentTestInNamespace(prepareNamespace))
        return;
    // Built by hand because startInside() would start the connection on the loopback address.
    m_env = std::make_unique<ConfigClientEnvironment>();
    m_sim = std::make_unique<ConfigServiceSimulator>();
    ASSERT_TRUE(m_sim->start(Loopback));
    m_connection = std::make_unique<ConfigConnection>();
    // No interface of the namespace has this address.
    m_connection->start(QHostAddress(QStringLiteral("192.0.2.1")));
    // The failed socket is reported in the log as critical but does not keep the connection object
    // from starting.
    EXPECT_TRUE(m_connection->isStarted());
    EXPECT_TRUE(m_log.contains(QtCriticalMsg, "ZOL_UdpReceiver::createMulticast()"));
    m_connection->addStaticServer("cfgserver", {}, m_sim->port());
    EXPECT_TRUE(waitUntil([&] { return m_connection->isConnectedToServer(); }));
}

// The first init of an installation writes the announcement defaults and listens on them.
TEST(ConfigDiscoveryInit, DefaultsListenOnTheAnnouncementPort)
{
    if (runCurrentTestInNamespace(prepareNamespace))
        return;
    ConfigClientEnvironment env;
    ConfigServiceSimulator sim;
    ASSERT_TRUE(sim.start(Loopback));
    ASSERT_TRUE(ConfigKey::init());
    EXPECT_EQ(env.readSetting("ConfigClient/ListenToAnnouncements").toString(), "true");
    EXPECT_EQ(env.readSetting("ConfigClient/MulticastInterface").toString(), "0.0.0.0");
    EXPECT_FALSE(env.hasSetting("ConfigClient/AliveEnabled"));
    // No addresses are listed, so acceptance rests on "cfgserver" resolving to the sender's
    // address through the hosts file of the namespace.
    ASSERT_TRUE(sim.announce("cfgserver", {}));
    EXPECT_TRUE(waitUntil(&ConfigClientEnvironment::isClientConnected));
}

} // namespace
