#include "EventReporter.h"

#include "ChildEntry.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogMessageHandler.h"
#include "OwnedProcess.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// One connection of the sink: greets, records every line in the transcript and answers as the
// mode file says: "confirm" answers the client line with 208 and every event with 200, "silent"
// registers the client but confirms nothing, "manual" sends only what the test writes into the
// answers pipe (which works in every mode).
const char kSinkScript[] = R"sh(#!/bin/bash
dir=$1
# The answers pipe is held open before the test hears of the connection: a line the test writes
# into it at once waits there, where with no reader left it would be dropped.
exec 3<>"$dir/answers"
printf '#connected\n' >> "$dir/transcript"
cat <&3 &
relay=$!
[ "$(cat "$dir/mode")" = manual ] || printf 'RCP/ER 1.0\r\n'
while IFS= read -r line; do
    line=${line%$'\r'}
    printf '%s\n' "$line" >> "$dir/transcript"
    case "$(cat "$dir/mode"):$line" in
        confirm:Client*|silent:Client*) printf '208 Registered\r\n' ;;
        confirm:Event*) printf '200 OK\r\n' ;;
    esac
done
kill $relay 2>/dev/null
printf '#closed\n' >> "$dir/transcript"
)sh";

// The event sink: socat on 127.0.0.1 that hands each connection to the script above. socat
// serves one connection and ends; start() it again for the next. socat, the script and its relay
// run in one process group that ends with the sink.
class SocatEventSink
{
public:
    SocatEventSink()
    {
        if (!m_dir.isValid())
            return;
        QFile script(m_dir.filePath("sink.sh"));
        m_ready = script.open(QIODevice::WriteOnly) && script.write(kSinkScript) > 0;
        script.close();
        m_ready = m_ready && mkfifo(QFile::encodeName(m_dir.filePath("answers")).constData(), 0600) == 0;
        setMode("confirm");
    }

    ~SocatEventSink() { stop(); }

    bool isReady() const { return m_ready; }

    // Starts socat on the port and returns once socat itself listens there (a waiting client of the
    // reporter may be accepted at once). The reporter was told this port, so the sink cannot move:
    // when another process holds it for a moment, socat's bind fails and it is started again.
    bool start(quint16 port)
    {
        for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
            stop();
            m_port = port;
            m_log.clear();
            m_process = std::make_unique<OwnedProcess>();
            m_process->start(QStringLiteral("socat"),
                {QStringLiteral("-d"), QStringLiteral("-d"),
                    QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                    QStringLiteral("EXEC:bash %1 %2").arg(m_dir.filePath("sink.sh"), m_dir.path())});
            if (!m_process->waitForStarted(5000))
                return false;
            m_groups << m_process->processGroup();
            if (waitUntil([this] { return isListening() || hasEnded(); }) && isListening())
                return true;
            waitUntil([] { return false; }, 200);
        }
        return false;
    }

    void stop()
    {
        if (!m_process)
            return;
        m_process->stop();
        m_process.reset();
    }

    // Whether a process of any connection so far still runs.
    bool anyProcessLeft() const
    {
        return std::any_of(m_groups.begin(), m_groups.end(), [](qint64 group) { return processGroupRunning(group); });
    }

    // Whether socat has ended (it does when its one connection closes).
    bool hasEnded() const { return !m_process || m_process->state() == QProcess::NotRunning; }

    // Whether socat said it listens (it says so once its bind and listen succeeded, and ends when
    // the bind fails).
    bool isListening()
    {
        if (m_process)
            m_log += QString::fromLocal8Bit(m_process->readAllStandardError());
        return m_log.contains(QStringLiteral("listening on AF=2 127.0.0.1:%1\n").arg(m_port));
    }

    void setMode(const char* mode)
    {
        QFile file(m_dir.filePath("mode"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(mode);
    }

    // Sends a line to the reporter through the running connection.
    bool send(const QByteArray& line)
    {
        const int fd = open(QFile::encodeName(m_dir.filePath("answers")).constData(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            return false;
        const QByteArray bytes = line + "\r\n";
        const bool ok = write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        close(fd);
        return ok;
    }

    QStringList transcript() const
    {
        QFile file(m_dir.filePath("transcript"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList events() const { return transcript().filter(QRegularExpression("^Event ")); }

    bool waitForTranscript(int lines) const
    {
        return waitUntil([&] { return transcript().size() >= lines; });
    }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
    static const int kBindAttempts = 25;

    quint16 m_port = 0;
    std::unique_ptr<OwnedProcess> m_process;
    QString m_log; // socat's notices
    QList<qint64> m_groups;
};

QString hostName()
{
    return QHostInfo::localHostName();
}

QByteArray readLog()
{
    QFile file(LogMessageHandler::filename(QDateTime::currentDateTimeUtc()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EventReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_installation.isValid());
        ASSERT_TRUE(m_sink.isReady());
        m_port = FreePort::tcp();
        ASSERT_NE(m_port, 0);
        EventReporter::SinkSettings settings;
        settings.port = m_port;
        // Long enough that a busy machine never times a sink answer out by accident; the time-out
        // test shortens it.
        settings.answerTimeoutMs = 5000;
        settings.retryIntervalMs = 300;
        EventReporter::setSinkSettings(settings);
        ASSERT_TRUE(LogMessageHandler::install(QStringLiteral("ReporterTest"), nullptr, 60, false));
    }

    void TearDown() override
    {
        EventReporter::release();
        EventReporter::setSinkSettings(EventReporter::SinkSettings());
        LogMessageHandler::remove();
        m_sink.stop();
        EXPECT_FALSE(m_sink.anyProcessLeft()) << "the sink left a process running";
    }

    void setTimeouts(int answerMs, int retryMs)
    {
        EventReporter::SinkSettings settings = EventReporter::sinkSettings();
        settings.answerTimeoutMs = answerMs;
        settings.retryIntervalMs = retryMs;
        EventReporter::setSinkSettings(settings);
    }

    static EventReporter* reporter() { return EventReporter::m_instance; }

    bool waitUntilDelivered()
    {
        return waitUntil([] { return reporter() && reporter()->queuedEventCount() == 0; }, 10000);
    }

    // Keeps the event loop turning for a while, for checks that something does not happen.
    static void spin(int ms)
    {
        waitUntil([] { return false; }, ms);
    }

    TestInstallation m_installation;
    SocatEventSink m_sink;
    quint16 m_port = 0;
};

TEST_F(EventReporterTest, RegistersAndDeliversANumberedEventLine)
{
    ASSERT_TRUE(m_sink.start(m_port));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EventReporter::attach(QStringLiteral("EventReporter"));
    ASSERT_NE(reporter(), nullptr);
    reporter()->reportEvent(EventReporter::EVENT_CONFIG_CONNECTION_FAILED, nullptr);
    ASSERT_TRUE(waitUntilDelivered());
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QStringList transcript = m_sink.transcript();
    ASSERT_EQ(transcript.size(), 3);
    EXPECT_EQ(transcript[0], QStringLiteral("#connected"));
    EXPECT_EQ(transcript[1], QStringLiteral("Client ") + hostName());
    const QRegularExpressionMatch match =
        QRegularExpression("^Event (\\d+) 1707 \"Connection to ZOL_Config failed\" \"EventReporter\"$").match(transcript[2]);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(transcript[2]);
    EXPECT_GE(match.captured(1).toLongLong(), before);
    EXPECT_LE(match.captured(1).toLongLong(), after);

    const QByteArray log = readLog();
    EXPECT_TRUE(log.contains("]: REPORT  : Connection to ZOL_Config failed\r\n"));
    // Without a translation for the process's locale the source texts are used.
    EXPECT_TRUE(log.contains("EventReporter::EventReporter: Failed to load locale file for"));
}

struct TextCase
{
    const char* name;
    EventReporter::EventCode code;
    bool withArgs;
    QStringList args;
    QString text;
    const char* warning; // nullptr: none
};

TEST_F(EventReporterTest, EventTextsAndArgumentsTable)
{
    const char* const mismatch = "EventReporter::reportEvent: Expected argument count and supplied arguments don't match";
    const char* const none = "EventReporter::reportEvent: Expected argument count >0 but no args supplied";
    const TextCase cases[] = {
        {"one argument", EventReporter::EVENT_DISK_FREE_SPACE, true, {"85"}, "85% disk free space", nullptr},
        {"no argument list", EventReporter::EVENT_DISK_FREE_SPACE, false, {}, "%1% disk free space", none},
        {"too few arguments", EventReporter::EVENT_TEST_ERROR, true, {"one"},
            "This is an one error message with two <?> arguments", mismatch},
        {"too many arguments", EventReporter::EVENT_TEST_ERROR, true, {"a", "b", "c"},
            "This is an a error message with two b arguments", mismatch},
        {"no markers, no list", EventReporter::EVENT_TEST_STATUS, false, {}, "This is a status message", nullptr},
        {"no markers, empty list", EventReporter::EVENT_TEST_STATUS, true, {}, "This is a status message", nullptr},
        {"argument that looks like a marker", EventReporter::EVENT_DIRECTORY_PARTLY_DELETED, true, {"%2", "/data"},
            "%2% files of directory /data are deleted", nullptr},
        {"unknown code", EventReporter::EventCode(1001), false, {}, "", nullptr},
    };
    EventReporter::attach(QStringLiteral("EventReporter")); // no sink: everything stays queued
    int queued = 0;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray logBefore = readLog();
        reporter()->reportEvent(c.code, c.withArgs ? &c.args : nullptr);
        const QByteArray added = readLog().mid(logBefore.size());
        EXPECT_TRUE(added.contains("]: REPORT  : " + c.text.toUtf8() + "\r\n")) << added.constData();
        if (c.warning)
            EXPECT_TRUE(added.contains(QByteArray("]: WARNING : ") + c.warning + "\r\n")) << added.constData();
        else
            EXPECT_FALSE(added.contains("WARNING")) << added.constData();
        EXPECT_EQ(reporter()->queuedEventCount(), ++queued);
    }
}

TEST_F(EventReporterTest, QuotesAndLineBreaksNeverReachTheWire)
{
    ASSERT_TRUE(m_sink.start(m_port));
    EventReporter::attach(QStringLiteral("Event\"Reporter"));
    const QStringList args{QStringLiteral("/data/\"x\"\r\nEvent 1 2 \"forged\" \"y\"\n")};
    reporter()->reportEvent(EventReporter::EVENT_DIRECTORY_DELETED, &args);
    ASSERT_TRUE(waitUntilDelivered());
    const QStringList events = m_sink.events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0].endsWith(
        " 2306 \"All files of directory /data/'x'  Event 1 2 'forged' 'y'  are deleted\" \"Event'Reporter\""))
        << qPrintable(events[0]);
    // The log line keeps the caller's text, its line break written escaped on the one line.
    EXPECT_TRUE(readLog().contains("All files of directory /data/\"x\"\\r\\nEvent 1 2 \"forged\""));
}

TEST_F(EventReporterTest, NextEventIsSentOnlyAfterTheConfirmationOfThePrevious)
{
    m_sink.setMode("manual");
    ASSERT_TRUE(m_sink.start(m_port));
    EventReporter::attach(QStringLiteral("EventReporter"));
    ASSERT_TRUE(m_sink.waitForTranscript(1)); // connected

    // Reported before the greeting is complete: held until the sink has registered the client.
    reporter()->reportEvent(EventReporter::EVENT_TEST_STATUS, nullptr);
    spin(200);
    EXPECT_EQ(m_sink.transcript(), QStringList{"#connected"});
    ASSERT_TRUE(m_sink.send("RCP/ER 1.0"));
    ASSERT_TRUE(m_sink.waitForTranscript(2));
    spin(200);
    EXPECT_EQ(m_sink.transcript(), (QStringList{"#connected", "Client " + hostName()}));
    ASSERT_TRUE(m_sink.send("208 Registered"));
    ASSERT_TRUE(m_sink.waitForTranscript(3));

    reporter()->reportEvent(EventReporter::EVENT_CONFIG_CONNECTION_ESTABLISHED, nullptr);
    spin(200);
    EXPECT_EQ(m_sink.events().size(), 1); // the second waits for the first one's 200
    EXPECT_EQ(reporter()->queuedEventCount(), 2);
    ASSERT_TRUE(m_sink.send("200 OK"));
    ASSERT_TRUE(waitUntil([&] { return m_sink.events().size() == 2; }));
    EXPECT_EQ(reporter()->queuedEventCount(), 1);
    EXPECT_TRUE(m_sink.events()[0].contains(" 1378 \"This is a status message\""));
    EXPECT_TRUE(m_sink.events()[1].contains(" 1708 \"Connection to ZOL_Config established\""));
    ASSERT_TRUE(m_sink.send("200 OK"));
    ASSERT_TRUE(waitUntilDelivered());

    // Answers nobody waits for are ignored.
    ASSERT_TRUE(m_sink.send("200 OK"));
    ASSERT_TRUE(m_sink.send("RCP/ER 1.0"));
    spin(200);
    EXPECT_EQ(m_sink.transcript().size(), 4);
}

// A "200" while the client line awaits its "208" confirms no event: the queued one is still sent.
TEST_F(EventReporterTest, AnAnswerDuringRegistrationConfirmsNoEvent)
{
    m_sink.setMode("manual");
    ASSERT_TRUE(m_sink.start(m_port));
    EventReporter::attach(QStringLiteral("EventReporter"));
    ASSERT_TRUE(m_sink.waitForTranscript(1)); // connected
    reporter()->reportEvent(EventReporter::EVENT_TEST_STATUS, nullptr);
    ASSERT_TRUE(m_sink.send("RCP/ER 1.0"));
    ASSERT_TRUE(m_sink.waitForTranscript(2)); // the client line

    ASSERT_TRUE(m_sink.send("200 OK"));
    spin(200);
    EXPECT_EQ(reporter()->queuedEventCount(), 1);
    EXPECT_TRUE(m_sink.events().isEmpty());
    ASSERT_TRUE(m_sink.send("208 Registered"));
    ASSERT_TRUE(waitUntil([&] { return m_sink.events().size() == 1; }));
    EXPECT_TRUE(m_sink.events()[0].contains(" 1378 \"This is a status message\""));
    ASSERT_TRUE(m_sink.send("200 OK"));
    ASSERT_TRUE(waitUntilDelivered());
}

TEST_F(EventReporterTest, UnconfirmedEventIsSentAgainOnTheNextConnection)
{
    setTimeouts(1500, 300);
    m_sink.setMode("silent");
    ASSERT_TRUE(m_sink.start(m_port));
    EventReporter::attach(QStringLiteral("EventReporter"));
    reporter()->reportEvent(EventReporter::EVENT_TEST_STATUS, nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_sink.events().size() == 1; }));

    // No answer in time: the reporter gives up on this connection and closes it at its retry, which
    // ends this socat; the next one confirms.
    ASSERT_TRUE(waitUntil([&] { return m_sink.hasEnded(); }, 10000));
    m_sink.setMode("confirm");
    ASSERT_TRUE(m_sink.start(m_port));
    ASSERT_TRUE(waitUntilDelivered());
    const QStringList events = m_sink.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], events[1]); // the same event, time included
    EXPECT_EQ(m_sink.transcript().filter("Client ").size(), 2);
}

TEST_F(EventReporterTest, SinkRestartedWhileIdleGetsTheNextEvent)
{
    ASSERT_TRUE(m_sink.start(m_port));
    EventReporter::attach(QStringLiteral("EventReporter"));
    reporter()->reportEvent(EventReporter::EVENT_TEST_STATUS, nullptr);
    ASSERT_TRUE(waitUntilDelivered());

    m_sink.stop(); // the connection drops while the reporter waits for nothing
    spin(400);     // an attempt or two meets no sink
    ASSERT_TRUE(m_sink.start(m_port));
    reporter()->reportEvent(EventReporter::EVENT_CONFIG_CONNECTION_ESTABLISHED, nullptr);
    ASSERT_TRUE(waitUntilDelivered());
    ASSERT_EQ(m_sink.events().size(), 2);
    EXPECT_TRUE(m_sink.events()[1].contains(" 1708 "));
}

TEST_F(EventReporterTest, AttachOnceReleaseAndAttachAgain)
{
    EventReporter::attach(QStringLiteral("first"));
    EventReporter* first = reporter();
    ASSERT_NE(first, nullptr);
    EventReporter::attach(QStringLiteral("second"));
    EXPECT_EQ(reporter(), first);
    EXPECT_TRUE(readLog().contains("]: WARNING : EventReporter::attach: Event reporter already attached\r\n"));

    reporter()->reportEvent(EventReporter::EVENT_TEST_STATUS, nullptr);
    EventReporter::release(); // the unsent event goes with it
    EXPECT_EQ(reporter(), nullptr);
    EventReporter::release();

    ASSERT_TRUE(m_sink.start(m_port));
    EventReporter::attach(QStringLiteral("second"));
    ASSERT_NE(reporter(), nullptr);
    reporter()->reportEvent(EventReporter::EVENT_CONFIG_CONNECTION_FAILED, nullptr);
    ASSERT_TRUE(waitUntilDelivered());
    ASSERT_EQ(m_sink.events().size(), 1);
    EXPECT_TRUE(m_sink.events()[0].endsWith(" 1707 \"Connection to ZOL_Config failed\" \"second\""));
}

// Child: a reporter in the locale the environment names, delivering one event to the port given.
ZOL_TEST_CHILD_ENTRY(localisedEvent)
{
    EventReporter::SinkSettings settings;
    settings.port = quint16(arguments.value(0).toUInt());
    settings.retryIntervalMs = 300;
    EventReporter::setSinkSettings(settings);
    EventReporter::attach(QStringLiteral("EventReporter"));
    const QStringList args{QStringLiteral("85")};
    EventReporter::m_instance->reportEvent(EventReporter::EVENT_DISK_FREE_SPACE, &args);
    EventReporter::m_instance->reportEvent(EventReporter::EVENT_CONFIG_CONNECTION_ESTABLISHED, nullptr);
    const bool delivered = waitUntil([] { return EventReporter::m_instance->queuedEventCount() == 0; }, 10000);
    EventReporter::release();
    return delivered ? 0 : 1;
}

TEST_F(EventReporterTest, EventTextsAreTranslatedForTheSystemLocale)
{
    // The translation built with the library, in the temporary installation.
    const QString built = QCoreApplication::applicationDirPath() + "/../data/i18n/zol_util_de.qm";
    ASSERT_TRUE(QFile::exists(built));
    ASSERT_TRUE(QDir().mkpath(m_installation.translationDirectory()));
    ASSERT_TRUE(QFile::copy(built, m_installation.translationDirectory() + "/zol_util_de.qm"));
    ASSERT_TRUE(m_sink.start(m_port));

    OwnedProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "de_DE.UTF-8");
    environment.insert("LANG", "de_DE.UTF-8");
    child.setProcessEnvironment(environment);
    child.start(zolChildProgram(), zolChildArguments("localisedEvent", {QString::number(m_port)}));
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
    const QStringList events = m_sink.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].endsWith(" 2305 \"85% freier Speicherplatz\" \"EventReporter\"")) << qPrintable(events[0]);
    EXPECT_TRUE(events[1].endsWith(" 1708 \"Verbindung zu ZOL_Config hergestellt\" \"EventReporter\""));
}

// The one test on the sink's own port; skipped when something else holds it.
TEST_F(EventReporterTest, DefaultSinkIsLoopbackPort4224)
{
    EventReporter::setSinkSettings(EventReporter::SinkSettings());
    const EventReporter::SinkSettings defaults = EventReporter::sinkSettings();
    EXPECT_EQ(defaults.address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(defaults.port, 4224);
    EXPECT_EQ(defaults.answerTimeoutMs, 10000);
    EXPECT_EQ(defaults.retryIntervalMs, 15000);

    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 4224))
        GTEST_SKIP() << "127.0.0.1:4224 is in use";
    probe.close();
    ASSERT_TRUE(m_sink.start(4224));
    EventReporter::attach(QStringLiteral("EventReporter"));
    reporter()->reportEvent(EventReporter::EVENT_TEST_STATUS, nullptr);
    ASSERT_TRUE(waitUntilDelivered());
    EXPECT_EQ(m_sink.events().size(), 1);
}

} // namespace
