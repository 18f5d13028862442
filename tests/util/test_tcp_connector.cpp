/*
 * Exercises outgoing TCP connections over loopback: by address, by name, after a restart and in
 * the failing cases. ConnectorProbe records the signals of a bare ZOL_TcpSocketConnect, while
 * SocketProbe watches a whole ZOL_TcpSocket. Results arrive through the event loop, so a test
 * first attaches its probe, then starts the connection and runs waitUntil() before it reads what
 * was recorded. The tests by name run against a hosts file of their own and first reserve one port
 * on several loopback addresses, so that it is known in advance which address answers and which
 * refuses.
 */
#include "ZOL_TcpSocket.h"
#include "ZOL_TcpSocketConnect.h"

#include "ChildProcess.h"
#include "EventLoopHelpers.h"
#include "HostLookupRunning.h"
#include "LogCapture.h"
#include "LoopbackTcp.h"
#include "SocketProbe.h"
#include "TableRows.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace LoopbackTcp;

namespace {

// What a connector reports, with a check that it never reports inside the starting call.
struct ConnectorProbe
{
    // Attach the probe before connectToHost(). Both lambdas capture this; with context as the
    // receiver, Qt drops the connections when the probe is destroyed, so a connector that outlives
    // it cannot call into a dead object.
    explicit ConnectorProbe(ZOL_TcpSocketConnect* connector)
    {
        QObject::connect(connector, &ZOL_TcpSocketConnect::connected, &context, [this](int fd) {
            EXPECT_FALSE(starting) << "reported inside connectToHost";
            // Recorded before the callback runs, as the callback may give up the connector.
            descriptors.append(fd);
            if (onConnected)
                onConnected(fd);
        });
        QObject::connect(connector, &ZOL_TcpSocketConnect::error, &context, [this](int code) {
            EXPECT_FALSE(starting) << "reported inside connectToHost";
            errors.append(code);
        });
    }
    // True for either outcome, so that a wait also ends when the connection fails instead of
    // running into its timeout.
    bool reported() const { return !descriptors.isEmpty() || !errors.isEmpty(); }

    QObject context;
    // Set by a test around its call of connectToHost(); while it is true, any report is a failure.
    // Left false, the check has no effect.
    bool starting = false;
    QList<int> descriptors;
    QList<int> errors;
    // Optional; it is tested before the call because calling an empty std::function throws.
    std::function<void(int)> onConnected;
};

// Takes the text from the platform, so that comparisons do not depend on one C library's wording
// or language.
QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

TEST(TcpConnector, AddressLiteralConnectsWithoutHostLookup)
{
    // Host lookup is not running: a literal must not need it.
    quint16 port = 0;
    // Port 0 lets the kernel choose a free port, which comes back through the last argument.
    const int listener = listenOn(QHostAddress::LocalHost, 0, &port);
    ASSERT_GE(listener, 0);

    // On the heap because the connector is disposed of through safeDelete() below; an automatic
    // object would be destroyed a second time at the end of the scope.
    auto* connector = new ZOL_TcpSocketConnect;
    ConnectorProbe probe(connector);
    probe.starting = true;
    connector->connectToHost(QStringLiteral("127.0.0.1"), port);
    probe.starting = false;
    EXPECT_FALSE(probe.reported());

    // Dropping the connector from inside its own signal defers the deletion; the taken
    // descriptor stays open.
    QPointer<ZOL_TcpSocketConnect> watch(connector);
    int taken = -1;
    // Runs from within waitUntil() below and writes to locals by reference. The descriptor is
    // taken before the connector is given up, and the watch pointer must still be set here because
    // the object is in the middle of emitting its signal.
    probe.onConnected = [&](int) {
        taken = connector->takeSocket();
        connector->safeDelete();
        EXPECT_FALSE(watch.isNull());
    };
    ASSERT_TRUE(waitUntil([&] { return probe.reported(); }));
    ASSERT_EQ(probe.descriptors.size(), 1);
    EXPECT_EQ(taken, probe.descriptors.first());
    // The QPointer turns null once the connector is really gone. Only after that does the check
    // for an open descriptor show that its destruction left the taken socket alone.
    ASSERT_TRUE(waitUntil([&] { return watch.isNull(); }));
    ASSERT_TRUE(isOpen(taken));

    QHostAddress local, peer;
    quint16 localPortOut = 0, peerPortOut = 0;
    ZOL_TcpSocketConnect::getPortsAndAddresses(taken, &local, &localPortOut, &peer, &peerPortOut);
    EXPECT_EQ(peer, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(peerPortOut, port);
    EXPECT_EQ(local, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(localPortOut, localPort(taken));
    ::close(taken);
    ::close(listener);
}

TEST(TcpConnector, Ipv6AddressConnects)
{
    quint16 port = 0;
    const int listener = listenOn(QHostAddress::LocalHostIPv6, 0, &port);
    ASSERT_GE(listener, 0);
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    SocketProbe<ZOL_TcpSocket> probe(&socket);
    socket.connectToHost(QStringLiteral("::1"), port);
    ASSERT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("connected")) == 1; }));
    EXPECT_EQ(socket.peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_EQ(socket.peerPort(), port);
    ::close(listener);
}

TEST(TcpConnector, UnreadableDescriptorGivesNullAddressesAndKeepsPorts)
{
    int fds[2];
    // A pipe end is a valid descriptor but not a socket, so its addresses cannot be queried.
    ASSERT_EQ(::pipe(fds), 0);
    // Filled with non-null addresses and recognizable ports, so that the checks can tell a value
    // that was reset from one that was left untouched.
    QHostAddress local(QHostAddress::LocalHost), peer(QHostAddress::LocalHost);
    quint16 localPortOut = 4242, peerPortOut = 4343;
    ZOL_TcpSocketConnect::getPortsAndAddresses(fds[0], &local, &localPortOut, &peer, &peerPortOut);
    EXPECT_TRUE(local.isNull());
    EXPECT_TRUE(peer.isNull());
    EXPECT_EQ(localPortOut, 4242);
    EXPECT_EQ(peerPortOut, 4343);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(TcpConnector, RestartingDropsTheEarlierAttemptsResult)
{
    quint16 port = 0;
    const int listener = listenOn(QHostAddress::LocalHost, 0, &port);
    ASSERT_GE(listener, 0);

    LogCapture log;
    ZOL_TcpSocketConnect connector;
    ConnectorProbe probe(&connector);
    // An address of no supported kind fails at once; its error waits in the event queue.
    connector.connectToHost(QHostAddress(), port);
    // The state changes at once, while the error signal is still to come.
    EXPECT_EQ(connector.getState(), ZOL_TcpSocketConnect::StateFailed);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocketConnect::tryNextAddress(): unsupported protocol")), 1);
    connector.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(waitUntil([&] { return probe.reported(); }));
    // The condition is never true: this just runs the event loop for another 50 ms, giving a stale
    // error the time to show up. The false result is expected and therefore ignored.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(probe.errors.isEmpty());
    ASSERT_EQ(probe.descriptors.size(), 1);
    EXPECT_EQ(connector.getState(), ZOL_TcpSocketConnect::StateConnected);

    // Without the restart, the same failure is reported as protocol not supported.
    ZOL_TcpSocketConnect other;
    // The counterpart that gives the test its meaning: it shows that the error missing above does
    // arrive when nothing replaces the attempt.
    ConnectorProbe otherProbe(&other);
    other.connectToHost(QHostAddress(), port);
    ASSERT_TRUE(waitUntil([&] { return otherProbe.reported(); }));
    EXPECT_EQ(otherProbe.errors, QList<int>{EPROTONOSUPPORT});
    ::close(listener);
}

TEST(TcpConnector, NameWithoutRunningHostLookupFailsWithHostUnreachable)
{
    LogCapture log;
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    SocketProbe<ZOL_TcpSocket> probe(&socket);
    // The port does not matter, as the attempt ends before there is an address to connect to.
    socket.connectToHost(QStringLiteral("localhost"), 9);
    EXPECT_TRUE(probe.errors.isEmpty()) << "reported inside connectToHost";
    ASSERT_TRUE(waitUntil([&] { return !probe.errors.isEmpty(); }));
    EXPECT_EQ(probe.errors, QList<int>{EHOSTUNREACH});
    EXPECT_EQ(socket.errorString(), errorText(EHOSTUNREACH));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("ZOL_TcpSocketConnect::connectToHost(): host lookup is not running")));
}

TEST(TcpConnector, LookupResultForAnAbandonedNameIsIgnored)
{
    HostLookupRunning lookup;
    quint16 port = 0;
    const int listener = listenOn(QHostAddress::LocalHost, 0, &port);
    ASSERT_GE(listener, 0);

    LogCapture log;
    ZOL_TcpSocketConnect connector;
    ConnectorProbe probe(&connector);
    connector.connectToHost(QStringLiteral("localhost"), port);
    // Confirms that the first attempt is waiting for the lookup, so that an answer for it is still
    // outstanding when the second one starts.
    EXPECT_EQ(connector.getState(), ZOL_TcpSocketConnect::StateResolving);
    connector.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(waitUntil([&] { return probe.reported(); }));
    // The connection and the late lookup answer may come in either order. The warning shows that
    // the answer has arrived; only then do the checks below prove that it caused neither a second
    // connection nor an error.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QtWarningMsg, QStringLiteral("ZOL_TcpSocketConnect::hostInfo() unexpected here")); }));
    EXPECT_EQ(probe.descriptors.size(), 1);
    EXPECT_TRUE(probe.errors.isEmpty());
    ::close(listener);
}

// ---------------------------------------------------------------------------------------------
// Names, answered from a private hosts file.

struct NameCase
{
    const char* name;
    const char* host;
    QList<QHostAddress> resolved;  // what the hosts file gives for the name, in order
    QList<QHostAddress> listening; // addresses with a listener; every other address refuses
    int expectedError;             // 0: connected to the listening address
};

const NameCase kNames[] = {
    { "SecondAddressListens", "zol-two.test", { QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3") },
        { QHostAddress("127.0.0.3") }, 0 },
    { "AllRefuse", "zol-refusing.test", { QHostAddress("127.0.0.4"), QHostAddress("127.0.0.5") }, {},
        ECONNREFUSED },
    { "Unknown", "zol-missing.test", {}, {}, EHOSTUNREACH },
};

// A port that has a listener on each listening address and a bound, refusing socket on the others.
bool preparePort(const NameCase& c, const QList<QHostAddress>& all, quint16* port, QList<int>* sockets)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (int fd : qAsConst(*sockets))
            ::close(fd);
        sockets->clear();
        *port = 0;
        bool ok = true;
        for (const QHostAddress& address : all) {
            const bool listens = c.listening.contains(address);
            quint16 bound = *port;
            const int fd = listens ? listenOn(address, *port, &bound) : -1;
            int refusing = -1;
            if (!listens) {
                // Bound but never put into listening state: the kernel refuses connections to it,
                // and the binding keeps other programs from listening on that port meanwhile.
                refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_port = htons(*port);
                a.sin_addr.s_addr = htonl(address.toIPv4Address());
                if (::bind(refusing, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0) {
                    ::close(refusing);
                    refusing = -1;
                } else {
                    // Reads back the number the kernel chose when the port was still 0; the
                    // following addresses then have to use it.
                    bound = localPort(refusing);
                }
            }
            const int used = listens ? fd : refusing;
            if (used < 0) {
                ok = false;
                // The sockets opened so far stay in the list, where the next attempt finds and
                // closes them.
                break;
            }
            sockets->append(used);
            *port = bound;
        }
        if (ok)
            return true;
    }
    return false;
}

void checkTriesEveryResolvedAddress(const NameCase& c)
{
    HostLookupRunning lookup;
    // Holds the addresses of both names, not just those of this row, so that the final loop also
    // notices an attempt at an address that belongs to another name.
    const QList<QHostAddress> all{QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3"), QHostAddress("127.0.0.4"),
                                  QHostAddress("127.0.0.5")};
    quint16 port = 0;
    QList<int> sockets;
    ASSERT_TRUE(preparePort(c, all, &port, &sockets));

    LogCapture log;
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    SocketProbe<ZOL_TcpSocket> probe(&socket);
    socket.connectToHost(QString::fromLatin1(c.host), port);
    // The socket already counts as connecting while the name is still being resolved; it has to be
    // read before the event loop runs.
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateConnecting);
    ASSERT_TRUE(waitUntil([&] { return probe.ended() || probe.count(QStringLiteral("connected")) > 0; }));

    if (c.expectedError == 0) {
        EXPECT_TRUE(probe.errors.isEmpty());
        ASSERT_EQ(probe.count(QStringLiteral("connected")), 1);
        EXPECT_EQ(socket.peerAddress(), c.listening.first());
        EXPECT_EQ(socket.peerPort(), port);
        // The peer name remains the name that was asked for, not the address that answered.
        EXPECT_EQ(socket.peerName(), QString::fromLatin1(c.host));
    } else {
        // One error for the whole attempt: "AllRefuse" meets two refusals but reports ECONNREFUSED
        // once.
        EXPECT_EQ(probe.errors, QList<int>{c.expectedError});
        EXPECT_EQ(socket.errorString(), errorText(c.expectedError));
        EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocket::slotError(): connecting to %1:%2 failed: %3")
                                              .arg(QString::fromLatin1(c.host))
                                              .arg(port)
                                              .arg(errorText(c.expectedError))),
                  1);
    }
    // The resolved addresses were tried in order up to the one that answered; refusals are logged.
    for (const QHostAddress& address : all) {
        const bool tried = log.contains(QtDebugMsg, QStringLiteral("trying %1:%2").arg(address.toString()).arg(port));
        const bool refusalLogged =
            log.contains(QtDebugMsg, QStringLiteral("connect to %1:%2 failed").arg(address.toString()).arg(port));
        EXPECT_EQ(tried, c.resolved.contains(address)) << qPrintable(address.toString());
        EXPECT_EQ(refusalLogged, tried && !c.listening.contains(address)) << qPrintable(address.toString());
    }
    for (int fd : qAsConst(sockets))
        ::close(fd);
}

TEST(TcpConnectorByName, TriesEveryResolvedAddress)
{
    // True means that the test has been run again with this hosts file, so nothing is left to do
    // here; otherwise the table is walked. Repeating a name gives it several addresses, in this
    // order. The resolved lists in kNames mirror these lines and must change with them;
    // "zol-missing.test" is absent on purpose.
    if (rerunCurrentTestWithHostsFile("127.0.0.1 localhost\n"
                                      "127.0.0.2 zol-two.test\n"
                                      "127.0.0.3 zol-two.test\n"
                                      "127.0.0.4 zol-refusing.test\n"
                                      "127.0.0.5 zol-refusing.test\n"))
        return;
    forEachRow(kNames, checkTriesEveryResolvedAddress);
}

} // namespace
