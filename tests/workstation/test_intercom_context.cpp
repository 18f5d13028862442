// The intercom context around the state machine: the listener and the own group, the checks an
// invitation must pass before anything of its call shows (one invitation per call, within the
// deadline), the callee's answers to protocol lines, the participants a member list takes, the
// conference audio (a failed channel, the sum ear, a second acceptance), presence changes and the
// end of a conference whose member left, the loss and return of the configuration service, a
// set-up interrupted by a call and its saved members, names in the log, and two contexts calling
// each other.
#include "IntercomRig.h"

#include "TableRows.h"

#include "widgets/sumchannel.h"

#include "RcpSocket.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace intercomtest;

namespace {

const QByteArray kInviteTwo = "invite \"Op Two [ws2]\" 239.1.2.3 5000";

class IntercomContext : public testing::Test
{
protected:
    IntercomRig m_rig;
};

} // namespace

TEST_F(IntercomContext, ListenerOwnGroupAndSeed)
{
    ASSERT_TRUE(m_rig.start({ { "Intercom/MulticastAddressRangeBegin", "239.1.1.1" },
        { "Intercom/MulticastAddressRangeEnd", "239.1.1.0" } }));
    intercom::Context* first = m_rig.context.get();
    EXPECT_EQ(first->listeningPort(), m_rig.port);
    EXPECT_TRUE(first->ownGroupAddress() == QHostAddress(QStringLiteral("239.1.1.0"))
        || first->ownGroupAddress() == QHostAddress(QStringLiteral("239.1.1.1")))
        << qPrintable(first->ownGroupAddress().toString());
    EXPECT_GE(first->ownGroupPort(), 4096);
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Disabled"));
    const quint16 secondPort = FreePort::tcp();
    getSettings()->setValue(QStringLiteral("Intercom/port"), secondPort);
    getSettings()->setValue(QStringLiteral("Intercom/MulticastAddressRangeBegin"), QStringLiteral("239.9.9.9"));
    getSettings()->setValue(QStringLiteral("Intercom/MulticastAddressRangeEnd"), QStringLiteral("239.9.9.9"));
    auto seeds = [&] {
        int count = 0;
        for (const QString& message : m_rig.log.messages(QtDebugMsg))
            count += message.contains(QStringLiteral("Set seed")) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(seeds(), 1);
    m_rig.log.clear();
    IntercomControl control;
    IntercomDirectory directory;
    const QString user = QStringLiteral("Op Eight [ws8]");
    intercom::Context second(&user, &control, &directory);
    EXPECT_EQ(second.listeningPort(), secondPort);
    EXPECT_EQ(second.ownGroupAddress().toString(), QStringLiteral("239.9.9.9"));
    EXPECT_EQ(seeds(), 0);
    EXPECT_TRUE(m_rig.log.contains(QtDebugMsg, QStringLiteral("Intercom listening on 0.0.0.0:%1").arg(secondPort)));
    // Both start with cleared, disabled panels.
    EXPECT_FALSE(control.isEnabled());
    EXPECT_FALSE(directory.isEnabled());
}

// An invitation rings only for a group of the own range with a port of 1024 to 65535, from a user
// with a presence entry, sent from that entry's host; any other is answered "close" and the
// connection ends without anything shown, sounded or published.
TEST_F(IntercomContext, InvitationChecks)
{
    ASSERT_TRUE(m_rig.start({ { "Intercom/MulticastAddressRangeBegin", "239.1.0.0" },
                                { "Intercom/MulticastAddressRangeEnd", "239.1.255.255" } },
        { presenceValue(QStringLiteral("Op Five [ws5]"), QStringLiteral("127.0.0.2"), 8005, "idle"),
            presenceValue(QStringLiteral("Op Six [ws6]"), QHostInfo::localHostName(), 8006, "idle") }));
    struct Case
    {
        const char* name;
        QByteArray line;
        bool rings;
    };
    const Case cases[] = {
        { "unicast group", "invite \"Op Two [ws2]\" 10.0.0.5 5000", false },
        { "group outside the configured range", "invite \"Op Two [ws2]\" 239.2.0.1 5000", false },
        { "unparsable group", "invite \"Op Two [ws2]\" 239.1.2.x 5000", false },
        { "user without presence", "invite \"Op Nine [ws9]\" 239.1.2.3 5000", false },
        { "caller is not the user's host", "invite \"Op Five [ws5]\" 239.1.2.3 5000", false },
        { "group port 0", "invite \"Op Two [ws2]\" 239.1.2.3 0", false },
        { "group port -1", "invite \"Op Two [ws2]\" 239.1.2.3 -1", false },
        { "group port 70000", "invite \"Op Two [ws2]\" 239.1.2.3 70000", false },
        { "group port 1023", "invite \"Op Two [ws2]\" 239.1.2.3 1023", false },
        { "group port 1024", "invite \"Op Two [ws2]\" 239.1.2.3 1024", true },
        { "group port 65535", "invite \"Op Two [ws2]\" 239.1.2.3 65535", true },
        { "user on localhost", kInviteTwo, true },
        { "user on this host's name", "invite \"Op Six [ws6]\" 239.1.2.3 5000", true },
    };
    forEachRow(cases, [&](const Case& c) {
        ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle+caller")));
        const QString panelsBefore = m_rig.panels();
        m_rig.caller()->send(c.line);
        if (c.rings) {
            ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
            EXPECT_EQ(m_rig.audio.calls, QStringList({ "tone Incoming 0.25" }));
            EXPECT_TRUE(m_rig.peerRecords.isEmpty());
            EXPECT_TRUE(m_rig.log.messages(QtWarningMsg).filter(QStringLiteral("refused")).isEmpty());
            EXPECT_EQ(m_rig.presence(), QStringList({ "set " + m_rig.me() + " busy bound" }));
            EXPECT_EQ(m_rig.stateSignals, QStringList({ "active" }));
            return;
        }
        ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:EOF")));
        EXPECT_EQ(m_rig.peerRecords, QStringList({ "caller:close", "caller:EOF" }));
        EXPECT_EQ(m_rig.stateName(), QStringLiteral("Idle"));
        EXPECT_TRUE(m_rig.audio.calls.isEmpty());
        EXPECT_EQ(m_rig.log.messages(QtWarningMsg).filter(QStringLiteral("invitation from 127.0.0.1 refused")).size(), 1);
        EXPECT_TRUE(m_rig.stateSignals.isEmpty());
        EXPECT_TRUE(m_rig.presence().isEmpty());
        EXPECT_EQ(m_rig.panels(), panelsBefore);
    });
}

// The callee's side of the lines: short invitations and "Invalid Command" get no answer, other
// unknown words are answered, words in any letter case, one participant per argument.
TEST_F(IntercomContext, CalleeAnswersLines)
{
    // Four operators in the directory: room for three participants.
    ASSERT_TRUE(m_rig.start({},
        { presenceValue(QStringLiteral("Op Four [ws4]"), QStringLiteral("h4"), 8004, "idle"),
            presenceValue(QStringLiteral("Op Five [ws5]"), QStringLiteral("h5"), 8005, "idle") }));
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle+caller")));
    LinePeer* caller = m_rig.caller();
    caller->send("invite \"Op Two [ws2]\" 239.1.2.3");
    caller->send("Invalid Command");
    caller->send("foo bar");
    caller->send("ACK");
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:Invalid Command")));
    IntercomRig::settle(100);
    EXPECT_EQ(m_rig.peerRecords, QStringList({ "caller:Invalid Command" }));
    EXPECT_EQ(caller->raw(), QByteArray("Invalid Command\r\n"));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Idle"));
    EXPECT_TRUE(m_rig.log.contains(QtDebugMsg, QStringLiteral("Invalid message in state Idle")));

    caller->send("INVITE \"Op Two [ws2]\" 239.1.2.3 5000");
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
    caller->send("Participant \"Op Four [ws4]\" b c");
    caller->send("participant");
    ASSERT_TRUE(waitUntil([&] { return m_rig.control->getNumConferenceMembers() == 3; }));
    EXPECT_EQ(m_rig.control->getConferenceMembers(), QStringList({ "Op Four [ws4]", "b", "c" }));
    // "ack" before the operator accepted: the call keeps ringing.
    caller->send("Ack");
    ASSERT_TRUE(waitUntil([&] { return m_rig.log.contains(QtDebugMsg, QStringLiteral("Invalid message in state Decision")); }));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Decision"));
    // "close" in any case ends the call.
    caller->send("CLOSE");
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_EQ(m_rig.audio.calls, QStringList({ "tone Incoming 0.25", "tone none 0.25" }));
}

// A conference channel the mixer cannot make: the sink goes off again and the single ear stays
// free; leaving afterwards has nothing to undo.
TEST_F(IntercomContext, FailedConferenceChannel)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("CalleeWaitingForAck")));
    QSignalSpy usage(SingleChannel::getInstance(), &SingleChannel::usageChanged);
    m_rig.audio.nextId = 0;
    m_rig.caller()->send("ack");
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Conference")));
    const QString iface = m_rig.audio.lastInterface.toString();
    EXPECT_EQ(m_rig.audio.calls, QStringList({ "sink 239.1.2.3:5000 rate 1 via " + iface,
                                     "channel 239.1.2.3:5000 factor 0.5 -> 0", "sink off" }));
    EXPECT_EQ(m_rig.audio.lastSdp, QStringLiteral("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMA16/16000"));
    EXPECT_EQ(m_rig.log.messages(QtCriticalMsg).filter(QStringLiteral("failed")).size(), 1);
    EXPECT_FALSE(SingleChannel::getInstance()->intercomConferenceActive);
    EXPECT_EQ(usage.count(), 0);
    EXPECT_EQ(m_rig.context->conferenceChannel(), 0u);
    m_rig.audio.calls.clear();
    emit m_rig.control->hangupClicked();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_TRUE(m_rig.audio.calls.isEmpty());
}

// The conference channel gives up the sum ear while the sum is in use.
TEST_F(IntercomContext, SumEar)
{
    ASSERT_TRUE(m_rig.start());
    SumChannel* sum = SumChannel::getInstance();
    ASSERT_TRUE(m_rig.reach(QStringLiteral("CalleeWaitingForAck")));
    // No conference audio yet: nothing to mute.
    emit sum->usageChanged(true);
    EXPECT_TRUE(m_rig.audio.calls.isEmpty());

    QSignalSpy usage(SingleChannel::getInstance(), &SingleChannel::usageChanged);
    sum->side = 1;
    sum->radioSumUsed = true;
    m_rig.caller()->send("ack");
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Conference")));
    EXPECT_EQ(m_rig.audio.calls.mid(2), QStringList({ "unmute 7 3", "mute 7 1" }));
    EXPECT_TRUE(SingleChannel::getInstance()->intercomConferenceActive);
    ASSERT_EQ(usage.count(), 1);
    EXPECT_EQ(usage.at(0).at(0).toBool(), true);

    m_rig.audio.calls.clear();
    sum->side = 2;
    emit sum->usageChanged(false);
    emit sum->usageChanged(true);
    EXPECT_EQ(m_rig.audio.calls, QStringList({ "unmute 7 2", "mute 7 2" }));

    m_rig.audio.calls.clear();
    m_rig.caller()->close();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_EQ(m_rig.audio.calls, QStringList({ "sink off", "remove 7" }));
    EXPECT_FALSE(SingleChannel::getInstance()->intercomConferenceActive);
    ASSERT_EQ(usage.count(), 2);
    EXPECT_EQ(usage.at(1).at(0).toBool(), false);
    sum->radioSumUsed = false;
}

// Two invited members accept: one channel and one sink, the single ear claimed again.
TEST_F(IntercomContext, SecondAcceptanceJoinsOnce)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("ConferenceSetup")));
    emit m_rig.directory->userSelected(kThree);
    emit m_rig.control->dialClicked();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("ConferenceLeader")));
    ASSERT_TRUE(waitUntil([&] { return m_rig.peerRecords.filter(QStringLiteral("stub:invite")).size() == 2; }));
    ASSERT_EQ(m_rig.stub.accepted(), 2);
    QSignalSpy usage(SingleChannel::getInstance(), &SingleChannel::usageChanged);
    m_rig.audio.calls.clear();
    m_rig.stub.peer(0)->send("accept");
    ASSERT_TRUE(waitUntil([&] { return m_rig.audio.calls.size() == 4; }));
    const QString own = QStringLiteral("%1:%2")
                            .arg(m_rig.context->ownGroupAddress().toString())
                            .arg(m_rig.context->ownGroupPort());
    const QString iface = m_rig.audio.lastInterface.toString();
    EXPECT_EQ(m_rig.audio.calls, QStringList({ "tone none 0.25", "sink " + own + " rate 1 via " + iface,
                                     "channel " + own + " factor 0.5 -> 7", "unmute 7 3" }));
    m_rig.stub.peer(1)->send("accept");
    ASSERT_TRUE(waitUntil([&] { return m_rig.audio.calls.size() == 5; }));
    IntercomRig::settle(50);
    EXPECT_EQ(m_rig.audio.calls.mid(4), QStringList({ "tone none 0.25" }));
    EXPECT_EQ(m_rig.peerRecords.filter(QStringLiteral("stub:ack")).size(), 2);
    EXPECT_EQ(usage.count(), 2);
    EXPECT_EQ(m_rig.panels().section(QLatin1Char('|'), 0, 0),
        QStringLiteral("members:Op Two [ws2]:1,Op Three [ws3]:1 "));
    // The dial button calls nobody again; one member hanging up leaves the conference running.
    emit m_rig.control->dialClicked();
    m_rig.stub.peer(1)->close();
    ASSERT_TRUE(waitUntil([&] { return m_rig.control->getNumConferenceMembers() == 1; }));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("ConferenceLeader"));
    EXPECT_EQ(m_rig.stub.accepted(), 2);
    // The last one ends it.
    m_rig.stub.peer(0)->close();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_EQ(m_rig.audio.calls.mid(5), QStringList({ "tone none 0.25", "sink off", "remove 7" }));
}

// Losing the configuration service disables the machine but keeps the panels' enabled state;
// its return starts the directory again and publishes "idle".
TEST_F(IntercomContext, ConfigurationLossAndReturn)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle")));
    m_rig.sim.stop();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Disabled")));
    EXPECT_EQ(m_rig.panels(),
        QStringLiteral("members: | leader: | dial:Wählen/0 | hang:Auflegen/0 | ctl:1 | dir:1 | users:"));
    m_rig.clearRecords();
    ASSERT_TRUE(m_rig.sim.restart());
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle"), 10000));
    EXPECT_EQ(m_rig.presence(), QStringList({ "set " + m_rig.me() + " idle bound" }));
    EXPECT_EQ(m_rig.panels(),
        QStringLiteral("members: | leader: | dial:Wählen/0 | hang:Auflegen/0 | ctl:1 | dir:1 | "
                       "users:Op Three [ws3]:0,Op Two [ws2]:0"));

    // Without a profile the return changes nothing.
    m_rig.context->setEnabled(false);
    m_rig.sim.stop();
    IntercomRig::settle(300);
    m_rig.clearRecords();
    ASSERT_TRUE(m_rig.sim.restart());
    ASSERT_TRUE(waitUntil([] { return ConfigClientEnvironment::isClientConnected(); }, 10000));
    IntercomRig::settle(200);
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Disabled"));
    EXPECT_TRUE(m_rig.presence().isEmpty());

    // A profile applied while the service is away: Idle at once, and "idle" published once the
    // service is there.
    m_rig.sim.stop();
    ASSERT_TRUE(waitUntil([] { return !ConfigClientEnvironment::isClientConnected(); }, 10000));
    m_rig.context->setEnabled(true);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    m_rig.clearRecords();
    ASSERT_TRUE(m_rig.sim.restart());
    ASSERT_TRUE(waitUntil([] { return ConfigClientEnvironment::isClientConnected(); }, 10000));
    EXPECT_EQ(m_rig.presence(), QStringList({ "set " + m_rig.me() + " idle bound" }));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Idle"));
}

// Presence values of others reach the directory and the member list; the own ones do not.
TEST_F(IntercomContext, PresenceChanges)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("ConferenceSetup")));
    auto path = [](const QString& user, const char* host, const char* port) {
        return QStringList { QStringLiteral("LoggedInUser"), user, QString::fromLatin1(host), QString::fromLatin1(port) };
    };
    auto users = [&] { return m_rig.panels().section(QStringLiteral("users:"), 1); };
    const QString seven = QStringLiteral("Op Seven [ws7]");
    m_rig.sim.setValue(path(seven, "h7", "8007"), QStringLiteral("busy"));
    ASSERT_TRUE(waitUntil([&] { return users().contains(seven); }));
    EXPECT_EQ(users(), QStringLiteral("Op Seven [ws7]:1,Op Three [ws3]:0,Op Two [ws2]:0"));
    m_rig.sim.setValue(path(seven, "h7", "8007"), QStringLiteral("idle"));
    ASSERT_TRUE(waitUntil([&] { return users().startsWith(QStringLiteral("Op Seven [ws7]:0")); }));
    // A listed member that turns busy stays listed; deleted, it leaves list and directory.
    m_rig.sim.setValue(path(kTwo, "localhost", QByteArray::number(m_rig.stub.port()).constData()),
        QStringLiteral("busy"));
    IntercomRig::settle(200);
    EXPECT_EQ(m_rig.control->getConferenceMembers(), QStringList({ kTwo }));
    EXPECT_EQ(users(), QStringLiteral("Op Seven [ws7]:0,Op Three [ws3]:0,Op Two [ws2]:0"));
    m_rig.sim.deleteValues({ path(kTwo, "localhost", QByteArray::number(m_rig.stub.port()).constData()) });
    ASSERT_TRUE(waitUntil([&] { return m_rig.control->getNumConferenceMembers() == 0; }));
    EXPECT_EQ(users(), QStringLiteral("Op Seven [ws7]:0,Op Three [ws3]:0"));
    // Changes of the own user name are not listed.
    m_rig.sim.setValue(path(kMe, "elsewhere", "9000"), QStringLiteral("idle"));
    m_rig.sim.setValue(path(QStringLiteral("Op Zero [ws0]"), "h0", "9000"), QStringLiteral("idle"));
    ASSERT_TRUE(waitUntil([&] { return users().contains(QStringLiteral("Op Zero")); }));
    EXPECT_FALSE(users().contains(kMe));
}

// A call taken during a conference set-up gives the chosen members back when it ends; until its
// invitation has passed, the set-up goes on undisturbed, and a set-up dialled meanwhile keeps the
// call out.
TEST_F(IntercomContext, InterruptedSetupIsRestored)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("ConferenceSetup")));
    ASSERT_NE(m_rig.dial(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_rig.context->awaitingInvitation(); }));
    emit m_rig.directory->userSelected(kThree);
    EXPECT_EQ(m_rig.control->getConferenceMembers(), QStringList({ kTwo, kThree }));
    m_rig.caller()->send(kInviteTwo);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
    EXPECT_EQ(m_rig.control->getNumConferenceMembers(), 0);
    m_rig.caller()->close();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_TRUE(m_rig.log.contains(QtDebugMsg, QStringLiteral("Restoring intercom state Op Two [ws2] Op Three [ws3]")));
    EXPECT_EQ(m_rig.panels().section(QLatin1Char('|'), 0, 0), QStringLiteral("members:Op Two [ws2]:0,Op Three [ws3]:0 "));
    EXPECT_TRUE(m_rig.directory->isEnabled());
    emit m_rig.directory->userSelected(QStringLiteral("Op Four [ws4]"));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("ConferenceSetup"));
    EXPECT_EQ(m_rig.control->getConferenceMembers(), QStringList({ kTwo, kThree, "Op Four [ws4]" }));

    // A caller admitted during the set-up whose invitation passes only once the operator has dialled
    // finds a conference led: closed without a line, as a second caller is.
    LinePeer* late = m_rig.dial(QStringLiteral("late"));
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_rig.context->awaitingInvitation(); }));
    emit m_rig.control->dialClicked();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("ConferenceLeader")));
    m_rig.presence();
    m_rig.clearRecords();
    late->send(kInviteTwo);
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("late:EOF")));
    EXPECT_EQ(m_rig.peerRecords.filter(QStringLiteral("late:")), QStringList({ "late:EOF" }));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("ConferenceLeader"));
    EXPECT_TRUE(m_rig.stateSignals.isEmpty());
    EXPECT_TRUE(m_rig.presence().isEmpty());
}

// Two workstations in one process: the leader dials the other from its directory, the callee
// accepts, both join the leader's group; the callee hangs up and both are idle again.
TEST_F(IntercomContext, TwoContextsCallEachOther)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle")));
    const quint16 calleePort = FreePort::tcp();
    getSettings()->setValue(QStringLiteral("Intercom/port"), calleePort);
    const QString calleeName = QStringLiteral("Op Eight [ws8]");
    IntercomControl control;
    IntercomDirectory directory;
    AudioRecorder audio;
    audio.nextId = 9;
    intercom::Context callee(&calleeName, &control, &directory);
    callee.setAudio(&audio);
    callee.setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return m_rig.panels().contains(calleeName); }));

    emit m_rig.directory->userSelected(calleeName);
    emit m_rig.control->dialClicked();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("ConferenceLeader")));
    ASSERT_TRUE(waitUntil([&] { return callee.state() == intercom::Decision::instance(); }));
    auto* leaderField = control.findChild<ColorLineEdit*>(QStringLiteral("leader"));
    ASSERT_NE(leaderField, nullptr);
    EXPECT_EQ(leaderField->text(), kMe);
    EXPECT_EQ(audio.calls, QStringList({ "tone Incoming 0.25" }));

    emit control.dialClicked();
    ASSERT_TRUE(waitUntil([&] { return callee.state() == intercom::Conference::instance(); }));
    ASSERT_TRUE(waitUntil([&] { return m_rig.audio.calls.size() == 5; }));
    const QString group = QStringLiteral("%1:%2")
                              .arg(m_rig.context->ownGroupAddress().toString())
                              .arg(m_rig.context->ownGroupPort());
    const QString iface = m_rig.audio.lastInterface.toString();
    EXPECT_EQ(m_rig.audio.calls, QStringList({ "tone INTOutgoing 0.25", "tone none 0.25",
                                     "sink " + group + " rate 1 via " + iface,
                                     "channel " + group + " factor 0.5 -> 7", "unmute 7 3" }));
    EXPECT_EQ(audio.calls, QStringList({ "tone Incoming 0.25", "tone none 0.25", "tone none 0.25",
                               "sink " + group + " rate 1 via " + iface, "channel " + group + " factor 0.5 -> 9",
                               "unmute 9 3" }));
    const QStringList presence = m_rig.presence();
    const QString calleeEntry =
        QStringLiteral("%1/%2/%3").arg(calleeName, QHostInfo::localHostName()).arg(calleePort);
    EXPECT_TRUE(presence.contains("set " + calleeEntry + " busy bound")) << presence.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(presence.filter(m_rig.me()).last(), "set " + m_rig.me() + " busy bound");

    m_rig.audio.calls.clear();
    audio.calls.clear();
    emit control.hangupClicked();
    ASSERT_TRUE(waitUntil([&] { return callee.state() == intercom::Idle::instance(); }));
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_EQ(m_rig.audio.calls, QStringList({ "tone none 0.25", "sink off", "remove 7" }));
    EXPECT_EQ(audio.calls, QStringList({ "sink off", "remove 9" }));
    const QStringList after = m_rig.presence();
    EXPECT_EQ(after.filter(m_rig.me()).last(), "set " + m_rig.me() + " idle bound");
    EXPECT_EQ(after.filter(calleeEntry).last(), "set " + calleeEntry + " idle bound");
    callee.setAudio(nullptr);
}

// A caller that sends no invitation shows, sounds and publishes nothing, keeps further callers
// out and gets "close" once the deadline has passed; one that invites in time is not cut off by it.
TEST_F(IntercomContext, CallerWithoutInvitationIsClosedAtTheDeadline)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle")));
    m_rig.context->setInvitationDeadline(400);
    const QString panelsBefore = m_rig.panels();
    QElapsedTimer sinceDial;
    sinceDial.start();
    ASSERT_NE(m_rig.dial(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return m_rig.context->awaitingInvitation(); }));
    ASSERT_NE(m_rig.dial(QStringLiteral("second")), nullptr);
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("second:EOF")));
    EXPECT_EQ(m_rig.panels(), panelsBefore);
    EXPECT_TRUE(m_rig.context->awaitingInvitation());
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:EOF")));
    EXPECT_GE(sinceDial.elapsed(), 400);
    EXPECT_EQ(m_rig.peerRecords, QStringList({ "second:EOF", "caller:close", "caller:EOF" }));
    EXPECT_EQ(m_rig.log.messages(QtWarningMsg)
                  .filter(QStringLiteral("no invitation from 127.0.0.1 within 400 ms, connection closed"))
                  .size(),
        1);
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Idle"));
    EXPECT_EQ(m_rig.panels(), panelsBefore);
    EXPECT_TRUE(m_rig.presence().isEmpty());
    EXPECT_TRUE(m_rig.stateSignals.isEmpty());
    EXPECT_TRUE(m_rig.audio.calls.isEmpty());

    m_rig.clearRecords();
    LinePeer* third = m_rig.dial(QStringLiteral("third"));
    ASSERT_NE(third, nullptr);
    third->send(kInviteTwo);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
    IntercomRig::settle(600);
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Decision"));
    EXPECT_TRUE(m_rig.peerRecords.isEmpty());
}

// Only the first invitation of a call is checked: a second one, sent while the first one's host
// is looked up, neither replaces it nor starts another look-up.
TEST_F(IntercomContext, OneInvitationPerCall)
{
    ASSERT_TRUE(m_rig.start(
        {}, { presenceValue(QStringLiteral("Op Five [ws5]"), QStringLiteral("127.0.0.2"), 8005, "idle") }));
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle+caller")));
    m_rig.caller()->send(kInviteTwo + "\r\ninvite \"Op Five [ws5]\" 239.1.2.4 6000");
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
    IntercomRig::settle(100);
    EXPECT_EQ(m_rig.panels().section(QLatin1Char('|'), 1, 1), QStringLiteral(" leader:Op Two [ws2] "));
    EXPECT_TRUE(m_rig.peerRecords.isEmpty());
    EXPECT_TRUE(m_rig.log.messages(QtWarningMsg).filter(QStringLiteral("refused")).isEmpty());
    EXPECT_EQ(m_rig.log.messages(QtDebugMsg).filter(QStringLiteral("invite ignored")).size(), 1);
    // The call goes on with the first invitation's group.
    emit m_rig.control->dialClicked();
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:accept")));
    m_rig.caller()->send("ack");
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Conference")));
    EXPECT_EQ(m_rig.audio.calls.filter(QStringLiteral("sink ")).value(0).section(QLatin1Char(' '), 0, 1),
        QStringLiteral("sink 239.1.2.3:5000"));
}

// A member list takes no more participants than the directory has users (here two); a longer line
// is cut there, also in a state that takes none.
TEST_F(IntercomContext, ParticipantsBoundedByTheDirectory)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle+caller")));
    auto invalidLines = [&] {
        return m_rig.log.messages(QtDebugMsg).filter(QStringLiteral("Invalid message in state Idle")).size();
    };
    m_rig.caller()->send("participant a b c d e");
    ASSERT_TRUE(waitUntil([&] { return invalidLines() == 2; }));
    IntercomRig::settle(50);
    EXPECT_EQ(invalidLines(), 2);

    m_rig.caller()->send(kInviteTwo);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
    m_rig.caller()->send("participant a b c");
    m_rig.caller()->send("participant d");
    ASSERT_TRUE(waitUntil([&] { return m_rig.control->getNumConferenceMembers() == 2; }));
    emit m_rig.control->dialClicked();
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:accept")));
    m_rig.caller()->send("ack");
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Conference")));
    QByteArray many = "participant";
    for (int i = 0; i < 5000; ++i)
        many += " x" + QByteArray::number(i);
    m_rig.caller()->send(many);
    m_rig.caller()->send("participant e");
    IntercomRig::settle(200);
    EXPECT_EQ(m_rig.control->getConferenceMembers(), QStringList({ "a", "b" }));
}

// The members saved when a call interrupted a set-up belong to their context and go with the
// profile: neither another context's call nor the next operator's brings them back.
TEST_F(IntercomContext, SavedSelectionIsTheContextsOwn)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("ConferenceSetup")));
    emit m_rig.directory->userSelected(kThree);
    ASSERT_NE(m_rig.dial(), nullptr);
    m_rig.caller()->send(kInviteTwo);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));

    const quint16 otherPort = FreePort::tcp();
    getSettings()->setValue(QStringLiteral("Intercom/port"), otherPort);
    const QString otherName = QStringLiteral("Op Eight [ws8]");
    IntercomControl control;
    IntercomDirectory directory;
    AudioRecorder audio;
    intercom::Context other(&otherName, &control, &directory);
    other.setAudio(&audio);
    other.setEnabled(true);
    LinePeer otherCaller(QStringLiteral("other"), &m_rig.peerRecords);
    ASSERT_TRUE(otherCaller.connectTo(otherPort));
    otherCaller.send(kInviteTwo);
    ASSERT_TRUE(waitUntil([&] { return other.state() == intercom::Decision::instance(); }));
    otherCaller.close();
    ASSERT_TRUE(waitUntil([&] { return other.state() == intercom::Idle::instance(); }));
    EXPECT_EQ(control.getNumConferenceMembers(), 0);
    other.setAudio(nullptr);

    m_rig.context->setEnabled(false);
    m_rig.context->setEnabled(true);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    LinePeer* next = m_rig.dial(QStringLiteral("next"));
    ASSERT_NE(next, nullptr);
    next->send(kInviteTwo);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
    next->close();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_EQ(m_rig.control->getNumConferenceMembers(), 0);
    EXPECT_FALSE(m_rig.log.contains(QtDebugMsg, QStringLiteral("Restoring intercom state")));
}

// The callee's leaving reaches the leader as its deleted or "idle" presence before its connection
// ends, or after it: in each order the conference ends and the microphone stops. A busy member
// that the operator took off the list comes back when its invitation ends. A callee of this system
// that closes its profile ends the conference as well.
TEST_F(IntercomContext, ConferenceEndsWhenItsMemberLeaves)
{
    ASSERT_TRUE(m_rig.start());
    const QStringList twoPath = { QStringLiteral("LoggedInUser"), kTwo, QStringLiteral("localhost"),
        QString::number(m_rig.stub.port()) };
    struct Case
    {
        const char* name;
        const char* presenceFirst; // null: deleted; empty: none before the connection ends
    };
    const Case cases[] = {
        { "presence deleted, then the connection ends", nullptr },
        { "presence idle, then the connection ends", "idle" },
        { "the connection ends first", "" },
    };
    // "Op Two [ws2]" published idle again, and known to the client, before it is dialled.
    auto accepted = [&] {
        m_rig.sim.setValue(twoPath, QStringLiteral("idle"));
        const bool known = waitUntil([&] {
            QStringList ports;
            const ConfigKey entry(twoPath.mid(0, 3).join(QLatin1Char('/')));
            entry.getValueNames(&ports);
            return !ports.isEmpty() && entry.getValue(ports.first()) == QLatin1String("idle");
        });
        if (!known || !m_rig.reach(QStringLiteral("ConferenceLeader")))
            return false;
        m_rig.stub.last()->send("accept");
        // The callee publishes "busy" when it takes the call.
        m_rig.sim.setValue(twoPath, QStringLiteral("busy"));
        return waitUntil([&] { return m_rig.audio.calls.contains(QStringLiteral("unmute 7 3")); })
            && waitUntil([&] { return m_rig.context->presenceOf(kTwo) == QLatin1String("busy"); });
    };
    forEachRow(cases, [&](const Case& c) {
        ASSERT_TRUE(accepted());
        if (!c.presenceFirst)
            m_rig.sim.deleteValues({ twoPath });
        else if (*c.presenceFirst)
            m_rig.sim.setValue(twoPath, QString::fromLatin1(c.presenceFirst));
        if (!c.presenceFirst || *c.presenceFirst) {
            ASSERT_TRUE(waitUntil([&] { return m_rig.control->getNumConferenceMembers() == 0; }));
            EXPECT_EQ(m_rig.stateName(), QStringLiteral("ConferenceLeader"));
        }
        m_rig.stub.last()->close();
        ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
        EXPECT_EQ(
            m_rig.audio.calls.mid(m_rig.audio.calls.size() - 2), QStringList({ "sink off", "remove 7" }));
        EXPECT_EQ(m_rig.stateSignals.value(m_rig.stateSignals.size() - 1), QStringLiteral("inactive"));
        EXPECT_EQ(m_rig.control->getNumConferenceMembers(), 0);
    });

    {
        SCOPED_TRACE("a busy member taken off the list");
        ASSERT_TRUE(accepted());
        emit m_rig.directory->userSelected(kTwo);
        EXPECT_EQ(m_rig.control->getNumConferenceMembers(), 0);
        m_rig.stub.last()->close();
        ASSERT_TRUE(waitUntil([&] { return m_rig.control->getNumConferenceMembers() == 1; }));
        EXPECT_EQ(m_rig.stateName(), QStringLiteral("ConferenceLeader"));
        EXPECT_EQ(m_rig.panels().section(QLatin1Char('|'), 0, 0), QStringLiteral("members:Op Two [ws2]:0 "));
    }

    {
        SCOPED_TRACE("a callee that closes its profile");
        m_rig.sim.setValue(twoPath, QStringLiteral("idle"));
        ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle")));
        const quint16 calleePort = FreePort::tcp();
        getSettings()->setValue(QStringLiteral("Intercom/port"), calleePort);
        const QString calleeName = QStringLiteral("Op Eight [ws8]");
        IntercomControl control;
        IntercomDirectory directory;
        AudioRecorder audio;
        audio.nextId = 9;
        intercom::Context callee(&calleeName, &control, &directory);
        callee.setAudio(&audio);
        callee.setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return m_rig.panels().contains(calleeName); }));
        emit m_rig.directory->userSelected(calleeName);
        emit m_rig.control->dialClicked();
        ASSERT_TRUE(waitUntil([&] { return callee.state() == intercom::Decision::instance(); }));
        emit control.dialClicked();
        ASSERT_TRUE(waitUntil([&] { return m_rig.audio.calls.contains(QStringLiteral("unmute 7 3")); }));
        m_rig.audio.calls.clear();
        callee.setEnabled(false);
        ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
        EXPECT_EQ(m_rig.audio.calls, QStringList({ "tone none 0.25", "sink off", "remove 7" }));
        callee.setAudio(nullptr);
    }
}

// Names and lines from peers and from the presence tree reach the log with their control
// characters escaped: none starts a line of its own or sends a terminal sequence.
TEST_F(IntercomContext, NamesAreEscapedInTheLog)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Idle+caller")));
    m_rig.caller()->send("invite \"Evil\x1b[2J\nOp\\x\" 239.1.2.3 5000");
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:EOF")));
    m_rig.sim.setValue({ QStringLiteral("LoggedInUser"), QStringLiteral("Bad\aUser"), QStringLiteral("h"),
                           QStringLiteral("1") },
        QStringLiteral("idle\r"));
    ASSERT_TRUE(waitUntil([&] { return m_rig.panels().contains(QStringLiteral("Bad")); }));
    QStringList all = m_rig.log.messages(QtDebugMsg) + m_rig.log.messages(QtWarningMsg);
    EXPECT_GE(all.filter(QStringLiteral("Evil\\x1b[2J\\x0aOp\\\\x")).size(), 2) << qPrintable(all.join('\n'));
    EXPECT_EQ(all.filter(QStringLiteral("Bad\\x07User/h/1 = idle\\x0d")).size(), 1)
        << qPrintable(all.join('\n'));
    for (const QString& message : all) {
        if (!message.contains(QStringLiteral("Evil")) && !message.contains(QStringLiteral("Bad")))
            continue;
        EXPECT_FALSE(message.contains(QLatin1Char('\n')) || message.contains(QLatin1Char('\r'))
            || message.contains(QLatin1Char('\a')) || message.contains(QStringLiteral("\x1b[2J")))
            << qPrintable(message);
    }
}
