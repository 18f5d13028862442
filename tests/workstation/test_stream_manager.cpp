// The stream manager: the stream control rule and the stream lines it builds, byte for byte, for
// dialog ids without a group, for the local record, and for presentation groups of live and
// recorded streams on the configuration, media-server and playback-server simulators, with the
// video dialogs on an Xvfb of the suite's own.
#include "StreamWorld.h"

#include "streams/AudioPlayer.h"
#include "streams/PresentationGroup.h"
#include "streams/StreamManager.h"
#include "streams/VideoDialog.h"

#include "widgets/streammapping.h"
#include "widgets/sumchannel.h"

#include "LogCapture.h"
#include "PlaybackServerSimulator.h"
#include "TableRows.h"
#include "TestInstallation.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

using streamworld::kT0;
using workstation::PresentationGroup;
using workstation::StreamManager;
using workstation::VideoGroup;

namespace {

// Every line of a stream manager, in order.
class Lines
{
public:
    explicit Lines(StreamManager* manager)
    {
        QObject::connect(manager, &StreamManager::rcpMessage, [this](const QString& line) { texts.append(line); });
    }
    QStringList take() { return std::exchange(texts, {}); }
    QStringList starting(const QString& prefix) const { return texts.filter(QRegularExpression(QLatin1Char('^') + prefix)); }

    QStringList texts;
};

QString at(double offset)
{
    return streamworld::seconds(kT0 + offset);
}

} // namespace

// Without any group: every StreamControl verb and the release answer a stream no group holds with
// the 223 line of the ids as received; "LOCAL_RECORD" takes only its own verbs and reports its
// chosen stream without a marker of its own; a script start without a group sends 231; the other
// script slots and an empty overview send nothing.
TEST(StreamManagerTest, LinesWithoutGroups)
{
    TestInstallation installation;
    *UserContext::getInstance() = QStringLiteral("Default");
    StreamMapping mapping;
    StreamManager manager(&mapping);
    EXPECT_TRUE(manager.dialogIds().isEmpty()) << "no \"VideoWindows\" settings";
    Lines lines(&manager);

    using Verb = std::function<void(StreamManager&, const QString&, const QString&)>;
    struct Row
    {
        const char* name;
        Verb verb;
        bool localRecordVerb;
    };
    const Row rows[] = {
        { "STRW", [](StreamManager& m, const QString& d, const QString& s) { m.rewindSingleStep(d, s); }, false },
        { "STFW", [](StreamManager& m, const QString& d, const QString& s) { m.forwardSingleStep(d, s); }, false },
        { "ZOOM", [](StreamManager& m, const QString& d, const QString& s) { m.adjustCamera(d, s, "ZOOM 1 2"); }, false },
        { "POSR", [](StreamManager& m, const QString& d, const QString& s) { m.positionRelative(d, s, 5); }, false },
        { "PINT", [](StreamManager& m, const QString& d, const QString& s) { m.pint(d, s, 0); }, false },
        { "SPEED", [](StreamManager& m, const QString& d, const QString& s) { m.setSpeed(d, s, 200); }, false },
        { "HTO", [](StreamManager& m, const QString& d, const QString& s) { m.hideTextOverlay(d, "t", s); }, false },
        { "VOLF", [](StreamManager& m, const QString& d, const QString& s) { m.adjustVolumeFactor(d, s, 0.5); }, false },
        { "STO", [](StreamManager& m, const QString& d, const QString& s) { m.showTextOverlay(d, "t", s); }, false },
        { "MUTE", [](StreamManager& m, const QString& d, const QString& s) { m.mute(d, s, 1); }, false },
        { "PAUSE", [](StreamManager& m, const QString& d, const QString& s) { m.pause(d, s); }, true },
        { "STOP", [](StreamManager& m, const QString& d, const QString& s) { m.stop(d, s); }, true },
        { "START", [](StreamManager& m, const QString& d, const QString& s) { m.play(d, s, 100); }, true },
        { "POSA", [](StreamManager& m, const QString& d, const QString& s) { m.positionAbsolute(d, s, kT0); }, true },
        { "POSU", [](StreamManager& m, const QString& d, const QString& s) { m.setPositionUpdateInterval(d, s, 100); }, true },
        { "MODE", [](StreamManager& m, const QString& d, const QString& s) { m.setMode(d, s, 1, kT0, kT0 + 1); }, true },
        { "ReleaseStream", [](StreamManager& m, const QString& d, const QString& s) { m.releaseStream(d, s); }, true },
    };
    forEachRow(rows, [&](const Row& row) {
        row.verb(manager, QStringLiteral("d"), QStringLiteral("x"));
        EXPECT_EQ(lines.take(), QStringList(QStringLiteral("223 \"x\" \"d\" 3 STREAMSTATE")));
        // Ids are sent as received: no trimming, no marker parsing, no placeholder filled twice.
        row.verb(manager, QStringLiteral(" d%1 "), QStringLiteral("a%2b(s)*"));
        EXPECT_EQ(lines.take(), QStringList(QStringLiteral("223 \"a%2b(s)*\" \" d%1 \" 3 STREAMSTATE")));
        if (!row.localRecordVerb) {
            row.verb(manager, QStringLiteral("LOCAL_RECORD"), QStringLiteral("cam1(S)"));
            EXPECT_EQ(lines.take(), QStringList(QStringLiteral("223 \"cam1(S)\" \"LOCAL_RECORD\" 3 STREAMSTATE")));
        }
    });
    EXPECT_TRUE(manager.dialogIds().isEmpty());
    manager.sendInfo(QStringLiteral("d"), QStringLiteral("*"));
    EXPECT_EQ(lines.take(), QStringList(QStringLiteral("223 \"*\" \"d\" 3 STREAMSTATE")));

    // The local record: its own lines, speed 100, mute 1, no suffix added; INFO ignores the stream.
    manager.sendInfo(QStringLiteral("LOCAL_RECORD"), QStringLiteral("ignored"));
    const QStringList nothingChosen = { "220 \"\" \"LOCAL_RECORD\" 0.00 0.00 0.00 STREAMINFO",
        "221 \"\" \"LOCAL_RECORD\" 0.00 STREAMPOS", "222 \"\" \"LOCAL_RECORD\" 100 STREAMSPEED",
        "223 \"\" \"LOCAL_RECORD\" 3 STREAMSTATE", "224 \"\" \"LOCAL_RECORD\" 0 0 STREAMMODE",
        "225 \"\" \"LOCAL_RECORD\" 1 STREAMAUDIOMUTE" };
    EXPECT_EQ(lines.take(), nothingChosen);
    manager.chooseStream(QStringLiteral("LOCAL_RECORD"), QStringLiteral("cam1(S)"), false, true, false, false);
    EXPECT_EQ(lines.take().value(3), QStringLiteral("223 \"cam1(S)\" \"LOCAL_RECORD\" 0 STREAMSTATE"));
    manager.positionAbsolute(QStringLiteral("LOCAL_RECORD"), QStringLiteral("cam1(S)"), 12.5);
    EXPECT_EQ(lines.take(), QStringList({ "221 \"cam1(S)\" \"LOCAL_RECORD\" 12.50 STREAMPOS",
                                "225 \"cam1(S)\" \"LOCAL_RECORD\" 1 STREAMAUDIOMUTE" }));
    manager.setMode(QStringLiteral("LOCAL_RECORD"), QStringLiteral("cam1(S)"), 0, kT0 + 0.126, kT0 + 60);
    EXPECT_EQ(lines.take(), QStringList({ "220 \"cam1(S)\" \"LOCAL_RECORD\" 1700000000.13 1700000060.00 59.87 STREAMINFO",
                                "224 \"cam1(S)\" \"LOCAL_RECORD\" 0 0 STREAMMODE",
                                "225 \"cam1(S)\" \"LOCAL_RECORD\" 1 STREAMAUDIOMUTE" }));
    manager.releaseStream(QStringLiteral("LOCAL_RECORD"), QStringLiteral("other"));
    EXPECT_EQ(lines.take(), QStringList({ "223 \"cam1(S)\" \"LOCAL_RECORD\" 3 STREAMSTATE",
                                "225 \"cam1(S)\" \"LOCAL_RECORD\" 1 STREAMAUDIOMUTE" }));
    EXPECT_TRUE(manager.dialogIds().isEmpty()) << "the local record is no group";

    // Scripts without a group.
    manager.onStartScript(QStringLiteral(" d1 "), QStringLiteral("s%1"), 100, 1.0, 100);
    EXPECT_EQ(lines.take(), QStringList(QStringLiteral("231 \"s%1\" d1 3 SCRIPTSTATE")));
    manager.onStopScript(QStringLiteral("d1"), true);
    manager.onPauseScript(QStringLiteral("d1"));
    manager.onScriptPosition(QStringLiteral("d1"), QStringLiteral("s"), NTPTimestamp::fromUnixTime(kT0));
    manager.onSetRange(QStringLiteral("d1"), QStringLiteral("s"),
        NTPRange(NTPTimestamp::fromUnixTime(kT0), NTPTimestamp::fromUnixTime(kT0 + 1)));
    manager.onReleaseScript(QStringLiteral("d1"));
    manager.setVideoProfile(QStringLiteral("d1"), { VideoGroup(QStringLiteral("g"), { "cam1" }, false) });
    manager.chooseImport(QStringLiteral("d1"), QStringLiteral("/tmp"), true);
    manager.releaseImport(QStringLiteral("d1"));
    EXPECT_EQ(manager.deleteVideoProfile(QStringLiteral("*")), QStringList());
    EXPECT_EQ(manager.deleteDialog(QStringLiteral("d1")), QStringList());
    LogCapture log;
    manager.chooseStreamOverview(QStringLiteral("d1"), VideoGroup(QStringLiteral("empty"), {}, false));
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("Empty overview groups are not allowed")).size(), 1);
    EXPECT_TRUE(lines.texts.isEmpty()) << qPrintable(lines.texts.join('\n'));
    EXPECT_TRUE(manager.dialogIds().isEmpty());

    // No group: the video flag of the sum ear goes off, and usageChanged says so every time.
    SumChannel::getInstance()->videoOnSum = true;
    QSignalSpy usage(SumChannel::getInstance(), &SumChannel::usageChanged);
    ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "onMuteStateChanged"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&manager, "onMuteStateChanged"));
    EXPECT_FALSE(SumChannel::getInstance()->videoOnSum);
    EXPECT_EQ(usage.size(), 2);
    EXPECT_EQ(usage.at(1), QVariantList({ false }));
}

namespace {

// The dialogs "d1" (twice in "VideoWindows", once with blanks) and "d2"; the media-server peer
// with the audio-video channel cam5; the playback server with cam1 (video and 1000 Hz) and rec3
// (audio only).
class StreamManagerWorld : public streamworld::RecordedWorld
{
protected:
    void SetUp() override
    {
        RecordedWorld::SetUp();
        ASSERT_TRUE(serveCam1AndRec3(&server));
        ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
        MediaServerPeer::VideoService service = MediaServerPeer::smpteBarsH264();
        service.videoOnly = true;
        ASSERT_TRUE(peer.serveVideo(service));
        ASSERT_TRUE(peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", alawSdp() }));
        ASSERT_TRUE(startWorld({ configValue("ActivePlaybackSessions/Default/Arch1/127.0.0.1", QString::number(server.controlPort())),
            configValue("ActiveAVChannels/Default/cam5/127.0.0.1", QString::number(peer.port())) }));
        QSettings settings(Configuration::getConfigurationDirectory() + QLatin1Char('/')
                + QCoreApplication::applicationName() + QStringLiteral(".conf"),
            QSettings::IniFormat);
        for (const char* dialog : { " d1", "d1", "d2" })
            settings.setValue(QStringLiteral("VideoWindows/%1/title").arg(QLatin1String(dialog)), QStringLiteral("t"));
        settings.sync();
        ASSERT_TRUE(waitForTrackList(0, 3));
        manager = std::make_unique<StreamManager>(&mapping);
        lines = std::make_unique<Lines>(manager.get());
    }

    PresentationGroup* group(const QString& dialog) const { return manager->group(dialog).data(); }

    PlaybackServerSimulator server;
    MediaServerPeer peer;
    StreamMapping mapping;
    std::unique_ptr<StreamManager> manager;
    std::unique_ptr<Lines> lines;
};

} // namespace

// The dialogs from "VideoWindows"; a live choice and its seven lines; a recorded choice whose lines
// carry "(S)" and the stream control rule on it (a live id or an empty "*" is not found, MUTE and
// POSU reach it with the full id, STO, HTO and the release with the bare one); volume factors and
// positions as the lines print them; the dialog's own lines; releases, closes and the table.
TEST_F(StreamManagerWorld, GroupsAndTheirLines)
{
    QStringList dialogs = manager->dialogIds();
    dialogs.sort();
    EXPECT_EQ(dialogs, QStringList({ "d1", "d2" })) << "\" d1\" and \"d1\" are one dialog";
    EXPECT_TRUE(group(QStringLiteral("d1"))->hasDialog());
    EXPECT_EQ(manager->getVideoDialogStates().size(), 2);

    // A live audio-video channel.
    manager->chooseStream(QStringLiteral("d1"), QStringLiteral("cam5"), false, true, false, false);
    QStringList live = lines->take();
    ASSERT_EQ(live.size(), 7) << qPrintable(live.join('\n'));
    const QRegularExpression info(QStringLiteral("^220 \"cam5\" \"d1\" (\\d+)\\.00 (\\d+)\\.00 0\\.00 STREAMINFO$"));
    EXPECT_TRUE(info.match(live.at(0)).hasMatch()) << qPrintable(live.at(0));
    EXPECT_TRUE(live.at(1).startsWith(QStringLiteral("221 \"cam5\" \"d1\" "))) << qPrintable(live.at(1));
    EXPECT_EQ(live.mid(2), QStringList({ "222 \"cam5\" \"d1\" 100 STREAMSPEED", "223 \"cam5\" \"d1\" 0 STREAMSTATE",
                               "224 \"cam5\" \"d1\" 1 0 STREAMMODE", "225 \"cam5\" \"d1\" 0 STREAMAUDIOMUTE",
                               "228 \"cam5\" \"d1\" 1 STREAMVOLUMECHANGED" }));
    EXPECT_EQ(manager->getVideoDialogStates().filter(QStringLiteral("{cam5}")).size(), 1);
    ASSERT_TRUE(waitUntil([&] { return SumChannel::getInstance()->videoOnSum; }))
        << "an unmuted stream with sound";

    // A recorded choice replaces it: "(S)" on every line of the group.
    QSignalSpy ready(manager.get(), &StreamManager::playbackSessionReady);
    manager->chooseStream(QStringLiteral("d1"), QStringLiteral("cam1(s)"), false, true, false, false);
    EXPECT_EQ(lines->starting(QStringLiteral("223")), QStringList({ "223 \"cam5\" \"d1\" 3 STREAMSTATE",
                                                          "223 \"cam5\" \"d1\" 3 STREAMSTATE" }))
        << "the tile's and the player's";
    ASSERT_TRUE(ready.wait(20000));
    EXPECT_EQ(ready.at(0), QVariantList({ "d1", true }));
    QStringList recorded = lines->take().mid(3);
    EXPECT_EQ(recorded.mid(recorded.size() - 7),
        QStringList({ "220 \"cam1(S)\" \"d1\" " + at(0) + ' ' + at(10) + " 10.00 STREAMINFO",
            "221 \"cam1(S)\" \"d1\" " + at(0) + " STREAMPOS", "222 \"cam1(S)\" \"d1\" 100 STREAMSPEED",
            "223 \"cam1(S)\" \"d1\" 0 STREAMSTATE", "224 \"cam1(S)\" \"d1\" 1 0 STREAMMODE",
            "225 \"cam1(S)\" \"d1\" 0 STREAMAUDIOMUTE", "228 \"cam1(S)\" \"d1\" 1 STREAMVOLUMECHANGED" }));

    // The control rule on the recorded group.
    struct Row
    {
        const char* name;
        std::function<void()> act;
        QStringList expected;
    };
    VideoDialog* dialog = group(QStringLiteral("d1"))->dialog();
    const Row rows[] = {
        { "a live id is not found", [&] { manager->mute(QStringLiteral("d1"), QStringLiteral("cam1"), 1); },
            { "223 \"cam1\" \"d1\" 3 STREAMSTATE" } },
        { "the local marker is not found", [&] { manager->pause(QStringLiteral("d1"), QStringLiteral("cam1(L)")); },
            { "223 \"cam1(L)\" \"d1\" 3 STREAMSTATE" } },
        { "VOLF with many digits", [&] { manager->adjustVolumeFactor(QStringLiteral("d1"), QStringLiteral("cam1(S)"), 0.333333333); },
            { "228 \"cam1(S)\" \"d1\" 0.333333 STREAMVOLUMECHANGED" } },
        { "VOLF 1.25", [&] { manager->adjustVolumeFactor(QStringLiteral("d1"), QStringLiteral("*"), 1.25); },
            { "228 \"cam1(S)\" \"d1\" 1.25 STREAMVOLUMECHANGED" } },
        { "POSA to a half second", [&] { manager->positionAbsolute(QStringLiteral("d1"), QStringLiteral("cam1(S)"), kT0 + 2.5); },
            { "221 \"cam1(S)\" \"d1\" " + at(2.5) + " STREAMPOS" } },
        // The tile shows "cam1(s)": its button, matched exactly, stays as it is.
        { "MUTE with the full id", [&] { manager->mute(QStringLiteral("d1"), QStringLiteral("cam1(S)"), 1); },
            { "225 \"cam1(S)\" \"d1\" 1 STREAMAUDIOMUTE" } },
        { "SPEED", [&] { manager->setSpeed(QStringLiteral("d1"), QStringLiteral("cam1(S)"), 50); },
            { "222 \"cam1(S)\" \"d1\" 50 STREAMSPEED" } },
        { "PINT", [&] { manager->pint(QStringLiteral("d1"), QStringLiteral("cam1(S)"), 0); },
            { "224 \"cam1(S)\" \"d1\" 0 0 STREAMMODE" } },
        { "the dialog's volume report", [&] { emit dialog->reportVolumeChanged(-6, QStringLiteral("cam1(S)")); },
            { "229 \"cam1(S)\" \"d1\" -6 STREAMVOLUMEUSER" } },
        { "the dialog's menu state", [&] { emit dialog->menuStateChanged(QStringLiteral("G%1"), QStringLiteral("1 0")); },
            { "251 \"G%1\" \"d1\" \"1 0\" MENUSTATE" } },
        { "the dialog's import state", [&] { emit dialog->importStateChanged(QStringLiteral("/m/a b.mp4"), 1); },
            { "250 1 \"/m/a b.mp4\" IMPORTSTATE" } },
    };
    forEachRow(rows, [&](const Row& row) {
        lines->take();
        row.act();
        EXPECT_EQ(lines->take(), row.expected);
    });
    const QSharedPointer<workstation::AudioPlayer> player = group(QStringLiteral("d1"))->audioPlayers().value("cam1");
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->isMuted());

    // POSU with the full id; the released stream gets no more position lines. The interval comes
    // first: POSU starts the timer only on a stream already playing, START on any with an interval,
    // and the play answer may still be on its way.
    manager->setPositionUpdateInterval(QStringLiteral("d1"), QStringLiteral("cam1(S)"), 100);
    manager->play(QStringLiteral("d1"), QStringLiteral("cam1(S)"), 100);
    EXPECT_EQ(group(QStringLiteral("d1"))->positionStreams(), QSet<QString>({ "cam1(S)" }));
    ASSERT_TRUE(waitUntil([&] { return lines->starting(QStringLiteral("221 ")).size() >= 4; }, 5000));
    lines->take();
    manager->releaseStream(QStringLiteral("d1"), QStringLiteral("cam1(S)"));
    EXPECT_EQ(lines->starting(QStringLiteral("223")), QStringList({ "223 \"cam1(S)\" \"d1\" 3 STREAMSTATE" }));
    EXPECT_TRUE(group(QStringLiteral("d1"))->isEmpty());
    lines->take();
    waitUntil([] { return false; }, 400);
    EXPECT_TRUE(lines->starting(QStringLiteral("221 ")).isEmpty());
    manager->sendInfo(QStringLiteral("d1"), QStringLiteral("*"));
    EXPECT_EQ(lines->take(), QStringList({ "223 \"*\" \"d1\" 3 STREAMSTATE" })) << "an empty group holds nothing";
    EXPECT_TRUE(manager->dialogIds().contains(QStringLiteral("d1"))) << "a group with a dialog stays";

    // A dialog id neither the settings nor a profile made: a group without a dialog; dropped at once
    // when it holds nothing, kept while it holds sound.
    manager->chooseStream(QStringLiteral("x1"), QStringLiteral("nosuch"), false, true, false, false);
    EXPECT_FALSE(manager->dialogIds().contains(QStringLiteral("x1")));
    manager->chooseStream(QStringLiteral("x1"), QStringLiteral("rec3(S)"), false, true, false, false);
    ASSERT_TRUE(manager->dialogIds().contains(QStringLiteral("x1")));
    EXPECT_FALSE(group(QStringLiteral("x1"))->hasDialog());
    lines->take();
    manager->releaseStream(QStringLiteral("x1"), QStringLiteral("rec3(S)"));
    EXPECT_FALSE(manager->dialogIds().contains(QStringLiteral("x1"))) << "swept when empty";

    // A dialog profile for a new id creates the group with its dialog.
    workstation::VideoDialogProfile profile;
    profile.dialog_id = QStringLiteral(" p1 ");
    manager->setDialogProfile(profile);
    ASSERT_TRUE(manager->dialogIds().contains(QStringLiteral("p1")));
    EXPECT_TRUE(group(QStringLiteral("p1"))->hasDialog());

    // deleteDialog and the operator's close: the group goes with its dialog, dialogClosed tells.
    QSignalSpy closed(manager.get(), &StreamManager::dialogClosed);
    manager->chooseStream(QStringLiteral("d2"), QStringLiteral("cam1(S)"), false, true, false, false);
    EXPECT_EQ(manager->deleteDialog(QStringLiteral(" d2")).size(), 2) << "d1 and p1";
    EXPECT_FALSE(manager->dialogIds().contains(QStringLiteral("d2")));
    // The operator closes it from the event loop; its group goes inside its own signal.
    QPointer<VideoDialog> operatorClosed = group(QStringLiteral("p1"))->dialog();
    QTimer::singleShot(0, operatorClosed, [&] { operatorClosed->close(); });
    ASSERT_TRUE(waitUntil([&] { return !manager->dialogIds().contains(QStringLiteral("p1")); }));
    EXPECT_EQ(closed.size(), 2);
    EXPECT_EQ(closed.at(0), QVariantList({ "d2" }));
    EXPECT_EQ(closed.at(1), QVariantList({ "p1" }));
    ASSERT_TRUE(waitUntil([&] { return operatorClosed.isNull(); }));
    EXPECT_FALSE(SumChannel::getInstance()->videoOnSum);

    // The settings again: the groups of "VideoWindows", anew.
    const QPointer<VideoDialog> before = group(QStringLiteral("d1"))->dialog();
    manager->createDialogs();
    dialogs = manager->dialogIds();
    dialogs.sort();
    EXPECT_EQ(dialogs, QStringList({ "d1", "d2" }));
    EXPECT_TRUE(before.isNull());
}
