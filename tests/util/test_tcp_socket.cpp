/*
 * Exercises ZOL_TcpSocket against real loopback connections, with either a plain descriptor, a
 * second ZOL_TcpSocket or a socat process at the other end. A socket gets its connection from
 * connectToHost or by adopting a connected descriptor through setSocketDescriptor, and a Probe
 * attached beforehand records its signals in order. Tests queue work on both ends first and then
 * run the event loop through waitUntil until the probe shows the expected result, so the order of
 * writes, closes and waits is part of what is tested. Waits on a condition that stays false run
 * the loop for a fixed time to show that no further signal comes. Several expected values are
 * specific to Linux, such as doubled buffer sizes and error number 111.
 */
#include "ZOL_TcpSocket.h"

#include "AcceptingServer.h"
#include "EventLoopHelpers.h"
#include "HostLookupRunning.h"
#include "LogCapture.h"
#include "LoopbackTcp.h"
#include "OwnedProcess.h"
#include "SocketProbe.h"
#include "TableRows.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace LoopbackTcp;

namespace {

using Probe = SocketProbe<ZOL_TcpSocket>;

// The same size and seed give the same bytes on each run, so a failing transfer can be repeated.
// Whole 32-bit words are written first and the remaining bytes singly: for size 5, one word fills
// indexes 0 to 3 and the second loop writes index 4. Size 0 skips both loops and gives an empty
// array.
QByteArray randomBytes(int size, unsigned seed)
{
    // Leaving the memory uninitialized is fine only because the two loops together overwrite every
    // byte.
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 rng(seed);
    auto* words = reinterpret_cast<quint32*>(bytes.data());
    for (int i = 0; i < size / 4; ++i)
        words[i] = rng();
    for (int i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(rng());
    return bytes;
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// One end of a loopback pair adopted by a ZOL_TcpSocket, the other a plain blocking socket.
struct AdoptedPair
{
    // Call this after attaching the probe, since adoption already queues the first sigCanSend.
    // Only the adopted end is made non-blocking; the peer stays blocking, so tests that must not
    // wait on it pass MSG_DONTWAIT.
    bool open(ZOL_TcpSocket* socket)
    {
        int adopted = -1;
        if (!makePair(&peer, &adopted))
            return false;
        ::fcntl(adopted, F_SETFL, ::fcntl(adopted, F_GETFL) | O_NONBLOCK);
        fd = adopted;
        socket->setSocketDescriptor(adopted);
        return true;
    }
    // Closes the test's end only. A test that closes the peer itself must set it to -1 afterwards,
    // or this would close the same number again, which may by then belong to another descriptor.
    ~AdoptedPair()
    {
        if (peer >= 0)
            ::close(peer);
    }
    int peer = -1;
    // Kept so that tests can check whether the socket has closed its descriptor.
    int fd = -1; // owned by the socket
};

int socketOption(int fd, int option)
{
    // If getsockopt fails, the result stays 0, which matches none of the sizes expected by the
    // callers.
    int value = 0;
    socklen_t length = sizeof(value);
    ::getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return value;
}

void setBufferSize(int fd, int option, int bytes)
{
    ::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof(bytes));
}

void resetConnection(int fd)
{
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of the normal end of stream, so the other end sees an error and not a disconnect.
    const linger abort = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Bulk transfer through the event loop, obeying sigCanSend.

struct TransferCase
{
    const char* name;
    ZOL_TcpSocket::LOAD_PROFILE sendProfile;
    ZOL_TcpSocket::LOAD_PROFILE receiveProfile;
    int bytes;
    // Inclusive upper bound of the random block size; the lower bound is 1, so blocks fall on
    // uneven boundaries relative to the FIFO's chunks.
    int maxBlock;
};

// Each payload is far larger than the sender's FIFO limit, so that sending has to pause. In
// SmallSendFifo, for example, 4 MiB pass through a FIFO limited to 10 chunks of 4096 bytes, in
// blocks of up to 6000 bytes that can span chunks.
const TransferCase kTransfers[] = {
    { "Bulk64MiB", ZOL_TcpSocket::LOAD_PROFILE_3, ZOL_TcpSocket::LOAD_PROFILE_3, 64 << 20, 256 << 10 },
    { "Medium", ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2, 8 << 20, 64 << 10 },
    { "SmallSendFifo", ZOL_TcpSocket::LOAD_PROFILE_0, ZOL_TcpSocket::LOAD_PROFILE_2, 4 << 20, 6000 },
};

void checkRandomBlocksArriveIntactAndInOrder(const TransferCase& c)
{
    const QByteArray payload = randomBytes(c.bytes, 4711);

    HostLookupRunning lookup;
    AcceptingServer server;
    ASSERT_TRUE(server.listening);

    // The other direction of each end keeps profile 2: receive buffers smaller than the loopback
    // segment size make TCP wait for delayed acknowledgements.
    ZOL_TcpSocket sender(c.sendProfile, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe sent(&sender);
    qint64 offset = 0;
    bool refusedOnce = false;
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> blockSize(1, c.maxBlock);
    // Runs on each sigCanSend and sends until the FIFO refuses. A refused block leaves offset
    // unchanged, so the next call starts at the same byte, though with a newly drawn length. Since
    // nothing is skipped or sent twice, the receiver's hash can be compared with that of the whole
    // payload.
    auto pump = [&] {
        while (offset < payload.size()) {
            // The last block is cut to what remains, so the pointer and length never reach past
            // the payload.
            const int n = int(std::min<qint64>(blockSize(rng), payload.size() - offset));
            if (!sender.sendData(payload.constData() + offset, n)) {
                refusedOnce = true;
                EXPECT_FALSE(sender.canSend());
                return; // wait for sigCanSend
            }
            offset += n;
        }
        sender.sendEndOfData();
        offset = payload.size() + 1; // done, once
    };
    sent.onCanSend = pump;
    sender.connectToHost(QStringLiteral("localhost"), server.port());

    ZOL_TcpSocket receiver(ZOL_TcpSocket::LOAD_PROFILE_2, c.receiveProfile);
    Probe got(&receiver);
    // The blocks are hashed and counted as they arrive, which avoids collecting up to 64 MiB in
    // the probe.
    got.keepData = false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 receivedBytes = 0;
    got.onData = [&](const char* data, int size) {
        hash.addData(data, size);
        receivedBytes += size;
    };
    const int fd = server.take();
    ASSERT_GE(fd, 0);
    receiver.setSocketDescriptor(fd);

    // Ending is the only condition waited for; the byte count and hash are checked afterwards, so
    // data lost before the disconnect shows up as a mismatch and not as a timeout.
    ASSERT_TRUE(waitUntil([&] { return got.ended(); }, 60000));
    EXPECT_EQ(got.events.last(), QStringLiteral("disconnected"));
    EXPECT_TRUE(got.errors.isEmpty());
    EXPECT_EQ(receivedBytes, payload.size());
    EXPECT_EQ(hash.result(), sha256(payload));
    // Without at least one refusal the test could pass on a socket whose sigCanSend never follows
    // a full FIFO, so a run that was never refused counts as a failure.
    EXPECT_TRUE(refusedOnce) << "the FIFO never filled; the flow control was not exercised";
    EXPECT_EQ(sent.count(QStringLiteral("connected")), 1);
}

TEST(TcpSocketTransfer, RandomBlocksArriveIntactAndInOrder)
{
    forEachRow(kTransfers, checkRandomBlocksArriveIntactAndInOrder);
}

// ---------------------------------------------------------------------------------------------
// Load profiles: kernel buffers, read size and the send FIFO's soft limit.

struct ProfileCase
{
    const char* name;
    int sendProfile;
    int receiveProfile;
    // 0 selects the constructor without a queue limit, leaving the profile's own limit in force; a
    // positive value is passed as the third argument.
    int maxSendQueue;
    // The size requested from the kernel, not the one it reports: 8192 here is read back as 16384.
    int kernelSend;
    int kernelReceive;
    // The largest block a single dataReceived may carry when more than that is waiting.
    int readSize;
    int fifoChunk;
    // The FIFO's soft limit in chunks. For a given maximum it is the integer quotient plus one:
    // 100000 / 16384 = 6 gives 7 chunks, and 5000 / 4096 = 1 gives 2.
    int fifoChunks;
};

const ProfileCase kProfiles[] = {
    { "Profile0", 0, 0, 0, 8192, 8192, 1536, 4096, 10 },
    { "Profile1", 1, 1, 0, 8192, 8192, 4096, 4096, 10 },
    { "Profile2", 2, 2, 0, 131072, 131072, 65536, 16384, 48 },
    { "Profile3", 3, 3, 0, 524288, 524288, 524288, 65536, 48 },
    // 100000 / 16384 + 1 chunks
    { "Profile2Max100000", 2, 2, 100000, 131072, 131072, 65536, 16384, 7 },
    { "Profile1Max5000", 1, 1, 5000, 8192, 8192, 4096, 4096, 2 },
    // Unknown profiles behave as profile 1.
    { "Profile7", 7, 7, 0, 8192, 8192, 4096, 4096, 10 },
};

void checkSetsKernelBuffersReadSizeAndFifoLimit(const ProfileCase& c)
{
    std::unique_ptr<ZOL_TcpSocket> socket;
    if (c.maxSendQueue > 0)
        socket = std::make_unique<ZOL_TcpSocket>(ZOL_TcpSocket::LOAD_PROFILE(c.sendProfile),
                                                 ZOL_TcpSocket::LOAD_PROFILE(c.receiveProfile), c.maxSendQueue);
    else
        socket = std::make_unique<ZOL_TcpSocket>(ZOL_TcpSocket::LOAD_PROFILE(c.sendProfile),
                                                 ZOL_TcpSocket::LOAD_PROFILE(c.receiveProfile));
    Probe probe(socket.get());

    // Bytes already waiting when the socket adopts the descriptor are read in full-size blocks.
    int peer = -1;
    int fd = -1;
    ASSERT_TRUE(makePair(&peer, &fd));
    // Asks for room for the whole burst, because nothing reads this end until it is adopted.
    // Adoption then replaces this size with that of the profile, which the check of SO_RCVBUF
    // below confirms.
    setBufferSize(fd, SO_RCVBUF, 4 << 20);
    // The burst has to exceed the largest read size in the table, 524288 bytes, or profile 3 could
    // never deliver a full-size block.
    const QByteArray burst = randomBytes(600000, 1);
    ASSERT_TRUE(writeAll(peer, burst));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Waits for the complete burst to be queued. If adoption came earlier, the first reads could
    // be short and the largest block might stay below the expected read size.
    ASSERT_TRUE(waitUntil([&] { return receiveQueueBytes(fd) == burst.size(); }));
    socket->setSocketDescriptor(fd);

    // Linux reports twice the requested buffer sizes.
    EXPECT_EQ(socketOption(fd, SO_SNDBUF), 2 * c.kernelSend);
    EXPECT_EQ(socketOption(fd, SO_RCVBUF), 2 * c.kernelReceive);

    ASSERT_TRUE(waitUntil([&] { return probe.received.size() == burst.size(); }));
    EXPECT_EQ(probe.received, burst);
    // Only the largest block is compared, since the last one holds just the remainder: with
    // 65536-byte reads, 600000 bytes give nine full blocks and one of 10176.
    EXPECT_EQ(*std::max_element(probe.blockSizes.begin(), probe.blockSizes.end()), c.readSize);

    // The peer reads nothing: what the kernel does not hold stays in the FIFO, which refuses the
    // next block once its chunk limit is reached. Nothing runs the event loop meanwhile, so all
    // bytes are either in the kernel's queues or in the FIFO.
    const QByteArray block(1000, 'x');
    qint64 accepted = 0;
    while (socket->sendData(block.constData(), block.size())) {
        accepted += block.size();
        // Ends the loop with a failure if the socket keeps accepting, instead of filling memory
        // without bound.
        ASSERT_LT(accepted, 64 << 20) << "the FIFO never refused";
    }
    EXPECT_FALSE(socket->canSend());
    // Accepted bytes are in one of three places: the FIFO, the kernel's send queue or the peer's
    // receive queue. Subtracting the two kernel queues leaves the FIFO's share.
    const qint64 inFifo = accepted - unsentBytes(fd) - receiveQueueBytes(peer);
    const qint64 limitBytes = qint64(c.fifoChunk) * c.fifoChunks;
    // The last counted chunk may be only partly filled, so the FIFO can refuse up to one chunk
    // early; and because a block is taken whole, it can overshoot by less than one block. For
    // profile 0 that means at least 36864 and less than 41960 bytes.
    EXPECT_GE(inFifo, limitBytes - c.fifoChunk);
    EXPECT_LT(inFifo, limitBytes + block.size());

    // Draining the peer brings sigCanSend, and every byte arrives.
    const int canSendBefore = probe.canSendCount;
    QByteArray drained;
    // The condition itself empties the peer on each check, without blocking, while the event loop
    // between checks lets the socket refill the kernel from its FIFO. Blocking here would stop the
    // sender that the read is waiting for.
    ASSERT_TRUE(waitUntil([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            drained.append(buffer, int(n));
        return probe.canSendCount > canSendBefore && drained.size() == accepted;
    }, 20000));
    EXPECT_TRUE(socket->canSend());
    ::close(peer);
}

TEST(TcpSocketLoadProfile, SetsKernelBuffersReadSizeAndFifoLimit)
{
    forEachRow(kProfiles, checkSetsKernelBuffersReadSizeAndFifoLimit);
}

// ---------------------------------------------------------------------------------------------
// Sending rules.

TEST(TcpSocket, OneBlockIsTakenWholeAndTheNextWaitsForSigCanSend)
{
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_0, ZOL_TcpSocket::LOAD_PROFILE_0);
    Probe probe(&socket);
    EXPECT_FALSE(socket.sendData("x", 1)) << "not connected";
    EXPECT_FALSE(socket.canSend());

    AdoptedPair pair;
    ASSERT_TRUE(pair.open(&socket));
    EXPECT_EQ(probe.canSendCount, 0) << "sigCanSend comes from the event loop";
    ASSERT_TRUE(waitUntil([&] { return probe.canSendCount == 1; }));

    EXPECT_TRUE(socket.sendData("", 0));
    const QByteArray big = randomBytes(1 << 20, 2);
    // The limit is soft: this 1 MiB block is far above profile 0's 40960 bytes, yet it is taken
    // whole because the FIFO had room when the call began. The limit only decides whether a
    // following call is accepted.
    EXPECT_TRUE(socket.sendData(big.constData(), big.size()));
    EXPECT_FALSE(socket.sendData("y", 1));
    EXPECT_FALSE(socket.sendData("", 0)) << "a zero-length send reports the full FIFO";
    EXPECT_FALSE(socket.canSend());

    QByteArray drained;
    ASSERT_TRUE(waitUntil([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(pair.peer, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            drained.append(buffer, int(n));
        // Exactly two notices are expected: one for the new connection and one for the full FIFO
        // having room again. The three refused calls in between do not add notices of their own.
        return probe.canSendCount == 2 && drained.size() == big.size();
    }, 20000));
    EXPECT_EQ(drained, big);

    // A gather list goes out as one unit, in order.
    const ZOL_Util::BUFFER list[] = {{"abc", 3}, {"", 0}, {"defgh", 5}};
    EXPECT_TRUE(socket.sendData(list, 3));
    EXPECT_TRUE(socket.sendData(list, 0));
    ASSERT_TRUE(socket.sendEndOfData());
    EXPECT_EQ(readUntilEof(pair.peer), QByteArray("abcdefgh"));
}

TEST(TcpSocket, SigCanSendOfAnEndedConnectionIsDropped)
{
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    AdoptedPair pair;
    ASSERT_TRUE(pair.open(&socket));
    EXPECT_TRUE(LoopbackTcp::isOpen(pair.fd));
    // Closing before the event loop has run leaves the notice queued by the adoption still
    // pending, which is the situation under test.
    socket.close();
    EXPECT_FALSE(LoopbackTcp::isOpen(pair.fd)) << "close closes the descriptor";
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateUnconnected);
    // Let the queued notice through: it belongs to the closed connection.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(probe.canSendCount, 0);
    EXPECT_TRUE(probe.events.isEmpty());
}

TEST(TcpSocket, EndOfDataAndStateRules)
{
    LogCapture log;
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    EXPECT_FALSE(socket.sendEndOfData());

    AdoptedPair pair;
    ASSERT_TRUE(pair.open(&socket));
    EXPECT_EQ(socket.localPort(), peerPort(pair.peer));
    EXPECT_EQ(socket.peerPort(), localPort(pair.peer));
    EXPECT_EQ(socket.peerAddress(), QHostAddress(QHostAddress::LocalHost));

    // Both calls on a connected socket must be refused with a warning and leave the connection
    // untouched; the data sent below still reaches the same peer.
    socket.setSocketDescriptor(-1);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocket::setSocketDescriptor() failed: invalid state")), 1);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), 1);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocket::connectToHost() failed; invalid state")), 1);

    ASSERT_TRUE(socket.sendData("last words", 10));
    ASSERT_TRUE(socket.sendEndOfData());
    // The end of data can be queued once per connection. A second one, or data after it, is
    // refused and logged, because the peer has been told that nothing more will come.
    EXPECT_FALSE(socket.sendEndOfData());
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocketIO::sendEndOfData() failed: EndOfData already enqueued")), 1);
    EXPECT_FALSE(socket.sendData("more", 4));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocketIO::sendData failed: end of data already enqueued")), 1);
    EXPECT_EQ(readUntilEof(pair.peer), QByteArray("last words"));
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateConnected) << "the receiving direction stays open";

    // Closing with an error code puts the socket into StateError, keeps the code for errorString
    // and clears the peer's address and port. Only close() leads out of that state, so the connect
    // attempt below is refused and raises the warning count from 1 to 2.
    socket.errorClose(ECONNRESET);
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateError);
    EXPECT_EQ(socket.errorString(), QString::fromLocal8Bit(std::strerror(ECONNRESET)));
    EXPECT_TRUE(socket.peerAddress().isNull());
    EXPECT_EQ(socket.peerPort(), 0);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), 1);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocket::connectToHost() failed; invalid state")), 2);
    // An explicit close also resets the stored error to 0, so the text becomes that of error 0.
    socket.close();
    EXPECT_EQ(socket.errorString(), QString::fromLocal8Bit(std::strerror(0)));
}

// ---------------------------------------------------------------------------------------------
// Receiving: stalls, the end of the stream, hang-ups and resets.

TEST(TcpSocket, StalledReceiveKeepsBytesInTheKernelUntilResumed)
{
    // Receive profile 0 reads 1536 bytes at a time, so the 5000 bytes need four reads, 3 * 1536 +
    // 392, and a stall between two reads becomes visible.
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_0);
    Probe probe(&socket);
    socket.stallRecv(); // before adoption: the I/O object starts stalled
    AdoptedPair pair;
    ASSERT_TRUE(pair.open(&socket));
    ASSERT_TRUE(writeAll(pair.peer, QByteArray(5000, 'a')));
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(probe.received.isEmpty());

    // Resumed, it reads what is waiting although no new edge comes; stalled again from inside
    // the data signal, it stops before the next read.
    probe.onData = [&](const char*, int) { socket.stallRecv(); };
    socket.resumeRecv();
    ASSERT_TRUE(waitUntil([&] { return probe.received.size() == 1536; }));
    // Gives the socket time to read on despite the stall; the size must still be that of one read
    // afterwards.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(probe.received.size(), 1536);

    // The handler has to go before resuming, or it would stall the socket again after each block
    // and the remaining 3464 bytes would not all arrive.
    probe.onData = nullptr;
    socket.resumeRecv();
    ASSERT_TRUE(waitUntil([&] { return probe.received.size() == 5000; }));
    ::close(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(waitUntil([&] { return probe.ended(); }));
    EXPECT_EQ(probe.events.last(), QStringLiteral("disconnected"));
}

struct HangUpCase
{
    const char* name;
    int replyBytes;
};

// The sizes cover a hang-up with nothing to read, a reply that fits into one read, and one above
// profile 3's read size of 524288 bytes, where reading must go on after the first block.
const HangUpCase kHangUps[] = {
    { "NoReply", 0 },
    { "ShortReply", 5 },
    { "ReplyOfManyReads", 900000 },
};

// Our end of data, then the peer's reply and close, all before the event loop looks: the
// hang-up arrives together with the unread reply, which must still be delivered.
void checkReplyAfterEndOfDataArrivesBeforeDisconnected(const HangUpCase& c)
{
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_3);
    Probe probe(&socket);
    AdoptedPair pair;
    ASSERT_TRUE(pair.open(&socket));
    // Past the initial read, so only the epoll edge can report what follows.
    ASSERT_TRUE(waitUntil([&] { return probe.canSendCount == 1; }));
    ASSERT_TRUE(socket.sendData("request", 7));
    ASSERT_TRUE(socket.sendEndOfData());

    // Reading to the end of the stream proves that the socket's end of data has reached the peer
    // before the reply is written.
    EXPECT_EQ(readUntilEof(pair.peer), QByteArray("request"));
    const QByteArray reply = randomBytes(c.replyBytes, 3);
    setBufferSize(pair.peer, SO_SNDBUF, 4 << 20); // the whole reply fits while nobody reads
    ASSERT_TRUE(writeAll(pair.peer, reply));
    ::close(pair.peer);
    pair.peer = -1;

    ASSERT_TRUE(waitUntil([&] { return probe.ended(); }));
    EXPECT_TRUE(probe.errors.isEmpty());
    EXPECT_EQ(probe.events.last(), QStringLiteral("disconnected"));
    // The end of the stream and the hang-up can both signal the same close; the owner must still
    // see a single disconnect.
    EXPECT_EQ(probe.count(QStringLiteral("disconnected")), 1);
    EXPECT_EQ(probe.received, reply);
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateUnconnected);
}

TEST(TcpSocketHangUp, ReplyAfterEndOfDataArrivesBeforeDisconnected)
{
    forEachRow(kHangUps, checkReplyAfterEndOfDataArrivesBeforeDisconnected);
}

TEST(TcpSocket, PeerResetIsReportedOnceAndNeverRaisesSigpipe)
{
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    AdoptedPair pair;
    ASSERT_TRUE(pair.open(&socket));
    ASSERT_TRUE(waitUntil([&] { return probe.canSendCount == 1; }));

    resetConnection(pair.peer);
    pair.peer = -1;
    // Sending into the reset connection fails inside the call; it is reported from the event loop.
    EXPECT_TRUE(socket.sendData("abc", 3));
    EXPECT_TRUE(probe.errors.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !probe.errors.isEmpty(); }));
    // The failed send and the event loop can both notice the reset, so the loop runs on for a
    // while before the errors are counted.
    waitUntil([] { return false; }, 50);
    ASSERT_EQ(probe.errors.size(), 1);
    // Which of the two codes appears depends on how the reset is noticed, so either is accepted,
    // but errorString has to match the one reported.
    EXPECT_TRUE(probe.errors.first() == ECONNRESET || probe.errors.first() == EPIPE) << probe.errors.first();
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateError);
    EXPECT_EQ(socket.errorString(), QString::fromLocal8Bit(std::strerror(probe.errors.first())));
    EXPECT_FALSE(LoopbackTcp::isOpen(pair.fd));
}

// ---------------------------------------------------------------------------------------------
// Real peers (socat).

class SocatPeer
{
public:
    // socat connects to the port with the given address options for its other end.
    bool start(quint16 port, const QStringList& otherEnd, const QStringList& options = {})
    {
        // Lets socat's messages appear in the test output while its standard output stays separate
        // for readAll.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The options come first, then the other end, then the TCP address. This order matters
        // with -u, which copies only from the first address to the second, here from the file to
        // the socket.
        m_process.start(QStringLiteral("socat"),
                        options + otherEnd + QStringList{QStringLiteral("TCP:127.0.0.1:%1").arg(port)});
        return m_process.waitForStarted();
    }
    bool finish()
    {
        // waitForFinished returns false for a process that has already ended, so the state is
        // checked first to avoid reporting a quick, successful exit as a failure.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(10000))
            return false;
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    QByteArray readAll() { return m_process.readAllStandardOutput(); }
    QProcess& process() { return m_process; }

private:
    OwnedProcess m_process;
};

TEST(TcpSocketWithSocat, EveryByteArrivesBeforeDisconnected)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray payload = randomBytes(1000000, 5);
    const QString path = dir.filePath(QStringLiteral("payload"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(payload);
    // Closing flushes the file, so socat, started below, reads the full payload.
    file.close();

    AcceptingServer server;
    ASSERT_TRUE(server.listening);
    SocatPeer peer;
    ASSERT_TRUE(peer.start(server.port(), {QStringLiteral("OPEN:%1").arg(path)}, {QStringLiteral("-u")}));

    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    const int fd = server.take();
    ASSERT_GE(fd, 0);
    socket.setSocketDescriptor(fd);
    ASSERT_TRUE(waitUntil([&] { return probe.ended(); }, 20000));
    EXPECT_TRUE(probe.errors.isEmpty());
    EXPECT_EQ(probe.events.last(), QStringLiteral("disconnected"));
    EXPECT_EQ(probe.received.size(), payload.size());
    EXPECT_EQ(sha256(probe.received), sha256(payload));
    EXPECT_TRUE(peer.finish());
}

TEST(TcpSocketWithSocat, ReplyAfterEndOfDataArrivesThenDisconnected)
{
    AcceptingServer server;
    ASSERT_TRUE(server.listening);
    SocatPeer peer;
    // The peer reads to the end of our data, then replies and closes.
    ASSERT_TRUE(peer.start(server.port(),
                           {QStringLiteral("SYSTEM:wc -c; echo done")}, {QStringLiteral("-t5")}));

    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    const int fd = server.take();
    ASSERT_GE(fd, 0);
    socket.setSocketDescriptor(fd);
    const QByteArray request = randomBytes(300000, 6);
    // Sent directly after adoption, before sigCanSend has been delivered: a connected socket
    // accepts data without waiting for the first notice.
    ASSERT_TRUE(socket.sendData(request.constData(), request.size()));
    ASSERT_TRUE(socket.sendEndOfData());

    ASSERT_TRUE(waitUntil([&] { return probe.ended(); }, 20000));
    EXPECT_TRUE(probe.errors.isEmpty());
    EXPECT_EQ(probe.events.last(), QStringLiteral("disconnected"));
    EXPECT_EQ(probe.received, QByteArray("300000\ndone\n"));
    EXPECT_TRUE(peer.finish());
}

TEST(TcpSocketWithSocat, CloseFromInsideDataReceivedEndsAllSignals)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("payload"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(randomBytes(1000000, 7));
    file.close();

    AcceptingServer server;
    ASSERT_TRUE(server.listening);
    SocatPeer peer;
    ASSERT_TRUE(peer.start(server.port(), {QStringLiteral("OPEN:%1").arg(path)}, {QStringLiteral("-u")}));

    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_0);
    Probe probe(&socket);
    // Closes the socket while it is still emitting the signal. With reads of 1536 bytes, much of
    // the payload remains unread, so any further signal would show that reading went on after the
    // close.
    probe.onData = [&](const char*, int) { socket.close(); };
    const int fd = server.take();
    ASSERT_GE(fd, 0);
    // Let the whole payload reach the kernel first, so more is waiting when we close.
    waitUntil([&] { return receiveQueueBytes(fd) > 100000; });
    socket.setSocketDescriptor(fd);

    ASSERT_TRUE(waitUntil([&] { return !probe.events.isEmpty(); }));
    // Only the end of socat is awaited, not a successful exit: closing a socket with unread bytes
    // resets the connection, which socat may report as an error.
    peer.process().waitForFinished(5000);
    waitUntil([] { return false; }, 100);
    // The comparison covers the whole list, so neither a disconnect nor the pending sigCanSend may
    // follow the single data signal.
    EXPECT_EQ(probe.events, QStringList{QStringLiteral("data")});
    EXPECT_EQ(probe.received.size(), 1536);
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateUnconnected);
}

// ---------------------------------------------------------------------------------------------
// Connecting.

TEST(TcpSocket, RefusedConnectsLogOnceAndRecoveryLogsTheOutage)
{
    quint16 port = 0;
    // Binding without listening reserves the port and makes connects to it fail with ECONNREFUSED.
    // The same descriptor starts listening later, so the recovery uses the very address that was
    // refused.
    const int closedPort = boundNotListening(QHostAddress::LocalHost, &port);
    ASSERT_GE(closedPort, 0);
    const QString refusedLine = QStringLiteral("ZOL_TcpSocket::slotError(): connecting to 127.0.0.1:%1 failed: %2")
                                    .arg(port)
                                    .arg(QString::fromLocal8Bit(std::strerror(ECONNREFUSED)));

    LogCapture log;
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    bool returned = false;
    // Owners may not be ready for an error while connectToHost is still running, so even an
    // immediate refusal has to arrive from the event loop, after the flag is set.
    probe.onError = [&](int) { EXPECT_TRUE(returned) << "error reported inside connectToHost"; };

    for (int attempt = 0; attempt < 2; ++attempt) {
        returned = false;
        // A socket in StateError refuses to connect, so each retry starts with close(). The first
        // round also shows that closing an unconnected socket does no harm.
        socket.close();
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        returned = true;
        EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateConnecting);
        EXPECT_EQ(socket.peerName(), QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(waitUntil([&] { return probe.errors.size() == attempt + 1; }));
        EXPECT_EQ(probe.errors.last(), ECONNREFUSED);
        EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateError);
        EXPECT_EQ(socket.errorString(), QString::fromLocal8Bit(std::strerror(ECONNREFUSED)));
    }
    // Two failed attempts produce two error signals but one log line, which keeps a retrying owner
    // from flooding the log.
    EXPECT_EQ(log.count(QtWarningMsg, refusedLine), 1);

    // No accept is needed: the kernel completes connections to a listening socket on its own and
    // holds them in the backlog.
    ASSERT_EQ(::listen(closedPort, 4), 0);
    socket.close();
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("connected")) == 1; }));
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateConnected);
    EXPECT_EQ(socket.peerPort(), port);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("ZOL_TcpSocket::slotConnected(): connection to 127.0.0.1:%1 "
                                                     "established after error. Timespan: 0 seconds")
                                          .arg(port)),
              1);
    ASSERT_TRUE(waitUntil([&] { return probe.canSendCount == 1; }));
    // Error 111 is ECONNREFUSED on Linux. The exact list also shows that the close() calls between
    // attempts emit nothing.
    EXPECT_EQ(probe.events, (QStringList{QStringLiteral("error 111"), QStringLiteral("error 111"),
                                         QStringLiteral("connected"), QStringLiteral("cansend")}));
    ::close(closedPort);
}

// A connection that fails after it was up is no failed connect: no "connecting ... failed" line,
// and the next successful connect reports no outage either.
TEST(TcpSocket, ALostConnectionIsNotLoggedAsAFailedConnect)
{
    quint16 port = 0;
    const int listener = listenOn(QHostAddress::LocalHost, 0, &port);
    ASSERT_GE(listener, 0);
    LogCapture log;
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    // The second round is needed because an outage would be logged only at the next successful
    // connect after the loss.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        socket.close();
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("connected")) == round + 1; }));
        const int accepted = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        // A reset, unlike a normal close, makes the socket report an error, the same signal that a
        // failed connect uses; the two must still be told apart in the log.
        resetConnection(accepted);
        ASSERT_TRUE(waitUntil([&] { return probe.errors.size() == round + 1; }));
    }
    EXPECT_FALSE(log.contains(QtWarningMsg, "ZOL_TcpSocket::slotError(): connecting to"));
    EXPECT_FALSE(log.contains(QtWarningMsg, "established after error"));
    ::close(listener);
}

TEST(TcpSocket, ReconnectsFromInsideItsOwnSignals)
{
    AcceptingServer server;
    ASSERT_TRUE(server.listening);
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_1, ZOL_TcpSocket::LOAD_PROFILE_1);
    Probe probe(&socket);
    int reconnects = 0;
    probe.onDisconnected = [&] {
        // Only the first disconnect starts a new connection. Connecting from inside the handler
        // works only if the socket has already left the connected state when it emits the signal,
        // since connectToHost refuses in that state.
        if (reconnects++ == 0)
            socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    };
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    int first = server.take();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("connected")) == 1; }));
    ::close(first);

    const int second = server.take();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("connected")) == 2; }));
    ASSERT_TRUE(writeAll(second, "hello"));
    ASSERT_TRUE(waitUntil([&] { return probe.received == "hello"; }));

    // Deferred deletion from inside the data signal is allowed too.
    auto* doomed = new ZOL_TcpSocket(ZOL_TcpSocket::LOAD_PROFILE_1, ZOL_TcpSocket::LOAD_PROFILE_1);
    // The pointer becomes null when the object is destroyed, so the test can observe the deletion
    // without touching the deleted socket.
    QPointer<ZOL_TcpSocket> watch(doomed);
    QObject::connect(doomed, &ZOL_TcpSocket::dataReceived, doomed,
                     [doomed](const char*, int, ZOL_TcpSocket::QueuedConnNotAllowed) { doomed->deleteLater(); });
    doomed->connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    const int third = server.take();
    ASSERT_GE(third, 0);
    // At 4096 bytes per read this takes many reads, so the socket still has data waiting when the
    // handler asks for its deletion.
    ASSERT_TRUE(writeAll(third, QByteArray(100000, 'z')));
    EXPECT_TRUE(waitUntil([&] { return watch.isNull(); }));
    ::close(second);
    ::close(third);
}

// A queued call would carry the raw data pointer beyond the end of the emission. The extra
// QueuedConnNotAllowed argument prevents this: Qt cannot queue that type, so it logs a warning at
// the emission and drops the call. The connect itself raises no error, so a slot connected this
// way stays silent apart from the log line.
TEST(TcpSocket, DataSignalRefusesQueuedConnections)
{
    LogCapture log;
    ZOL_TcpSocket socket(ZOL_TcpSocket::LOAD_PROFILE_1, ZOL_TcpSocket::LOAD_PROFILE_1);
    QObject context;
    int delivered = 0;
    QObject::connect(&socket, &ZOL_TcpSocket::dataReceived, &context,
                     [&](const char*, int, ZOL_TcpSocket::QueuedConnNotAllowed) { ++delivered; },
                     Qt::QueuedConnection);
    AdoptedPair pair;
    ASSERT_TRUE(pair.open(&socket));
    ASSERT_TRUE(writeAll(pair.peer, "abc"));
    ASSERT_TRUE(waitUntil([&] { return log.contains(QtWarningMsg, QStringLiteral("Cannot queue arguments")); }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(delivered, 0);
}

} // namespace
