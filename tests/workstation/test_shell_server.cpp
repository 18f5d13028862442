// The remote-control server of the running program, spoken to over loopback: one start of the
// program serves every step (a start under the sanitizers costs seconds), the last of which is
// Terminate.
#include "RemoteControlLines.h"

#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "WorkstationProgram.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <memory>

namespace {

using namespace RemoteControlLines;

QByteArray socatGreeting(quint16 port)
{
    QProcess socat;
    socat.start(QStringLiteral("socat"), { "-T", "3", "-t", "3", "-", QStringLiteral("TCP:127.0.0.1:%1").arg(port) });
    if (!socat.waitForStarted(10000))
        return "socat did not start";
    socat.closeWriteChannel();
    socat.waitForFinished(20000);
    return socat.readAllStandardOutput();
}

// Sends the line from one client and waits until every client has n more lines; the new lines of
// the sender.
QList<QByteArray> exchange(ControlClient& sender, const QList<ControlClient*>& all, const QByteArray& line, int n = 1)
{
    QList<int> before;
    for (ControlClient* client : all)
        before << client->lines.size();
    const int own = sender.lines.size();
    sender.send(line);
    waitUntil([&] {
        for (int i = 0; i < all.size(); ++i) {
            if (all[i]->lines.size() < before[i] + n)
                return false;
        }
        return true;
    });
    return sender.lines.mid(own);
}

} // namespace

TEST(RemoteControlServer, ServesTheProtocolUntilTerminate)
{
    WorkstationProgram program;
    ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
    const quint16 port = program.port();
    ASSERT_NE(port, 0) << qPrintable(program.logText());

    ControlClient a;
    ControlClient b;
    ASSERT_TRUE(a.connectAndGreet(port, "RCP_UBO/1.0"));
    ASSERT_TRUE(b.connectAndGreet(port, "RCP_UBO/1.0"));
    // The greeting alone, and nothing after it until a line is sent; asked once the program is
    // known to answer, as socat waits only seconds.
    EXPECT_EQ(socatGreeting(port), QByteArray("RCP_UBO/1.0\r\n"));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(a.raw, QByteArray("RCP_UBO/1.0\r\n")) << "a second client's greeting goes to it alone";
    const QList<ControlClient*> both{ &a, &b };

    SCOPED_TRACE("replies of the server core");
    const struct
    {
        QByteArray line;
        QByteArray reply;
    } replies[] = {
        { "keepalive", "298 KEEPALIVE" },
        { "KEEPALIVE", "298 KEEPALIVE" },
        { "KeepAlive ignored arguments", "298 KEEPALIVE" },
        { "", "405 COMMAND NOT ALLOWED" },
        { "   ", "405 COMMAND NOT ALLOWED" },
        { "NoSuchCommand 1 2", "405 COMMAND NOT ALLOWED" },
        { "SwitchContext", "402 BAD ARGUMENTS" },
        { "SwitchContext a b", "402 BAD ARGUMENTS" },
        { "switchcontext a,", "402 BAD ARGUMENTS" },
        { "DeleteAllProfiles x", "402 BAD ARGUMENTS" },
        { "SwitchContext \"a\r\n410 FORGED\"", "402 BAD ARGUMENTS" },
        // The line socket ends the line at a NUL: the unclosed quote before it is dropped.
        { QByteArray("SetTimeZone Z 0 \"nul\0here\"", 26), "200 OK" },
        // Only the script may hold line breaks; without a user profile it is then refused.
        { "SetScript id 0 dlg \"{a} 100 0 1 2 0\n{b} 100 0 2 3 0\"", "455 COMMAND NOT STATEVALID" },
        { "SetScript \"i\rd\" 0 dlg script", "402 BAD ARGUMENTS" },
        { "ReleaseScript \"%2 %1\" d1", "455 COMMAND NOT STATEVALID" },
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.line.constData());
        EXPECT_EQ(exchange(a, both, c.line), QList<QByteArray>{ c.reply });
    }
    for (const QByteArray& line : { QByteArray("help"), QByteArray("HELP with arguments") }) {
        const int before = a.raw.size();
        EXPECT_EQ(exchange(a, both, line).size(), 1);
        EXPECT_EQ(a.raw.mid(before), helpReply()) << line.constData();
    }

    SCOPED_TRACE("the command table");
    for (const CommandRow& row : refusedCounts()) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(exchange(b, both, commandLine(row.word, row.refused)), QList<QByteArray>{ "402 BAD ARGUMENTS" });
    }
    // Both clients saw every reply, in one order.
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.raw.size(), b.raw.size());

    SCOPED_TRACE("a line over the token limit drops its client only");
    {
        ControlClient c;
        ASSERT_TRUE(c.connectAndGreet(port, "RCP_UBO/1.0"));
        c.sendRaw(QByteArray(600 * 1024, 'x'));
        EXPECT_TRUE(c.waitForClose(20000));
        EXPECT_EQ(c.raw, QByteArray("RCP_UBO/1.0\r\n"));
        EXPECT_TRUE(program.waitForLog("Received RCP token too long, aborting connection"));
    }
    EXPECT_EQ(exchange(a, both, "keepalive"), QList<QByteArray>{ "298 KEEPALIVE" });

    SCOPED_TRACE("Close ends the sender's connection after the reply to both");
    EXPECT_EQ(exchange(a, both, "Close"), QList<QByteArray>{ "200 OK" });
    EXPECT_TRUE(a.waitForClose());
    EXPECT_EQ(b.lines.last(), "200 OK");
    EXPECT_EQ(exchange(b, { &b }, "keepalive"), QList<QByteArray>{ "298 KEEPALIVE" });

    SCOPED_TRACE("Terminate");
    ControlClient c;
    ASSERT_TRUE(c.connectAndGreet(port, "RCP_UBO/1.0"));
    EXPECT_EQ(exchange(b, { &b, &c }, "Terminate"), QList<QByteArray>{ "200 OK" });
    EXPECT_EQ(c.lines.last(), "200 OK");
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError().constData();
    EXPECT_FALSE(program.standardError().contains("Sanitizer")) << program.standardError().constData();
}
