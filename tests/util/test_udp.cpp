#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "MessageCapture.h"
#include "OwnedProcess.h"
#include "ProcessPorts.h"
#include "SocketError.h"
#include "TableRows.h"
#include "ZOL_LLSock.h"
#include "ZOL_UdpReceiver.h"
#include "ZOL_UdpSender.h"

#include <gmock/gmock.h>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs the event loop for a while, to show that something does not happen.
void processEventsFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

// A group of the organisation-local scope; every join and send names the loopback interface.
const QHostAddress MulticastGroup(QStringLiteral("239.255.42.17"));
const QHostAddress LoopbackV4(QHostAddress::LocalHost);
const QHostAddress LoopbackV6(QHostAddress::LocalHostIPv6);

struct Received
{
    QByteArray data;
    quint16 family;
    quint32 v4Address;
    QByteArray v6Address; // empty when the pointer was null
    quint16 port;
};

void collect(const ZOL_UdpReceiver::Datagram* datagram, void* userData)
{
    auto* received = static_cast<std::vector<Received>*>(userData);
    received->push_back({QByteArray(datagram->data, datagram->size), datagram->addressFamily,
                         datagram->v4SenderAddress,
                         datagram->v6SenderAddress
                             ? QByteArray(reinterpret_cast<const char*>(datagram->v6SenderAddress), 16)
                             : QByteArray(),
                         datagram->senderPort});
}

// A unicast receiver that keeps every datagram it gets.
struct CollectingReceiver
{
    explicit CollectingReceiver(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        receiver.registerCallback(&collect, &received);
        created = receiver.createUnicast(port, address);
    }

    ZOL_UdpReceiver receiver;
    std::vector<Received> received;
    quint16 port = 0;
    bool created = false;
};

ZOL_LLSock::ADDR_V4_V6 record(const QHostAddress& address, quint16 port)
{
    ZOL_LLSock::ADDR_V4_V6 result;
    ZOL_LLSock::createSockAddr(&result, address, port);
    return result;
}

// A plain socket bound to a free port; keeps the port busy while it lives.
class PortHolder
{
public:
    explicit PortHolder(const QHostAddress& address = LoopbackV4)
    {
        const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        ZOL_LLSock::ADDR_V4_V6 bound = record(address, 0);
        if (m_fd < 0 || ::bind(m_fd, &bound.sa, sizeof(bound)) != 0)
            return;
        socklen_t length = sizeof(bound);
        ::getsockname(m_fd, &bound.sa, &length);
        m_port = ntohs(v6 ? bound.v6.sin6_port : bound.v4.sin_port);
    }
    ~PortHolder() { release(); }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    quint16 port() const { return m_port; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A port that was free a moment ago, for peers that must be told a fixed port.
quint16 freePort(const QHostAddress& address = LoopbackV4)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return PortHolder(address).port();
    return FreePort::udp();
}

// Sends one datagram with socat and waits until socat is done.
bool socatSend(const QByteArray& payload, const QString& address)
{
    OwnedProcess socat;
    socat.start(QStringLiteral("socat"), {QStringLiteral("-u"), QStringLiteral("STDIN"), address});
    if (!socat.waitForStarted())
        return false;
    socat.write(payload);
    socat.closeWriteChannel();
    return socat.waitForFinished(5000) && socat.exitStatus() == QProcess::NormalExit && socat.exitCode() == 0;
}

int intOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof(value);
    if (::getsockopt(fd, level, option, &value, &length) != 0)
        return -1;
    return value;
}

QHostAddress multicastInterfaceOf(int fd)
{
    in_addr address = {};
    socklen_t length = sizeof(address);
    if (::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &address, &length) != 0)
        return QHostAddress();
    return QHostAddress(ntohl(address.s_addr));
}

ZOL_UdpSender* loopbackMulticastSender(ZOL_UdpSender* sender)
{
    sender->setMulticastInterface(LoopbackV4);
    sender->setMulticastLoop(1);
    sender->setMulticastTtl(1);
    return sender;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Receiver: sockets

struct UnicastBindCase
{
    const char* name;
    QHostAddress address;
    bool givenPort; // a free port is asked for instead of port 0
};

const UnicastBindCase kUnicastBinds[] = {
    { "V4AnyPort", LoopbackV4, false },
    { "V4GivenPort", LoopbackV4, true },
    { "V6AnyPort", LoopbackV6, false },
    { "NullAddressBindsV4Any", QHostAddress(), false },
};

void checkReportsBoundPortAndAddress(const UnicastBindCase& c)
{
    const quint16 wanted = c.givenPort ? freePort(c.address) : 0;

    ZOL_UdpReceiver receiver;
    EXPECT_EQ(receiver.socketDescriptor2(), -1);
    EXPECT_TRUE(receiver.localAddress().isNull());
    EXPECT_EQ(receiver.errorString(), SocketError::format(0));

    quint16 port = wanted;
    ASSERT_TRUE(receiver.createUnicast(port, c.address)) << receiver.errorString().toStdString();
    EXPECT_NE(port, 0);
    if (c.givenPort) {
        EXPECT_EQ(port, wanted);
    }
    EXPECT_EQ(receiver.localPort(), port);
    EXPECT_GE(receiver.socketDescriptor2(), 0);
    EXPECT_EQ(receiver.localAddress(), c.address.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : c.address);

    // The socket really is bound there: a second bind of the same port fails.
    ZOL_LLSock::ADDR_V4_V6 same = record(c.address.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : c.address, port);
    const int fd = ::socket(same.sa.sa_family, SOCK_DGRAM, 0);
    EXPECT_NE(::bind(fd, &same.sa, sizeof(same)), 0);
    ::close(fd);

    receiver.close();
    EXPECT_EQ(receiver.localPort(), 0);
    EXPECT_EQ(receiver.socketDescriptor2(), -1);
    EXPECT_TRUE(receiver.localAddress().isNull());
}

TEST(UdpReceiverBind, ReportsBoundPortAndAddress)
{
    forEachRow(kUnicastBinds, checkReportsBoundPortAndAddress);
}

struct SocatSenderCase
{
    const char* name;
    QHostAddress bindAddress;
    const char* socatAddress; // %1 receiver port, %2 source port
};

const SocatSenderCase kSocatSenders[] = {
    { "V4", LoopbackV4, "UDP4-SENDTO:127.0.0.1:%1,sourceport=%2" },
    { "V6", LoopbackV6, "UDP6-SENDTO:[::1]:%1,sourceport=%2" },
};

void checkDeliversDatagramWithSender(const SocatSenderCase& c)
{
    CollectingReceiver collector(c.bindAddress);
    ASSERT_TRUE(collector.created);
    std::vector<Received>& received = collector.received;
    const quint16 port = collector.port;

    const quint16 sourcePort = freePort(c.bindAddress);
    ASSERT_NE(sourcePort, 0);
    const QByteArray payload("announce\0with a zero byte", 25);
    ASSERT_TRUE(socatSend(payload, QString::fromLatin1(c.socatAddress).arg(port).arg(sourcePort)));

    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    processEventsFor(50);
    ASSERT_EQ(received.size(), 1u);
    const Received& r = received.front();
    EXPECT_EQ(r.data, payload);
    EXPECT_EQ(r.port, sourcePort);
    if (c.bindAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        EXPECT_EQ(r.family, AF_INET6);
        EXPECT_EQ(r.v4Address, 0u);
        const Q_IPV6ADDR expected = LoopbackV6.toIPv6Address();
        EXPECT_EQ(r.v6Address, QByteArray(reinterpret_cast<const char*>(expected.c), 16));
    } else {
        EXPECT_EQ(r.family, AF_INET);
        EXPECT_EQ(r.v4Address, 0x7f000001u);
        EXPECT_TRUE(r.v6Address.isEmpty());
    }
}

TEST(UdpReceiverFromSocat, DeliversDatagramWithSender)
{
    forEachRow(kSocatSenders, checkDeliversDatagramWithSender);
}

struct CreateFailureCase
{
    const char* name;
    // Makes the failing call; the holder keeps a port busy where the case needs one.
    std::function<bool(ZOL_UdpReceiver&, PortHolder&)> create;
    int expectedErrno;
    QtMsgType logType;
    const char* logLine; // null: nothing may be logged
};

const CreateFailureCase kCreateFailures[] = {
    // Callers probe given ports, so a busy one is not worth a log line.
    { "GivenPortInUse",
        [](ZOL_UdpReceiver& r, PortHolder& busy) {
            quint16 port = busy.port();
            return r.createUnicast(port, LoopbackV4);
        },
        EADDRINUSE, QtCriticalMsg, nullptr },
    { "AnyPortOnForeignAddress",
        [](ZOL_UdpReceiver& r, PortHolder&) {
            quint16 port = 0;
            return r.createUnicast(port, QHostAddress(QStringLiteral("203.0.113.9")));
        },
        EADDRNOTAVAIL, QtCriticalMsg, "ZOL_UdpReceiver::createUnicast(): bind failed: " },
    { "MulticastOnForeignAddress",
        [](ZOL_UdpReceiver& r, PortHolder&) {
            quint16 port = 0;
            return r.createMulticast(port, QHostAddress(QStringLiteral("203.0.113.9")), LoopbackV4);
        },
        EADDRNOTAVAIL, QtCriticalMsg, "ZOL_UdpReceiver::createMulticast(): bind failed: " },
    { "JoinOfUnicastAddress",
        [](ZOL_UdpReceiver& r, PortHolder&) {
            quint16 port = 0;
            return r.createMulticast(port, LoopbackV4, LoopbackV4);
        },
        EINVAL, QtCriticalMsg, "ZOL_UdpReceiver::createMulticast(): IP_ADD_MEMBERSHIP failed: " },
};

void checkFailsWithErrorTextAndLogLine(const CreateFailureCase& c)
{
    PortHolder busy;
    ZOL_UdpReceiver receiver;
    MessageCapture log;

    EXPECT_FALSE(c.create(receiver, busy));
    EXPECT_EQ(receiver.errorString(), SocketError::format(c.expectedErrno));
    EXPECT_EQ(receiver.socketDescriptor2(), -1);
    EXPECT_EQ(receiver.localPort(), 0);
    if (c.logLine) {
        EXPECT_EQ(log.count(c.logType, QString::fromLatin1(c.logLine) + SocketError::format(c.expectedErrno)), 1);
        EXPECT_EQ(log.messages().size(), 1);
    } else {
        EXPECT_TRUE(log.messages().isEmpty());
    }

    // The receiver is still usable.
    quint16 port = 0;
    EXPECT_TRUE(receiver.createUnicast(port, LoopbackV4));
}

TEST(UdpReceiverCreateFailure, FailsWithErrorTextAndLogLine)
{
    forEachRow(kCreateFailures, checkFailsWithErrorTextAndLogLine);
}

TEST(UdpReceiver, SecondCreateIsRefusedAndKeepsTheSocket)
{
    CollectingReceiver collector;
    ASSERT_TRUE(collector.created);
    ZOL_UdpReceiver& receiver = collector.receiver;
    std::vector<Received>& received = collector.received;
    const quint16 port = collector.port;
    const int fd = receiver.socketDescriptor2();

    MessageCapture log;
    quint16 other = 0;
    EXPECT_FALSE(receiver.createUnicast(other, LoopbackV4));
    EXPECT_FALSE(receiver.createMulticast(other, MulticastGroup, LoopbackV4));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_UdpReceiver::createUnicast(); already created")), 1);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_UdpReceiver::createMulticast(); already created")), 1);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(receiver.socketDescriptor2(), fd);
    EXPECT_EQ(receiver.localPort(), port);

    ZOL_UdpSender sender;
    ASSERT_TRUE(sender.sendTo("still here", 10, record(LoopbackV4, port)));
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received.front().data, QByteArray("still here"));
}

TEST(UdpReceiver, ReceiveBufferSizeNeedsASocket)
{
    ZOL_UdpReceiver receiver;
    {
        MessageCapture log;
        EXPECT_FALSE(receiver.setReceiveBufferSize(200000));
        EXPECT_EQ(log.count(QtWarningMsg,
                            QStringLiteral("ZOL_UdpReceiver::setReceiveBufferSize() failed; no socket created yet")),
                  1);
    }
    quint16 port = 0;
    ASSERT_TRUE(receiver.createUnicast(port, LoopbackV4));
    EXPECT_TRUE(receiver.setReceiveBufferSize(200000));
    EXPECT_GE(intOption(receiver.socketDescriptor2(), SOL_SOCKET, SO_RCVBUF), 200000);
}

// ---------------------------------------------------------------------------------------------
// Receiver: delivery

class UdpReceiverDelivery : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_receiver.createUnicast(m_port, LoopbackV4)); }

    void send(const QByteArray& payload)
    {
        ASSERT_TRUE(m_sender.sendTo(payload.constData(), payload.size(), record(LoopbackV4, m_port)))
            << m_sender.errorString().toStdString();
    }

    // Sends one datagram and waits until the probe callback has seen it.
    void sendAndWait(const QByteArray& payload)
    {
        const size_t before = m_probe.size();
        send(payload);
        ASSERT_TRUE(waitUntil([&] { return m_probe.size() > before; }));
    }

    ZOL_UdpReceiver m_receiver;
    ZOL_UdpSender m_sender;
    quint16 m_port = 0;
    std::vector<Received> m_probe;
};

// Callbacks that log their calls as "name:payload".
struct CallLog
{
    QStringList calls;
};

struct NamedCallback
{
    QString name;
    CallLog* log;
    std::function<void()> action; // run after logging
};

void namedCallback(const ZOL_UdpReceiver::Datagram* datagram, void* userData)
{
    auto* callback = static_cast<NamedCallback*>(userData);
    callback->log->calls << callback->name + QLatin1Char(':') + QString::fromLatin1(datagram->data, datagram->size);
    if (callback->action)
        callback->action();
}

void otherFunction(const ZOL_UdpReceiver::Datagram* datagram, void* userData)
{
    auto* callback = static_cast<NamedCallback*>(userData);
    callback->log->calls << QStringLiteral("other-") + callback->name + QLatin1Char(':')
            + QString::fromLatin1(datagram->data, datagram->size);
}

TEST_F(UdpReceiverDelivery, CallbacksAreIdentifiedByFunctionAndUserData)
{
    CallLog log;
    NamedCallback a{QStringLiteral("a"), &log, {}};
    NamedCallback b{QStringLiteral("b"), &log, {}};
    NamedCallback c{QStringLiteral("c"), &log, {}};

    m_receiver.registerCallback(&namedCallback, &a);
    m_receiver.registerCallback(&namedCallback, &b);
    m_receiver.registerCallback(&namedCallback, &a); // already there: no second call
    m_receiver.registerCallback(&otherFunction, &a); // same data, other function: a callback of its own
    m_receiver.registerCallback(&namedCallback, &c);
    m_receiver.removeCallback(&otherFunction, &b); // never registered: nothing happens
    m_receiver.registerCallback(&collect, &m_probe);

    sendAndWait("1");
    EXPECT_EQ(log.calls, QStringList({"a:1", "b:1", "other-a:1", "c:1"}));

    log.calls.clear();
    m_receiver.removeCallback(&namedCallback, &b);
    m_receiver.removeCallback(&otherFunction, &a);
    sendAndWait("2");
    EXPECT_EQ(log.calls, QStringList({"a:2", "c:2"}));
}

TEST_F(UdpReceiverDelivery, ChangesDuringDispatchApplyFromTheRightDatagram)
{
    CallLog log;
    NamedCallback second{QStringLiteral("second"), &log, {}};
    NamedCallback third{QStringLiteral("third"), &log, {}};
    NamedCallback late{QStringLiteral("late"), &log, {}};
    NamedCallback once{QStringLiteral("once"), &log, {}};
    NamedCallback first{QStringLiteral("first"), &log, [&] {
                            m_receiver.removeCallback(&namedCallback, &second);
                            m_receiver.registerCallback(&namedCallback, &late);
                        }};
    once.action = [&] { m_receiver.removeCallback(&namedCallback, &once); };

    m_receiver.registerCallback(&namedCallback, &first);
    m_receiver.registerCallback(&namedCallback, &second);
    m_receiver.registerCallback(&namedCallback, &once);
    m_receiver.registerCallback(&namedCallback, &third);
    m_receiver.registerCallback(&collect, &m_probe);

    sendAndWait("1");
    // "second" was removed before its turn; "late" was added during the dispatch.
    EXPECT_EQ(log.calls, QStringList({"first:1", "once:1", "third:1"}));

    log.calls.clear();
    sendAndWait("2");
    EXPECT_EQ(log.calls, QStringList({"first:2", "third:2", "late:2"}));
}

TEST_F(UdpReceiverDelivery, DatagramWithoutCallbacksIsDropped)
{
    send("dropped");
    processEventsFor(100);

    m_receiver.registerCallback(&collect, &m_probe);
    sendAndWait("kept");
    processEventsFor(50);
    ASSERT_EQ(m_probe.size(), 1u);
    EXPECT_EQ(m_probe.front().data, QByteArray("kept"));
}

TEST_F(UdpReceiverDelivery, BurstQueuedBeforeTheLoopRunsArrivesInOrder)
{
    m_receiver.registerCallback(&collect, &m_probe);
    // Everything is queued in the kernel before the event loop gets a chance to run.
    const int count = 50;
    for (int i = 0; i < count; ++i)
        send(QByteArray::number(i));
    ASSERT_TRUE(waitUntil([&] { return m_probe.size() >= size_t(count); }));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(m_probe[i].data, QByteArray::number(i));
        EXPECT_EQ(m_probe[i].port, m_sender.localPort());
    }
}

TEST_F(UdpReceiverDelivery, LargestDatagramArrivesWhole)
{
    m_receiver.registerCallback(&collect, &m_probe);
    // The largest UDP payload over IPv4.
    QByteArray payload(65507, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    ASSERT_TRUE(m_sender.setSendBufferSize(262144));
    sendAndWait(payload);
    EXPECT_EQ(m_probe.front().data, payload);
}

TEST(UdpReceiver, DeliversInTheThreadThatCreatedTheSocket)
{
    struct Seen
    {
        QThread* thread = nullptr;
        int calls = 0;
    } seen;
    QThread* worker = nullptr;
    bool delivered = false;
    runInQThread([&] {
        worker = QThread::currentThread();
        ZOL_UdpReceiver receiver;
        receiver.registerCallback(
            [](const ZOL_UdpReceiver::Datagram*, void* userData) {
                auto* s = static_cast<Seen*>(userData);
                s->thread = QThread::currentThread();
                ++s->calls;
            },
            &seen);
        quint16 port = 0;
        if (!receiver.createUnicast(port, LoopbackV4))
            return;
        ZOL_UdpSender sender;
        sender.sendTo("to the worker", 13, record(LoopbackV4, port));
        delivered = waitUntil([&] { return seen.calls > 0; });
    });
    ASSERT_TRUE(delivered);
    EXPECT_EQ(seen.thread, worker);
    EXPECT_EQ(seen.calls, 1);
}

struct StopInsideCallbackCase
{
    const char* name;
    bool deleteLater; // else close()
    int expectedCalls;
};

const StopInsideCallbackCase kStopsInsideCallback[] = {
    // Nothing more after close, although more was waiting in the kernel.
    { "Close", false, 1 },
    // The wake-up that read the first one delivers the rest before the deletion.
    { "DeleteLater", true, 5 },
};

void checkStopsDeliveryOfTheRest(const StopInsideCallbackCase& row)
{
    struct State
    {
        ZOL_UdpReceiver* receiver;
        bool deleteLater;
        int calls = 0;
    };
    auto* receiver = new ZOL_UdpReceiver;
    QPointer<ZOL_UdpReceiver> watch(receiver);
    State state { receiver, row.deleteLater };
    receiver->registerCallback(
        [](const ZOL_UdpReceiver::Datagram*, void* userData) {
            auto* s = static_cast<State*>(userData);
            ++s->calls;
            if (s->deleteLater)
                s->receiver->deleteLater();
            else
                s->receiver->close();
        },
        &state);
    quint16 port = 0;
    ASSERT_TRUE(receiver->createUnicast(port, LoopbackV4));

    // Several datagrams wait when the first one is delivered.
    ZOL_UdpSender sender;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(sender.sendTo("x", 1, record(LoopbackV4, port)));
    ASSERT_TRUE(waitUntil([&] { return state.calls > 0; }));
    processEventsFor(100);
    EXPECT_EQ(state.calls, row.expectedCalls);

    if (row.deleteLater) {
        EXPECT_TRUE(watch.isNull());
        return;
    }
    EXPECT_EQ(receiver->socketDescriptor2(), -1);
    EXPECT_EQ(receiver->localPort(), 0);

    // The port is free again and the receiver can be used anew.
    quint16 again = port;
    ASSERT_TRUE(receiver->createUnicast(again, LoopbackV4));
    ASSERT_TRUE(sender.sendTo("y", 1, record(LoopbackV4, port)));
    ASSERT_TRUE(waitUntil([&] { return state.calls == 2; }));
    delete receiver;
}

TEST(UdpReceiverStopInsideCallback, StopsDeliveryOfTheRest)
{
    forEachRow(kStopsInsideCallback, checkStopsDeliveryOfTheRest);
}

// ---------------------------------------------------------------------------------------------
// Multicast on loopback

// Two receivers of one group and port on this host.
class UdpMulticast : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_first.registerCallback(&collect, &m_firstReceived);
        m_second.registerCallback(&collect, &m_secondReceived);
        ASSERT_TRUE(m_first.createMulticast(m_port, MulticastGroup, LoopbackV4)) << m_first.errorString().toStdString();
        ASSERT_NE(m_port, 0);
        quint16 samePort = m_port;
        ASSERT_TRUE(m_second.createMulticast(samePort, MulticastGroup, LoopbackV4))
            << m_second.errorString().toStdString();
        EXPECT_EQ(samePort, m_port);
        loopbackMulticastSender(&m_sender);
    }

    ZOL_UdpReceiver m_first;
    ZOL_UdpReceiver m_second;
    std::vector<Received> m_firstReceived;
    std::vector<Received> m_secondReceived;
    ZOL_UdpSender m_sender;
    quint16 m_port = 0;
};

TEST_F(UdpMulticast, EveryReceiverOfTheGroupGetsEveryDatagram)
{
    EXPECT_EQ(m_first.localAddress(), MulticastGroup);
    const int count = 20;
    for (int i = 0; i < count; ++i) {
        const QByteArray payload = "datagram " + QByteArray::number(i);
        ASSERT_TRUE(m_sender.sendTo(payload.constData(), payload.size(), record(MulticastGroup, m_port)))
            << m_sender.errorString().toStdString();
    }
    // And one from an outside peer.
    ASSERT_TRUE(socatSend("from socat", QStringLiteral("UDP4-DATAGRAM:%1:%2,ip-multicast-if=127.0.0.1,"
                                                       "ip-multicast-loop=1,ip-multicast-ttl=1")
                                            .arg(MulticastGroup.toString())
                                            .arg(m_port)));

    ASSERT_TRUE(waitUntil([&] {
        return m_firstReceived.size() >= size_t(count + 1) && m_secondReceived.size() >= size_t(count + 1);
    }));
    processEventsFor(50);
    for (const auto* received : {&m_firstReceived, &m_secondReceived}) {
        ASSERT_EQ(received->size(), size_t(count + 1));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ((*received)[i].data, "datagram " + QByteArray::number(i));
            EXPECT_EQ((*received)[i].port, m_sender.localPort());
            EXPECT_EQ((*received)[i].v4Address, 0x7f000001u);
        }
        EXPECT_EQ(received->back().data, QByteArray("from socat"));
    }
}

TEST_F(UdpMulticast, ClosedReceiverLeavesTheGroup)
{
    m_second.close();
    ASSERT_TRUE(m_sender.sendTo("after close", 11, record(MulticastGroup, m_port)));
    ASSERT_TRUE(waitUntil([&] { return !m_firstReceived.empty(); }));
    processEventsFor(50);
    EXPECT_TRUE(m_secondReceived.empty());
}

// ---------------------------------------------------------------------------------------------
// Sender

// A socat listener on loopback that reports each datagram's source port.
class SocatListener
{
public:
    bool start()
    {
        // Port 0: socat binds a port of the kernel's choosing, read from its socket.
        m_socat.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-u"),
                                                QStringLiteral("UDP4-RECV:0,bind=127.0.0.1"),
                                                QStringLiteral("STDOUT")});
        if (!m_socat.waitForStarted())
            return false;
        m_port = ProcessPorts::waitForUdpSocket(m_socat.processId());
        return m_port != 0 && waitUntil([&] {
            m_socat.waitForReadyRead(10);
            m_log += m_socat.readAllStandardError();
            return m_log.contains("starting data transfer loop");
        });
    }
    ~SocatListener() { m_socat.stop(SIGKILL); }
    quint16 port() const { return m_port; }
    // Waits for the payload on socat's output; returns the source port socat reported, 0 if none.
    quint16 waitFor(const QByteArray& payload)
    {
        const bool seen = waitUntil([&] {
            m_socat.waitForReadyRead(10);
            m_output += m_socat.readAllStandardOutput();
            m_log += m_socat.readAllStandardError();
            return m_output.contains(payload) && m_log.contains("received packet");
        });
        if (!seen)
            return 0;
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("received packet with \\d+ bytes from AF=2 127\\.0\\.0\\.1:(\\d+)"))
                .match(QString::fromLocal8Bit(m_log));
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }

private:
    OwnedProcess m_socat;
    quint16 m_port = 0;
    QByteArray m_output;
    QByteArray m_log;
};

TEST(UdpSender, SendBeforeBindReachesSocatFromAnEphemeralPort)
{
    SocatListener listener;
    ASSERT_TRUE(listener.start());

    ZOL_UdpSender sender;
    EXPECT_GE(sender.socketDescriptor2(), 0);
    EXPECT_EQ(sender.localPort(), 0);
    EXPECT_EQ(sender.errorString(), SocketError::format(0));

    MessageCapture log;
    ASSERT_TRUE(sender.sendTo("hello socat", 11, record(LoopbackV4, listener.port())))
        << sender.errorString().toStdString();
    EXPECT_TRUE(log.messages().isEmpty());
    EXPECT_NE(sender.localPort(), 0);
    EXPECT_EQ(sender.localAddress(), QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(listener.waitFor("hello socat"), sender.localPort());
}

struct SenderBindCase
{
    const char* name;
    bool explicitBind;
};

const SenderBindCase kSenderBinds[] = {
    { "ImplicitBind", false },
    { "ExplicitBind", true },
};

void checkDatagramsCarryTheLocalPort(const SenderBindCase& row)
{
    CollectingReceiver collector;
    ASSERT_TRUE(collector.created);
    std::vector<Received>& received = collector.received;
    const quint16 port = collector.port;

    ZOL_UdpSender sender;
    quint16 sourcePort = 0;
    if (row.explicitBind) {
        sourcePort = freePort();
        ASSERT_TRUE(sender.bind(sourcePort, LoopbackV4));
        EXPECT_EQ(sender.localAddress(), LoopbackV4);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender.sendTo("abc", 3, record(LoopbackV4, port)));
    if (!row.explicitBind)
        sourcePort = sender.localPort();
    EXPECT_EQ(sender.localPort(), sourcePort);

    ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
    for (const Received& r : received) {
        EXPECT_EQ(r.port, sourcePort);
        EXPECT_EQ(r.v4Address, 0x7f000001u);
    }
}

TEST(UdpSenderSourcePort, DatagramsCarryTheLocalPort)
{
    forEachRow(kSenderBinds, checkDatagramsCarryTheLocalPort);
}

TEST(UdpSender, BindToBusyPortFailsWithWarning)
{
    PortHolder busy;
    ZOL_UdpSender sender;
    MessageCapture log;
    EXPECT_FALSE(sender.bind(busy.port(), LoopbackV4));
    EXPECT_EQ(sender.errorString(), SocketError::format(EADDRINUSE));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_UdpSender::bind() failed; ") + SocketError::format(EADDRINUSE)),
              1);
}

struct SenderOptionCase
{
    const char* name;
    std::function<bool(ZOL_UdpSender&)> set;
    int level;
    int option;
    int expected; // at least this much for the buffer size, exactly otherwise
    bool atLeast;
};

const SenderOptionCase kSenderOptions[] = {
    { "MulticastTtl", [](ZOL_UdpSender& s) { return s.setMulticastTtl(7); }, IPPROTO_IP, IP_MULTICAST_TTL, 7,
        false },
    { "MulticastLoopOff", [](ZOL_UdpSender& s) { return s.setMulticastLoop(0); }, IPPROTO_IP, IP_MULTICAST_LOOP,
        0, false },
    { "BroadcastOn", [](ZOL_UdpSender& s) { return s.setBroadcastEnabled(1); }, SOL_SOCKET, SO_BROADCAST, 1,
        false },
    { "SendBufferSize", [](ZOL_UdpSender& s) { return s.setSendBufferSize(150000); }, SOL_SOCKET, SO_SNDBUF,
        150000, true },
};

void checkSetsTheSocketOption(const SenderOptionCase& c)
{
    ZOL_UdpSender sender;
    ASSERT_TRUE(c.set(sender)) << sender.errorString().toStdString();
    const int value = intOption(sender.socketDescriptor2(), c.level, c.option);
    if (c.atLeast) {
        EXPECT_GE(value, c.expected);
    } else {
        EXPECT_EQ(value, c.expected);
    }

    // After close, a setter makes a new socket first.
    sender.close();
    EXPECT_EQ(sender.socketDescriptor2(), -1);
    EXPECT_EQ(sender.localPort(), 0);
    EXPECT_TRUE(sender.localAddress().isNull());
    ASSERT_TRUE(c.set(sender));
    EXPECT_GE(sender.socketDescriptor2(), 0);
    if (c.atLeast) {
        EXPECT_GE(intOption(sender.socketDescriptor2(), c.level, c.option), c.expected);
    } else {
        EXPECT_EQ(intOption(sender.socketDescriptor2(), c.level, c.option), c.expected);
    }
}

TEST(UdpSenderOptions, SetsTheSocketOption)
{
    forEachRow(kSenderOptions, checkSetsTheSocketOption);
}

TEST(UdpSender, OptionFailureIsReported)
{
    ZOL_UdpSender sender;
    MessageCapture log;
    // The kernel refuses a multicast TTL above 255.
    EXPECT_FALSE(sender.setMulticastTtl(1000));
    EXPECT_EQ(sender.errorString(), SocketError::format(EINVAL));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_UdpSender::setMulticastOptions(): Failed setting "
                                                     "IP_MULTICAST_TTL; ")
                                          + SocketError::format(EINVAL)),
              1);
}

TEST(UdpSender, MulticastInterfaceIsSetOnlyForARealAddress)
{
    ZOL_UdpSender sender;
    const int fd = sender.socketDescriptor2();
    ASSERT_EQ(multicastInterfaceOf(fd), QHostAddress(QHostAddress::AnyIPv4));

    ASSERT_TRUE(sender.setMulticastInterface(LoopbackV4));
    EXPECT_EQ(multicastInterfaceOf(fd), LoopbackV4);

    // These leave the choice to routing: nothing is set, the earlier choice stays.
    for (const QHostAddress& any : {QHostAddress(), QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::AnyIPv4),
                                    QHostAddress(QHostAddress::AnyIPv6)}) {
        EXPECT_TRUE(sender.setMulticastInterface(any)) << any.toString().toStdString();
        EXPECT_EQ(multicastInterfaceOf(fd), LoopbackV4) << any.toString().toStdString();
    }

    // An address of no local interface is refused.
    MessageCapture log;
    EXPECT_FALSE(sender.setMulticastInterface(QHostAddress(QStringLiteral("203.0.113.9"))));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_UdpSender::setMulticastOptions(): Failed setting "
                                                     "IP_MULTICAST_IF; ")),
              1);
    EXPECT_EQ(sender.errorString(), SocketError::format(EADDRNOTAVAIL));
}

TEST(UdpSender, SendFailureSetsErrorTextWithoutLogLine)
{
    ZOL_UdpSender sender;
    MessageCapture log;
    // An IPv6 destination cannot be reached from the IPv4 socket.
    EXPECT_FALSE(sender.sendTo("x", 1, record(LoopbackV6, 9)));
    EXPECT_NE(sender.errorString(), SocketError::format(0));
    EXPECT_TRUE(log.messages().isEmpty());

    EXPECT_FALSE(sender.sendTo("x", -1, record(LoopbackV4, 9)));
    EXPECT_EQ(sender.errorString(), SocketError::format(EINVAL));
}

TEST(UdpSender, UsableAgainAfterClose)
{
    CollectingReceiver collector;
    ASSERT_TRUE(collector.created);
    std::vector<Received>& received = collector.received;
    const quint16 port = collector.port;

    ZOL_UdpSender sender;
    ASSERT_TRUE(sender.sendTo("one", 3, record(LoopbackV4, port)));
    const quint16 firstPort = sender.localPort();
    sender.close();
    EXPECT_EQ(sender.socketDescriptor2(), -1);

    // A new socket, bound anew on the next send.
    ASSERT_TRUE(sender.sendTo("two", 3, record(LoopbackV4, port)));
    EXPECT_GE(sender.socketDescriptor2(), 0);
    EXPECT_NE(sender.localPort(), 0);

    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].data, QByteArray("one"));
    EXPECT_EQ(received[0].port, firstPort);
    EXPECT_EQ(received[1].data, QByteArray("two"));
    EXPECT_EQ(received[1].port, sender.localPort());
}
