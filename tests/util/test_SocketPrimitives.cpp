/*
 * Tests thin wrappers around socket calls, an address record shared by IPv4 and IPv6, and the
 * texts for system errors. Address cases go through the record in both directions, first compared
 * byte by byte and then read back. Real loopback datagrams then check that the kernel and Qt
 * understand the same record. The remaining tests use invalid descriptors, socket pairs and errno
 * to pin down failures, descriptor flags and blocking behaviour. Errors travel through errno, so
 * it has to be read before another call can overwrite it.
 */
#include "SocketError.h"
#include "TableRows.h"
#include "ZOL_LLSock.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QUdpSocket>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Takes the whole record, including the bytes a shorter IPv4 address leaves unused, so leftovers
// there show up in the comparison.
QByteArray recordBytes(const ZOL_LLSock::ADDR_V4_V6& record)
{
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof(record));
}

struct SockAddrCase
{
    const char* name;
    QHostAddress address;
    quint16 port;
    // Hex of the 28 record bytes in memory order. The family is in little-endian host order and
    // the port in network order: IPv4 with port 5000 starts 0200 1388, because 5000 is 0x1388.
    const char* expectedHex;
};

// The last two rows are neither plain IPv4 nor plain IPv6 for Qt, so the record must come out as
// all zeros, with even port 80 dropped.
const SockAddrCase kSockAddrCases[] = {
    { "Ipv4Loopback", QHostAddress("127.0.0.1"), 80,
        "020000507f000001"
        "0000000000000000"
        "0000000000000000"
        "00000000" },
    { "Ipv4Any", QHostAddress(QHostAddress::AnyIPv4), 5000,
        "0200138800000000"
        "0000000000000000"
        "0000000000000000"
        "00000000" },
    { "Ipv6Loopback", QHostAddress("::1"), 443,
        "0a0001bb00000000"
        "0000000000000000"
        "0000000000000001"
        "00000000" },
    // The scope the address carries must not reach the record.
    { "Ipv6LinkLocalWithScope", QHostAddress("fe80::1%lo"), 1,
        "0a00000100000000"
        "fe80000000000000"
        "0000000000000001"
        "00000000" },
    { "NullAddress", QHostAddress(), 80,
        "0000000000000000"
        "0000000000000000"
        "0000000000000000"
        "00000000" },
    { "DualStackAny", QHostAddress(QHostAddress::Any), 80,
        "0000000000000000"
        "0000000000000000"
        "0000000000000000"
        "00000000" },
};

void checkFillsTheKernelLayout(const SockAddrCase& c)
{
    ZOL_LLSock::ADDR_V4_V6 record;
    std::memset(&record, 0xA5, sizeof(record)); // garbage that must be cleared
    ZOL_LLSock::createSockAddr(&record, c.address, c.port);
    EXPECT_EQ(recordBytes(record).toHex(), QByteArray(c.expectedHex));
}

TEST(CreateSockAddr, FillsTheKernelLayout)
{
    forEachRow(kSockAddrCases, checkFillsTheKernelLayout);
}

void checkReadsBackThroughGetPortAndAddress(const SockAddrCase& c)
{
    ZOL_LLSock::ADDR_V4_V6 record;
    ZOL_LLSock::createSockAddr(&record, c.address, c.port);

    // Both outputs start with values that no row contains, so an output left untouched can be told
    // from one that was written.
    QHostAddress address(QHostAddress::Broadcast);
    quint16 port = 4711;
    ZOL_LLSock::getPortAndAddress(&record, &address, &port);

    const bool storable = c.address.protocol() == QAbstractSocket::IPv4Protocol
        || c.address.protocol() == QAbstractSocket::IPv6Protocol;
    if (storable) {
        QHostAddress withoutScope = c.address;
        // The record keeps no scope, so the expected address has to lose its own before the
        // comparison.
        withoutScope.setScopeId(QString());
        EXPECT_EQ(address, withoutScope);
        EXPECT_EQ(port, c.port);
    } else {
        // Family 0: the address becomes null and the port variable is left alone.
        EXPECT_TRUE(address.isNull());
        EXPECT_EQ(port, 4711);
    }
}

TEST(CreateSockAddr, ReadsBackThroughGetPortAndAddress)
{
    forEachRow(kSockAddrCases, checkReadsBackThroughGetPortAndAddress);
}

TEST(CreateSockAddrInput, ScopedAddressReallyCarriesAScope)
{
    // Guards the scope case above against a Qt that silently drops the scope while parsing.
    EXPECT_FALSE(QHostAddress("fe80::1%lo").scopeId().isEmpty());
}

// The kernel and Qt are the oracles: a datagram sent from a socket bound through our record arrives
// at a Qt socket from the address and port that getsockname reported through our record.
const char* const kLoopbacks[] = { "127.0.0.1", "::1" };

void checkBindGetsocknameAndSendtoAgreeWithQt(const char* address)
{
    const QHostAddress loopback(QString::fromLatin1(address));
    // The socket's family must match the one written into the record, or the kernel refuses the
    // bind.
    const int family = loopback.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;

    QUdpSocket receiver;
    // Port 0 lets the system choose a free port, which avoids clashes with other processes;
    // localPort() supplies it below.
    ASSERT_TRUE(receiver.bind(loopback, 0));

    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ZOL_LLSock::ADDR_V4_V6 local;
    ZOL_LLSock::createSockAddr(&local, loopback, 0);
    // The full record size is passed for IPv4 too; Linux accepts a length greater than that family
    // needs.
    ASSERT_EQ(ZOL_LLSock::bind(fd, &local.sa, sizeof(local)), 0) << SocketError::formatLast().toStdString();

    ZOL_LLSock::ADDR_V4_V6 bound;
    // In and out value: the kernel reads the available space from it and writes back the size of
    // the address.
    unsigned int length = sizeof(bound);
    ASSERT_EQ(ZOL_LLSock::getsockname(fd, &bound.sa, &length), 0);
    QHostAddress boundAddress;
    quint16 boundPort = 0;
    ZOL_LLSock::getPortAndAddress(&bound, &boundAddress, &boundPort);
    EXPECT_EQ(boundAddress, loopback);
    // The bind asked for port 0, so a nonzero value shows that the kernel's choice was read back
    // from the record.
    EXPECT_NE(boundPort, 0);

    ZOL_LLSock::ADDR_V4_V6 destination;
    ZOL_LLSock::createSockAddr(&destination, loopback, receiver.localPort());
    const char payload[] = "ping";
    // Sends four bytes, leaving out the terminating zero of the array.
    EXPECT_EQ(ZOL_LLSock::sendto(fd, payload, 4, 0, &destination.sa, sizeof(destination)), 4);

    ASSERT_TRUE(receiver.waitForReadyRead(5000));
    // Larger than the payload, so extra bytes would be noticed: n must be 4 for the left part to
    // equal "ping".
    QByteArray datagram(16, '\0');
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 n = receiver.readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
    EXPECT_EQ(datagram.left(int(n)), QByteArray("ping"));
    EXPECT_EQ(sender, loopback);
    // Links the two views: the port Qt sees on the datagram is the one getsockname reported.
    EXPECT_EQ(senderPort, boundPort);
    EXPECT_EQ(ZOL_LLSock::closesocket(fd), 0);
}

TEST(LoopbackDatagram, BindGetsocknameAndSendtoAgreeWithQt)
{
    forEachRow(
        kLoopbacks, [](const char* address) { return address; }, checkBindGetsocknameAndSendtoAgreeWithQt);
}

TEST(LLSockWrappers, FailLikeTheSystemCallWithErrnoAndItsText)
{
    ZOL_LLSock::ADDR_V4_V6 record;
    ZOL_LLSock::createSockAddr(&record, QHostAddress::LocalHost, 0);
    unsigned int length = sizeof(record);
    const int one = 1;
    // The wrappers differ in return type, so the lambdas bring them to long for one table.
    // Descriptor -1 is invalid in every row, which makes EBADF the expected error throughout.
    const std::pair<const char*, std::function<long()>> calls[] = {
        { "bind", [&] { return long(ZOL_LLSock::bind(-1, &record.sa, sizeof(record))); } },
        { "closesocket", [] { return long(ZOL_LLSock::closesocket(-1)); } },
        { "shutdownWrite", [] { return long(ZOL_LLSock::shutdownWrite(-1)); } },
        { "sendto", [&] { return ZOL_LLSock::sendto(-1, "x", 1, 0, &record.sa, sizeof(record)); } },
        { "getsockname", [&] { return long(ZOL_LLSock::getsockname(-1, &record.sa, &length)); } },
        { "setsockopt",
            [&] { return long(ZOL_LLSock::setsockopt(-1, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one))); } },
    };
    for (const auto& call : calls) {
        // Cleared for each row, since an EBADF left by the previous call would hide a wrapper that
        // loses errno.
        errno = 0;
        EXPECT_EQ(call.second(), -1) << call.first;
        EXPECT_EQ(SocketError::getLast(), EBADF) << call.first;
        // Reading the text after the number also shows that getLast() leaves errno in place.
        EXPECT_EQ(SocketError::formatLast(), QStringLiteral("Bad file descriptor")) << call.first;
    }
}

TEST(LLSockWrappers, ShutdownWriteEndsOnlyTheSendingDirection)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Closes one direction of one end; fds[0] can still read and fds[1] can still write, as the
    // steps below confirm.
    ASSERT_EQ(ZOL_LLSock::shutdownWrite(fds[0]), 0);

    char c = 0;
    EXPECT_EQ(::read(fds[1], &c, 1), 0); // the peer sees end of stream
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    EXPECT_EQ(::read(fds[0], &c, 1), 1); // while this side still receives
    EXPECT_EQ(c, 'y');
    ZOL_LLSock::closesocket(fds[0]);
    ZOL_LLSock::closesocket(fds[1]);
}

TEST(SetNonBlocking, SwitchesOnlyTheNonBlockingFlag)
{
    // O_APPEND serves as a witness: code that overwrote the status flags instead of changing one
    // bit would lose it.
    const int fd = ::open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ZOL_LLSock::setNonBlocking(fd, true));
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
    ASSERT_TRUE(ZOL_LLSock::setNonBlocking(fd, false));
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    ::close(fd);

    // The flags of an invalid descriptor cannot be read or set, so both directions must report
    // failure.
    EXPECT_FALSE(ZOL_LLSock::setNonBlocking(-1, true));
    EXPECT_FALSE(ZOL_LLSock::setNonBlocking(-1, false));
}

TEST(SetNonBlocking, ReadsBlockAgainAfterSwitchingOff)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_TRUE(ZOL_LLSock::setNonBlocking(fds[1], true));
    char c = 0;
    errno = 0;
    // With nothing to read, a non-blocking descriptor fails at once with EAGAIN. This proves the
    // mode was on before the test switches it off.
    EXPECT_EQ(::read(fds[1], &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);

    ASSERT_TRUE(ZOL_LLSock::setNonBlocking(fds[1], false));
    // Set by the reader thread and checked here while that thread may still be running, hence
    // atomic.
    std::atomic<bool> done { false };
    std::thread reader([&] {
        char r = 0;
        EXPECT_EQ(::read(fds[1], &r, 1), 1);
        EXPECT_EQ(r, 'z');
        done = true;
    });
    // Gives a read that wrongly fails to block time to return. A reader that starts late can hide
    // such an error but cannot make a correct run fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "the read returned without data although the descriptor is blocking";
    // This byte is what lets the blocked read finish; it must be written before the join, which
    // would otherwise wait forever.
    ASSERT_EQ(::write(fds[0], "z", 1), 1);
    reader.join();
    EXPECT_TRUE(done.load());
    ::close(fds[0]);
    ::close(fds[1]);
}

struct ErrorTextCase
{
    int error;
    const char* text;
};

// The numbers are Linux errno values. The last two rows have no system text and must yield the
// generic wording with the number, sign included.
const ErrorTextCase kErrorTexts[] = {
    { 0, "Success" },
    { 104, "Connection reset by peer" },
    { 111, "Connection refused" },
    { 98, "Address already in use" },
    { 32, "Broken pipe" },
    { 99999, "Unknown error 99999" },
    { -1, "Unknown error -1" },
};

void checkGivesTheSystemText(const ErrorTextCase& c)
{
    // The fixed English text assumes that system messages are not translated by the locale; the
    // strerror comparison below follows whatever language is active.
    EXPECT_EQ(SocketError::format(c.error), QString::fromLatin1(c.text));
    // The system itself is the oracle: the text is its own, not a table of ours.
    EXPECT_EQ(SocketError::format(c.error), QString::fromLocal8Bit(std::strerror(c.error)));
}

TEST(SocketErrorFormat, GivesTheSystemText)
{
    forEachRow(
        kErrorTexts, [](const ErrorTextCase& c) { return c.error; }, checkGivesTheSystemText);
}

TEST(SocketErrorLast, IsPerThread)
{
    // errno belongs to the thread: the other thread sets EPIPE in its own copy, so after the join
    // ECONNRESET must still be found here.
    errno = ECONNRESET;
    std::thread other([] {
        errno = EPIPE;
        EXPECT_EQ(SocketError::formatLast(), QStringLiteral("Broken pipe"));
    });
    other.join();
    EXPECT_EQ(SocketError::getLast(), ECONNRESET);
    EXPECT_EQ(SocketError::formatLast(), QStringLiteral("Connection reset by peer"));
}

} // namespace
