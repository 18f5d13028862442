#pragma once

#include "intercom/MulticastRange.h"
#include "intercom/ServerSocket.h"

#include "ConfigKey.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <utility>
#include <vector>

class ConferenceGroup;
class IntercomControl;
class IntercomDirectory;
class RcpSocket;

namespace intercom {

class Audio;
class State;

// The intercom of one workstation: the state machine of calls and conferences, the listener for
// incoming calls and the one call socket, the operator's presence entry under "LoggedInUser", the
// directory of the other operators, outgoing invitations (ConferenceGroup) and the conference
// audio. Drives the two intercom panels of the main audio window, which it does not own.
//
// A caller is only admitted at first: it holds the call socket, but nothing shows, sounds or is
// published until its invitation has passed the checks; then the state takes the call and it
// rings. An invitation passes when its group is a multicast address of the own range with a port
// of 1024 to 65535, the claimed user has a presence entry and the caller's address belongs to that
// entry's host; any other is answered "close" and the connection ends, and so does a caller that
// has sent no such invitation within the invitation deadline (5000 ms). One invitation per call is
// checked.
//
// GUI thread only. The listening port that cannot be opened ends the process (exit code 1).
class Context : public QObject
{
    Q_OBJECT

public:
    // The user text is read through the pointer whenever it is needed.
    Context(const QString* userName, IntercomControl* control, IntercomDirectory* directory,
        QObject* parent = nullptr);
    ~Context() override;

    // The current state's enable (true) or disable (false).
    void setEnabled(bool enabled);

    // Not owned; null restores the process-wide Mixer. For tests.
    void setAudio(Audio* audio);

    // -- For the states.
    State* state() const { return m_state; }
    void changeState(State* next);
    RcpSocket* callSocket() const { return m_callSocket; }
    // The call socket takes over an accepted connection, which waits for its invitation.
    void admitCaller(int descriptor);
    // The admitted caller has not been taken (nor gone) yet.
    bool awaitingInvitation() const;
    // Closes the call socket without a line and without an event.
    void closeCall();
    IntercomControl* control() const { return m_control; }
    IntercomDirectory* directory() const { return m_directory; }
    ConferenceGroup* conferenceGroup() const { return m_conferenceGroup; }
    const QString& userName() const { return *m_userName; }
    // "<user>/<local host name>/<intercom port>", set when Idle is entered.
    void updatePresenceValueName();
    const QString& presenceValueName() const { return m_presenceValueName; }
    void writePresence(const QString& presence);
    void deletePresence();
    // The host of a user's first presence entry; empty when there is none.
    QString hostOf(const QString& user) const;
    // "idle" when the user's entry holds no value.
    QString presenceOf(const QString& user) const;
    QStringList loggedInUsers() const;
    // A signal tone at "ZOL_Mixer/signalToneFactor".
    void playTone(const QString& name);
    void init();
    void dialOut(const QStringList& users);
    void calleeHangup();
    void cleanupConference();
    void joinConference(bool leader);
    void leaveConference();
    void setInvitedGroup(const QHostAddress& address, quint16 port);
    // Appends a participant to the member list while it holds fewer names than the directory.
    void addParticipant(const QString& name);
    // The members listed when an incoming call interrupted a conference set-up; back on the list
    // when that call ends. Cleared when the machine is disabled.
    void saveSelection(const QStringList& names) { m_savedSelection = names; }
    QStringList takeSavedSelection() { return std::exchange(m_savedSelection, QStringList()); }

    // -- For tests.
    void setInvitationDeadline(int ms) { m_invitationDeadline.setInterval(ms); }
    quint16 listeningPort() const { return m_listener->serverPort(); }
    QHostAddress ownGroupAddress() const { return m_ownGroupAddress; }
    quint16 ownGroupPort() const { return m_ownGroupPort; }
    quint64 conferenceChannel() const { return m_conferenceChannel; }

signals:
    void conferenceStateChanged(bool active);

public slots:
    void stopConference();

private slots:
    void onHangup();
    void onDial();
    void onUserSelected(const QString& user);
    void onAccepted(const QString& user);
    void onDisconnected(const QString& user);
    void onRcpConnection(int descriptor);
    void onRcpDisconnect();
    void onRcpCommand(const QString& command, const std::vector<QString>& arguments);
    void onConfigConnectionChanged(bool connected);
    void onConfigValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type);
    void onSumChannel(bool isUsed);
    void onInvitationHostFound(const QHostInfo& info);
    void onInvitationDeadline();

private:
    // An invitation waiting for the look-up of its user's host.
    struct PendingInvitation
    {
        int lookupId = 0;
        int call = 0; // m_callNumber when it arrived
        QString user;
        QString host;
        QHostAddress address;
        quint16 port = 0;
    };

    void listen();
    void chooseOwnGroup();
    void adoptCall(int descriptor);
    void checkInvitation(const QString& user, const QHostAddress& address, quint16 port);
    void finishInvitationCheck(const QList<QHostAddress>& hostAddresses);
    void refuseInvitation(const char* reason);
    void takeCall(const PendingInvitation& invitation);
    void onParticipants(const std::vector<QString>& names);
    // The users the directory lists: every presence entry but the own.
    int directorySize() const;
    quint16 intercomPort() const;
    double settingFactor(const char* key) const;

    ConferenceGroup* m_conferenceGroup;
    State* m_state = nullptr;
    const QString* m_userName;
    QString m_presenceValueName;
    ConfigKey m_presenceKey;
    ServerSocket* m_listener;
    RcpSocket* m_callSocket;
    IntercomControl* m_control;
    IntercomDirectory* m_directory;
    QHostAddress m_ownGroupAddress;
    quint16 m_ownGroupPort = 0;
    QHostAddress m_invitedGroupAddress;
    quint16 m_invitedGroupPort = 0;
    quint64 m_conferenceChannel = 0;

    MulticastRange m_range;
    Audio* m_audio;
    QHostAddress m_callPeer;
    int m_callNumber = 0; // counts adopted calls, so a late look-up knows its own
    bool m_callerWaiting = false; // the call socket's caller has not been taken yet
    QTimer m_invitationDeadline;
    PendingInvitation m_pending;
    QStringList m_savedSelection;
};

} // namespace intercom
