// The stream, script, overlay and video-profile commands over the remote control, in process: the
// session manager behind a real listening socket with two clients on loopback, the configuration
// simulator, the media-server peer with the live channel cam5, the central playback server with
// the recording cam1 (and a private one for the local recordings), the dialog "d1" on an Xvfb of
// the suite's own. The user-profile flag is set through the test seam unless a row says otherwise.
#include "StreamWorld.h"

#include "intercom/ServerSocket.h"
#include "shell/SessionManager.h"
#include "streams/PresentationGroup.h"
#include "streams/ScriptHandler.h"
#include "streams/VideoController.h"
#include "streams/VideoDialog.h"
#include "streams/VideoPlayer.h"

#include "videopresentation/VideoWidget.h"
#include "videopresentation/ZOPWidget.h"
#include "widgets/streammapping.h"
#include "widgets/timezone.h"
#include "widgets/workstationhelpers.h"

#include "ControlClient.h"
#include "HostLookupRunning.h"
#include "LogCapture.h"
#include "RecordServerSimulator.h"
#include "TableRows.h"
#include "gui/SettledScreen.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <initializer_list>

namespace workstation {

// The seam of these tests: the flag that a loaded user profile sets, and the parts behind the
// commands.
class SessionManagerTestAccess
{
public:
    static void setUserProfileSet(SessionManager* manager, bool set) { manager->m_profileContext.m_userProfileSet = set; }
    static StreamMapping& mapping(SessionManager* manager) { return manager->m_streamMapping; }
    static StreamManager& streams(SessionManager* manager) { return manager->m_streamManager; }
};

} // namespace workstation

namespace {

using streamworld::kT0;
using workstation::SessionManager;
using workstation::SessionManagerTestAccess;

QByteArray at(double offset)
{
    return streamworld::seconds(kT0 + offset).toUtf8();
}

// The lines that start with one of the prefixes.
QList<QByteArray> only(const QList<QByteArray>& lines, std::initializer_list<const char*> prefixes)
{
    QList<QByteArray> out;
    for (const QByteArray& line : lines) {
        for (const char* prefix : prefixes) {
            if (line.startsWith(prefix)) {
                out.append(line);
                break;
            }
        }
    }
    return out;
}

struct ReplyRow
{
    const char* name;
    QByteArray command;
    QList<QByteArray> replies;
    bool profile = true;
};

class StreamCommandTest : public streamworld::RecordedWorld
{
protected:
    void SetUp() override
    {
        RecordedWorld::SetUp();
        ASSERT_TRUE(serveCam1AndRec3(&central));
        // What the central directory lists: cam1 with video and audio, rec3 with audio only, "both"
        // under differently spaced kinds, and one broken entry.
        central.setStreamList({ "cam1/video:0", "cam1/audio:1", "rec3/audio:0", "both / AUDIO : 3", "both/Video:2",
            "zed/audio:", "broken entry" });
        ASSERT_TRUE(recorder.listen());
        ASSERT_TRUE(local.listen());
        local.setPlaybackUsage(0);
        local.setStreamList({ "mine/video:0", "mine/audio:1", "talk/audio:0" });
        ASSERT_TRUE(peer.start()) << qPrintable(peer.errorText());
        MediaServerPeer::VideoService service = MediaServerPeer::smpteBarsH264();
        service.videoOnly = true;
        ASSERT_TRUE(peer.serveVideo(service));
        ASSERT_TRUE(peer.setSessionReply({ "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", alawSdp() }));
        ASSERT_TRUE(startWorld(
            { configValue("ActivePlaybackSessions/Default/Arch1/127.0.0.1", QString::number(central.controlPort())),
                configValue("ActiveAVChannels/Default/cam5/127.0.0.1", QString::number(peer.port())),
                configValue("ActiveVideoChannels/Default/cam7/127.0.0.1", "1"),
                configValue("ActiveRtChannels/Default/radio1/127.0.0.1", "1"),
                configValue("ActiveAnnouncementChannels/Default/ann1/127.0.0.1", "1") },
            "[VideoWindows]\nd1\\title=t\n[TextOverlayTemplates]\nT1\\posX=0.1\n"));
        getSettings()->setValue(QStringLiteral("Intercom/port"), 0);
        QSettings server(Configuration::getConfigurationDirectory() + QStringLiteral("/ZOL_Server.conf"), QSettings::IniFormat);
        server.setValue(QStringLiteral("General/PrivateServer"), true);
        server.setValue(QStringLiteral("PLAYBACK/OperatorTCPPort"), local.controlPort());
        server.setValue(QStringLiteral("RECORD/OperatorTCPPort"), recorder.controlPort());
        server.sync();

        listener = std::make_unique<ServerSocket>();
        ASSERT_TRUE(listener->listen(QHostAddress(QHostAddress::LocalHost), 0));
        manager = new SessionManager;
        QObject::connect(listener.get(), &ServerSocket::newConnection, manager, &SessionManager::onNewClientConnection);
        ASSERT_TRUE(a.connectAndGreet(listener->serverPort(), "RCP_UBO/1.0"));
        ASSERT_TRUE(b.connectAndGreet(listener->serverPort(), "RCP_UBO/1.0"));
        // Both directories, the private one included.
        EXPECT_EQ(ask("SwitchContext Default").value(0), "200 OK");
        ASSERT_TRUE(waitForTrackList(0, 7));
        ASSERT_TRUE(waitForTrackList(1, 3));
        SessionManagerTestAccess::setUserProfileSet(manager, true);
    }

    void TearDown() override
    {
        delete manager;
        listener.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Sends from a, waits until both clients have n more lines and a short while more; a's new
    // lines, which b must have seen as well.
    QList<QByteArray> ask(const QByteArray& command, int n = 1, int settleMs = 50)
    {
        const int fromA = a.lines.size();
        const int fromB = b.lines.size();
        a.send(command);
        waitUntil([&] { return a.lines.size() >= fromA + n && b.lines.size() >= fromB + n; });
        waitUntil([] { return false; }, settleMs);
        EXPECT_EQ(a.lines.mid(fromA), b.lines.mid(fromB)) << command.constData();
        return a.lines.mid(fromA);
    }

    // Each row with or without the user profile; the profile is set again after them.
    void checkReplies(const std::vector<ReplyRow>& rows)
    {
        forEachRow(rows, [&](const ReplyRow& row) {
            SessionManagerTestAccess::setUserProfileSet(manager, row.profile);
            EXPECT_EQ(ask(row.command, row.replies.size()), row.replies);
        });
        SessionManagerTestAccess::setUserProfileSet(manager, true);
    }

    // Until a's lines since index from hold one equal to the text; its index or -1.
    int waitFor(const QByteArray& text, int from, int timeoutMs = 20000) { return a.waitForLine(text, from, timeoutMs); }

    // The begins of the units recorded since index from (seconds from kT0, each once), once the
    // last units, which may still be on their way, reached the recording's end.
    QList<double> copiedToTheEnd(int from) const;

    workstation::PresentationGroup* group(const QString& dialog)
    {
        return SessionManagerTestAccess::streams(manager).group(dialog).data();
    }

    HostLookupRunning lookup;
    PlaybackServerSimulator central;
    PlaybackServerSimulator local;
    RecordServerSimulator recorder;
    MediaServerPeer peer;
    std::unique_ptr<ServerSocket> listener;
    SessionManager* manager = nullptr;
    ControlClient a;
    ControlClient b;
};

} // namespace

// The replies of every command's argument checks, the user profile after them, and what a
// refused command leaves alone; on both clients.
TEST_F(StreamCommandTest, ArgumentChecksThenTheProfile)
{
    const QByteArray bad = "402 BAD ARGUMENTS";
    const QByteArray range = "401 ARGUMENT OUT OF RANGE";
    const QByteArray notAllowed = "405 COMMAND NOT ALLOWED";
    const QByteArray state = "455 COMMAND NOT STATEVALID";
    const QByteArray ok = "200 OK";
    const std::vector<ReplyRow> rows = {
        { "ChooseStream mute 2", "ChooseStream cam5 2 d1", { range } },
        { "ChooseStream mute x", "ChooseStream cam5 x d1", { bad } },
        { "ChooseStream two arguments", "ChooseStream cam5 0", { bad } },
        { "ChooseStream four arguments", "ChooseStream cam5 0 d1 x", { bad } },
        { "ChooseStream a live id into the local record", "ChooseStream cam5 0 LOCAL_RECORD", { notAllowed } },
        { "ChooseStream a local recording into the local record", "ChooseStream mine(L) 0 LOCAL_RECORD", { notAllowed } },
        { "ChooseStream bad mute before the device check", "ChooseStream cam5 7 LOCAL_RECORD", { range } },
        { "ChooseStream without a profile", "ChooseStream cam5 0 d1", { state }, false },
        // Names of private recordings, and of copies into the local record, become paths on the
        // private server: one element each.
        { "ChooseStream a parent copy into the local record", "ChooseStream ../x(S) 0 LOCAL_RECORD", { bad } },
        { "ChooseStream a parent private recording", "ChooseStream ../x(L) 0 d1", { bad } },
        { "ChooseStream a private recording in a directory", "ChooseStream x/y(l) 0 d1", { bad }, false },
        { "ChooseStream a private recording without a name", "ChooseStream \"(L)\" 0 d1", { bad } },
        { "ChooseStream a dot copy", "ChooseStream \" . (s)\" 0 LOCAL_RECORD", { bad } },
        { "ChooseStream dots into the local record", "ChooseStream ..(S) 0 LOCAL_RECORD", { bad } },
        { "ChooseStream a control character", "ChooseStream \"a\tb(L)\" 0 d1", { bad } },
        { "ChooseStream a central recording in a directory", "ChooseStream a/b(S) 0 d1", { state }, false },
        { "ReleaseStream without a profile", "ReleaseStream cam5 d1", { state }, false },
        { "ReleaseStream one argument", "ReleaseStream cam5", { bad } },
        { "ChooseStreamOverview mute 2", "ChooseStreamOverview {cam5} 2 d1", { range } },
        { "ChooseStreamOverview mixed sources", "ChooseStreamOverview \"{cam5}{cam1(S)}\" 0 d1", { bad } },
        { "ChooseStreamOverview an item with text before its brace", "ChooseStreamOverview \"x{cam5}\" 0 d1", { bad } },
        { "ChooseStreamOverview without a profile", "ChooseStreamOverview {cam5} 0 d1", { state }, false },
        { "StreamControl two arguments", "StreamControl cam5 d1", { bad } },
        { "START 33", "StreamControl x d1 START 33", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "START -500", "StreamControl x d1 start -500", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "START without speed", "StreamControl x d1 START", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "START 0", "StreamControl x d1 START 0", { range } },
        { "START 30", "StreamControl x d1 START 30", { range } },
        { "START 1000", "StreamControl x d1 START 1000", { range } },
        { "START two speeds", "StreamControl x d1 START 100 200", { bad } },
        { "START 1.5", "StreamControl x d1 START 1.5", { bad } },
        { "SPED 600", "StreamControl x d1 SPED 600", { range } },
        { "SPEED -20", "StreamControl x d1 SPEED -20", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "POSU 5", "StreamControl x d1 POSU 5", { range } },
        { "POSU 1001", "StreamControl x d1 POSU 1001", { range } },
        { "POSU 0", "StreamControl x d1 POSU 0", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "POSU 1000", "StreamControl x d1 POSU 1000", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "POSU 10", "StreamControl x d1 POSU 10", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "POSU no number", "StreamControl x d1 POSU fast", { bad } },
        { "MODE to not after from", "StreamControl x d1 MODE 10 10 1", { range } },
        { "MODE 2", "StreamControl x d1 MODE 10 20 2", { range } },
        { "MODE 1.7 is 1", "StreamControl x d1 MODE 10 20 1.7", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "MODE two values", "StreamControl x d1 MODE 10 20", { bad } },
        { "MODE no number", "StreamControl x d1 MODE 10 y 1", { bad } },
        { "VOLF -0.1", "StreamControl x d1 VOLF -0.1", { range } },
        { "VOLF nan", "StreamControl x d1 VOLF nan", { range } },
        { "VOLF 0", "StreamControl x d1 VOLF 0", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "PINT 2", "StreamControl x d1 PINT 2", { range } },
        { "MUTE none", "StreamControl x d1 MUTE", { bad } },
        { "POSA no number", "StreamControl x d1 POSA noon", { bad } },
        { "POSR two values", "StreamControl x d1 POSR 1 2", { bad } },
        { "STO of an unknown template", "StreamControl x d1 STO T2", { bad } },
        { "HTO of a known template", "StreamControl x d1 HTO T1", { ok, "223 \"x\" \"d1\" 3 STREAMSTATE" } },
        { "an unknown word", "StreamControl x d1 JUMP", { notAllowed } },
        { "an unknown word without a profile", "StreamControl x d1 JUMP", { notAllowed }, false },
        { "STFW on the local record without a profile", "StreamControl x LOCAL_RECORD STFW", { notAllowed }, false },
        { "ZOOM on the local record", "StreamControl x LOCAL_RECORD zoom 1 2", { notAllowed } },
        { "START 0 on the local record", "StreamControl x LOCAL_RECORD START 0", { range } },
        { "START without a profile", "StreamControl x d1 START", { state }, false },
        { "SetStreamOverlayText encoding 2", "SetStreamOverlayText cam5 T1 2 text", { range } },
        { "SetStreamOverlayText encoding x", "SetStreamOverlayText cam5 T1 x text", { bad } },
        { "SetStreamOverlayText without a profile", "SetStreamOverlayText cam5 T1 0 text", { state }, false },
        { "SetScript three arguments", "SetScript s1 0 d1", { bad } },
        { "SetScript without a profile", "SetScript s1 0 d1 x", { state }, false },
        { "SetScript a parent private recording", "SetScript s1 0 d1 \"" + scriptLine("../x(L)", kT0, kT0 + 1).toUtf8() + "\"", { bad } },
        { "SetScript a parent copy into the local record", "SetScript s1 0 LOCAL_RECORD \"" + scriptLine("cam1(S)", kT0, kT0 + 1).toUtf8()
            + scriptLine("../x(S)", kT0, kT0 + 1).toUtf8() + "\"", { bad }, false },
        { "SetScript a private recording without a name", "SetScript s1 0 d1 \"" + scriptLine("(L)", kT0, kT0 + 1).toUtf8() + "\"", { bad } },
        { "SetScript a central recording in a directory", "SetScript s1 0 d1 \"" + scriptLine("a/b(S)", kT0, kT0 + 1).toUtf8() + "\"", { state }, false },
        { "ReleaseScript without a profile", "ReleaseScript s1 d1", { state }, false },
        { "ScriptControl two arguments", "ScriptControl s1 d1", { bad } },
        { "ScriptControl Start interval 5", "ScriptControl s1 d1 Start 5", { range } },
        { "ScriptControl Start without interval", "ScriptControl s1 d1 Start", { bad } },
        { "ScriptControl Start interval x", "ScriptControl s1 d1 start x", { bad } },
        { "ScriptControl POSA on the local record", "ScriptControl s1 LOCAL_RECORD POSA 3", { notAllowed } },
        { "ScriptControl POSA no number", "ScriptControl s1 LOCAL_RECORD POSA x", { bad } },
        { "ScriptControl an unknown command", "ScriptControl s1 d1 Rewind", { notAllowed }, false },
        { "ScriptControl Info without a profile", "ScriptControl s1 d1 Info", { state }, false },
        { "ScriptControl Stop of no script", "ScriptControl s1 d1 stop", { ok, "231 \"s1\" \"d1\" 3 SCRIPTSTATE" } },
        { "ScriptControl Info of no script", "ScriptControl s1 d1 INFO", { ok } },
        { "GetStreamList category 3", "GetStreamList 3 1", { range } },
        { "GetStreamList source 3", "GetStreamList 2 3", { range } },
        { "GetStreamList no number", "GetStreamList video 1", { bad } },
        { "resetStreamNameMapping of another category", "resetStreamNameMapping audio", { bad } },
        { "defineStreamNameMapping without pairs", "defineStreamNameMapping audio_video", { bad } },
        { "defineStreamNameMapping of another category", "defineStreamNameMapping video {a}{b}", { bad } },
    };
    checkReplies(rows);
}

// A live audio-video channel chosen into d1: "200 OK", then the seven stream lines of "d1" on both
// clients; the camera control text reaches the media server as received; a later choice into the
// local record is refused before it touches the scripts.
TEST_F(StreamCommandTest, ALiveChoiceTakesTheWholeRoad)
{
    const int from = a.lines.size();
    const QList<QByteArray> lines = ask("ChooseStream cam5 0 d1", 8, 0).mid(0, 8);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines.at(0), "200 OK");
    EXPECT_TRUE(lines.at(1).startsWith("220 \"cam5\" \"d1\" ")) << lines.at(1).constData();
    EXPECT_TRUE(lines.at(2).startsWith("221 \"cam5\" \"d1\" ")) << lines.at(2).constData();
    EXPECT_EQ(lines.mid(3), QList<QByteArray>({ "222 \"cam5\" \"d1\" 100 STREAMSPEED", "223 \"cam5\" \"d1\" 0 STREAMSTATE",
                                "224 \"cam5\" \"d1\" 1 0 STREAMMODE", "225 \"cam5\" \"d1\" 0 STREAMAUDIOMUTE",
                                "228 \"cam5\" \"d1\" 1 STREAMVOLUMECHANGED" }));
    ASSERT_TRUE(peer.waitForVideoSessions(1)) << "the media server got its session request";
    // Playing once the pictures come, on both clients.
    ASSERT_GE(waitFor("223 \"cam5\" \"d1\" 1 STREAMSTATE", from), 0);
    ASSERT_TRUE(b.waitForLine("223 \"cam5\" \"d1\" 1 STREAMSTATE") >= 0);
    ASSERT_EQ(a.lines.size(), b.lines.size());

    // The control text keeps the word's letter case and joins the arguments by single blanks.
    EXPECT_EQ(ask("StreamControl cam5 \" d1 \" zoom 1 2").value(0), "200 OK");
    MediaServerPeer::Line control;
    ASSERT_TRUE(peer.waitForLine(QStringLiteral("control "), &control));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^control \\S+ zoom 1 2$")).match(control.text()).hasMatch())
        << qPrintable(control.text());

    // Names mapped on the tile; a bad pair maps nothing.
    EXPECT_EQ(ask("defineStreamNameMapping audio_video \"{cam5}{Front door}\""), QList<QByteArray>{ "200 OK" });
    StreamMapping& mapping = SessionManagerTestAccess::mapping(manager);
    EXPECT_EQ(mapping.displayName(QStringLiteral("cam5")), QStringLiteral("Front door"));
    EXPECT_EQ(ask("defineStreamNameMapping AUDIO_VIDEO {cam7}{Yard} \"{cam5}{a}{b}\""), QList<QByteArray>{ "402 BAD ARGUMENTS" });
    EXPECT_EQ(mapping.displayName(QStringLiteral("cam7")), QStringLiteral("cam7"));
    EXPECT_EQ(mapping.displayName(QStringLiteral("cam5")), QStringLiteral("Front door"));
    EXPECT_EQ(ask("defineStreamNameMapping AUDIO_VIDEO {cam7}Yard"), QList<QByteArray>{ "402 BAD ARGUMENTS" });
    EXPECT_EQ(mapping.displayName(QStringLiteral("cam7")), QStringLiteral("cam7"));
    EXPECT_EQ(ask("resetStreamNameMapping Audio_Video"), QList<QByteArray>{ "200 OK" });
    EXPECT_EQ(mapping.displayName(QStringLiteral("cam5")), QStringLiteral("cam5"));

    // The time zone reaches the tiles' clock in the date-time group; a broken offset leaves it.
    EXPECT_EQ(ask("SetVideoDialogProfile d1 * * * * * * * * * * * * * * * * * * * 1"), QList<QByteArray>{ "200 OK" });
    EXPECT_EQ(ask("SetTimeZone bravo 3600"), QList<QByteArray>{ "200 OK" });
    const auto tileClockZone = [&] {
        static const QRegularExpression dtg(QStringLiteral("^\\d\\d \\d{6} ([A-Z]) [A-Z][a-z]{2} \\d\\d$"));
        for (const QLineEdit* line : group(QStringLiteral("d1"))->dialog()->findChildren<QLineEdit*>()) {
            const QRegularExpressionMatch match = dtg.match(line->text());
            if (match.hasMatch())
                return match.captured(1);
        }
        return QString();
    };
    EXPECT_TRUE(waitUntil([&] { return tileClockZone() == QLatin1String("B"); }, 3000)) << [&] {
        QStringList texts;
        for (const QLineEdit* line : group(QStringLiteral("d1"))->dialog()->findChildren<QLineEdit*>())
            texts << line->text();
        return texts.join(QStringLiteral(" | ")).toStdString();
    }();
    EXPECT_EQ(TimeZone::getInstance()->zone, QLatin1Char('B'));
    EXPECT_EQ(TimeZone::getInstance()->offsetSeconds, 3600);
    EXPECT_EQ(ask("SetTimeZone alpha 1.5"), QList<QByteArray>{ "402 BAD ARGUMENTS" });
    EXPECT_EQ(ask("SetTimeZone \"\" 60"), QList<QByteArray>{ "402 BAD ARGUMENTS" });
    EXPECT_EQ(TimeZone::getInstance()->zone, QLatin1Char('B'));
    EXPECT_EQ(TimeZone::getInstance()->offsetSeconds, 3600);
    TimeZone::getInstance()->zone = QLatin1Char('Z');
    TimeZone::getInstance()->offsetSeconds = 0;

    // Without a profile the release of the dialog's scripts still happens, the choice does not.
    SessionManagerTestAccess::setUserProfileSet(manager, false);
    EXPECT_EQ(ask("ChooseStream cam1(S) 0 d1"), QList<QByteArray>{ "455 COMMAND NOT STATEVALID" });
    EXPECT_EQ(group(QStringLiteral("d1"))->isEmpty(), false) << "cam5 stays";
    SessionManagerTestAccess::setUserProfileSet(manager, true);

    const QList<QByteArray> released = ask("ReleaseStream cam5 \" d1\"", 2);
    EXPECT_EQ(released.value(0), "200 OK");
    EXPECT_FALSE(only(released, { "223" }).isEmpty());
    for (const QByteArray& line : only(released, { "223" }))
        EXPECT_EQ(line, "223 \"cam5\" \"d1\" 3 STREAMSTATE");
    ASSERT_TRUE(peer.waitForVideoSessionsEnded(1));
}

// The stream lists of both directories and of the configured channels.
TEST_F(StreamCommandTest, StreamListsByCategory)
{
    LogCapture log;
    struct Row
    {
        const char* name;
        QByteArray command;
        QByteArray reply;
    };
    const Row rows[] = {
        { "central video", "GetStreamList 2 2",
            "293 STREAMLIST\n2 2 \"both(S)\"\n2 2 \"cam1(S)\"\n299 ENDOFPARAMETERLIST" },
        { "central audio, only streams without video", "GetStreamList 1 2",
            "293 STREAMLIST\n1 2 \"rec3(S)\"\n1 2 \"zed(S)\"\n299 ENDOFPARAMETERLIST" },
        { "local video", "GetStreamList 2 4", "293 STREAMLIST\n2 2 \"mine(L)\"\n299 ENDOFPARAMETERLIST" },
        { "local audio", "GetStreamList 1 4", "293 STREAMLIST\n1 2 \"talk(L)\"\n299 ENDOFPARAMETERLIST" },
    };
    forEachRow(rows, [&](const Row& row) { EXPECT_EQ(ask(row.command), QList<QByteArray>{ row.reply }); });
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("PLaybackStream format is broken: broken entry")).size(), 2);

    // The configured channels, in no defined order.
    const QList<QByteArray> video = ask("GetStreamList 2 1");
    ASSERT_EQ(video.size(), 1);
    QList<QByteArray> videoLines = video.at(0).split('\n');
    std::sort(videoLines.begin() + 1, videoLines.end() - 1);
    EXPECT_EQ(videoLines, QList<QByteArray>({ "293 STREAMLIST", "2 1 \"cam5\"", "2 1 \"cam7\"", "299 ENDOFPARAMETERLIST" }));
    const QList<QByteArray> audio = ask("GetStreamList 1 1");
    ASSERT_EQ(audio.size(), 1);
    QList<QByteArray> audioLines = audio.at(0).split('\n');
    std::sort(audioLines.begin() + 1, audioLines.end() - 1);
    EXPECT_EQ(audioLines, QList<QByteArray>({ "293 STREAMLIST", "1 1 \"ann1\"", "1 1 \"radio1\"", "299 ENDOFPARAMETERLIST" }));
}

// The video profile, the dialog profiles and the order of their lines.
TEST_F(StreamCommandTest, VideoAndDialogProfiles)
{
    const QByteArray bad = "402 BAD ARGUMENTS";
    const QByteArray range = "401 ARGUMENT OUT OF RANGE";
    const QByteArray state = "455 COMMAND NOT STATEVALID";
    const QByteArray ok = "200 OK";
    const QByteArray colours = " #000000 #000000 #000000 #000000 #000000 #000000 #000000 #000000 #000000 #000000 ";
    // dialog x y w h, colours, visible title status decoration format
    const auto dialog = [&](const char* head, const char* tail) { return QByteArray(head) + colours + tail; };
    const auto audio = [&](const char* head, const char* tail) {
        return QByteArray(head) + " #000000 #000000 #000000 #000000 #000000 #000000 #000000 " + tail;
    };
    const std::vector<ReplyRow> rows = {
        { "one stream", "SetVideoProfile d1 1{cam1}",
            { ok, "292 INVALIDNAMELIST", "\"cam1\"", "299 ENDOFPARAMETERLIST" } },
        { "a configured group", "SetVideoProfile d1 \"0{Front:{cam5}{cam7}}\"",
            { ok, "292 INVALIDNAMELIST", "299 ENDOFPARAMETERLIST" } },
        { "recorded names are reported", "SetVideoProfile d1 \"0{Rec:{cam1(S)}{cam1(l)}}\"",
            { ok, "292 INVALIDNAMELIST", "\"cam1(S)\"", "\"cam1(l)\"", "299 ENDOFPARAMETERLIST" } },
        { "a mixed group", "SetVideoProfile d1 \"0{Mixed:{cam1}{cam1(S)}}\"", { bad } },
        { "mute 2", "SetVideoProfile d1 2{cam1}", { bad } },
        { "a list without braces", "SetVideoProfile d1 \"1 cam1\"", { ok, "292 INVALIDNAMELIST", "299 ENDOFPARAMETERLIST" } },
        { "one argument", "SetVideoProfile d1", { bad } },
        { "dialog profile of 20 arguments", dialog("SetVideoDialogProfile d1 0 0 0 10 10", "1 t 1 1"), { bad } },
        { "width 0", dialog("SetVideoDialogProfile d1 0 0 0 0 10", "1 t 1 1 0"), { range } },
        { "x -1", dialog("SetVideoDialogProfile d1 0 -1 0 10 10", "1 t 1 1 0"), { range } },
        { "x abc", dialog("SetVideoDialogProfile d1 0 abc 0 10 10", "1 t 1 1 0"), { bad } },
        { "visible 2 before a bad status", dialog("SetVideoDialogProfile d1 0 0 0 10 10", "2 t x 1 0"), { range } },
        { "a bad status before a bad decoration", dialog("SetVideoDialogProfile d1 0 0 0 10 10", "1 t x 7 0"), { bad } },
        { "time format any integer", dialog("SetVideoDialogProfile d1 * * * * *", "* * * * -3"), { ok } },
        { "time format no integer", dialog("SetVideoDialogProfile d1 * * * * *", "* * * * x"), { bad } },
        { "no profile", dialog("SetVideoDialogProfile d1 * 5 * * *", "* * * * *"), { state }, false },
        { "bad arguments without a profile", dialog("SetVideoDialogProfile d1 * -5 * * *", "* * * * *"), { range }, false },
        { "audio dialog of 14 arguments", audio("SetAudioDialogProfile 0 0 0 10 10", "1 t"), { bad } },
        { "audio height 0", audio("SetAudioDialogProfile 0 0 0 10 0", "1 t 1"), { range } },
        { "audio decoration 2", audio("SetAudioDialogProfile 0 0 0 10 10", "1 t 2"), { range } },
        { "audio display x", audio("SetAudioDialogProfile x 0 0 10 10", "1 t 1"), { bad } },
        { "audio no profile", audio("SetAudioDialogProfile * * * * *", "* * *"), { state }, false },
        { "audio all kept", audio("SetAudioDialogProfile * * * * *", "* * *"), { ok } },
    };
    checkReplies(rows);

    // The refused profiles left the dialog as it was; "*" keeps a field.
    VideoDialog* window = group(QStringLiteral("d1"))->dialog();
    ASSERT_TRUE(window);
    EXPECT_EQ(ask(dialog("SetVideoDialogProfile d1 * 40 50 320 240", "1 \"\" * 1 0")), QList<QByteArray>{ "200 OK" });
    ASSERT_TRUE(waitUntil([&] { return window->geometry().size() == QSize(320, 240); }));
    const int left = window->x();
    EXPECT_EQ(ask(dialog("SetVideoDialogProfile d1 * * 60 * *", "* * * * *")), QList<QByteArray>{ "200 OK" });
    EXPECT_EQ(window->x(), left);

    // The video profile reached the group: the list 0{Front:{cam5}{cam7}} is one group.
    EXPECT_EQ(only(ask("SetVideoProfile d1 \"0{Front:{cam5}{cam7}}\"", 3), { "200" }), QList<QByteArray>{ "200 OK" });

    // 218 before "200 OK" for DeleteVideoProfile, after it for DeleteVideoDialogProfile.
    const QList<QByteArray> dropped = ask("DeleteVideoProfile d1", 2);
    ASSERT_EQ(dropped.size(), 2);
    EXPECT_TRUE(dropped.at(0).startsWith("218 ")) << dropped.at(0).constData();
    EXPECT_TRUE(dropped.at(0).endsWith(" VIDEODIALOGSTATE")) << dropped.at(0).constData();
    EXPECT_EQ(dropped.at(1), "200 OK");
    const QList<QByteArray> closed = ask("DeleteVideoDialogProfile d1");
    EXPECT_EQ(closed, QList<QByteArray>{ "200 OK" }) << "no dialog is left to report";
    EXPECT_FALSE(group(QStringLiteral("d1")));
    EXPECT_EQ(ask(dialog("SetVideoDialogProfile d2 * * * * *", "* * * * *")), QList<QByteArray>{ "200 OK" });
    const QList<QByteArray> afterOk = ask("DeleteVideoDialogProfile nosuch", 2);
    ASSERT_EQ(afterOk.size(), 2);
    EXPECT_EQ(afterOk.at(0), "200 OK");
    EXPECT_TRUE(afterOk.at(1).startsWith("218 ")) << afterOk.at(1).constData();
}

namespace {

// The positions of a's 221 lines of the stream in d1 since index from.
QList<double> positions(const QList<QByteArray>& lines, int from, const QByteArray& stream)
{
    const QByteArray head = "221 \"" + stream + "\" \"d1\" ";
    QList<double> out;
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(head) && lines.at(i).endsWith(" STREAMPOS"))
            out.append(lines.at(i).mid(head.size()).split(' ').value(0).toDouble());
    }
    return out;
}

} // namespace

// The recorded cam1(S) in d1: its position reports rise while it plays, at twice the pace with
// SPEED 200 (compared with the pace at 100 in the same run), stand still while paused, and POSA
// moves it; the tile shows the unit's picture.
TEST_F(StreamCommandTest, RecordedStreamSteps)
{
    EXPECT_EQ(ask("ChooseStream \"cam1(S)\" 0 d1").value(0), "200 OK");
    ASSERT_GE(waitFor("223 \"cam1(S)\" \"d1\" 0 STREAMSTATE", 0), 0) << "the playback session is ready";
    EXPECT_EQ(ask("StreamControl cam1(S) d1 POSU 200").value(0), "200 OK");

    // Normal speed, then double speed: the pace of the positions over wall time.
    const auto pace = [&](double wallSeconds) {
        const int from = a.lines.size();
        waitUntil([] { return false; }, int(wallSeconds * 1000));
        const QList<double> seen = positions(a.lines, from, "cam1(S)");
        EXPECT_GE(seen.size(), 3);
        for (int i = 1; i < seen.size(); ++i)
            EXPECT_GE(seen.at(i), seen.at(i - 1)) << "rising positions";
        return seen.size() < 2 ? 0.0 : (seen.last() - seen.first()) / wallSeconds;
    };
    const int started = a.lines.size();
    EXPECT_TRUE(ask("StreamControl cam1(S) d1 START").contains("200 OK"));
    ASSERT_GE(waitFor("223 \"cam1(S)\" \"d1\" 1 STREAMSTATE", started), 0);
    const double normal = pace(2.0);
    EXPECT_EQ(only(ask("StreamControl cam1(S) d1 SPEED 200", 2), { "200", "222" }),
        QList<QByteArray>({ "200 OK", "222 \"cam1(S)\" \"d1\" 200 STREAMSPEED" }));
    const double fast = pace(2.0);
    ASSERT_GT(normal, 0);
    EXPECT_NEAR(fast / normal, 2.0, 0.7) << normal << " " << fast;

    // Paused: state 2, the position stands.
    const QList<QByteArray> paused = ask("StreamControl cam1(S) d1 PAUSE", 2);
    // Position lines may still be on their way before the reply.
    EXPECT_EQ(only(paused, { "200", "223" }), QList<QByteArray>({ "200 OK", "223 \"cam1(S)\" \"d1\" 2 STREAMSTATE" }));
    waitUntil([] { return false; }, 300);
    const int still = a.lines.size();
    waitUntil([] { return false; }, 800);
    const QList<double> after = positions(a.lines, still, "cam1(S)");
    if (!after.isEmpty()) {
        EXPECT_EQ(after.first(), after.last()) << "no movement while paused";
    }

    // POSA while paused: the line carries the new position.
    const QList<QByteArray> moved = ask("StreamControl cam1(S) d1 POSA " + at(5.5), 2);
    EXPECT_TRUE(moved.contains("200 OK"));
    EXPECT_TRUE(moved.contains("221 \"cam1(S)\" \"d1\" " + at(5.5) + " STREAMPOS")) << moved.join('\n').constData();

    // The screen shows the unit's picture on the tile: the test pattern's many colours, not the
    // plain stand-by colour.
    VideoDialog* window = group(QStringLiteral("d1"))->dialog();
    ASSERT_TRUE(window);
    const ZOPWidget* surface = window->findChild<ZOPWidget*>();
    ASSERT_TRUE(surface);
    const QImage shot = settledScreenOf(*surface);
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 5) {
        for (int x = 0; x < shot.width(); x += 5)
            colours.insert(shot.pixel(x, y) & 0xf0f0f0u);
    }
    EXPECT_GT(colours.size(), 6) << "a picture, not a plain stand-by colour";
}

// A two-line script in d1 over the commands: load, start, the end of line 1 chooses line 2, the
// end of the last stops; positions into the line, into the next and past the end; Info; and a
// ChooseStream on the dialog releasing both of its scripts, each under its own id.
TEST_F(StreamCommandTest, ScriptsInADialog)
{
    const QByteArray text = (scriptLine("cam1(S)", kT0 + 1, kT0 + 2) + scriptLine("cam1(S)", kT0 + 4, kT0 + 5)).toUtf8();
    int from = a.lines.size();
    EXPECT_EQ(ask("SetScript s1 0 \" d1 \" \"" + text + "\" ignored").value(0), "200 OK");
    ASSERT_GE(waitFor("233 \"s1\" \"d1\" \"cam1(S)\" " + at(1) + " 0.00 SCRIPTPOS", from), 0);
    EXPECT_EQ(only(a.lines.mid(from), { "23" }),
        QList<QByteArray>({ "230 \"s1\" \"d1\" 0 2.00 2.00 SCRIPTINFO", "231 \"s1\" \"d1\" 0 SCRIPTSTATE",
            "233 \"s1\" \"d1\" \"cam1(S)\" " + at(1) + " 0.00 SCRIPTPOS" }));

    from = a.lines.size();
    EXPECT_EQ(only(ask("ScriptControl s1 d1 Start 0", 2), { "200", "231" }),
        QList<QByteArray>({ "200 OK", "231 \"s1\" \"d1\" 1 SCRIPTSTATE" }));
    ASSERT_GE(waitFor("231 \"s1\" \"d1\" 0 SCRIPTSTATE", from, 30000), 0) << "the end of the last line";
    EXPECT_EQ(only(a.lines.mid(from), { "23" }),
        QList<QByteArray>({ "231 \"s1\" \"d1\" 1 SCRIPTSTATE", "233 \"s1\" \"d1\" \"cam1(S)\" " + at(4) + " 1.00 SCRIPTPOS",
            "231 \"s1\" \"d1\" 0 SCRIPTSTATE" }));

    // Positions: into the current line, into the other, past the end.
    EXPECT_EQ(only(ask("ScriptControl s1 d1 POSA 1.5", 2), { "200", "233" }),
        QList<QByteArray>({ "200 OK", "233 \"s1\" \"d1\" \"cam1(S)\" " + at(4.5) + " 1.50 SCRIPTPOS" }));
    EXPECT_EQ(only(ask("ScriptControl s1 d1 POSA 0.25", 2), { "200", "233" }),
        QList<QByteArray>({ "200 OK", "233 \"s1\" \"d1\" \"cam1(S)\" " + at(1.25) + " 0.25 SCRIPTPOS" }));
    const QList<QByteArray> beyond = only(ask("ScriptControl s1 d1 POSA 9", 3), { "200", "231" });
    EXPECT_EQ(beyond, QList<QByteArray>({ "200 OK", "231 \"s1\" \"d1\" 0 SCRIPTSTATE" }));
    EXPECT_EQ(ask("ScriptControl s1 d1 info", 2), QList<QByteArray>({ "200 OK", "230 \"s1\" \"d1\" 0 0.00 0.00 SCRIPTINFO" }));

    // A second script on the dialog, then a choice there: both released, each with its own 231.
    from = a.lines.size();
    EXPECT_EQ(ask("SetScript s2 0 d1 \"" + scriptLine("cam1(S)", kT0 + 6, kT0 + 7).toUtf8() + "\"").value(0), "200 OK");
    ASSERT_GE(waitFor("231 \"s2\" \"d1\" 0 SCRIPTSTATE", from), 0);
    const QList<QByteArray> chosen = ask("ChooseStream cam5 0 d1", 3);
    EXPECT_EQ(chosen.mid(0, 3), QList<QByteArray>({ "231 \"s1\" \"d1\" 3 SCRIPTSTATE", "231 \"s2\" \"d1\" 3 SCRIPTSTATE", "200 OK" }));
    EXPECT_EQ(ask("ScriptControl s1 d1 Start 100", 2), QList<QByteArray>({ "200 OK", "231 \"s1\" \"d1\" 3 SCRIPTSTATE" }))
        << "no longer held";
    // ReleaseScript "*" of a dialog without scripts says nothing more.
    EXPECT_EQ(ask("ReleaseScript * d1"), QList<QByteArray>{ "200 OK" });

    // Without a user profile a choice still releases the dialog's scripts, then it is refused; an
    // overview with no item releases them too and is accepted, the stream manager refusing the
    // empty group with no line of its own.
    for (const QByteArray& command : { QByteArray("ChooseStream cam5 0 d1"), QByteArray("ChooseStreamOverview \"\" 0 d1") }) {
        SCOPED_TRACE(command.constData());
        from = a.lines.size();
        EXPECT_EQ(ask("SetScript s3 0 d1 \"" + scriptLine("cam1(S)", kT0 + 6, kT0 + 7).toUtf8() + "\"").value(0), "200 OK");
        ASSERT_GE(waitFor("231 \"s3\" \"d1\" 0 SCRIPTSTATE", from), 0);
        const bool overview = command.startsWith("ChooseStreamOverview");
        SessionManagerTestAccess::setUserProfileSet(manager, overview);
        EXPECT_EQ(ask(command, 2, 200),
            QList<QByteArray>({ "231 \"s3\" \"d1\" 3 SCRIPTSTATE", overview ? "200 OK" : "455 COMMAND NOT STATEVALID" }));
        SessionManagerTestAccess::setUserProfileSet(manager, true);
    }
}

namespace {

// The begins of the units the record side received since index from, in seconds from kT0, each once.
QList<double> recordedBegins(const RecordServerSimulator& recorder, int from)
{
    QList<double> out;
    const QList<RecordServerSimulator::ReceivedUnit> units = recorder.receivedUnits();
    for (int i = from; i < units.size(); ++i) {
        const double offset = NTPTimestamp::fromRawHostByteOrder(units.at(i).begin).toUnixTime() - kT0;
        if (!out.contains(offset))
            out.append(offset);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QList<double> StreamCommandTest::copiedToTheEnd(int from) const
{
    QList<double> begins;
    waitUntil([&] {
        begins = recordedBegins(recorder, from);
        return !begins.isEmpty() && begins.last() >= 9;
    });
    return begins;
}

} // namespace

// The local record over the commands: a central recording copied whole into the private record
// session, its lines without a source marker, at speed 100 and muted; the copy runs again after it
// finished. Then a script in "LOCAL_RECORD": ready with its begin in Unix seconds, finished with
// 231 0, and a later start runs it again.
TEST_F(StreamCommandTest, LocalRecordCopiesAndScripts)
{
    const QList<QByteArray> chosen = ask("ChooseStream cam1(s) 0 LOCAL_RECORD", 7);
    EXPECT_EQ(chosen, QList<QByteArray>({ "200 OK", "220 \"cam1(s)\" \"LOCAL_RECORD\" 0.00 0.00 0.00 STREAMINFO",
                          "221 \"cam1(s)\" \"LOCAL_RECORD\" 0.00 STREAMPOS", "222 \"cam1(s)\" \"LOCAL_RECORD\" 100 STREAMSPEED",
                          "223 \"cam1(s)\" \"LOCAL_RECORD\" 0 STREAMSTATE", "224 \"cam1(s)\" \"LOCAL_RECORD\" 0 0 STREAMMODE",
                          "225 \"cam1(s)\" \"LOCAL_RECORD\" 1 STREAMAUDIOMUTE" }));
    EXPECT_EQ(ask("StreamControl cam1(s) LOCAL_RECORD MUTE 0"), QList<QByteArray>{ "405 COMMAND NOT ALLOWED" });

    // The whole recorded range, then standing by again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const int units = recorder.receivedUnits().size();
        const int from = a.lines.size();
        EXPECT_EQ(only(ask("StreamControl cam1(s) LOCAL_RECORD START", 5), { "200", "223" }).mid(0, 2),
            QList<QByteArray>({ "200 OK", "223 \"cam1(s)\" \"LOCAL_RECORD\" 1 STREAMSTATE" }));
        ASSERT_GE(waitFor("223 \"cam1(s)\" \"LOCAL_RECORD\" 0 STREAMSTATE", from + 1, 60000), 0);
        const QList<double> begins = copiedToTheEnd(units);
        ASSERT_FALSE(begins.isEmpty());
        EXPECT_DOUBLE_EQ(begins.first(), 0);
        EXPECT_GE(begins.last(), 9) << "up to the recording's end";
        for (const QByteArray& line : a.lines.mid(from))
            EXPECT_FALSE(line.contains("(S)\"")) << "no source marker of its own: " << line.constData();
    }
    EXPECT_TRUE(recorder.receivedLines().contains(QStringLiteral("session \"Default/LOCAL\" \"cam1\" \"video:0\"")))
        << qPrintable(recorder.receivedLines().join('\n'));
    EXPECT_EQ(only(ask("ReleaseStream cam1(s) LOCAL_RECORD", 3), { "200", "223" }),
        QList<QByteArray>({ "200 OK", "223 \"cam1(s)\" \"LOCAL_RECORD\" 3 STREAMSTATE" }));

    // A script: ready, finished, and again.
    const QByteArray script = scriptLine("cam1(S)", kT0 + 2, kT0 + 4).toUtf8();
    int from = a.lines.size();
    EXPECT_EQ(ask("SetScript r1 0 LOCAL_RECORD \"" + script + "\"").value(0), "200 OK");
    ASSERT_GE(waitFor("231 \"r1\" \"LOCAL_RECORD\" 0 SCRIPTSTATE", from, 30000), 0);
    ASSERT_TRUE(a.waitForLines(from + 4));
    EXPECT_EQ(only(a.lines.mid(from), { "23" }).mid(0, 3),
        QList<QByteArray>({ "230 \"r1\" \"LOCAL_RECORD\" 0 2.00 2.00 SCRIPTINFO", "231 \"r1\" \"LOCAL_RECORD\" 0 SCRIPTSTATE",
            "233 \"r1\" \"LOCAL_RECORD\" \"cam1\" " + at(2) + " 0.00 SCRIPTPOS" }));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        from = a.lines.size();
        EXPECT_EQ(ask("ScriptControl r1 LOCAL_RECORD Start 0").value(0), "200 OK");
        ASSERT_GE(waitFor("231 \"r1\" \"LOCAL_RECORD\" 0 SCRIPTSTATE", from, 30000), 0) << "the copy finished";
    }
    EXPECT_EQ(ask("ScriptControl r1 LOCAL_RECORD POSA 1"), QList<QByteArray>{ "405 COMMAND NOT ALLOWED" });
    // A live id into the local record, and a recording whose name is no path element, are refused
    // before any script there is released and before the record side hears of them.
    EXPECT_EQ(ask("ChooseStream cam5 0 LOCAL_RECORD"), QList<QByteArray>{ "405 COMMAND NOT ALLOWED" });
    EXPECT_EQ(ask("ChooseStream ../cam1(S) 0 LOCAL_RECORD"), QList<QByteArray>{ "402 BAD ARGUMENTS" });
    EXPECT_EQ(ask("SetScript r2 0 LOCAL_RECORD \"" + scriptLine("../cam1(S)", kT0 + 2, kT0 + 4).toUtf8() + "\""),
        QList<QByteArray>{ "402 BAD ARGUMENTS" });
    EXPECT_TRUE(recorder.receivedLines().filter(QStringLiteral("../")).isEmpty()) << qPrintable(recorder.receivedLines().join('\n'));
    EXPECT_EQ(ask("ChooseStream \"cam1(S)\" 0 LOCAL_RECORD", 8).mid(0, 2),
        QList<QByteArray>({ "231 \"r1\" \"LOCAL_RECORD\" 3 SCRIPTSTATE", "200 OK" }));
}

namespace {

// What one KeepAlive of client b takes to be answered there, in ms (-1: not within 5 s).
qint64 keepaliveRoundTrip(ControlClient& b)
{
    const int from = b.lines.size();
    QElapsedTimer clock;
    clock.start();
    b.send("KeepAlive");
    if (b.waitForLine("298 KEEPALIVE", from, 5000) < 0)
        return -1;
    return clock.elapsed();
}

} // namespace

// Peers cannot size what the GUI thread does: a live tile whose media server pushes overlay texts
// of 380 KB of Base64 every 100 ms draws at most the bound, and a second client's keepalive is
// answered within a second all the while; a server value under a recorded stream's id builds no
// live controller for its tile, and a port value out of range none for a live one.
TEST_F(StreamCommandTest, PeersCannotSizeTheGuiThreadsWork)
{
    ask("ChooseStream cam5 0 d1", 8, 0);
    EXPECT_EQ(ask("StreamControl cam5 d1 STO T1").value(0), "200 OK");
    ASSERT_TRUE(peer.waitForVideoSessions(1));
    const QString session = peer.videoSessions().front().id;
    workstation::PresentationGroup* d1 = group(QStringLiteral("d1"));
    ASSERT_NE(d1, nullptr);
    VideoPlayer* tile = d1->dialog()->findChild<VideoPlayer*>();
    ASSERT_NE(tile, nullptr);
    const QString big1(285000, QLatin1Char('A'));
    const QString big2(285000, QLatin1Char('B'));
    qint64 slowest = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(peer.sendOverlayText(session, QStringLiteral("T1"), i % 2 ? big2 : big1));
        if (i % 4 == 3) {
            const qint64 took = keepaliveRoundTrip(b);
            ASSERT_GE(took, 0);
            slowest = std::max(slowest, took);
        } else {
            waitUntil([] { return false; }, 100);
        }
    }
    EXPECT_LT(slowest, 1000) << "the second client waited";
    const auto* view = tile->findChild<VideoWidget*>();
    ASSERT_NE(view, nullptr);
    std::vector<ZopTextOverlayItem> items;
    ASSERT_TRUE(waitUntil([&] {
        view->getTextItems(&items);
        return !items.empty() && QString::fromWCharArray(items.front().getText()).startsWith(QLatin1Char('B'));
    }));
    EXPECT_EQ(QString::fromWCharArray(items.front().getText()).size(), VideoController::kMaxOverlayTextLength);

    // A recorded tile stays what it is, whatever the configuration says under its id.
    const VideoController* controller = tile->controller();
    EXPECT_EQ(ask("SetVideoDialogProfile d2 * * * * * * * * * * * * * * * * * * * 1").value(0), "200 OK");
    EXPECT_EQ(ask("ChooseStream cam1(S) 0 d2").value(0), "200 OK");
    VideoPlayer* recorded = group(QStringLiteral("d2"))->dialog()->findChild<VideoPlayer*>();
    ASSERT_NE(recorded, nullptr);
    LogCapture log;
    sim.setValue(configPath("ActiveVideoChannels/Default/cam1(S)/10.9.9.9"), QStringLiteral("554"));
    sim.setValue(configPath("ActiveAVChannels/Default/cam5/127.0.0.2"), QStringLiteral("70000"));
    ASSERT_TRUE(waitUntil([&] { return log.contains(QtWarningMsg, QStringLiteral("no port in the configuration (\"70000\")")); }));
    EXPECT_EQ(recorded->controller(), nullptr);
    EXPECT_EQ(recorded->mode(), 1);
    EXPECT_EQ(tile->controller(), controller) << "cam5 keeps its server";
    EXPECT_GE(keepaliveRoundTrip(b), 0);
}

// Scripts and the local copy end with the profile: SetScript of a new id beyond the scripts an
// output device holds is answered 401; closing the profile (SwitchContext) releases every script
// and the running copy with their lines, and no position line of them follows. A MODE range given
// for the empty id before any choice is not the next copy's.
TEST_F(StreamCommandTest, ScriptsAndTheLocalCopyEndWithTheProfile)
{
    EXPECT_EQ(ask("SetUserProfile Op 2 0 0 \"\" \"\" 0").value(0), "200 OK");
    EXPECT_EQ(ask("StreamControl \"\" LOCAL_RECORD MODE " + at(2) + " " + at(3) + " 1").value(0), "200 OK");
    ask("ChooseStream cam1(s) 0 LOCAL_RECORD", 7);
    const int units = recorder.receivedUnits().size();
    int from = a.lines.size();
    ask("StreamControl cam1(s) LOCAL_RECORD START", 5);
    ASSERT_GE(waitFor("223 \"cam1(s)\" \"LOCAL_RECORD\" 0 STREAMSTATE", from + 1, 60000), 0);
    const QList<double> begins = copiedToTheEnd(units);
    ASSERT_FALSE(begins.isEmpty());
    EXPECT_DOUBLE_EQ(begins.first(), 0) << "the whole recording";

    const int bound = workstation::ScriptHandler::kMaxScriptsPerDevice;
    const QByteArray missing = "\"" + scriptLine("nosuch(S)", kT0, kT0 + 1).toUtf8() + "\"";
    for (int i = 0; i < bound; ++i)
        ASSERT_EQ(ask("SetScript s" + QByteArray::number(i) + " 0 d1 " + missing).value(0), "200 OK") << i;
    EXPECT_EQ(ask("SetScript s" + QByteArray::number(bound) + " 0 d1 " + missing).value(0), "401 ARGUMENT OUT OF RANGE");
    EXPECT_EQ(ask("SetScript s0 0 d1 " + missing).value(0), "200 OK") << "a replacement";

    // A running copy with positions and a running script copy, both held by the server.
    central.setHoldUnitAnswers(true);
    ask("StreamControl cam1(s) LOCAL_RECORD POSU 100");
    ask("StreamControl cam1(s) LOCAL_RECORD START", 5);
    from = a.lines.size();
    EXPECT_EQ(ask("SetScript r1 0 LOCAL_RECORD \"" + scriptLine("cam1(S)", kT0 + 2, kT0 + 8).toUtf8() + "\"").value(0), "200 OK");
    ASSERT_GE(waitFor("231 \"r1\" \"LOCAL_RECORD\" 0 SCRIPTSTATE", from, 30000), 0);
    EXPECT_EQ(ask("ScriptControl r1 LOCAL_RECORD Start 100").value(0), "200 OK");
    from = a.lines.size();
    ASSERT_TRUE(waitUntil([&] {
        return !only(a.lines.mid(from), { "221 \"cam1(s)\"" }).isEmpty() && !only(a.lines.mid(from), { "233 \"r1\"" }).isEmpty();
    }, 20000));

    from = a.lines.size();
    EXPECT_EQ(ask("SwitchContext Default").value(0), "200 OK");
    ASSERT_GE(waitFor("223 \"cam1(s)\" \"LOCAL_RECORD\" 3 STREAMSTATE", from), 0);
    ASSERT_GE(waitFor("231 \"r1\" \"LOCAL_RECORD\" 3 SCRIPTSTATE", from), 0);
    for (int i = 0; i < bound; ++i)
        EXPECT_GE(waitFor("231 \"s" + QByteArray::number(i) + "\" \"d1\" 3 SCRIPTSTATE", from), 0) << i;
    central.setHoldUnitAnswers(false);
    while (central.releaseUnitAnswer()) { }
    const int closed = a.lines.size();
    waitUntil([] { return false; }, 1000);
    EXPECT_TRUE(only(a.lines.mid(closed), { "221", "233" }).isEmpty()) << a.lines.mid(closed).join('\n').constData();
    SessionManagerTestAccess::setUserProfileSet(manager, true);
    EXPECT_EQ(ask("SetScript s" + QByteArray::number(bound) + " 0 d1 " + missing).value(0), "200 OK") << "released";
}
