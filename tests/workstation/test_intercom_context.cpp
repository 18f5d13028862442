// The intercom context around the state machine: the listener and the own group, the checks an
// invitation must pass before it rings, the callee's answers to protocol lines, the conference
// audio (a failed channel, the sum ear, a second acceptance), presence changes, the loss and return
// of the configuration service, a set-up interrupted by a call, and two contexts calling each other.
#include "IntercomRig.h"

#include "TableRows.h"

#include "widgets/sumchannel.h"

#include "RcpSocket.h"

#include <gtest/gtest.h>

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

// An invitation rings only for a group of the own range, from a user with a presence entry, sent
// from that entry's host; any other is answered "close" and the call ends.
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
        { "user on localhost", kInviteTwo, true },
        { "user on this host's name", "invite \"Op Six [ws6]\" 239.1.2.3 5000", true },
    };
    forEachRow(cases, [&](const Case& c) {
        ASSERT_TRUE(m_rig.reach(QStringLiteral("Connected")));
        m_rig.caller()->send(c.line);
        if (c.rings) {
            ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Decision")));
            EXPECT_EQ(m_rig.audio.calls, QStringList({ "tone Incoming 0.25" }));
            EXPECT_TRUE(m_rig.peerRecords.isEmpty());
            EXPECT_TRUE(m_rig.log.messages(QtWarningMsg).filter(QStringLiteral("refused")).isEmpty());
            return;
        }
        ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:EOF")));
        EXPECT_EQ(m_rig.peerRecords, QStringList({ "caller:close", "caller:EOF" }));
        EXPECT_EQ(m_rig.stateName(), QStringLiteral("Idle"));
        EXPECT_TRUE(m_rig.audio.calls.isEmpty());
        EXPECT_EQ(m_rig.log.messages(QtWarningMsg).filter(QStringLiteral("invitation from 127.0.0.1 refused")).size(), 1);
        EXPECT_EQ(m_rig.stateSignals, QStringList({ "inactive" }));
    });
}

// The callee's side of the lines: short invitations and "Invalid Command" get no answer, other
// unknown words are answered, words in any letter case, one participant per argument.
TEST_F(IntercomContext, CalleeAnswersLines)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("Connected")));
    LinePeer* caller = m_rig.caller();
    caller->send("invite \"Op Two [ws2]\" 239.1.2.3");
    caller->send("Invalid Command");
    caller->send("foo bar");
    caller->send("ACK");
    ASSERT_TRUE(m_rig.hasRecord(QStringLiteral("caller:Invalid Command")));
    IntercomRig::settle(100);
    EXPECT_EQ(m_rig.peerRecords, QStringList({ "caller:Invalid Command" }));
    EXPECT_EQ(caller->raw(), QByteArray("Invalid Command\r\n"));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("Connected"));
    EXPECT_TRUE(m_rig.log.contains(QtDebugMsg, QStringLiteral("Invalid message in state Connected")));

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

// A call taken during a conference set-up gives the chosen members back when it ends.
TEST_F(IntercomContext, InterruptedSetupIsRestored)
{
    ASSERT_TRUE(m_rig.start());
    ASSERT_TRUE(m_rig.reach(QStringLiteral("ConferenceSetup")));
    emit m_rig.directory->userSelected(kThree);
    ASSERT_NE(m_rig.dial(), nullptr);
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Connected")));
    EXPECT_EQ(m_rig.control->getNumConferenceMembers(), 0);
    m_rig.caller()->close();
    ASSERT_TRUE(m_rig.waitForState(QStringLiteral("Idle")));
    EXPECT_TRUE(m_rig.log.contains(QtDebugMsg, QStringLiteral("Restoring intercom state Op Two [ws2] Op Three [ws3]")));
    EXPECT_EQ(m_rig.panels().section(QLatin1Char('|'), 0, 0), QStringLiteral("members:Op Two [ws2]:0,Op Three [ws3]:0 "));
    EXPECT_TRUE(m_rig.directory->isEnabled());
    emit m_rig.directory->userSelected(QStringLiteral("Op Four [ws4]"));
    EXPECT_EQ(m_rig.stateName(), QStringLiteral("ConferenceSetup"));
    EXPECT_EQ(m_rig.control->getConferenceMembers(), QStringList({ kTwo, kThree, "Op Four [ws4]" }));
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
