// The intercom state machine, event by state: every one of the twelve events in each of the seven
// states a machine rests in and in Idle with a caller whose invitation is awaited (Connected is
// passed on the way to Decision), reached through the real paths (profile switch, panel clicks, a
// caller on the listener, a callee taking the invitation), with the next state, the mixer calls (tones at
// "ZOL_Mixer/signalToneFactor"), the presence messages, the lines the peers received, the
// conference-state signal, both panels and the "Invalid message in state" line.
#include "IntercomRig.h"

#include "TableRows.h"

#include "InterfaceHostManager.h"
#include "RcpSocket.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QRegularExpression>

using namespace intercomtest;

namespace {

// The line the caller sends to ring the context. raise() passes the same group and port by hand
// where no caller is connected, and kJoinInvited expects the sink and channel on exactly this
// group, so a change here has to be made in all three.
const QByteArray kInvite = "invite \"Op Two [ws2]\" 239.1.2.3 5000";
// Joins through a "participant" line or a direct handler call. The wire line in raise() and the
// withMembers() rows spell the name out again, so they must match it.
const QString kFour = QStringLiteral("Op Four [ws4]");

// The directory with nobody invited. kLeaderPanels spells its own list out because the number
// behind Op Two is 1 there instead of 0.
const QString kUsers = QStringLiteral("Op Three [ws3]:0,Op Two [ws2]:0");
// Panel texts are compared as whole strings, so the order of the fields, the blanks around the
// bars and the German button labels all count. Disabled differs from Idle in ctl, dir and the
// empty user list.
const QString kDisabledPanels = QStringLiteral("members: | leader: | dial:Wählen/0 | hang:Auflegen/0 | ctl:0 | dir:0 | users:");
const QString kIdlePanels
    = QStringLiteral("members: | leader: | dial:Wählen/0 | hang:Auflegen/0 | ctl:1 | dir:1 | users:")
    + kUsers;
// The same two buttons carry other labels while a call rings: dial becomes Annehmen and hang
// becomes Ablehnen. The leader is the name quoted in kInvite.
const QString kDecisionPanels =
    QStringLiteral("members: | leader:Op Two [ws2] | dial:Annehmen/1 | hang:Ablehnen/1 | ctl:1 | dir:0 | users:")
    + kUsers;
// Serves both CalleeWaitingForAck and Conference: the ack that leads from one to the other leaves
// the panels as they are, so its row gives no panel text.
const QString kAcceptedPanels =
    QStringLiteral("members: | leader:Op Two [ws2] | dial:Wählen/0 | hang:Auflegen/1 | ctl:1 | dir:0 | users:")
    + kUsers;
// The result of selecting Op Two once. A second selection takes the only member off again, and the
// row for it expects Idle.
const QString kSetupPanels =
    QStringLiteral("members:Op Two [ws2]:0 | leader: | dial:Wählen/1 | hang:Auflegen/1 | ctl:1 | dir:1 | users:")
    + kUsers;
// Op Two stands at 2 among the members while the invitation is out; the onAccepted row expects the
// same text with that number turned into 1.
const QString kLeaderPanels = QStringLiteral(
    "members:Op Two [ws2]:2 | leader: | dial:Wählen/1 | hang:Auflegen/1 | ctl:1 | dir:1 | "
    "users:Op Three [ws3]:0,Op Two [ws2]:1");

// Derives a panel text that differs in the members field alone. With "Op Four [ws4]:0", "members:
// | leader:Op Two [ws2] | ..." becomes "members:Op Four [ws4]:0 | leader:Op Two [ws2] | ...".
QString withMembers(const QString& panels, const QString& members)
{
    // QString::replace() works in place, so the shared constant is copied first.
    QString out = panels;
    // Anchored at the start and ending at the first bar, so the later fields stay untouched. The
    // match takes in that bar, which is why the replacement puts it back.
    out.replace(
        QRegularExpression(QStringLiteral("^members:[^|]*\\|")), QStringLiteral("members:%1 |").arg(members));
    return out;
}

// Some rows list this twice, for example onDial in Decision: repeated calls are recorded one by
// one and the number of them is part of the expectation.
const QString kToneNone = QStringLiteral("tone none 0.25");
// The order is checked too: the sink comes first, then the channel, whose result 7 is the number
// that the unmute and the later "remove 7" must use.
const QStringList kJoinInvited = { "sink 239.1.2.3:5000 rate 1 via IFACE", "channel 239.1.2.3:5000 factor 0.5 -> 7",
    "unmute 7 3" };
// The own group is known only once the context runs, so OWN stands in for "address:port" until
// substituted() fills it in.
const QStringList kJoinOwn = { "sink OWN rate 1 via IFACE", "channel OWN factor 0.5 -> 7", "unmute 7 3" };
// Expected wherever Conference is left, whether by disabling, enabling, hanging up or the caller
// closing. The number is the one the channel call returned on joining.
const QStringList kLeave = { "sink off", "remove 7" };
// The context ends the call itself: the caller reads a "close" line before the end of the
// connection. Where the caller hangs up first, the rows expect "caller:EOF" alone.
const QStringList kCloseCaller = { "caller:close", "caller:EOF" };

// One transition with all its visible effects. The lists are compared whole and in order, so an
// empty list demands that nothing of that kind happened; only an empty panel text has another
// meaning.
struct Cell
{
    // Passed to reach() in full. The part from "+" on is cut off before it is compared with a
    // state name, since "Idle+caller" is still Idle to the context.
    const char* state;
    const char* event;
    const char* next; // "=": unchanged
    // May hold the placeholders IFACE and OWN, which substituted() replaces just before the
    // comparison.
    QStringList audio;
    QStringList presence; // ME: the own presence value name
    // Each line starts with the name of the peer that recorded it: caller, second or stub. The
    // length of the list also tells the test how many records to wait for.
    QStringList peers;
    QStringList stateSignals;
    // True demands exactly one "Invalid message in state" debug line, naming the state before the
    // event; false demands none.
    bool invalid;
    QString panels; // empty: unchanged
};

// clang-format off
const Cell kCells[] = {
    // disable
    { "Disabled", "disable", "=", {}, {}, {}, {}, false, {} },
    { "Idle", "disable", "Disabled", {}, { "delete ME" }, {}, {}, false, kDisabledPanels },
    { "Idle+caller", "disable", "Disabled", {}, { "delete ME" }, kCloseCaller, {}, false, kDisabledPanels },
    { "Decision", "disable", "Disabled", { kToneNone }, { "delete ME" }, kCloseCaller, {}, false, kDisabledPanels },
    { "CalleeWaitingForAck", "disable", "Disabled", {}, { "delete ME" }, kCloseCaller, {}, false, kDisabledPanels },
    { "Conference", "disable", "Disabled", kLeave, { "delete ME" }, kCloseCaller, {}, false, kDisabledPanels },
    { "ConferenceSetup", "disable", "Disabled", {}, { "delete ME" }, {}, {}, false, kDisabledPanels },
    { "ConferenceLeader", "disable", "Disabled", { kToneNone }, { "delete ME" }, { "stub:EOF" }, {}, false,
        kDisabledPanels },
    // enable
    { "Disabled", "enable", "Idle", {}, { "set ME idle bound" }, {}, {}, false, kIdlePanels },
    { "Idle", "enable", "=", {}, {}, {}, {}, false, {} },
    { "Idle+caller", "enable", "=", {}, {}, {}, {}, false, {} },
    { "Decision", "enable", "Idle", { kToneNone }, { "set ME idle bound" }, {}, {}, false, {} },
    { "CalleeWaitingForAck", "enable", "Idle", {}, { "set ME idle bound" }, {}, {}, false, {} },
    { "Conference", "enable", "Idle", kLeave, { "set ME idle bound" }, {}, {}, false, {} },
    { "ConferenceSetup", "enable", "Idle", {}, { "set ME idle bound" }, {}, {}, false, {} },
    { "ConferenceLeader", "enable", "Idle", { kToneNone }, { "set ME idle bound" }, { "stub:EOF" }, {}, false, {} },
    // onDial
    { "Disabled", "onDial", "=", {}, {}, {}, {}, true, {} },
    { "Idle", "onDial", "=", {}, {}, {}, {}, true, {} },
    { "Idle+caller", "onDial", "=", {}, {}, {}, {}, true, {} },
    { "Decision", "onDial", "CalleeWaitingForAck", { kToneNone, kToneNone }, {}, { "caller:accept" }, {}, false,
        kAcceptedPanels },
    { "CalleeWaitingForAck", "onDial", "=", {}, {}, {}, {}, true, {} },
    { "Conference", "onDial", "=", {}, {}, {}, {}, true, {} },
    { "ConferenceSetup", "onDial", "ConferenceLeader", { "tone INTOutgoing 0.25" }, { "set ME busy bound" },
        { "stub:invite \"Op One [ws1]\" OWNSPACED" }, { "active" }, false, kLeaderPanels },
    { "ConferenceLeader", "onDial", "=", {}, {}, {}, {}, false, {} },
    // onHangup
    { "Disabled", "onHangup", "=", {}, {}, {}, {}, false, {} },
    { "Idle", "onHangup", "=", {}, {}, {}, {}, false, {} },
    { "Idle+caller", "onHangup", "=", {}, {}, {}, {}, false, {} },
    { "Decision", "onHangup", "Idle", { kToneNone, kToneNone }, { "set ME idle bound" }, kCloseCaller,
        { "inactive" }, false, kIdlePanels },
    { "CalleeWaitingForAck", "onHangup", "Idle", {}, { "set ME idle bound" }, kCloseCaller, { "inactive" }, false,
        kIdlePanels },
    { "Conference", "onHangup", "Idle", kLeave, { "set ME idle bound" }, kCloseCaller, { "inactive" }, false,
        kIdlePanels },
    { "ConferenceSetup", "onHangup", "Idle", {}, { "set ME idle bound" }, {}, {}, false, kIdlePanels },
    { "ConferenceLeader", "onHangup", "Idle", { kToneNone, kToneNone }, { "set ME idle bound" }, { "stub:EOF" },
        { "inactive" }, false, kIdlePanels },
    // onNewParticipant
    { "Disabled", "onNewParticipant", "=", {}, {}, {}, {}, true, {} },
    { "Idle", "onNewParticipant", "=", {}, {}, {}, {}, true, {} },
    { "Idle+caller", "onNewParticipant", "=", {}, {}, {}, {}, true, {} },
    { "Decision", "onNewParticipant", "=", {}, {}, {}, {}, false, withMembers(kDecisionPanels, "Op Four [ws4]:0") },
    { "CalleeWaitingForAck", "onNewParticipant", "=", {}, {}, {}, {}, true, {} },
    { "Conference", "onNewParticipant", "=", {}, {}, {}, {}, false, withMembers(kAcceptedPanels, "Op Four [ws4]:0") },
    { "ConferenceSetup", "onNewParticipant", "=", {}, {}, {}, {}, true, {} },
    { "ConferenceLeader", "onNewParticipant", "=", {}, {}, {}, {}, true, {} },
    // onIncomingConnection
    { "Disabled", "onIncomingConnection", "=", {}, {}, { "second:EOF" }, {}, false, {} },
    // A caller is admitted: nothing shows, sounds or is published before its invitation rings.
    { "Idle", "onIncomingConnection", "=", {}, {}, {}, {}, false, {} },
    { "Idle+caller", "onIncomingConnection", "=", {}, {}, { "second:EOF" }, {}, false, {} },
    { "Decision", "onIncomingConnection", "=", {}, {}, { "second:EOF" }, {}, false, {} },
    { "CalleeWaitingForAck", "onIncomingConnection", "=", {}, {}, { "second:EOF" }, {}, false, {} },
    { "Conference", "onIncomingConnection", "=", {}, {}, { "second:EOF" }, {}, false, {} },
    { "ConferenceSetup", "onIncomingConnection", "=", {}, {}, {}, {}, false, {} },
    { "ConferenceLeader", "onIncomingConnection", "=", {}, {}, { "second:EOF" }, {}, false, {} },
    // onIncomingConnectionClosed
    { "Disabled", "onIncomingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "Idle", "onIncomingConnectionClosed", "=", {}, {}, {}, { "inactive" }, false, {} },
    { "Idle+caller", "onIncomingConnectionClosed", "=", {}, {}, { "caller:EOF" }, {}, false, {} },
    { "Decision", "onIncomingConnectionClosed", "Idle", { kToneNone }, { "set ME idle bound" }, { "caller:EOF" },
        { "inactive" }, false, kIdlePanels },
    { "CalleeWaitingForAck", "onIncomingConnectionClosed", "Idle", {}, { "set ME idle bound" }, { "caller:EOF" },
        { "inactive" }, false, kIdlePanels },
    { "Conference", "onIncomingConnectionClosed", "Idle", kLeave, { "set ME idle bound" }, { "caller:EOF" },
        { "inactive" }, false, kIdlePanels },
    { "ConferenceSetup", "onIncomingConnectionClosed", "Idle", {}, { "set ME idle bound" }, {}, { "inactive" },
        false, kIdlePanels },
    { "ConferenceLeader", "onIncomingConnectionClosed", "Idle", { kToneNone }, { "set ME idle bound" },
        { "stub:EOF" }, { "inactive" }, false, kIdlePanels },
    // onInvitation
    { "Disabled", "onInvitation", "=", {}, {}, {}, {}, true, {} },
    { "Idle", "onInvitation", "=", {}, {}, {}, {}, true, {} },
    // Taken through Connected, which publishes "busy" and overrides the voice channels.
    { "Idle+caller", "onInvitation", "Decision", { "tone Incoming 0.25" }, { "set ME busy bound" }, {}, { "active" },
        false, kDecisionPanels },
    { "Decision", "onInvitation", "=", {}, {}, {}, {}, true, {} },
    { "CalleeWaitingForAck", "onInvitation", "=", {}, {}, {}, {}, true, {} },
    { "Conference", "onInvitation", "=", {}, {}, {}, {}, true, {} },
    { "ConferenceSetup", "onInvitation", "=", {}, {}, {}, {}, true, {} },
    { "ConferenceLeader", "onInvitation", "=", {}, {}, {}, {}, true, {} },
    // onAck
    { "Disabled", "onAck", "=", {}, {}, {}, {}, true, {} },
    { "Idle", "onAck", "=", {}, {}, {}, {}, true, {} },
    { "Idle+caller", "onAck", "=", {}, {}, {}, {}, true, {} },
    { "Decision", "onAck", "=", {}, {}, {}, {}, true, {} },
    { "CalleeWaitingForAck", "onAck", "Conference", kJoinInvited, {}, {}, {}, false, {} },
    { "Conference", "onAck", "=", {}, {}, {}, {}, true, {} },
    { "ConferenceSetup", "onAck", "=", {}, {}, {}, {}, true, {} },
    { "ConferenceLeader", "onAck", "=", {}, {}, {}, {}, true, {} },
    // onUserSelected (the user already listed in ConferenceSetup and ConferenceLeader)
    { "Disabled", "onUserSelected", "=", {}, {}, {}, {}, true, {} },
    { "Idle", "onUserSelected", "ConferenceSetup", {}, {}, {}, {}, false, kSetupPanels },
    { "Idle+caller", "onUserSelected", "ConferenceSetup", {}, {}, {}, {}, false, kSetupPanels },
    { "Decision", "onUserSelected", "=", {}, {}, {}, {}, true, {} },
    { "CalleeWaitingForAck", "onUserSelected", "=", {}, {}, {}, {}, true, {} },
    { "Conference", "onUserSelected", "=", {}, {}, {}, {}, true, {} },
    { "ConferenceSetup", "onUserSelected", "Idle", {}, { "set ME idle bound" }, {}, {}, false, kIdlePanels },
    { "ConferenceLeader", "onUserSelected", "=", {}, {}, {}, {}, false,
        QStringLiteral("members: | leader: | dial:Wählen/0 | hang:Auflegen/0 | ctl:1 | dir:1 | "
                       "users:Op Three [ws3]:0,Op Two [ws2]:1") },
    // onAccepted
    { "Disabled", "onAccepted", "=", {}, {}, {}, {}, false, {} },
    { "Idle", "onAccepted", "=", {}, {}, {}, {}, false, {} },
    { "Idle+caller", "onAccepted", "=", {}, {}, {}, {}, false, {} },
    { "Decision", "onAccepted", "=", {}, {}, {}, {}, false, {} },
    { "CalleeWaitingForAck", "onAccepted", "=", {}, {}, {}, {}, false, {} },
    { "Conference", "onAccepted", "=", {}, {}, {}, {}, false, {} },
    { "ConferenceSetup", "onAccepted", "=", {}, {}, {}, {}, false, {} },
    { "ConferenceLeader", "onAccepted", "=", QStringList { kToneNone } + kJoinOwn, {}, { "stub:ack" }, {}, false,
        withMembers(kLeaderPanels, "Op Two [ws2]:1") },
    // onOutgoingConnectionClosed ("Op Three [ws3]", never invited and idle, except the callee in
    // ConferenceLeader): an idle user that is not listed is not put on the list.
    { "Disabled", "onOutgoingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "Idle", "onOutgoingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "Idle+caller", "onOutgoingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "Decision", "onOutgoingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "CalleeWaitingForAck", "onOutgoingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "Conference", "onOutgoingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "ConferenceSetup", "onOutgoingConnectionClosed", "=", {}, {}, {}, {}, false, {} },
    { "ConferenceLeader", "onOutgoingConnectionClosed", "Idle", { kToneNone }, { "set ME idle bound" },
        { "stub:EOF" }, { "inactive" }, false, kIdlePanels },
};
// clang-format on

class StateTable : public testing::Test
{
protected:
    // A fatal failure here makes the test framework skip the test body, so no row runs against a
    // rig that is only half up.
    void SetUp() override { ASSERT_TRUE(m_rig.start()) << "the rig did not start"; }

    // Borrowed from the rig, which keeps the ownership.
    intercom::Context* context() { return m_rig.context.get(); }
    bool callUp() { return m_rig.callUp(); }
    LinePeer* caller() { return m_rig.caller(); }

    // Raises an event the way it really arrives where a peer is there to cause it, and otherwise
    // calls the state's handler or the context's slot directly, so that even states without a
    // connection get every event. A new event needs a branch here as well as its rows. The
    // function must stay void because of the ASSERT inside.
    void raise(const QString& event)
    {
        intercom::Context* c = context();
        // Both conditions are read before the event, as the event itself may open or close these
        // connections.
        const bool call = callUp();
        const bool invited = m_rig.stub.open() > 0;
        if (event == QLatin1String("disable")) {
            c->setEnabled(false);
        } else if (event == QLatin1String("enable")) {
            c->setEnabled(true);
        } else if (event == QLatin1String("onDial")) {
            // Emitting the panel's signal runs whatever is connected to it, as a click would, so
            // the wiring between panel and context is tested too.
            emit m_rig.control->dialClicked();
        } else if (event == QLatin1String("onHangup")) {
            emit m_rig.control->hangupClicked();
        } else if (event == QLatin1String("onNewParticipant")) {
            if (call)
                caller()->send("participant \"Op Four [ws4]\"");
            else
                c->state()->onNewParticipant(c, kFour);
        } else if (event == QLatin1String("onIncomingConnection")) {
            // Foretells whether the context will admit the new peer, since the name given on
            // dialling becomes the prefix of its records. In Idle+caller a call is already up, so
            // the peer is dialled as "second" and the row expects "second:EOF". The states are
            // single instances, so comparing pointers is enough.
            const bool takes = !call
                && (c->state() == intercom::Idle::instance()
                    || c->state() == intercom::ConferenceSetup::instance());
            ASSERT_NE(m_rig.dial(takes ? QStringLiteral("caller") : QStringLiteral("second")), nullptr);
        } else if (event == QLatin1String("onIncomingConnectionClosed")) {
            // With a call up, the caller closes its own end and the context learns of it from the
            // connection. Without one, the slot is invoked by name: renaming it still compiles and
            // shows only as a warning at run time.
            if (call)
                caller()->close();
            else
                QMetaObject::invokeMethod(c, "onRcpDisconnect");
        } else if (event == QLatin1String("onInvitation")) {
            if (call)
                caller()->send(kInvite);
            else
                c->state()->onInvitation(c, kTwo, QHostAddress(QStringLiteral("239.1.2.3")), 5000);
        } else if (event == QLatin1String("onAck")) {
            if (call)
                caller()->send("ack");
            else
                c->state()->onAck(c);
        } else if (event == QLatin1String("onUserSelected")) {
            // Always the same user, so in ConferenceSetup and ConferenceLeader, where Op Two is
            // already listed, the selection takes the user off the list.
            emit m_rig.directory->userSelected(kTwo);
        } else if (event == QLatin1String("onAccepted")) {
            // An invited callee answers over its connection, and the row expects it to read "ack"
            // in return. Elsewhere the slot is invoked with a user who has no invitation open,
            // which must change nothing.
            if (invited)
                m_rig.stub.last()->send("accept");
            else
                QMetaObject::invokeMethod(c, "onAccepted", Q_ARG(QString, kTwo));
        } else if (event == QLatin1String("onOutgoingConnectionClosed")) {
            // In ConferenceLeader the callee that closes is the only member, so the conference
            // ends and the row expects Idle.
            if (invited)
                m_rig.stub.last()->close();
            else
                QMetaObject::invokeMethod(c, "onDisconnected", Q_ARG(QString, kThree));
        }
    }

    // Fills in the values known only at run time. The table is built before any rig exists and
    // therefore holds placeholders. The list is taken by value, so the rows keep theirs.
    QStringList substituted(QStringList lines)
    {
        const QString iface =
            QHostAddress(InterfaceHostManager::getInstance()->getIfaceForHost(QHostInfo::localHostName())).toString();
        // Mixer calls write the group with a colon, the invitation line with a blank, hence two
        // placeholders for one address.
        const QString own =
            QStringLiteral("%1:%2").arg(context()->ownGroupAddress().toString()).arg(context()->ownGroupPort());
        const QString ownSpaced =
            QStringLiteral("%1 %2").arg(context()->ownGroupAddress().toString()).arg(context()->ownGroupPort());
        for (QString& line : lines) {
            line.replace(QStringLiteral("ME"), m_rig.me());
            line.replace(QStringLiteral("IFACE"), iface);
            // Has to come before OWN, which is the beginning of this placeholder: the other way
            // round "OWNSPACED" would turn into "address:portSPACED".
            line.replace(QStringLiteral("OWNSPACED"), ownSpaced);
            line.replace(QStringLiteral("OWN"), own);
        }
        return lines;
    }

    // Built once for the test, so all rows share it and reach() has to start from whatever state
    // the row before left behind.
    IntercomRig m_rig;
};

} // namespace

// Each row brings the rig into its state, notes the panels, raises the event, waits for the
// expected state and peer records, lets stray effects arrive and then compares everything
// recorded. The comparisons are exact, so an additional tone, message or signal fails the row just
// as a missing one does.
TEST_F(StateTable, EveryEventInEveryState)
{
    forEachRow(
        kCells, [](const Cell& cell) { return std::string(cell.event) + " in " + cell.state; },
        [&](const Cell& cell) {
            // Leaves this row's function at once on failure, since raising the event in a wrong
            // state would only produce misleading differences.
            ASSERT_TRUE(m_rig.reach(QString::fromLatin1(cell.state)));
            // Must be read between reach() and raise(): it is the expectation for rows that give
            // no panel text.
            const QString panelsBefore = m_rig.panels();
            raise(QString::fromLatin1(cell.event));
            // "Idle+caller": Idle with a caller whose invitation is awaited.
            const QString state = QString::fromLatin1(cell.state).section(QLatin1Char('+'), 0, 0);
            // For "Idle+caller" with "=" this gives "Idle", the name the context reports.
            const QString next = cell.next == QLatin1String("=") ? state : QString::fromLatin1(cell.next);
            EXPECT_TRUE(m_rig.waitForState(next, 3000)) << qPrintable(m_rig.stateName());
            // Peer records come in over connections and may lag behind the state change. The wait
            // also ends when there are too many, which the comparison below then reports; with
            // none expected it ends at once.
            waitUntil([&] { return m_rig.peerRecords.size() >= cell.peers.size(); }, 3000);
            // Copied before the pause, so presence published during it is not compared, unlike the
            // other records, which are read afterwards.
            const QStringList presence = m_rig.presence();
            // Where the state stays the same and no peer record is due, the waits above can end at
            // once; this pause gives unwanted effects time to show.
            IntercomRig::settle(30);
            // Checked again after the pause, because the wait is satisfied by a state that is
            // merely passed through.
            EXPECT_EQ(m_rig.stateName(), next);
            EXPECT_EQ(m_rig.audio.calls, substituted(cell.audio));
            EXPECT_EQ(presence, substituted(cell.presence));
            EXPECT_EQ(m_rig.peerRecords, substituted(cell.peers));
            EXPECT_EQ(m_rig.stateSignals, cell.stateSignals);
            EXPECT_EQ(m_rig.panels(), cell.panels.isEmpty() ? panelsBefore : cell.panels);
            const QString invalidLine = QStringLiteral("Invalid message in state ") + state;
            int invalidLines = 0;
            // Counts the line for any state, so a second one raised in another state on the way
            // fails the row as well.
            for (const QString& message : m_rig.log.messages(QtDebugMsg))
                invalidLines += message.contains(QStringLiteral("Invalid message in state")) ? 1 : 0;
            EXPECT_EQ(invalidLines, cell.invalid ? 1 : 0);
            if (cell.invalid) {
                // The count alone does not tell which state refused the event; this ties the one
                // line to the state the row started in.
                EXPECT_TRUE(m_rig.log.contains(QtDebugMsg, invalidLine));
            }
        });
}
