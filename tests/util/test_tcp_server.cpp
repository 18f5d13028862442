#include "ZOL_TcpServer.h"

#include "ChildProcess.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "LoopbackTcp.h"
#include "TableRows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace LoopbackTcp;

namespace {

// Records what the server hands over and how many notify events it took.
class RecordingServer : public ZOL_TcpServer
{
public:
    QList<int> descriptors;
    int notifyEvents = 0;

    ~RecordingServer() override
    {
        for (int fd : qAsConst(descriptors))
            ::close(fd);
    }

    void incomingConnection(int socketDescriptor) override { descriptors.append(socketDescriptor); }

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Type(ZOL_TcpServerNotifyEvent::Type))
            ++notifyEvents;
        ZOL_TcpServer::customEvent(event);
    }
};

// Waits until the accept thread has taken every connection out of the kernel's accept queue.
bool waitUntilAccepted(quint16 port)
{
    // Without running the event loop, which would take the batch early.
    QElapsedTimer timer;
    timer.start();
    while (acceptQueueLength(port) != 0) {
        if (timer.elapsed() > 5000)
            return false;
        QThread::msleep(2);
    }
    // accept4 has returned; give the thread the moment it needs to file the descriptor.
    QThread::msleep(20);
    return true;
}

TEST(TcpServer, ListensOnTheKernelsPortAndHandsOverUsableDescriptors)
{
    ZOL_TcpServer server;
    QList<int> handed;
    QObject::connect(&server, &ZOL_TcpServer::newConnectionDesc, [&](int fd) { handed.append(fd); });

    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(server.isListening());
    ASSERT_NE(server.serverPort(), 0);
    EXPECT_EQ(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));

    const int client = connectTo(QHostAddress::LocalHost, server.serverPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(waitUntil([&] { return handed.size() == 1; }, 5000));

    const int fd = handed.first();
    EXPECT_EQ(peerPort(fd), localPort(client));
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

    ASSERT_TRUE(writeAll(client, "ping"));
    ::shutdown(client, SHUT_WR);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    EXPECT_EQ(readUntilEof(fd), QByteArray("ping"));
    ::close(fd);
    ::close(client);
}

struct ListenFailureCase
{
    const char* name;
    bool occupyPort;
    QHostAddress address;
    const char* criticalLine; // the start of the critical line that names the reason
};

const ListenFailureCase kListenFailures[] = {
    { "PortInUse", true, QHostAddress(QHostAddress::LocalHost),
        "ZOL_TcpServerThread::run(); failed creating listen socket: "
        "Address already in use" },
    { "Ipv6Address", false, QHostAddress(QHostAddress::LocalHostIPv6),
        "ZOL_TcpServerThread::run(); failed creating listen socket: " },
};

void checkReturnsFalseWithTheReasonAndLeaksNothing(const ListenFailureCase& c)
{
    quint16 port = 0;
    int occupier = -1;
    if (c.occupyPort) {
        occupier = listenOn(QHostAddress::LocalHost, 0, &port);
        ASSERT_GE(occupier, 0);
    }
    const int descriptorsBefore = openDescriptorCount();
    {
        LogCapture log;
        ZOL_TcpServer server;
        EXPECT_FALSE(server.listen(c.address, port));
        EXPECT_FALSE(server.isListening());
        const QStringList criticals = log.messages(QtCriticalMsg);
        ASSERT_EQ(criticals.size(), 1);
        EXPECT_TRUE(criticals.first().startsWith(QString::fromLatin1(c.criticalLine))) << qPrintable(criticals.first());
        server.close();
        EXPECT_EQ(server.serverPort(), 0);
    }
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    if (occupier >= 0)
        ::close(occupier);
}

TEST(TcpServerListenFailure, ReturnsFalseWithTheReasonAndLeaksNothing)
{
    forEachRow(kListenFailures, checkReturnsFalseWithTheReasonAndLeaksNothing);
}

TEST(TcpServer, ConnectionsAcceptedBeforeTheEventLoopRunsArriveInOneBatchInOrder)
{
    RecordingServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    QList<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.append(connectTo(QHostAddress::LocalHost, server.serverPort()));
        ASSERT_GE(clients.last(), 0);
        // One at a time through the accept queue, so the acceptance order is the connect order.
        ASSERT_TRUE(waitUntilAccepted(server.serverPort()));
    }
    EXPECT_TRUE(server.descriptors.isEmpty()); // nothing before the event loop runs

    ASSERT_TRUE(waitUntil([&] { return server.descriptors.size() == 3; }, 5000));
    EXPECT_EQ(server.notifyEvents, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(peerPort(server.descriptors[i]), localPort(clients[i])) << "connection " << i;
    for (int fd : qAsConst(clients))
        ::close(fd);
}

TEST(TcpServer, CloseDropsDescriptorsNotYetHandedOver)
{
    RecordingServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    const int a = connectTo(QHostAddress::LocalHost, port);
    const int b = connectTo(QHostAddress::LocalHost, port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(waitUntilAccepted(port));

    server.close();
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.serverPort(), 0);
    EXPECT_TRUE(server.serverAddress().isNull());

    // The peers see the accepted ends closed, and the announced batch finds nothing.
    EXPECT_TRUE(readUntilEof(a).isEmpty());
    EXPECT_TRUE(readUntilEof(b).isEmpty());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.descriptors.isEmpty());
    EXPECT_LT(connectTo(QHostAddress::LocalHost, port), 0);
    ::close(a);
    ::close(b);
}

TEST(TcpServer, ListenAgainReplacesTheAcceptThread)
{
    RecordingServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 first = server.serverPort();

    // The same port again: the first thread must have released it.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, first));
    EXPECT_EQ(server.serverPort(), first);

    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 second = server.serverPort();
    ASSERT_NE(second, first);
    EXPECT_LT(connectTo(QHostAddress::LocalHost, first), 0);

    const int client = connectTo(QHostAddress::LocalHost, second);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(waitUntil([&] { return server.descriptors.size() == 1; }, 5000));
    EXPECT_EQ(peerPort(server.descriptors.first()), localPort(client));
    ::close(client);
}

TEST(TcpServer, DualStackAnyAddressListensOnTheRequestedPort)
{
    ZOL_TcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = server.serverPort();
    server.close();

    ASSERT_TRUE(server.listen(QHostAddress::Any, port));
    EXPECT_EQ(server.serverPort(), port);
    EXPECT_EQ(server.serverAddress(), QHostAddress(QHostAddress::AnyIPv4));
    const int client = connectTo(QHostAddress::LocalHost, port);
    EXPECT_GE(client, 0);
    ::close(client);
}

// Finds the server's listening descriptor among this process's descriptors.
int findListeningDescriptor(quint16 port)
{
    for (int fd = 3; fd < 4096; ++fd) {
        int accepting = 0;
        socklen_t length = sizeof(accepting);
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting &&
            localPort(fd) == port)
            return fd;
    }
    return -1;
}

TEST(TcpServer, StopsReportingListeningWhenTheAcceptThreadEnds)
{
    LogCapture log;
    ZOL_TcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int listenFd = findListeningDescriptor(server.serverPort());
    ASSERT_GE(listenFd, 0);

    // A shut-down listening socket reports a hang-up: the thread gives up on it.
    ASSERT_EQ(::shutdown(listenFd, SHUT_RDWR), 0);
    EXPECT_TRUE(waitUntil([&] { return !server.isListening(); }, 5000));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("ZOL_TcpServerThread::run: unexpected error in listenSockets revent")));
}

// Descriptor numbers below which exactly `room` numbers are free.
rlim_t limitLeavingRoomFor(int room)
{
    int free = 0;
    int fd = 0;
    for (; free < room; ++fd)
        if (::fcntl(fd, F_GETFD) < 0)
            ++free;
    return rlim_t(fd);
}

TEST(TcpServer, AcceptingResumesOnceDescriptorsAreFreeAgain)
{
    // The open-file limit is per process: the body runs in a child of its own.
    if (rerunCurrentTestInChild("ZOL_TEST_LOW_FILE_LIMIT_CHILD"))
        return;

    LogCapture log;
    RecordingServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();

    // One connection before the limit: the sanitizers check dynamic types with the help of a pipe,
    // which cannot be opened while the process is out of descriptors, so the checks of the
    // hand-over path must have passed (and been cached) by then.
    QList<int> clients{connectTo(QHostAddress::LocalHost, port)};
    ASSERT_GE(clients.last(), 0);
    ASSERT_TRUE(waitUntil([&] { return server.descriptors.size() == 1; }));

    // The clients' own descriptors exist before the limit; connecting needs no new one.
    constexpr int kRoom = 3;
    QList<int> pending;
    for (int i = 0; i < kRoom + 2; ++i)
        pending.append(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit original = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit low = original;
    low.rlim_cur = limitLeavingRoomFor(kRoom);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int fd : qAsConst(pending))
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    // Room for three: the other two wait in the accept queue while the accept thread backs off.
    EXPECT_TRUE(waitUntil([&] { return server.descriptors.size() == 1 + kRoom; }));
    EXPECT_TRUE(waitUntil([&] { return log.contains(QtCriticalMsg, QStringLiteral("Too many open files")); }));
    EXPECT_EQ(log.messages(QtCriticalMsg).size(), 1) << "logged once per shortage";
    EXPECT_EQ(server.descriptors.size(), 1 + kRoom);

    // Descriptors free again: the waiting connections are accepted, and later ones too.
    for (int fd : qAsConst(server.descriptors))
        ::close(fd);
    server.descriptors.clear();
    EXPECT_TRUE(waitUntil([&] { return server.descriptors.size() == 2; }));
    EXPECT_TRUE(server.isListening());
    clients.append(connectTo(QHostAddress::LocalHost, port));
    EXPECT_TRUE(waitUntil([&] { return server.descriptors.size() == 3; }));

    ::setrlimit(RLIMIT_NOFILE, &original);
    for (int fd : qAsConst(clients) + pending)
        ::close(fd);
}

} // namespace
