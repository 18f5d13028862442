// Export jobs through the control server in process: the real script downloader against the
// playback simulator, state lines as two clients see them, export files checked with ffprobe.
#include "exportservice/RcpExportController.h"

#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "ExportWorld.h"

#include "FreePort.h"
#include "HeapProbe.h"
#include "LoopbackTcp.h"
#include "LogCapture.h"
#include "ZOL_UtilInit.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <memory>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QList<int> progressOf(const QList<QByteArray>& lines, int from = 0, int to = -1)
{
    QList<int> progress;
    for (int i = from; i < (to < 0 ? lines.size() : to); ++i) {
        if (lines.at(i).startsWith("271 "))
            progress.append(lines.at(i).split(' ').value(1).toInt());
    }
    return progress;
}

int countStarting(const QList<QByteArray>& lines, const QByteArray& prefix, int from = 0)
{
    int n = 0;
    for (int i = from; i < lines.size(); ++i)
        n += lines.at(i).startsWith(prefix) ? 1 : 0;
    return n;
}

// Sends the line and waits for the line that ends its answer; the lines from the send on.
QList<QByteArray> until(ControlClient& client, const QByteArray& line, const QByteArray& last, int timeoutMs = 30000)
{
    const int from = client.lines.size();
    client.send(line);
    const int end = client.waitForLine(last, from, timeoutMs);
    return end < 0 ? client.lines.mid(from) : client.lines.mid(from, end + 1 - from);
}

// Sends the line; its reply, skipping the state lines that jobs broadcast meanwhile.
QByteArray replyTo(ControlClient& client, const QByteArray& line)
{
    int next = client.lines.size();
    client.send(line);
    QByteArray reply;
    waitUntil([&] {
        for (; next < client.lines.size(); ++next) {
            const QByteArray& got = client.lines.at(next);
            if (!got.startsWith("230 ") && !got.startsWith("231 ") && !got.startsWith("233 ") && !got.startsWith("271 ")) {
                reply = got;
                return true;
            }
        }
        return false;
    });
    return reply;
}

// The lines after the greeting that are neither progress nor position.
QList<QByteArray> stateLines(const QList<QByteArray>& lines)
{
    QList<QByteArray> kept;
    for (const QByteArray& line : lines.mid(1)) {
        if (!line.startsWith("271 ") && !line.startsWith("233 "))
            kept.append(line);
    }
    return kept;
}

// A control client of its own thread: sends "keepalive" and waits for its "298 KEEPALIVE" (other
// lines pass), again and again until stopped, so that it sees a service thread that stops
// answering while the test's thread runs the service. A reply later than the guard counts as
// overdue and ends the pinging.
class KeepalivePinger
{
public:
    explicit KeepalivePinger(quint16 port, int guardMs = 10000)
        : m_fd(LoopbackTcp::connectTo(QHostAddress(QHostAddress::LocalHost), port)), m_guardMs(guardMs)
    {
        if (m_fd >= 0)
            m_thread = std::thread([this] {
                run();
                m_done = true;
            });
    }
    ~KeepalivePinger()
    {
        stop();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isConnected() const { return m_fd >= 0; }
    // Ends the pinging; the keepalives answered. The service runs on this thread: it goes on
    // serving until the pinger has its last reply.
    int stop()
    {
        m_stop = true;
        waitUntil([this] { return m_done.load(); }, m_guardMs * 2);
        if (m_thread.joinable())
            m_thread.join();
        return m_answered;
    }
    int overdue() const { return m_overdue; }

private:
    void run()
    {
        QByteArray pending;
        const auto readLine = [&](QByteArray* line) {
            for (;;) {
                const int end = pending.indexOf("\r\n");
                if (end >= 0) {
                    *line = pending.left(end);
                    pending.remove(0, end + 2);
                    return true;
                }
                pollfd p{ m_fd, POLLIN, 0 };
                if (::poll(&p, 1, m_guardMs) <= 0)
                    return false;
                char buffer[4096];
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return false;
                pending.append(buffer, int(n));
            }
        };
        QByteArray line;
        if (!readLine(&line))
            return;
        while (!m_stop) {
            if (!LoopbackTcp::writeAll(m_fd, "keepalive\r\n"))
                return;
            bool answered = false;
            while (!answered && readLine(&line))
                answered = line == "298 KEEPALIVE";
            if (!answered) {
                ++m_overdue;
                return;
            }
            ++m_answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int m_fd;
    int m_guardMs;
    std::atomic<bool> m_stop{ false };
    std::atomic<bool> m_done{ false };
    std::atomic<int> m_answered{ 0 };
    std::atomic<int> m_overdue{ 0 };
    std::thread m_thread;
};

class ExportJobTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.start()) << qPrintable(world.error);
        // Another process may take the port between the choice and the controller's bind, which
        // then fails: the controller is made again on another port.
        for (int attempt = 0; attempt < 4 && !(controller && controller->isListening()); ++attempt) {
            port = FreePort::tcp();
            ASSERT_NE(port, 0);
            world.setSetting("RcpExport/OperatorTCPPort", port);
            controller = std::make_unique<RcpExportController>("ZOL_Export.conf");
            controller->init("Default");
        }
        ASSERT_TRUE(controller->isListening());
        ASSERT_TRUE(first.connectAndGreet(port));
        ASSERT_TRUE(second.connectAndGreet(port));
    }

    QByteArray setScript(const QByteArray& id, const char* stream, const QByteArray& base, const QString& path = {})
    {
        QByteArray line = "vdsetscript " + id + " 1 0 " + ExportWorld::quoted(ExportWorld::script(stream)) + " " + base;
        if (!path.isEmpty())
            line += " \"" + path.toUtf8() + "\"";
        return line;
    }

    void checkAvFile(const QString& path)
    {
        SCOPED_TRACE(qPrintable(path));
        QStringList codecs = ExportProbe::codecs(path);
        codecs.sort();
        EXPECT_EQ(codecs, (QStringList{ "aac", "h264" }));
        EXPECT_EQ(ExportProbe::entry(path, "a", "stream=sample_rate,channels"), "48000\n1");
        EXPECT_NEAR(ExportProbe::duration(path), ExportWorld::kSeconds, 0.04);
        const double videoStart = ExportProbe::entry(path, "v", "stream=start_time").toDouble();
        const double audioStart = ExportProbe::entry(path, "a", "stream=start_time").toDouble();
        EXPECT_NEAR(audioStart, videoStart, 1024.0 / 48000.0);
        EXPECT_EQ(ExportProbe::decodeErrors(path), QString());
    }

    ZOL_UtilScopedInit util;
    ExportWorld world;
    quint16 port = 0;
    std::unique_ptr<RcpExportController> controller;
    ControlClient first;
    ControlClient second;
};

} // namespace

// Command lines are read up to 512 KiB: a line of 100 kB reaches its command and is answered as a
// short one is, and the connection goes on.
TEST_F(ExportJobTest, LongCommandLinesAreAnswered)
{
    EXPECT_EQ(replyTo(first, "vdscriptcontrol " + QByteArray(100000, 'j') + " info"), "402 BAD ARGUMENTS");
    EXPECT_EQ(replyTo(first, "vdscriptcontrol nosuch info"), "402 BAD ARGUMENTS");
}

// Autostart: the load is answered to its requester, both clients see the same state lines, rising
// progress to 100 and positions; a finished job keeps its identification until released, answers
// a control command once (455) besides the finish report, and its release removes the temporary
// files. Then a G.711-only job into a directory that did not exist yet gives an AAC file.
TEST_F(ExportJobTest, WholeJobsWithAutostart)
{
    EXPECT_EQ(first.exchange(setScript("job1", "Cam", "base")).value(0), "200 OK");
    for (ControlClient* client : { &first, &second }) {
        const int running = client->waitForLine("231 job1 0 1 SCRIPTSTATE");
        ASSERT_GE(running, 0);
        ASSERT_GE(client->waitForLine("231 job1 0 0 SCRIPTSTATE", running, 60000), 0);
    }
    const QList<QByteArray> expected = {
        "200 OK",
        "230 job1 0 0.00 2.00 2.00 SCRIPTINFO",
        "231 job1 0 0 SCRIPTSTATE",
        "231 job1 0 1 SCRIPTSTATE",
        "231 job1 0 0 SCRIPTSTATE",
    };
    EXPECT_EQ(stateLines(first.lines), expected);
    EXPECT_EQ(stateLines(second.lines), expected.mid(1));
    EXPECT_EQ(first.lines.mid(1 + 1), second.lines.mid(1)) << "the same broadcasts";
    const QList<int> progress = progressOf(first.lines);
    ASSERT_GE(progress.size(), 3);
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress.at(i), progress.at(i - 1));
    EXPECT_EQ(progress.last(), 100);
    EXPECT_EQ(progress.count(100), 1) << "a finished job says 100 once";
    EXPECT_GE(countStarting(first.lines, "233 job1 0 Cam "), 1);
    // Positions in seconds of the script, the absolute time that far after its begin.
    for (const QByteArray& line : first.lines) {
        if (!line.startsWith("233 job1 0 Cam "))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        ASSERT_EQ(fields.size(), 7) << line.constData();
        const double absolute = fields.at(4).toDouble();
        const double position = fields.at(5).toDouble();
        EXPECT_GE(position, 0.0) << line.constData();
        EXPECT_LE(position, 2.0) << line.constData();
        EXPECT_NEAR(absolute - ExportWorld::kT0, position, 0.05) << line.constData();
    }

    const QStringList files = world.exportFiles("base");
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith("0000-000020")) << qPrintable(files.first());
    EXPECT_TRUE(files.first().endsWith("-20231114_221320000-Cam.mp4")) << qPrintable(files.first());
    checkAvFile(world.root + "/base/" + files.first());

    // Finished but registered.
    EXPECT_EQ(replyTo(first, setScript("job1", "Cam", "base")), "270 EXPORTORCONVERSIONACTIV");
    const QList<QByteArray> info = first.exchange("vdscriptcontrol job1 info", 4);
    ASSERT_EQ(info.size(), 4);
    EXPECT_EQ(info.at(0), "200 OK");
    EXPECT_EQ(info.at(1), "230 job1 0 0.00 2.00 2.00 SCRIPTINFO");
    EXPECT_TRUE(info.at(2).startsWith("233 job1 0 ")) << info.at(2).constData();
    EXPECT_EQ(info.at(3), "231 job1 0 0 SCRIPTSTATE");
    const int before = second.lines.size();
    const QList<QByteArray> repeated = until(first, "vdscriptcontrol job1 START", "231 job1 0 0 SCRIPTSTATE");
    EXPECT_EQ(repeated.count("455 COMMAND NOT STATEVALID"), 1) << repeated.join('|').constData();
    EXPECT_TRUE(repeated.contains("271 100 EXPORTPROGRESS"));
    EXPECT_EQ(repeated.size(), repeated.count("271 100 EXPORTPROGRESS") + 2);
    ASSERT_GE(second.waitForLine("231 job1 0 0 SCRIPTSTATE", before), 0);
    EXPECT_FALSE(second.lines.mid(before).contains("455 COMMAND NOT STATEVALID")) << "the reply is the sender's";

    EXPECT_EQ(until(first, "vdreleasescript job1", "231 job1 0 3 SCRIPTSTATE"),
        (QList<QByteArray>{ "200 OK", "231 job1 0 3 SCRIPTSTATE" }));
    EXPECT_GE(second.waitForLine("231 job1 0 3 SCRIPTSTATE", before), 0);
    EXPECT_FALSE(QDir(world.root + "/tmp").exists());
    EXPECT_EQ(controller->jobCount(), 0);

    // G.711 alone, into a directory made for it below the root.
    const QString deeper = world.root + "/made/for/it";
    EXPECT_EQ(second.exchange(setScript("job2", "Phone", "calls", deeper)).value(0), "200 OK");
    const int running = second.waitForLine("231 job2 0 1 SCRIPTSTATE");
    ASSERT_GE(running, 0);
    ASSERT_GE(second.waitForLine("231 job2 0 0 SCRIPTSTATE", running, 60000), 0);
    const QStringList calls = QDir(deeper + "/calls").entryList(QDir::Files);
    ASSERT_EQ(calls.size(), 1);
    const QString call = deeper + "/calls/" + calls.first();
    EXPECT_TRUE(call.endsWith("-Phone.mp4")) << qPrintable(call);
    EXPECT_EQ(ExportProbe::codecs(call), QStringList{ "aac" });
    EXPECT_EQ(ExportProbe::entry(call, "a", "stream=sample_rate,channels"), "48000\n1");
    EXPECT_NEAR(ExportProbe::duration(call), ExportWorld::kSeconds, 0.05);
    EXPECT_EQ(ExportProbe::decodeErrors(call), QString());
}

// Without autostart: start, pause (no progress while paused), start, stop, start again to a
// full export; "start" on the running job gets 270, on another job while one runs 455.
TEST_F(ExportJobTest, ControlledJob)
{
    world.setSetting("RcpExport/Autostart", false);
    world.playback.setUnitAnswerDelay(15); // slow enough to pause half-way
    EXPECT_EQ(until(first, setScript("job", "Cam", "base"), "231 job 0 0 SCRIPTSTATE"),
        (QList<QByteArray>{ "200 OK", "230 job 0 0.00 2.00 2.00 SCRIPTINFO", "231 job 0 0 SCRIPTSTATE" }));
    EXPECT_EQ(until(first, setScript("other", "Phone", "other"), "231 other 0 0 SCRIPTSTATE").value(0), "200 OK");
    EXPECT_FALSE(first.waitForLines(first.lines.size() + 1, 300)) << "no start without autostart";

    EXPECT_EQ(until(first, "vdscriptcontrol job start", "231 job 0 1 SCRIPTSTATE"),
        (QList<QByteArray>{ "200 OK", "231 job 0 1 SCRIPTSTATE" }));
    EXPECT_EQ(replyTo(first, "vdscriptcontrol job Start"), "270 EXPORTORCONVERSIONACTIV");
    EXPECT_EQ(replyTo(first, "vdscriptcontrol other start"), "455 COMMAND NOT STATEVALID");
    EXPECT_EQ(replyTo(first, "vdscriptcontrol job jump"), "402 BAD ARGUMENTS");
    ASSERT_TRUE(waitUntil([&] { return !progressOf(first.lines).isEmpty(); }));

    // The pause meets unit requests whose answers the server holds back: those units were in
    // flight when the job paused and may still report progress once they come. After them the
    // paused job asks for no further unit and reports no further progress.
    world.playback.setHoldUnitAnswers(true);
    ASSERT_TRUE(waitUntil([&] { return world.playback.heldUnitAnswers() > 0; }));
    const QList<QByteArray> paused = until(first, "vdscriptcontrol job pause", "231 job 0 2 SCRIPTSTATE");
    EXPECT_EQ(paused.mid(paused.size() - 2), (QList<QByteArray>{ "200 OK", "231 job 0 2 SCRIPTSTATE" }));
    const int pausedAt = first.lines.size();
    // Requests the job sent before it paused have arrived; it sends none while paused.
    waitUntil([] { return false; }, 300);
    const int requests = world.playback.unitRequests().size();
    world.playback.setHoldUnitAnswers(false);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(world.playback.unitRequests().size(), requests) << "a paused job asks for nothing";
    const int afterInFlight = first.lines.size();
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(progressOf(first.lines, afterInFlight).isEmpty());

    EXPECT_EQ(until(first, "vdscriptcontrol job start", "231 job 0 1 SCRIPTSTATE"),
        (QList<QByteArray>{ "200 OK", "231 job 0 1 SCRIPTSTATE" }));
    first.send("vdscriptcontrol job stop");
    ASSERT_GE(first.waitForLine("231 job 0 0 SCRIPTSTATE", pausedAt), 0);
    EXPECT_EQ(first.lines.at(first.lines.indexOf("231 job 0 0 SCRIPTSTATE", pausedAt) - 1), "200 OK");

    const int restart = first.lines.size();
    EXPECT_EQ(until(first, "vdscriptcontrol job start", "231 job 0 1 SCRIPTSTATE"),
        (QList<QByteArray>{ "200 OK", "231 job 0 1 SCRIPTSTATE" }));
    ASSERT_GE(first.waitForLine("271 100 EXPORTPROGRESS", restart, 60000), 0);
    ASSERT_GE(first.waitForLine("231 job 0 0 SCRIPTSTATE", restart), 0);
    const QStringList files = world.exportFiles("base");
    ASSERT_EQ(files.size(), 1) << qPrintable(files.join(","));
    checkAvFile(world.root + "/base/" + files.first());
}

// "close" by one client leaves the jobs reporting to the other; the last one releases them all
// without a line; a job whose file cannot be made ends with 231 0 and no 271 100.
TEST_F(ExportJobTest, ClosingClientsAndAFailingJob)
{
    world.playback.setUnitAnswerDelay(15);
    // A file where the job's directory would be: its export file cannot be made.
    QFile blocker(world.root + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(replyTo(first, setScript("bad", "Cam", "blocked")), "200 OK");
    ASSERT_GE(second.waitForLine("231 bad 0 1 SCRIPTSTATE"), 0);
    const int from = second.lines.indexOf("231 bad 0 1 SCRIPTSTATE");
    ASSERT_GE(second.waitForLine("231 bad 0 0 SCRIPTSTATE", from, 60000), 0);
    EXPECT_FALSE(second.lines.mid(from).contains("271 100 EXPORTPROGRESS"));

    world.setSetting("RcpExport/Autostart", false);
    EXPECT_EQ(replyTo(first, setScript("kept", "Cam", "kept")), "200 OK");
    ASSERT_GE(second.waitForLine("231 kept 0 0 SCRIPTSTATE"), 0);
    first.send("close");
    EXPECT_TRUE(first.waitForClose());
    ASSERT_TRUE(waitUntil([&] { return controller->connectionCount() == 1; }));
    EXPECT_EQ(controller->jobCount(), 2);
    EXPECT_EQ(until(second, "vdscriptcontrol kept start", "231 kept 0 1 SCRIPTSTATE"),
        (QList<QByteArray>{ "200 OK", "231 kept 0 1 SCRIPTSTATE" }));

    LogCapture log;
    const int linesBefore = second.lines.size();
    second.send("close");
    EXPECT_TRUE(second.waitForClose());
    ASSERT_TRUE(waitUntil([&] { return controller->jobCount() == 0; }));
    EXPECT_TRUE(log.contains(QtDebugMsg, "RcpExportController::removeSocket() No more control connection closed --> release 2 scripts"));
    EXPECT_LE(second.lines.size(), linesBefore + 3) << "at most reports already on their way";
    EXPECT_FALSE(QDir(world.root + "/tmp").exists());
}

// Each connection's context: the jobs it creates open their playback sessions in it.
TEST_F(ExportJobTest, EachConnectionHasItsOwnContext)
{
    world.setSetting("RcpExport/Autostart", false);
    EXPECT_EQ(replyTo(first, "switchcontext CtxA"), "200 OK");
    EXPECT_EQ(replyTo(second, "switchcontext CtxB"), "200 OK");
    EXPECT_EQ(replyTo(first, setScript("a", "Cam", "a")), "200 OK");
    EXPECT_EQ(replyTo(second, setScript("b", "Cam", "b")), "200 OK");
    ControlClient third;
    ASSERT_TRUE(third.connectAndGreet(port));
    EXPECT_EQ(replyTo(third, setScript("d", "Cam", "d")), "200 OK");
    const QStringList lines = world.playback.receivedLines();
    EXPECT_TRUE(lines.contains("list \"CtxA/ArchiveA\"")) << qPrintable(lines.join("\n"));
    EXPECT_TRUE(lines.contains("list \"CtxB/ArchiveB\""));
    EXPECT_TRUE(lines.contains("list \"Default/Archive\""));
    // A context that differs only in letter case is kept.
    EXPECT_EQ(replyTo(first, "switchcontext ctxa"), "200 OK");
    EXPECT_EQ(replyTo(first, setScript("a2", "Cam", "a2")), "200 OK");
    EXPECT_FALSE(world.playback.receivedLines().contains("list \"ctxa/ArchiveA\""));
}

// While a script loads (the playback server greets late), control commands get 455; when its
// requester leaves meanwhile, the remaining connection sees the load reported as failed (231 3)
// and the job is gone.
TEST_F(ExportJobTest, LoadingJobAndItsRequesterLeaving)
{
    world.playback.setGreetingDelay(1500);
    first.send(setScript("slow", "Cam", "slow"));
    EXPECT_TRUE(waitUntil([&] { return controller->jobCount() == 1; }));
    EXPECT_EQ(replyTo(second, "vdscriptcontrol slow start"), "455 COMMAND NOT STATEVALID");
    EXPECT_EQ(replyTo(second, "vdscriptcontrol slow pause"), "455 COMMAND NOT STATEVALID");
    first.send("close");
    EXPECT_TRUE(first.waitForClose());
    ASSERT_GE(second.waitForLine("231 slow 0 3 SCRIPTSTATE"), 0);
    EXPECT_FALSE(first.lines.contains("200 OK"));
    EXPECT_TRUE(waitUntil([&] { return controller->jobCount() == 0; }));
    EXPECT_EQ(replyTo(second, "vdscriptcontrol slow info"), "402 BAD ARGUMENTS");
}

// Unit times from the playback server count only within the script line: a first video frame that
// claims to begin 24 h before its 2 s line and an A-law unit that claims 3 h. The claim is logged
// and the range begins with the line, the job goes on to its end with 2 s of audio beside the
// video, no buffer grows with the claims, and a control connection served meanwhile gets every
// keepalive answered.
TEST_F(ExportJobTest, UnitClaimsBeyondTheLineCountOnlyWithinIt)
{
    const ExportWorld::Media& m = ExportWorld::media();
    QList<SimulatedUnit> video = m.video.units;
    video.first().begin -= quint64(24 * 3600) << 32;
    QList<SimulatedUnit> audio = m.alaw.units;
    audio.last().end = audio.last().begin + (quint64(3 * 3600) << 32);
    world.playback.addStream("Odd/video:0", video);
    world.playback.addStream("Odd/audio:0", audio);
    world.playback.setStreamList({ "Cam/video:0", "Cam/audio:0", "Phone/audio:0", "Odd/video:0", "Odd/audio:0" });
    LogCapture log;
    HeapProbe::LargestAllocation largest;
    KeepalivePinger pinger(port);
    ASSERT_TRUE(pinger.isConnected());

    EXPECT_EQ(replyTo(first, setScript("odd", "Odd", "odd")), "200 OK");
    const int running = first.waitForLine("231 odd 0 1 SCRIPTSTATE");
    ASSERT_GE(running, 0);
    ASSERT_GE(first.waitForLine("231 odd 0 0 SCRIPTSTATE", running, 120000), 0);
    const int answered = pinger.stop();
    EXPECT_EQ(pinger.overdue(), 0) << "a keepalive waited more than the guard";
    EXPECT_GE(answered, 3);
    EXPECT_EQ(progressOf(first.lines, running).count(100), 1);

    const QString claim = QStringLiteral("RcpExportScript::slotNextUnitArrivedMixed<odd>(): unit %1 - %2 begins long "
                                         "before its line's range %3 - %4: the range begins with the line")
                              .arg(NTPTimestamp::fromRawHostByteOrder(video.first().begin).toString(false),
                                  NTPTimestamp::fromRawHostByteOrder(video.first().end).toString(false),
                                  NTPTimestamp::fromRawHostByteOrder(rawAt(ExportWorld::kT0)).toString(false),
                                  NTPTimestamp::fromRawHostByteOrder(rawAt(ExportWorld::kT0 + ExportWorld::kSeconds))
                                      .toString(false));
    EXPECT_EQ(log.messages(QtWarningMsg).filter(claim).size(), 1) << qPrintable(log.messages(QtWarningMsg).join('\n'));
    if (HeapProbe::LargestAllocation::available()) {
        EXPECT_LT(largest.largest(), 64u * 1024 * 1024);
    }

    const QStringList files = world.exportFiles("odd");
    ASSERT_EQ(files.size(), 1);
    checkAvFile(world.root + "/odd/" + files.first());
}
