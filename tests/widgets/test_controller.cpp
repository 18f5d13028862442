// The media-server line-protocol client against the media-server peer on 127.0.0.1: the lines it
// sends byte for byte, its reading of every reply shape, keepalive and reconnect timing with
// shortened intervals, and the refusal of values that would break out of their quotes.
#include "widgets/controller.h"

#include "ControllerEvents.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "MediaServerPeer.h"
#include "TestInstallation.h"

#include "ConnectionExtensions.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace {

// Seven arguments, the count a session reply needs to be accepted: the six-argument replies
// further down end in sessionFailed. The peer fills in {n}, so the first session of a test is "s1"
// and the one after a restart is "s2".
const QStringList kValidSession = { "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", "v=0" };

// getVolumeFactor is the owner's business; the test reads it through a derived class.
class ProbeController : public Controller
{
public:
    using Controller::Controller;
    using Controller::getVolumeFactor;
};

// Gives each test its own installation and peer. The operator name and the intervals live in
// global state outside the fixture, so SetUp and TearDown put both into a known state around each
// test.
class ControllerTest : public testing::Test
{
protected:
    // The operator name must be in place before a controller is made, because it becomes the first
    // half of the client id, as in "op1/name".
    void SetUp() override
    {
        *UserContext::getInstance() = QStringLiteral("op1");
        // A fatal failure here makes googletest skip the test body, so no test runs against a peer
        // that is not listening.
        ASSERT_TRUE(m_peer.start()) << qPrintable(m_peer.errorText());
    }

    // The intervals are shared by all controllers of the process. Without this reset a later test
    // that sets none, such as OutgoingLinesByteForByte, would run with the shortened ones of its
    // predecessor. TearDown also runs after a failed ASSERT in the body.
    void TearDown() override { setControllerIntervals(ControllerIntervals()); }

    // All four values are milliseconds. Tests call this before make(), so that the first
    // connection already runs with the shortened values.
    static void useIntervals(int keepalive, int watchdog, int closed, int failed)
    {
        // Starts from the default values, and the whole set is then handed over at once.
        ControllerIntervals intervals;
        intervals.keepaliveMs = keepalive;
        intervals.watchdogMs = watchdog;
        intervals.closedReconnectMs = closed;
        intervals.failedReconnectMs = failed;
        setControllerIntervals(intervals);
    }

    // Port 0 stands for the fixture's own peer; another port is passed to reach a place where
    // nobody answers. The controller belongs to the test body, so it is destroyed before TearDown
    // and before the peer.
    std::unique_ptr<ProbeController> make(
        Controller::ChannelType type = Controller::OTHER_CHANNEL, quint16 port = 0, bool startSession = true)
    {
        return std::make_unique<ProbeController>(QStringLiteral("name"), QStringLiteral("127.0.0.1"),
            port ? port : m_peer.port(), startSession, type);
    }

    // The next line at the peer other than "keepalive".
    QByteArray nextCommand()
    {
        // Keepalives are skipped because their timing is independent of the commands and would
        // land between them at random. Successive calls step through the lines in order, so a call
        // that expects one line also proves that no other command came before it. On a timeout the
        // placeholder text makes the caller's comparison fail readably.
        MediaServerPeer::Line line;
        if (!m_peer.waitForLine([](const MediaServerPeer::Line& l) { return l.text() != QLatin1String("keepalive"); },
                &line))
            return QByteArray("<nothing>");
        // The raw bytes keep the CR LF, so the comparisons also cover the line ending.
        return line.bytes;
    }

    // The condition is never true, so the full time passes while events are still processed. A
    // plain sleep would stall the controller's timers and socket, which work in this thread.
    static void wait(int ms)
    {
        waitUntil([] { return false; }, ms);
    }

    // Declared before the peer, so it is set up first and removed last.
    TestInstallation m_installation;
    MediaServerPeer m_peer;
};

// One row of the reply table. The lines are sent as they stand and the events must match exactly,
// so an empty event list states that the reply is ignored.
struct ReplyCase
{
    const char* name;
    QStringList lines; // sent by the peer, in order
    QStringList events; // '~' stands for BEL
    // Runs after the recorded events are cleared and before the first line is sent. The event list
    // rows use it to have a query outstanding, which changes how an empty list is reported.
    std::function<void(Controller*)> before = nullptr;
    // Left empty, the signal list is not checked at all; a row cannot demand an empty list this
    // way.
    QStringList signalList = {}; // m_signalList afterwards as "command|stream|second|third"
};

// The rows share one connection, so state left by one row is visible to the next and their order
// matters. Some shapes worth knowing: "op1/" is removed wherever it stands in a signal's stream,
// so "st2op1/" becomes "st2"; in the EW signal list just the two-word lines count; a preset text
// is split at colons and then at the equals sign, so "1:=x:" gives three entries, number 1 without
// a name, name "x" without a number, and one with neither.
const ReplyCase kReplies[] = {
    { "wait for the description", { "session: wait sdp" }, {} },
    { "stale session id", { "control: msg s0 SPEECHGRANTOP eloka" }, {} },
    { "EW selected", { "control: msg s1 speechgrantop ELOKA" }, { "ewSelected true" } },
    { "normal selected", { "control: msg s1 SPEECHGRANTOP normal" }, { "ewSelected false" } },
    { "EW released", { "control: msg s1 SPEECHREQOPWD eloka" }, { "ewReleased" } },
    { "other release", { "control: msg s1 SPEECHREQOPWD normal" }, {} },
    { "ok with a command", { "control: ok s1 record" }, { "controlCompleted record" } },
    { "msg in upper case is no msg", { "control: MSG s1 SPEECHGRANTOP eloka" }, {} },
    { "speech granted normal", { "control: msg s1 SPEECHGRANT normal" }, { "activity op1/name 1" } },
    { "speech granted EW", { "x y z SPEECHGRANT eloka" }, { "activity op1/name 2" } },
    { "speech granted other", { "x y z SPEECHGRANT Normal" }, {} },
    { "speech withdrawn", { "x y z SPEECHREQWD q" }, { "activity op1/name 0" } },
    { "speech words count only with four arguments", { "x y z SPEECHREQWD" }, {} },
    { "EW signal list", { "listeloka: ok {", "x A", "x B", "y", "x A B", "}" }, { "ewSignalList \"A\"|\"B\"" } },
    { "empty EW signal list", { "listeloka: OK {", "}" }, { "ewSignalList " } },
    { "EW signal list refused", { "listeloka: ok [" }, { "ewError GETELOKALIST failed" } },
    { "EW signal list of one word", { "listeloka: ok" }, {} },
    { "EW state query refused", { "queryeloka: failed" }, { "ewError QUERYELOKA failed" } },
    { "EW state query accepted", { "queryeloka: OK" }, {} },
    { "EW states", { "queryeloka: msg {", "S op1/st1 on x", "T st2op1/ off y", "S too few", "}" },
        { "updateEwSignalState" }, nullptr, { "S|st1|on|x", "T|st2|off|y" } },
    { "event list", { "queryevent: msg {", "E op1/cam1 x", "F cam2 y", "G z", "}" },
        { "eventList E~cam1~x|F~cam2~y" } },
    { "empty event list without query", { "queryevent: msg {", "}" }, { "eventList " } },
    { "empty event list after a query", { "queryevent: msg {", "}" }, {},
        [](Controller* c) { c->queryEventState(1); } },
    { "event list after a query", { "queryevent: msg {", "E op1/cam1 x", "}" }, { "eventList E~cam1~x" },
        [](Controller* c) { c->queryEventState(1); } },
    { "camera position", { "queryptz: msg op1/cam1 1 2 3" }, { "ptz \"cam1\" 1 2 3" } },
    { "camera position short", { "queryptz: msg op1/cam1 1 2" }, {} },
    { "EW release of another operator", { "releaseeloka: x st ch" }, { "ewReleased ch st" } },
    { "recording, 4 arguments", { "recording: msg op1/cam1 a on" }, { "record 245 \"cam1\" \"ON\" RECORDINFO" } },
    { "recording, 5 arguments", { "recording: msg op1/cam1 a b on" }, { "record 245 \"cam1\" \"ON\" RECORDINFO" } },
    { "recording, 6 arguments", { "recording: MSG op1/cam1 a b on x" },
        { "record 245 \"cam1\" \"ON X\" RECORDINFO" } },
    { "recording, 7 arguments", { "recording: msg op1/cam1 a b on x y" },
        { "record 245 \"cam1\" \"ON X Y\" RECORDINFO" } },
    { "recording without a slash", { "recording: msg cam1 a b on" }, { "record 245 \"\" \"ON\" RECORDINFO" } },
    { "recording, 8 arguments", { "recording: msg op1/cam1 a b on x y z" }, {} },
    { "recording not msg", { "recording: ok op1/cam1 a b on" }, {} },
    { "preset list", { "devicecontrol: msg op1/cam1 1=Home:2=Gate" },
        { "device 296 PRESETLIST", "device 1 \"Home\" \"cam1\"", "device 2 \"Gate\" \"cam1\"",
            "device 299 ENDOFPARAMETERLIST" } },
    { "preset list without slash or equals", { "devicecontrol: msg cam1 1:=x:" },
        { "device 296 PRESETLIST", "device 1 \"\" \"\"", "device  \"x\" \"\"", "device  \"\" \"\"",
            "device 299 ENDOFPARAMETERLIST" } },
    { "device information", { "devicecontrol: msg op1/cam1 a b c" }, { "device 247 \"cam1\" \"a b c\" DEVICEINFO" } },
    { "device reply of 4 arguments", { "devicecontrol: msg op1/cam1 a b" }, {} },
    { "session reply inside a list", { "listeloka: ok {", "session: ok s9 a b c d e", "}" }, { "ewSignalList " } },
    { "unknown reply", { "whatever: msg {" }, {} },
};

} // namespace

// `session 0 1 "op1/name" udp` once connected, keepalives at the interval whether answered or not,
// a silent peer brings a reconnect after the watchdog interval, and an unreachable one a failed
// attempt (disconnected) per interval until it listens again.
TEST_F(ControllerTest, SessionRequestKeepalivesAndSilence)
{
    // The watchdog is six keepalive intervals long, so a few late answers do not trip it, while
    // real silence shows within the test's time.
    useIntervals(100, 600, 2000, 15000);
    auto c = make();
    ControllerEvents events(c.get());
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
    // No session reply has been set for this peer, so the sequence stops here, without
    // sessionComplete.
    EXPECT_EQ(events.events(), QStringList({ "connected", "sessionInitDone" }));

    wait(1000);
    const QStringList first = m_peer.texts(0);
    const int keepalives = first.count(QStringLiteral("keepalive"));
    // One second at 100 ms gives about ten keepalives; the range from 6 to 14 leaves room for a
    // loaded machine.
    EXPECT_GE(keepalives, 6);
    EXPECT_LE(keepalives, 14);
    // The one extra line is the session request; any other traffic on the first connection breaks
    // this sum.
    EXPECT_EQ(keepalives + 1, first.size()) << qPrintable(first.join(QLatin1Char('|')));
    for (const MediaServerPeer::Line& line : m_peer.lines()) {
        if (line.text() == QLatin1String("keepalive")) {
            EXPECT_EQ(line.bytes, QByteArray("keepalive\r\n"));
        }
    }
    EXPECT_EQ(m_peer.acceptedCount(), 1) << "answered keepalives keep the watchdog quiet";

    QElapsedTimer silent;
    silent.start();
    ASSERT_TRUE(m_peer.setSilent(true));
    ASSERT_TRUE(m_peer.waitForAccepted(2));
    // The last answer may have arrived up to one keepalive interval before the silence began, so
    // the reconnect can come after 600 - 100 = 500 ms; another 50 ms is timer tolerance.
    EXPECT_GE(silent.elapsed(), 450);
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
    // Connections are numbered from 0, so this says that the first one was given up and the second
    // alone is open.
    EXPECT_EQ(m_peer.openConnections(), QList<int>({ 1 }));
    ASSERT_TRUE(m_peer.setSilent(false));

    events.clear();
    ASSERT_TRUE(m_peer.stopListening());
    // Two seconds hold three watchdog intervals of 600 ms, hence at least three failed attempts
    // below.
    wait(2000);
    EXPECT_GE(events.count(QStringLiteral("disconnected")), 3) << qPrintable(events.events().join(QLatin1Char('|')));
    EXPECT_EQ(events.count(QStringLiteral("connected")), 0);
    ASSERT_TRUE(m_peer.restart());
    // The peer's count goes on across a restart, so the third connection is the first one after
    // it.
    ASSERT_TRUE(m_peer.waitForAccepted(3));
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
}

// Each reply shape, on one connection with session "s1": the events up to a marker reply.
TEST_F(ControllerTest, RepliesBecomeSignals)
{
    // Long intervals keep the watchdog out of the table: a reconnect would change the session id
    // and make every "s1" in it stale.
    useIntervals(5000, 10000, 2000, 15000);
    ASSERT_TRUE(m_peer.setSessionReply(kValidSession));
    auto c = make();
    ControllerEvents events(c.get());
    // Before the session is complete the controller does not know "s1" yet and would drop the
    // control replies of the table.
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    for (const ReplyCase& row : kReplies) {
        SCOPED_TRACE(row.name);
        events.clear();
        if (row.before)
            row.before(c.get());
        for (const QString& line : row.lines)
            ASSERT_TRUE(m_peer.sendLine(line));
        // The marker travels on the same connection, so it is read after everything the row sent.
        // That lets a row with no expected events be checked without waiting for a timeout. It
        // also catches a list left open by mistake, as after "whatever: msg {": such a list would
        // swallow the marker.
        ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok s1 END")));
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("controlCompleted END")) == 1; }));
        // The table is constant, so the replacement works on a copy.
        QStringList expected = row.events;
        expected.replaceInStrings(QStringLiteral("~"), QString(QChar(7)));
        EXPECT_EQ(events.takeUntil(QStringLiteral("controlCompleted END")), expected);
        if (!row.signalList.isEmpty()) {
            QStringList got;
            for (const Controller::Signal& s : c->m_signalList)
                got << QStringList({ s.command, s.stream, s.second, s.third }).join(QLatin1Char('|'));
            EXPECT_EQ(got, row.signalList);
        }
    }
    // A second session on the same connection takes its id; "s1" is stale from then on.
    events.clear();
    // The last argument is quoted and holds a line break of its own, so the reply spans two lines
    // and must still be read as seven arguments.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: OK s2 g 0 127.0.0.1 5004 \"v=0\r\n\"")));
    // Sent before the valid reply, so once NEW has been reported, the absence of OLD means that it
    // was dropped and is not merely late.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok s1 OLD")));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok s2 NEW")));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("controlCompleted NEW")) == 1; }));
    EXPECT_EQ(events.events(), QStringList({ "sessionComplete", "controlCompleted NEW" }));
    // The session id changed without a new connection.
    EXPECT_EQ(m_peer.acceptedCount(), 1);
}

// One outgoing call with the exact bytes the peer must receive for it.
struct SendCase
{
    const char* name;
    std::function<void(Controller*)> action;
    QByteArray line; // empty: refused
};

// Every outgoing line byte for byte; a value or command text that would leave its quotes or add a
// line sends nothing, warns and reports ewError.
TEST_F(ControllerTest, OutgoingLinesByteForByte)
{
    // The camera, recording, device and overlay calls put the operator before the stream, giving
    // "op1/cam1", while the EW choice and release send the stream as given. The refused rows cover
    // a quote, CR LF, a lone LF, a TAB and a NUL, in quoted values as well as in the command text
    // that goes out without quotes.
    const SendCase cases[] = {
        { "EW signal list", [](Controller* c) { c->getEwSignalList(); }, "listeloka\r\n" },
        { "EW state query", [](Controller* c) { c->queryEwSignalState(2); }, "queryeloka 2\r\n" },
        { "event query", [](Controller* c) { c->queryEventState(0); }, "queryevent 0\r\n" },
        { "camera position", [](Controller* c) { c->queryAbsolutePtz(QStringLiteral("cam 1"), 3); },
            "queryptz \"op1/cam 1\" 3\r\n" },
        { "EW choice", [](Controller* c) { c->ewChooseStream(QStringLiteral("st;1")); },
            "control s1 SPEECHREQOP -3 eloka \"st;1\"\r\n" },
        { "EW release", [](Controller* c) { c->releaseEwSignal(QStringLiteral("st")); }, "releaseeloka \"st\" -3\r\n" },
        { "recording", [](Controller* c) { c->controlRecord(QStringLiteral("cam1"), QStringLiteral("start linear")); },
            "recording \"op1/cam1\" start linear\r\n" },
        { "device", [](Controller* c) { c->controlDevice(QStringLiteral("cam1"), QStringLiteral("preset 3")); },
            "devicecontrol \"op1/cam1\" preset 3\r\n" },
        { "overlay text, Latin-1 up to its zero byte",
            [](Controller* c) {
                // The literal is split because "e" is a hex digit and would be read as part of the
                // escape before it. The explicit length of 7 includes the zero byte and the "x"
                // behind it, so the cut at the zero has to happen in the controller. The two
                // Latin-1 bytes fc and df go out as the UTF-8 pairs c3 bc and c3 9f.
                c->setOverlayText(QStringLiteral("cam1"), QStringLiteral("tpl"), QByteArray("Gr\xfc\xdf" "e\0x", 7));
            },
            "setstreamoverlaytext \"op1/cam1\" \"tpl\" 1 \"Gr\xc3\xbc\xc3\x9f" "e\"\r\n" },
        { "overlay text with CR LF",
            [](Controller* c) { c->setOverlayText(QStringLiteral("cam1"), QStringLiteral("tpl"), "a\r\nrecording b"); },
            "" },
        { "overlay template with a quote",
            [](Controller* c) { c->setOverlayText(QStringLiteral("cam1"), QStringLiteral("t\"pl"), "a"); }, "" },
        { "overlay stream with LF",
            [](Controller* c) { c->setOverlayText(QStringLiteral("cam\n1"), QStringLiteral("tpl"), "a"); }, "" },
        { "record command with a quote",
            [](Controller* c) { c->controlRecord(QStringLiteral("cam1"), QStringLiteral("start \"x\"")); }, "" },
        { "record command with CR LF",
            [](Controller* c) { c->controlRecord(QStringLiteral("cam1"), QStringLiteral("start\r\nkeepalive")); }, "" },
        { "device command with a TAB",
            [](Controller* c) { c->controlDevice(QStringLiteral("cam1"), QStringLiteral("preset\t3")); }, "" },
        { "device with a quote",
            [](Controller* c) { c->controlDevice(QStringLiteral("ca\"m1"), QStringLiteral("preset 3")); }, "" },
        { "EW choice with LF", [](Controller* c) { c->ewChooseStream(QStringLiteral("a\nb")); }, "" },
        { "EW release with NUL",
            [](Controller* c) { c->releaseEwSignal(QStringLiteral("a") + QChar(0) + QStringLiteral("b")); }, "" },
        { "camera with a quote", [](Controller* c) { c->queryAbsolutePtz(QStringLiteral("c\"1"), 0); }, "" },
    };
    ASSERT_TRUE(m_peer.setSessionReply(kValidSession));
    auto c = make();
    // This value turns up as -3 in the expected lines of the EW choice and the EW release.
    c->m_priority = -3;
    ControllerEvents events(c.get());
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    // Takes the session request out of the way, so the first row starts with its own line.
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
    for (const SendCase& row : cases) {
        SCOPED_TRACE(row.name);
        events.clear();
        // A fresh capture per row, so that the warning of an earlier refused row cannot satisfy a
        // later one.
        LogCapture log;
        row.action(c.get());
        c->getEwSignalList(); // a marker line
        // For a refused row the marker has to be the very next command, which shows that nothing
        // was sent without waiting for a timeout.
        if (row.line.isEmpty()) {
            EXPECT_EQ(nextCommand(), QByteArray("listeloka\r\n"));
            // Fatal on purpose, since the next line reads the first element.
            ASSERT_EQ(events.events().size(), 1);
            EXPECT_TRUE(events.events().at(0).startsWith(QLatin1String("ewError ")));
            EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("nothing sent")));
        } else {
            EXPECT_EQ(nextCommand(), row.line);
            EXPECT_EQ(nextCommand(), QByteArray("listeloka\r\n"));
            EXPECT_EQ(events.events(), QStringList());
        }
    }
}

// "wait sdp" changes nothing; a reply of 6 arguments fails and reconnects after the failure
// interval; "closed" reconnects after its own interval without a failure; 2 other arguments fail.
TEST_F(ControllerTest, SessionFailuresReconnectAfterTheirIntervals)
{
    // The closed interval of 300 ms and the failure interval of 2000 ms lie far apart, so the
    // measured time tells which of them was used. The watchdog at 5000 ms stays behind both.
    useIntervals(100, 5000, 300, 2000);
    auto c = make();
    ControllerEvents events(c.get());
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session 0 1")));
    // Without a session, "invalid" is the id control replies are matched against.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: WAIT SDP")));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok invalid END")));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("controlCompleted END")) == 1; }));
    // takeUntil also removes what it hands out, so the later checks see just the events that
    // follow.
    EXPECT_EQ(events.takeUntil(QStringLiteral("controlCompleted END")), QStringList({ "connected", "sessionInitDone" }));

    QElapsedTimer clock;
    clock.start();
    // "ok s1 a b c d" makes six arguments, one fewer than a complete session reply.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: ok s1 a b c d")));
    ASSERT_TRUE(m_peer.waitForAccepted(2));
    // The clock started before the reply was sent, so the measured time covers the whole 2000 ms;
    // 100 ms are left for timer tolerance.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_EQ(events.takeUntil(QStringLiteral("connected")), QStringList({ "sessionFailed" }));

    // The new connection must have sent its request before it is answered.
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session 0 1")));
    clock.restart();
    // The second parameter picks the peer's connection, counted from 0, so 1 is the one accepted
    // second.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: a b CLOSED"), 1));
    ASSERT_TRUE(m_peer.waitForAccepted(3));
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 1800) << "the closed interval, not the failure one";
    // The failure of the first reply was already taken out by takeUntil above; a count above zero
    // would come from the "closed" reply.
    EXPECT_EQ(events.count(QStringLiteral("sessionFailed")), 0);

    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session 0 1")));
    events.clear();
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: a b"), 2));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionFailed")) == 1; }));
}

// A list that a restart of the peer cut off does not swallow the next session reply; a session
// made again before a pending delayed reconnect stays up (one connection at the peer).
TEST_F(ControllerTest, ReconnectsLeaveNoListOpenAndNoStaleTimer)
{
    // The watchdog at 500 ms is shorter than the failure interval of 1500 ms, so it can make a new
    // session while the delayed reconnect is still pending.
    useIntervals(100, 500, 300, 1500);
    ASSERT_TRUE(m_peer.setSessionReply(kValidSession));
    auto c = make();
    ControllerEvents events(c.get());
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    // The list stays without its closing brace, so the controller is still collecting when the
    // connection goes away.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("listeloka: ok {")));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("x A")));
    ASSERT_TRUE(m_peer.restart());
    // The count is two because the events were not cleared since the first session. A list still
    // open would take the new session reply as one of its lines, and this wait would time out.
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 2; }));
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok s2 END")));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("controlCompleted END")) == 1; }));
    EXPECT_FALSE(events.events().join(QLatin1Char('|')).contains(QLatin1String("ewSignalList")));

    // A failed reply leaves a reconnect pending for 1.5 s; the connection drops, the watchdog
    // reconnects after 0.5 s and the new session must outlive the pending time.
    const int accepted = m_peer.acceptedCount();
    events.clear();
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: ok s3 a b c d")));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionFailed")) == 1; }));
    ASSERT_TRUE(m_peer.closeConnections());
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    // Outlasts the 1500 ms of the pending reconnect; if that timer were still alive, the peer
    // would count a second new connection.
    wait(2000);
    EXPECT_EQ(m_peer.acceptedCount(), accepted + 1);
    EXPECT_EQ(m_peer.openCount(), 1);

    // "closed" asks for a reconnect after 0.3 s; a session accepted before then cancels it.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: a b closed")));
    // Seven arguments, so this session is accepted, well within the 300 ms.
    ASSERT_TRUE(m_peer.sendLine(QStringLiteral("session: ok s9 a b c d e")));
    // More than twice the closed interval, so a timer that was not cancelled would have run out by
    // now.
    wait(800);
    EXPECT_EQ(m_peer.acceptedCount(), accepted + 1);
    EXPECT_EQ(m_peer.openCount(), 1);
}

// Lines while no connection is up are dropped with the warning and ewError; a client id that
// cannot be quoted sends no session request. The channel-type volume factors.
TEST_F(ControllerTest, DisconnectedLinesAndVolumeFactors)
{
    // With the watchdog at 10 seconds no further connection attempt falls into the checks below,
    // whose event lists must match exactly.
    useIntervals(5000, 10000, 2000, 15000);
    {
        HeldTcpPort refusing; // no other test's server can answer there
        ASSERT_TRUE(refusing.bind());
        auto c = make(Controller::OTHER_CHANNEL, refusing.port());
        ControllerEvents events(c.get());
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("disconnected")) == 1; }));
        LogCapture log;
        // Drops the events of the failed attempt, leaving one ewError for each of the two calls.
        events.clear();
        c->getEwSignalList();
        c->controlRecord(QStringLiteral("cam1"), QStringLiteral("stop"));
        EXPECT_EQ(events.events(),
            QStringList({ "ewError The controller is either not connected or has no valid session",
                "ewError The controller is either not connected or has no valid session" }));
        EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("socket not connected")).size(), 2);
    }
    {
        *UserContext::getInstance() = QStringLiteral("o\"p");
        // The quote in the operator name makes the client id o"p/name, which cannot be put between
        // quotes.
        auto c = make();
        ControllerEvents events(c.get());
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionInitDone")) == 1; }));
        c->getEwSignalList();
        EXPECT_EQ(nextCommand(), QByteArray("listeloka\r\n")) << "no session request before it";
        // Index 1 lies between "connected" at 0 and "sessionInitDone": the refusal happens while
        // the session request is being made.
        EXPECT_TRUE(events.events().at(1).startsWith(QLatin1String("ewError "))) << qPrintable(events.events().join('|'));
        *UserContext::getInstance() = QStringLiteral("op1");
    }

    // The file names no factor for announcement channels, which are expected at 1.0.
    ASSERT_TRUE(m_installation.writeConfigurationFile(QCoreApplication::applicationName() + QStringLiteral(".conf"),
        "[ZOL_Mixer]\nrtChannelFactor=0.5\navChannelFactor=2.25\n"));
    const struct
    {
        Controller::ChannelType type;
        double factor;
    } factors[] = {
        { Controller::VOICE_RADIO_CHANNEL, 0.5 },
        { Controller::ANNOUNCEMENT_CHANNEL, 1.0 },
        { Controller::VIDEO_AUDIO_CHANNEL, 2.25 },
        { Controller::OTHER_CHANNEL, 0.0 },
    };
    // Each controller is a temporary that lives for one comparison. The factors 0.5 and 2.25 have
    // exact binary values, so comparing doubles for equality is sound here.
    for (const auto& row : factors) {
        LogCapture log;
        EXPECT_EQ(make(row.type)->getVolumeFactor(), row.factor) << int(row.type);
        EXPECT_EQ(log.contains(QtWarningMsg, QStringLiteral("wrong type 3")), row.type == Controller::OTHER_CHANNEL);
    }
}

// Queries in mode 2 are sent again on every new connection, right after the session request; a
// query in another mode ends that.
TEST_F(ControllerTest, ModeTwoQueriesAreRepeatedAfterEveryConnect)
{
    // With these values the watchdog brings the connection back within about 600 ms after each
    // restart.
    useIntervals(100, 600, 2000, 15000);
    ASSERT_TRUE(m_peer.setSessionReply(kValidSession));
    auto c = make();
    ControllerEvents events(c.get());
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
    // Mode 2 is the one the controller remembers for later connections.
    c->queryEwSignalState(2);
    c->queryEventState(2);
    EXPECT_EQ(nextCommand(), QByteArray("queryeloka 2\r\n"));
    EXPECT_EQ(nextCommand(), QByteArray("queryevent 2\r\n"));

    ASSERT_TRUE(m_peer.restart());
    ASSERT_TRUE(m_peer.waitForAccepted(2));
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
    EXPECT_EQ(nextCommand(), QByteArray("queryeloka 2\r\n"));
    EXPECT_EQ(nextCommand(), QByteArray("queryevent 2\r\n"));

    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 2; }));
    // The two queries are ended with different modes, 1 and 0, so both count as "another mode".
    c->queryEwSignalState(1);
    c->queryEventState(0);
    EXPECT_EQ(nextCommand(), QByteArray("queryeloka 1\r\n"));
    EXPECT_EQ(nextCommand(), QByteArray("queryevent 0\r\n"));
    ASSERT_TRUE(m_peer.restart());
    ASSERT_TRUE(m_peer.waitForAccepted(3));
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 3; }));
    // Repeated queries would follow directly after the session request, so the marker arriving as
    // the next command shows that there were none.
    c->getEwSignalList();
    EXPECT_EQ(nextCommand(), QByteArray("listeloka\r\n")) << "no query repeated in between";
}

// The server's host name gets the profile's live extension before it is looked up.
TEST_F(ControllerTest, TheLiveHostNameExtensionIsAppended)
{
    useIntervals(100, 600, 2000, 15000);
    ConnectionExtensions::getInstance()->m_liveExtension = QStringLiteral(".1");
    // The extension sits in a singleton that outlives the test; left in place, it would turn the
    // address of later tests into "127.0.0.1.1". The destructor also covers an early return.
    struct Restore
    {
        ~Restore() { ConnectionExtensions::getInstance()->m_liveExtension.clear(); }
    } restore;
    ProbeController c(QStringLiteral("name"), QStringLiteral("127.0.0"), m_peer.port(), true, Controller::OTHER_CHANNEL);
    EXPECT_EQ(nextCommand(), QByteArray("session 0 1 \"op1/name\" udp\r\n"));
}

// A list is bounded (10000 lines and 1 MiB unless the settings say otherwise): one that reaches
// the bound is taken whole; one beyond it is dropped with a warning and the connection is reset at
// once, and the new connection's replies are read again. A byte bound from the settings counts too.
TEST_F(ControllerTest, AnUnclosedListIsDroppedAndTheConnectionReset)
{
    // The watchdog of 60 seconds is kept far away, so that a quick reconnect comes from the list
    // bound and not from silence while the many lines are read.
    useIntervals(100, 60000, 2000, 15000);
    ASSERT_TRUE(m_peer.setSessionReply(kValidSession));
    ASSERT_TRUE(m_peer.setKeepaliveReply(QString()));
    // Builds lines of the form "x S0", "x S1" and so on. 10000 of them take 78890 bytes and 100000
    // take 888890, both below 1 MiB, so in this part the line bound decides and not the byte
    // bound.
    const auto lines = [](int count, int from = 0) {
        QByteArray bytes;
        for (int i = from; i < from + count; ++i)
            bytes += "x S" + QByteArray::number(i) + "\n";
        return bytes;
    };
    {
        auto c = make();
        ControllerEvents events(c.get());
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
        QStringList list;
        QObject::connect(c.get(), &Controller::ewSignalList, [&](QStringList l) { list = l; });
        // Exactly at the bound, with the closing brace following, so the list must still be
        // delivered whole.
        ASSERT_TRUE(m_peer.sendLine("listeloka: ok {\n" + lines(10000) + "}\n"));
        ASSERT_TRUE(waitUntil([&] { return !list.isEmpty(); }, 60000));
        EXPECT_EQ(list.size(), 10000);
        // The last entry shows that the end of the list was kept and not cut to fit.
        EXPECT_EQ(list.last(), QStringLiteral("\"S9999\""));

        LogCapture log;
        events.clear();
        // The list is never closed, and the control reply behind it belongs to the old connection.
        // It must vanish with the rest of that connection's input, neither read as a reply nor
        // carried over.
        ASSERT_TRUE(m_peer.sendLine("listeloka: ok {\n" + lines(100000) + "control: ok s1 SWALLOWED\n"));
        ASSERT_TRUE(m_peer.waitForAccepted(2, 60000));
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
        // Exactly one warning, although about 90000 lines lie beyond the bound.
        EXPECT_EQ(log.messages(QtWarningMsg)
                      .filter(QStringLiteral("op1/name: a list of more than 10000 lines or 1048576 bytes was dropped; "
                                             "the connection is reset"))
                      .size(),
            1);
        EXPECT_FALSE(events.events().join(QLatin1Char('|')).contains(QLatin1String("ewSignalList")));
        EXPECT_EQ(events.count(QStringLiteral("controlCompleted SWALLOWED")), 0);
        // The session id is that of the new connection, which shows that replies are interpreted
        // again.
        ASSERT_TRUE(m_peer.sendLine(QStringLiteral("control: ok s2 END")));
        ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("controlCompleted END")) == 1; }));
    }

    // Written after the first controller is gone and before the next one is made, so the new bound
    // applies to the second controller.
    ASSERT_TRUE(m_installation.writeConfigurationFile(QCoreApplication::applicationName() + QStringLiteral(".conf"),
        "[ZOL_Interface]\nmaxListBytes=64\n"));
    auto c = make();
    ControllerEvents events(c.get());
    ASSERT_TRUE(waitUntil([&] { return events.count(QStringLiteral("sessionComplete")) == 1; }));
    // The peer already counts the connections of the block above, so the reset is measured against
    // this number.
    const int accepted = m_peer.acceptedCount();
    LogCapture log;
    // Each line has 11 + 40 = 51 bytes. The first fits into the 64, the second brings the total to
    // 102 and exceeds it, with just two lines against a line bound of 10000.
    ASSERT_TRUE(m_peer.sendLine("queryevent: msg {\n" + QByteArray("E op1/cam1 ") + QByteArray(40, 'a') + "\nE op1/cam2 "
        + QByteArray(40, 'b') + "\n"));
    ASSERT_TRUE(m_peer.waitForAccepted(accepted + 1));
    // The message names the bounds in force: the default for lines beside the configured one for
    // bytes.
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("more than 10000 lines or 64 bytes")).size(), 1);
}
