// The sound controller against the media-server peer, with live audio from ffmpeg senders through
// the process-wide Mixer into the harness's output file: the session request with the bound ports,
// the sender named on the "ok" reply, the ears and factors kept across channels, a refused channel,
// and multicast in a namespace of the test's own.
#include "streams/SoundController.h"

#include "StreamAudio.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "MediaServerPeer.h"
#include "MixerOutput.h"
#include "NetworkNamespace.h"
#include "TableRows.h"
#include "TestInstallation.h"

#include "UserContext.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

using workstation::SoundController;
using namespace MixerOutput;

namespace {

const QString kRadioKey = QStringLiteral("ZOL_Interface/radioAddressType");

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Sends the tone and returns once ffmpeg has ended by itself; the event loop runs meanwhile, so
// that the controllers keep answering their servers.
::testing::AssertionResult playTone(const MediaSender::Options& options)
{
    MediaSender sender;
    if (!sender.start(options))
        return ::testing::AssertionFailure() << qPrintable(sender.errorText());
    if (!waitUntil([&] { return !sender.isRunning(); }, 20000) || !sender.waitForFinished(0))
        return ::testing::AssertionFailure() << qPrintable(sender.errorText());
    return ::testing::AssertionSuccess();
}

bool writeWorkstationSettings(const TestInstallation& installation, const QByteArray& text)
{
    return installation.writeConfigurationFile(
        QCoreApplication::applicationName() + QStringLiteral(".conf"), text);
}

// The next line other than "keepalive" after the peer's expect cursor.
QString nextCommand(MediaServerPeer& peer)
{
    MediaServerPeer::Line line;
    if (!peer.waitForLine(
            [](const MediaServerPeer::Line& l) { return l.text() != QLatin1String("keepalive"); }, &line))
        return QStringLiteral("<nothing>");
    return line.text();
}

// The ports of a unicast request of "Default/radio1" for "pid7", or false.
bool unicastPorts(const QString& request, quint16* rtp, quint16* rtcp)
{
    static const QRegularExpression form(
        QStringLiteral("^session 127\\.0\\.0\\.1 \"(\\d+)-(\\d+)\" \"Default/radio1\" audio pid7$"));
    const QRegularExpressionMatch match = form.match(request);
    if (!match.hasMatch())
        return false;
    *rtp = quint16(match.captured(1).toUInt());
    *rtcp = quint16(match.captured(2).toUInt());
    return true;
}

std::unique_ptr<SoundController> radio1(quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
{
    return std::make_unique<SoundController>(QStringLiteral("radio1"), host, port,
        Controller::VOICE_RADIO_CHANNEL, kRadioKey, QStringLiteral("pid7"));
}

} // namespace

// Multicast ("multicast" in any letter case) asks for no ports. Replies other than a seven-field
// "ok" make no channel and leave the session "invalid": "wait sdp" is ignored, a six- or
// eight-field "ok" fails the session.
TEST(SoundControllerTest, MulticastRequestAndRepliesThatMakeNoChannel)
{
    *UserContext::getInstance() = QStringLiteral("Default");
    ScaledControllerIntervals intervals(60000);
    TestInstallation installation;
    MediaServerPeer peer;
    ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
    std::unique_ptr<SoundController> controller;
    for (const QByteArray word : { "multicast", "MULTICAST", "MultiCast" }) {
        SCOPED_TRACE(word.constData());
        ASSERT_TRUE(
            writeWorkstationSettings(installation, "[ZOL_Interface]\nradioAddressType=" + word + "\n"));
        controller = radio1(peer.port());
        EXPECT_EQ(
            nextCommand(peer), QStringLiteral("session 224.0.0.0 \"0-0\" \"Default/radio1\" audio pid7"));
        EXPECT_EQ(controller->channelId(), 0u);
    }
    EXPECT_EQ(controller->clientId(), QStringLiteral("Default/radio1"));
    EXPECT_EQ(controller->channelType(), Controller::VOICE_RADIO_CHANNEL);

    QSignalSpy failed(controller.get(), &Controller::sessionFailed);
    QSignalSpy complete(controller.get(), &Controller::sessionComplete);
    struct Row
    {
        const char* name;
        QString reply;
        int failures;
    };
    const Row rows[] = {
        { "wait sdp", QStringLiteral("session: wait sdp"), 0 },
        { "six fields", QStringLiteral("session: ok s1 239.255.36.1 6000 127.0.0.1 5004"), 1 },
        { "eight fields", QStringLiteral("session: ok s1 239.255.36.1 6000 127.0.0.1 5004 sdp more"), 1 },
        { "RTCP port past 65535", QStringLiteral("session: ok s1 239.255.36.1 65535 127.0.0.1 5004 v=0"), 1 },
        { "group port above the range", QStringLiteral("session: ok s1 239.255.36.1 70000 127.0.0.1 5004 v=0"), 1 },
        { "negative group port", QStringLiteral("session: ok s1 239.255.36.1 -1 127.0.0.1 5004 v=0"), 1 },
    };
    forEachRow(rows, [&](const Row& row) {
        const int before = failed.count();
        ASSERT_TRUE(peer.sendLine(row.reply));
        ASSERT_TRUE(waitUntil([&] { return row.failures == 0 || failed.count() == before + row.failures; }));
        wait(200);
        EXPECT_EQ(failed.count(), before + row.failures);
        EXPECT_EQ(complete.count(), 0);
        EXPECT_EQ(controller->channelId(), 0u);
        EXPECT_EQ(controller->sessionId(), QStringLiteral("invalid"));
    });
}

// Before any channel exists, mutes and unmutes change only the remembered sides, a mask of the
// Mixer's side bits: a side closed later stays closed on the next channel; volume factors are
// kept per index.
TEST(SoundControllerTest, OpenSidesAndFactorsWithoutAChannel)
{
    *UserContext::getInstance() = QStringLiteral("Default");
    TestInstallation installation;
    HeldTcpPort nobody; // refuses connections
    ASSERT_TRUE(nobody.bind());
    struct Step
    {
        channel_t side;
        bool mute;
    };
    struct Row
    {
        const char* name;
        std::vector<Step> steps;
        int open;
    };
    const Row rows[] = {
        { "left", { { LEFT_CHANNEL, false } }, 1 },
        { "left then right", { { LEFT_CHANNEL, false }, { RIGHT_CHANNEL, false } }, 3 },
        { "both then left muted", { { BOTH_CHANNELS, false }, { LEFT_CHANNEL, true } }, 2 },
        { "single ear, both, then both muted",
            { { RIGHT_CHANNEL, false }, { BOTH_CHANNELS, false }, { BOTH_CHANNELS, true } }, 0 },
        { "single ear swapped", { { LEFT_CHANNEL, false }, { LEFT_CHANNEL, true }, { RIGHT_CHANNEL, false } },
            2 },
        { "mute of a closed side", { { RIGHT_CHANNEL, true } }, 0 },
    };
    forEachRow(rows, [&](const Row& row) {
        auto controller = radio1(nobody.port());
        for (const Step& step : row.steps)
            controller->mute(step.side, step.mute);
        EXPECT_EQ(controller->openSides(), row.open);
        EXPECT_EQ(controller->channelId(), 0u);
    });
    auto controller = radio1(nobody.port());
    controller->adjustVolumeFactor(1, 0.5);
    controller->adjustVolumeFactor(0, 2.0);
    controller->adjustVolumeFactor(1, 0.25);
    const QMap<int, double> factors { { 0, 2.0 }, { 1, 0.25 } };
    EXPECT_EQ(controller->volumeFactors(), factors);
}

// Unicast from start to reconnect. A mixer that refuses the channel (its unicast interface is no
// local address) gets no session request, a critical line, and a retry after the failure interval;
// once the mixer can bind, the request carries the two ports it holds. The channel hears only the
// reply's upstream address, and after a reconnect whose reply names no unicast upstream, only the
// server's own address. The ear opened and the factor set before the first channel apply to it;
// later changes apply at once; the new channel after a reconnect gets the last ones.
TEST(SoundControllerLive, UnicastSessionHearsOnlyTheNamedSender)
{
    *UserContext::getInstance() = QStringLiteral("Default");
    ScaledControllerIntervals intervals(400);
    TestInstallation installation;
    StreamAudio audio;
    QString error;
    ASSERT_TRUE(audio.start(&error)) << qPrintable(error);
    ASSERT_TRUE(audio.writeSettings("192.0.2.1", &error)) << qPrintable(error);
    MediaServerPeer peer;
    ASSERT_TRUE(peer.start(0, QStringLiteral("127.0.0.3"))) << qPrintable(peer.errorText());
    ASSERT_TRUE(peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.2", "5004", alawSdp() }));

    LogCapture log;
    auto controller = radio1(peer.port(), QStringLiteral("127.0.0.3"));
    QSignalSpy failed(controller.get(), &Controller::sessionFailed);
    QSignalSpy complete(controller.get(), &Controller::sessionComplete);
    QSignalSpy connected(controller.get(), &Controller::connected);
    controller->mute(LEFT_CHANNEL, false);
    controller->adjustVolumeFactor(1, 0.5);
    ASSERT_TRUE(waitUntil([&] { return failed.count() >= 2; }));
    // The peer counts a connection when it reads it, which may come after the refusal is seen here.
    EXPECT_TRUE(peer.waitForAccepted(2, 5000)) << "each refusal is retried on a new connection";
    EXPECT_GE(connected.count(), 2);
    EXPECT_TRUE(peer.commandTexts().isEmpty()) << qPrintable(peer.commandTexts().join(QLatin1Char('|')));
    EXPECT_GE(
        log.messages(QtCriticalMsg)
            .filter(QStringLiteral("Default/radio1: the mixer refused the audio channel, no session request"))
            .size(),
        2);
    EXPECT_EQ(controller->channelId(), 0u);

    ASSERT_TRUE(audio.writeSettings("127.0.0.1", &error)) << qPrintable(error);
    quint16 rtp = 0;
    quint16 rtcp = 0;
    const QString request = nextCommand(peer);
    ASSERT_TRUE(unicastPorts(request, &rtp, &rtcp)) << qPrintable(request);
    EXPECT_NE(rtp, rtcp);
    const QStringList sockets = udpSockets();
    EXPECT_TRUE(sockets.contains(QStringLiteral("127.0.0.1:%1").arg(rtp)))
        << qPrintable(sockets.join(QLatin1Char(' ')));
    EXPECT_TRUE(sockets.contains(QStringLiteral("127.0.0.1:%1").arg(rtcp)));
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }));
    EXPECT_TRUE(controller->sessionId().startsWith(QLatin1Char('s'))) << qPrintable(controller->sessionId());
    EXPECT_NE(controller->channelId(), 0u);

    ASSERT_TRUE(outputRuns(audio.pulse));
    {
        // The server's own address is not the sender the reply named.
        MediaSender foreign;
        ASSERT_TRUE(foreign.start(MediaSender::alawTone(1250, 30, rtp, rtcp, QStringLiteral("127.0.0.3"))))
            << qPrintable(foreign.errorText());
        EXPECT_TRUE(playTone(MediaSender::alawTone(1000, 1.5, rtp, rtcp, QStringLiteral("127.0.0.2"))));
        EXPECT_TRUE(playedOut(audio.pulse, 1000, 300));
        controller->adjustVolumeFactor(1, 1.0);
        controller->mute(RIGHT_CHANNEL, false);
        EXPECT_TRUE(playTone(MediaSender::alawTone(750, 1.5, rtp, rtcp, QStringLiteral("127.0.0.2"))));
        EXPECT_TRUE(playedOut(audio.pulse, 750, 300));
    }

    controller->mute(RIGHT_CHANNEL, true);
    controller->adjustVolumeFactor(1, 0.5);
    EXPECT_EQ(controller->openSides(), 1);
    ASSERT_TRUE(peer.setSessionReply({ "ok", "t{n}", "224.0.0.0", "0", "239.255.0.1", "5004", alawSdp() }));
    ASSERT_TRUE(peer.closeConnections());
    ASSERT_TRUE(waitUntil([&] { return controller->channelId() == 0; })) << "removed on the disconnect";
    const QString again = nextCommand(peer);
    ASSERT_TRUE(unicastPorts(again, &rtp, &rtcp)) << qPrintable(again);
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 2; }));
    EXPECT_TRUE(controller->sessionId().startsWith(QLatin1Char('t')));
    {
        MediaSender foreign;
        ASSERT_TRUE(foreign.start(MediaSender::alawTone(1250, 30, rtp, rtcp, QStringLiteral("127.0.0.2"))))
            << qPrintable(foreign.errorText());
        EXPECT_TRUE(playTone(MediaSender::alawTone(500, 1.5, rtp, rtcp, QStringLiteral("127.0.0.3"))));
        EXPECT_TRUE(playedOut(audio.pulse, 500, 300));
    }
    const QVector<qint16> recorded = output(audio.pulse);

    const double full = heardLevel(toneWindows(recorded, 1, 750));
    ASSERT_GT(full, 1000.0) << recorded.size() << " samples written";
    EXPECT_NEAR(heardLevel(toneWindows(recorded, 0, 750)) / full, 1.0, 0.1) << "both ears at factor 1";
    EXPECT_NEAR(heardLevel(toneWindows(recorded, 0, 1000)) / full, 0.5, 0.06)
        << "the factor set before the channel";
    EXPECT_NEAR(heardLevel(toneWindows(recorded, 0, 500)) / full, 0.5, 0.06)
        << "the factor kept across the reconnect";
    // Tones that must not be heard stay below 5 %: the edges of a dropout in a neighbouring tone
    // leak about 2 % into their windows.
    const double unheard = 0.05 * full;
    EXPECT_LT(maximum(toneWindows(recorded, 1, 1000)), unheard) << "only the left ear was open";
    EXPECT_LT(maximum(toneWindows(recorded, 1, 500)), unheard) << "the right ear closed before the reconnect";
    EXPECT_LT(maximum(toneWindows(recorded, 0, 1250)), unheard) << "a sender the reply did not name";
    EXPECT_LT(maximum(toneWindows(recorded, 1, 1250)), unheard) << "a sender the reply did not name";

    // Any value but "multicast" selects unicast.
    for (const QByteArray word : { "unicast", "Unicast", "multicast2", "" }) {
        SCOPED_TRACE(word.constData());
        ASSERT_TRUE(
            writeWorkstationSettings(installation, "[ZOL_Interface]\nradioAddressType=" + word + "\n"));
        auto other = radio1(peer.port(), QStringLiteral("127.0.0.3"));
        EXPECT_TRUE(unicastPorts(nextCommand(peer), &rtp, &rtcp));
    }
}

// Multicast inside a namespace whose multicast route is loopback. The request names no ports; the
// reply's group is joined on its ports: "p" is RTP p and RTCP p + 1, "p-q" is p and q. A second
// "ok" on the connection replaces the channel (the first one's sockets are gone), and the group's
// tone plays on the ear opened before any channel. A group the mixer cannot join fails the session
// with a critical line and leaves no channel.
TEST(SoundControllerLive, MulticastJoinsTheRepliedGroup)
{
    if (runCurrentTestInNamespace([](NetworkNamespace& ns) { return ns.routeMulticastToLoopback(); }))
        return;
    *UserContext::getInstance() = QStringLiteral("Default");
    ScaledControllerIntervals intervals(60000);
    TestInstallation installation;
    StreamAudio audio;
    QString error;
    ASSERT_TRUE(audio.start(&error)) << qPrintable(error);
    ASSERT_TRUE(writeWorkstationSettings(installation, "[ZOL_Interface]\nradioAddressType=multicast\n"));
    MediaServerPeer peer;
    ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
    auto controller = radio1(peer.port());
    QSignalSpy complete(controller.get(), &Controller::sessionComplete);
    QSignalSpy failed(controller.get(), &Controller::sessionFailed);
    controller->mute(LEFT_CHANNEL, false);
    EXPECT_EQ(nextCommand(peer), QStringLiteral("session 224.0.0.0 \"0-0\" \"Default/radio1\" audio pid7"));
    EXPECT_EQ(controller->channelId(), 0u);

    const QString group = QStringLiteral("239.255.36.1");
    const quint16 p = FreePort::evenUdpPair();
    quint16 r = FreePort::evenUdpPair();
    while (r == p)
        r = FreePort::evenUdpPair();
    const quint16 s = quint16(r + 3);
    const QSet<quint16> ports { p, quint16(p + 1), r, s };
    const auto reply = [&](const QString& id, const QString& address, const QString& groupPorts) {
        return peer.sendLine(QStringLiteral("session: ok %1 %2 %3 127.0.0.1 5004 \"%4\"")
                                 .arg(id, address, groupPorts, alawSdp()));
    };
    ASSERT_TRUE(reply(QStringLiteral("s1"), group, QString::number(p)));
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 1; }));
    EXPECT_EQ(controller->sessionId(), QStringLiteral("s1"));
    EXPECT_NE(controller->channelId(), 0u);
    EXPECT_EQ(boundUdpPorts(ports), QSet<quint16>({ p, quint16(p + 1) }));

    ASSERT_TRUE(reply(QStringLiteral("s2"), group, QStringLiteral("%1-%2").arg(r).arg(s)));
    ASSERT_TRUE(waitUntil([&] { return complete.count() == 2; }));
    EXPECT_NE(controller->channelId(), 0u);
    // The mixer's ids are the channels' addresses, which it may give out anew at once (the plain
    // build's allocator does): the ports bound tell the new channel from the old one.
    EXPECT_EQ(boundUdpPorts(ports), QSet<quint16>({ r, s })) << "one channel after two replies";

    ASSERT_TRUE(outputRuns(audio.pulse));
    MediaSender::Options tone = MediaSender::alawTone(1000, 1.5, r, s, QStringLiteral("127.0.0.1"));
    tone.host = group;
    EXPECT_TRUE(playTone(tone));
    EXPECT_TRUE(playedOut(audio.pulse, 1000, 300));
    const QVector<qint16> recorded = output(audio.pulse);
    const double heard = heardLevel(toneWindows(recorded, 0, 1000));
    EXPECT_GT(heard, 1000.0);
    EXPECT_LT(maximum(toneWindows(recorded, 1, 1000)), 0.05 * heard);

    LogCapture log;
    ASSERT_TRUE(reply(QStringLiteral("s3"), QStringLiteral("no-group"), QString::number(p)));
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(complete.count(), 2);
    EXPECT_EQ(controller->channelId(), 0u);
    EXPECT_TRUE(boundUdpPorts(ports).isEmpty());
    EXPECT_EQ(log.messages(QtCriticalMsg)
                  .filter(QStringLiteral("Default/radio1: the mixer refused the multicast channel no-group"))
                  .size(),
        1);
}
