// The radio controller against the media-server peer, with the channel's audio from ffmpeg senders
// through the process-wide Mixer into the harness's output file, which the mixer paces itself (a
// pulse stream was seen to go silent for good on a loaded machine): what is heard on which ear, muting,
// the operator volume, the sender check, multicast in a namespace of the test's own, and the
// microphone RTP after a grant.
#include "widgets/colorbutton.h"
#include "widgets/comchannelvolctrl.h"
#include "widgets/annrtvolctrl.h"
#include "widgets/controller.h"
#include "widgets/radiocontroller.h"
#include "widgets/sumchannel.h"

#include "AudioFixtures.h"
#include "ControllerEvents.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LiveAudio.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "MediaServerPeer.h"
#include "MixerOutput.h"
#include "NetworkNamespace.h"
#include "TestInstallation.h"

#include "UserContext.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSlider>
#include <QUdpSocket>

#include <memory>

namespace {

using MixerOutput::heardLevel;
using MixerOutput::maximum;
using MixerOutput::output;
using MixerOutput::outputRuns;
using MixerOutput::playedOut;
using MixerOutput::toneWindows;

QString alawSdp()
{
    return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ch1\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
}

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

MediaSender::Options tone(int hz, double seconds, quint16 rtpPort, quint16 rtcpPort, const QString& from)
{
    return MediaSender::alawTone(hz, seconds, rtpPort, rtcpPort, from);
}

class RadioControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        *UserContext::getInstance() = QStringLiteral("op1");
        SumChannel::getInstance()->side = 2;
        ControllerIntervals intervals;
        intervals.keepaliveMs = 500;
        setControllerIntervals(intervals);
        QString error;
        ASSERT_TRUE(m_audio.start(&error, "zolfile")) << qPrintable(error);
        ASSERT_TRUE(m_peer.start()) << qPrintable(m_peer.errorText());
        m_left.setCheckable(true);
        m_right.setCheckable(true);
    }

    void TearDown() override { setControllerIntervals(ControllerIntervals()); }

    std::unique_ptr<RadioController> make()
    {
        return std::make_unique<RadioController>(QStringLiteral("ch1"), QStringLiteral("127.0.0.1"), m_peer.port(),
            Controller::VOICE_RADIO_CHANNEL, &m_left, &m_right);
    }

    QString nextCommand()
    {
        MediaServerPeer::Line line;
        if (!m_peer.waitForLine([](const MediaServerPeer::Line& l) { return l.text() != QLatin1String("keepalive"); },
                &line))
            return QStringLiteral("<nothing>");
        return line.text();
    }

    TestInstallation m_installation;
    LiveAudio m_audio;
    MediaServerPeer m_peer;
    ColorButton m_left;
    ColorButton m_right;
};

} // namespace

// The session line names 127.0.0.1 and the two ports the receiver really holds; a tone from the
// server's address is heard on the left ear alone with only the left button checked (reported as
// CHANNELUSAGE 1 1 and 0 0 with the sum on the right), not at all while muted, at a tenth after
// -20 dB on the channel's volume row; a sender on 127.0.0.2 is never heard.
TEST_F(RadioControllerTest, UnicastAudioFollowsEarsMuteAndVolume)
{
    AnnRtVolCtrl volumes(nullptr);
    AnnRtVolCtrl::getRtCtrls()->addChannel(QStringLiteral("ch1"), 0);
    m_left.setChecked(true);
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", alawSdp() }));
    auto rc = make();
    const QString session = nextCommand();
    const QRegularExpressionMatch m = QRegularExpression(
        QStringLiteral("^session 127\\.0\\.0\\.1 \"(\\d+)-(\\d+)\" \"op1/ch1\" udp$")).match(session);
    ASSERT_TRUE(m.hasMatch()) << qPrintable(session);
    const quint16 rtpPort = quint16(m.captured(1).toUInt());
    const quint16 rtcpPort = quint16(m.captured(2).toUInt());
    QProcess ss;
    ss.start(QStringLiteral("ss"), { QStringLiteral("-uln") });
    ASSERT_TRUE(ss.waitForFinished(10000));
    const QString sockets = QString::fromUtf8(ss.readAllStandardOutput());
    EXPECT_TRUE(sockets.contains(QStringLiteral("127.0.0.1:%1 ").arg(rtpPort))) << qPrintable(sockets);
    EXPECT_TRUE(sockets.contains(QStringLiteral("127.0.0.1:%1 ").arg(rtcpPort))) << qPrintable(sockets);
    EXPECT_EQ(nextCommand(), QStringLiteral("control s1 CHANNELUSAGE 1 1"));
    EXPECT_EQ(nextCommand(), QStringLiteral("control s1 CHANNELUSAGE 0 0"));

    MediaSender foreign;
    ASSERT_TRUE(foreign.start(tone(1250, 8, rtpPort, rtcpPort, QStringLiteral("127.0.0.2"))))
        << qPrintable(foreign.errorText());
    ASSERT_TRUE(outputRuns(m_audio.pulse));
    {
        MediaSender sender;
        ASSERT_TRUE(sender.start(tone(500, 1.5, rtpPort, rtcpPort, QStringLiteral("127.0.0.1"))));
        EXPECT_TRUE(sender.waitForFinished(15000)) << qPrintable(sender.errorText());
    }
    EXPECT_TRUE(playedOut(m_audio.pulse, 500, 300));
    rc->mute(true);
    {
        MediaSender sender;
        ASSERT_TRUE(sender.start(tone(750, 1.0, rtpPort, rtcpPort, QStringLiteral("127.0.0.1"))));
        EXPECT_TRUE(sender.waitForFinished(15000)) << qPrintable(sender.errorText());
    }
    EXPECT_TRUE(playedOut(m_audio.pulse, 750, 600));
    rc->mute(false);
    const QList<QSlider*> sliders = AnnRtVolCtrl::getRtCtrls()->findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 1);
    sliders.at(0)->setValue(-20);
    {
        MediaSender sender;
        ASSERT_TRUE(sender.start(tone(1000, 1.5, rtpPort, rtcpPort, QStringLiteral("127.0.0.1"))));
        EXPECT_TRUE(sender.waitForFinished(15000)) << qPrintable(sender.errorText());
    }
    EXPECT_TRUE(playedOut(m_audio.pulse, 1000, 500));
    foreign.stop();
    const QVector<qint16> recorded = output(m_audio.pulse);

    const double full = heardLevel(toneWindows(recorded, 0, 500));
    ASSERT_GT(full, 1000.0) << recorded.size() << " samples written";
    EXPECT_LT(maximum(toneWindows(recorded, 1, 500)), 0.02 * full) << "the right ear is off";
    // Tones that must not be heard stay below 5 %: the edges of a dropout in a neighbouring tone
    // (a loaded machine) leak about 2 % into their windows; a tone that plays is at 10 % or more.
    const double unheard = 0.05 * full;
    EXPECT_LT(maximum(toneWindows(recorded, 0, 750)), unheard) << "muted";
    EXPECT_LT(maximum(toneWindows(recorded, 1, 750)), unheard) << "muted";
    EXPECT_NEAR(heardLevel(toneWindows(recorded, 0, 1000)) / full, 0.1, 0.01) << "-20 dB";
    EXPECT_LT(maximum(toneWindows(recorded, 1, 1000)), 0.02 * full) << "mute(false) left the unchecked right ear off";
    EXPECT_LT(maximum(toneWindows(recorded, 0, 1250)), unheard) << "a foreign sender";
    EXPECT_LT(maximum(toneWindows(recorded, 1, 1250)), unheard) << "a foreign sender";
}

// Push-to-talk: the request carries the priority, a grant of 5 arguments does nothing, a grant
// sends the microphone to upstream port + 1 for a single port and to the first port of a pair,
// a withdrawal stops it. Before a session a request sends nothing and stopSending sends
// "control invalid SPEECHREQOPWD".
TEST_F(RadioControllerTest, GrantSendsTheMicrophoneUpstream)
{
    QUdpSocket single;
    QUdpSocket pair;
    ASSERT_TRUE(single.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ASSERT_TRUE(pair.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 singleBase = quint16(single.localPort() - 1);
    ASSERT_TRUE(m_peer.setSessionReply(
        { "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", QString::number(singleBase), alawSdp() }));
    m_left.setChecked(true);
    auto rc = make();
    ControllerEvents events(rc.get());
    QStringList outcomes;
    QObject::connect(rc.get(), &RadioController::granted, [&](QString c) { outcomes << "granted " + c; });
    QObject::connect(rc.get(), &RadioController::denied, [&](QString c) { outcomes << "denied " + c; });
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    EXPECT_TRUE(nextCommand().startsWith(QLatin1String("session 127.0.0.1 ")));
    EXPECT_EQ(nextCommand(), QStringLiteral("control s1 CHANNELUSAGE 1 1"));
    EXPECT_EQ(nextCommand(), QStringLiteral("control s1 CHANNELUSAGE 0 0"));
    m_right.setChecked(true);
    EXPECT_EQ(nextCommand(), QStringLiteral("control s1 CHANNELUSAGE 1 0"));

    auto datagrams = [](QUdpSocket& socket) {
        QList<QByteArray> out;
        while (socket.hasPendingDatagrams()) {
            QByteArray d(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(d.data(), d.size());
            out.append(d);
        }
        return out;
    };
    rc->requestCts(3);
    EXPECT_EQ(nextCommand(), QStringLiteral("control s1 SPEECHREQOP 3 normal"));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: msg s1 SPEECHGRANTOP x y")));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok s1 END")));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("controlCompleted END")) == 1; }));
    wait(500);
    EXPECT_TRUE(datagrams(single).isEmpty());
    EXPECT_TRUE(outcomes.isEmpty());

    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: msg s1 SPEECHGRANTOP x")));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes, QStringList({ "granted op1/ch1" }));
    ASSERT_TRUE(waitUntil([&] { return single.hasPendingDatagrams(); }));
    const QList<QByteArray> sent = datagrams(single);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(quint8(sent.at(0).at(0)) >> 6, 2) << "RTP version 2";
    EXPECT_EQ(sent.at(0).at(1) & 0x7F, 8) << "A-law";

    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: msg s1 SPEECHREQOPWD")));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes.at(1), QStringLiteral("denied op1/ch1"));
    wait(300);
    datagrams(single);
    wait(500);
    EXPECT_TRUE(datagrams(single).isEmpty()) << "the sender stopped";

    // A second session on the connection names a port pair.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: ok s2 224.0.0.0 0 127.0.0.1 %1-%2 \"%3\"")
                                    .arg(pair.localPort())
                                    .arg(pair.localPort() + 1)
                                    .arg(alawSdp())));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: msg s2 SPEECHGRANTOP x")));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return pair.hasPendingDatagrams(); }));
    rc->stopSending();
    MediaServerPeer::Line withdrawal;
    ASSERT_TRUE(m_peer.waitForLine(
        [](const MediaServerPeer::Line& l) { return l.text().contains(QLatin1String("SPEECHREQOPWD")); }, &withdrawal));
    EXPECT_EQ(withdrawal.text(), QStringLiteral("control s2 SPEECHREQOPWD"));

    // Before any session.
    ASSERT_TRUE(m_peer.clearSessionReply());
    auto early = make();
    ASSERT_TRUE(m_peer.waitForLine([](const MediaServerPeer::Line& l) { return l.connection == 1; }));
    m_peer.clearLines();
    early->requestCts(3);
    early->stopSending();
    EXPECT_EQ(nextCommand(), QStringLiteral("control invalid SPEECHREQOPWD"));
    EXPECT_FALSE(m_peer.commandTexts(1).join(QLatin1Char('|')).contains(QLatin1String("SPEECHREQOP ")));
}

// A grant on a channel whose description names no rate the microphone can be sent at ("v=0" alone,
// or A-law at 48 kHz) sends nothing and says so: error instead of granted, and a warning.
TEST_F(RadioControllerTest, AGrantThatCannotSendIsAnError)
{
    QUdpSocket upstream;
    ASSERT_TRUE(upstream.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QString ports = QStringLiteral("%1-%2").arg(upstream.localPort()).arg(upstream.localPort() + 1);
    const char* const sdps[] = {
        "v=0",
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ch1\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 8\r\n"
        "a=rtpmap:8 PCMA/48000\r\n",
    };
    m_left.setChecked(true);
    for (const char* sdp : sdps) {
        SCOPED_TRACE(sdp);
        ASSERT_TRUE(m_peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", ports, QLatin1String(sdp) }));
        auto rc = make();
        ControllerEvents events(rc.get());
        QStringList outcomes;
        QObject::connect(rc.get(), &RadioController::granted, [&](QString c) { outcomes << "granted " + c; });
        QObject::connect(rc.get(), &RadioController::error, [&](QString c) { outcomes << "error " + c; });
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
        ASSERT_NE(rc->channelId(), 0u);
        LogCapture log;
        const QString session = QStringLiteral("s%1").arg(m_peer.acceptedCount());
        ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: msg %1 SPEECHGRANTOP x").arg(session)));
        ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty(); }));
        wait(500);
        EXPECT_EQ(outcomes, QStringList({ "error op1/ch1" }));
        EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("the microphone cannot be sent; the grant fails")).size(),
            1);
        EXPECT_FALSE(upstream.hasPendingDatagrams()) << "nothing goes out";
    }
}

// A session reply whose upstream ports are no port numbers (or would make port 0) is a failed
// session: a warning, sessionFailed, no session, and a reconnect after the failure interval.
TEST_F(RadioControllerTest, PortsThatAreNoNumbersFailTheSession)
{
    ControllerIntervals intervals;
    intervals.keepaliveMs = 500;
    intervals.failedReconnectMs = 400;
    setControllerIntervals(intervals);
    m_left.setChecked(true);
    for (const char* ports : { "x", "5004-y", "-5005", "65535" }) {
        SCOPED_TRACE(ports);
        ASSERT_TRUE(
            m_peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", QLatin1String(ports), alawSdp() }));
        const int accepted = m_peer.acceptedCount();
        m_peer.clearLines();
        LogCapture log;
        auto rc = make();
        ControllerEvents events(rc.get());
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionFailed")) == 1; }));
        EXPECT_EQ(events.count(QStringLiteral("sessionComplete")), 0);
        EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("refused: no port numbers")).size(), 1);
        rc->requestCts(3);
        ASSERT_TRUE(m_peer.clearSessionReply());
        ASSERT_TRUE(m_peer.waitForAccepted(accepted + 2)) << "the failure interval's reconnect";
        // No ear use and no speech request went out: there was no session.
        const QString sent = m_peer.commandTexts().join(QLatin1Char('|'));
        EXPECT_FALSE(sent.contains(QLatin1String("CHANNELUSAGE"))) << qPrintable(sent);
        EXPECT_FALSE(sent.contains(QLatin1String("SPEECHREQOP "))) << qPrintable(sent);
    }
}

// A list that never closes is dropped and the connection reset; the next session and grant work.
TEST_F(RadioControllerTest, AnUnclosedListDoesNotSwallowTheNextGrant)
{
    QUdpSocket upstream;
    ASSERT_TRUE(upstream.bind(QHostAddress(QHostAddress::LocalHost), 0));
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1",
        QStringLiteral("%1-%2").arg(upstream.localPort()).arg(upstream.localPort() + 1), alawSdp() }));
    m_left.setChecked(true);
    auto rc = make();
    ControllerEvents events(rc.get());
    QStringList outcomes;
    QObject::connect(rc.get(), &RadioController::granted, [&](QString c) { outcomes << "granted " + c; });
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    QByteArray flood = "listeloka: ok {\n";
    for (int i = 0; i < 100000; ++i)
        flood += "x S" + QByteArray::number(i) + "\n";
    ASSERT_TRUE(m_peer.sendLine(flood + "control: msg s1 SPEECHGRANTOP x\n"));
    ASSERT_TRUE(m_peer.waitForAccepted(2, 60000));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 2; }));
    EXPECT_TRUE(outcomes.isEmpty()) << "the grant inside the list was dropped with it";
    rc->requestCts(3);
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("control s2 SPEECHREQOP 3 normal")));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: msg s2 SPEECHGRANTOP x")));
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes, QStringList({ "granted op1/ch1" }));
    EXPECT_TRUE(waitUntil([&] { return upstream.hasPendingDatagrams(); }));
}

// A lost connection tears the audio down and reports error with the client id; a grant for a
// channel that could not be made is ignored with a warning.
TEST_F(RadioControllerTest, LostConnectionAndGrantWithoutChannel)
{
    ASSERT_TRUE(m_installation.writeConfigurationFile(QCoreApplication::applicationName() + QStringLiteral(".conf"),
        "[ZOL_Interface]\nradioAddressType=Multicast\n"));
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "s{n}", "no-group", "6000", "127.0.0.1", "5004", alawSdp() }));
    auto rc = make();
    ControllerEvents events(rc.get());
    QStringList outcomes;
    QObject::connect(rc.get(), &RadioController::granted, [&](QString c) { outcomes << "granted " + c; });
    QObject::connect(rc.get(), &RadioController::error, [&](QString c) { outcomes << "error " + c; });
    EXPECT_EQ(nextCommand(), QStringLiteral("session 224.0.0.0 \"0-0\" \"op1/ch1\" udp"));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    EXPECT_EQ(rc->channelId(), 0u);
    {
        LogCapture log;
        ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: msg s1 SPEECHGRANTOP x")));
        ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok s1 END")));
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("controlCompleted END")) == 1; }));
        EXPECT_TRUE(outcomes.isEmpty());
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("grant without an audio channel ignored")));
    }
    ASSERT_TRUE(m_peer.closeConnections());
    ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty(); }));
    EXPECT_EQ(outcomes, QStringList({ "error op1/ch1" }));
}

// Multicast inside a namespace whose multicast route is loopback: the session line asks for no
// ports, the reply's group and ports are joined, and the group's tone is heard.
TEST(RadioControllerMulticast, TheGroupIsHeard)
{
    if (runCurrentTestInNamespace([](NetworkNamespace& ns) { return ns.routeMulticastToLoopback(); }))
        return;
    *UserContext::getInstance() = QStringLiteral("op1");
    TestInstallation installation;
    LiveAudio audio;
    QString error;
    ASSERT_TRUE(audio.start(&error, "zolfile")) << qPrintable(error);
    ASSERT_TRUE(installation.writeConfigurationFile(QCoreApplication::applicationName() + QStringLiteral(".conf"),
        "[ZOL_Interface]\nradioAddressType=multicast\n"));
    MediaServerPeer peer;
    ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
    const quint16 port = FreePort::evenUdpPair();
    const QString group = QStringLiteral("239.255.36.1");
    ASSERT_TRUE(peer.setSessionReply(
        { "ok", "s{n}", group, QStringLiteral("%1-%2").arg(port).arg(port + 1), "127.0.0.1", "5004", alawSdp() }));
    ColorButton left;
    ColorButton right;
    left.setCheckable(true);
    right.setCheckable(true);
    left.setChecked(true);
    // The operator's volume row says -20 dB before the channel exists: the new channel takes it.
    AnnRtVolCtrl volumes(nullptr);
    AnnRtVolCtrl::getRtCtrls()->addChannel(QStringLiteral("ch1"), -20);
    RadioController rc(QStringLiteral("ch1"), QStringLiteral("127.0.0.1"), peer.port(),
        Controller::VOICE_RADIO_CHANNEL, &left, &right);
    ASSERT_TRUE(peer.waitForLine(QStringLiteral("session ")));
    EXPECT_EQ(peer.commandTexts().value(0), QStringLiteral("session 224.0.0.0 \"0-0\" \"op1/ch1\" udp"));
    ASSERT_TRUE(waitUntil([&] { return rc.channelId() != 0; }));
    ASSERT_TRUE(outputRuns(audio.pulse));
    const auto play = [&](int hz) {
        MediaSender::Options o = tone(hz, 1.5, port, quint16(port + 1), QStringLiteral("127.0.0.1"));
        o.host = group;
        MediaSender sender;
        ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());
        EXPECT_TRUE(sender.waitForFinished(15000)) << qPrintable(sender.errorText());
        EXPECT_TRUE(playedOut(audio.pulse, hz, 500));
    };
    play(750);
    const QList<QSlider*> sliders = AnnRtVolCtrl::getRtCtrls()->findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 1);
    sliders.at(0)->setValue(0);
    play(500);
    const QVector<qint16> recorded = output(audio.pulse);
    const double full = heardLevel(toneWindows(recorded, 0, 500));
    EXPECT_GT(full, 1000.0);
    EXPECT_LT(maximum(toneWindows(recorded, 1, 500)), 100.0);
    EXPECT_NEAR(heardLevel(toneWindows(recorded, 0, 750)) / full, 0.1, 0.01) << "-20 dB from the start";
}
