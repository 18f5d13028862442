// Throughput of the RCP line socket and the framed binary socket over loopback, each beside the
// byte rate of the queued TCP socket they ride on, moving the same bytes in the same run.
#include "BufferSocketQueued.h"
#include "RcpSocket.h"
#include "ZOL_LLSock.h"
#include "ZOL_TcpSocketQueued.h"

#include "common/LoopbackPair.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>

#include <functional>

namespace {

// A connected pair of non-blocking loopback descriptors.
bool makePair(int* a, int* b)
{
    if (!loopbackPair(a, b))
        return false;
    ZOL_LLSock::setNonBlocking(*a, true);
    ZOL_LLSock::setNonBlocking(*b, true);
    return true;
}

// Runs the event loop until done() holds.
void runUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

const QString shortLine = QStringLiteral("session \"a\" \"b\" \"c\"");

struct LineCase
{
    QString line;
    int batch;
    int maxToken;
    int argsPerLine;
};

// range(0): 0 the short line (batches of 10000), 1 the 500 KiB line (batches of 20). The limit
// bounds the unfinished line plus the block just read, so a 500 KiB line needs room beyond the
// usual 512 KiB.
LineCase lineCase(const benchmark::State& state)
{
    if (state.range(0) == 1)
        return {QStringLiteral("data \"") + QString(500 * 1024, QLatin1Char('x')) + QLatin1Char('"'), 20, 0x200000, 1};
    return {shortLine, 10000, 0x80000, 3};
}

// Counts the arguments of the received lines; false once the receiver aborted.
struct LineCounter
{
    explicit LineCounter(RcpSocket* receiver)
    {
        QObject::connect(receiver, &RcpSocket::incomingRcpCommand, &context,
                         [this](const QString&, const std::vector<QString>& args) { received += qint64(args.size()); });
        QObject::connect(receiver, &RcpSocket::error, &context, [this] { failed = true; });
    }
    QObject context;
    qint64 received = 0;
    bool failed = false;
};

// The line benchmarks' loop: each iteration sends a batch with sendBatch and waits until the
// RcpSocket on descriptor b has split all of its arguments.
void receiveLineBatches(benchmark::State& state, const LineCase& c, int b, const std::function<void()>& sendBatch)
{
    RcpSocket receiver(QString(), c.maxToken, false);
    receiver.setSocketDescriptor(b);
    LineCounter counter(&receiver);
    qint64 expected = 0;
    for (auto _ : state) {
        sendBatch();
        expected += qint64(c.batch) * c.argsPerLine;
        runUntil([&] { return counter.received == expected || counter.failed; });
        if (counter.failed) {
            state.SkipWithError("receiver aborted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * c.batch);
}

// Receiving: the peer writes a whole batch of lines with one call; RcpSocket cuts and splits them.
void BM_RcpReceive(benchmark::State& state)
{
    const LineCase c = lineCase(state);
    QByteArray bytes;
    for (int i = 0; i < c.batch; ++i)
        bytes += c.line.toUtf8() + "\r\n";
    int a = -1, b = -1;
    if (!makePair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    ZOL_TcpSocketQueued sender(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    sender.setSocketDescriptor(a);
    receiveLineBatches(state, c, b, [&] { sender.sendData(bytes.constData(), bytes.size()); });
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_RcpReceive)->Arg(0)->Arg(1)->ArgName("long")->UseRealTime()->Unit(benchmark::kMillisecond);

// Sending and receiving: one sendRcpCommand per line into a receiving RcpSocket.
void BM_RcpSendReceive(benchmark::State& state)
{
    const LineCase c = lineCase(state);
    int a = -1, b = -1;
    if (!makePair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    RcpSocket sender(QString(), c.maxToken, false);
    sender.setSocketDescriptor(a);
    receiveLineBatches(state, c, b, [&] {
        for (int i = 0; i < c.batch; ++i)
            sender.sendRcpCommand(c.line);
    });
    state.SetBytesProcessed(state.iterations() * c.batch * (c.line.toUtf8().size() + 2));
}
BENCHMARK(BM_RcpSendReceive)->Arg(0)->Arg(1)->ArgName("long")->UseRealTime()->Unit(benchmark::kMillisecond);

// range(0): payload size; batches of about 2 MiB (at least 4 frames).
void BM_FramedFrames(benchmark::State& state)
{
    const int size = int(state.range(0));
    const int batch = std::max(4, (2 << 20) / size);
    const QByteArray payload(size, 'p');
    int a = -1, b = -1;
    if (!makePair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    BufferSocketQueued sender;
    BufferSocketQueued receiver;
    sender.setSocketDescriptor(a);
    receiver.setSocketDescriptor(b);
    qint64 received = 0;
    bool failed = false;
    QObject::connect(&receiver, &BufferSocketBase::incomingBuffer,
                     [&](const char*, int, ZOL_TcpSocket::QueuedConnNotAllowed) { ++received; });
    QObject::connect(&receiver, &BufferSocketBase::error, [&] { failed = true; });
    qint64 expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            sender.sendBuffer(payload.constData(), payload.size());
        expected += batch;
        runUntil([&] { return received == expected || failed; });
        if (failed) {
            state.SkipWithError("receiver aborted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * (size + 8));
}
BENCHMARK(BM_FramedFrames)->Arg(1024)->Arg(1 << 20)->ArgName("payload")->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes through the queued TCP socket alone, written in the same pieces.
// range(0): piece size; range(1): pieces per batch.
void BM_RawTcp(benchmark::State& state)
{
    const int size = int(state.range(0));
    const int batch = int(state.range(1));
    const QByteArray piece(size, 'r');
    int a = -1, b = -1;
    if (!makePair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    ZOL_TcpSocketQueued sender(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    ZOL_TcpSocketQueued receiver(ZOL_TcpSocket::LOAD_PROFILE_2, ZOL_TcpSocket::LOAD_PROFILE_2);
    sender.setSocketDescriptor(a);
    receiver.setSocketDescriptor(b);
    qint64 received = 0;
    QObject::connect(&receiver, &ZOL_TcpSocketQueued::dataReceived,
                     [&](const char*, int n, ZOL_TcpSocket::QueuedConnNotAllowed) { received += n; });
    qint64 expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            sender.sendData(piece.constData(), piece.size());
        expected += qint64(batch) * size;
        runUntil([&] { return received >= expected; });
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * qint64(size));
}
// Pieces as the line and frame benchmarks write them: a batch of short lines in one piece, short
// lines one by one, 500 KiB lines, 1 KiB and 1 MiB frames.
BENCHMARK(BM_RawTcp)
    ->Args({(int(shortLine.size()) + 2) * 10000, 1})
    ->Args({int(shortLine.size()) + 2, 10000})
    ->Args({500 * 1024 + 9, 20})
    ->Args({1024 + 8, 2048})
    ->Args({(1 << 20) + 8, 4})
    ->ArgNames({"piece", "batch"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
