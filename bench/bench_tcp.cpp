// Loopback throughput of ZOL_TcpSocket (load profile 3, driven by two threads' event loops) next to
// a plain blocking send/recv socket pair moving the same bytes, the limit of the machine.

#include "ZOL_TcpServer.h"
#include "ZOL_TcpSocket.h"

#include "common/BenchRun.h"
#include "common/LoopbackPair.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// 64 MiB per iteration, which is 256 blocks of kBlockSize (256 KiB).
constexpr qint64 kBytesPerIteration = 64 << 20;
constexpr int kBlockSize = 256 << 10;

void setCounters(benchmark::State& state)
{
    // The MB/s counter uses decimal megabytes, so one iteration counts as about 67.1 MB. Both
    // benchmarks report through here, which keeps their figures comparable.
    const double bytes = double(state.iterations()) * double(kBytesPerIteration);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// Runs the function in the thread of the context object and waits for it.
template <class F>
void runIn(QObject* context, F function)
{
    // Blocks until the function has run, so callers may capture locals by reference. The context's
    // thread must be another one with a running event loop: a call from that same thread would
    // deadlock.
    QMetaObject::invokeMethod(context, function, Qt::BlockingQueuedConnection);
}

// A receiving socket in one thread, a sending socket in another, each driven by its thread's
// event loop; the benchmark thread only starts each batch and waits for its last byte.
class ZolSocketPair
{
public:
    ZolSocketPair() : m_payload(kBlockSize, 'z')
    {
        m_rxThread.start();
        m_txThread.start();
        m_rxContext.moveToThread(&m_rxThread);
        m_txContext.moveToThread(&m_txThread);

        quint16 port = 0;
        // The receiving side comes first because the sender needs the port. The blocking call
        // guarantees that port is written before the next block reads it.
        runIn(&m_rxContext, [&] {
            m_server = new ZOL_TcpServer;
            m_rx = new ZOL_TcpSocket(ZOL_TcpSocket::LOAD_PROFILE_3, ZOL_TcpSocket::LOAD_PROFILE_3);
            // Connected without a context object, so the handler runs directly in the receiving
            // thread and m_received needs no lock.
            QObject::connect(m_rx, &ZOL_TcpSocket::dataReceived,
                             [this](const char*, int size, ZOL_TcpSocket::QueuedConnNotAllowed) {
                                 m_received += size;
                                 if (m_received >= kBytesPerIteration) {
                                     // Subtracting keeps any bytes beyond the batch for the next
                                     // count, where setting zero would lose them.
                                     m_received -= kBytesPerIteration;
                                     m_batchDone.release();
                                 }
                             });
            QObject::connect(m_server, &ZOL_TcpServer::newConnectionDesc, [this](int fd) {
                m_rx->setSocketDescriptor(fd);
                m_ready.release();
            });
            m_server->listen(QHostAddress::LocalHost, 0);
            port = m_server->serverPort();
        });
        runIn(&m_txContext, [&] {
            m_tx = new ZOL_TcpSocket(ZOL_TcpSocket::LOAD_PROFILE_3, ZOL_TcpSocket::LOAD_PROFILE_3);
            QObject::connect(m_tx, &ZOL_TcpSocket::sigCanSend, [this] { pump(); });
            QObject::connect(m_tx, &ZOL_TcpSocket::connected, [this] { m_ready.release(); });
            m_tx->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        });
        // One permit comes from the accepted descriptor and one from the connected signal. Both
        // must arrive within 10 seconds, or the pair stays invalid.
        m_valid = m_ready.tryAcquire(2, 10000);
    }

    ~ZolSocketPair()
    {
        // The sockets are deleted in the threads that made them, while those event loops still
        // run. After quit() nothing would serve the blocking call, and it would never return. The
        // waits come last because a QThread must not be destroyed while running.
        runIn(&m_txContext, [this] { delete m_tx; });
        runIn(&m_rxContext, [this] {
            delete m_rx;
            delete m_server;
        });
        m_txThread.quit();
        m_rxThread.quit();
        m_txThread.wait();
        m_rxThread.wait();
    }

    bool isValid() const { return m_valid; }

    // Sends one batch and waits until the receiver has all of it.
    bool transfer()
    {
        // Queued to the sending thread, since m_toSend belongs to it; this call does not wait for
        // pump() to run.
        QMetaObject::invokeMethod(&m_txContext, [this] {
            m_toSend = kBytesPerIteration;
            pump();
        });
        // Gives up after 60 seconds, so a stalled connection returns false instead of hanging the
        // benchmark.
        return m_batchDone.tryAcquire(1, 60000);
    }

private:
    // In the sending thread: as much as the socket takes, the rest on sigCanSend.
    void pump()
    {
        while (m_toSend > 0) {
            const int n = int(std::min<qint64>(kBlockSize, m_toSend));
            // A refused block is not subtracted, so the next sigCanSend offers it again. Once
            // m_toSend is 0, further signals find nothing to do.
            if (!m_tx->sendData(m_payload.constData(), n))
                return;
            m_toSend -= n;
        }
    }

    QByteArray m_payload;
    QThread m_rxThread;
    QThread m_txThread;
    QObject m_rxContext;
    QObject m_txContext;
    ZOL_TcpServer* m_server = nullptr;
    ZOL_TcpSocket* m_rx = nullptr;
    ZOL_TcpSocket* m_tx = nullptr;
    qint64 m_received = 0; // receiving thread only
    qint64 m_toSend = 0;   // sending thread only
    QSemaphore m_ready;
    QSemaphore m_batchDone;
    bool m_valid = false;
};

void BM_ZolTcpSocket_Profile3(benchmark::State& state)
{
    // Connecting and starting the threads happen before the loop and are not timed.
    ZolSocketPair pair;
    if (!pair.isValid()) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        if (!pair.transfer()) {
            state.SkipWithError("transfer stalled");
            return;
        }
    }
    setCounters(state);
}
BENCHMARK(BM_ZolTcpSocket_Profile3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainBlockingSocketPair(benchmark::State& state)
{
    int sender = -1;
    int receiver = -1;
    if (!loopbackPair(&sender, &receiver)) {
        state.SkipWithError("no connection");
        return;
    }
    const QByteArray payload(kBlockSize, 'z');
    std::vector<char> buffer(512 << 10);
    for (auto _ : state) {
        // A blocking sender needs its own thread: with both ends in one thread, send would stall
        // once the kernel buffers filled up. Starting and joining it is part of each timed
        // iteration.
        std::thread tx([&] {
            qint64 left = kBytesPerIteration;
            while (left > 0) {
                // send may take fewer bytes than asked, so only the returned count is subtracted.
                // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE
                // that ends the process.
                const ssize_t n = ::send(sender, payload.constData(), size_t(std::min<qint64>(kBlockSize, left)),
                                         MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                left -= n;
            }
        });
        qint64 got = 0;
        while (got < kBytesPerIteration) {
            const ssize_t n = ::recv(receiver, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            got += n;
        }
        // Joined before any way out of the loop, because destroying a joinable std::thread
        // terminates the program.
        tx.join();
        if (got < kBytesPerIteration) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    setCounters(state);
    ::close(sender);
    ::close(receiver);
}
BENCHMARK(BM_PlainBlockingSocketPair)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // connect traces
    return runBenchmarks(argc, argv);
}
