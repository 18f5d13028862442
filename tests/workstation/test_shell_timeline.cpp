// Time-line queries over the remote control, in process: the session manager behind the real
// listening socket, a client on loopback, the central playback server simulator found through the
// configuration simulator. The user-profile flag is set through the test seam.
#include "SessionManagerRig.h"

#include "shell/PlaybackDirectories.h"

#include "PlaybackInfo.h"
#include "PlaybackServerSimulator.h"
#include "ScriptTestText.h"
#include "TableRows.h"

#include <QRegularExpression>

namespace {

QString span(double begin, double end)
{
    return QString::number(rawAt(begin)) + QLatin1Char('-') + QString::number(rawAt(end));
}

// The list reply: one message, its lines apart by LF.
QByteArray list(const char* stream, const QStringList& spans)
{
    QStringList lines { QStringLiteral("297 \"%1\" TIMELINELIST ").arg(QLatin1String(stream)) };
    lines += spans;
    lines += QStringLiteral("299 ENDOFPARAMETERLIST");
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QByteArray update(const char* stream, const char* text)
{
    return QByteArray("288 \"") + stream + "\" \"" + text + "\" TIMELINEUPDATE";
}

class TimelineQueryTest : public SessionManagerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(central.listen());
        central.setPlaybackUsage(0);
        // cam1: two video tracks that overlap and audio apart; cam2: video and audio that touch;
        // cam3: video, and audio listed under a name no session offers; cam4: only such a track.
        central.setTimeLine("cam1/video:0", { span(100, 200) });
        central.setTimeLine("cam1/video:1", { span(150, 300) });
        central.setTimeLine("cam1/audio:0", { span(400, 500) });
        central.setTimeLine("cam2/video:0", { span(100, 200) });
        central.setTimeLine("cam2/audio:0", { span(200, 300) });
        central.setTimeLine("cam3/video:0", { span(100, 200) });
        central.setStreamList({ "cam1/video:0", "cam1/video:1", "cam1/audio:0", "cam2/video:0", "cam2/audio:0",
            "cam3/video:0", " cam3/audio:0", " cam4/video:0" });
        config.setContents({ ConfigValueForDataStream({ "ActivePlaybackSessions", "Default", "Archive", "127.0.0.1:1" },
            QString::number(central.controlPort())) });
        ASSERT_NO_FATAL_FAILURE(startManager());
        // The central directory knows the streams.
        ASSERT_TRUE(waitUntil([] {
            QStringList streams;
            workstation::getPlaybackInfo()[0].getStreamList(streams);
            return streams.size() == 8;
        }));
        baseline = central.openControlConnections();
    }

    // Announces a change of a track and waits for the line it causes.
    QList<QByteArray> change(const char* track, double begin, double end, int type, int lines)
    {
        EXPECT_EQ(central.sendTimeLineUpdate(track, begin == 0 ? 0 : rawAt(begin), end == 0 ? 0 : rawAt(end), type), 1);
        const int before = client.lines.size();
        client.waitForLines(before + lines, lines == 0 ? 1 : 10000);
        return client.lines.mid(before);
    }

    PlaybackServerSimulator central;
    int baseline = 0;
};

TEST_F(TimelineQueryTest, ListsOfTracksMergedAndSessionsLeftBehind)
{
    struct Row
    {
        const char* name;
        QByteArray command;
        QByteArray list;
    };
    const Row rows[] = {
        { "tracks merged, video first", "QueryTimeline \"cam1(S)\" 1", list("cam1(S)", { "100.00-300.00", "400.00-500.00" }) },
        { "touching spans in one line", "QueryTimeline cam2(s) 1", list("cam2(s)", { "100.00-300.00" }) },
        { "spans that meet the range, whole", "QueryTimeline \"cam1(S)\" 1 250 260", list("cam1(S)", { "100.00-300.00" }) },
        { "a range without length", "QueryTimeline \"cam1(S)\" 1 450.5 450.5", list("cam1(S)", { "400.00-500.00" }) },
        { "a range before everything", "QueryTimeline \"cam1(S)\" 1 10 20", list("cam1(S)", {}) },
        { "a live stream has no tracks", "QueryTimeline cam1 1", list("cam1", {}) },
        { "an unknown recording", "QueryTimeline nope(S) 1", list("nope(S)", {}) },
        { "a track no session offers is left out", "QueryTimeline cam3(S) 1", list("cam3(S)", { "100.00-200.00" }) },
        { "a stream of such tracks only", "QueryTimeline cam4(S) 1", list("cam4(S)", {}) },
        { "no private server for (L)", "QueryTimeline cam1(L) 1", list("cam1(L)", {}) },
    };
    forEachRow(rows, [&](const Row& row) {
        EXPECT_EQ(ask(row.command, 2), QList<QByteArray>({ "200 OK", row.list }));
        // A query of mode 1 ends with its list: its sessions go.
        EXPECT_TRUE(waitUntil([&] { return central.openControlConnections() == baseline; }));
    });
    // Each track had a session of its own; mode 1 asks for no updates.
    EXPECT_EQ(central.receivedLines().filter("gettimeline 1").size(), 0);
    EXPECT_EQ(central.receivedLines().filter(QRegularExpression("^control \\d+ gettimeline$")).size(), 4 * 3 + 2 + 1);
    EXPECT_FALSE(central.receivedLines().join('\n').contains("\" cam"));
}

TEST_F(TimelineQueryTest, ArgumentsBeforeTheProfile)
{
    struct Row
    {
        const char* name;
        bool profile;
        QByteArray command;
        QByteArray reply;
    };
    const Row rows[] = {
        { "mode out of range", true, "QueryTimeline \"cam1(S)\" 3", "401 ARGUMENT OUT OF RANGE" },
        { "negative mode", true, "QueryTimeline \"cam1(S)\" -1", "401 ARGUMENT OUT OF RANGE" },
        { "mode no number", true, "QueryTimeline \"cam1(S)\" x", "402 BAD ARGUMENTS" },
        { "three arguments", true, "QueryTimeline \"cam1(S)\" 1 100", "402 BAD ARGUMENTS" },
        { "five arguments", true, "QueryTimeline \"cam1(S)\" 1 100 200 300", "402 BAD ARGUMENTS" },
        { "from after to", true, "QueryTimeline \"cam1(S)\" 1 200 100", "401 ARGUMENT OUT OF RANGE" },
        { "from no number", true, "QueryTimeline \"cam1(S)\" 1 abc 100", "402 BAD ARGUMENTS" },
        { "to not a number", true, "QueryTimeline \"cam1(S)\" 1 100 nan", "401 ARGUMENT OUT OF RANGE" },
        { "ending an unknown query", true, "QueryTimeline \"cam1(S)\" 0", "200 OK" },
        { "no profile", false, "QueryTimeline \"cam1(S)\" 1", "455 COMMAND NOT STATEVALID" },
        { "no profile, mode 0", false, "QueryTimeline \"cam1(S)\" 0", "455 COMMAND NOT STATEVALID" },
        { "no profile, bad mode first", false, "QueryTimeline \"cam1(S)\" 3", "401 ARGUMENT OUT OF RANGE" },
        { "no profile, bad range first", false, "queryTIMELINE \"cam1(S)\" 1 200 100", "401 ARGUMENT OUT OF RANGE" },
    };
    forEachRow(rows, [&](const Row& row) {
        setProfile(row.profile);
        EXPECT_EQ(ask(row.command, 1), QList<QByteArray>({ row.reply }));
    });
    EXPECT_EQ(central.openControlConnections(), baseline);
    EXPECT_TRUE(central.receivedLines().filter("gettimeline").isEmpty());
}

// Mode 2: the list, then every change of a track that is new to the stream, until mode 0.
TEST_F(TimelineQueryTest, UpdatesOfATrackAsTheStreamSeesThem)
{
    EXPECT_EQ(ask("QueryTimeline \"cam1(S)\" 2", 2),
        QList<QByteArray>({ "200 OK", list("cam1(S)", { "100.00-300.00", "400.00-500.00" }) }));
    ASSERT_TRUE(waitUntil([&] { return central.receivedLines().filter("gettimeline 1").size() == 3; }));

    struct Row
    {
        const char* name;
        const char* track;
        double begin;
        double end;
        int type;
        QList<QByteArray> lines;
    };
    // In order: each row builds on the ones before. A row without a line is followed by one on the
    // same track, whose line then shows the quiet row was taken (one connection keeps the order).
    const Row rows[] = {
        { "front cut", "cam1/video:0", 120, 0, 0, { update("cam1(S)", "120.00-0.00:0") } },
        { "deleting what is not there", "cam1/video:1", 600, 700, 1, {} },
        { "deleting a piece", "cam1/video:1", 150, 160, 1, { update("cam1(S)", "150.00-160.00:1") } },
        { "added beyond the audio: the part past it", "cam1/video:1", 300, 505, 2, { update("cam1(S)", "500.00-505.00:2") } },
        { "added beyond the video", "cam1/audio:0", 500, 510, 2, { update("cam1(S)", "505.00-510.00:2") } },
        { "and beyond the audio again", "cam1/video:1", 505, 520, 2, { update("cam1(S)", "510.00-520.00:2") } },
        { "added where the video has it already", "cam1/audio:0", 510, 515, 2, {} },
        { "added where the video ends", "cam1/audio:0", 520, 530, 2, { update("cam1(S)", "520.00-530.00:2") } },
        { "the video catching up", "cam1/video:1", 520, 530, 2, {} },
        { "a front cut after it", "cam1/video:1", 170, 0, 0, { update("cam1(S)", "170.00-0.00:0") } },
    };
    forEachRow(rows, [&](const Row& row) {
        EXPECT_EQ(change(row.track, row.begin, row.end, row.type, row.lines.size()), row.lines);
    });

    // Mode 0 ends the query: its sessions go at once, and nothing more is reported.
    EXPECT_EQ(ask("QueryTimeline \"cam1(S)\" 0", 1), QList<QByteArray>({ "200 OK" }));
    EXPECT_TRUE(waitUntil([&] { return central.openControlConnections() == baseline; }));
    EXPECT_EQ(central.sendTimeLineUpdate("cam1/audio:0", rawAt(530), rawAt(540), 2), 0);
}

// Mode 2 for a stream without tracks: the empty list, again with every stream list of a
// directory, until mode 0.
TEST_F(TimelineQueryTest, AnEmptyListRepeatsUntilTheQueryEnds)
{
    EXPECT_EQ(ask("QueryTimeline nope(S) 2", 2), QList<QByteArray>({ "200 OK", list("nope(S)", {}) }));
    auto announce = [&] {
        central.sendControlLine("list: ok \"Default\"");
        central.sendControlLine("\"cam1/video:0\"");
        central.sendControlLine("}");
    };
    for (int i = 0; i < 2; ++i) {
        const int before = client.lines.size();
        announce();
        ASSERT_TRUE(client.waitForLines(before + 1));
        EXPECT_EQ(client.lines.mid(before), QList<QByteArray>({ list("nope(S)", {}) }));
    }
    EXPECT_EQ(ask("QueryTimeline nope(S) 0", 1), QList<QByteArray>({ "200 OK" }));
    const int before = client.lines.size();
    announce();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(client.lines.mid(before), QList<QByteArray>());
}

} // namespace
