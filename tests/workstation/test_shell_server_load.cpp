// The running program under load: a client that never reads beside one that sends 100k commands,
// then 200 clients at once with a third of their lines malformed. One start serves both.
#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "LoopbackTcp.h"
#include "WorkstationProgram.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Takes the resident size from the VmRSS line of the process's status file in /proc. Gives -1 when
// that file can't be opened and 0 when it has no such line, as an empty capture converts to 0.
qint64 residentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    return QRegularExpression("VmRSS:\\s+(\\d+) kB").match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

} // namespace

TEST(RemoteControlServerLoad, SlowClientsAreClosedAndTheOthersServed)
{
    WorkstationProgram program;
    // Freed memory goes back at once, so that the resident size shows what is held.
    program.addSanitizerOptions(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    program.setSetting("RCP_ZOL/maxUnsentBytes", 262144);
    // The per-line traces would fill the log.
    program.setSetting("Logging/Hide", "RCP_UBO|onRcpCommand");
    ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
    const quint16 port = program.port();
    ASSERT_NE(port, 0) << qPrintable(program.logText());

    SCOPED_TRACE("a client that never reads");
    // A bare descriptor that nothing here reads from. Replies go to every connected client, so
    // those to the sender's commands pile up for this one as well.
    const int silent = LoopbackTcp::connectTo(QHostAddress::LocalHost, port);
    ASSERT_GE(silent, 0);
    ControlClient sender;
    ASSERT_TRUE(sender.connectAndGreet(port, "RCP_UBO/1.0"));
    // The predicate never holds, so this waits out its full time and the baseline below is read
    // from an idle program.
    waitUntil([] { return false; }, 500);
    const qint64 before = residentKiB(program.pid());
    qint64 peak = before;
    constexpr int commands = 100000;
    for (int sent = 0; sent < commands; sent += 1000) {
        sender.sendRaw(QByteArray("KeepAlive\r\n").repeated(1000));
        // Waiting for each batch keeps the sender's own backlog to about 1000 short replies, far
        // below the bound of 262144 bytes, so only the silent client can exceed it. The predicate
        // also samples the memory each time it is polled.
        waitUntil([&] {
            peak = std::max(peak, residentKiB(program.pid()));
            // The extra 1 is the greeting: the first batch is complete at 1001 lines.
            return sender.lines.size() >= 1 + sent + 1000;
        }, 60000);
    }
    EXPECT_EQ(sender.lines.size(), 1 + commands);
    EXPECT_EQ(sender.lines.count("298 KEEPALIVE"), commands);
    EXPECT_TRUE(program.waitForLog("does not read")) << "the silent client was closed";
    EXPECT_TRUE(program.logText().contains("(bound 262144), closing"));
    EXPECT_LT(peak - before, 64 * 1024) << "resident KiB grew from " << before << " to " << peak;
    ::close(silent);

    SCOPED_TRACE("200 clients, a third of their lines malformed");
    std::vector<std::unique_ptr<ControlClient>> clients;
    // All clients are greeted before any line is sent, so each of them sees every reply from the
    // first on.
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<ControlClient>());
        ASSERT_TRUE(clients.back()->connectAndGreet(port, "RCP_UBO/1.0")) << i;
    }
    sender.disconnect();
    const QByteArray malformed[] = { "zzz 1 2", "SwitchContext", "SwitchContext \"a\rb\"", "", "DeleteAllProfiles x" };
    int keepAlives = 0;
    constexpr int perClient = 50;
    for (int line = 0; line < perClient; ++line) {
        for (size_t i = 0; i < clients.size(); ++i) {
            // Shifts the malformed lines by one client per round: clients 0, 3, 6 in round 0, then
            // 2, 5, 8 in round 1. The sums 0, 3, 6, 9, 12 pick entries 0, 3, 1, 4, 2, so all five
            // kinds are sent.
            if ((line + int(i)) % 3 == 0) {
                clients[i]->send(malformed[(line + i) % std::size(malformed)]);
            } else {
                clients[i]->send("keepalive");
                ++keepAlives;
            }
        }
    }
    // Malformed lines, even the empty one, are answered with one line too: 50 * 200 = 10000
    // replies for each client, after its greeting.
    const int total = perClient * int(clients.size());
    const bool all = waitUntil([&] {
        for (const auto& client : clients) {
            if (client->lines.size() < 1 + total)
                return false;
        }
        return true;
    }, 300000);
    EXPECT_TRUE(all);
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_EQ(clients[i]->lines.size(), 1 + total) << i;
        EXPECT_EQ(clients[i]->lines.count("298 KEEPALIVE"), keepAlives) << i;
        EXPECT_EQ(clients[i]->lines, clients[0]->lines) << "one order for everybody: " << i;
    }

    // Every client has taken all earlier replies by now, so the only new line is the answer to
    // Terminate.
    ASSERT_EQ(clients[0]->exchange("Terminate"), QList<QByteArray>{ "200 OK" });
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError().constData();
}
