#include "ZOL_SocketDataQueue.h"
#include "ZOL_TcpSocketQueued.h"

#include "AcceptingServer.h"
#include "CanSendWindow.h"
#include "EventLoopHelpers.h"
#include "LoopbackTcp.h"
#include "OwnedProcess.h"
#include "SocketFixtures.h"
#include "SocketProbe.h"
#include "TableRows.h"
#include "ThreadedReader.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace LoopbackTcp;

namespace {

using Probe = SocketProbe<ZOL_TcpSocketQueued>;
constexpr int kMiB = 1048576;

QByteArray patternBytes(int size, unsigned seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 rng(seed);
    // A whole word per draw: a draw per byte cost over a second for 16 MiB under the sanitizers.
    auto* words = reinterpret_cast<quint32*>(bytes.data());
    for (int i = 0; i < size / 4; ++i)
        words[i] = rng();
    for (int i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(rng());
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// The queue of 1 MiB blocks.

struct QueueCase
{
    const char* name;
    QList<int> appends;
    QList<int> entryLengths;
};

const QueueCase kQueueCases[] = {
    { "Nothing", { 0 }, {} },
    { "SmallPiecesShareABlock", { 5, 7 }, { 12 } },
    { "FillsTheLastBlockFirst", { kMiB - 6, 10 }, { kMiB, 4 } },
    { "LargePieceIsCutIntoBlocks", { 3 * kMiB + 1 }, { kMiB, kMiB, kMiB, 1 } },
    { "ExactBlock", { kMiB, 1 }, { kMiB, 1 } },
};

void checkFillsTheLastBlockThenStartsNewOnes(const QueueCase& c)
{
    ZOL_SocketDataQueue queue;
    QByteArray all;
    unsigned seed = 1;
    for (int length : c.appends) {
        const QByteArray piece = patternBytes(length, seed++);
        queue.appendData(piece.constData(), piece.size());
        all += piece;
    }
    EXPECT_EQ(queue.isEmpty(), c.entryLengths.isEmpty());

    QByteArray taken;
    QList<int> lengths;
    while (!queue.isEmpty()) {
        int length = -1;
        const char* data = queue.getNext(&length);
        ASSERT_NE(data, nullptr);
        lengths.append(length);
        taken.append(data, length);
        queue.removeNext();
    }
    EXPECT_EQ(lengths, c.entryLengths);
    EXPECT_EQ(taken, all);

    int length = -1;
    EXPECT_EQ(queue.getNext(&length), nullptr);
    EXPECT_EQ(length, 0);
    queue.removeNext(); // nothing to remove: no effect
    EXPECT_TRUE(queue.isEmpty());
}

TEST(SocketDataQueue, FillsTheLastBlockThenStartsNewOnes)
{
    forEachRow(kQueueCases, checkFillsTheLastBlockThenStartsNewOnes);
}

TEST(SocketDataQueue, ClearFreesEverything)
{
    ZOL_SocketDataQueue queue;
    const QByteArray piece = patternBytes(2 * kMiB + 3, 9);
    queue.appendData(piece.constData(), piece.size());
    EXPECT_EQ(queue.entryCount(), 3);
    EXPECT_EQ(queue.byteCount(), 2 * kMiB + 3);
    queue.removeNext();
    EXPECT_EQ(queue.byteCount(), kMiB + 3);
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.byteCount(), 0);
    queue.appendData("abc", 3);
    int length = 0;
    EXPECT_EQ(QByteArray(queue.getNext(&length), 3), QByteArray("abc"));
}

// ---------------------------------------------------------------------------------------------
// The queued socket.

TEST(TcpSocketQueued, SlowReaderGetsEverythingInOrder)
{
    AcceptingServer server;
    ASSERT_TRUE(server.listening);

    // socat feeds a reader that sleeps between reads; the kernel buffers hold far less than the data.
    const int total = 3 * kMiB + 1000;
    const QString reader = QStringLiteral(
        "import hashlib, sys, time\n"
        "h = hashlib.sha256(); n = 0\n"
        "while n < %1:\n"
        "    b = sys.stdin.buffer.read1(16384)\n"
        "    if not b: break\n"
        "    h.update(b); n += len(b); time.sleep(0.002)\n"
        "print(n, h.hexdigest())\n")
                               .arg(total);
    OwnedProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("sh"),
               {QStringLiteral("-c"),
                QStringLiteral("socat -u TCP:127.0.0.1:%1 STDOUT | python3 -c \"$0\"")
                    .arg(server.port()),
                reader});
    ASSERT_TRUE(peer.waitForStarted());

    ZOL_TcpSocketQueued socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    const int fd = server.take();
    ASSERT_GE(fd, 0);
    socket.setSocketDescriptor(fd);
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateConnected);

    const QByteArray payload = patternBytes(3 * kMiB, 11);
    const QByteArray tail = patternBytes(1000, 12);
    EXPECT_TRUE(socket.sendData("", 0));
    EXPECT_TRUE(socket.isDynamicDataQueueEmpty());
    ASSERT_TRUE(socket.sendData(payload.constData(), payload.size()));
    EXPECT_FALSE(socket.isDynamicDataQueueEmpty()) << "all but the first MiB waits in the queue";
    ASSERT_TRUE(socket.sendData(tail.constData(), tail.size())); // goes behind the queued bytes

    ASSERT_TRUE(waitUntil([&] { return socket.isDynamicDataQueueEmpty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return peer.canReadLine(); }, 20000));
    socket.close(); // lets socat end
    ASSERT_TRUE(waitUntil([&] { return peer.state() == QProcess::NotRunning; }, 20000));
    const QByteArray expected = QByteArray::number(total) + ' ' +
                                QCryptographicHash::hash(payload + tail, QCryptographicHash::Sha256).toHex() + '\n';
    EXPECT_EQ(peer.readAllStandardOutput(), expected);
    EXPECT_EQ(peer.exitCode(), 0);
}

// Bytes sent after the FIFO has drained but before the queued bytes moved on still go behind them.
TEST(TcpSocketQueued, BytesSentWhileTheQueueDrainsGoBehindIt)
{
    ZOL_TcpSocketQueued socket(ZOL_TcpSocket::LOAD_PROFILE_0, ZOL_TcpSocket::LOAD_PROFILE_0);
    PeerPair pair;
    ASSERT_GE(pair.peer, 0);
    socket.setSocketDescriptor(pair.adopted);
    waitUntil([] { return false; }, 50); // the adoption's own can-send notice

    const QByteArray payload = patternBytes(16 * kMiB, 21);
    const QByteArray late = patternBytes(1000, 22);
    ASSERT_TRUE(socket.sendData(payload.constData(), payload.size()));
    ASSERT_FALSE(socket.isDynamicDataQueueEmpty());
    bool queuedAtWindow = false;
    CanSendWindow window([&] {
        queuedAtWindow = !socket.isDynamicDataQueueEmpty();
        EXPECT_TRUE(socket.sendData(late.constData(), late.size()));
    });
    window.arm();

    ThreadedReader reader(pair.peer, payload.size() + late.size());
    const bool all = waitUntil([&] { return reader.complete(); }, 30000);
    const QByteArray received = reader.finish();
    ASSERT_TRUE(all);
    EXPECT_TRUE(window.fired());
    EXPECT_TRUE(queuedAtWindow);
    ASSERT_EQ(received.size(), payload.size() + late.size());
    EXPECT_TRUE(received == payload + late) << "the late bytes overtook queued ones";
}

TEST(TcpSocketQueued, RefusesDataUntilConnected)
{
    quint16 port = 0;
    const int listener = listenOn(QHostAddress::LocalHost, 0, &port);
    ASSERT_GE(listener, 0);

    ZOL_TcpSocketQueued socket(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    EXPECT_FALSE(socket.sendData("early", 5));
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateConnecting);
    EXPECT_EQ(socket.peerName(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(socket.sendData("early", 5));
    EXPECT_TRUE(socket.isDynamicDataQueueEmpty());

    ASSERT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("connected")) == 1; }));
    EXPECT_EQ(socket.peerPort(), port);
    EXPECT_EQ(socket.localAddress(), QHostAddress(QHostAddress::LocalHost));
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(socket.localPort(), peerPort(accepted));
    ASSERT_TRUE(socket.sendData("on time", 7));
    ASSERT_TRUE(writeAll(accepted, "reply"));
    ASSERT_TRUE(waitUntil([&] { return probe.received == "reply"; }));
    ::shutdown(accepted, SHUT_WR);
    ASSERT_TRUE(waitUntil([&] { return probe.ended(); }));
    EXPECT_EQ(probe.events.last(), QStringLiteral("disconnected"));
    EXPECT_EQ(readUntilEof(accepted, 200), QByteArray("on time"));
    ::close(accepted);
    ::close(listener);
}

enum class PeerEnd { Reset, Close };

struct EndCase
{
    const char* name;
    PeerEnd end;
    const char* event;
};

const EndCase kEnds[] = {
    { "PeerReset", PeerEnd::Reset, "error" },
    { "PeerClosed", PeerEnd::Close, "disconnected" },
};

// Queued bytes are dropped before the end of the connection is signalled.
void checkQueueIsEmptyWhenTheEndIsSignalled(const EndCase& c)
{
    ZOL_TcpSocketQueued socket(4 << 20, ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    Probe probe(&socket);
    bool emptyAtEnd = false;
    probe.onError = [&](int) { emptyAtEnd = socket.isDynamicDataQueueEmpty(); };
    probe.onDisconnected = [&] { emptyAtEnd = socket.isDynamicDataQueueEmpty(); };

    int peer = -1;
    int fd = -1;
    ASSERT_TRUE(makePair(&peer, &fd));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    socket.setSocketDescriptor(fd);
    const QByteArray payload = patternBytes(16 * kMiB, 13);
    ASSERT_TRUE(socket.sendData(payload.constData(), payload.size()));
    ASSERT_FALSE(socket.isDynamicDataQueueEmpty());

    if (c.end == PeerEnd::Reset) {
        const linger abort = {1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        ::close(peer);
    } else {
        ::shutdown(peer, SHUT_WR);
    }
    ASSERT_TRUE(waitUntil([&] { return probe.ended(); }));
    EXPECT_EQ(probe.events.size(), 1);
    EXPECT_TRUE(probe.events.first().startsWith(QLatin1String(c.event))) << qPrintable(probe.events.first());
    EXPECT_TRUE(emptyAtEnd);
    if (c.end == PeerEnd::Close)
        ::close(peer);
}

TEST(TcpSocketQueuedEnd, QueueIsEmptyWhenTheEndIsSignalled)
{
    forEachRow(kEnds, checkQueueIsEmptyWhenTheEndIsSignalled);
}

TEST(TcpSocketQueued, CloseDiscardsTheQueue)
{
    ZOL_TcpSocketQueued socket(ZOL_TcpSocket::LOAD_PROFILE_0, ZOL_TcpSocket::LOAD_PROFILE_0);
    Probe probe(&socket);
    int peer = -1;
    int fd = -1;
    ASSERT_TRUE(makePair(&peer, &fd));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    socket.setSocketDescriptor(fd);
    const QByteArray payload = patternBytes(4 * kMiB, 14);
    ASSERT_TRUE(socket.sendData(payload.constData(), payload.size()));
    EXPECT_FALSE(socket.isDynamicDataQueueEmpty());
    socket.close();
    EXPECT_TRUE(socket.isDynamicDataQueueEmpty());
    EXPECT_EQ(socket.getState(), ZOL_TcpSocket::StateUnconnected);
    EXPECT_FALSE(socket.sendData("x", 1));
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(probe.events.isEmpty());
    ::close(peer);
}

} // namespace
