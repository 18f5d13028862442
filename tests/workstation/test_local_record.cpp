// The local record pseudo group: its states and lines, and the copy of one central recording into
// the private record session, against the configuration, playback and record server simulators.
#include "streams/LocalRecord.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "PlaybackServerSimulator.h"
#include "RecordServerSimulator.h"
#include "RecordedMedia.h"
#include "ScriptTestText.h"
#include "TableRows.h"

#include "Configuration.h"
#include "RecordingSession.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

using workstation::LocalRecord;

namespace {

const double kT0 = 1700000000;
const QString kStream = QStringLiteral("cam1(S)");

// Every signal of a local record as one text, in emission order.
class Lines
{
public:
    explicit Lines(LocalRecord* record)
    {
        const auto add = [this](const QString& device, const QString& text) {
            if (device != QLatin1String("LOCAL_RECORD"))
                ++wrongDevices;
            texts.append(text);
        };
        QObject::connect(record, &LocalRecord::streamRangeChanged,
            [add](const QString& d, const QString& s, double a, double b) {
                add(d, QStringLiteral("range %1 %2 %3").arg(s).arg(a, 0, 'f', 2).arg(b, 0, 'f', 2));
            });
        QObject::connect(record, &LocalRecord::streamPosChanged, [add](const QString& d, const QString& s, double p) {
            add(d, QStringLiteral("pos %1 %2").arg(s).arg(p, 0, 'f', 2));
        });
        QObject::connect(record, &LocalRecord::streamSpeedChanged, [add](const QString& d, const QString& s, int v) {
            add(d, QStringLiteral("speed %1 %2").arg(s).arg(v));
        });
        QObject::connect(record, &LocalRecord::streamStateChanged, [add](const QString& d, const QString& s, int v) {
            add(d, QStringLiteral("state %1 %2").arg(s).arg(v));
        });
        QObject::connect(record, &LocalRecord::streamModeChanged,
            [add](const QString& d, const QString& s, bool a, bool b) {
                add(d, QStringLiteral("mode %1 %2 %3").arg(s).arg(int(a)).arg(int(b)));
            });
        QObject::connect(record, &LocalRecord::streamMuteStateChanged,
            [add](const QString& d, const QString& s, bool m) { add(d, QStringLiteral("mute %1 %2").arg(s).arg(int(m))); });
    }

    // The texts since the last take.
    QStringList take()
    {
        const QStringList out = texts;
        texts.clear();
        return out;
    }

    QStringList texts;
    int wrongDevices = 0;
};

// The lines of sendInfo(15) for a stream.
QStringList chooseLines(const QString& stream, int state, const char* range = "0.00 0.00", const char* pos = "0.00")
{
    return { QStringLiteral("range %1 %2").arg(stream, QLatin1String(range)),
        QStringLiteral("pos %1 %2").arg(stream, QLatin1String(pos)), QStringLiteral("speed %1 100").arg(stream),
        QStringLiteral("state %1 %2").arg(stream).arg(state), QStringLiteral("mode %1 0 0").arg(stream),
        QStringLiteral("mute %1 1").arg(stream) };
}

// sendInfo(10): position, state, mute.
QStringList stateLines(const QString& stream, int state, const QString& pos)
{
    return { QStringLiteral("pos %1 %2").arg(stream, pos), QStringLiteral("state %1 %2").arg(stream).arg(state),
        QStringLiteral("mute %1 1").arg(stream) };
}

// sendInfo(14): position, speed, state, mute.
QStringList playLines(const QString& stream, int state, const QString& pos)
{
    return { QStringLiteral("pos %1 %2").arg(stream, pos), QStringLiteral("speed %1 100").arg(stream),
        QStringLiteral("state %1 %2").arg(stream).arg(state), QStringLiteral("mute %1 1").arg(stream) };
}

QString unixText(double seconds)
{
    return QString::number(seconds, 'f', 2);
}

class ContextDefault
{
public:
    ContextDefault() { *UserContext::getInstance() = QStringLiteral("Default"); }
    ~ContextDefault() { UserContext::getInstance()->clear(); }
};

} // namespace

// Without a copy: INFO before any choice reports the empty stream with state 3; a verb for an id
// that is not the chosen one answers with its state 3 line alone; POSA while standing by moves the
// start until a range is set; a second choice releases the first; the release clears everything.
TEST(LocalRecordTest, StatesAndLinesWithoutACopy)
{
    ContextDefault context;
    LocalRecord record;
    Lines lines(&record);
    EXPECT_EQ(record.state(), 3);

    record.sendInfo(15);
    EXPECT_EQ(lines.take(), chooseLines(QString(), 3));
    record.sendInfo(16);
    EXPECT_EQ(lines.take(), QStringList()) << "only the flags 1 to 8 exist";

    struct Row
    {
        const char* name;
        void (*verb)(LocalRecord&);
    };
    const Row otherIds[] = {
        { "play", [](LocalRecord& r) { r.play(QStringLiteral("cam2(S)")); } },
        { "pause", [](LocalRecord& r) { r.pause(QStringLiteral("cam2(S)")); } },
        { "stop", [](LocalRecord& r) { r.stop(QStringLiteral("cam2(S)")); } },
        { "position", [](LocalRecord& r) { r.positionAbsolute(QStringLiteral("cam2(S)"), kT0); } },
        { "mode", [](LocalRecord& r) { r.setMode(QStringLiteral("cam2(S)"), true, kT0, kT0 + 1); } },
        { "position interval", [](LocalRecord& r) { r.positionUpdate(QStringLiteral("cam2(S)"), 100); } },
    };
    const auto checkOthers = [&](const char* when) {
        forEachRow(otherIds, [&](const Row& row) {
            SCOPED_TRACE(when);
            const int before = record.state();
            row.verb(record);
            EXPECT_EQ(lines.take(), QStringList("state cam2(S) 3"));
            EXPECT_EQ(record.state(), before);
        });
    };
    checkOthers("nothing chosen");

    record.chooseStream(kStream);
    EXPECT_EQ(lines.take(), chooseLines(kStream, 0));
    EXPECT_EQ(record.state(), 0);
    EXPECT_EQ(record.stream(), kStream);
    checkOthers("cam1 chosen");
    record.positionUpdate(kStream, 250);
    EXPECT_EQ(lines.take(), QStringList()) << "stored, no line";

    // While standing by without a range a position is the copy's start.
    record.positionAbsolute(kStream, kT0 + 10.5);
    EXPECT_EQ(lines.take(), QStringList({ "pos cam1(S) 1700000010.50", "mute cam1(S) 1" }));
    record.setMode(kStream, false, kT0 + 20.125, kT0 + 30);
    EXPECT_EQ(lines.take(),
        QStringList({ "range cam1(S) 1700000020.13 1700000030.00", "mode cam1(S) 0 0", "mute cam1(S) 1" }));
    record.positionAbsolute(kStream, kT0 + 25);
    EXPECT_EQ(lines.take(), QStringList({ "pos cam1(S) 1700000020.13", "mute cam1(S) 1" }))
        << "with a range a position changes nothing";
    record.sendInfo(15);
    EXPECT_EQ(lines.take(), chooseLines(kStream, 0, "1700000020.13 1700000030.00", "1700000020.13"));

    // A second choice releases the first: its state 3, then the new one from scratch.
    record.chooseStream(QStringLiteral("cam2(S)"));
    QStringList expected = { "state cam1(S) 3", "mute cam1(S) 1" };
    expected += chooseLines(QStringLiteral("cam2(S)"), 0);
    EXPECT_EQ(lines.take(), expected);

    // A pause while standing by, then paused and stopped: no copy to speak of.
    record.pause(QStringLiteral("cam2(S)"));
    EXPECT_EQ(lines.take(), stateLines(QStringLiteral("cam2(S)"), 2, QStringLiteral("0.00")));
    record.stop(QStringLiteral("cam2(S)"));
    EXPECT_EQ(lines.take(), stateLines(QStringLiteral("cam2(S)"), 0, QStringLiteral("0.00")));

    // The release names the chosen stream whatever the argument, then clears it.
    record.releaseStream(QStringLiteral("anything"));
    EXPECT_EQ(lines.take(), QStringList({ "state cam2(S) 3", "mute cam2(S) 1" }));
    EXPECT_EQ(record.stream(), QString());
    record.sendInfo(15);
    EXPECT_EQ(lines.take(), chooseLines(QString(), 3));
    EXPECT_EQ(lines.wrongDevices, 0);
}

namespace {

// The central recording "cam1" (8 s of A-law in units of 250 ms) on a playback server simulator
// that the configuration names, and the private record server that "ZOL_Server.conf" names.
class LocalRecordCopyTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QTemporaryDir dir;
        s_audio = new RecordedMedia(RecordedMedia::alaw(dir.path(), rawAt(kT0), 8.0, 250));
        RecordingSession::setReconnectInterval(100);
    }
    static void TearDownTestSuite() { delete s_audio; }

    void SetUp() override
    {
        ASSERT_TRUE(audio().error.isEmpty()) << qPrintable(audio().error);
        ASSERT_EQ(audio().units.size(), 32);
        ASSERT_TRUE(central.listen());
        central.addStream(QStringLiteral("cam1/audio:0"), audio().units);
        central.setStreamList({ QStringLiteral("cam1/audio:0") });
        central.setPlaybackUsage(0);
        ASSERT_TRUE(recorder.listen());
        config.setContents({ ConfigValueForDataStream(
            QStringList({ "ActivePlaybackSessions", "Default", "Arch1", "127.0.0.1" }),
            QString::number(central.controlPort())) });
        ASSERT_TRUE(config.start()) << qPrintable(config.errorString());
        ASSERT_TRUE(env.isValid());
        env.useServers({ &config });
        QSettings server(Configuration::getConfigurationDirectory() + QStringLiteral("/ZOL_Server.conf"),
            QSettings::IniFormat);
        server.setValue(QStringLiteral("RECORD/OperatorTCPPort"), recorder.controlPort());
        server.sync();
        ASSERT_TRUE(env.startClient());
        record = std::make_unique<LocalRecord>();
        lines = std::make_unique<Lines>(record.get());
    }

    static const RecordedMedia& audio() { return *s_audio; }

    // Answers every held unit request until none waits any more.
    void pumpAll()
    {
        while (waitUntil([&] { return central.heldUnitAnswers() > 0 || record->state() != 1; }, 2000)
            && record->state() == 1)
            central.releaseUnitAnswer();
    }

    // The begins of the units the record side received, in Unix seconds from kT0.
    QList<double> recordedOffsets() const
    {
        QList<double> out;
        for (const RecordServerSimulator::ReceivedUnit& unit : recorder.receivedUnits())
            out.append(NTPTimestamp::fromRawHostByteOrder(unit.begin).toUnixTime() - kT0);
        return out;
    }

    static QList<double> offsets(double from, double to)
    {
        QList<double> out;
        for (double t = from; t < to; t += 0.25)
            out.append(t);
        return out;
    }

    int positionLines() const { return lines->texts.filter(QStringLiteral("pos cam1(S) ")).size(); }

    // The time of the last position line, as sent.
    QString lastPosition() const
    {
        const QStringList positions = lines->texts.filter(QStringLiteral("pos cam1(S) "));
        return positions.isEmpty() ? QString() : positions.last().mid(12);
    }

    static RecordedMedia* s_audio;
    ContextDefault context;
    ConfigServiceSimulator config;
    ConfigClientEnvironment env;
    PlaybackServerSimulator central;
    RecordServerSimulator recorder;
    std::unique_ptr<LocalRecord> record;
    std::unique_ptr<Lines> lines;
};

RecordedMedia* LocalRecordCopyTest::s_audio = nullptr;

} // namespace

// START copies the whole recorded range into "Default/LOCAL"; PAUSE holds it and START resumes
// without loading anew; a POSA while copying only reports; POSU 0 ends the position lines; the end
// of the copy stands by, and START after STOP copies everything again.
TEST_F(LocalRecordCopyTest, CopiesPausesResumesAndCopiesAgain)
{
    central.setHoldUnitAnswers(true);
    record->chooseStream(kStream);
    record->positionUpdate(kStream, 100);
    lines->take();

    record->play(kStream);
    EXPECT_EQ(lines->take(), playLines(kStream, 1, QStringLiteral("0.00")));
    ASSERT_TRUE(waitUntil([&] { return central.heldUnitAnswers() == 1; }));
    // Ready: the start (none given), copying; the downloader's first position is the recording's begin.
    ASSERT_GE(lines->texts.size(), 4);
    EXPECT_EQ(lines->texts.mid(0, 4),
        QStringList({ "pos cam1(S) 0.00", "state cam1(S) 1", "mute cam1(S) 1", "pos cam1(S) " + unixText(kT0) }));
    EXPECT_EQ(recorder.receivedLines().filter(QStringLiteral("session ")),
        QStringList(QStringLiteral("session \"Default/LOCAL\" \"cam1\" \"audio:0\"")));
    const auto unitRequests = [&] { return central.unitRequests().size(); };

    // A few units, then a pause: the answer in flight is recorded, nothing more is asked for.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitUntil([&] { return central.heldUnitAnswers() == 1; }));
        central.releaseUnitAnswer();
    }
    ASSERT_TRUE(waitUntil([&] { return central.heldUnitAnswers() == 1 && lastPosition() == unixText(kT0 + 0.75); }));
    lines->take();
    record->pause(kStream);
    EXPECT_EQ(lines->texts.mid(0, 3), stateLines(kStream, 2, unixText(kT0 + 0.75)));
    central.releaseUnitAnswer();
    ASSERT_TRUE(waitUntil([&] { return recorder.receivedUnits().size() == 5; }));
    const int requestsWhilePaused = unitRequests();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(unitRequests(), requestsWhilePaused);
    EXPECT_EQ(central.heldUnitAnswers(), 0);

    // POSA while paused only reports.
    ASSERT_TRUE(waitUntil([&] { return lastPosition() == unixText(kT0 + 1); }));
    lines->take();
    record->positionAbsolute(kStream, kT0 + 6);
    EXPECT_EQ(lines->texts.mid(0, 2), QStringList({ "pos cam1(S) " + unixText(kT0 + 1), "mute cam1(S) 1" }));

    // Resumed where it was, without a new download.
    lines->take();
    record->play(kStream);
    EXPECT_EQ(lines->texts.mid(0, 4), playLines(kStream, 1, unixText(kT0 + 1)));
    ASSERT_TRUE(waitUntil([&] { return central.heldUnitAnswers() == 1; }));
    central.releaseUnitAnswer();
    ASSERT_TRUE(waitUntil([&] { return recorder.receivedUnits().size() == 6; }));
    EXPECT_EQ(recorder.receivedLines().filter(QStringLiteral("session ")).size(), 1);

    // Position lines at the interval until it is set to 0.
    ASSERT_TRUE(waitUntil([&] { return positionLines() >= 3; }, 3000));
    record->positionUpdate(kStream, 0);
    lines->take();
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(positionLines(), 0) << qPrintable(lines->texts.join('\n'));

    // The rest: every unit of the recording exactly once, then standing by.
    pumpAll();
    ASSERT_TRUE(waitUntil([&] { return record->state() == 0; }));
    EXPECT_EQ(recordedOffsets(), offsets(0, 8));
    for (int i = 0; i < audio().units.size() && i < recorder.receivedUnits().size(); ++i)
        EXPECT_EQ(recorder.receivedUnits().at(i).data, audio().units.at(i).data) << i;
    EXPECT_EQ(lines->texts.mid(lines->texts.size() - 2), QStringList({ "state cam1(S) 0", "mute cam1(S) 1" }));

    // STOP, START: loaded anew, the whole range once more.
    lines->take();
    record->stop(kStream);
    EXPECT_EQ(lines->take().mid(1), stateLines(kStream, 0, QString()).mid(1));
    record->play(kStream);
    EXPECT_EQ(lines->texts.mid(1, 3), playLines(kStream, 1, QString()).mid(1));
    pumpAll();
    ASSERT_TRUE(waitUntil([&] { return record->state() == 0; }));
    EXPECT_EQ(recordedOffsets(), offsets(0, 8) + offsets(0, 8));
    EXPECT_EQ(recorder.receivedLines().filter(QStringLiteral("session ")).size(), 2);
    EXPECT_EQ(lines->wrongDevices, 0);
}

// The copy's range: a start set by POSA while standing by, a range set by MODE whatever its mode
// flag; each copy begins at its start, which the first position line names.
TEST_F(LocalRecordCopyTest, StartAndRangeLimitTheCopy)
{
    struct Row
    {
        const char* name;
        void (*set)(LocalRecord&);
        double from;
        double to;
    };
    const Row rows[] = {
        { "whole recording", [](LocalRecord&) {}, 0, 8 },
        { "start", [](LocalRecord& r) { r.positionAbsolute(kStream, kT0 + 5); }, 5, 8 },
        { "range, mode 0", [](LocalRecord& r) { r.setMode(kStream, false, kT0 + 2, kT0 + 3); }, 2, 3 },
        { "range over start", [](LocalRecord& r) {
             r.positionAbsolute(kStream, kT0 + 1);
             r.setMode(kStream, true, kT0 + 4, kT0 + 4.5);
         }, 4, 4.5 },
    };
    forEachRow(rows, [&](const Row& row) {
        recorder.clearReceived();
        record->chooseStream(kStream);
        row.set(*record);
        lines->take();
        record->play(kStream);
        ASSERT_TRUE(waitUntil([&] { return record->state() == 0; }));
        EXPECT_EQ(recordedOffsets(), offsets(row.from, row.to));
        const QStringList ready = lines->texts.mid(4, 3);
        const double start = row.from == 0 ? -kT0 : row.from;
        EXPECT_EQ(ready, stateLines(kStream, 1, unixText(kT0 + start)));
    });
}

// A download that fails: the warning, the release with its state 3, then the closing lines for no
// stream; the downloader is unloaded after its own signal, and a new choice copies again.
TEST_F(LocalRecordCopyTest, AFailedCopyReleasesTheStream)
{
    central.setHoldUnitAnswers(true);
    record->chooseStream(kStream);
    record->play(kStream);
    ASSERT_TRUE(waitUntil([&] { return central.heldUnitAnswers() == 1; }));
    lines->take();
    LogCapture log;
    recorder.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return record->state() == 3; }));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("DownloadError: lost connection to record device")));
    QStringList expected = { "state cam1(S) 3", "mute cam1(S) 1" };
    expected += stateLines(QString(), 3, QStringLiteral("0.00"));
    EXPECT_EQ(lines->take(), expected);
    EXPECT_EQ(record->stream(), QString());

    central.setHoldUnitAnswers(false);
    while (central.releaseUnitAnswer()) { }
    recorder.clearReceived();
    record->chooseStream(kStream);
    record->play(kStream);
    ASSERT_TRUE(waitUntil([&] { return record->state() == 0; }));
    EXPECT_EQ(recordedOffsets(), offsets(0, 8));
}

// An empty range cannot start when the copy is ready: the stream is released inside the
// downloader's report, which goes on with its script; nothing more is reported for it.
TEST_F(LocalRecordCopyTest, ACopyThatCannotStartIsReleased)
{
    record->chooseStream(kStream);
    record->setMode(kStream, true, kT0 + 3, kT0 + 3);
    lines->take();
    record->play(kStream);
    EXPECT_EQ(lines->take(), playLines(kStream, 1, unixText(kT0 + 3)));
    ASSERT_TRUE(waitUntil([&] { return record->state() == 3; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(lines->take(), QStringList({ "state cam1(S) 3", "mute cam1(S) 1" }));
    EXPECT_TRUE(recorder.receivedUnits().isEmpty());

    record->chooseStream(kStream);
    record->play(kStream);
    ASSERT_TRUE(waitUntil([&] { return record->state() == 0; }));
    EXPECT_EQ(recordedOffsets(), offsets(0, 8));
}

// A pause while standing by leaves nothing to resume: START loads the copy.
TEST_F(LocalRecordCopyTest, StartAfterAPauseWhileStandingByCopies)
{
    record->chooseStream(kStream);
    record->pause(kStream);
    lines->take();
    record->play(kStream);
    EXPECT_EQ(lines->take(), playLines(kStream, 1, QStringLiteral("0.00")));
    ASSERT_TRUE(waitUntil([&] { return record->state() == 0; }));
    EXPECT_EQ(recordedOffsets(), offsets(0, 8));
}

// STOP during a copy ends it (no more units, no more position lines); what a release clears (the
// position interval) and what is given before any choice (a MODE range for the empty id) do not
// reach a later copy; closing the profile releases a copy that runs.
TEST_F(LocalRecordCopyTest, StopReleaseAndCloseEndACopyAndItsSettings)
{
    central.setHoldUnitAnswers(true);
    const auto copyUnits = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (!waitUntil([&] { return central.heldUnitAnswers() == 1; }))
                return false;
            central.releaseUnitAnswer();
            waitUntil([] { return false; }, 150);
        }
        return true;
    };
    record->chooseStream(kStream);
    record->positionUpdate(kStream, 100);
    record->play(kStream);
    ASSERT_TRUE(copyUnits(3));
    ASSERT_GE(positionLines(), 3) << "reports at 100 ms";
    lines->take();
    record->stop(kStream);
    EXPECT_EQ(lines->take().mid(1), stateLines(kStream, 0, QString()).mid(1));
    while (central.releaseUnitAnswer()) { }
    const int stoppedAt = recorder.receivedUnits().size();
    waitUntil([] { return false; }, 600);
    EXPECT_LE(recorder.receivedUnits().size(), stoppedAt + 1) << "the copy ends";
    EXPECT_EQ(positionLines(), 0) << qPrintable(lines->texts.join('\n'));

    // Released with its interval; the next copy asks for no reports.
    record->releaseStream(kStream);
    record->chooseStream(kStream);
    record->play(kStream);
    ASSERT_TRUE(waitUntil([&] { return central.heldUnitAnswers() == 1; })) << "ready";
    lines->take();
    ASSERT_TRUE(copyUnits(4));
    EXPECT_EQ(positionLines(), 0) << qPrintable(lines->texts.join('\n'));
    record->releaseStream(kStream);
    central.setHoldUnitAnswers(false);
    while (central.releaseUnitAnswer()) { }

    // A range and an interval for the empty id before any choice belong to no copy.
    ASSERT_EQ(record->state(), 3);
    record->setMode(QString(), true, kT0 + 2, kT0 + 3);
    recorder.clearReceived();
    record->chooseStream(kStream);
    record->play(kStream);
    ASSERT_TRUE(waitUntil([&] { return record->state() == 0; }));
    EXPECT_EQ(recordedOffsets(), offsets(0, 8));

    // Closed while copying: released, nothing more copied.
    central.setHoldUnitAnswers(true);
    record->play(kStream);
    ASSERT_TRUE(copyUnits(2));
    lines->take();
    record->close();
    EXPECT_EQ(record->state(), 3);
    EXPECT_EQ(lines->texts.mid(0, 2), QStringList({ "state cam1(S) 3", "mute cam1(S) 1" }));
    while (central.releaseUnitAnswer()) { }
    const int closedAt = recorder.receivedUnits().size();
    waitUntil([] { return false; }, 600);
    EXPECT_LE(recorder.receivedUnits().size(), closedAt + 1);
    record->close();
    EXPECT_EQ(lines->texts.size(), 2) << "nothing chosen: nothing to report";
}
