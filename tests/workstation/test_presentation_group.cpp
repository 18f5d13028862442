// The presentation group: its stream ids, recorded choices with their readiness and the dummy
// channel, the playback verbs heard through the process-wide Mixer, invalid sessions, and live
// choices with their mute rules; on the configuration, playback-server and media-server
// simulators, with the video dialog on an Xvfb of the suite's own.
#include "StreamWorld.h"

#include "streams/AudioPlayer.h"
#include "streams/PresentationGroup.h"
#include "streams/SoundController.h"
#include "streams/VideoDialog.h"

#include "widgets/streammapping.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "LogCapture.h"
#include "MixerOutput.h"
#include "PlaybackServerSimulator.h"
#include "TableRows.h"

#include "NTPTimestamp.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <limits>

using streamworld::GroupLines;
using streamworld::kT0;
using streamworld::seconds;
using workstation::AudioPlayer;
using workstation::PresentationGroup;
using workstation::StreamTracks;
using workstation::VideoGroup;

namespace {

constexpr int kNoSpeed = std::numeric_limits<int>::max();

QString at(double offset)
{
    return seconds(kT0 + offset);
}

// The seven lines of sendInfo(127) for one stream.
QStringList allLines(const QString& stream, const QString& range, const QString& pos, int state, int pint = 1,
    int mute = 0)
{
    return { QStringLiteral("range %1 %2").arg(stream, range), QStringLiteral("pos %1 %2").arg(stream, pos),
        QStringLiteral("speed %1 100").arg(stream), QStringLiteral("state %1 %2").arg(stream).arg(state),
        QStringLiteral("mode %1 %2 0").arg(stream).arg(pint), QStringLiteral("mute %1 %2").arg(stream).arg(mute),
        QStringLiteral("volume %1 1").arg(stream) };
}

double mixerPosition(const QString& group)
{
    return workstation::Mixer::getInstance()->getPlaybackStreamPosition(group).toUnixTime();
}

} // namespace

// Stream ids: the source kind from the first marker pattern that matches the whole id, the bare id
// trimmed; the markers removed anywhere in either case.
TEST(PresentationGroupIds, SourceKindsAndMarkers)
{
    struct Row
    {
        const char* name;
        const char* id;
        int kind;
        const char* bare;
        const char* removed;
    };
    const Row rows[] = {
        { "central", "cam7(S)", 1, "cam7", "cam7" },
        { "central, lower case", "cam7(s)", 1, "cam7", "cam7" },
        { "local, blank, lower case", "cam7 (l)", 2, "cam7", "cam7" },
        { "live", "cam7", 0, "cam7", "cam7" },
        { "text after the marker", "cam7(S) x", 1, "cam7", "cam7 x" },
        { "both markers: central wins", "a(L)b(S)", 1, "a(L)b", "ab" },
        { "local, the last marker", "a(L)b(L)", 2, "a(L)b", "ab" },
        { "blanks around", " cam7 (L) ", 2, "cam7", "cam7" },
        { "marker alone", "(S)", 1, "", "" },
        { "other letter", "cam7(x)", 0, "cam7(x)", "cam7(x)" },
        { "two letters", "cam7(SL)", 0, "cam7(SL)", "cam7(SL)" },
        { "live id kept with its blanks", " cam7 ", 0, " cam7 ", "cam7" },
        { "all streams", "*", 0, "*", "*" },
    };
    forEachRow(rows, [](const Row& row) {
        QString bare = QStringLiteral("unset");
        EXPECT_EQ(PresentationGroup::parseStreamSource(QString::fromUtf8(row.id), &bare), row.kind);
        EXPECT_EQ(bare, QString::fromUtf8(row.bare));
        EXPECT_EQ(PresentationGroup::removeSourceMarkers(QString::fromUtf8(row.id)), QString::fromUtf8(row.removed));
    });
}

namespace {

// Two central playback servers: A with the material of the streams below and entries of the forms
// a directory may hold, B with the second audio tracks of "two" and "cam2".
//   cam1: video:0 and audio:1 (1000 Hz)   two: audio:0 (500 Hz) on A, audio:1 on B
//   mute: video:0 only                    rec3: audio:0 only (1000 Hz)
//   cam2: video:0, audio:1 on A, audio:2 on B
class RecordedGroupTest : public streamworld::RecordedWorld
{
protected:
    void SetUp() override
    {
        RecordedWorld::SetUp();
        const streamworld::Material& m = *material();
        ASSERT_TRUE(serveCam1AndRec3(&a));
        ASSERT_TRUE(b.listen());
        a.addStream(QStringLiteral("two/audio:0"), m.tone500.units);
        a.addStream(QStringLiteral("mute/video:0"), m.video.units);
        a.addStream(QStringLiteral("cam2/video:0"), m.video.units);
        a.addStream(QStringLiteral("cam2/audio:1"), m.tone1000.units);
        a.setStreamList({ "cam1/video:0", "cam1/audio:1", "two/audio:0", "mute/video:0", "rec3/audio:0", "cam2/video:0",
            "cam2/audio:1", "odd/audio", "oddvideo:3", "odd/Audio:x", "odd/AUDIO:4", " odd /Video:7", "odd/data:9",
            "odd2/audio:5" });
        b.addStream(QStringLiteral("two/audio:1"), m.tone500.units);
        b.addStream(QStringLiteral("cam2/audio:2"), m.tone500.units);
        b.setPlaybackUsage(0);
        ASSERT_TRUE(startWorld({ configValue("ActivePlaybackSessions/Default/Arch1/127.0.0.1", QString::number(a.controlPort())),
            configValue("ActivePlaybackSessions/Default/Arch2/127.0.0.1", QString::number(b.controlPort())) }));
        ASSERT_TRUE(waitForTrackList(0, 16));
    }

    PresentationGroup* group(const QString& name, bool dialog = true)
    {
        groups.push_back(std::make_unique<PresentationGroup>(name, &mapping, dialog));
        return groups.back().get();
    }

    PlaybackServerSimulator a;
    PlaybackServerSimulator b;
    StreamMapping mapping;
    std::vector<std::unique_ptr<PresentationGroup>> groups;
};

// The unique tone heard now, left side, as an amplitude.
double heard(const PulseAudioHarness& pulse, double frequency)
{
    QVector<qint16> now;
    if (!MixerOutput::recentOutput(pulse, 400, 300, &now))
        return -1;
    return MixerOutput::maximum(MixerOutput::toneWindows(now, 0, frequency));
}

} // namespace

// The tracks of a stream in the central directory: entries without "/" or ":" or of another stream
// are left out; the kind is found in any letter case; the numbers are kept as the entries give them.
TEST_F(RecordedGroupTest, StreamTracksOfTheDirectory)
{
    struct Row
    {
        const char* name;
        const char* stream;
        QStringList audio;
        QStringList video;
    };
    const Row rows[] = {
        { "audio and video", "cam1", { "1" }, { "0" } },
        { "two audio tracks", "two", { "0", "1" }, {} },
        { "two audio tracks and video", "cam2", { "1", "2" }, { "0" } },
        { "odd entries", "odd", { "4", "x" }, { "7" } },
        { "unknown", "cam5", {}, {} },
        { "a prefix is no stream", "cam", {}, {} },
    };
    forEachRow(rows, [](const Row& row) {
        StreamTracks tracks = PresentationGroup::getStreamTracks(&workstation::getPlaybackInfo()[0], QString::fromUtf8(row.stream));
        tracks.audio.sort();
        EXPECT_EQ(tracks.audio, row.audio);
        EXPECT_EQ(tracks.video, row.video);
    });
}

// Readiness of recorded choices, one jump to the begin per choice, and the dummy channel: a stream
// with video and audio is ready after its audio session and its tile; the Mixer reports a stream's
// audio once, however many tracks it has (with or without video); video without audio is ready
// after the tile, on the dummy channel; an overview releasing its only stream with audio while a
// tile remains takes the dummy channel, "*" drops it.
TEST_F(RecordedGroupTest, ReadinessAndTheDummyChannel)
{
    PresentationGroup* d1 = group(QStringLiteral("d1"));
    GroupLines lines(d1);
    QSignalSpy ready(d1, &PresentationGroup::playbackSessionReady);
    int mixerReports = 0;
    QObject::connect(workstation::Mixer::getInstance(), &::Mixer::playbackSessionState, d1,
        [&](const QString& group, bool valid) { mixerReports += group == QLatin1String("d1") && valid; });
    LogCapture log;
    const auto jumps = [&] {
        return log.messages(QtDebugMsg).filter(QRegularExpression(QStringLiteral(" positionAbsolute d1 \\d+\\.\\d\\d$"))).size();
    };

    d1->chooseStream(QStringLiteral("cam1(S)"), false);
    EXPECT_EQ(d1->sourceKind(), 1);
    EXPECT_EQ(d1->mixerGroupName(), QStringLiteral("d1"));
    EXPECT_EQ(d1->pendingAudioSessions(), 1);
    EXPECT_FALSE(d1->isAudioReady());
    EXPECT_FALSE(d1->isVideoReady());
    EXPECT_EQ(d1->playCommand(), 0);
    EXPECT_EQ(d1->dummyChannel(), 0u);
    EXPECT_EQ(d1->dialog()->streams(), QStringList("cam1"));
    EXPECT_EQ(d1->audioPlayers().keys(), QStringList("cam1"));
    EXPECT_TRUE(d1->hasStream(QStringLiteral("cam1"), 1));
    EXPECT_FALSE(d1->hasStream(QStringLiteral("cam1"), 0)) << "another source kind";
    EXPECT_FALSE(d1->isEmpty());
    EXPECT_TRUE(lines.take().isEmpty());
    ASSERT_TRUE(ready.wait(20000));
    waitUntil([] { return false; }, 500);
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(ready.at(0), QVariantList({ "d1", true }));
    EXPECT_TRUE(d1->isAudioReady() && d1->isVideoReady());
    EXPECT_EQ(d1->pendingAudioSessions(), 0);
    EXPECT_EQ(jumps(), 1);
    EXPECT_TRUE(d1->hasPositionBeenSet());
    EXPECT_EQ(seconds(mixerPosition(QStringLiteral("d1"))), at(0));
    QStringList expected = { QStringLiteral("pos cam1 ") + at(0) };
    expected += allLines(QStringLiteral("cam1"), at(0) + ' ' + at(10), at(0), 0);
    EXPECT_EQ(lines.take(), expected);

    // Two audio tracks on two servers, no video: ready with the Mixer's one report of the stream.
    mixerReports = 0;
    d1->chooseStream(QStringLiteral("two(S)"), false);
    EXPECT_EQ(lines.of(QStringLiteral("state")), QStringList({ "state cam1 3" })) << "the release of the choice before";
    EXPECT_TRUE(d1->dialog()->streams().isEmpty());
    EXPECT_EQ(d1->pendingAudioSessions(), 1);
    EXPECT_TRUE(d1->isVideoReady());
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 2; }, 20000));
    EXPECT_EQ(mixerReports, 1);
    EXPECT_EQ(jumps(), 2);
    EXPECT_EQ(d1->dummyChannel(), 0u);

    // Two audio tracks and video: the stream's one report and the tile.
    mixerReports = 0;
    d1->chooseStream(QStringLiteral("cam2(S)"), false);
    EXPECT_EQ(d1->pendingAudioSessions(), 1);
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 3; }, 20000));
    EXPECT_EQ(mixerReports, 1);
    EXPECT_EQ(jumps(), 3);

    // Video without audio: on the dummy channel, ready with the tile.
    d1->chooseStream(QStringLiteral("mute(S)"), false);
    EXPECT_EQ(d1->pendingAudioSessions(), 0);
    EXPECT_TRUE(d1->isAudioReady());
    EXPECT_FALSE(d1->isVideoReady());
    EXPECT_NE(d1->dummyChannel(), 0u);
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 4; }, 20000));
    EXPECT_EQ(jumps(), 4);
    EXPECT_EQ(seconds(mixerPosition(QStringLiteral("d1"))), at(0)) << "the tile's begin, not the dummy's";
    EXPECT_EQ(d1->playCommand(), 0);

    // Audio alone: no dummy channel.
    d1->chooseStream(QStringLiteral("rec3(S)"), false);
    EXPECT_EQ(d1->dummyChannel(), 0u);
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 5; }, 20000));

    // An overview: the sessions of all its audio tracks and its tiles. Releasing the only stream
    // with audio while a tile remains keeps the clock on the dummy channel.
    VideoGroup overview(QStringLiteral("O"), { "cam1(S)", "mute(S)" }, false);
    d1->chooseStreamOverview(&overview, QString());
    EXPECT_EQ(d1->pendingAudioSessions(), 1);
    EXPECT_EQ(d1->dummyChannel(), 0u);
    QStringList players = d1->audioPlayers().keys();
    players.sort();
    EXPECT_EQ(players, QStringList({ "cam1", "mute" }));
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 6; }, 20000));
    d1->pint(false);
    lines.take();
    d1->releaseStream(QStringLiteral("cam1"));
    EXPECT_NE(d1->dummyChannel(), 0u);
    EXPECT_EQ(lines.of(QStringLiteral("state")), QStringList({ "state cam1 3" }));
    EXPECT_EQ(d1->dialog()->streams(), QStringList({ "cam1", "mute" })) << "the stopped tile keeps its cell";
    EXPECT_FALSE(d1->isEmpty());
    EXPECT_FALSE(d1->getPint()) << "a tile is left";
    lines.take();
    d1->releaseStream(QStringLiteral("*"));
    EXPECT_EQ(d1->dummyChannel(), 0u);
    EXPECT_EQ(lines.of(QStringLiteral("state")), QStringList({ "state mute 3" }));
    EXPECT_TRUE(d1->isEmpty());
    EXPECT_TRUE(d1->getPint());
    EXPECT_EQ(d1->playCommand(), 3);

    // An overview without any audio track is ready as soon as its tiles are.
    VideoGroup silent(QStringLiteral("S"), { "mute(S)" }, false);
    d1->chooseStreamOverview(&silent, QString());
    EXPECT_TRUE(d1->isAudioReady());
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 7; }, 20000));

    // A recorded stream the directory does not know: the dummy channel's serverless session
    // reports itself to the Mixer, so even this choice becomes ready.
    d1->chooseStream(QStringLiteral("nosuch(S)"), false);
    EXPECT_TRUE(d1->audioPlayers().value(QStringLiteral("nosuch"))->hasNoChannels());
    EXPECT_NE(d1->dummyChannel(), 0u);
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 8; }, 20000));
    EXPECT_EQ(lines.wrongDevices, 0);
}

// A group without a dialog: a recorded choice with video sends state 3 for the stream and keeps
// its audio player and channels; one without video plays its sound.
TEST_F(RecordedGroupTest, ChoicesWithoutADialog)
{
    PresentationGroup* audioOnly = group(QStringLiteral("a1"), false);
    GroupLines lines(audioOnly);
    audioOnly->chooseStream(QStringLiteral("cam1(S)"), false);
    EXPECT_EQ(lines.take(), QStringList({ "state cam1 3" }));
    ASSERT_EQ(audioOnly->audioPlayers().keys(), QStringList("cam1"));
    EXPECT_FALSE(audioOnly->audioPlayers().value(QStringLiteral("cam1"))->hasNoChannels());
    EXPECT_FALSE(audioOnly->isEmpty());
    EXPECT_EQ(audioOnly->dialog(), nullptr);
    EXPECT_EQ(audioOnly->getDialogState(), QString());
    EXPECT_EQ(audioOnly->deleteVideoProfile(), QStringList());

    audioOnly->chooseStream(QStringLiteral("rec3(S)"), false);
    QSignalSpy ready(audioOnly, &PresentationGroup::playbackSessionReady);
    ASSERT_TRUE(ready.wait(20000));
    audioOnly->play(100);
    EXPECT_TRUE(waitUntil([&] { return heard(audio.pulse, 1000) > 1000; }, 10000));
}

// The playback verbs on a recorded stream with video and audio, heard and seen: the speed kept by
// START without a speed, the Mixer clock moved by POSA while the tile follows, PAUSE holding the
// position and silencing the tone, a tile's mute lasting across pause and play, SPEED and MODE
// with only their lines, the dialog's volume in dB, the position timer, and the release.
TEST_F(RecordedGroupTest, PlaybackVerbsHeardAndSeen)
{
    PresentationGroup* d2 = group(QStringLiteral("d2"));
    d2->dialog()->show();
    GroupLines lines(d2);
    QSignalSpy ready(d2, &PresentationGroup::playbackSessionReady);
    d2->chooseStream(QStringLiteral("cam1(S)"), false);
    ASSERT_TRUE(ready.wait(20000));
    ASSERT_TRUE(MixerOutput::outputRuns(audio.pulse));
    const QSharedPointer<AudioPlayer> player = d2->audioPlayers().value(QStringLiteral("cam1"));
    ASSERT_TRUE(player);

    // A position interval on a stream standing by waits for play.
    lines.take();
    d2->setPositionUpdateInterval(QStringLiteral("cam1(S)"), 200);
    EXPECT_FALSE(d2->positionTimer().isActive());
    EXPECT_EQ(lines.take(), QStringList({ "pos cam1 " + at(0) }));
    EXPECT_EQ(d2->positionStreams(), QSet<QString>({ "cam1(S)" }));

    // START 200, then START without a speed: 200 kept, two seconds of media per second of output.
    d2->play(200);
    const QStringList started = lines.take();
    ASSERT_EQ(started.size(), 3);
    EXPECT_NEAR(started.at(0).mid(9).toDouble(), kT0, 0.1) << qPrintable(started.at(0));
    EXPECT_EQ(started.mid(1), QStringList({ "speed cam1 200", "state cam1 1" }));
    EXPECT_TRUE(d2->positionTimer().isActive());
    d2->play(kNoSpeed);
    EXPECT_EQ(d2->speed(), 200);
    EXPECT_EQ(lines.of(QStringLiteral("speed")), QStringList({ "speed cam1 200" }));
    const auto outputSeconds = [&] { return double(QFileInfo(audio.pulse.outputFile()).size()) / (48000 * 4); };
    ASSERT_TRUE(waitUntil([&] { return mixerPosition(QStringLiteral("d2")) > kT0 + 0.5; }));
    const double position0 = mixerPosition(QStringLiteral("d2"));
    const double output0 = outputSeconds();
    ASSERT_TRUE(waitUntil([&] { return outputSeconds() > output0 + 1.5; }));
    const double rate = (mixerPosition(QStringLiteral("d2")) - position0) / (outputSeconds() - output0);
    EXPECT_NEAR(rate, 2.0, 0.4);
    ASSERT_TRUE(waitUntil([&] { return lines.of(QStringLiteral("pos")).size() >= 3; }, 5000))
        << "position lines from the timer";

    // SPEED: only its line. Back at 100, POSA moves the Mixer clock; the tile follows it.
    d2->setPositionUpdateInterval(QStringLiteral("cam1(S)"), 0);
    lines.take();
    d2->setSpeed(150);
    EXPECT_EQ(lines.take(), QStringList({ "speed cam1 150" }));
    d2->setSpeed(kNoSpeed);
    EXPECT_EQ(lines.take(), QStringList({ "speed cam1 150" })) << "no speed given: the speed stays";
    d2->play(100);
    lines.take();
    d2->positionAbsolute(kT0 + 1.5);
    // The Mixer's clock runs on from the new position in its own thread.
    const QStringList jumped = lines.take();
    ASSERT_EQ(jumped.size(), 1);
    ASSERT_TRUE(jumped.first().startsWith(QStringLiteral("pos cam1 "))) << qPrintable(jumped.first());
    EXPECT_NEAR(jumped.first().mid(9).toDouble(), kT0 + 1.5, 0.1);
    EXPECT_NEAR(mixerPosition(QStringLiteral("d2")), kT0 + 1.5, 0.3);
    ASSERT_TRUE(waitUntil(
        [&] { return std::abs(d2->dialog()->currentPosition().toUnixTime() - mixerPosition(QStringLiteral("d2"))) < 0.5; },
        10000))
        << d2->dialog()->currentPosition().toUnixTime() - kT0;
    EXPECT_GT(heard(audio.pulse, 1000), 1000);

    // PAUSE: the position holds, the tone goes.
    lines.take();
    d2->pause();
    EXPECT_EQ(lines.of(QStringLiteral("state")), QStringList({ "state cam1 2" }));
    EXPECT_FALSE(d2->positionTimer().isActive());
    EXPECT_LT(heard(audio.pulse, 1000), 100);
    const double held = mixerPosition(QStringLiteral("d2"));
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(mixerPosition(QStringLiteral("d2")), held);

    // Muted by its tile: still muted after PAUSE and START; the tile's unmute brings it back.
    lines.take();
    emit d2->dialog()->muteStream(true, QStringLiteral("cam1(S)"));
    EXPECT_EQ(lines.take(), QStringList({ "mute cam1 1" }));
    d2->play(kNoSpeed);
    EXPECT_TRUE(player->isMuted());
    EXPECT_LT(heard(audio.pulse, 1000), 100);
    d2->pause();
    d2->play(kNoSpeed);
    EXPECT_TRUE(player->isMuted());
    EXPECT_LT(heard(audio.pulse, 1000), 100);
    emit d2->dialog()->muteStream(false, QStringLiteral("cam1(S)"));
    EXPECT_GT(heard(audio.pulse, 1000), 1000);

    // MODE: the range and mode lines, modeEnabled false.
    lines.take();
    d2->setMode(true, kT0 + 1, kT0 + 5);
    ASSERT_EQ(lines.texts.size(), 2);
    EXPECT_TRUE(lines.texts.at(0).startsWith(QStringLiteral("range cam1 "))) << qPrintable(lines.texts.at(0));
    EXPECT_EQ(lines.texts.at(1), QStringLiteral("mode cam1 1 0"));

    // The dialog's volume in dB: the factor on index 1 of the stream's player, no line.
    struct Volume
    {
        const char* name;
        int dB;
        double factor;
    };
    const Volume volumes[] = { { "0 dB", 0, 1.0 }, { "-20 dB", -20, 0.1 }, { "6 dB", 6, 1.9952623149688795 } };
    forEachRow(volumes, [&](const Volume& row) {
        lines.take();
        emit d2->dialog()->volumeChanged(row.dB, QStringLiteral("cam1(S)"));
        EXPECT_EQ(player->volumeFactors().keys(), QList<int>({ 1 }));
        EXPECT_DOUBLE_EQ(player->volumeFactors().value(1), row.factor);
        EXPECT_TRUE(lines.texts.isEmpty());
        emit d2->dialog()->reportVolumeChanged(row.dB, QStringLiteral("cam1(S)"));
        EXPECT_EQ(lines.take(), QStringList(QStringLiteral("user cam1 %1").arg(row.dB)));
    });
    EXPECT_EQ(d2->volumeFactor(), 1.0);
    d2->adjustVolumeFactor(0, 0.333333333);
    EXPECT_EQ(lines.take(), QStringList({ "volume cam1 0.333333" }));
    EXPECT_EQ(player->volumeFactors().value(0), 0.333333333);

    // The release: the state 3 line, pint back on, stopped.
    d2->pint(false);
    lines.take();
    d2->releaseStream(QStringLiteral("*"));
    EXPECT_EQ(lines.of(QStringLiteral("state")), QStringList({ "state cam1 3" }));
    EXPECT_TRUE(d2->getPint());
    EXPECT_EQ(d2->playCommand(), 3);
    EXPECT_TRUE(d2->isEmpty());
    EXPECT_TRUE(d2->audioPlayers().isEmpty());
    EXPECT_EQ(lines.wrongDevices, 0);
}

namespace {

// "cam0" to "cam3", each with its video on a server of its own and its audio on another, so that
// each side of each can fail alone.
class InvalidSessionTest : public streamworld::RecordedWorld
{
protected:
    void SetUp() override
    {
        RecordedWorld::SetUp();
        QList<ConfigValueForDataStream> contents;
        for (int i = 0; i < 4; ++i) {
            for (const bool audio : { false, true }) {
                PlaybackServerSimulator& server = servers[i][audio];
                ASSERT_TRUE(server.listen());
                server.addStream(QStringLiteral("cam%1/%2").arg(i).arg(audio ? "audio:1" : "video:0"),
                    audio ? material()->tone1000.units : material()->video.units);
                server.setPlaybackUsage(0);
                contents.append(configValue(QStringLiteral("ActivePlaybackSessions/Default/S%1%2/127.0.0.1").arg(i).arg(audio),
                    QString::number(server.controlPort())));
            }
        }
        ASSERT_TRUE(startWorld(contents));
        ASSERT_TRUE(waitForTrackList(0, 8));
    }

    PlaybackServerSimulator servers[4][2];
    StreamMapping mapping;
};

} // namespace

// An invalid audio or video session state releases everything, with state 3 lines unless the
// group is scripted.
TEST_F(InvalidSessionTest, ReleasesEverything)
{
    struct Row
    {
        const char* name;
        bool audioFails;
        bool scripted;
    };
    const Row rows[] = {
        { "audio", true, false },
        { "video", false, false },
        { "audio, scripted", true, true },
        { "video, scripted", false, true },
    };
    int i = 0;
    forEachRow(rows, [&](const Row& row) {
        const QString stream = QStringLiteral("cam%1").arg(i);
        PlaybackServerSimulator& failing = servers[i++][row.audioFails];
        PresentationGroup group(QStringLiteral("d9"), &mapping, true);
        GroupLines lines(&group);
        QSignalSpy ready(&group, &PresentationGroup::playbackSessionReady);
        group.chooseStream(stream + QStringLiteral("(S)"), stream, 1, false, row.scripted, false);
        ASSERT_TRUE(ready.wait(20000));
        ASSERT_FALSE(group.isEmpty());
        lines.take();
        failing.close();
        ASSERT_TRUE(waitUntil([&] { return group.isEmpty(); }, 20000));
        EXPECT_TRUE(group.audioPlayers().isEmpty());
        EXPECT_TRUE(group.dialog()->streams().isEmpty());
        EXPECT_EQ(group.playCommand(), 3);
        EXPECT_EQ(lines.of(QStringLiteral("state")), row.scripted ? QStringList() : QStringList({ "state " + stream + " 3" }));
    });
}

namespace {

// Live channels of the media-server peer: video tiles get SMPTE bars, audio sessions an "ok" with
// an A-law description. cam1 and cam2 are audio-video channels, cam3 a video channel whose audio is
// the radio channel radio1.
class LiveGroupTest : public streamworld::StreamWorld
{
protected:
    void SetUp() override
    {
        StreamWorld::SetUp();
        ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
        MediaServerPeer::VideoService service = MediaServerPeer::smpteBarsH264();
        service.videoOnly = true;
        ASSERT_TRUE(peer.serveVideo(service));
        ASSERT_TRUE(peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", alawSdp() }));
        const QString port = QString::number(peer.port());
        ASSERT_TRUE(startWorld({ configValue("ActiveAVChannels/Default/cam1/127.0.0.1", port),
            configValue("ActiveAVChannels/Default/cam2/127.0.0.1", port),
            configValue("ActiveVideoChannels/Default/cam3/127.0.0.1", port),
            configValue("ActiveVideoChannels/Default/cam3/ZOL_MG_Origin", QStringLiteral("mg7/radio1")),
            configValue("ActiveRtChannels/Default/radio1/127.0.0.1", port) }));
    }

    // The audio session requests the peer received, by their client id.
    QStringList audioRequests() const
    {
        return peer.commandTexts().filter(QRegularExpression(QStringLiteral("^session .* audio ")));
    }

    MediaServerPeer peer;
    StreamMapping mapping;
};

bool connected(const AudioPlayer& player)
{
    const auto controllers = player.soundControllers();
    return !controllers.isEmpty()
        && std::all_of(controllers.begin(), controllers.end(),
            [](const QSharedPointer<workstation::SoundController>& c) { return c->channelId() != 0; });
}

} // namespace

// Live choices: an audio-video channel gives one tile and one player with one presentation id and
// the seven lines; a radio channel alone keeps its own mute state whatever the flag; a video
// channel's audio is named by its origin; a live overview reports its audio-only streams and shows
// the others; the single view mutes the other video streams' audio until it ends, a tile's mute
// lasts across pause and play; without a dialog a video channel is state 3.
TEST_F(LiveGroupTest, ChoicesAndMuteRules)
{
    PresentationGroup live(QStringLiteral("live"), &mapping, true);
    GroupLines lines(&live);

    live.chooseStream(QStringLiteral("cam1"), false);
    EXPECT_EQ(live.sourceKind(), 0);
    EXPECT_EQ(live.mixerGroupName(), QStringLiteral("LIVE"));
    EXPECT_EQ(live.playCommand(), 1);
    EXPECT_EQ(live.dummyChannel(), 0u);
    EXPECT_EQ(live.dialog()->streams(), QStringList("cam1"));
    ASSERT_EQ(live.audioPlayers().keys(), QStringList("cam1"));
    const QSharedPointer<AudioPlayer> cam1 = live.audioPlayers().value(QStringLiteral("cam1"));
    EXPECT_TRUE(cam1->followsSingleView());
    const QStringList first = lines.take();
    ASSERT_EQ(first.size(), 7) << qPrintable(first.join('\n'));
    const QString now = seconds(double(QDateTime::currentSecsSinceEpoch()));
    EXPECT_TRUE(first.at(0).startsWith(QStringLiteral("range cam1 "))) << qPrintable(first.at(0));
    const QStringList range = first.at(0).split(' ');
    EXPECT_EQ(range.value(2), range.value(3)) << "live: both ends the current second";
    EXPECT_NEAR(range.value(2).toDouble(), now.toDouble(), 5);
    EXPECT_EQ(first.mid(2), allLines(QStringLiteral("cam1"), QString(), QString(), 0).mid(2));
    ASSERT_TRUE(peer.waitForVideoSessions(1));
    ASSERT_TRUE(waitUntil([&] { return audioRequests().size() == 1; }));
    EXPECT_EQ(audioRequests().first().split(' ').last(), peer.videoSessions().first().request.value(4))
        << "tile and sound of one presentation id";

    // A radio channel alone: its own mute state, whatever the flag says.
    live.chooseStream(QStringLiteral("radio1"), true);
    EXPECT_TRUE(live.dialog()->streams().isEmpty());
    ASSERT_EQ(live.audioPlayers().keys(), QStringList("radio1"));
    const QSharedPointer<AudioPlayer> radio = live.audioPlayers().value(QStringLiteral("radio1"));
    EXPECT_FALSE(radio->followsSingleView());
    ASSERT_TRUE(waitUntil([&] { return connected(*radio); }));
    EXPECT_FALSE(radio->isMuted());
    EXPECT_FALSE(live.isAllMuted());

    // A video channel whose audio is a radio channel: the flag mutes it; it does not follow the single view.
    live.chooseStream(QStringLiteral("cam3"), true);
    EXPECT_EQ(live.dialog()->streams(), QStringList("cam3"));
    ASSERT_EQ(live.audioPlayers().keys(), QStringList("cam3"));
    const QSharedPointer<AudioPlayer> cam3 = live.audioPlayers().value(QStringLiteral("cam3"));
    EXPECT_FALSE(cam3->followsSingleView());
    ASSERT_TRUE(waitUntil([&] { return connected(*cam3); }));
    EXPECT_TRUE(cam3->isMuted());
    EXPECT_TRUE(live.isAllMuted());
    EXPECT_TRUE(audioRequests().last().contains(QStringLiteral("\"Default/radio1\" audio ")))
        << qPrintable(audioRequests().last());

    // An overview: the radio channel reported and left out of the tiles.
    lines.take();
    VideoGroup overview(QStringLiteral("O"), { "cam1", "cam2", "radio1" }, false);
    live.chooseStreamOverview(&overview, QString());
    QStringList tiles = live.dialog()->streams();
    tiles.sort();
    EXPECT_EQ(tiles, QStringList({ "cam1", "cam2" }));
    QStringList players = live.audioPlayers().keys();
    players.sort();
    EXPECT_EQ(players, QStringList({ "cam1", "cam2", "radio1" }));
    const QStringList overviewLines = lines.take();
    EXPECT_EQ(overviewLines.filter(QRegularExpression(QStringLiteral("^\\w+ radio1 "))).size(), 7);
    EXPECT_EQ(overviewLines.filter(QRegularExpression(QStringLiteral("^\\w+ cam1 "))).size(), 7);
    const auto player = [&](const char* stream) { return live.audioPlayers().value(QLatin1String(stream)); };
    for (const char* stream : { "cam1", "cam2", "radio1" })
        ASSERT_TRUE(waitUntil([&] { return connected(*player(stream)); })) << stream;

    struct Step
    {
        const char* name;
        std::function<void()> act;
        bool cam1;
        bool cam2;
        bool radio1;
        bool lines; // the mute lines follow
    };
    VideoDialog* dialog = live.dialog();
    const Step steps[] = {
        { "single view of cam1", [&] { emit dialog->singleViewToggled(true, QStringLiteral("cam1")); }, false, true, false, true },
        { "cam1 muted by its tile", [&] { emit dialog->muteStream(true, QStringLiteral("cam1")); }, true, true, false, true },
        { "pause", [&] { live.pause(); }, true, true, true, false },
        { "play: the show's mutes lifted", [&] { live.play(100); }, true, false, false, false },
        { "single view again", [&] { emit dialog->singleViewToggled(true, QStringLiteral("cam1")); }, true, true, false, true },
        { "single view ends", [&] { emit dialog->singleViewToggled(false, QStringLiteral("cam1")); }, true, false, false, true },
        { "MUTE cam2 by the user", [&] { live.mute(true, QStringLiteral("cam2")); }, true, true, false, true },
        { "a show unmute keeps it", [&] { emit dialog->singleViewToggled(false, QStringLiteral("cam1")); }, true, true, false, true },
        { "MUTE * off", [&] { live.mute(false, QStringLiteral("*")); }, false, false, false, true },
        { "MUTE of a stream without player", [&] { live.mute(true, QStringLiteral("cam8")); }, false, false, false, true },
    };
    forEachRow(steps, [&](const Step& step) {
        lines.take();
        step.act();
        EXPECT_EQ(player("cam1")->isMuted(), step.cam1);
        EXPECT_EQ(player("cam2")->isMuted(), step.cam2);
        EXPECT_EQ(player("radio1")->isMuted(), step.radio1);
        // A tile's button that changes state reports itself as well: the same lines again.
        QStringList mutes = lines.of(QStringLiteral("mute"));
        mutes.sort();
        mutes.removeDuplicates();
        const QStringList expected = { QStringLiteral("mute cam1 %1").arg(int(step.cam1)),
            QStringLiteral("mute cam2 %1").arg(int(step.cam2)), QStringLiteral("mute radio1 %1").arg(int(step.radio1)) };
        EXPECT_EQ(mutes, step.lines ? expected : QStringList());
    });

    // Released: state 3 for every tile, then for every player.
    lines.take();
    live.releaseStream(QStringLiteral("*"));
    QStringList states = lines.of(QStringLiteral("state"));
    states.sort();
    EXPECT_EQ(states, QStringList({ "state cam1 3", "state cam1 3", "state cam2 3", "state cam2 3", "state radio1 3" }));
    EXPECT_EQ(live.playCommand(), 3);

    // Without a dialog.
    PresentationGroup bare(QStringLiteral("bare"), &mapping, false);
    GroupLines bareLines(&bare);
    bare.chooseStream(QStringLiteral("cam1"), false);
    EXPECT_EQ(bareLines.take(), QStringList({ "state cam1 3" }));
    EXPECT_TRUE(bare.audioPlayers().isEmpty());
    bare.chooseStream(QStringLiteral("radio1"), false);
    EXPECT_EQ(bareLines.take().size(), 7);
    EXPECT_EQ(lines.wrongDevices + bareLines.wrongDevices, 0);
}
