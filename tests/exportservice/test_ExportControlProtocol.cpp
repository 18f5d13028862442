// The export control server in process, spoken to over Qt's own sockets: greeting, help, the
// command table and its refusals, admitted clients and the checks of the output directory.
#include "exportservice/RcpExportController.h"
#include "exportservice/RcpExportMessages.h"

#include "ControlClient.h"

#include "FreePort.h"
#include "HeapProbe.h"
#include "LoopbackTcp.h"
#include "NetworkNamespace.h"
#include "RcpSocket.h"
#include "LogCapture.h"
#include "TestInstallation.h"
#include "ZOL_UtilInit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>
#include <memory>

namespace {

struct LineCase
{
    RCP_MESSAGES code;
    std::vector<QString> args;
    const char* line;
};

const LineCase kLineCases[] = {
    { RCP_MSG_PARAMETER, { "Help" }, " Help" },
    { RCP_MSG_OK, {}, "200 OK" },
    { RCP_MSG_OK, { "a", "b" }, "200 a b OK" },
    { RCP_MSG_SCRIPTINFO, { "id", "0", "0.00", "3.00", "3.00" }, "230 id 0 0.00 3.00 3.00 SCRIPTINFO" },
    { RCP_MSG_SCRIPTINFO, { "id", "0", "0.00", "3.00" }, "230 SCRIPTINFO" },
    { RCP_MSG_SCRIPTSTATE, { "id", "1", "2" }, "231 id 1 2 SCRIPTSTATE" },
    { RCP_MSG_SCRIPTPOS, { "id", "0", "", "1.00", "2.00" }, "233 id 0  1.00 2.00 SCRIPTPOS" },
    { RCP_MSG_EXPORTPROGRESS, { "42" }, "271 42 EXPORTPROGRESS" },
    { RCP_MSG_EXPORTPROGRESS, { "42", "x" }, "271 EXPORTPROGRESS" },
    { RCP_MSG_EXPORTORCONVERSIONACTIV, { "x" }, "270 EXPORTORCONVERSIONACTIV" },
    { RCP_MSG_KEEPALIVE, {}, "298 KEEPALIVE" },
    { RCP_MSG_COMMAND_NOT_STATEVALID, {}, "455 COMMAND NOT STATEVALID" },
    { RCP_MSG_RCPVERSION_NOT_SUPPORTED, {}, "505 RCPVERSION NOT SUPPORTED" },
    { RCP_MESSAGES(299), { "x" }, "299 ENDOFPARAMETERLIST" },
    { RCP_MESSAGES(300), { "x" }, "300" },
};

struct ShareCase
{
    QVariant setting;
    double share;
};

const ShareCase kShareCases[] = {
    { QVariant(50), 0.5 },
    { QVariant(0), 0.77 },
    { QVariant(150), 0.99 },
    { QVariant(100), 1.0 },
    { QVariant(30), 0.3 },
    { QVariant(-5), 0.77 },
    { QVariant(QStringLiteral("nan")), 0.77 },
    { QVariant(QStringLiteral("many")), 0.77 },
};

class ControlProtocolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install.isValid());
        ASSERT_TRUE(outside.isValid());
        root = install.path() + "/exports";
        ASSERT_TRUE(QDir().mkpath(root));
        setSetting("General/FilePath", root);
        // Another process may take the port between the choice and the controller's bind, which
        // then fails: the controller is made again on another port.
        for (int attempt = 0; attempt < 4 && !(controller && controller->isListening()); ++attempt) {
            port = FreePort::tcp();
            ASSERT_NE(port, 0);
            setSetting("RcpExport/OperatorTCPPort", port);
            controller = std::make_unique<RcpExportController>("ZOL_Export.conf");
            controller->init("Default");
        }
        ASSERT_TRUE(controller->isListening());
    }

    void setSetting(const QString& key, const QVariant& value)
    {
        QSettings settings(install.configurationDirectory() + "/ZOL_Export.conf", QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // Every entry below the directory, recursively.
    static QStringList entriesBelow(const QString& directory)
    {
        QStringList found;
        QDir dir(directory);
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            found << name;
            const QFileInfo info(dir.filePath(name));
            if (info.isDir() && !info.isSymLink()) {
                for (const QString& inner : entriesBelow(info.filePath()))
                    found << name + "/" + inner;
            }
        }
        return found;
    }

    ZOL_UtilScopedInit util;
    TestInstallation install;
    QTemporaryDir outside;
    QString root;
    quint16 port = 0;
    std::unique_ptr<RcpExportController> controller;
};

} // namespace

TEST(RcpExportLine, ArgumentsOnlyWhereTheRowAllowsThem)
{
    for (const LineCase& row : kLineCases) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(rcpExportLine(row.code, row.args), QString::fromLatin1(row.line));
    }
    EXPECT_EQ(rcpExportNumber(3.456), "3.46");
    EXPECT_EQ(rcpExportNumber(0), "0.00");
}

TEST(RcpExportController, DownloadShareFromTheSetting)
{
    for (const ShareCase& row : kShareCases) {
        SCOPED_TRACE(qPrintable(row.setting.toString()));
        EXPECT_DOUBLE_EQ(RcpExportController::downloadShare(row.setting), row.share);
    }
}

// The help output in any letter case, byte for byte with CR LF, to the asking connection only.
TEST_F(ControlProtocolTest, HelpInAnyCaseToTheAskerOnly)
{
    ControlClient asker;
    ControlClient other;
    ASSERT_TRUE(asker.connectAndGreet(port));
    ASSERT_TRUE(other.connectAndGreet(port));
    const QByteArray expected = "RCP_VD/1.0\r\n"
                                "200 OK\r\n"
                                "290 COMMANDLIST\r\n"
                                " Help\r\n"
                                " KeepAlive\r\n"
                                " Close\r\n"
                                " SwitchContext <context_id>\r\n"
                                " VDSetScript <script_identification> <category> <sink> <script> <basename> [path]\r\n"
                                " VDReleaseScript <script_identification>\r\n"
                                " VDScriptControl <script_identification> <control_command>\r\n"
                                "299 ENDOFPARAMETERLIST\r\n";
    asker.exchange("HeLp", 10);
    EXPECT_EQ(asker.raw, expected);
    asker.raw.clear();
    asker.lines.clear();
    asker.exchange("help with arguments", 10);
    EXPECT_EQ(asker.raw, expected.mid(12));
    EXPECT_EQ(other.exchange("keepalive"), QList<QByteArray>{ "298 KEEPALIVE" });
    EXPECT_EQ(other.lines, (QList<QByteArray>{ "RCP_VD/1.0", "298 KEEPALIVE" }));
}

// Each refused command gets exactly one reply; arguments may be split by commas and semicolons.
TEST_F(ControlProtocolTest, CommandTableAndRefusals)
{
    struct Row
    {
        const char* command;
        const char* reply;
    };
    const Row rows[] = {
        { "session a b", "410 COMMAND NOT IMPLEMENTED" },
        { "KEEPALIVE", "298 KEEPALIVE" },
        { "nonsense", "400 BAD COMMAND" },
        { "", "400 BAD COMMAND" },
        { "switchcontext", "402 BAD ARGUMENTS" },
        { "switchcontext a b", "402 BAD ARGUMENTS" },
        { "switchcontext \"\"", "402 BAD ARGUMENTS" },
        { "switchcontext Other", "200 OK" },
        { "vdsetscript a 1 0 s", "402 BAD ARGUMENTS" },
        { "vdsetscript a 1 0 \"\" base", "402 BAD ARGUMENTS" },
        { "vdsetscript a,1,0,s,,", "402 BAD ARGUMENTS" },
        { "vdsetscript a 3 0 s base", "401 ARGUMENT OUT OF RANGE" },
        { "vdsetscript a x 0 s base", "401 ARGUMENT OUT OF RANGE" },
        { "vdsetscript a;1;2;s;base", "401 ARGUMENT OUT OF RANGE" },
        { "vdreleasescript", "402 BAD ARGUMENTS" },
        { "vdreleasescript nojob", "402 BAD ARGUMENTS" },
        { "vdscriptcontrol nojob", "402 BAD ARGUMENTS" },
        { "vdscriptcontrol nojob start", "402 BAD ARGUMENTS" },
    };
    ControlClient client;
    ASSERT_TRUE(client.connectAndGreet(port));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(client.exchange(row.command), QList<QByteArray>{ row.reply });
    }
    // Nothing more arrives: every command had one reply.
    EXPECT_FALSE(client.waitForLines(int(std::size(rows)) + 2, 200));

    // "close" has no reply and ends the connection.
    client.send("Close");
    EXPECT_TRUE(client.waitForClose());
    EXPECT_EQ(client.lines.size(), int(std::size(rows)) + 1);
    EXPECT_TRUE(waitUntil([&] { return controller->connectionCount() == 0; }));
}

// A client that is not listed is closed without a greeting and logged; listing it admits it, by
// address or by network, without a restart.
TEST_F(ControlProtocolTest, OnlyListedClientsAreAdmitted)
{
    LogCapture log;
    {
        ControlClient stranger;
        // The close may come before the connect is seen.
        stranger.connectTo(port, QHostAddress("127.0.0.2"));
        EXPECT_TRUE(stranger.waitForClose());
        EXPECT_TRUE(stranger.raw.isEmpty());
    }
    EXPECT_TRUE(log.contains(QtWarningMsg, "Refused export connection from 127.0.0.2:"));
    EXPECT_EQ(controller->connectionCount(), 0);

    const QVariant lists[] = {
        QStringList{ "127.0.0.1", "127.0.0.2" },
        QStringList{ "bogus", "127.0.0.0/8" },
    };
    for (const QVariant& list : lists) {
        SCOPED_TRACE(qPrintable(list.toStringList().join(",")));
        setSetting("RcpExport/AllowedClients", list);
        ControlClient listed;
        ASSERT_TRUE(listed.connectTo(port, QHostAddress("127.0.0.2")));
        ASSERT_TRUE(listed.waitForLines(1));
        EXPECT_EQ(listed.lines.first(), "RCP_VD/1.0");
    }
    EXPECT_TRUE(log.contains(QtWarningMsg, "Ignoring invalid RcpExport/AllowedClients entries: bogus"));

    // An explicit list replaces the default: 127.0.0.1 itself is refused when left out.
    setSetting("RcpExport/AllowedClients", QStringList{ "10.0.0.0/8" });
    ControlClient local;
    local.connectTo(port);
    EXPECT_TRUE(local.waitForClose());
    EXPECT_TRUE(local.raw.isEmpty());
}

// Output directories outside the roots, with ".", ".." or empty components, relative ones and
// links below a root are refused with 401 before any job exists; nothing is created anywhere.
TEST_F(ControlProtocolTest, OutputDirectoriesAreCheckedWhileOpening)
{
    ASSERT_TRUE(QDir().mkpath(root + "/inner"));
    ASSERT_TRUE(QFile::link(outside.path(), root + "/away"));
    ASSERT_TRUE(QFile::link(outside.path(), root + "/inner/last"));
    const QString extraRoot = install.path() + "/more";
    ASSERT_TRUE(QDir().mkpath(extraRoot));
    ASSERT_TRUE(QFile::link(outside.path(), extraRoot + "/away"));
    setSetting("RcpExport/ExportRoots", QStringList{ extraRoot });
    const QStringList before = entriesBelow(install.path());

    const QString refused[] = {
        "/etc",
        "/tmp",
        root + "/../x",
        root + "/inner/../x",
        root + "/./x",
        root + "//x",
        root + "/x/",
        "relative/dir",
        "exports",
        root + "/away",
        root + "/away/sub",
        root + "/inner/last/sub",
        extraRoot + "/away/x",
        install.path() + "/etc",
    };
    ControlClient client;
    ASSERT_TRUE(client.connectAndGreet(port));
    for (const QString& path : refused) {
        SCOPED_TRACE(qPrintable(path));
        QString quoted;
        ASSERT_TRUE(RcpSocket::quoteArgument(path, &quoted));
        EXPECT_EQ(client.exchange("vdsetscript job 1 0 script base " + quoted.toUtf8()),
            QList<QByteArray>{ "401 ARGUMENT OUT OF RANGE" });
    }
    for (const char* base : { "..", "." }) {
        SCOPED_TRACE(base);
        EXPECT_EQ(client.exchange(QByteArray("vdsetscript job 1 0 script ") + base + " " + root.toUtf8()),
            QList<QByteArray>{ "401 ARGUMENT OUT OF RANGE" });
        // Without the sixth argument the default directory is used, and the base name still counts.
        EXPECT_EQ(client.exchange(QByteArray("vdsetscript job 1 0 script ") + base),
            QList<QByteArray>{ "401 ARGUMENT OUT OF RANGE" });
    }
    EXPECT_EQ(controller->jobCount(), 0);
    EXPECT_EQ(entriesBelow(install.path()), before);
    EXPECT_TRUE(entriesBelow(outside.path()).isEmpty());

    // A relative default directory is refused as well.
    setSetting("General/FilePath", "exports");
    EXPECT_EQ(client.exchange("vdsetscript job 1 0 script base"), QList<QByteArray>{ "401 ARGUMENT OUT OF RANGE" });
}

// A configured port that is no port counts as absent, with a warning; a taken one leaves the
// server without a listener.
TEST_F(ControlProtocolTest, PortSettings)
{
    LogCapture log;
    RcpExportController taken("ZOL_Export.conf");
    EXPECT_FALSE(taken.init("Default"));
    EXPECT_FALSE(taken.isListening());
    EXPECT_TRUE(log.contains(QtCriticalMsg, QString("RcpExportController::init(): Failed to bind to socket 0.0.0.0:%1").arg(port)));
    EXPECT_FALSE(controller->init("Default"));
    EXPECT_TRUE(log.contains(QtWarningMsg, "RcpExportController::init(): Already initialized"));

}

// A client that sends "help" in a loop and never reads: its replies pile up until the unsent bound
// (the setting, else 4 MiB) closes it with a warning. Meanwhile the service's heap stays bounded
// and a new client is greeted at once.
TEST_F(ControlProtocolTest, AClientThatNeverReadsIsClosedAtItsBound)
{
    const struct
    {
        QVariant setting;
        qint64 bound;
    } cases[] = {
        { QVariant(), 4194304 },
        { QVariant(1048576), 1048576 },
        { QVariant("lots"), 4194304 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.setting.toString()));
        if (c.setting.isValid())
            setSetting("RcpExport/MaxUnsentBytes", c.setting);
        ControlClient reader;
        ASSERT_TRUE(reader.connectAndGreet(port));

        LogCapture log;
        const std::size_t heapBefore = HeapProbe::bytesInUse();
        const int flood = LoopbackTcp::connectTo(QHostAddress::LocalHost, port);
        ASSERT_GE(flood, 0);
        std::atomic<qint64> written { 0 };
        std::thread flooder([&] {
            const QByteArray helps = QByteArray("help\r\n").repeated(1024);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < end) {
                const ssize_t n = ::send(flood, helps.constData(), size_t(helps.size()), MSG_NOSIGNAL);
                if (n <= 0)
                    return; // closed by the service
                written += n;
            }
        });
        std::size_t heapPeak = 0;
        const auto sampleHeap = [&] { heapPeak = std::max(heapPeak, HeapProbe::bytesInUse()); };
        ASSERT_TRUE(waitUntil([&] { sampleHeap(); return written > 6 * 1024; }, 30000));

        // Greeted well before the flood's minute ends: the service does not serve the flooder first
        // (a machine with more programs than cores took 15 s).
        ControlClient late;
        ASSERT_TRUE(late.connectTo(port));
        ASSERT_TRUE(waitUntil([&] { sampleHeap(); return !late.lines.isEmpty(); }, 30000));
        EXPECT_EQ(late.lines.first(), "RCP_VD/1.0");

        ASSERT_TRUE(waitUntil([&] { sampleHeap(); return log.contains(QtWarningMsg, "does not read"); }, 30000));
        flooder.join();
        ::close(flood);
        EXPECT_TRUE(log.contains(QtWarningMsg, QString("(bound %1), closing").arg(c.bound)))
            << qPrintable(log.messages(QtWarningMsg).join("\n"));
        EXPECT_LT(heapPeak - std::min(heapPeak, heapBefore), std::size_t(c.bound + 48 * 1024 * 1024));
        ASSERT_TRUE(waitUntil([&] { return controller->connectionCount() == 2; }));

        // Help goes to the asker only: the readers saw nothing of the flood and still talk.
        EXPECT_EQ(late.exchange("keepalive"), QList<QByteArray>{ "298 KEEPALIVE" });
        EXPECT_EQ(reader.exchange("keepalive"), QList<QByteArray>{ "298 KEEPALIVE" });
        EXPECT_EQ(reader.lines.size(), 2);
    }
}

// Inside a namespace of the test's own, where the fixed ports are free: a port that is no port
// counts as absent (638), with a warning; with 638 taken the server falls back to 6380.
TEST(RcpExportControllerPorts, DefaultAndFallbackInANamespace)
{
    if (runCurrentTestInNamespace([](NetworkNamespace&) { return true; }))
        return;
    ZOL_UtilScopedInit util;
    TestInstallation install;
    {
        QSettings settings(install.configurationDirectory() + "/ZOL_Export.conf", QSettings::IniFormat);
        settings.setValue("RcpExport/OperatorTCPPort", 70000);
    }
    LogCapture log;
    auto outOfRange = std::make_unique<RcpExportController>("ZOL_Export.conf");
    ASSERT_TRUE(outOfRange->init("Default"));
    EXPECT_EQ(outOfRange->serverPort(), 638);
    EXPECT_TRUE(log.contains(QtWarningMsg, "RcpExport/OperatorTCPPort 70000 is no port, using the default"));

    RcpExportController fallback("ZOL_Export.conf");
    ASSERT_TRUE(fallback.init("Default"));
    EXPECT_EQ(fallback.serverPort(), 6380);
    EXPECT_TRUE(log.contains(QtWarningMsg, "RcpExportController::init(): Failed to bind to socket 0.0.0.0:638, now using port 6380"));
    ControlClient client;
    EXPECT_TRUE(client.connectAndGreet(6380));

    RcpExportController none("ZOL_Export.conf");
    EXPECT_FALSE(none.init("Default"));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "RcpExportController::init(): Failed to bind to socket 0.0.0.0:6380"));
}
