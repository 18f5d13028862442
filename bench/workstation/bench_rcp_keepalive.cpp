// The remote-control server under load: 50 loopback clients send KeepAlive as fast as the
// replies come back (every reply goes to every client), while a probe client measures how long
// its own KeepAlive takes to its 298. Against the real ZOL_Workstation (a staged installation
// under xvfb-run, default logging) and, in the same run, a minimal epoll line server doing the
// same 51-way broadcast: the limit of the machine for this protocol. Built with the tests'
// simulators, it also measures the program while its dialog d1 shows four live tiles of cam1
// (the media-server peer's SMPTE bars in H.264, the configuration simulator naming it).
//
// The probe's reply is told apart from the others by a second line sent in the same write, an
// unknown command whose 405 only the probe causes: the 298 right before that 405 is the probe's
// (the server answers one client's lines in order), or, should other replies come between, a
// later one, so the time is never too short.
#include "OwnedProcess.h"
#ifdef ZOL_BENCH_SITE
#include "ConfigServiceSimulator.h"
#include "ConfigValueForDataStream.h"
#include "EventLoopHelpers.h"
#include "MediaServerPeer.h"
#endif

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kLoadClients = 50;
// Commands sent but not yet seen by every client: about two per client, which keeps the server
// busy; the bound keeps every queue short, so the probe's time is the server's.
constexpr int kWindow = 2 * kLoadClients;
constexpr int kLinesPerWrite = 1;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kMeasure = std::chrono::seconds(5);

const char kKeepAlive[] = "KeepAlive\r\n";
const char kProbe[] = "KeepAlive\r\nx\r\n";
const std::string kKeepAliveReply = "298 KEEPALIVE";
const std::string kUnknownReply = "405 COMMAND NOT ALLOWED";
const std::string kGreeting = "RCP_UBO/1.0";

using Clock = std::chrono::steady_clock;

[[noreturn]] void giveUp(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void setNoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port of 127.0.0.1 that was free a moment ago.
quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        giveUp("no free port");
    close(fd);
    return ntohs(address.sin_port);
}

int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    setNoDelay(fd);
    return fd;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t index = std::min(samples.size() - 1, size_t(fraction * double(samples.size())));
    return samples[index];
}

// One client of the load: the lines it has received, and what it still has to cut into lines.
struct Client
{
    int fd = -1;
    std::string pending;
    quint64 lines = 0;
};

struct LoadResult
{
    double repliesPerSecond = 0; // KeepAlives answered per second (each answer to every client)
    double linesPerSecond = 0; // lines delivered per second over all clients
    double driverCpuShare = 0; // CPU time of the clients' thread over the measured time
    std::vector<double> probeMicroseconds;
};

// Drives 50 load clients and the probe against the server on the port for the warm-up and the
// measured time, from this thread.
LoadResult drive(quint16 port)
{
    std::vector<Client> clients(kLoadClients + 1);
    Client& probe = clients.back();
    for (Client& client : clients) {
        client.fd = connectTo(port);
        if (client.fd < 0)
            giveUp("connect");
    }
    // Every client is greeted before the load starts.
    for (Client& client : clients) {
        char buffer[64];
        std::string greeting;
        while (greeting.find('\n') == std::string::npos) {
            const ssize_t n = read(client.fd, buffer, sizeof buffer);
            if (n <= 0)
                giveUp("greeting");
            greeting.append(buffer, size_t(n));
        }
        if (greeting.compare(0, kGreeting.size(), kGreeting) != 0)
            giveUp("unexpected greeting");
        setNonBlocking(client.fd);
    }

    const int epoll = epoll_create1(0);
    for (size_t i = 0; i < clients.size(); ++i) {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd, &event);
    }

    std::string batch;
    for (int i = 0; i < kLinesPerWrite; ++i)
        batch += kKeepAlive;

    quint64 sent = 0; // lines sent by everybody, each answered by one broadcast line
    size_t next = 0;
    bool probeOut = false;
    Clock::time_point probeSent;
    Clock::time_point probeReplied;
    bool measuring = false;
    quint64 repliesAtStart = 0;
    quint64 linesAtStart = 0;
    quint64 probeReplies = 0; // 298 lines the probe received
    quint64 allLines = 0;
    double cpuAtStart = 0;
    LoadResult result;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point measureFrom = begin + kWarmUp;
    const Clock::time_point end = measureFrom + kMeasure;
    std::vector<char> buffer(1 << 16);
    epoll_event events[64];

    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!measuring && now >= measureFrom) {
            measuring = true;
            repliesAtStart = probeReplies;
            linesAtStart = allLines;
            cpuAtStart = threadCpuSeconds();
        }
        if (now >= end)
            break;

        // The probe: one pair at a time.
        if (!probeOut) {
            probeSent = Clock::now();
            if (!writeAll(probe.fd, kProbe, sizeof kProbe - 1))
                giveUp("probe write");
            probeOut = true;
            sent += 2;
        }
        // The load: as much as the window allows, a few lines per write, round robin.
        quint64 slowest = ~quint64(0);
        for (const Client& client : clients)
            slowest = std::min(slowest, client.lines);
        while (sent - slowest + kLinesPerWrite <= quint64(kWindow)) {
            Client& client = clients[next];
            next = (next + 1) % kLoadClients;
            if (!writeAll(client.fd, batch.data(), batch.size()))
                giveUp("load write");
            sent += kLinesPerWrite;
        }

        const int ready = epoll_wait(epoll, events, 64, 100);
        const Clock::time_point arrived = Clock::now();
        for (int e = 0; e < ready; ++e) {
            Client& client = clients[events[e].data.u64];
            const bool isProbe = &client == &probe;
            for (;;) {
                const ssize_t n = read(client.fd, buffer.data(), buffer.size());
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                if (n <= 0)
                    giveUp("the server closed a client");
                if (isProbe) {
                    client.pending.append(buffer.data(), size_t(n));
                    continue;
                }
                // A load client only counts its lines.
                for (const char* at = buffer.data(); (at = static_cast<const char*>(
                                                           std::memchr(at, '\n', size_t(buffer.data() + n - at))));
                     ++at) {
                    ++client.lines;
                    ++allLines;
                }
            }
            if (!isProbe)
                continue;
            size_t start = 0;
            size_t lineEnd;
            while ((lineEnd = client.pending.find("\r\n", start)) != std::string::npos) {
                ++client.lines;
                ++allLines;
                const size_t length = lineEnd - start;
                if (length == kKeepAliveReply.size() && client.pending.compare(start, length, kKeepAliveReply) == 0) {
                    ++probeReplies;
                    probeReplied = arrived;
                } else if (probeOut && length == kUnknownReply.size()
                    && client.pending.compare(start, length, kUnknownReply) == 0) {
                    if (measuring)
                        result.probeMicroseconds.push_back(
                            std::chrono::duration<double, std::micro>(probeReplied - probeSent).count());
                    probeOut = false;
                }
                start = lineEnd + 2;
            }
            client.pending.erase(0, start);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - measureFrom).count();
    result.repliesPerSecond = double(probeReplies - repliesAtStart) / seconds;
    result.linesPerSecond = double(allLines - linesAtStart) / seconds;
    result.driverCpuShare = (threadCpuSeconds() - cpuAtStart) / seconds;
    close(epoll);
    for (Client& client : clients)
        close(client.fd);
    return result;
}

// The reference: one thread, epoll, non-blocking sockets, lines cut at LF, the command word
// compared without case, each reply appended to every client's output, and every client's output
// written once per pass of the loop (what the kernel does not take waits for EPOLLOUT).
class EpollLineServer
{
public:
    EpollLineServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(m_listener, 128) != 0
            || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            giveUp("reference listen");
        m_port = ntohs(address.sin_port);
        setNonBlocking(m_listener);
        m_stop = eventfd(0, EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
    }

    ~EpollLineServer()
    {
        const quint64 one = 1;
        if (write(m_stop, &one, sizeof one) != sizeof one)
            std::perror("eventfd");
        m_thread.join();
        close(m_stop);
        close(m_listener);
    }

    quint16 port() const { return m_port; }

private:
    struct Peer
    {
        int fd = -1;
        std::string in;
        std::string out;
        bool waitingForOut = false;
    };

    void run()
    {
        m_epoll = epoll_create1(0);
        add(m_listener, ~quint64(0));
        add(m_stop, ~quint64(0) - 1);
        epoll_event events[64];
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int ready = epoll_wait(m_epoll, events, 64, -1);
            for (int e = 0; e < ready; ++e) {
                const quint64 key = events[e].data.u64;
                if (key == ~quint64(0) - 1) {
                    for (Peer& peer : m_peers) {
                        if (peer.fd >= 0)
                            close(peer.fd);
                    }
                    close(m_epoll);
                    return;
                }
                if (key == ~quint64(0)) {
                    accept();
                    continue;
                }
                Peer& peer = m_peers[key];
                if (peer.fd >= 0 && (events[e].events & EPOLLOUT))
                    flush(peer);
                if (peer.fd >= 0 && (events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    receive(peer, buffer);
            }
            // One write per client for everything this pass answered.
            for (Peer& peer : m_peers) {
                if (peer.fd >= 0 && !peer.waitingForOut && !peer.out.empty())
                    flush(peer);
            }
        }
    }

    void add(int fd, quint64 key)
    {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.u64 = key;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    void accept()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd < 0)
                return;
            setNoDelay(fd);
            m_peers.push_back(Peer { fd, {}, {}, false });
            add(fd, m_peers.size() - 1);
            m_peers.back().out = kGreeting + "\r\n";
            flush(m_peers.back());
        }
    }

    void receive(Peer& peer, std::vector<char>& buffer)
    {
        for (;;) {
            const ssize_t n = read(peer.fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (n <= 0) {
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, peer.fd, nullptr);
                close(peer.fd);
                peer.fd = -1;
                return;
            }
            peer.in.append(buffer.data(), size_t(n));
        }
        size_t start = 0;
        size_t lineEnd;
        while ((lineEnd = peer.in.find('\n', start)) != std::string::npos) {
            size_t length = lineEnd - start;
            if (length > 0 && peer.in[start + length - 1] == '\r')
                --length;
            const size_t word = std::min(length, peer.in.find_first_of(" \t", start) - start);
            const bool keepAlive = word == 9 && strncasecmp(peer.in.data() + start, "keepalive", 9) == 0;
            broadcast(keepAlive ? kKeepAliveReply : kUnknownReply);
            start = lineEnd + 1;
        }
        peer.in.erase(0, start);
    }

    void broadcast(const std::string& line)
    {
        for (Peer& peer : m_peers) {
            if (peer.fd < 0)
                continue;
            peer.out += line;
            peer.out += "\r\n";
        }
    }

    void flush(Peer& peer)
    {
        while (!peer.out.empty()) {
            const ssize_t n = write(peer.fd, peer.out.data(), peer.out.size());
            if (n <= 0)
                break;
            peer.out.erase(0, size_t(n));
        }
        const bool waiting = !peer.out.empty();
        if (waiting != peer.waitingForOut) {
            peer.waitingForOut = waiting;
            epoll_event event {};
            event.events = waiting ? quint32(EPOLLIN | EPOLLOUT) : quint32(EPOLLIN);
            event.data.u64 = quint64(&peer - m_peers.data());
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, peer.fd, &event);
        }
    }

    int m_listener = -1;
    int m_stop = -1;
    int m_epoll = -1;
    quint16 m_port = 0;
    std::vector<Peer> m_peers;
    std::thread m_thread;
};

// The real program: a staged installation of this build, started under its own virtual X server.
class Workstation
{
public:
    // With liveTiles, the site's servers are started and d1 is given four tiles of cam1.
    explicit Workstation(bool liveTiles = false)
    {
        const QString build = QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
        QProcess stage;
        stage.setProcessChannelMode(QProcess::ForwardedChannels);
        stage.start(QStringLiteral(ZOL_SOURCE_DIR "/tools/stage-installation"), { build, m_dir.path() });
        if (!m_dir.isValid() || !stage.waitForFinished(60000) || stage.exitCode() != 0)
            giveUp("staging the installation failed");
        QSettings settings(m_dir.path() + "/etc/ZOL_Workstation.conf", QSettings::IniFormat);
#ifdef ZOL_BENCH_SITE
        if (liveTiles)
            startSite(&settings);
#else
        if (liveTiles)
            giveUp("built without the tests' simulators");
#endif
        // After the site's servers took theirs.
        m_port = freePort();
        settings.setValue("RCP_ZOL/port", m_port);
        // The intercom's fixed port may be taken on a shared machine.
        settings.setValue("Intercom/port", 0);
        settings.sync();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KWN_ZOL_QOD_BASE_DIR", m_dir.path());
        environment.insert("HOME", m_dir.path());
        environment.insert("XDG_RUNTIME_DIR", m_dir.path());
        environment.remove("DISPLAY");
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("xvfb-run", { "-a", "-s", "-screen 0 1280x1024x24", build + "/bin/ZOL_Workstation" });
        if (!m_process.waitForStarted(20000))
            giveUp("xvfb-run did not start");
        // Up once it greets.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
        for (;;) {
            const int fd = connectTo(m_port);
            if (fd >= 0) {
                close(fd);
                break;
            }
            if (Clock::now() > deadline || m_process.state() == QProcess::NotRunning)
                giveUp("ZOL_Workstation did not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
#ifdef ZOL_BENCH_SITE
        if (liveTiles)
            chooseFourTiles();
#endif
    }

    ~Workstation()
    {
        const int fd = connectTo(m_port);
        if (fd >= 0) {
            writeAll(fd, "Terminate\r\n", 11);
            close(fd);
        }
        m_process.waitForFinished(30000);
        m_process.stop();
    }

    quint16 port() const { return m_port; }

#ifdef ZOL_BENCH_SITE
    // The live senders still running.
    int liveSenders() const { return m_media.runningVideoSenders(); }
#endif

private:
#ifdef ZOL_BENCH_SITE
    void startSite(QSettings* settings)
    {
        if (!m_media.start() || !m_media.setSessionReply({ "ok", "c{n}", "0", "1", "127.0.0.1", "0-0", "" })
            || !m_media.serveKinds({ { QStringLiteral("video"), MediaServerPeer::smpteBarsH264() } }))
            giveUp("the media server peer does not run");
        m_config.setContents({ ConfigValueForDataStream(QStringList { "ActiveVideoChannels", "Default", "cam1", "127.0.0.1" },
            QString::number(m_media.port())) });
        if (!m_config.start())
            giveUp("the configuration simulator does not listen");
        QSettings site(m_dir.path() + "/etc/ZOL_Config.conf", QSettings::IniFormat);
        site.setValue("ConfigClient/ListenToAnnouncements", false);
        site.setValue("ConfigClient/MulticastInterface", "127.0.0.1");
        site.setValue("ConfigClient/Server1", QStringLiteral("localhost %1 127.0.0.1").arg(m_config.port()));
        settings->setValue("VideoWindows/d1/title", "d1");
        settings->setValue("VideoWindows/d1/corner", QPoint(0, 0));
        settings->setValue("VideoWindows/d1/size", QSize(1280, 720));
        settings->setValue("VideoWindows/d1/visible", true);
    }

    // Four tiles of cam1 in d1 and a few seconds of pictures (the senders running are reported).
    void chooseFourTiles()
    {
        // The start above held this thread: the configuration simulator answers the program now.
        waitUntil([] { return false; }, 3000);
        const int fd = connectTo(m_port);
        const char profile[] = "SetUserProfile bench 2 10 10 \"\" \"\" 0\r\n";
        if (fd >= 0 && !writeAll(fd, profile, sizeof profile - 1))
            giveUp("SetUserProfile not sent");
        waitUntil([] { return false; }, 1000);
        const char command[] = "ChooseStreamOverview \"{cam1}{cam1}{cam1}{cam1}\" 0 d1\r\n";
        if (fd < 0 || !writeAll(fd, command, sizeof command - 1)) {
            std::fprintf(stderr, "the program ended (exit code %d)? Its log is in %s/log.\n", m_process.exitCode(),
                qPrintable(m_dir.path()));
            m_dir.setAutoRemove(false);
            giveUp("ChooseStreamOverview not sent");
        }
        if (!m_media.waitForVideoSessions(1, 30000)) {
            char replies[4096] = {};
            setNonBlocking(fd);
            const ssize_t n = read(fd, replies, sizeof replies - 1);
            std::fprintf(stderr, "the program said: %s\n", n > 0 ? replies : "");
            giveUp("d1 did not ask for a live session");
        }
        waitUntil([] { return false; }, 3000);
        close(fd);
    }

    ConfigServiceSimulator m_config;
    MediaServerPeer m_media;
#endif
    QTemporaryDir m_dir;
    OwnedProcess m_process;
    quint16 m_port = 0;
};

LoadResult g_workstation;
LoadResult g_reference;
LoadResult g_liveTiles;

void report(benchmark::State& state, const LoadResult& result)
{
    state.counters["replies_per_s"] = result.repliesPerSecond;
    state.counters["lines_per_s"] = result.linesPerSecond;
    state.counters["probe_p50_us"] = percentile(result.probeMicroseconds, 0.5);
    state.counters["probe_p99_us"] = percentile(result.probeMicroseconds, 0.99);
    state.counters["probe_max_us"] = percentile(result.probeMicroseconds, 1.0);
    state.counters["probes"] = double(result.probeMicroseconds.size());
    // Near 1, the clients' thread is the limit and the server could do more.
    state.counters["clients_cpu"] = result.driverCpuShare;
}

void BM_WorkstationKeepAlive50(benchmark::State& state)
{
    for (auto _ : state) {
        Workstation workstation;
        g_workstation = drive(workstation.port());
        state.SetIterationTime(std::chrono::duration<double>(kMeasure).count());
    }
    report(state, g_workstation);
}

void BM_EpollLineServerKeepAlive50(benchmark::State& state)
{
    for (auto _ : state) {
        EpollLineServer server;
        g_reference = drive(server.port());
        state.SetIterationTime(std::chrono::duration<double>(kMeasure).count());
    }
    report(state, g_reference);
    if (g_workstation.repliesPerSecond > 0) {
        state.counters["workstation_over_epoll_replies"] = g_workstation.repliesPerSecond / g_reference.repliesPerSecond;
        state.counters["workstation_over_epoll_p99"] = percentile(g_workstation.probeMicroseconds, 0.99)
            / percentile(g_reference.probeMicroseconds, 0.99);
    }
    if (g_liveTiles.repliesPerSecond > 0) {
        state.counters["tiles_over_epoll_replies"] = g_liveTiles.repliesPerSecond / g_reference.repliesPerSecond;
        state.counters["tiles_over_epoll_p99"] = percentile(g_liveTiles.probeMicroseconds, 0.99)
            / percentile(g_reference.probeMicroseconds, 0.99);
    }
}

#ifdef ZOL_BENCH_SITE
// The same load while d1 decodes and shows four live tiles; the event loop of this thread serves
// the site's simulators meanwhile, the clients run on a thread of their own.
void BM_WorkstationFourLiveTilesKeepAlive50(benchmark::State& state)
{
    int senders = 0;
    for (auto _ : state) {
        Workstation workstation(true);
        std::atomic<bool> done { false };
        std::thread clients([&] {
            g_liveTiles = drive(workstation.port());
            done = true;
        });
        waitUntil([&] { return done.load(); }, 120000);
        clients.join();
        senders = workstation.liveSenders();
        state.SetIterationTime(std::chrono::duration<double>(kMeasure).count());
    }
    report(state, g_liveTiles);
    state.counters["live_senders_after"] = senders;
}
BENCHMARK(BM_WorkstationFourLiveTilesKeepAlive50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
#endif

BENCHMARK(BM_WorkstationKeepAlive50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EpollLineServerKeepAlive50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
