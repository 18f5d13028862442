// The script handler on its own: the stream manager is a set of signal spies, the recordings come
// from the playback server simulators (a central one found through the configuration simulator,
// the private one through "ZOL_Server.conf") and the private recording goes to the record server
// simulator.
#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "PlaybackServerSimulator.h"
#include "RecordServerSimulator.h"
#include "ScriptTestText.h"
#include "TableRows.h"

#include "streams/ScriptHandler.h"

#include "RecordingSession.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <functional>

namespace {

using workstation::ScriptHandler;

const double kT0 = 1700000000;

// Units of one second from..to (Unix seconds).
QList<SimulatedUnit> secondUnits(double from, double to)
{
    QList<SimulatedUnit> units;
    for (double t = from; t < to; t += 1)
        units.append({ QStringLiteral("v=0\r\nm=video 0 RTP/AVP 96\r\n"), rawAt(t), rawAt(t + 1),
            QByteArray::number(qint64(t)) });
    return units;
}

QString text(double unixSeconds)
{
    return QString::number(unixSeconds, 'f', 3);
}

// Line 1: cam1 of the central servers, 10 s at normal speed with audio. Line 2: cam2 of the
// private server, 20 s at double speed, muted, pauses interpreted, half volume.
const QString kTwoLines = QStringLiteral("{cam1(S)} 100 0 %1 %2 0\n{cam2(L)} 200 1 %3 %4 1 0.5\n")
                              .arg(text(kT0), text(kT0 + 10), text(kT0 + 100), text(kT0 + 120));

NTPTimestamp at(double unixSeconds)
{
    return NTPTimestamp::fromUnixTime(unixSeconds);
}

// The oldest emission left in the spy; empty when there is none.
QVariantList take(QSignalSpy& spy)
{
    return spy.isEmpty() ? QVariantList() : spy.takeFirst();
}

// An emission of positionAbsolute or setRange in comparable form: dialog, stream and the raw times.
QStringList timed(const QVariantList& args)
{
    if (args.size() != 3)
        return { "no emission" };
    QStringList out { args[0].toString(), args[1].toString() };
    if (args[2].canConvert<NTPRange>() && args[2].userType() == qMetaTypeId<NTPRange>()) {
        const NTPRange range = args[2].value<NTPRange>();
        out << QString::number(range.begin.toHostByteOrder()) << QString::number(range.end.toHostByteOrder());
    } else {
        out << QString::number(args[2].value<NTPTimestamp>().toHostByteOrder());
    }
    return out;
}

QStringList timed(const char* dialog, const char* stream, double time)
{
    return { dialog, stream, QString::number(rawAt(time)) };
}

QStringList timed(const char* dialog, const char* stream, double begin, double end)
{
    return { dialog, stream, QString::number(rawAt(begin)), QString::number(rawAt(end)) };
}

class ScriptHandlerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env.isValid());
        ASSERT_TRUE(central.listen());
        ASSERT_TRUE(local.listen());
        ASSERT_TRUE(recorder.listen());
        RecordingSession::setReconnectInterval(100);
        central.setPlaybackUsage(0);
        local.setPlaybackUsage(0);
        central.addStream("cam1/video:0", secondUnits(kT0, kT0 + 10) + secondUnits(kT0 + 100, kT0 + 120));
        local.addStream("cam2/video:0", secondUnits(kT0 + 100, kT0 + 120));
        config.setContents({ ConfigValueForDataStream({ "ActivePlaybackSessions", "Default", "Archive", "127.0.0.1:1" },
            QString::number(central.controlPort())) });
        ASSERT_TRUE(config.start());
        env.useServers({ &config });
        QSettings server(QFileInfo(env.settingsFileName()).absolutePath() + "/ZOL_Server.conf", QSettings::IniFormat);
        server.setValue("General/PrivateServer", true);
        server.setValue("PLAYBACK/OperatorTCPPort", local.controlPort());
        server.setValue("RECORD/OperatorTCPPort", recorder.controlPort());
        server.sync();
        ASSERT_TRUE(env.startClient());
        *UserContext::getInstance() = "Default";

        handler = ScriptHandler::getInstance();
        QObject::connect(handler, &ScriptHandler::rcpMessage, [this](const QString& line) { lines.append(line); });
    }

    void TearDown() override { ScriptHandler::destroyInstance(); }

    // The lines sent from now until there are n of them (and a little longer, to catch extras).
    QStringList linesOf(const std::function<void()>& action, int n)
    {
        lines.clear();
        action();
        waitUntil([&] { return lines.size() >= n; });
        waitUntil([] { return false; }, 30);
        return lines;
    }

    static QString state(const char* id, const char* dialog, int value)
    {
        return QStringLiteral("231 \"%1\" \"%2\" %3 SCRIPTSTATE").arg(id, dialog).arg(value);
    }

    static QString position(const char* id, const char* dialog, const char* stream, double time, double seconds)
    {
        return QStringLiteral("233 \"%1\" \"%2\" \"%3\" %4 %5 SCRIPTPOS")
            .arg(id, dialog, stream, QString::number(time, 'f', 2), QString::number(seconds, 'f', 2));
    }

    // Loads the two-line script into d1 and waits for its ready lines.
    void loadTwoLines()
    {
        EXPECT_EQ(linesOf([&] { handler->setScript("s1", "d1", kTwoLines); }, 3),
            QStringList({ "230 \"s1\" \"d1\" 0 30.00 30.00 SCRIPTINFO", state("s1", "d1", 0),
                position("s1", "d1", "cam1(S)", kT0, 0) }));
    }

    ConfigClientEnvironment env;
    ConfigServiceSimulator config;
    PlaybackServerSimulator central;
    PlaybackServerSimulator local;
    RecordServerSimulator recorder;
    ScriptHandler* handler = nullptr;
    QStringList lines;
};

TEST_F(ScriptHandlerTest, TwoLinesPlayOneAfterTheOther)
{
    QSignalSpy choose(handler, &ScriptHandler::chooseStream);
    QSignalSpy start(handler, &ScriptHandler::startScript);
    QSignalSpy stop(handler, &ScriptHandler::stopScript);
    QSignalSpy pause(handler, &ScriptHandler::pauseScript);
    QSignalSpy positionAbsolute(handler, &ScriptHandler::positionAbsolute);
    QSignalSpy range(handler, &ScriptHandler::setRange);
    QSignalSpy release(handler, qOverload<const QString&>(&ScriptHandler::releaseScript));

    loadTwoLines();
    ASSERT_EQ(choose.size(), 1);
    EXPECT_EQ(take(choose), QVariantList({ "d1", "cam1(S)", false, false, true }));
    EXPECT_EQ(handler->getState("s1", "d1"), 0);
    EXPECT_EQ(linesOf([&] { handler->info("s1", "d1"); }, 1), QStringList("230 \"s1\" \"d1\" 0 0.00 0.00 SCRIPTINFO"));

    // The group's session is up: position and range of line 1; no start while stopped.
    handler->onPlaybackSessionReady("d1", true);
    EXPECT_EQ(positionAbsolute.size(), 1);
    EXPECT_EQ(timed(take(positionAbsolute)), timed("d1", "cam1(S)", kT0));
    EXPECT_EQ(range.size(), 1);
    EXPECT_EQ(timed(take(range)), timed("d1", "cam1(S)", kT0, kT0 + 10));
    EXPECT_TRUE(start.isEmpty());

    EXPECT_EQ(linesOf([&] { handler->start("s1", "d1", 250); }, 1), QStringList(state("s1", "d1", 1)));
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(take(start), QVariantList({ "d1", "cam1(S)", 250, 1.0, 100 }));
    // A start of a running script starts again with the new interval.
    EXPECT_EQ(linesOf([&] { handler->start("s1", "d1", 0); }, 1), QStringList(state("s1", "d1", 1)));
    EXPECT_EQ(take(start), QVariantList({ "d1", "cam1(S)", 0, 1.0, 100 }));
    handler->start("s1", "d1", 40);
    start.clear();

    // A session that comes up while running starts the stream at once; one that failed says 3.
    handler->onPlaybackSessionReady("d1", true);
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(take(start), QVariantList({ "d1", "cam1(S)", 40, 1.0, 100 }));
    EXPECT_EQ(linesOf([&] { handler->onPlaybackSessionReady("d1", false); }, 1), QStringList(state("s1", "d1", 3)));
    EXPECT_EQ(handler->getState("s1", "d1"), 1);
    positionAbsolute.clear();
    range.clear();

    EXPECT_EQ(linesOf([&] { handler->onPositionUpdate("d1", at(kT0 + 4.5)); }, 1),
        QStringList(position("s1", "d1", "cam1(S)", kT0 + 4.5, 4.5)));
    EXPECT_EQ(linesOf([&] { handler->pause("s1", "d1"); }, 2),
        QStringList({ state("s1", "d1", 2), position("s1", "d1", "cam1(S)", kT0 + 4.5, 4.5) }));
    EXPECT_EQ(take(pause), QVariantList({ "d1" }));
    EXPECT_EQ(linesOf([&] { handler->start("s1", "d1", 40); }, 1), QStringList(state("s1", "d1", 1)));
    start.clear();

    // The end of line 1 moves on to line 2 with that line's own flags, speed and volume.
    EXPECT_EQ(linesOf([&] { handler->onEndOfRangeReached("d1"); }, 1),
        QStringList(position("s1", "d1", "cam2(L)", kT0 + 100, 10)));
    ASSERT_EQ(choose.size(), 1);
    EXPECT_EQ(take(choose), QVariantList({ "d1", "cam2(L)", true, true, true }));
    EXPECT_TRUE(stop.isEmpty());
    handler->onPlaybackSessionReady("d1", true);
    EXPECT_EQ(timed(take(positionAbsolute)), timed("d1", "cam2(L)", kT0 + 100));
    EXPECT_EQ(timed(take(range)), timed("d1", "cam2(L)", kT0 + 100, kT0 + 120));
    EXPECT_EQ(take(start), QVariantList({ "d1", "cam2(L)", 40, 0.5, 200 }));
    EXPECT_EQ(linesOf([&] { handler->onPositionUpdate("d1", at(kT0 + 112.25)); }, 1),
        QStringList(position("s1", "d1", "cam2(L)", kT0 + 112.25, 22.25)));

    // The end of the last line stops the script.
    EXPECT_EQ(linesOf([&] { handler->onEndOfRangeReached("d1"); }, 1), QStringList(state("s1", "d1", 0)));
    EXPECT_EQ(take(stop), QVariantList({ "d1", false }));
    EXPECT_TRUE(choose.isEmpty());
    EXPECT_EQ(handler->getState("s1", "d1"), 0);

    EXPECT_EQ(linesOf([&] { handler->stop("s1", "d1"); }, 2),
        QStringList({ state("s1", "d1", 0), position("s1", "d1", "cam2(L)", kT0 + 112.25, 22.25) }));
    EXPECT_EQ(take(stop), QVariantList({ "d1", false }));

    // A closed dialog drops the streams; the script stays for a later control.
    handler->onDialogClosed("d2");
    EXPECT_TRUE(release.isEmpty());
    handler->onDialogClosed("d1");
    EXPECT_EQ(take(release), QVariantList({ "d1" }));
    EXPECT_EQ(linesOf([&] { handler->start("s1", "d1", 0); }, 1), QStringList(state("s1", "d1", 1)));
    EXPECT_TRUE(release.isEmpty());
}

TEST_F(ScriptHandlerTest, PositionsIntoTheLineTheNextLineAndPastTheEnd)
{
    loadTwoLines();
    QSignalSpy choose(handler, &ScriptHandler::chooseStream);
    QSignalSpy positionAbsolute(handler, &ScriptHandler::positionAbsolute);
    QSignalSpy stop(handler, &ScriptHandler::stopScript);
    handler->start("s1", "d1", 100);

    // Rows run in order: each starts where the one before left the script.
    struct Row
    {
        const char* name;
        double seconds;
        QVariantList chosen; // empty: the line stays
        double streamTime; // 0: no reposition
        QStringList lines;
    };
    const Row rows[] = {
        { "into line 1", 5, {}, kT0 + 5, { position("s1", "d1", "cam1(S)", kT0 + 5, 5) } },
        { "the end of line 1 is still line 1", 10, {}, kT0 + 10, { position("s1", "d1", "cam1(S)", kT0 + 10, 10) } },
        { "into line 2", 15, { "d1", "cam2(L)", true, true, true }, 0,
            { position("s1", "d1", "cam2(L)", kT0 + 105, 15) } },
        { "within line 2", 12.5, {}, kT0 + 102.5, { position("s1", "d1", "cam2(L)", kT0 + 102.5, 12.5) } },
        { "back to line 1", 2, { "d1", "cam1(S)", false, false, true }, 0,
            { position("s1", "d1", "cam1(S)", kT0 + 2, 2) } },
        { "the end of the script", 30, {}, 0,
            { state("s1", "d1", 0), position("s1", "d1", "cam1(S)", kT0 + 2, 30),
                position("s1", "d1", "cam1(S)", kT0 + 2, 30) } },
        { "before the start", -1, {}, 0,
            { state("s1", "d1", 0), position("s1", "d1", "cam1(S)", kT0 + 2, -1),
                position("s1", "d1", "cam1(S)", kT0 + 2, -1) } },
    };
    forEachRow(rows, [&](const Row& row) {
        choose.clear();
        positionAbsolute.clear();
        stop.clear();
        EXPECT_EQ(linesOf([&] { handler->setPosition("s1", "d1", row.seconds); }, row.lines.size()), row.lines);
        if (row.chosen.isEmpty())
            EXPECT_TRUE(choose.isEmpty());
        else
            EXPECT_EQ(choose.value(0), row.chosen);
        if (row.streamTime != 0)
            EXPECT_EQ(positionAbsolute.value(0).value(2).value<NTPTimestamp>().toHostByteOrder(), rawAt(row.streamTime));
        else
            EXPECT_TRUE(positionAbsolute.isEmpty());
        EXPECT_EQ(stop.size(), row.lines.size() == 3 ? 1 : 0);
    });
    EXPECT_EQ(handler->getState("s1", "d1"), 0);
}

TEST_F(ScriptHandlerTest, ReleasesEveryMatchEachUnderItsOwnId)
{
    // Streams nobody offers: the scripts stay loading (state 3) as long as the test needs them.
    const QString waiting = scriptLine("nowhere(S)", kT0, kT0 + 10);
    QSignalSpy release(handler, qOverload<const QString&>(&ScriptHandler::releaseScript));
    handler->setScript("a", "d1", waiting);
    handler->setScript("b", "d1", waiting);
    handler->setScript("a", "d2", waiting);
    handler->setScript("r", "LOCAL_RECORD", waiting);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(release.isEmpty());

    // Loading again under the same id replaces the script without a line.
    EXPECT_EQ(linesOf([&] { handler->setScript("b", "d1", waiting); }, 0), QStringList());
    EXPECT_EQ(take(release), QVariantList({ "d1" }));

    struct Row
    {
        const char* name;
        const char* id;
        const char* dialog;
        bool notify;
        QStringList lines;
        int releases;
    };
    const Row rows[] = {
        { "every script of d1, each under its own id", "*", "d1", true, { state("a", "d1", 3), state("b", "d1", 3) }, 2 },
        { "none left: no line carries the id *", "*", "d1", true, {}, 0 },
        { "an unknown id is reported", "x", "d1", true, { state("x", "d1", 3) }, 0 },
        { "unless no notice is wanted", "x", "d1", false, {}, 0 },
        { "the other dialog is untouched until named", "a", "d2", false, {}, 1 },
        { "the download's end is always reported", "*", "LOCAL_RECORD", false, { state("r", "LOCAL_RECORD", 3) }, 0 },
    };
    forEachRow(rows, [&](const Row& row) {
        release.clear();
        EXPECT_EQ(linesOf([&] { handler->releaseScript(row.id, row.dialog, row.notify); }, row.lines.size()), row.lines);
        EXPECT_EQ(release.size(), row.releases);
        for (const QList<QVariant>& signal : qAsConst(release))
            EXPECT_EQ(signal, QVariantList({ row.dialog }));
    });
    // Nothing is held any more.
    for (const char* dialog : { "d1", "d2", "LOCAL_RECORD" })
        EXPECT_EQ(linesOf([&] { handler->info("*", dialog); handler->info("a", dialog); }, 0), QStringList());
}

TEST_F(ScriptHandlerTest, ControlsOfAMissingOrUnreadyScript)
{
    const QString waiting = scriptLine("nowhere(S)", kT0, kT0 + 10);
    handler->setScript("u", "d1", waiting);
    handler->setScript("r", "LOCAL_RECORD", waiting);
    QSignalSpy choose(handler, &ScriptHandler::chooseStream);
    QSignalSpy start(handler, &ScriptHandler::startScript);
    QSignalSpy stop(handler, &ScriptHandler::stopScript);
    QSignalSpy pause(handler, &ScriptHandler::pauseScript);
    QSignalSpy positionAbsolute(handler, &ScriptHandler::positionAbsolute);

    struct Row
    {
        const char* name;
        std::function<void(const char* id, const char* dialog)> control;
    };
    const Row rows[] = {
        { "start", [&](const char* id, const char* dialog) { handler->start(id, dialog, 100); } },
        { "pause", [&](const char* id, const char* dialog) { handler->pause(id, dialog); } },
        { "stop", [&](const char* id, const char* dialog) { handler->stop(id, dialog); } },
        { "position", [&](const char* id, const char* dialog) { handler->setPosition(id, dialog, 1); } },
    };
    forEachRow(rows, [&](const Row& row) {
        for (const auto& target : { std::make_pair("x", "d1"), std::make_pair("u", "d2"), std::make_pair("u", "d1"),
                 std::make_pair("r", "LOCAL_RECORD") }) {
            SCOPED_TRACE(std::string(target.first) + " " + target.second);
            EXPECT_EQ(linesOf([&] { row.control(target.first, target.second); }, 1),
                QStringList(state(target.first, target.second, 3)));
        }
    });
    EXPECT_EQ(handler->getState("u", "d1"), 3);
    EXPECT_EQ(handler->getState("r", "LOCAL_RECORD"), 3);
    EXPECT_EQ(handler->getState("x", "d1"), 3);
    EXPECT_TRUE(choose.isEmpty());
    EXPECT_TRUE(start.isEmpty());
    EXPECT_TRUE(stop.isEmpty());
    EXPECT_TRUE(pause.isEmpty());
    EXPECT_TRUE(positionAbsolute.isEmpty());
    // Info answers a held script only.
    EXPECT_EQ(linesOf([&] { handler->info("x", "d1"); handler->info("u", "d1"); }, 1),
        QStringList("230 \"u\" \"d1\" 0 0.00 0.00 SCRIPTINFO"));
}

TEST_F(ScriptHandlerTest, ATextThatLoadsNothingIsReleasedAtOnce)
{
    QSignalSpy release(handler, qOverload<const QString&>(&ScriptHandler::releaseScript));
    const struct
    {
        const char* name;
        QString script;
    } rows[] = {
        { "empty", "" },
        { "no valid line", "not a line\n{A} x" },
        { "a time that is no number", scriptLine("cam1(S)", kT0, kT0 + 10) + "{B} 100 0 1.2.3 5 0" },
    };
    forEachRow(rows, [&](const auto& row) {
        release.clear();
        EXPECT_EQ(linesOf([&] { handler->setScript("s", "d1", row.script); }, 1), QStringList(state("s", "d1", 3)));
        EXPECT_EQ(release.size(), 1);
        EXPECT_EQ(linesOf([&] { handler->info("s", "d1"); }, 0), QStringList());
    });
}

// Sessions lost after the load: the clients are told 3, and the record agrees, so a start does
// nothing until the script is ready again.
TEST_F(ScriptHandlerTest, ALoadThatFailsLaterLeavesTheScriptNotReady)
{
    loadTwoLines();
    QSignalSpy start(handler, &ScriptHandler::startScript);
    lines.clear();
    central.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return lines.contains(state("s1", "d1", 3)); }));
    EXPECT_EQ(handler->getState("s1", "d1"), 3);
    EXPECT_EQ(linesOf([&] { handler->start("s1", "d1", 0); }, 1), QStringList(state("s1", "d1", 3)));
    EXPECT_TRUE(start.isEmpty());
}

// The private recording of a script: ready, start, pause, resume, stop and a new run, with the
// positions the download reports.
TEST_F(ScriptHandlerTest, ALocalRecordScriptRelaysTheDownload)
{
    const QString script = QStringLiteral("{cam1(S)} 100 0 %1 %2 0\n{cam1(S)} 100 0 %3 %4 0\n")
                               .arg(text(kT0 + 3), text(kT0 + 8), text(kT0 + 100), text(kT0 + 102));
    // Ready: the length, state 0, and where the first line begins in Unix seconds; then the
    // download's own first position.
    EXPECT_EQ(linesOf([&] { handler->setScript("r1", "LOCAL_RECORD", script); }, 4),
        QStringList({ "230 \"r1\" \"LOCAL_RECORD\" 0 7.00 7.00 SCRIPTINFO", state("r1", "LOCAL_RECORD", 0),
            position("r1", "LOCAL_RECORD", "cam1", kT0 + 3, 0), position("r1", "LOCAL_RECORD", "cam1", kT0 + 3, 0) }));
    EXPECT_EQ(handler->getState("r1", "LOCAL_RECORD"), 0);

    // Unit by unit: each answer waits for the test.
    central.setHoldUnitAnswers(true);
    auto requests = [&] {
        QList<QPair<double, int>> made; // (Unix seconds, type)
        for (const PlaybackServerSimulator::UnitRequest& r : central.unitRequests())
            made.append({ NTPTimestamp::fromRawHostByteOrder(r.time).toUnixTime(), r.type });
        return made;
    };
    auto answerUntilRecorded = [&](int units) {
        // Checked before each answer, so that no answer beyond the count goes out.
        return waitUntil([&] { return recorder.receivedUnits().size() >= units || (central.releaseUnitAnswer(), false); });
    };
    const int before = central.unitRequests().size();

    EXPECT_EQ(linesOf([&] { handler->start("r1", "LOCAL_RECORD", 50); }, 0), QStringList());
    EXPECT_EQ(handler->getState("r1", "LOCAL_RECORD"), 1);
    ASSERT_TRUE(answerUntilRecorded(2));
    ASSERT_TRUE(waitUntil([&] { return lines.contains(position("r1", "LOCAL_RECORD", "cam1", kT0 + 4, 1)); }));

    // Paused: no line; the start goes on after the last unit, not from the line's start.
    EXPECT_EQ(linesOf([&] { handler->pause("r1", "LOCAL_RECORD"); }, 0).filter("231"), QStringList());
    EXPECT_EQ(handler->getState("r1", "LOCAL_RECORD"), 2);
    while (central.releaseUnitAnswer()) {
    }
    waitUntil([] { return false; }, 100);
    const int paused = central.unitRequests().size();
    const int recordedWhilePaused = recorder.receivedUnits().size();
    EXPECT_EQ(linesOf([&] { handler->start("r1", "LOCAL_RECORD", 0); }, 0).filter("231"), QStringList());
    ASSERT_TRUE(waitUntil([&] { return central.unitRequests().size() > paused; }));
    EXPECT_EQ(requests().at(paused), qMakePair(kT0 + 3 + recordedWhilePaused - 1, 2));
    ASSERT_TRUE(answerUntilRecorded(recordedWhilePaused + 1));
    EXPECT_EQ(recorder.receivedUnits().last().begin, rawAt(kT0 + 3 + recordedWhilePaused));

    // Stopped: the next start loads the line anew from its beginning.
    EXPECT_EQ(linesOf([&] { handler->stop("r1", "LOCAL_RECORD"); }, 0).filter("231"), QStringList());
    EXPECT_EQ(handler->getState("r1", "LOCAL_RECORD"), 0);
    waitUntil([] { return false; }, 100); // requests on their way
    const int stopped = central.unitRequests().size();
    handler->start("r1", "LOCAL_RECORD", 0);
    ASSERT_TRUE(waitUntil([&] { return central.unitRequests().size() > stopped; }));
    EXPECT_EQ(requests().at(stopped), qMakePair(kT0 + 3, 0));
    EXPECT_EQ(requests().at(before), qMakePair(kT0 + 3, 0));

    // The end of the download is stopped state, and a later start runs it once more.
    lines.clear();
    central.setHoldUnitAnswers(false);
    ASSERT_TRUE(waitUntil([&] { return lines.contains(state("r1", "LOCAL_RECORD", 0)); }));
    EXPECT_EQ(lines.filter("231"), QStringList(state("r1", "LOCAL_RECORD", 0)));
    EXPECT_EQ(handler->getState("r1", "LOCAL_RECORD"), 0);
    const int finished = central.unitRequests().size();
    lines.clear();
    handler->start("r1", "LOCAL_RECORD", 0);
    ASSERT_TRUE(waitUntil([&] { return lines.contains(state("r1", "LOCAL_RECORD", 0)); }));
    EXPECT_EQ(requests().at(finished), qMakePair(kT0 + 3, 0));
    EXPECT_EQ(recorder.receivedUnits().last().begin, rawAt(kT0 + 101));
}

// A lost record connection: a warning, state 3 for the clients and the record alike, until the
// download is ready again.
TEST_F(ScriptHandlerTest, ALocalRecordDownloadErrorIsNotReadyUntilReadyAgain)
{
    // Long enough for the test to act on the error before the record connection is back.
    RecordingSession::setReconnectInterval(2000);
    const QString script = scriptLine("cam1(S)", kT0 + 100, kT0 + 104);
    EXPECT_EQ(linesOf([&] { handler->setScript("r1", "LOCAL_RECORD", script); }, 4).value(1), state("r1", "LOCAL_RECORD", 0));
    LogCapture log;
    lines.clear();
    recorder.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }));
    EXPECT_EQ(lines.first(), state("r1", "LOCAL_RECORD", 3));
    EXPECT_TRUE(log.contains(QtWarningMsg, "ScriptError: lost connection to record device"));
    EXPECT_EQ(handler->getState("r1", "LOCAL_RECORD"), 3);
    EXPECT_EQ(linesOf([&] { handler->start("r1", "LOCAL_RECORD", 0); }, 1).value(0), state("r1", "LOCAL_RECORD", 3));

    ASSERT_TRUE(waitUntil([&] { return lines.contains(state("r1", "LOCAL_RECORD", 0)); }));
    EXPECT_EQ(handler->getState("r1", "LOCAL_RECORD"), 0);
    lines.clear();
    handler->start("r1", "LOCAL_RECORD", 0);
    ASSERT_TRUE(waitUntil([&] { return lines.contains(state("r1", "LOCAL_RECORD", 0)); }));
    EXPECT_EQ(recorder.receivedUnits().size(), 4);
}

} // namespace

namespace {

// A copy started without an interval sends no position lines; a start while it runs answers the
// running state.
TEST_F(ScriptHandlerTest, ALocalRecordStartWithoutIntervalReportsNoPositions)
{
    const QString script = scriptLine("cam1(S)", kT0 + 3, kT0 + 8);
    ASSERT_EQ(linesOf([&] { handler->setScript("r1", "LOCAL_RECORD", script); }, 4).value(1), state("r1", "LOCAL_RECORD", 0));
    central.setHoldUnitAnswers(true);
    EXPECT_EQ(linesOf([&] { handler->start("r1", "LOCAL_RECORD", 0); }, 0), QStringList());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitUntil([&] { return central.heldUnitAnswers() == 1; }));
        central.releaseUnitAnswer();
        waitUntil([] { return false; }, 150);
    }
    EXPECT_TRUE(lines.filter("233").isEmpty()) << qPrintable(lines.join('\n'));
    EXPECT_EQ(linesOf([&] { handler->start("r1", "LOCAL_RECORD", 0); }, 1), QStringList(state("r1", "LOCAL_RECORD", 1)));
    central.setHoldUnitAnswers(false);
    while (central.releaseUnitAnswer()) {
    }
}

// An output device holds a bounded number of scripts: a new id beyond them cannot load, replacing
// one can, another device can. Closing the profile releases every script, each with its line.
TEST_F(ScriptHandlerTest, ScriptsPerDeviceAreBoundedAndReleasedAll)
{
    const int bound = ScriptHandler::kMaxScriptsPerDevice;
    for (int i = 0; i < bound; ++i) {
        const QString id = QStringLiteral("s%1").arg(i);
        ASSERT_TRUE(handler->canLoad(id, "d1")) << i;
        handler->setScript(id, "d1", kTwoLines);
    }
    ASSERT_TRUE(waitUntil([&] { return lines.filter("231").size() == bound; }, 30000));
    EXPECT_FALSE(handler->canLoad(QStringLiteral("s%1").arg(bound), "d1"));
    EXPECT_TRUE(handler->canLoad("s0", "d1")) << "a replacement";
    EXPECT_TRUE(handler->canLoad("s0", "d2"));
    QStringList expected;
    for (int i = 0; i < bound; ++i)
        expected << QStringLiteral("231 \"s%1\" \"d1\" 3 SCRIPTSTATE").arg(i);
    QSignalSpy released(handler, qOverload<const QString&>(&ScriptHandler::releaseScript));
    EXPECT_EQ(linesOf([&] { handler->releaseAll(); }, bound), expected);
    EXPECT_EQ(released.size(), bound);
    EXPECT_EQ(handler->getState("s0", "d1"), 3);
    EXPECT_TRUE(handler->canLoad(QStringLiteral("s%1").arg(bound), "d1"));
    EXPECT_EQ(linesOf([&] { handler->releaseAll(); }, 0), QStringList());
}

} // namespace
