#pragma once

#include <QHostAddress>
#include <QString>

namespace intercom {

class Context;

// One state of the intercom machine. The states keep no data; each has one object for the life of
// the process, and the context compares them by identity. The defaults: enter, leave and onHangup
// do nothing; disable goes to Disabled, enable to Idle; onDial, onNewParticipant, onInvitation,
// onAck and onUserSelected are invalid here (a debug line); a second incoming connection is closed
// at once; a closed call is cleaned up (restoring a set-up it interrupted); an acceptance drops its
// invitation; an ended invitation takes its user off the member list (the last one taken off ends
// the call), or puts a user that is not listed back on it while that user's presence is busy.
class State
{
public:
    virtual ~State() = default;

    virtual void enter(Context* context);
    virtual void leave(Context* context);
    virtual QString name(Context* context) const;
    virtual void disable(Context* context);
    virtual void enable(Context* context);
    virtual void onDial(Context* context);
    virtual void onHangup(Context* context);
    virtual void onNewParticipant(Context* context, const QString& participant);
    virtual void onIncomingConnection(Context* context, int descriptor);
    virtual void onIncomingConnectionClosed(Context* context);
    // The caller that onIncomingConnection admitted has passed its invitation's checks: true when
    // this state takes the call (it is Connected then), false to refuse it. By default false.
    virtual bool takeCall(Context* context);
    virtual void onInvitation(Context* context, const QString& user, const QHostAddress& address, quint16 port);
    virtual void onAck(Context* context);
    virtual void onUserSelected(Context* context, const QString& user);
    virtual void onAccepted(Context* context, const QString& user);
    virtual void onOutgoingConnectionClosed(Context* context, const QString& user);

protected:
    void invalid(Context* context) const;
};

// No user profile, or no configuration service.
class Disabled : public State
{
public:
    static Disabled* instance();
    void enter(Context* context) override;
    void leave(Context* context) override;
    QString name(Context* context) const override;
    void enable(Context* context) override;
    void onIncomingConnectionClosed(Context* context) override;
};

class Idle : public State
{
public:
    static Idle* instance();
    void enter(Context* context) override;
    QString name(Context* context) const override;
    void onIncomingConnection(Context* context, int descriptor) override;
    bool takeCall(Context* context) override;
    void onUserSelected(Context* context, const QString& user) override;
};

// A caller whose invitation passed its checks has been taken; it rings with that invitation.
class Connected : public State
{
public:
    static Connected* instance();
    void enter(Context* context) override;
    QString name(Context* context) const override;
    void onHangup(Context* context) override;
    // The invitation, checked before the call was taken, rings.
    void onInvitation(
        Context* context, const QString& user, const QHostAddress& address, quint16 port) override;
};

// Ringing: the operator accepts (dial) or rejects (hang-up).
class Decision : public State
{
public:
    static Decision* instance();
    void enter(Context* context) override;
    void leave(Context* context) override;
    QString name(Context* context) const override;
    void onDial(Context* context) override;
    void onHangup(Context* context) override;
    void onNewParticipant(Context* context, const QString& participant) override;
};

class CalleeWaitingForAck : public State
{
public:
    static CalleeWaitingForAck* instance();
    QString name(Context* context) const override;
    void onHangup(Context* context) override;
    void onAck(Context* context) override;
};

// In the caller's conference.
class Conference : public State
{
public:
    static Conference* instance();
    QString name(Context* context) const override;
    void onHangup(Context* context) override;
    void onNewParticipant(Context* context, const QString& participant) override;
};

// Members are being chosen in the directory.
class ConferenceSetup : public State
{
public:
    static ConferenceSetup* instance();
    QString name(Context* context) const override;
    void onDial(Context* context) override;
    void onHangup(Context* context) override;
    void onIncomingConnection(Context* context, int descriptor) override;
    bool takeCall(Context* context) override;
    void onUserSelected(Context* context, const QString& user) override;
};

// Leading a conference: invitations out, accepted members joined.
class ConferenceLeader : public State
{
public:
    static ConferenceLeader* instance();
    void enter(Context* context) override;
    void leave(Context* context) override;
    QString name(Context* context) const override;
    void onDial(Context* context) override;
    void onHangup(Context* context) override;
    void onUserSelected(Context* context, const QString& user) override;
    void onAccepted(Context* context, const QString& user) override;
    // The conference ends when no member is left on the list.
    void onOutgoingConnectionClosed(Context* context, const QString& user) override;
};

} // namespace intercom
