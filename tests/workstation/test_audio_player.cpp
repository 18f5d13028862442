// The audio player: its stream-info texts, its states and mute reasons; live, its sound controllers
// following the configuration simulator's tree to media-server peers; and its mute rules and ear
// routing heard through the process-wide Mixer on a playback player's channel and a live one.
#include "streams/AudioPlayer.h"
#include "streams/SoundController.h"

#include "StreamAudio.h"

#include "widgets/singlechannel.h"
#include "widgets/sumchannel.h"

#include "mixer/Mixer.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "MediaServerPeer.h"
#include "MixerOutput.h"
#include "TableRows.h"

#include "Configuration.h"
#include "NTPTimestamp.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

using workstation::AudioPlayer;
using workstation::MuteReason;
using workstation::SoundController;

namespace {

constexpr quint64 kUnixEpochInNtp = 2208988800ULL;

QString raw(quint64 unixSeconds, quint32 fraction = 0)
{
    return QString::number(((unixSeconds + kUnixEpochInNtp) << 32) | fraction);
}

QStringList path(const char* subtree, const char* user, const char* channel, const char* host)
{
    return { QLatin1String(subtree), QLatin1String(user), QLatin1String(channel), QLatin1String(host) };
}

ConfigValueForDataStream value(const QStringList& path, quint16 port)
{
    return ConfigValueForDataStream(path, QString::number(port));
}

bool writeWorkstationSettings(const QByteArray& text)
{
    QFile file(Configuration::makeDirectory(Configuration::getConfigurationDirectory(),
        QCoreApplication::applicationName() + QStringLiteral(".conf")));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString sessionOk(const QString& id)
{
    return QStringLiteral("session: ok %1 224.0.0.0 0 127.0.0.1 5004 \"%2\"").arg(id, alawSdp());
}

QStringList sortedHosts(const AudioPlayer& player)
{
    QStringList hosts = player.soundControllers().keys();
    hosts.sort();
    return hosts;
}

QList<int> typesOf(const AudioPlayer& player, const QString& host)
{
    QList<int> types;
    for (const QSharedPointer<SoundController>& controller : player.soundControllers().values(host))
        types.append(controller->channelType());
    std::sort(types.begin(), types.end());
    return types;
}

bool everyControllerHasFactors(const AudioPlayer& player, const QMap<int, double>& factors)
{
    for (const QSharedPointer<SoundController>& controller : player.soundControllers())
        if (controller->volumeFactors() != factors)
            return false;
    return !player.soundControllers().isEmpty();
}

int lastState(const QSignalSpy& states)
{
    return states.isEmpty() ? -1 : states.last().at(1).toInt();
}

QList<int> stateValues(const QSignalSpy& states)
{
    QList<int> out;
    for (const QList<QVariant>& signal : states)
        out.append(signal.at(1).toInt());
    return out;
}

// The configuration simulator serving a tree, this process's client on it (started by the test),
// and the Mixer on a private PulseAudio, whose settings go into the client's installation.
class LiveTree
{
public:
    ::testing::AssertionResult start(const QList<ConfigValueForDataStream>& contents)
    {
        sim.setContents(contents);
        if (!sim.start())
            return ::testing::AssertionFailure() << qPrintable(sim.errorString());
        env = std::make_unique<ConfigClientEnvironment>();
        if (!env->isValid())
            return ::testing::AssertionFailure() << "no client environment";
        env->useServers({ &sim });
        QString error;
        if (!audio.start(&error))
            return ::testing::AssertionFailure() << qPrintable(error);
        return ::testing::AssertionSuccess();
    }

    ConfigServiceSimulator sim;
    std::unique_ptr<ConfigClientEnvironment> env;
    StreamAudio audio;
};

} // namespace

// The mixer's stream-info text is two runs of digits joined by one hyphen, each a raw NTP time;
// anything else, digits beyond 64 bits included, leaves begin and end as they were.
TEST(AudioPlayerTest, StreamInfoTextsAndTheirTimes)
{
    struct Row
    {
        const char* name;
        QString info;
        bool matches;
        double begin;
        double end;
    };
    const Row rows[] = {
        { "the unset times", QStringLiteral("0-0"), true, 0.0, 0.0 },
        { "whole and half seconds", raw(1000000000) + QLatin1Char('-') + raw(1000000060, 0x80000000u), true,
            1000000000.0, 1000000060.5 },
        { "reverse order kept", raw(1700000000) + QLatin1Char('-') + raw(1600000000), true, 1700000000.0,
            1600000000.0 },
        { "one number", QStringLiteral("123"), false, 0, 0 },
        { "empty begin", QStringLiteral("-5"), false, 0, 0 },
        { "empty end", QStringLiteral("5-"), false, 0, 0 },
        { "empty text", QString(), false, 0, 0 },
        { "sign", QStringLiteral("+1-2"), false, 0, 0 },
        { "negative end", QStringLiteral("1--2"), false, 0, 0 },
        { "leading blank", QStringLiteral(" 1-2"), false, 0, 0 },
        { "trailing blank", QStringLiteral("1-2 "), false, 0, 0 },
        { "blank inside", QStringLiteral("1 -2"), false, 0, 0 },
        { "letters", QStringLiteral("1a-2"), false, 0, 0 },
        { "three numbers", QStringLiteral("1-2-3"), false, 0, 0 },
        { "beyond 64 bits", QStringLiteral("18446744073709551616-1"), false, 0, 0 },
    };
    forEachRow(rows, [](const Row& row) {
        double begin = -7.0;
        double end = -9.0;
        EXPECT_EQ(AudioPlayer::parseStreamInfo(row.info, &begin, &end), row.matches);
        EXPECT_DOUBLE_EQ(begin, row.matches ? row.begin : -7.0);
        EXPECT_DOUBLE_EQ(end, row.matches ? row.end : -9.0);
    });
}

// A playback player without channels: each verb sets its state with a signal (stop silently) while
// currentState says 0; a mute for a show or for no reason is ignored because nothing is open, a
// user or stream mute is stored and signalled but counts only once channels exist, and an unmute
// for a show does not lift it.
TEST(AudioPlayerTest, StatesAndMuteReasonsWithoutChannels)
{
    AudioPlayer player(QStringLiteral("rec1(S)"), QStringLiteral("rec1(S)"), QStringLiteral("grp"),
        AudioPlayer::PlaybackMode, QStringLiteral("pid"), false);
    EXPECT_TRUE(player.hasNoChannels());
    EXPECT_EQ(player.currentState(), 0);
    EXPECT_EQ(player.getStream(), QStringLiteral("rec1(S)"));
    EXPECT_FALSE(player.followsSingleView());
    EXPECT_TRUE(player.soundControllers().isEmpty());

    QSignalSpy states(&player, &AudioPlayer::streamStateChanged);
    player.play(200);
    player.pause();
    player.standBy();
    player.play();
    player.stop(false);
    player.restart();
    EXPECT_EQ(stateValues(states), QList<int>({ 3, 2, 1, 3 }));
    for (const QList<QVariant>& signal : states)
        EXPECT_EQ(signal.at(0).toString(), QStringLiteral("rec1(S)"));
    EXPECT_EQ(player.currentState(), 0);

    QSignalSpy mutes(&player, &AudioPlayer::muteStateChanged);
    struct Row
    {
        const char* name;
        bool mute;
        MuteReason reason;
        int signal; // -1 none, else the muted flag it carries
        const char* log;
    };
    const Row rows[] = {
        { "show mute", true, workstation::ReasonShow, -1, "Already muted by user" },
        { "unspecified mute", true, workstation::ReasonUnspecified, -1, "Already muted by user" },
        { "user mute", true, workstation::ReasonUser, 1, nullptr },
        { "show unmute", false, workstation::ReasonShow, -1, "muted by user - ignore unmute by show" },
        { "unspecified unmute", false, workstation::ReasonUnspecified, -1,
            "muted by user - ignore unmute by show" },
        { "stream unmute", false, workstation::ReasonStream, 0, nullptr },
        { "stream mute", true, workstation::ReasonStream, 1, nullptr },
        { "user unmute", false, workstation::ReasonUser, 0, nullptr },
        { "show unmute when not muted", false, workstation::ReasonShow, 0, nullptr },
    };
    forEachRow(rows, [&](const Row& row) {
        LogCapture log;
        const int before = mutes.count();
        player.mute(row.mute, row.reason);
        if (row.signal < 0) {
            EXPECT_EQ(mutes.count(), before);
        } else {
            ASSERT_EQ(mutes.count(), before + 1);
            EXPECT_EQ(mutes.last().at(0).toBool(), row.signal == 1);
        }
        if (row.log) {
            const QString text = QStringLiteral("__MUTE rec1(S): %1").arg(QLatin1String(row.log));
            EXPECT_EQ(log.messages(QtDebugMsg).filter(text).size(), 1);
        }
        EXPECT_FALSE(player.isMuted()) << "no channels";
    });
}

// A live player keeps one sound controller per server value of its channel in the three channel
// subtrees of its user context, and follows changes: values of another context, channel, depth or
// subtree and "ZOL_MG_Origin" change nothing; a changed port replaces the server's controller; a
// deleted value drops only that server's controllers of that channel type. Voice radio reads the
// radio address type, announcement and video audio the video one. State 3 comes when every
// controller holds a session; a dropped media-server connection leaves it, the loss of the
// configuration service sets 0 and drops every controller, and its return makes them again. A
// factor set before any controller exists reaches every controller made later.
TEST(AudioPlayerLive, ControllersFollowTheConfigurationTree)
{
    *UserContext::getInstance() = QStringLiteral("Default");
    ScaledControllerIntervals intervals(60000);
    MediaServerPeer a, b, b2, c, d, e;
    ASSERT_TRUE(a.start(0, QStringLiteral("127.0.0.1"))) << qPrintable(a.errorText());
    ASSERT_TRUE(b.start(0, QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(b2.start(0, QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(c.start(0, QStringLiteral("127.0.0.3")));
    ASSERT_TRUE(d.start(0, QStringLiteral("127.0.0.4")));
    ASSERT_TRUE(e.start(0, QStringLiteral("127.0.0.1")));
    const QStringList okReply { "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", alawSdp() };
    ASSERT_TRUE(a.setSessionReply(okReply));
    ASSERT_TRUE(b2.setSessionReply(okReply));

    LiveTree tree;
    ASSERT_TRUE(tree.start({
        value(path("ActiveAVChannels", "Default", "cam1", "127.0.0.1"), a.port()),
        value(path("ActiveAVChannels", "Default", "cam1", "127.0.0.2"), b.port()),
        ConfigValueForDataStream(
            path("ActiveAVChannels", "Default", "cam1", "ZOL_MG_Origin"), QStringLiteral("mg1")),
        value(path("ActiveAVChannels", "Default", "cam1", "127.0.0.3") << QStringLiteral("deeper"), c.port()),
        value({ "ActiveAVChannels", "Default", "127.0.0.3" }, c.port()),
        value(path("ActiveAVChannels", "Other", "cam1", "127.0.0.3"), c.port()),
        value(path("ActiveAVChannels", "Default", "cam2", "127.0.0.3"), c.port()),
        value(path("ActiveVideoChannels", "Default", "cam1", "127.0.0.3"), c.port()),
    }));
    ConfigServiceSimulator& sim = tree.sim;
    ASSERT_TRUE(
        writeWorkstationSettings("[ZOL_Interface]\nradioAddressType=multicast\nvideoAddressType=unicast\n"));

    AudioPlayer player(QStringLiteral("cam1"), QStringLiteral("cam1 stream"), QStringLiteral("LIVE"),
        AudioPlayer::LiveMode, QStringLiteral("pid9"), true);
    QSignalSpy states(&player, &AudioPlayer::streamStateChanged);
    player.adjustVolumeFactor(0.5, 1);
    const QMap<int, double> factors { { 1, 0.5 } };
    EXPECT_TRUE(player.soundControllers().isEmpty()) << "not connected to the configuration service";
    EXPECT_EQ(player.currentState(), 0);

    ASSERT_TRUE(tree.env->startClient());
    static const QRegularExpression unicast(
        QStringLiteral("^session 127\\.0\\.0\\.1 \"\\d+-\\d+\" \"Default/cam1\" audio pid9$"));
    MediaServerPeer::Line line;
    ASSERT_TRUE(a.waitForLine(QStringLiteral("session "), &line));
    EXPECT_TRUE(unicast.match(line.text()).hasMatch()) << qPrintable(line.text());
    ASSERT_TRUE(b.waitForLine(QStringLiteral("session "), &line));
    EXPECT_TRUE(unicast.match(line.text()).hasMatch()) << qPrintable(line.text());
    EXPECT_EQ(sortedHosts(player), QStringList({ "127.0.0.1", "127.0.0.2" }));
    EXPECT_EQ(typesOf(player, QStringLiteral("127.0.0.1")), QList<int>({ 2 }));
    EXPECT_TRUE(everyControllerHasFactors(player, factors));
    EXPECT_EQ(player.currentState(), 1);

    const auto sessionOf = [&](const QString& host) {
        const QList<QSharedPointer<SoundController>> list = player.soundControllers().values(host);
        return list.size() == 1 ? list.first()->sessionId()
                                : QStringLiteral("<%1 controllers>").arg(list.size());
    };
    ASSERT_TRUE(waitUntil([&] { return sessionOf(QStringLiteral("127.0.0.1")) == QLatin1String("s1"); }));
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(states.isEmpty()) << "the second server has no session yet";
    ASSERT_TRUE(b.sendLine(sessionOk(QStringLiteral("b1"))));
    ASSERT_TRUE(waitUntil([&] { return states.size() == 1; }));
    EXPECT_EQ(states.last().at(0).toString(), QStringLiteral("cam1 stream"));
    EXPECT_EQ(lastState(states), 3);
    EXPECT_EQ(player.currentState(), 3);

    // Changes that are not this player's, then two that are: a radio server (multicast by the radio
    // address type) and an announcement server on the host of the first video-audio server.
    sim.setValue(path("ActiveAVChannels", "Other", "cam1", "127.0.0.3"), QString::number(c.port() + 1));
    sim.setValue(path("ActiveAVChannels", "Default", "cam1", "ZOL_MG_Origin"), QStringLiteral("mg2"));
    sim.setValue(path("ActiveAVChannels", "Default", "cam1", "127.0.0.3") << QStringLiteral("deeper"),
        QString::number(c.port() + 1));
    sim.setValue({ "ActiveAVChannels", "Default", "127.0.0.3" }, QString::number(c.port() + 1));
    sim.setValue(path("ActiveAVChannels", "Default", "cam2", "127.0.0.3"), QString::number(c.port() + 1));
    sim.setValue(path("ActiveVideoChannels", "Default", "cam1", "127.0.0.3"), QString::number(c.port() + 1));
    sim.setValue(path("ActiveAVChannels", "Default", "Cam1", "127.0.0.3"), QString::number(c.port()));
    sim.setValue(path("ActiveRtChannels", "Default", "cam1", "127.0.0.4"), QString::number(d.port()));
    sim.setValue(
        path("ActiveAnnouncementChannels", "Default", "cam1", "127.0.0.1"), QString::number(e.port()));
    ASSERT_TRUE(d.waitForLine(QStringLiteral("session "), &line));
    EXPECT_EQ(line.text(), QStringLiteral("session 224.0.0.0 \"0-0\" \"Default/cam1\" audio pid9"));
    ASSERT_TRUE(e.waitForLine(QStringLiteral("session "), &line));
    EXPECT_TRUE(unicast.match(line.text()).hasMatch()) << qPrintable(line.text());
    EXPECT_EQ(c.acceptedCount(), 0);
    EXPECT_EQ(sortedHosts(player), QStringList({ "127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.4" }));
    EXPECT_EQ(typesOf(player, QStringLiteral("127.0.0.1")), QList<int>({ 1, 2 }));
    EXPECT_EQ(typesOf(player, QStringLiteral("127.0.0.4")), QList<int>({ 0 }));
    EXPECT_TRUE(everyControllerHasFactors(player, factors));

    sim.deleteValues({ path("ActiveAVChannels", "Default", "cam1", "127.0.0.1") });
    ASSERT_TRUE(waitUntil([&] { return a.openCount() == 0; }));
    EXPECT_EQ(typesOf(player, QStringLiteral("127.0.0.1")), QList<int>({ 1 }));
    EXPECT_EQ(e.openCount(), 1);
    sim.deleteValues({ path("ActiveRtChannels", "Default", "cam1", "127.0.0.4"),
        path("ActiveAnnouncementChannels", "Default", "cam1", "127.0.0.1") });
    ASSERT_TRUE(waitUntil([&] { return d.openCount() == 0 && e.openCount() == 0; }));
    EXPECT_EQ(sortedHosts(player), QStringList({ "127.0.0.2" }));

    const int before = states.size();
    sim.setValue(path("ActiveAVChannels", "Default", "cam1", "127.0.0.2"), QString::number(b2.port()));
    ASSERT_TRUE(waitUntil([&] { return b.openCount() == 0 && b2.openCount() == 1; }));
    EXPECT_EQ(sortedHosts(player), QStringList({ "127.0.0.2" }));
    ASSERT_TRUE(waitUntil([&] { return states.size() == before + 1; }));
    EXPECT_EQ(lastState(states), 3);
    EXPECT_TRUE(everyControllerHasFactors(player, factors));

    // The media server drops the connection: the controller reconnects, the state stays.
    ASSERT_TRUE(b2.closeConnections());
    ASSERT_TRUE(waitUntil([&] { return b2.acceptedCount() == 2 && states.size() == before + 2; }));
    EXPECT_EQ(stateValues(states).mid(before), QList<int>({ 3, 3 }));

    sim.stop();
    ASSERT_TRUE(waitUntil([&] { return states.size() == before + 3; }));
    EXPECT_EQ(lastState(states), 0);
    EXPECT_TRUE(player.soundControllers().isEmpty());
    EXPECT_EQ(player.currentState(), 0);
    ASSERT_TRUE(waitUntil([&] { return b2.openCount() == 0; }));
    ASSERT_TRUE(sim.restart()) << qPrintable(sim.errorString());
    ASSERT_TRUE(waitUntil([&] { return states.size() == before + 4; }));
    EXPECT_EQ(lastState(states), 3);
    EXPECT_EQ(sortedHosts(player), QStringList({ "127.0.0.2" }));
    EXPECT_TRUE(everyControllerHasFactors(player, factors));
    EXPECT_EQ(b2.openCount(), 1);
    EXPECT_EQ(c.acceptedCount(), 0);
}

// The mute rules heard on both kinds of player at once: a playback player on a channel the test
// made (500 Hz) and a live player on its controller's channel (1000 Hz). A playback player opens
// nothing on its own, so it ignores mutes for a show or for no reason; a user or stream mute holds
// against an unmute for a show; with any single-ear usage an unmute opens only the sum ear; the
// volume factor reaches both; and a live player muted by the user stays silent on the channel its
// controller makes after a reconnect, also when a single-ear unmute once opened one side.
TEST(AudioPlayerLive, MuteRulesAndEarsAreHeard)
{
    *UserContext::getInstance() = QStringLiteral("Default");
    ScaledControllerIntervals intervals(60000);
    MediaServerPeer peer;
    ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
    ASSERT_TRUE(peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", alawSdp() }));
    LiveTree tree;
    ASSERT_TRUE(tree.start({ value(path("ActiveAVChannels", "Default", "cam1", "127.0.0.1"), peer.port()) }));
    ASSERT_TRUE(tree.env->startClient());

    ::Mixer* mixer = workstation::Mixer::getInstance();
    quint16 pbRtp = 0;
    quint16 pbRtcp = 0;
    QHostAddress local;
    const quint64 channel
        = mixer->addUnicastRtpChannel(QStringLiteral("LIVE"), pbRtp, pbRtcp, QString(), &local, 1.0);
    ASSERT_NE(channel, 0u);
    mixer->setSdpFile(channel, alawSdp());
    mixer->setSenderAddress(channel, QHostAddress(QStringLiteral("127.0.0.1")));

    AudioPlayer playback(QStringLiteral("rec1(S)"), QStringLiteral("rec1(S)"), QStringLiteral("nosuch"),
        AudioPlayer::PlaybackMode, QStringLiteral("pid8"), true);
    QSignalSpy pbMutes(&playback, &AudioPlayer::muteStateChanged);
    playback.mute(true, workstation::ReasonUser);
    EXPECT_FALSE(playback.isMuted()) << "no channel yet";
    EXPECT_EQ(playback.currentState(), 0);
    playback.addChannel(channel);
    EXPECT_TRUE(playback.isMuted()) << "the stored reason counts once a channel exists";
    EXPECT_EQ(playback.currentState(), 1);

    AudioPlayer live(QStringLiteral("cam1"), QStringLiteral("cam1"), QStringLiteral("LIVE"),
        AudioPlayer::LiveMode, QStringLiteral("pid9"), true);
    QSignalSpy lvMutes(&live, &AudioPlayer::muteStateChanged);
    QSignalSpy lvStates(&live, &AudioPlayer::streamStateChanged);
    static const QRegularExpression request(QStringLiteral("^session 127\\.0\\.0\\.1 \"(\\d+)-(\\d+)\" "));
    MediaServerPeer::Line line;
    ASSERT_TRUE(peer.waitForLine(QStringLiteral("session "), &line));
    QRegularExpressionMatch ports = request.match(line.text());
    ASSERT_TRUE(ports.hasMatch()) << qPrintable(line.text());
    ASSERT_TRUE(waitUntil([&] { return lastState(lvStates) == 3; }));
    ASSERT_EQ(lvMutes.count(), 1) << "the connect opened the controller";
    EXPECT_FALSE(lvMutes.last().at(0).toBool());

    auto pbTone = std::make_unique<MediaSender>();
    ASSERT_TRUE(pbTone->start(MediaSender::alawTone(500, 120, pbRtp, pbRtcp, QStringLiteral("127.0.0.1"))));
    auto lvTone = std::make_unique<MediaSender>();
    ASSERT_TRUE(lvTone->start(MediaSender::alawTone(1000, 120, quint16(ports.captured(1).toUInt()),
        quint16(ports.captured(2).toUInt()), QStringLiteral("127.0.0.1"))));
    ASSERT_TRUE(MixerOutput::outputRuns(tree.audio.pulse));

    enum Kind
    {
        Mute,
        Volume,
        Reconnect
    };
    struct Row
    {
        const char* name;
        Kind kind;
        bool mute;
        MuteReason reason;
        double factor;
        int single; // 0 none, 1 voice radio, 2 announcement, 3 intercom
        int sumSide;
        double pb[2]; // left and right level, as a share of the first row's
        double lv[2];
        int pbSignal; // -1 none, else the muted flag it carries
        int lvSignal;
    };
    using workstation::ReasonShow;
    using workstation::ReasonStream;
    using workstation::ReasonUnspecified;
    using workstation::ReasonUser;
    const Row rows[] = {
        { "user unmute", Mute, false, ReasonUser, 0, 0, 2, { 1, 1 }, { 1, 1 }, 0, 0 },
        { "show mute", Mute, true, ReasonShow, 0, 0, 2, { 1, 1 }, { 0, 0 }, -1, 1 },
        { "unspecified mute", Mute, true, ReasonUnspecified, 0, 0, 2, { 1, 1 }, { 0, 0 }, -1, -1 },
        { "show unmute", Mute, false, ReasonShow, 0, 0, 2, { 1, 1 }, { 1, 1 }, 0, 0 },
        { "stream mute", Mute, true, ReasonStream, 0, 0, 2, { 0, 0 }, { 0, 0 }, 1, 1 },
        { "show unmute held", Mute, false, ReasonShow, 0, 0, 2, { 0, 0 }, { 0, 0 }, -1, -1 },
        { "unspecified unmute held", Mute, false, ReasonUnspecified, 0, 0, 2, { 0, 0 }, { 0, 0 }, -1, -1 },
        { "stream unmute", Mute, false, ReasonStream, 0, 0, 2, { 1, 1 }, { 1, 1 }, 0, 0 },
        { "half volume", Volume, false, ReasonUser, 0.5, 0, 2, { 0.5, 0.5 }, { 0.5, 0.5 }, -1, -1 },
        { "full volume", Volume, false, ReasonUser, 1.0, 0, 2, { 1, 1 }, { 1, 1 }, -1, -1 },
        { "user mute", Mute, true, ReasonUser, 0, 0, 2, { 0, 0 }, { 0, 0 }, 1, 1 },
        { "radio single ear, sum left", Mute, false, ReasonUser, 0, 1, 1, { 1, 0 }, { 1, 0 }, 0, 0 },
        { "announcement single ear, sum right", Mute, false, ReasonUser, 0, 2, 2, { 0, 1 }, { 0, 1 }, 0, 0 },
        { "intercom single ear, sum left", Mute, false, ReasonUser, 0, 3, 1, { 1, 0 }, { 1, 0 }, 0, 0 },
        { "both ears again", Mute, false, ReasonUser, 0, 0, 1, { 1, 1 }, { 1, 1 }, 0, 0 },
        { "user mute before the reconnect", Mute, true, ReasonUser, 0, 0, 1, { 0, 0 }, { 0, 0 }, 1, 1 },
        { "reconnect", Reconnect, false, ReasonUser, 0, 0, 1, { 0, 0 }, { 0, 0 }, -1, -1 },
        { "user unmute on the new channel", Mute, false, ReasonUser, 0, 0, 1, { 1, 1 }, { 1, 1 }, 0, 0 },
    };
    double pbRef[2] = { 0, 0 };
    double lvRef[2] = { 0, 0 };
    const auto checkSignal = [](const QSignalSpy& spy, int before, int expected) {
        if (expected < 0) {
            EXPECT_EQ(spy.count(), before);
            return;
        }
        ASSERT_EQ(spy.count(), before + 1);
        EXPECT_EQ(spy.last().at(0).toBool(), expected == 1);
    };
    const auto checkLevel = [](double level, double reference, double expected, const char* what) {
        if (expected == 0) {
            EXPECT_LT(level, 0.05 * reference) << what;
        } else {
            EXPECT_NEAR(level / reference, expected, 0.12) << what;
        }
    };
    forEachRow(rows, [&](const Row& row) {
        const int pbBefore = pbMutes.count();
        const int lvBefore = lvMutes.count();
        SingleChannel* single = SingleChannel::getInstance();
        single->radioSingleUsed = row.single == 1;
        single->announcementSingleUsed = row.single == 2;
        single->intercomConferenceActive = row.single == 3;
        SumChannel::getInstance()->side = row.sumSide;
        if (row.kind == Volume) {
            playback.adjustVolumeFactor(row.factor, 1);
            live.adjustVolumeFactor(row.factor, 1);
        } else if (row.kind == Mute) {
            playback.mute(row.mute, row.reason);
            live.mute(row.mute, row.reason);
        } else {
            const int accepted = peer.acceptedCount();
            const int complete = lvStates.count();
            ASSERT_TRUE(peer.closeConnections());
            ASSERT_TRUE(peer.waitForLine(
                [&](const MediaServerPeer::Line& l) {
                    return l.connection >= accepted && l.text().startsWith(QLatin1String("session "));
                },
                &line));
            ports = request.match(line.text());
            ASSERT_TRUE(ports.hasMatch()) << qPrintable(line.text());
            ASSERT_TRUE(waitUntil([&] { return lvStates.count() > complete && lastState(lvStates) == 3; }));
            lvTone = std::make_unique<MediaSender>();
            ASSERT_TRUE(lvTone->start(MediaSender::alawTone(1000, 120, quint16(ports.captured(1).toUInt()),
                quint16(ports.captured(2).toUInt()), QStringLiteral("127.0.0.1"))));
            waitUntil([] { return false; }, 700);
        }
        checkSignal(pbMutes, pbBefore, row.pbSignal);
        checkSignal(lvMutes, lvBefore, row.lvSignal);
        const bool pbSilent = row.pb[0] == 0 && row.pb[1] == 0;
        const bool lvSilent = row.lv[0] == 0 && row.lv[1] == 0;
        EXPECT_EQ(playback.isMuted(), pbSilent);
        EXPECT_EQ(live.isMuted(), lvSilent);

        double pb[2] = {};
        double lv[2] = {};
        const auto measure = [&] {
            QVector<qint16> now;
            if (!MixerOutput::recentOutput(tree.audio.pulse, 500, 300, &now))
                return false;
            for (int side : { 0, 1 }) {
                pb[side] = MixerOutput::maximum(MixerOutput::toneWindows(now, side, 500));
                lv[side] = MixerOutput::maximum(MixerOutput::toneWindows(now, side, 1000));
            }
            return true;
        };
        if (pbRef[0] == 0) {
            // The first row is the reference: all four play once both senders have started.
            const auto allHeard = [&] { return std::min({ pb[0], pb[1], lv[0], lv[1] }) > 1000.0; };
            for (int attempt = 0; attempt < 30 && !allHeard(); ++attempt)
                ASSERT_TRUE(measure());
            ASSERT_TRUE(allHeard()) << pb[0] << " " << pb[1] << " " << lv[0] << " " << lv[1];
            ASSERT_TRUE(measure()) << "the next stretch, clear of the tones' onsets";
            std::copy(pb, pb + 2, pbRef);
            std::copy(lv, lv + 2, lvRef);
        } else {
            ASSERT_TRUE(measure());
        }
        for (int side : { 0, 1 }) {
            SCOPED_TRACE(side == 0 ? "left" : "right");
            checkLevel(pb[side], pbRef[side], row.pb[side], "playback");
            checkLevel(lv[side], lvRef[side], row.lv[side], "live");
        }
    });
    SingleChannel::getInstance()->intercomConferenceActive = false;

    LogCapture log;
    double begin = -1;
    double end = -2;
    playback.getStreamRange(&begin, &end);
    EXPECT_EQ(begin, -1);
    EXPECT_EQ(end, -2);
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("StreamInfo has wrong format! ")).size(), 1);

    // stop with removal: the channel leaves the Mixer and its tone goes; the player still counts
    // it, and later mutes and factors leave its id alone.
    playback.stop(true);
    EXPECT_EQ(mixer->getSampleRateForChannel(channel), ~0u);
    EXPECT_FALSE(playback.hasNoChannels());
    EXPECT_EQ(playback.currentState(), 1);
    playback.mute(false, workstation::ReasonUser);
    playback.adjustVolumeFactor(0.5, 0);
    QVector<qint16> now;
    ASSERT_TRUE(MixerOutput::recentOutput(tree.audio.pulse, 500, 300, &now));
    EXPECT_LT(MixerOutput::maximum(MixerOutput::toneWindows(now, 0, 500)), 0.05 * pbRef[0]);
}
