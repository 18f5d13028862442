// Two operators call each other between two running workstations: A picks B in its directory and
// dials, B accepts, each hears the other's microphone, B hangs up, and the configuration service
// goes away and comes back. Each workstation has its own Xvfb, its own PulseAudio (a tone as the
// microphone, the output on a null sink recorded by parecord), and is driven by xdotool clicks on
// its panels. The test's configuration simulator serves both.
//
// Two topologies: two network namespaces joined by a veth pair (own host names and hosts files,
// multicast routed over the pair, captured there), and, where no veth pair can be made, two
// instances on loopback with intercom ports 8001 and 8002. Both keep every packet inside
// namespaces the test makes, or on loopback.
#include "AudioFixtures.h"
#include "ConfigServiceSimulator.h"
#include "ControlClient.h"
#include "EventLoopHelpers.h"
#include "NetworkNamespace.h"
#include "OwnedProcess.h"
#include "PacketCapture.h"
#include "PanelForms.h"
#include "PulseAudioHarness.h"
#include "WorkstationProgram.h"

#include "shell/ApplicationStyle.h"

#include "mixer/Mixer.h"
#include "widgets/workstationmixer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostInfo>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUiLoader>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

const char kPeerNamespaceVariable[] = "ZOL_TEST_INTERCOM_PEER_NETNS";

// Where the two workstations run and how the test reaches them.
struct Topology
{
    QString peerNamespace; // B's namespace; empty when B shares the test's
    bool ownHostNames = true; // each program runs under its host name (a UTS namespace of its own)
    QString hostA;
    QString hostB;
    QHostAddress addressA; // A's remote control and the simulator, seen from A
    QHostAddress addressB; // B's remote control, seen from the test
    QHostAddress simulatorForB;
    QString captureInterface;
};

// The signal tones of the intercom and the two microphones, far apart from each other.
constexpr double kIncomingHz = 2400;
constexpr double kOutgoingHz = 1800;
constexpr double kMicrophoneA = 700;
constexpr double kMicrophoneB = 1100;

// Where a click lands on the main window of a workstation (the window fills the screen from the
// top left corner, frameless): the layout of the same form in this process.
struct ClickPoints
{
    QPoint firstDirectoryUser;
    QPoint dialButton;
    QPoint hangupButton;
};

ClickPoints clickPoints(QString* error)
{
    auto installation = PanelForms::installation();
    installation->writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=null\ninput=null\n");
    workstation::setApplicationStyle();
    workstation::setTheme(0);
    QFile file(Configuration::getUiDirectory() + QStringLiteral("/zolworkstation.ui"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    // As the main window builds itself: the form in a vertical layout of a frameless window.
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(PanelForms::stage() + QStringLiteral("/lib/designer"));
    QWidget* form = loader.load(&file, &window);
    if (!form) {
        *error = loader.errorString();
        return {};
    }
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(form);
    window.resize(1280, 1024);
    window.move(0, 0);
    window.show();
    QCoreApplication::processEvents();
    auto* directory = window.findChild<QWidget*>(QStringLiteral("intercomDirectory"));
    auto* control = window.findChild<QWidget*>(QStringLiteral("intercomControl"));
    auto* users = directory ? directory->findChild<QListWidget*>(QStringLiteral("userList")) : nullptr;
    auto* dial = control ? control->findChild<QPushButton*>(QStringLiteral("dialButton")) : nullptr;
    auto* hangup = control ? control->findChild<QPushButton*>(QStringLiteral("hangupButton")) : nullptr;
    if (!users || !dial || !hangup) {
        *error = QStringLiteral("the intercom panels are not in the form");
        return {};
    }
    ClickPoints points;
    // The first row of the directory: a few pixels into the list's viewport.
    points.firstDirectoryUser = users->viewport()->mapTo(&window, QPoint(40, 8));
    points.dialButton = dial->mapTo(&window, dial->rect().center());
    points.hangupButton = hangup->mapTo(&window, hangup->rect().center());
    // The panels started the process's mixer: stop it before the window and the installation go.
    workstation::Mixer::getInstance()->shutdown();
    workstation::Mixer::destroy();
    return points;
}

bool click(const QByteArray& display, const QPoint& point)
{
    OwnedProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"),
        { "mousemove", "--sync", QString::number(point.x()), QString::number(point.y()), "click", "1" });
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

bool writeTone(const QString& path, double hz, QString* error)
{
    // A quarter of full scale, long enough for the whole run.
    return AudioFixtures::ffmpeg({ "-f", "lavfi", "-i",
                                     QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=600").arg(hz), "-af",
                                     "volume=2", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav", path },
        error);
}

// The amplitude of the tone in the last half second of what the workstation played (both ears
// summed).
double playedLevel(const PulseAudioHarness& pulse, double hz)
{
    const QVector<qint16> stereo = AudioFixtures::samples(pulse.capturedTail(48000 / 2 * 4));
    QVector<qint16> mono;
    mono.reserve(stereo.size() / 2);
    for (int i = 0; i + 1 < stereo.size(); i += 2)
        mono << qint16((int(stereo[i]) + int(stereo[i + 1])) / 2);
    return AudioFixtures::toneAmplitude(mono, hz, 48000.0);
}

double decibelsOver(double level, double floor)
{
    return 20.0 * std::log10(std::max(level, 1e-3) / std::max(floor, 1.0));
}

struct Station
{
    QString letter;
    QString host;
    QString user;
    quint16 intercomPort = 0;
    double microphoneHz = 0;
    std::unique_ptr<PulseAudioHarness> pulse;
    std::unique_ptr<WorkstationProgram> program;
    ControlClient client;

    QStringList presencePath() const
    {
        return { QStringLiteral("LoggedInUser"), user, host, QString::number(intercomPort) };
    }
    int logCount(const QString& pattern) const
    {
        return program->logText().count(QRegularExpression(pattern));
    }
    // The intercom's part of the log, for failure messages.
    std::string intercomLog() const
    {
        const QStringList lines = program->logText().split(QLatin1Char('\n')).filter(
            QRegularExpression(QStringLiteral("Intercom|Conference|PcmDevice|Mixer|onRcpCommand|xrun|underrun")));
        return (letter + QStringLiteral(":\n") + lines.mid(std::max(0, int(lines.size()) - 40)).join(QLatin1Char('\n')))
            .toStdString();
    }
};

// Starts the workstation of the station: its sound server with the microphone tone, its program in
// its namespace under its host name, its remote-control client and its user profile.
void startStation(Station& station, const Topology& topology, const QString& namespaceName,
    const QHostAddress& simulator, quint16 simulatorPort, const QHostAddress& remoteControl, const QString& toneFile)
{
    QString error;
    station.pulse = std::make_unique<PulseAudioHarness>();
    ASSERT_TRUE(station.pulse->start(&error)) << qPrintable(error);
    ASSERT_TRUE(station.pulse->addMicrophoneSink(&error)) << qPrintable(error);
    ASSERT_TRUE(station.pulse->startPlayback(toneFile, QStringLiteral("M"), &error)) << qPrintable(error);
    ASSERT_TRUE(station.pulse->startCapture(&error)) << qPrintable(error);

    station.program = std::make_unique<WorkstationProgram>();
    WorkstationProgram& program = *station.program;
    ASSERT_TRUE(program.isValid()) << qPrintable(program.errorText());
    ASSERT_TRUE(program.writeFile(QStringLiteral("etc/ZOL_Config.conf"),
        QStringLiteral("[ConfigClient]\nListenToAnnouncements=false\nServer1=%1 %2\n")
            .arg(simulator.toString())
            .arg(simulatorPort)
            .toUtf8()));
    ASSERT_TRUE(program.editFile(QStringLiteral("etc/ZOL_Mixer.conf"), "output=null\ninput=null",
        "output=zolout\ninput=zolmic"));
    program.setSetting(QStringLiteral("Intercom/port"), station.intercomPort);
    program.setSetting(QStringLiteral("RCP_ZOL/allowedPeers"), topology.addressA.toString());
    program.setEnvironment(QStringLiteral("HOME"), station.pulse->home());
    program.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), station.pulse->runtimeDirectory());
    program.setEnvironment(QStringLiteral("PULSE_SERVER"), station.pulse->serverAddress());
    // Its network namespace and its own host name.
    QStringList prefix;
    if (!namespaceName.isEmpty())
        prefix << "ip" << "netns" << "exec" << namespaceName;
    if (topology.ownHostNames) {
        prefix << "unshare" << "--uts" << "--" << "sh" << "-c"
               << QStringLiteral("hostname %1 && exec \"$@\"").arg(station.host) << "sh";
    }
    program.setCommandPrefix(prefix);
    ASSERT_TRUE(program.start()) << qPrintable(program.errorText());
    const quint16 port = program.port();
    ASSERT_NE(port, 0) << program.standardError().constData() << qPrintable(program.logText().right(3000));
    ASSERT_TRUE(station.client.connectTo(port, topology.addressA, remoteControl));
    ASSERT_TRUE(station.client.waitForLines(1));
    ASSERT_EQ(station.client.lines.first(), "RCP_UBO/1.0");
    station.client.send(QStringLiteral("SetUserProfile \"Op %1\" 2 0 0 \"\" \"\" 0").arg(station.letter).toUtf8());
    ASSERT_GE(station.client.waitForLine("200 OK", 1), 0);
}

void runCall(const Topology& topology)
{
    QTemporaryDir dir;
    QString error;
    const ClickPoints points = clickPoints(&error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    const QString toneA = dir.filePath(QStringLiteral("a.wav"));
    const QString toneB = dir.filePath(QStringLiteral("b.wav"));
    ASSERT_TRUE(writeTone(toneA, kMicrophoneA, &error)) << qPrintable(error);
    ASSERT_TRUE(writeTone(toneB, kMicrophoneB, &error)) << qPrintable(error);

    ConfigServiceSimulator configuration;
    ASSERT_TRUE(configuration.start(QHostAddress(QHostAddress::AnyIPv4))) << qPrintable(configuration.errorString());

    Station a;
    a.letter = QStringLiteral("A");
    a.host = topology.hostA;
    a.user = QStringLiteral("Op A [%1]").arg(topology.hostA);
    a.intercomPort = 8001;
    Station b;
    b.letter = QStringLiteral("B");
    b.host = topology.hostB;
    b.user = QStringLiteral("Op B [%1]").arg(topology.hostB);
    b.intercomPort = 8002;
    startStation(a, topology, QString(), QHostAddress(QHostAddress::LocalHost), configuration.port(), topology.addressA,
        toneA);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    startStation(b, topology, topology.peerNamespace, topology.simulatorForB, configuration.port(), topology.addressB,
        toneB);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    SCOPED_TRACE("both present and idle");
    ASSERT_TRUE(waitUntil(
        [&] { return configuration.value(a.presencePath()) == "idle" && configuration.value(b.presencePath()) == "idle"; },
        60000))
        << "A: " << qPrintable(configuration.value(a.presencePath())) << "\n"
        << qPrintable(a.program->logText().right(3000)) << "\nB: " << qPrintable(configuration.value(b.presencePath()))
        << "\n" << qPrintable(b.program->logText().right(6000));
    // The tone and microphone floors before any call.
    waitUntil([] { return false; }, 1000);
    const double floorAtA = playedLevel(*a.pulse, kMicrophoneB);
    const double floorAtB = playedLevel(*b.pulse, kMicrophoneA);
    EXPECT_LT(playedLevel(*a.pulse, kOutgoingHz), 50.0);
    EXPECT_LT(playedLevel(*b.pulse, kIncomingHz), 50.0);

    {
        SCOPED_TRACE("A dials B from its directory");
        ASSERT_TRUE(click(a.program->display(), points.firstDirectoryUser));
        ASSERT_TRUE(a.program->waitForLog(QStringLiteral("changeState from Idle to ConferenceSetup")))
            << qPrintable(a.program->logText().right(3000));
        ASSERT_TRUE(click(a.program->display(), points.dialButton));
        ASSERT_TRUE(a.program->waitForLog(QStringLiteral("changeState from ConferenceSetup to ConferenceLeader")));
        ASSERT_TRUE(b.program->waitForLog(QStringLiteral("changeState from Connected to Decision")))
            << qPrintable(b.program->logText().right(3000));
        EXPECT_TRUE(waitUntil([&] { return playedLevel(*a.pulse, kOutgoingHz) > 300.0; }, 10000))
            << playedLevel(*a.pulse, kOutgoingHz) << a.intercomLog();
        EXPECT_TRUE(waitUntil([&] { return playedLevel(*b.pulse, kIncomingHz) > 300.0; }, 10000))
            << playedLevel(*b.pulse, kIncomingHz);
        EXPECT_LT(playedLevel(*a.pulse, kIncomingHz), 50.0) << "each plays its own tone only";
        EXPECT_LT(playedLevel(*b.pulse, kOutgoingHz), 50.0);
        EXPECT_TRUE(waitUntil([&] {
            return configuration.value(a.presencePath()) == "busy" && configuration.value(b.presencePath()) == "busy";
        }));
    }

    PacketCapture capture;
    ASSERT_TRUE(capture.startOn(topology.captureInterface, QStringLiteral("udp and dst net 224.0.0.0/4")))
        << qPrintable(capture.errorText());

    {
        SCOPED_TRACE("B accepts");
        ASSERT_TRUE(click(b.program->display(), points.dialButton));
        ASSERT_TRUE(b.program->waitForLog(QStringLiteral("changeState from CalleeWaitingForAck to Conference")))
            << b.intercomLog() << a.intercomLog();
        ASSERT_TRUE(a.program->waitForLog(QStringLiteral("joinConference success")))
            << qPrintable(a.program->logText().right(3000));
        ASSERT_TRUE(b.program->waitForLog(QStringLiteral("joinConference success")));
        EXPECT_TRUE(waitUntil([&] { return decibelsOver(playedLevel(*b.pulse, kMicrophoneA), floorAtB) >= 20.0; }, 15000))
            << playedLevel(*b.pulse, kMicrophoneA) << " over " << floorAtB;
        EXPECT_TRUE(waitUntil([&] { return decibelsOver(playedLevel(*a.pulse, kMicrophoneB), floorAtA) >= 20.0; }, 15000))
            << playedLevel(*a.pulse, kMicrophoneB) << " over " << floorAtA;
        // What the sinks still held of the tones has played out by then.
        EXPECT_TRUE(waitUntil([&] { return playedLevel(*a.pulse, kOutgoingHz) < 50.0; }, 5000))
            << "the calling tone stopped: " << playedLevel(*a.pulse, kOutgoingHz);
        EXPECT_TRUE(waitUntil([&] { return playedLevel(*b.pulse, kIncomingHz) < 50.0; }, 5000))
            << "the ringing stopped: " << playedLevel(*b.pulse, kIncomingHz);
    }
    capture.stop();

    {
        SCOPED_TRACE("the conference audio on the wire");
        const QRegularExpressionMatch joined = QRegularExpression(QStringLiteral("joinConference ([0-9.]+) (\\d+)"))
                                                   .match(a.program->logText());
        ASSERT_TRUE(joined.hasMatch());
        const QString group = joined.captured(1);
        const quint16 port = quint16(joined.captured(2).toUInt());
        const auto rows = capture.fields({ "ip.src", "ip.dst", "ip.ttl", "rtp.p_type" }, QStringLiteral("rtp"),
            PacketCapture::decodeAsRtp(port));
        ASSERT_FALSE(rows.isEmpty());
        QSet<QString> senders;
        for (const QStringList& row : rows) {
            ASSERT_EQ(row.size(), 4);
            EXPECT_EQ(row[1], group);
            EXPECT_EQ(row[2], QStringLiteral("32"));
            EXPECT_EQ(row[3], QStringLiteral("97"));
            senders.insert(row[0]);
        }
        EXPECT_EQ(senders.size(), topology.peerNamespace.isEmpty() ? 1 : 2) << "both microphones go to A's group";
    }

    {
        SCOPED_TRACE("B hangs up");
        ASSERT_TRUE(click(b.program->display(), points.hangupButton));
        EXPECT_TRUE(b.program->waitForLog(QStringLiteral("calleeHangup")));
        EXPECT_TRUE(a.program->waitForLog(QStringLiteral("changeState from ConferenceLeader to Idle")))
            << qPrintable(a.program->logText().right(3000));
        EXPECT_TRUE(b.program->waitForLog(QStringLiteral("changeState from Conference to Idle")));
        EXPECT_TRUE(a.program->waitForLog(QStringLiteral("leaveConference")));
        EXPECT_TRUE(b.program->waitForLog(QStringLiteral("leaveConference")));
        EXPECT_TRUE(waitUntil([&] {
            return configuration.value(a.presencePath()) == "idle" && configuration.value(b.presencePath()) == "idle";
        }));
        // A's member gets "close", which is no word of the leader's side.
        EXPECT_TRUE(a.program->waitForLog(QStringLiteral("onDisconnect")));
        waitUntil([] { return false; }, 1000);
        PacketCapture after;
        ASSERT_TRUE(after.startOn(topology.captureInterface, QStringLiteral("udp and dst net 224.0.0.0/4")));
        waitUntil([] { return false; }, 1500);
        after.stop();
        EXPECT_TRUE(after.fields({ "ip.dst" }).isEmpty()) << "no conference audio after the call";
        EXPECT_TRUE(waitUntil([&] { return decibelsOver(playedLevel(*b.pulse, kMicrophoneA), floorAtB) < 10.0; }))
            << playedLevel(*b.pulse, kMicrophoneA);
    }

    {
        SCOPED_TRACE("the configuration service goes and comes back");
        const int disabledA = a.logCount(QStringLiteral("changeState from Idle to Disabled"));
        const int disabledB = b.logCount(QStringLiteral("changeState from Idle to Disabled"));
        configuration.stop();
        EXPECT_TRUE(waitUntil([&] {
            return a.logCount(QStringLiteral("changeState from Idle to Disabled")) == disabledA + 1
                && b.logCount(QStringLiteral("changeState from Idle to Disabled")) == disabledB + 1;
        }, 30000));
        configuration.clearReceived();
        ASSERT_TRUE(configuration.restart()) << qPrintable(configuration.errorString());
        EXPECT_TRUE(waitUntil([&] {
            int published = 0;
            for (const auto& message : configuration.receivedMessages(QStringLiteral("newValue"))) {
                if (message.value.value() == QLatin1String("idle")
                    && (message.value.name() == a.presencePath() || message.value.name() == b.presencePath()))
                    ++published;
            }
            return published >= 2;
        }, 30000));
        EXPECT_TRUE(a.program->waitForLog(QStringLiteral("changeState from Disabled to Idle")));
        EXPECT_TRUE(b.program->waitForLog(QStringLiteral("changeState from Disabled to Idle")));
    }

    for (Station* station : { &a, &b }) {
        SCOPED_TRACE(qPrintable(station->letter));
        station->client.send("Terminate");
        ASSERT_TRUE(station->program->waitForExit());
        EXPECT_EQ(station->program->exitCode(), 0) << station->program->standardError().constData();
        EXPECT_FALSE(station->program->standardError().contains("Sanitizer"))
            << station->program->standardError().constData();
    }
}

} // namespace

TEST(IntercomEndToEnd, TwoNamespacesOverAVethPair)
{
    if (!NetworkNamespace::runningInside()) {
        NetworkNamespace peer;
        if (!peer.isValid())
            GTEST_SKIP() << "no network namespaces here: " << qPrintable(peer.errorString());
        qputenv(kPeerNamespaceVariable, peer.name().toUtf8());
        const auto setup = [&](NetworkNamespace& own) {
            const QByteArray hosts = "127.0.0.1 localhost\n198.18.0.1 wsa\n198.18.0.2 wsb\n";
            return own.writeEtcFile(QStringLiteral("hosts"), hosts) && peer.writeEtcFile(QStringLiteral("hosts"), hosts)
                && peer.ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") })
                && own.addVethPair(peer, QStringLiteral("vetha"), QStringLiteral("198.18.0.1/24"), QStringLiteral("vethb"),
                    QStringLiteral("198.18.0.2/24"));
        };
        runCurrentTestInNamespace(setup, nullptr, 540000);
        qunsetenv(kPeerNamespaceVariable);
        return;
    }
    Topology topology;
    topology.peerNamespace = qEnvironmentVariable(kPeerNamespaceVariable);
    topology.hostA = QStringLiteral("wsa");
    topology.hostB = QStringLiteral("wsb");
    topology.addressA = QHostAddress(QStringLiteral("198.18.0.1"));
    topology.addressB = QHostAddress(QStringLiteral("198.18.0.2"));
    topology.simulatorForB = topology.addressA;
    topology.captureInterface = QStringLiteral("vetha");
    runCall(topology);
}

// Where no veth pair can be made: both instances on one host name and on loopback, inside a
// namespace of the test's where there is one (multicast routed to loopback), else on the host's
// loopback when its host name resolves there. With a veth pair the run above covers the call;
// ZOL_TEST_INTERCOM_LOOPBACK=1 runs this one all the same.
TEST(IntercomEndToEnd, TwoInstancesOnLoopback)
{
    const bool forced = qEnvironmentVariableIntValue("ZOL_TEST_INTERCOM_LOOPBACK") == 1;
    Topology topology;
    topology.addressA = QHostAddress(QHostAddress::LocalHost);
    topology.addressB = topology.addressA;
    topology.simulatorForB = topology.addressA;
    topology.captureInterface = QStringLiteral("lo");
    if (NetworkNamespace::runningInside()) {
        topology.hostA = topology.hostB = QStringLiteral("wsl");
        runCall(topology);
        return;
    }
    NetworkNamespace probe;
    if (probe.isValid()) {
        NetworkNamespace peer;
        const bool vethPairs = peer.isValid()
            && probe.addVethPair(peer, QStringLiteral("vethp"), QStringLiteral("198.18.1.1/24"), QStringLiteral("vethq"),
                QStringLiteral("198.18.1.2/24"));
        if (vethPairs && !forced)
            GTEST_SKIP() << "the call between two namespaces covers this";
        runCurrentTestInNamespace(
            [](NetworkNamespace& own) {
                return own.routeMulticastToLoopback()
                    && own.writeEtcFile(QStringLiteral("hosts"), "127.0.0.1 localhost\n127.0.1.1 wsl\n");
            },
            nullptr, 540000);
        return;
    }
    // The host's own loopback: only when the programs' interface choice lands there, since they
    // send the conference audio on the interface of the address their host name resolves to.
    const QList<QHostAddress> addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    const bool onLoopback = !addresses.isEmpty() && addresses.first().isLoopback()
        && addresses.first() != QHostAddress(QHostAddress::LocalHost);
    if (!onLoopback)
        GTEST_SKIP() << "no network namespaces, and the host name does not resolve to loopback";
    topology.ownHostNames = false;
    topology.hostA = topology.hostB = QHostInfo::localHostName();
    runCall(topology);
}
