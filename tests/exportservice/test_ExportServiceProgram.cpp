// The export service program as a user runs it: in the foreground driven end to end by a python3
// client, as a daemon with its control switches, installed and uninstalled, under another name,
// and with its port taken.
#include "ControlClient.h"
#include "ExportWorld.h"

#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "NetworkNamespace.h"
#include "OwnedProcess.h"
#include "ProcessPorts.h"
#include "SourceTree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

QString program()
{
    return QCoreApplication::applicationDirPath() + "/ZOL_Export";
}

QString clientScript()
{
    return sourceTreePath(QStringLiteral("/tests/exportservice/export_client.py"));
}

struct ProgramRun
{
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs a program to its end while this thread's event loop serves the simulators.
ProgramRun runServing(const QString& name, const QStringList& arguments, int timeoutMs = 120000)
{
    OwnedProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(name, arguments);
    ProgramRun run;
    if (!process.waitForStarted(10000))
        return run;
    run.finished = waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    run.output = QString::fromLocal8Bit(process.readAll());
    run.exitCode = run.finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The bytes that `od -c` shows: after each offset, one 4-column field per byte.
QByteArray bytesOfOdC(const QString& dump)
{
    QByteArray bytes;
    for (const QString& line : dump.split('\n', Qt::SkipEmptyParts)) {
        const int fields = (line.size() - 7) / 4;
        for (int i = 0; i < fields; ++i) {
            const QString field = line.mid(7 + 4 * i, 4).trimmed();
            if (field.isEmpty())
                bytes += ' ';
            else if (field == "\\r")
                bytes += '\r';
            else if (field == "\\n")
                bytes += '\n';
            else
                bytes += field.toLatin1();
        }
    }
    return bytes;
}

// Everything the installation's log files hold.
QString logText()
{
    QString text;
    QDirIterator files(Configuration::getLogDirectory(), QDir::Files);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QStringList logFileNames()
{
    return QDir(Configuration::getLogDirectory()).entryList(QDir::Files);
}

bool greets(quint16 port, int timeoutMs = 20000)
{
    return waitUntil(
        [&] {
            ControlClient client;
            return client.connectTo(port) && client.waitForLines(1, 1000) && client.lines.first() == "RCP_VD/1.0";
        },
        timeoutMs);
}

// Whether the program with this process id listens on the port itself (true), or runs on without
// a listener because its bind failed (false): another process may take a port between the
// test's choice and the program's bind, and must not be mistaken for the program.
bool listensOnItsOwn(qint64 pid, quint16 port)
{
    const QString failed = QString("RcpExportController::init(): Failed to bind to socket 0.0.0.0:%1").arg(port);
    bool listening = false;
    waitUntil(
        [&] {
            listening = ProcessPorts::listeningTcp(pid).contains(port);
            return listening || logText().contains(failed) || !processRunning(pid);
        },
        20000);
    return listening;
}

// A daemon is in a session of its own, out of reach of OwnedProcess: this ends it with the test.
class DaemonGuard
{
public:
    explicit DaemonGuard(QString pidFile)
        : m_pidFile(std::move(pidFile))
    {
    }
    ~DaemonGuard()
    {
        const qint64 pid = this->pid();
        if (pid > 0 && processRunning(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    qint64 pid() const
    {
        QFile file(m_pidFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    bool exists() const { return QFile::exists(m_pidFile); }

private:
    QString m_pidFile;
};

class ServiceProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(program()));
        ASSERT_TRUE(world.start(false)) << qPrintable(world.error);
        world.setSetting("Logging/Level", QStringList{ "fatal", "critical", "warning", "debug" });
    }

    QString pidFile() const { return Configuration::getInstallationDirectory() + "/run/ZOL_Export.pid"; }

    // Starts a program (start() returns its process id) that reads its port from the settings
    // configure() writes, until it listens on that port itself; stop() ends a program that did not.
    static bool startOnAPortOfItsOwn(quint16* port, const std::function<void(quint16)>& configure,
        const std::function<qint64()>& start, const std::function<void()>& stop)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            *port = FreePort::tcp();
            if (*port == 0)
                return false;
            configure(*port);
            const qint64 pid = start();
            if (pid > 0 && listensOnItsOwn(pid, *port))
                return true;
            stop();
        }
        return false;
    }

    // The same for ZOL_Export with its own settings and this->port.
    bool startOnAPortOfItsOwn(const std::function<qint64()>& start, const std::function<void()>& stop)
    {
        return startOnAPortOfItsOwn(
            &port, [this](quint16 chosen) { world.setSetting("RcpExport/OperatorTCPPort", chosen); }, start, stop);
    }

    ExportWorld world;
    quint16 port = 0;
};

} // namespace

// The help output as nc shows it, then whole jobs driven by the python client: without autostart
// start, pause (no progress but the unit in flight), start, stop, start to the end, release; a
// G.711-only job. SIGTERM ends the program cleanly.
TEST_F(ServiceProgramTest, ForegroundServiceDrivenByAPythonClient)
{
    world.setSetting("RcpExport/Autostart", false);
    world.playback.setUnitAnswerDelay(15);
    OwnedProcess service;
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    ASSERT_TRUE(startOnAPortOfItsOwn(
        [&] {
            service.start(program(), { "-e" });
            return service.waitForStarted() ? service.processId() : 0;
        },
        [&] { service.stop(SIGTERM, 20000); }));
    ASSERT_TRUE(greets(port));

    const ProgramRun help = runServing("sh", { "-c", QString("printf 'HeLp\\r\\n' | nc -q1 127.0.0.1 %1 | od -c").arg(port) });
    ASSERT_EQ(help.exitCode, 0) << qPrintable(help.output);
    const QByteArray expected = "RCP_VD/1.0\r\n200 OK\r\n290 COMMANDLIST\r\n Help\r\n KeepAlive\r\n Close\r\n"
                                " SwitchContext <context_id>\r\n"
                                " VDSetScript <script_identification> <category> <sink> <script> <basename> [path]\r\n"
                                " VDReleaseScript <script_identification>\r\n"
                                " VDScriptControl <script_identification> <control_command>\r\n"
                                "299 ENDOFPARAMETERLIST\r\n";
    EXPECT_EQ(bytesOfOdC(help.output), expected) << qPrintable(help.output);

    const QString cam = ExportWorld::quoted(ExportWorld::script("Cam")).replace("\n", "\\n");
    const QString phone = ExportWorld::quoted(ExportWorld::script("Phone")).replace("\n", "\\n");
    const ProgramRun client = runServing("python3",
        { clientScript(), QString::number(port), "greeting",
            "send:vdsetscript job 1 0 " + cam + " base", "wait:200 OK", "wait:230 job 0 0.00 2.00 2.00 SCRIPTINFO",
            "wait:231 job 0 0 SCRIPTSTATE", "quiet:300:231 job 0 1",
            "send:vdscriptcontrol job start", "wait:200 OK", "wait:231 job 0 1 SCRIPTSTATE", "prefix:271 ",
            "prefix:233 job 0 Cam ",
            "send:vdscriptcontrol job pause", "wait:200 OK", "wait:231 job 0 2 SCRIPTSTATE", "atmost:1:500:271 ",
            "send:vdscriptcontrol job start", "wait:200 OK", "wait:231 job 0 1 SCRIPTSTATE",
            "send:vdscriptcontrol job stop", "wait:200 OK", "wait:231 job 0 0 SCRIPTSTATE",
            "send:vdscriptcontrol job start", "wait:200 OK", "wait:231 job 0 1 SCRIPTSTATE",
            "wait:271 100 EXPORTPROGRESS", "wait:231 job 0 0 SCRIPTSTATE",
            "send:vdreleasescript job", "wait:200 OK", "wait:231 job 0 3 SCRIPTSTATE",
            "send:vdsetscript call 1 0 " + phone + " calls", "wait:200 OK", "wait:231 call 0 0 SCRIPTSTATE",
            "send:vdscriptcontrol call start", "wait:231 call 0 1 SCRIPTSTATE", "wait:271 100 EXPORTPROGRESS",
            "wait:231 call 0 0 SCRIPTSTATE", "send:vdreleasescript call", "wait:231 call 0 3 SCRIPTSTATE" });
    ASSERT_TRUE(client.output.endsWith("OK\n")) << qPrintable(client.output);
    EXPECT_EQ(client.exitCode, 0);

    // Progress rises from the last start to 100.
    const QStringList transcript = client.output.split('\n');
    int lastStart = -1;
    for (int i = 0; i < transcript.size(); ++i) {
        if (transcript.at(i) == "> vdscriptcontrol job start")
            lastStart = i;
    }
    QList<int> progress;
    for (int i = lastStart; i < transcript.size() && transcript.at(i) != "< 231 job 0 0 SCRIPTSTATE"; ++i) {
        if (transcript.at(i).startsWith("< 271 "))
            progress.append(transcript.at(i).split(' ').value(2).toInt());
    }
    ASSERT_GE(progress.size(), 2);
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress.at(i), progress.at(i - 1));

    const QStringList files = world.exportFiles("base");
    ASSERT_EQ(files.size(), 1) << qPrintable(files.join(","));
    const QString path = world.root + "/base/" + files.first();
    QStringList codecs = ExportProbe::codecs(path);
    codecs.sort();
    EXPECT_EQ(codecs, (QStringList{ "aac", "h264" }));
    EXPECT_EQ(ExportProbe::entry(path, "a", "stream=sample_rate,channels"), "48000\n1");
    EXPECT_NEAR(ExportProbe::duration(path), ExportWorld::kSeconds, 0.04);
    EXPECT_NEAR(ExportProbe::entry(path, "a", "stream=start_time").toDouble(),
        ExportProbe::entry(path, "v", "stream=start_time").toDouble(), 1024.0 / 48000.0);
    EXPECT_EQ(ExportProbe::decodeErrors(path), QString());
    const QStringList calls = world.exportFiles("calls");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(ExportProbe::codecs(world.root + "/calls/" + calls.first()), QStringList{ "aac" });
    EXPECT_FALSE(QDir(world.root + "/tmp").exists());

    ::kill(pid_t(service.processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return service.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_TRUE(logText().contains("ZOLExport::~ZOLExport() dtor"));
}

// Without arguments the program becomes a daemon: the parent exits 0, the pid file names a live
// process leading its own session. -v reports it, -p, -r and -c reach it without touching its
// jobs, -t stops it; started again, SIGTERM stops it; a second start while it runs is refused.
TEST_F(ServiceProgramTest, DaemonWithItsControlSwitches)
{
    world.setSetting("RcpExport/Autostart", false);
    DaemonGuard guard(pidFile());
    ProgramRun started;
    ASSERT_TRUE(startOnAPortOfItsOwn(
        [&] {
            started = runServing(program(), {});
            return started.exitCode == 0 ? guard.pid() : 0;
        },
        [&] { runServing(program(), { "-t" }); }))
        << qPrintable(started.output);
    ASSERT_EQ(started.exitCode, 0) << qPrintable(started.output);
    ASSERT_TRUE(guard.exists());
    const qint64 pid = guard.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processRunning(pid));
    EXPECT_EQ(::getsid(pid_t(pid)), pid_t(pid));
    ASSERT_TRUE(greets(port));

    const ProgramRun again = runServing(program(), {});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.output.contains("already running")) << qPrintable(again.output);

    const ProgramRun version = runServing(program(), { "-v" });
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.contains("ZOL_Export version ")) << qPrintable(version.output);
    EXPECT_TRUE(version.output.contains(QString("running (pid %1)").arg(pid))) << qPrintable(version.output);

    ControlClient client;
    ASSERT_TRUE(client.connectAndGreet(port));
    client.send("vdsetscript job 1 0 " + ExportWorld::quoted(ExportWorld::script("Cam")) + " base");
    ASSERT_GE(client.waitForLine("231 job 0 0 SCRIPTSTATE"), 0) << "loaded, idle without autostart";
    const QList<QStringList> switches = { { "-p" }, { "-r" }, { "-c", "5" }, { "-pause" }, { "-command", "7" } };
    for (const QStringList& arguments : switches) {
        SCOPED_TRACE(qPrintable(arguments.join(' ')));
        const ProgramRun run = runServing(program(), arguments);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.output);
    }
    EXPECT_EQ(client.exchange("keepalive"), QList<QByteArray>{ "298 KEEPALIVE" }) << "the connection lives on";
    const QList<QByteArray> info = client.exchange("vdscriptcontrol job info", 4);
    EXPECT_EQ(info.value(0), "200 OK");
    EXPECT_EQ(info.value(3), "231 job 0 0 SCRIPTSTATE") << "the job is where it was";
    const QString log = logText();
    for (const char* request : { "Control request: pause", "Control request: resume", "Control request: command" })
        EXPECT_TRUE(log.contains(request)) << request;

    const ProgramRun terminated = runServing(program(), { "-t" });
    EXPECT_EQ(terminated.exitCode, 0) << qPrintable(terminated.output);
    EXPECT_FALSE(processRunning(pid));
    EXPECT_FALSE(guard.exists());
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(logText().contains("ZOLExport::~ZOLExport() dtor"));
    EXPECT_FALSE(QFile::exists(Configuration::getInstallationDirectory() + "/run/ZOL_Export.ctl"));

    const ProgramRun notRunning = runServing(program(), { "-t" });
    EXPECT_EQ(notRunning.exitCode, 1);

    const int stopped = logText().count("ZOLExport::~ZOLExport() dtor");
    ASSERT_EQ(runServing(program(), {}).exitCode, 0);
    const qint64 second = guard.pid();
    ASSERT_TRUE(processRunning(second));
    ASSERT_TRUE(listensOnItsOwn(second, port));
    ASSERT_TRUE(greets(port));
    ::kill(pid_t(second), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !processRunning(second) && !guard.exists(); }, 30000));
    EXPECT_EQ(logText().count("ZOLExport::~ZOLExport() dtor"), stopped + 1);
}

// The switches that need no running service: help, version, install and uninstall.
TEST_F(ServiceProgramTest, HelpVersionInstallAndUninstall)
{
    const QString record = Configuration::getConfigurationDirectory() + "/ZOL_Export.service";
    struct Row
    {
        QStringList arguments;
        int exitCode;
        const char* output;
        bool recordAfter;
    };
    const Row rows[] = {
        { { "-h" }, 0, "-c, -command <n>", false },
        { { "-help" }, 0, "-i, -install [account]", false },
        { { "-v" }, 0, "is not installed and not running", false },
        { { "-i", "root", "secret" }, 1, "a password is not taken on the command line", false },
        { { "-i", "no-such-account-here" }, 1, "there is no account no-such-account-here", false },
        { { "-u" }, 1, "is not installed", false },
        { { "-i", "nobody" }, 0, "was installed for the account nobody", true },
        { { "-v" }, 0, "is installed and not running", true },
        { { "-install" }, 1, "already installed", true },
        { { "-uninstall" }, 0, "was uninstalled", false },
        { { "-c" }, 1, "-c needs one number", false },
        { { "-c", "x" }, 1, "-c needs one number", false },
        { { "-x" }, 1, "unknown option -x", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(qPrintable(row.arguments.join(' ')));
        const ProgramRun run = runServing(program(), row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << qPrintable(run.output);
        EXPECT_TRUE(run.output.contains(row.output)) << qPrintable(run.output);
        EXPECT_EQ(QFile::exists(record), row.recordAfter);
        EXPECT_FALSE(run.output.contains("secret"));
    }
    ASSERT_EQ(runServing(program(), { "-i" }).exitCode, 0);
    QSettings written(record, QSettings::IniFormat);
    EXPECT_EQ(written.value("Service/Program").toString(), QFileInfo(program()).canonicalFilePath());
    EXPECT_FALSE(written.value("Service/Account").toString().isEmpty());
}

// A copy under another name reads its own settings file yet logs and runs as ZOL_Export; a
// configured port that is taken leaves it running without a listener.
TEST_F(ServiceProgramTest, AnotherNameAndATakenPort)
{
    QTemporaryDir copyDir;
    const QString foo = copyDir.path() + "/Foo";
    ASSERT_TRUE(QFile::copy(program(), foo));
    quint16 fooPort = 0;
    OwnedProcess copy;
    ASSERT_TRUE(startOnAPortOfItsOwn(
        &fooPort,
        [](quint16 chosen) {
            QSettings settings(Configuration::getConfigurationDirectory() + "/Foo.conf", QSettings::IniFormat);
            settings.setValue("RcpExport/OperatorTCPPort", chosen);
        },
        [&] {
            copy.start(foo, { "-e" });
            return copy.waitForStarted() ? copy.processId() : 0;
        },
        [&] { copy.stop(SIGTERM, 20000); }));
    EXPECT_TRUE(greets(fooPort));
    copy.stop(SIGTERM, 20000);
    EXPECT_EQ(copy.exitCode(), 0);
    for (const QString& name : logFileNames())
        EXPECT_TRUE(name.startsWith("ZOL_Export_")) << qPrintable(name);

    // The taker holds a port of the kernel's choosing before the program is told it.
    QTcpServer taker;
    ASSERT_TRUE(taker.listen(QHostAddress::AnyIPv4, 0));
    port = taker.serverPort();
    world.setSetting("RcpExport/OperatorTCPPort", port);
    OwnedProcess service;
    service.start(program(), { "-e" });
    ASSERT_TRUE(service.waitForStarted());
    const QString failed = QString("RcpExportController::init(): Failed to bind to socket 0.0.0.0:%1").arg(port);
    ASSERT_TRUE(waitUntil([&] { return logText().contains(failed); }, 20000));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(service.state(), QProcess::Running);
    service.stop(SIGTERM, 20000);
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

// Inside a namespace of the test's own: with 638 taken and no port configured, 6380.
TEST(ServiceProgramPorts, FallbackPortInANamespace)
{
    if (runCurrentTestInNamespace([](NetworkNamespace&) { return true; }))
        return;
    TestInstallation install;
    QTcpServer taker;
    ASSERT_TRUE(taker.listen(QHostAddress::AnyIPv4, 638));
    OwnedProcess service;
    service.start(program(), { "-e" });
    ASSERT_TRUE(service.waitForStarted());
    EXPECT_TRUE(greets(6380));
    service.stop(SIGTERM, 20000);
    EXPECT_EQ(service.exitCode(), 0);
}
