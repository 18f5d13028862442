// Starts of the program that end early or that test what a start sets: the exit codes, the
// instance suffix, the open-file limit, and, inside network namespaces of the test's own, a
// configuration client that cannot listen and clients from other hosts.
#include "WorkstationProgram.h"

#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "NetworkNamespace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <sys/resource.h>

namespace {

QString windowTree(const QByteArray& display)
{
    QProcess xwininfo;
    xwininfo.start("xwininfo", { "-root", "-tree", "-display", QString::fromLatin1(display) });
    xwininfo.waitForFinished(20000);
    return QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
}

// What socat reads from the server, with its input closed at once.
QByteArray socatRead(const QStringList& prefix, const QString& address, const QByteArray& send = QByteArray())
{
    QProcess socat;
    QStringList words = prefix;
    words << "socat" << "-T" << "3" << "-t" << "3" << "-" << address;
    socat.start(words.takeFirst(), words);
    if (!socat.waitForStarted(10000))
        return "socat did not start";
    socat.write(send);
    socat.closeWriteChannel();
    socat.waitForFinished(20000);
    return socat.readAllStandardOutput();
}

bool terminate(quint16 port)
{
    ControlClient client;
    return client.connectAndGreet(port, "RCP_UBO/1.0") && client.exchange("Terminate") == QList<QByteArray>{ "200 OK" };
}

} // namespace

TEST(WorkstationStart, PortTakenEndsWithOneAndNoWindow)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, 0));
    WorkstationProgram program;
    program.setSetting("RCP_ZOL/port", taken.serverPort());
    ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 1) << program.standardError().constData();
    EXPECT_TRUE(program.logText().contains("main Could not create the listening socket")) << qPrintable(program.logText());
    EXPECT_FALSE(windowTree(program.display()).contains("ZOL_Workstation"));
}

TEST(WorkstationStart, MissingFormOrPanelEndsWithThree)
{
    const struct
    {
        const char* name;
        bool removeForm;
        QString logged;
    } rows[] = {
        { "no form", true, "zolworkstation.ui: No such file or directory" },
        { "no headset", false, "setupUi Widget headset could not loaded" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WorkstationProgram program;
        if (row.removeForm)
            ASSERT_TRUE(program.removeFile("data/ui/zolworkstation.ui"));
        else
            ASSERT_TRUE(program.editFile("data/ui/zolworkstation.ui", "name=\"headset\"", "name=\"headphones\""));
        ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.exitCode(), 3) << program.standardError().constData();
        EXPECT_TRUE(program.logText().contains(row.logged)) << qPrintable(program.logText());
    }
}

// One start with the instance "2": its settings and log carry the suffix, it raises its open-file
// limit to the hard limit, shows its window, and ends cleanly on Terminate.
TEST(WorkstationStart, InstanceSuffixLimitWindowAndCleanEnd)
{
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    WorkstationProgram program;
    program.setInstance("2");
    program.setSetting("General/FdLimit", QString::number(quint64(limit.rlim_max) + 1));
    program.setSetting("AudioWindow/title", "Sprechplatz 2");
    // The program inherits a soft limit below the hard one.
    rlimit lowered = limit;
    lowered.rlim_cur = limit.rlim_max > 512 ? 512 : limit.rlim_max / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool started = program.start();
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_TRUE(started) << qPrintable(program.errorText());
    const quint16 port = program.port();
    ASSERT_NE(port, 0) << qPrintable(program.logText());

    const QStringList logs = QDir(program.installation() + "/log").entryList({ "*.log" }, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs.first().startsWith("ZOL_Workstation2_")) << qPrintable(logs.first());
    // The window, which sets the limit, is built after the port is logged.
    EXPECT_TRUE(waitUntil([&] {
        return program.logText().contains("setting RLIMIT_NOFILE to " + QString::number(limit.rlim_max));
    })) << qPrintable(program.logText());

    QFile limits(QString("/proc/%1/limits").arg(program.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch match
        = QRegularExpression("Max open files\\s+(\\d+)\\s+(\\d+)").match(QString::fromLatin1(limits.readAll()));
    EXPECT_EQ(match.captured(1), match.captured(2)) << "soft limit raised to the hard limit";
    EXPECT_TRUE(waitUntil([&] { return windowTree(program.display()).contains("\"Sprechplatz 2\""); }, 20000))
        << qPrintable(windowTree(program.display()));

    ASSERT_TRUE(terminate(port));
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError().constData();
    EXPECT_FALSE(program.standardError().contains("Sanitizer")) << program.standardError().constData();
    EXPECT_FALSE(QFile::exists(program.installation() + "/etc/ZOL_Workstation.conf"));
}

// In a namespace of its own, with only its loopback: joining the announcement group has no route,
// so the configuration client cannot start.
TEST(WorkstationStart, ConfigurationClientFailingEndsWithOne)
{
    NetworkNamespace ns;
    ASSERT_TRUE(ns.isValid()) << qPrintable(ns.errorString());
    WorkstationProgram program;
    program.setSetting("ConfigClient/ListenToAnnouncements", true, "ZOL_Config.conf");
    program.setSetting("ConfigClient/MulticastInterface", "0.0.0.0", "ZOL_Config.conf");
    program.setCommandPrefix({ "ip", "netns", "exec", ns.name() });
    ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
    ASSERT_TRUE(program.waitForExit(120000));
    EXPECT_EQ(program.exitCode(), 1) << program.standardError().constData();
    const QString log = program.logText();
    EXPECT_TRUE(log.contains("main init of config failed")) << qPrintable(log);
    EXPECT_TRUE(log.contains("Server listening on")) << "the window was built first";
}

// A client of another host is closed without a word until its address is listed; loopback
// clients always get the greeting. The listing is read at every connection.
TEST(WorkstationStart, OnlyListedPeersBesidesLoopback)
{
    NetworkNamespace ns;
    ASSERT_TRUE(ns.isValid()) << qPrintable(ns.errorString());
    ASSERT_TRUE(ns.ip({ "addr", "add", "10.77.0.1/24", "dev", "lo" })) << qPrintable(ns.errorString());
    ASSERT_TRUE(ns.ip({ "addr", "add", "10.77.0.2/24", "dev", "lo" })) << qPrintable(ns.errorString());
    const QStringList inside{ "ip", "netns", "exec", ns.name() };
    WorkstationProgram program;
    program.setCommandPrefix(inside);
    program.setSetting("RCP_ZOL/allowedPeers", QStringList{ "10.1.0.0/16", "bogus" });
    ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
    const quint16 port = program.port();
    ASSERT_NE(port, 0) << qPrintable(program.logText());
    const QString remote = QString("TCP:10.77.0.1:%1,bind=10.77.0.2").arg(port);

    EXPECT_EQ(socatRead(inside, remote), QByteArray());
    EXPECT_TRUE(program.waitForLog("refused remote-control connection from 10.77.0.2:"));
    EXPECT_TRUE(program.logText().contains("invalid RCP_ZOL/allowedPeers entries ignored: bogus"));
    EXPECT_EQ(socatRead(inside, QString("TCP:127.0.0.1:%1").arg(port)), QByteArray("RCP_UBO/1.0\r\n"));

    for (const QVariant& listed : { QVariant(QStringList{ "10.77.0.2" }), QVariant("10.77.0.0/24") }) {
        program.setSetting("RCP_ZOL/allowedPeers", listed);
        EXPECT_EQ(socatRead(inside, remote), QByteArray("RCP_UBO/1.0\r\n")) << qPrintable(listed.toString());
    }
    EXPECT_EQ(socatRead(inside, remote, "Terminate\r\n"), QByteArray("RCP_UBO/1.0\r\n200 OK\r\n"));
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError().constData();
}
