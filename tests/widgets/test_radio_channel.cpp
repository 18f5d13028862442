// The radio channel row and the voice-radio panel against live peers: the row's selector and
// buttons without servers, its servers and speech-activity colours from media-server peers named
// by the configuration simulator (a screenshot of the selector), and one push-to-talk end to end:
// the panel from the main form, the Mixer on a private PulseAudio (the signal tones and the
// channel's audio measured in the output by Goertzel), the microphone's RTP at the server's
// upstream port.
#include "widgets/colorbutton.h"
#include "widgets/colorcombobox.h"
#include "widgets/controller.h"
#include "widgets/plaintextedit.h"
#include "widgets/radiochannel.h"
#include "widgets/signaltone_p.h"
#include "widgets/sumchannel.h"
#include "widgets/voiceradio.h"
#include "widgets/workstationhelpers.h"

#include "AudioFixtures.h"
#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "LiveAudio.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "MediaServerPeer.h"
#include "PanelForms.h"

#include "Configuration.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QUiLoader>

#include <memory>

namespace {

const QList<ChannelName> kNames = { ChannelName(), { "ch1" }, { "ch2" }, { "ch3" } };

QStringList path(const QString& text)
{
    return text.split(QLatin1Char('/'));
}

ChannelState selecting(int index, int earState = 1)
{
    ChannelState state;
    state.selectedIndex = index;
    state.earState = earState;
    return state;
}

// How many pixels of the picture have about that colour.
int pixelsOf(const QImage& picture, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            count += qAbs(c.red() - colour.red()) < 8 && qAbs(c.green() - colour.green()) < 8
                && qAbs(c.blue() - colour.blue()) < 8;
        }
    return count;
}

// -- The row on its own

class RadioChannelRow : public testing::Test
{
protected:
    void SetUp() override
    {
        PanelForms::stage();
        m_installation = PanelForms::installation();
        SumChannel::getInstance()->side = 2;
    }
    std::unique_ptr<TestInstallation> m_installation;
};

struct SwapCase
{
    int thisIndex;
    int otherIndex;
    int thisEars; // ear states before
    int otherEars;
    bool otherEnabled; // the other row's selector
};

const SwapCase kSwapCases[] = {
    { 2, 2, 2, 3, true },
    { 2, 2, 4, 1, false },
    { 1, 1, 1, 1, true },
};

// A new row: one empty entry, both buttons disabled for "disableNotSelected", ear state 1. A
// profile selecting 0 leaves them disabled, selecting 2 enables them; going back to "no channel"
// unchecks each checked button once, reports (id, previous, 0) and disables them again. Swapping
// two rows on the same index keeps the indexes and exchanges palettes, enabled states and buttons.
// A profile index past the channel list (5 of a list of 4, or negative) selects nothing: the row
// stays on "no channel", both buttons unchecked and disabled, whatever it showed before; a warning
// says so.
TEST_F(RadioChannelRow, AProfileIndexPastTheListSelectsNoChannel)
{
    for (const bool hadChannel : { false, true }) {
        for (const int index : { 5, 4, -1 }) {
            SCOPED_TRACE(QStringLiteral("index %1, a channel before: %2").arg(index).arg(hadChannel).toStdString());
            RadioChannel row;
            row.setId(2);
            auto* selector = row.findChild<ColorComboBox*>(QStringLiteral("selection"));
            ASSERT_NE(selector, nullptr);
            if (hadChannel)
                row.setProfile(kNames, selecting(1, 2));
            LogCapture log;
            row.setProfile(kNames, selecting(index, 4));
            EXPECT_EQ(selector->count(), 4);
            EXPECT_EQ(row.selectedChannelIndex(), 0);
            EXPECT_TRUE(row.selectedChannelString().isEmpty());
            EXPECT_FALSE(row.getVoiceChannelButton()->isEnabled());
            EXPECT_FALSE(row.getSumChannelButton()->isEnabled());
            EXPECT_EQ(row.getState(), 1);
            EXPECT_EQ(row.controllerCount(), 0);
            EXPECT_EQ(log.messages(QtWarningMsg)
                          .filter(QStringLiteral("row 2: profile index %1 is not one of the 4 channels; no channel "
                                                 "selected")
                                      .arg(index))
                          .size(),
                1);
        }
    }
}

TEST_F(RadioChannelRow, SelectorButtonsAndSwap)
{
    RadioChannel row;
    row.setId(5);
    ASSERT_NE(row.getVoiceChannelButton(), nullptr);
    auto* selector = row.findChild<ColorComboBox*>(QStringLiteral("selection"));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->count(), 1);
    EXPECT_TRUE(selector->itemText(0).isEmpty());
    EXPECT_FALSE(row.getVoiceChannelButton()->isEnabled());
    EXPECT_FALSE(row.getSumChannelButton()->isEnabled());
    EXPECT_EQ(row.getState(), 1);

    row.setProfile(kNames, selecting(0));
    EXPECT_EQ(selector->count(), 4);
    EXPECT_FALSE(row.getVoiceChannelButton()->isEnabled());
    QStringList selected;
    QObject::connect(&row, &RadioChannel::channelSelected,
        [&](rcid_t id, rcid_t from, rcid_t to) { selected << QStringLiteral("%1 %2 %3").arg(id).arg(from).arg(to); });
    row.setProfile(kNames, selecting(2, 4));
    EXPECT_TRUE(row.getVoiceChannelButton()->isEnabled());
    EXPECT_TRUE(row.getSumChannelButton()->isEnabled());
    EXPECT_EQ(row.getState(), 4);
    EXPECT_EQ(row.selectedChannelString(), QStringLiteral("ch2"));
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_EQ(selected.last(), QStringLiteral("5 0 2"));

    QStringList states;
    QObject::connect(&row, &CommunicationChannel::buttonStateChanged,
        [&](rcid_t id, QString name, int state) { states << QStringLiteral("%1 %2 %3").arg(id).arg(name).arg(state); });
    selected.clear();
    row.setCurrentIndex(0);
    // The selector already shows "no channel" when the buttons go off.
    EXPECT_EQ(states, QStringList({ "5  3", "5  1" }));
    EXPECT_EQ(selected, QStringList({ "5 2 0" }));
    EXPECT_FALSE(row.getVoiceChannelButton()->isEnabled());
    EXPECT_FALSE(row.getSumChannelButton()->isEnabled());
    EXPECT_EQ(row.controllerCount(), 0);

    for (const SwapCase& c : kSwapCases) {
        SCOPED_TRACE(QStringLiteral("%1/%2 ears %3/%4").arg(c.thisIndex).arg(c.otherIndex).arg(c.thisEars).arg(c.otherEars).toStdString());
        RadioChannel first;
        RadioChannel second;
        first.setProfile(kNames, selecting(c.thisIndex, c.thisEars));
        second.setProfile(kNames, selecting(c.otherIndex, c.otherEars));
        auto* firstSelector = first.findChild<ColorComboBox*>(QStringLiteral("selection"));
        auto* secondSelector = second.findChild<ColorComboBox*>(QStringLiteral("selection"));
        secondSelector->setEnabled(c.otherEnabled);
        first.setTrafficColor(QColor(QStringLiteral("#102030")));
        first.findChild<ColorComboBox*>(QStringLiteral("selection"))->setTrafficColor();
        const QPalette firstPalette = firstSelector->palette();
        const QPalette secondPalette = secondSelector->palette();
        int reports = 0;
        QObject::connect(&first, &RadioChannel::channelSelected, [&] { ++reports; });
        QObject::connect(&second, &RadioChannel::channelSelected, [&] { ++reports; });
        first.swap(&second);
        EXPECT_EQ(first.selectedChannelIndex(), c.thisIndex);
        EXPECT_EQ(second.selectedChannelIndex(), c.otherIndex);
        EXPECT_EQ(first.getState(), c.otherEars);
        EXPECT_EQ(second.getState(), c.thisEars);
        EXPECT_EQ(firstSelector->isEnabled(), c.otherEnabled);
        EXPECT_TRUE(secondSelector->isEnabled());
        EXPECT_EQ(firstSelector->palette(), secondPalette);
        EXPECT_EQ(secondSelector->palette(), firstPalette);
        EXPECT_EQ(reports, 0) << "both rows are blocked while swapping";
    }
}

// -- Live: the configuration simulator and media-server peers

class RadioChannelLive : public testing::Test
{
protected:
    void SetUp() override
    {
        PanelForms::stage();
        ControllerIntervals intervals;
        intervals.keepaliveMs = 500;
        setControllerIntervals(intervals);
        ASSERT_TRUE(m_other.start(0, QStringLiteral("127.0.0.3"))) << qPrintable(m_other.errorText());
        for (MediaServerPeer* peer : { &m_first, &m_second })
            ASSERT_TRUE(peer->start()) << qPrintable(peer->errorText());
        m_sim.setContents({
            ConfigValueForDataStream(path("ActiveRtChannels/op1/ch1/127.0.0.3"), QString::number(m_other.port())),
            ConfigValueForDataStream(path("ActiveRtChannels/op1/ch2/127.0.0.1"), QString::number(m_first.port())),
            ConfigValueForDataStream(path("ActiveRtChannels/op1/ch2/localhost"), QString::number(m_second.port())),
        });
        ASSERT_TRUE(m_sim.start()) << qPrintable(m_sim.errorString());
        // After the staged tree is read: the environment points the installation elsewhere.
        m_env = std::make_unique<ConfigClientEnvironment>();
        ASSERT_TRUE(m_env->isValid());
        m_env->useServers({ &m_sim });
        // The configuration client's installation holds the staged forms, the tones and their keys.
        const QString forms = Configuration::getUiDirectory();
        QDir().mkpath(forms);
        for (const QString& name : QDir(PanelForms::stage() + QStringLiteral("/data/ui")).entryList({ QStringLiteral("*.ui") }, QDir::Files))
            QFile::copy(PanelForms::stage() + QStringLiteral("/data/ui/") + name, forms + QLatin1Char('/') + name);
        QCoreApplication::addLibraryPath(PanelForms::stage() + QStringLiteral("/lib"));
        // The controllers put their channels into the Mixer: a private PulseAudio, the output
        // written to a file by the mixer itself.
        QString error;
        ASSERT_TRUE(m_audio.start(&error, "zolfile")) << qPrintable(error);
        *UserContext::getInstance() = QStringLiteral("op1");
        SumChannel::getInstance()->side = 2;
    }
    void TearDown() override { setControllerIntervals(ControllerIntervals()); }

    MediaServerPeer m_other;
    MediaServerPeer m_first;
    MediaServerPeer m_second;
    ConfigServiceSimulator m_sim;
    std::unique_ptr<ConfigClientEnvironment> m_env;
    LiveAudio m_audio;
};

// Index 2 connects to the two servers of channel 2 only; EW from one of them and normal speech from
// the other show the EW colour (screenshot), the EW one going idle shows the traffic colour, the
// last server leaving the tree the normal colours; "no channel" drops the controllers.
TEST_F(RadioChannelLive, ServersAndSpeechColours)
{
    getSettings()->setValue(QStringLiteral("AudioWindow/ewColor"), QStringLiteral("#c00080"));
    getSettings()->setValue(QStringLiteral("AudioWindow/trafficColor"), QStringLiteral("#20c040"));
    ASSERT_TRUE(m_env->startClient());
    RadioChannel row;
    row.setId(1);
    row.resize(300, 60);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    row.setProfile(kNames, selecting(2, 2));
    ASSERT_TRUE(m_first.waitForAccepted(1));
    ASSERT_TRUE(m_second.waitForAccepted(1));
    EXPECT_EQ(row.controllerCount(), 2);
    EXPECT_EQ(m_other.acceptedCount(), 0);
    PlainTextEdit* overlay = row.findChild<ColorComboBox*>(QStringLiteral("selection"))->overlay();
    const auto shows = [&](const char* colour) {
        return waitUntil([&] { return pixelsOf(overlay->grab().toImage(), QColor(QLatin1String(colour))) > 200; }, 5000);
    };

    ASSERT_TRUE(m_first.sendLine(QStringLiteral("control: msg s1 SPEECHGRANT normal")));
    EXPECT_TRUE(waitUntil([&] { return row.activity() == CHANNEL_ACTIVITY_NORMAL; }));
    ASSERT_TRUE(m_second.sendLine(QStringLiteral("control: msg s1 SPEECHGRANT eloka")));
    EXPECT_TRUE(waitUntil([&] { return row.activity() == CHANNEL_ACTIVITY_EW; }));
    EXPECT_TRUE(shows("#c00080"));
    EXPECT_TRUE(row.grab().toImage().save(QStringLiteral("radio_channel_ew.png")));
    ASSERT_TRUE(m_second.sendLine(QStringLiteral("control: msg s1 SPEECHREQWD q")));
    EXPECT_TRUE(waitUntil([&] { return row.activity() == CHANNEL_ACTIVITY_NORMAL; }));
    EXPECT_TRUE(shows("#20c040"));

    // "No channel" and back.
    row.setCurrentIndex(0);
    EXPECT_EQ(row.controllerCount(), 0);
    EXPECT_EQ(row.getState(), 1);
    row.setCurrentIndex(2);
    ASSERT_TRUE(m_first.waitForAccepted(2));
    ASSERT_TRUE(m_second.waitForAccepted(2));
    ASSERT_TRUE(m_first.sendLine(QStringLiteral("control: msg s1 SPEECHGRANT eloka")));
    EXPECT_TRUE(waitUntil([&] { return row.activity() == CHANNEL_ACTIVITY_EW; }));

    // The servers leave the tree: the last one gone brings the normal colours back.
    const QColor normal = overlay->palette().color(QPalette::Base);
    m_sim.deleteValues({ path("ActiveRtChannels/op1/ch2/localhost") });
    EXPECT_TRUE(waitUntil([&] { return row.controllerCount() == 1; }));
    m_sim.deleteValues({ path("ActiveRtChannels/op1/ch2/127.0.0.1") });
    EXPECT_TRUE(waitUntil([&] { return row.controllerCount() == 0; }));
    EXPECT_EQ(row.activity(), CHANNEL_ACTIVITY_IDLE);
    EXPECT_EQ(overlay->palette().color(QPalette::Base), row.palette().color(QPalette::Base));
    EXPECT_NE(overlay->palette().color(QPalette::Base), QColor(QStringLiteral("#c00080"))) << qPrintable(normal.name());
    getSettings()->remove(QStringLiteral("AudioWindow"));
}

QString alawSdp()
{
    return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ch1\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
}

constexpr int kRate = 48000;
constexpr int kWindow = 9600; // 200 ms: whole periods of 425, 700 and 1400 Hz

// The amplitude of the tone on the left ear over the last 200 ms the mixer wrote.
double leftLevel(const PulseAudioHarness& pulse, double hz)
{
    const QVector<qint16> stereo = AudioFixtures::samples(pulse.outputFileTail(qint64(kWindow) * 4));
    QVector<qint16> left;
    for (int i = 0; i < stereo.size(); i += 2)
        left.append(stereo[i]);
    if (left.size() < kWindow)
        return -1;
    return AudioFixtures::toneAmplitude(left, 0, kWindow, hz, kRate);
}

// Waits until the tone is heard (well above the floor) or gone (near zero) in the output.
bool heard(const PulseAudioHarness& pulse, double hz, bool on)
{
    return waitUntil(
        [&] {
            const double level = leftLevel(pulse, hz);
            return on ? level > 500 : (level >= 0 && level < 60);
        },
        10000);
}

// One push-to-talk on the panel's row 1 (channel 1, one server), with the signal tones of the
// shipped mixer settings: the request with the panel's priority and the outgoing tone; the grant
// with the airtime colour, the microphone at the upstream port and the channel muted; the release
// withdrawing the request and bringing the channel back; a denial with the busy tone; a server
// lost while on air acting as a release.
TEST_F(RadioChannelLive, PushToTalkEndToEnd)
{
    // The staged tones and their keys, as installed.
    const QString sounds = Configuration::getDataDirectory() + QStringLiteral("/sounds");
    QDir().mkpath(sounds);
    for (const char* name : { "RTOutgoing.wav", "Busy.wav" })
        ASSERT_TRUE(QFile::copy(PanelForms::stage() + QStringLiteral("/data/sounds/") + QLatin1String(name),
            sounds + QLatin1Char('/') + QLatin1String(name)));
    QFile shipped(PanelForms::stage() + QStringLiteral("/etc/ZOL_Mixer.conf"));
    QFile mixerConf(Configuration::getConfigurationDirectory() + QStringLiteral("/ZOL_Mixer.conf"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly) && mixerConf.open(QIODevice::Append));
    mixerConf.write("\n" + shipped.readAll());
    mixerConf.close();

    QUdpSocket upstream;
    ASSERT_TRUE(upstream.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ASSERT_TRUE(m_other.setSessionReply(
        { "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", QString::number(upstream.localPort() - 1), alawSdp() }));
    ASSERT_TRUE(m_env->startClient());

    QBuffer form;
    form.setData(R"(<ui version="4.0"><widget class="QWidget" name="main"><layout class="QVBoxLayout" name="l">
<item><widget class="VoiceRadio" name="voiceradio"/></item></layout></widget></ui>)");
    form.open(QIODevice::ReadOnly);
    QUiLoader loader;
    std::unique_ptr<QWidget> main(loader.load(&form));
    ASSERT_NE(main, nullptr);
    auto* panel = main->findChild<VoiceRadio*>(QStringLiteral("voiceradio"));
    ASSERT_NE(panel, nullptr);
    main->resize(320, 300);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    panel->setEnabled(false);
    panel->setEnabled(true);
    panel->setPriority(3);
    panel->setProfile(kNames, { selecting(1, 2), selecting(0), selecting(0), selecting(0) });
    EXPECT_EQ(panel->currentVoiceChannel(), 1u);
    ColorButton* voice = panel->findChild<RadioChannel*>(QStringLiteral("radioChannel1"))->getVoiceChannelButton();

    MediaServerPeer::Line session;
    ASSERT_TRUE(m_other.waitForLine(QStringLiteral("session "), &session));
    const QRegularExpressionMatch ports = QRegularExpression(QStringLiteral("\"(\\d+)-(\\d+)\"")).match(session.text());
    ASSERT_TRUE(ports.hasMatch()) << qPrintable(session.text());
    MediaSender channelTone;
    MediaSender::Options o;
    o.format = MediaSender::G711ALaw;
    o.toneHz = 700;
    o.durationSec = 60;
    o.port = quint16(ports.captured(1).toUInt());
    o.rtcpPort = quint16(ports.captured(2).toUInt());
    o.localAddress = QStringLiteral("127.0.0.1");
    o.writeSdp = false;
    ASSERT_TRUE(channelTone.start(o)) << qPrintable(channelTone.errorText());
    EXPECT_TRUE(heard(m_audio.pulse, 700, true)) << "the channel is heard on the voice ear";
    auto nextRequest = [&] {
        MediaServerPeer::Line line;
        return m_other.waitForLine([](const MediaServerPeer::Line& l) { return l.text().contains(QLatin1String("SPEECHREQ")); }, &line)
            ? line.text()
            : QStringLiteral("<nothing>");
    };

    panel->onPedalSwitchPressed();
    EXPECT_EQ(nextRequest(), QStringLiteral("control s1 SPEECHREQOP 3 normal"));
    EXPECT_TRUE(heard(m_audio.pulse, 1400, true)) << "RTOutgoing";

    ASSERT_TRUE(m_other.sendLine(QStringLiteral("control: msg s1 SPEECHGRANTOP x")));
    ASSERT_TRUE(waitUntil([&] { return panel->voiceStateName() == QLatin1String("OnAir"); }));
    EXPECT_TRUE(waitUntil([&] { return upstream.hasPendingDatagrams(); })) << "the microphone at the upstream port";
    EXPECT_TRUE(heard(m_audio.pulse, 1400, false)) << "the tone stops on air";
    EXPECT_TRUE(heard(m_audio.pulse, 700, false)) << "the channel is muted on air";
    const QImage onAir = main->grab().toImage();
    EXPECT_TRUE(onAir.save(QStringLiteral("voice_radio_on_air.png")));
    // The style shades the button's background: count clearly green pixels.
    const QImage button = voice->grab().toImage();
    int green = 0;
    for (int y = 0; y < button.height(); ++y)
        for (int x = 0; x < button.width(); ++x) {
            const QColor c = button.pixelColor(x, y);
            green += c.green() > 180 && c.red() < 130 && c.blue() < 130;
        }
    EXPECT_GT(green, 100) << "the airtime colour";
    EXPECT_EQ(voice->styleSheet(), QStringLiteral("background-color: #00ff00;"));

    panel->onPedalSwitchReleased();
    EXPECT_EQ(nextRequest(), QStringLiteral("control s1 SPEECHREQOPWD"));
    EXPECT_EQ(panel->voiceStateName(), QStringLiteral("Active"));
    EXPECT_TRUE(heard(m_audio.pulse, 700, true)) << "the channel is back after the release";

    panel->onPedalSwitchPressed();
    EXPECT_EQ(nextRequest(), QStringLiteral("control s1 SPEECHREQOP 3 normal"));
    ASSERT_TRUE(m_other.sendLine(QStringLiteral("control: msg s1 SPEECHREQOPWD")));
    ASSERT_TRUE(waitUntil([&] { return panel->voiceStateName() == QLatin1String("PermissionDenied"); }));
    EXPECT_TRUE(heard(m_audio.pulse, 425, true)) << "Busy";
    panel->onPedalSwitchReleased();
    EXPECT_TRUE(heard(m_audio.pulse, 425, false)) << "the busy tone stops with the release";

    // The server goes away while on air: the row's error acts as the release.
    panel->onPedalSwitchPressed();
    EXPECT_EQ(nextRequest(), QStringLiteral("control s1 SPEECHREQOPWD"));
    EXPECT_EQ(nextRequest(), QStringLiteral("control s1 SPEECHREQOP 3 normal"));
    ASSERT_TRUE(m_other.sendLine(QStringLiteral("control: msg s1 SPEECHGRANTOP x")));
    ASSERT_TRUE(waitUntil([&] { return panel->voiceStateName() == QLatin1String("OnAir"); }));
    ASSERT_TRUE(m_other.closeConnections());
    EXPECT_TRUE(waitUntil([&] { return panel->voiceStateName() == QLatin1String("Active"); }));
    EXPECT_TRUE(voice->isChecked());
    channelTone.stop();
}

} // namespace
