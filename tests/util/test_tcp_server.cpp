#include "ZOL_TcpServer.h"

#include "ChildEntry.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "LoopbackTcp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <fcntl.h>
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

void PrintTo(const ListenFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class TcpServerListenFailure : public ::testing::TestWithParam<ListenFailureCase>
{
};

TEST_P(TcpServerListenFailure, ReturnsFalseWithTheReasonAndLeaksNothing)
{
    const ListenFailureCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpServerListenFailure,
    ::testing::Values(ListenFailureCase{"PortInUse", true, QHostAddress(QHostAddress::LocalHost),
                                        "ZOL_TcpServerThread::run(); failed creating listen socket: "
                                        "Address already in use"},
                      ListenFailureCase{"Ipv6Address", false, QHostAddress(QHostAddress::LocalHostIPv6),
                                        "ZOL_TcpServerThread::run(); failed creating listen socket: "}),
    [](const ::testing::TestParamInfo<ListenFailureCase>& info) { return std::string(info.param.name); });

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

// Child side of the open-file-limit test. Commands on standard input, one per line:
// "limit <n>" leaves room for n more descriptors, "release" closes every accepted descriptor,
// "quit" ends. Reports "port <p>", "capacity <n>", "accepted <total>" and "released" on stdout.
ZOL_TEST_CHILD_ENTRY(lowFileLimitServer)
{
    Q_UNUSED(arguments);
    ZOL_TcpServer server;
    QList<int> held;
    int accepted = 0;
    auto report = [](const QByteArray& line) {
        std::fputs(line.constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    QObject::connect(&server, &ZOL_TcpServer::newConnectionDesc, [&](int fd) {
        held.append(fd);
        report("accepted " + QByteArray::number(++accepted));
    });
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    report("port " + QByteArray::number(server.serverPort()));

    rlimit original = {};
    ::getrlimit(RLIMIT_NOFILE, &original);
    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, int(n));
        int newline;
        while ((newline = input.indexOf('\n')) >= 0) {
            const QByteArray command = input.left(newline).trimmed();
            input.remove(0, newline + 1);
            if (command.startsWith("limit ")) {
                // The limit lies just above the n-th free descriptor number; descriptors above
                // it stay open, new ones must fit below it.
                const int room = command.mid(6).toInt();
                int free = 0;
                int fd = 0;
                for (; free < room; ++fd)
                    if (::fcntl(fd, F_GETFD) < 0)
                        ++free;
                rlimit low = original;
                low.rlim_cur = rlim_t(fd);
                ::setrlimit(RLIMIT_NOFILE, &low);
                report("capacity " + QByteArray::number(free));
            } else if (command == "release") {
                for (int fd : qAsConst(held))
                    ::close(fd);
                held.clear();
                report("released");
            } else if (command == "quit") {
                QCoreApplication::quit();
            }
        }
    });
    QCoreApplication::exec();
    for (int fd : qAsConst(held))
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    return 0;
}

// Reads lines of the child until one starts with the prefix; returns the whole line, or an
// empty array when none came in time.
QByteArray waitForLine(QProcess& child, const QByteArray& prefix, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        child.waitForReadyRead(100);
    }
    return QByteArray();
}

QByteArray acceptedLine(int total)
{
    return "accepted " + QByteArray::number(total);
}

TEST(TcpServer, AcceptingResumesOnceDescriptorsAreFreeAgain)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(zolChildProgram(), zolChildArguments("lowFileLimitServer"));
    ASSERT_TRUE(child.waitForStarted());
    const quint16 port = quint16(waitForLine(child, "port ").mid(5).toUInt());
    ASSERT_NE(port, 0);

    // One connection before the limit: the sanitizers check dynamic types with the help of a pipe,
    // which the child cannot open while it is out of descriptors, so the checks of the
    // hand-over path must have passed (and been cached) by then.
    QList<int> clients{connectTo(QHostAddress::LocalHost, port)};
    ASSERT_GE(clients.last(), 0);
    ASSERT_EQ(waitForLine(child, acceptedLine(1)), acceptedLine(1));

    child.write("limit 3\n");
    const int capacity = waitForLine(child, "capacity ").mid(9).toInt();
    ASSERT_EQ(capacity, 3);

    // More connections than the child has descriptors for: the kernel completes them all.
    for (int i = 0; i < capacity + 2; ++i) {
        clients.append(connectTo(QHostAddress::LocalHost, port));
        ASSERT_GE(clients.last(), 0);
    }
    EXPECT_EQ(waitForLine(child, acceptedLine(1 + capacity)), acceptedLine(1 + capacity));
    // The rest wait in the accept queue while the accept thread backs off.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && !child.readAllStandardError().contains("Too many open files"))
        child.waitForReadyRead(50);
    EXPECT_LT(timer.elapsed(), 10000) << "no shortage reported";
    EXPECT_EQ(acceptQueueLength(port), 2);

    child.write("release\n");
    EXPECT_EQ(waitForLine(child, acceptedLine(1 + capacity + 2)), acceptedLine(1 + capacity + 2));
    EXPECT_EQ(acceptQueueLength(port), 0);

    // The accept thread is still alive: a new client is accepted too.
    clients.append(connectTo(QHostAddress::LocalHost, port));
    EXPECT_EQ(waitForLine(child, acceptedLine(1 + capacity + 3)), acceptedLine(1 + capacity + 3));

    child.write("quit\n");
    EXPECT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitCode(), 0);
    for (int fd : qAsConst(clients))
        ::close(fd);
}

} // namespace
