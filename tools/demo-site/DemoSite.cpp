/*
 * Brings up a complete demonstration on loopback: simulated configuration, media and playback
 * servers, a staged installation, and the workstation program as a child process. The start method
 * runs the steps in a fixed order, because each one uses what the earlier ones left in the
 * members: ports from the simulators, the display name, the staged directory. The workstation's
 * remote-control port is read back from its log, which is also the sign that it is up. After that
 * a timer drives screenshots on a virtual screen, and a signal tells the owner when the
 * workstation ends.
 */
#include "DemoSite.h"

#include "ChildProcess.h"
#include "EventLoopHelpers.h"
#include "RecordedMedia.h"
#include "SourceTree.h"
#include "WorkstationLog.h"

#include "NTPTimestamp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kRecordingSeconds = 60;
// The summary prints this divided by 1000 in integers, so keep it a whole number of seconds: 2500
// would be shown as 2.
constexpr int kScreenshotIntervalMs = 5000;
// Upper limit of the wait for the remote-control port, two minutes; the wait ends earlier on
// success, on the program's end or on a stop request.
constexpr int kWorkstationStartMs = 120000;
const QSize kScreen(1920, 1080);

void say(const QString& text)
{
    // The flush matters when stdout is a pipe or a file: it is then fully buffered, and a reader
    // would see the lines late.
    std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Splits the path at the slashes, so "a/b/c" with port 5000 becomes the path parts a, b, c and the
// text "5000". A slash can't be part of a name here.
ConfigValueForDataStream value(const QString& path, quint16 port)
{
    return ConfigValueForDataStream(path.split(QLatin1Char('/')), QString::number(port));
}

QString endpoint(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

} // namespace

DemoSite::DemoSite(const QString& buildTree, const Options& options)
    : m_buildTree(buildTree)
    , m_options(options)
{
    // The timer is only prepared here; it is started once the workstation is up, and only with a
    // virtual screen.
    m_screenshotTimer.setInterval(kScreenshotIntervalMs);
    connect(&m_screenshotTimer, &QTimer::timeout, this, &DemoSite::takeScreenshot);
    // Each picture is written aside and renamed, so that screen.png is always whole.
    m_screenshot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_screenshot.setStandardOutputFile(QProcess::nullDevice());
    connect(&m_screenshot, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this](int exitCode, QProcess::ExitStatus status) {
            // A failed or crashed grab leaves the previous screen.png in place. Both names are in
            // one directory, so the rename replaces the old picture in one step.
            if (status == QProcess::NormalExit && exitCode == 0)
                std::rename(QFile::encodeName(screenshotPath("screen.part.png")).constData(),
                    QFile::encodeName(screenshotPath("screen.png")).constData());
        });
    connect(&m_config, &ConfigServiceSimulator::messageReceived, this,
        [this](const ConfigServiceSimulator::ClientMessage& message) {
            // The flag keeps the message to one line when clients connect again or several of them
            // do.
            if (message.name == QLatin1String("connect") && !m_saidConnected) {
                m_saidConnected = true;
                say(QStringLiteral("The workstation is connected to the configuration service."));
            }
        });
}

DemoSite::~DemoSite()
{
    // The workstation ended below is no end of its own.
    disconnect(&m_workstation, nullptr, this, nullptr);
    // The members are destroyed after this body, so no new grab may be started from here on.
    m_screenshotTimer.stop();
}

// Returns false at the first step that fails or when a stop is requested; later steps are then not
// run. What was started until then stays with the members and ends with this object.
bool DemoSite::start(const std::function<bool()>& stopRequested)
{
    if (!startSimulators() || stopRequested() || !startDisplay() || !stageInstallation())
        return false;
    writeSettings();
    if (!startWorkstation(stopRequested))
        return false;
    printSummary();
    // The name is empty when the display came from the environment. Then the user sees the windows
    // directly and no pictures are taken.
    if (!m_x.display().isEmpty()) {
        // The timer first fires after a full interval, so the first picture is taken by hand.
        takeScreenshot();
        m_screenshotTimer.start();
    }
    return true;
}

// Rounding the clock down to the minute comes first, then 600 and 60 seconds are taken off. At
// 1000000000 the rounded time is 999999960, so the recording runs from 999999300 to 999999360.
bool DemoSite::startSimulators()
{
    // A minute of recording that ended ten minutes ago, at a whole minute.
    m_recordingStart = quint64(QDateTime::currentSecsSinceEpoch() / 60 * 60 - 600 - kRecordingSeconds);
    const quint64 begin = NTPTimestamp::fromUnixTime(double(m_recordingStart)).toHostByteOrder();
    // Deleted with its contents when this method returns, so nothing that runs later may count on
    // files in it.
    QTemporaryDir work;
    const RecordedMedia video
        = RecordedMedia::h264(work.path(), begin, kRecordingSeconds, 25, 25, true, QSize(320, 240));
    const RecordedMedia audio = RecordedMedia::alaw(work.path(), begin, kRecordingSeconds);
    if (!video.error.isEmpty() || !audio.error.isEmpty()) {
        say(QStringLiteral("The recording of cam1 could not be made: ") + video.error + audio.error);
        return false;
    }
    if (!m_playback.listen()) {
        say(QStringLiteral("The playback server simulator does not listen."));
        return false;
    }
    m_playback.setPlaybackUsage(0);
    m_playback.addStream(QStringLiteral("cam1/video:0"), video.units);
    m_playback.addStream(QStringLiteral("cam1/audio:0"), audio.units);

    // Live sessions get senders; the control sessions of the panels' channel links a plain answer.
    if (!m_media.start() || !m_media.setSessionReply({ "ok", "c{n}", "0", "1", "127.0.0.1", "0-0", "" })
        || !m_media.serveKinds({ { QStringLiteral("video"), MediaServerPeer::smpteBarsH264() },
            { QStringLiteral("audio"), MediaServerPeer::sineALaw() } })) {
        say(QStringLiteral("The media server simulator does not run: ") + m_media.errorText());
        return false;
    }

    // Comes after the other two servers have started, since their ports are part of the contents,
    // and before the service itself starts, so that the first client already finds the full set.
    // The video and the audio channel share one media server.
    m_config.setContents({ value(QStringLiteral("ActiveVideoChannels/Default/cam1/127.0.0.1"), m_media.port()),
        value(QStringLiteral("ActiveRtChannels/Default/radio1/127.0.0.1"), m_media.port()),
        value(QStringLiteral("ActivePlaybackSessions/Default/Archive/127.0.0.1"), m_playback.controlPort()) });
    if (!m_config.start()) {
        say(QStringLiteral("The configuration service simulator does not listen: ") + m_config.errorString());
        return false;
    }
    return true;
}

// A display named in the environment is used as it is. Otherwise Xvfb is started with a screen of
// 1920x1080x24, and the directory for the pictures is made.
bool DemoSite::startDisplay()
{
    m_display = qgetenv("DISPLAY");
    if (!m_display.isEmpty())
        return true;
    const QString screen = QStringLiteral("%1x%2x24").arg(kScreen.width()).arg(kScreen.height());
    if (!m_x.start({ QStringLiteral("-screen"), QStringLiteral("0"), screen })) {
        say(QStringLiteral("No display, and Xvfb does not start: ") + QString::fromUtf8(m_x.errorText()));
        return false;
    }
    // Used twice later: as DISPLAY of the workstation and as the input that ffmpeg grabs.
    m_display = m_x.display();
    return QDir().mkpath(m_options.screenshots);
}

bool DemoSite::stageInstallation()
{
    const ChildResult staged = runChild(sourceTreePath(QStringLiteral("/tools/stage-installation")),
        { m_buildTree, m_options.installation });
    if (staged.exitCode != 0) {
        say(QStringLiteral("Staging the installation failed: ") + staged.output);
        return false;
    }
    return true;
}

// Runs after the staging and before the workstation starts. Both QSettings objects write their
// files at the latest when they go out of scope here, so the program finds the values on disk.
// Other keys already in the files are kept.
void DemoSite::writeSettings()
{
    const QString etc = m_options.installation + QStringLiteral("/etc/");
    QSettings site(etc + QStringLiteral("ZOL_Config.conf"), QSettings::IniFormat);
    site.setValue(QStringLiteral("ConfigClient/ListenToAnnouncements"), false);
    site.setValue(QStringLiteral("ConfigClient/MulticastInterface"), QStringLiteral("127.0.0.1"));
    site.setValue(QStringLiteral("ConfigClient/Server1"), QStringLiteral("localhost %1 127.0.0.1").arg(m_config.port()));

    // The main window on the left half of the screen, dialog d1 on the right.
    QSettings workstation(etc + QStringLiteral("ZOL_Workstation.conf"), QSettings::IniFormat);
    workstation.setValue(QStringLiteral("RCP_ZOL/port"), m_options.port);
    workstation.setValue(QStringLiteral("Intercom/port"), 0);
    // The debug line that names the remote-control port.
    workstation.setValue(QStringLiteral("Logging/Level"),
        QStringList{ QStringLiteral("Fatal"), QStringLiteral("Critical"), QStringLiteral("Warning"), QStringLiteral("Debug") });
    workstation.setValue(QStringLiteral("General/windowMode"), QStringLiteral("decorated"));
    workstation.setValue(QStringLiteral("AudioWindow/corner"), QPoint(0, 0));
    workstation.setValue(QStringLiteral("AudioWindow/size"), QSize(kScreen.width() / 2, kScreen.height()));
    workstation.setValue(QStringLiteral("VideoWindows/d1/title"), QStringLiteral("d1"));
    workstation.setValue(QStringLiteral("VideoWindows/d1/corner"), QPoint(kScreen.width() / 2, 0));
    // The order of the factors matters in integer arithmetic: 1920 / 2 * 9 / 16 gives 540, while 9
    // / 16 taken first would give 0. The dialog is 960x540.
    workstation.setValue(QStringLiteral("VideoWindows/d1/size"), QSize(kScreen.width() / 2, kScreen.width() / 2 * 9 / 16));
    workstation.setValue(QStringLiteral("VideoWindows/d1/visible"), true);
    // Not the default black, so that the empty dialog stands out from the empty screen.
    workstation.setValue(QStringLiteral("VideoWindows/d1/backgroundColor"), QStringLiteral("#203040"));
}

// Starts the program and waits until its log names a port that was not there before. The number of
// ports already logged must be taken before the start, or the new line could be counted as an old
// one.
bool DemoSite::startWorkstation(const std::function<bool()>& stopRequested)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KWN_ZOL_QOD_BASE_DIR"), m_options.installation);
    environment.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(m_display));
    // Forces the X11 platform plugin, so that DISPLAY decides where the windows go even in a
    // Wayland session.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_workstation.setProcessEnvironment(environment);
    m_workstation.setProcessChannelMode(QProcess::MergedChannels);
    m_workstation.setStandardOutputFile(m_options.installation + QStringLiteral("/log/ZOL_Workstation.out"));
    // The log of an earlier run names its port too: the line of this start is the next one.
    const int earlierStarts = WorkstationLog::listeningPorts(WorkstationLog::text(m_options.installation)).size();
    m_workstation.start(m_buildTree + QStringLiteral("/bin/ZOL_Workstation"), QStringList());
    if (!m_workstation.waitForStarted(20000)) {
        say(QStringLiteral("ZOL_Workstation does not start: ") + m_workstation.errorString());
        return false;
    }
    waitUntil(
        [&] {
            // With two ports from earlier runs in the log, index 2 is the line of this start.
            // Until it appears, value() is out of range and returns 0, which stands for "not yet".
            m_remoteControlPort
                = WorkstationLog::listeningPorts(WorkstationLog::text(m_options.installation)).value(earlierStarts);
            return m_remoteControlPort != 0 || m_workstation.state() == QProcess::NotRunning || stopRequested();
        },
        kWorkstationStartMs);
    // The port decides, not the way the wait ended. A stop request returns false without a
    // message, as it is no failure.
    if (m_remoteControlPort == 0) {
        if (m_workstation.state() == QProcess::NotRunning)
            say(QStringLiteral("ZOL_Workstation ended (exit code %1) before it listened on the remote-control port "
                               "(taken by another program? --port 0 takes a free one); its output is in %2/log.")
                    .arg(m_workstation.exitCode())
                    .arg(m_options.installation));
        else if (!stopRequested())
            say(QStringLiteral("ZOL_Workstation does not listen on the remote-control port; its output is in %1/log.")
                    .arg(m_options.installation));
        return false;
    }
    // Connected only now, so an end during the start is told by the return value and not by the
    // signal as well.
    connect(&m_workstation, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this](int exitCode, QProcess::ExitStatus status) {
            // A crash has no meaningful exit code and is reported as -1.
            emit workstationFinished(status == QProcess::NormalExit ? exitCode : -1);
        });
    return true;
}

void DemoSite::printSummary() const
{
    const QString recorded = QDateTime::fromSecsSinceEpoch(qint64(m_recordingStart), Qt::UTC)
                                 .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    say(QStringLiteral("Demonstration site on loopback:"));
    say(QStringLiteral("  configuration service: %1").arg(endpoint(m_config.port())));
    say(QStringLiteral("  media server: %1 (cam1: SMPTE bars as H.264, radio1: 440 Hz sine as A-law)")
            .arg(endpoint(m_media.port())));
    say(QStringLiteral("  playback server: %1 (cam1 recorded for %2 s from %3 UTC)")
            .arg(endpoint(m_playback.controlPort()))
            .arg(kRecordingSeconds)
            .arg(recorded));
    say(QStringLiteral("Workstation: installation %1, log in %1/log").arg(m_options.installation));
    if (!m_x.display().isEmpty())
        say(QStringLiteral("  on the virtual screen %1, saved every %2 s to %3")
                .arg(QString::fromUtf8(m_display))
                .arg(kScreenshotIntervalMs / 1000)
                .arg(screenshotPath("screen.png")));
    else
        say(QStringLiteral("  on the display %1").arg(QString::fromUtf8(m_display)));
    say(QStringLiteral("Remote control: %1").arg(endpoint(m_remoteControlPort)));
    say(QStringLiteral("Paste these into  socat - TCP:%1").arg(endpoint(m_remoteControlPort)));
    // The lines are meant to be pasted in this order. The POSA line carries the start of the
    // recording in Unix seconds, the same moment that the playback server line shows as UTC text.
    for (const QString& line : { QStringLiteral("Help"), QStringLiteral("SetUserProfile demo 2 10 10 \"\" \"\" 0"),
             QStringLiteral("QueryTimeline \"cam1(S)\" 1"),
             QStringLiteral("GetStreamList 2 1"), QStringLiteral("ChooseStream cam1 0 d1"),
             QStringLiteral("ChooseStream radio1 0 d1"), QStringLiteral("GetStreamList 2 2"),
             QStringLiteral("ChooseStream \"cam1(S)\" 0 d1"),
             QStringLiteral("StreamControl \"cam1(S)\" d1 POSA %1").arg(m_recordingStart),
             QStringLiteral("StreamControl \"cam1(S)\" d1 START 100"), QStringLiteral("Terminate") })
        say(QStringLiteral("  ") + line);
    say(QStringLiteral("Ctrl-C ends the demonstration site and everything it started."));
}

// Skips a tick while the last grab still runs, so two ffmpeg processes never write the same
// partial file. The call returns at once; the handler set in the constructor does the rename.
void DemoSite::takeScreenshot()
{
    if (m_screenshot.state() != QProcess::NotRunning)
        return;
    m_screenshot.start(QStringLiteral("ffmpeg"),
        { "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-i",
            QString::fromUtf8(m_display),
            "-frames:v", "1", "-update", "1", "-y", screenshotPath("screen.part.png") });
}

QString DemoSite::screenshotPath(const char* name) const
{
    return m_options.screenshots + QLatin1Char('/') + QLatin1String(name);
}
