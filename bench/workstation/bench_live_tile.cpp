// A live choice to its first picture: the session manager in process (a staged build tree, the
// configuration simulator, the media-server peer serving cam1 as SMPTE bars in H.264 over RTP, a
// remote-control client on loopback), on the display of DISPLAY (run it under xvfb-run). Each run
// sends "ChooseStream cam1 0 d1" and waits for the tile's first frameSwapped while its surface
// holds a decoded picture, then releases the stream and waits for the peer's sender to end.
//
// The reference, in the same run: the same sender (the peer's service options, to a fixed port)
// and `ffmpeg -protocol_whitelist file,udp,rtp -i s.sdp -frames:v 1 -f null -` as the receiver.
// The receiver is started first and left half a second to open its socket; the time runs from the
// sender's start to the receiver's exit, as the workstation's runs from the command that makes the
// peer start its sender.
#include "intercom/ServerSocket.h"
#include "shell/SessionManager.h"
#include "widgets/workstationhelpers.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"
#include "videopresentation/ZOPWidget.h"

#include "ConfigServiceSimulator.h"
#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "FileContents.h"
#include "MediaSender.h"
#include "MediaServerPeer.h"
#include "OwnedProcess.h"
#include "PanelForms.h"
#include "UserContext.h"
#include "VideoWorld.h"
#include "ZOL_UtilInit.h"

#include "common/BenchRun.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace workstation {

class SessionManagerTestAccess
{
public:
    static void setUserProfileSet(SessionManager* manager, bool set) { manager->m_profileContext.m_userProfileSet = set; }
};

} // namespace workstation

namespace {

constexpr int kRuns = 20;

[[noreturn]] void giveUp(const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

double longest(const std::vector<double>& samples)
{
    return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

// Watches every OpenGL tile that is shown: the time of the first swap of a surface that holds a
// picture, after arm().
class FirstPicture : public QObject
{
public:
    FirstPicture() { qApp->installEventFilter(this); }

    void arm()
    {
        m_seen = false;
        m_clock.start();
    }
    bool seen() const { return m_seen; }
    double milliseconds() const { return m_ms; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* tile = qobject_cast<QOpenGLWidget*>(object);
            if (tile && !m_watched.contains(tile)) {
                m_watched.append(tile);
                connect(tile, &QOpenGLWidget::frameSwapped, this, [this, tile] { swapped(tile); });
            }
        }
        return false;
    }

private:
    void swapped(QOpenGLWidget* tile)
    {
        const auto* surface = qobject_cast<const ZOPWidget*>(tile->parentWidget());
        if (m_seen || !m_clock.isValid() || !surface || surface->getFrameBuffer().isEmpty())
            return;
        m_ms = double(m_clock.nsecsElapsed()) / 1e6;
        m_seen = true;
    }

    QList<QPointer<QOpenGLWidget>> m_watched;
    QElapsedTimer m_clock;
    bool m_seen = false;
    double m_ms = 0;
};

std::vector<double> g_workstationMs;

void BM_ChooseStreamToFirstPicture(benchmark::State& state)
{
    for (auto _ : state) {
        MediaServerPeer peer;
        if (!peer.start() || !peer.setSessionReply({ "ok", "c{n}", "0", "1", "127.0.0.1", "0-0", "" })
            || !peer.serveKinds({ { QStringLiteral("video"), MediaServerPeer::smpteBarsH264() } }))
            giveUp("media server peer: " + peer.errorText());
        ConfigServiceSimulator config;
        config.setContents({ configValue("ActiveVideoChannels/Default/cam1/127.0.0.1", QString::number(peer.port())) });
        if (!config.start())
            giveUp("configuration simulator: " + config.errorString());
        QString error;
        const auto env = videoInstallation(config,
            "[VideoWindows]\nd1\\title=d1\nd1\\visible=true\nd1\\corner=@Point(0 0)\nd1\\size=@Size(640 360)\n", &error);
        if (!env)
            giveUp("installation: " + error);
        const QString installation = Configuration::getInstallationDirectory();
        QFile::link(PanelForms::stage() + "/lib", installation + "/lib");
        if (!writeFileContents(installation + "/etc/ZOL_Mixer.conf", "[Mixer]\noutput=null\ninput=null\n"))
            giveUp("no mixer settings");
        if (!env->startClient())
            giveUp("no configuration client");
        *UserContext::getInstance() = "Default";
        getSettings()->setValue(QStringLiteral("Intercom/port"), 0);

        ServerSocket listener;
        if (!listener.listen(QHostAddress(QHostAddress::LocalHost), 0))
            giveUp("no remote-control port");
        auto* manager = new workstation::SessionManager;
        QObject::connect(&listener, &ServerSocket::newConnection, manager,
            &workstation::SessionManager::onNewClientConnection);
        ControlClient client;
        if (!client.connectAndGreet(listener.serverPort(), "RCP_UBO/1.0"))
            giveUp("no greeting");
        if (client.exchange("SwitchContext Default").value(0) != "200 OK")
            giveUp("SwitchContext refused");
        workstation::SessionManagerTestAccess::setUserProfileSet(manager, true);

        FirstPicture picture;
        g_workstationMs.clear();
        for (int run = 0; run < kRuns; ++run) {
            const int from = client.lines.size();
            picture.arm();
            client.send("ChooseStream cam1 0 d1");
            if (!waitUntil([&] { return picture.seen(); }, 20000))
                giveUp("no picture in d1; the client saw: " + QString::fromUtf8(client.lines.mid(from).join('\n')));
            g_workstationMs.push_back(picture.milliseconds());
            client.send("ReleaseStream cam1 d1");
            if (!peer.waitForVideoSessionsEnded(run + 1))
                giveUp("the sender of cam1 did not end");
            waitUntil([] { return false; }, 200);
        }
        delete manager;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        workstation::Mixer::getInstance()->shutdown();
        workstation::Mixer::destroy();
        state.SetIterationTime(0.001 * median(g_workstationMs));
    }
    state.counters["median_ms"] = median(g_workstationMs);
    state.counters["max_ms"] = longest(g_workstationMs);
    state.counters["runs"] = double(g_workstationMs.size());
}

void BM_FfmpegFirstFrame(benchmark::State& state)
{
    std::vector<double> samples;
    for (auto _ : state) {
        QTemporaryDir dir;
        MediaSender::Options options = MediaServerPeer::smpteBarsH264().sender;
        options.durationSec = 30;
        // The description of this sender, with its port, for every run.
        MediaSender first;
        if (!first.start(options))
            giveUp("sender: " + first.errorText());
        const QString sdp = first.sdpText();
        options.port = first.port();
        first.stop();
        const QString sdpPath = dir.filePath("s.sdp");
        if (sdp.isEmpty() || !writeFileContents(sdpPath, sdp.toUtf8()))
            giveUp("no session description");
        options.writeSdp = false;

        for (int run = 0; run < kRuns; ++run) {
            OwnedProcess receiver;
            receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            receiver.start("ffmpeg", { "-hide_banner", "-nostdin", "-loglevel", "error", "-protocol_whitelist",
                                         "file,udp,rtp", "-i", sdpPath, "-frames:v", "1", "-f", "null", "-" });
            if (!receiver.waitForStarted(10000))
                giveUp("ffmpeg does not start");
            waitUntil([] { return false; }, 500);
            QElapsedTimer clock;
            clock.start();
            MediaSender sender;
            if (!sender.start(options))
                giveUp("sender: " + sender.errorText());
            if (!waitUntil([&] { return receiver.state() == QProcess::NotRunning; }, 20000) || receiver.exitCode() != 0)
                giveUp("ffmpeg did not end with its first frame");
            samples.push_back(double(clock.nsecsElapsed()) / 1e6);
            sender.stop();
        }
        state.SetIterationTime(0.001 * median(samples));
    }
    state.counters["median_ms"] = median(samples);
    state.counters["max_ms"] = longest(samples);
    state.counters["runs"] = double(samples.size());
    if (!g_workstationMs.empty()) {
        state.counters["workstation_over_ffmpeg_median"] = median(g_workstationMs) / median(samples);
        state.counters["workstation_over_ffmpeg_max"] = longest(g_workstationMs) / longest(samples);
    }
}

BENCHMARK(BM_ChooseStreamToFirstPicture)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The build tree staged as an installation: the forms and the Designer plug-in the panels load.
void stageBuildTree(const QTemporaryDir& dir)
{
    const QString build = QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
    QProcess stage;
    stage.setProcessChannelMode(QProcess::ForwardedChannels);
    stage.start(QStringLiteral(ZOL_SOURCE_DIR "/tools/stage-installation"), { build, dir.path() });
    if (!dir.isValid() || !stage.waitForFinished(60000) || stage.exitCode() != 0)
        giveUp("staging the installation failed");
    qputenv("KWN_ZOL_QOD_BASE_DIR", dir.path().toLocal8Bit());
    PanelForms::stage();
}

} // namespace

int main(int argc, char** argv)
{
    // As the program: no wait for the vertical blank.
    qputenv("vblank_mode", "0");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZOL_Workstation"));
    ZOL_UtilScopedInit util;
    QTemporaryDir staged;
    stageBuildTree(staged);
    return runBenchmarks(argc, argv);
}
