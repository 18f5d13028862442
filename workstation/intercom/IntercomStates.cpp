/*
 * Runs one workstation's side of an intercom call as a state machine whose states are shared
 * single objects, with the call's data held in the Context passed to their handlers. The current
 * state handles each operator or socket event: it acts on the context's control, directory and
 * call socket, then picks the next state through changeState. A called station moves from Idle
 * through Connected, Decision and CalleeWaitingForAck to Conference. A calling one moves from Idle
 * through ConferenceSetup to ConferenceLeader. Events that a state does not override fall to the
 * handlers in State, so leaving out an override is itself a decision about that event.
 */
#include "intercom/IntercomStates.h"

#include "intercom/ConferenceGroup.h"
#include "intercom/IntercomContext.h"

#include "widgets/intercomcontrol.h"
#include "widgets/intercomdirectory.h"
#include "widgets/logtext.h"
#include "widgets/workstationhelpers.h"

#include "RcpSocket.h"

namespace intercom {

namespace {

// These words are both written as this station's presence and compared with what other users'
// presence says, so changing one affects the stations on both sides.
const QString kIdle = QStringLiteral("idle");
const QString kBusy = QStringLiteral("busy");

// Writes the current presence of each logged-in user into the directory again; a hang-up during
// set-up uses it once the member list has been emptied.
void updateDirectory(Context* context)
{
    for (const QString& user : context->loggedInUsers())
        context->directory()->updateUser(user, context->presenceOf(user));
}

} // namespace

// -- Defaults

void State::enter(Context*) {}

void State::leave(Context*) {}

QString State::name(Context*) const
{
    return QStringLiteral("State");
}

// No state overrides this, so a call can be cut off at any stage; Disabled::enter does the winding
// up.
void State::disable(Context* context)
{
    context->changeState(Disabled::instance());
}

// Goes to Idle without Context::init, which Disabled runs in its own override first.
void State::enable(Context* context)
{
    context->changeState(Idle::instance());
}

// Only logs: the state and the call stay as they were, so an event that arrives too early or too
// late is dropped.
void State::invalid(Context* context) const
{
    qDebug("%s Invalid message in state %s", ZOL_CODE_POSITION, qUtf8Printable(name(context)));
}

void State::onDial(Context* context)
{
    invalid(context);
}

// Idle and Disabled inherit this, so a hang-up with no call to end passes without even a debug
// line.
void State::onHangup(Context*) {}

void State::onNewParticipant(Context* context, const QString&)
{
    invalid(context);
}

void State::onIncomingConnection(Context*, int descriptor)
{
    // A call is running: the new caller is closed at once, without a line.
    RcpSocket refused(QString(), 0x80000, false);
    // The socket has to adopt the raw descriptor first, otherwise close() would have no connection
    // to end and the descriptor would stay open.
    refused.setSocketDescriptor(descriptor);
    refused.close();
}

// The state can change between a caller's admission and the end of its checks. If the operator has
// dialled out meanwhile, ConferenceLeader is current and this default refuses the caller.
bool State::takeCall(Context*)
{
    return false;
}

void State::onIncomingConnectionClosed(Context* context)
{
    qDebug("%s onIncomingConnectionClosed", ZOL_CODE_POSITION);
    context->cleanupConference();
    const QStringList saved = context->takeSavedSelection();
    if (!saved.isEmpty()) {
        qDebug("%s Restoring intercom state %s", ZOL_CODE_POSITION,
            logText(saved.join(QLatin1Char(' '))).constData());
        for (const QString& user : saved)
            context->control()->addRemoveUser(user);
        context->changeState(ConferenceSetup::instance());
    }
    context->changeState(Idle::instance());
}

void State::onInvitation(Context* context, const QString&, const QHostAddress&, quint16)
{
    invalid(context);
}

void State::onAck(Context* context)
{
    invalid(context);
}

void State::onUserSelected(Context* context, const QString&)
{
    invalid(context);
}

// Reached when an acceptance arrives in a state other than ConferenceLeader, for example after the
// leader has hung up; nobody is joined then.
void State::onAccepted(Context* context, const QString& user)
{
    context->conferenceGroup()->remove(user);
}

void State::onOutgoingConnectionClosed(Context* context, const QString& user)
{
    qDebug("%s onOutgoingConnectionClosed %s", ZOL_CODE_POSITION, logText(user).constData());
    const QString presence = context->presenceOf(user);
    // Read before addRemoveUser, which toggles membership; afterwards the list could no longer
    // tell whether the user was taken off or put on.
    const bool listed = context->control()->getConferenceMembers().contains(user);
    // Back on the list only while the user is busy: one whose entry went or says "idle" (a
    // callee that hung up or closed its profile, reported before its connection ended) has left.
    if (listed || presence != kIdle)
        context->control()->addRemoveUser(user);
    context->directory()->updateUser(user, presence);
    // Only a removal can end the call here. With A and B listed, the loss of A leaves one member
    // and the call goes on; the loss of B then leaves none and ends it.
    if (listed && context->control()->getNumConferenceMembers() == 0) {
        context->cleanupConference();
        context->changeState(Idle::instance());
    }
}

// -- Disabled

Disabled* Disabled::instance()
{
    static Disabled state;
    return &state;
}

QString Disabled::name(Context*) const
{
    return QStringLiteral("Disabled");
}

// Empties and locks both widgets, withdraws the presence and drops open invitations before it ends
// a call that is still connected.
void Disabled::enter(Context* context)
{
    context->control()->cleanUp();
    context->control()->setEnabled(false);
    context->directory()->cleanUp();
    context->directory()->setEnabled(false);
    context->deletePresence();
    context->conferenceGroup()->clear();
    // The next profile's calls bring back nothing of this one's set-up.
    context->saveSelection(QStringList());
    if (context->callSocket()->isConnected()) {
        // The command has to go out before closeCall, while there is still a connection to carry
        // it.
        context->callSocket()->sendRcpCommand(QStringLiteral("close"));
        context->closeCall();
        context->state()->onIncomingConnectionClosed(context);
    }
    context->leaveConference();
}

// Fills the directory that enter emptied, leaving out the station's own user, who cannot be called
// from here.
void Disabled::leave(Context* context)
{
    context->control()->setEnabled(true);
    context->directory()->setEnabled(true);
    for (const QString& user : context->loggedInUsers())
        if (user != context->userName())
            context->directory()->addUser(user, context->presenceOf(user));
}

// init comes first because Idle::enter writes the presence straight away and needs a context set
// up for the new profile.
void Disabled::enable(Context* context)
{
    context->init();
    context->changeState(Idle::instance());
}

// Overrides the default so that a call ending while disabled neither restores a set-up nor moves
// the station to Idle.
void Disabled::onIncomingConnectionClosed(Context*) {}

// -- Idle

Idle* Idle::instance()
{
    static Idle state;
    return &state;
}

QString Idle::name(Context*) const
{
    return QStringLiteral("Idle");
}

// The value name is refreshed before the write, so that "idle" is stored under the current name
// and not under an earlier one.
void Idle::enter(Context* context)
{
    qDebug("%s enter", ZOL_CODE_POSITION);
    context->updatePresenceValueName();
    context->writePresence(kIdle);
    context->leaveConference();
}

// Admission does not change the state: the station stays Idle, and the operator can still select
// users, until takeCall is asked.
void Idle::onIncomingConnection(Context* context, int descriptor)
{
    context->admitCaller(descriptor);
}

bool Idle::takeCall(Context* context)
{
    context->changeState(Connected::instance());
    return true;
}

// The user is added before the change, so ConferenceSetup starts with one member on the list.
void Idle::onUserSelected(Context* context, const QString& user)
{
    context->control()->addRemoveUser(user);
    context->changeState(ConferenceSetup::instance());
}

// -- Connected

Connected* Connected::instance()
{
    static Connected state;
    return &state;
}

QString Connected::name(Context*) const
{
    return QStringLiteral("Connected");
}

void Connected::enter(Context* context)
{
    context->writePresence(kBusy);
    context->control()->onIncomingConnection();
    context->directory()->setEnabled(false);
    emit context->conferenceStateChanged(true);
}

void Connected::onHangup(Context* context)
{
    context->calleeHangup();
}

// Address and port are stored now because the later accept and ack events do not carry them.
void Connected::onInvitation(Context* context, const QString& user, const QHostAddress& address, quint16 port)
{
    context->control()->onInvitation(user);
    context->setInvitedGroup(address, port);
    context->changeState(Decision::instance());
}

// -- Decision

Decision* Decision::instance()
{
    static Decision state;
    return &state;
}

QString Decision::name(Context*) const
{
    return QStringLiteral("Decision");
}

void Decision::enter(Context* context)
{
    context->playTone(QStringLiteral("Incoming"));
}

// Stops the ringing on the ways out that bypass onDial and onHangup too, such as the caller
// closing or the profile being disabled.
void Decision::leave(Context* context)
{
    context->playTone(QStringLiteral("none"));
}

// Accepting does not join yet: the caller is told first, and the conference is joined only when
// its ack arrives in CalleeWaitingForAck.
void Decision::onDial(Context* context)
{
    context->playTone(QStringLiteral("none"));
    context->callSocket()->sendRcpCommand(QStringLiteral("accept"));
    context->control()->onPrepareConference();
    context->changeState(CalleeWaitingForAck::instance());
}

void Decision::onHangup(Context* context)
{
    context->playTone(QStringLiteral("none"));
    context->calleeHangup();
}

// The caller may announce further members while this station still rings; they are recorded
// without answering the call.
void Decision::onNewParticipant(Context* context, const QString& participant)
{
    qDebug("%s %s Keep State", ZOL_CODE_POSITION, logText(participant).constData());
    context->addParticipant(participant);
}

// -- CalleeWaitingForAck

CalleeWaitingForAck* CalleeWaitingForAck::instance()
{
    static CalleeWaitingForAck state;
    return &state;
}

QString CalleeWaitingForAck::name(Context*) const
{
    return QStringLiteral("CalleeWaitingForAck");
}

void CalleeWaitingForAck::onHangup(Context* context)
{
    context->calleeHangup();
}

void CalleeWaitingForAck::onAck(Context* context)
{
    context->control()->onConference();
    // The state changes before the join, so whatever the join sets off is handled by Conference.
    // The argument is false for a called station; the leader passes true.
    context->changeState(Conference::instance());
    context->joinConference(false);
}

// -- Conference

Conference* Conference::instance()
{
    static Conference state;
    return &state;
}

QString Conference::name(Context*) const
{
    return QStringLiteral("Conference");
}

void Conference::onHangup(Context* context)
{
    context->calleeHangup();
}

void Conference::onNewParticipant(Context* context, const QString& participant)
{
    qDebug("%s %s Keep State", ZOL_CODE_POSITION, logText(participant).constData());
    context->addParticipant(participant);
}

// -- ConferenceSetup

ConferenceSetup* ConferenceSetup::instance()
{
    static ConferenceSetup state;
    return &state;
}

QString ConferenceSetup::name(Context*) const
{
    return QStringLiteral("ConferenceSetup");
}

void ConferenceSetup::onDial(Context* context)
{
    // Invites the whole list, since nobody is connected yet; a repeated dial in ConferenceLeader
    // invites only the members still missing.
    context->dialOut(context->control()->getConferenceMembers());
    context->changeState(ConferenceLeader::instance());
}

void ConferenceSetup::onHangup(Context* context)
{
    context->control()->cleanUp();
    updateDirectory(context);
    context->changeState(Idle::instance());
}

void ConferenceSetup::onIncomingConnection(Context* context, int descriptor)
{
    context->admitCaller(descriptor);
}

bool ConferenceSetup::takeCall(Context* context)
{
    // The list is saved before the change, because Connected::enter hands the control over to the
    // incoming call.
    context->saveSelection(context->control()->getConferenceMembers());
    context->changeState(Connected::instance());
    return true;
}

// Selecting toggles: picking A adds it, and picking A again removes it, which leaves the list
// empty and returns to Idle.
void ConferenceSetup::onUserSelected(Context* context, const QString& user)
{
    qDebug("%s onUserSelected %s", ZOL_CODE_POSITION, logText(user).constData());
    context->control()->addRemoveUser(user);
    if (context->control()->getNumConferenceMembers() == 0)
        context->changeState(Idle::instance());
}

// -- ConferenceLeader

ConferenceLeader* ConferenceLeader::instance()
{
    static ConferenceLeader state;
    return &state;
}

QString ConferenceLeader::name(Context*) const
{
    return QStringLiteral("ConferenceLeader");
}

void ConferenceLeader::enter(Context* context)
{
    context->writePresence(kBusy);
    emit context->conferenceStateChanged(true);
    context->playTone(QStringLiteral("INTOutgoing"));
}

// Clearing the group on each exit keeps an unanswered invitation from outliving the conference it
// was for.
void ConferenceLeader::leave(Context* context)
{
    context->playTone(QStringLiteral("none"));
    context->conferenceGroup()->clear();
}

void ConferenceLeader::onDial(Context* context)
{
    context->dialOut(context->control()->getUnconnectedConferenceMembers());
}

void ConferenceLeader::onHangup(Context* context)
{
    context->playTone(QStringLiteral("none"));
    qDebug("%s onHangup", ZOL_CODE_POSITION);
    context->cleanupConference();
    context->changeState(Idle::instance());
}

void ConferenceLeader::onOutgoingConnectionClosed(Context* context, const QString& user)
{
    State::onOutgoingConnectionClosed(context, user);
    // A member whose leaving was reported before its connection ended is off the list already.
    if (context->state() == this && context->control()->getNumConferenceMembers() == 0) {
        context->cleanupConference();
        context->changeState(Idle::instance());
    }
}

// Only changes the list: a user added during the conference is invited by the next dial.
void ConferenceLeader::onUserSelected(Context* context, const QString& user)
{
    context->control()->addRemoveUser(user);
}

// Runs for each member that accepts. The first one silences the outgoing tone, even if others are
// still being called.
void ConferenceLeader::onAccepted(Context* context, const QString& user)
{
    context->playTone(QStringLiteral("none"));
    context->control()->invitationAccepted(user);
    context->joinConference(true);
}

} // namespace intercom
