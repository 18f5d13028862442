/*
 * Runs one workstation's intercom by turning events from the panels, the call socket, the
 * conference group and the presence configuration into calls on the current State, which works
 * through the helpers here. An incoming connection is first admitted, then has to send an invite
 * that passes checkInvitation and finishInvitationCheck, and only then reaches the state through
 * takeCall. The host look-up in between is asynchronous, so m_callNumber and m_pending tie its
 * result to the call that asked for it. m_conferenceChannel is non-zero while conference audio is
 * open and guards joining, leaving and muting.
 */
#include "intercom/IntercomContext.h"

#include "intercom/ConferenceGroup.h"
#include "intercom/IntercomAudio.h"
#include "intercom/IntercomStates.h"

#include "widgets/intercomcontrol.h"
#include "widgets/intercomdirectory.h"
#include "widgets/logtext.h"
#include "widgets/singlechannel.h"
#include "widgets/sumchannel.h"
#include "widgets/workstationhelpers.h"

#include "ConnectionExtensions.h"
#include "HostLookup.h"
#include "InterfaceHostManager.h"
#include "RcpSocket.h"

#include <QDateTime>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace intercom {

namespace {

const char* const kBlue = "\x1b[1;34m";
const char* const kGreen = "\x1b[1;32m";
const char* const kReset = "\x1b[0m";

// Payload type 97 is declared at 16000 Hz, which has to agree with the SAMPLE_RATE_16KHZ given to
// the sender in joinConference. The port here is 0 because the real one is passed to
// addMulticastRtpChannel separately.
const QString kConferenceSdp = QStringLiteral("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMA16/16000");

// As long as a leader's member waits for its connection.
constexpr int kInvitationDeadlineMs = 5000;
// Group ports are drawn from 4096 up; below 1024 none is a conference's.
constexpr quint16 kLowestGroupPort = 1024;

// Shared by all contexts of the process: seeding again within the same second would repeat the
// same random sequence and so the same group.
bool s_seeded = false;

// Matches the whole word in either case: "INVITE" is an invite, "invited" is not.
bool isWord(const QString& command, const char* word)
{
    return command.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A key below "LoggedInUser" (getSubKey would leave the parent's path out).
ConfigKey presenceKey(const QString& path)
{
    return ConfigKey(QStringLiteral("LoggedInUser/") + path);
}

} // namespace

// userName is dereferenced in the initialiser list and read again later, so it must not be null
// and must outlive this object. The same holds for the two panels, which are connected here but
// not owned.
Context::Context(const QString* userName, IntercomControl* control, IntercomDirectory* directory, QObject* parent)
    : QObject(parent)
    , m_conferenceGroup(new ConferenceGroup(*userName))
    , m_userName(userName)
    , m_presenceKey(QStringLiteral("LoggedInUser"))
    , m_listener(new ServerSocket())
    , m_callSocket(new RcpSocket(QString(), 0x80000, false))
    , m_control(control)
    , m_directory(directory)
    , m_audio(Audio::mixer())
{
    m_invitationDeadline.setSingleShot(true);
    // Never early: a caller has the whole deadline.
    m_invitationDeadline.setTimerType(Qt::PreciseTimer);
    m_invitationDeadline.setInterval(kInvitationDeadlineMs);
    connect(&m_invitationDeadline, &QTimer::timeout, this, &Context::onInvitationDeadline);
    // m_state is still null, so only the enter of Disabled runs. From here on the slots can call
    // through m_state without a null check.
    changeState(Disabled::instance());
    qDebug("%s Context %s", ZOL_CODE_POSITION, qUtf8Printable(*m_userName));
    listen();

    connect(m_listener, &ServerSocket::newConnection, this, &Context::onRcpConnection);
    connect(m_callSocket, &RcpSocket::incomingRcpCommand, this, &Context::onRcpCommand);
    connect(m_callSocket, &RcpSocket::disconnected, this, &Context::onRcpDisconnect);
    // A socket error counts as the end of the call, just like a disconnect.
    connect(m_callSocket, &RcpSocket::error, this, &Context::onRcpDisconnect);
    connect(m_control, &IntercomControl::dialClicked, this, &Context::onDial);
    connect(m_control, &IntercomControl::hangupClicked, this, &Context::onHangup);
    connect(m_directory, &IntercomDirectory::userSelected, this, &Context::onUserSelected);
    connect(m_conferenceGroup, &ConferenceGroup::accepted, this, &Context::onAccepted);
    connect(m_conferenceGroup, &ConferenceGroup::disconnected, this, &Context::onDisconnected);
    connect(&m_presenceKey, &ConfigKey::connectionToServerChanged, this, &Context::onConfigConnectionChanged);
    connect(&m_presenceKey, &ConfigKey::valueChanged, this, &Context::onConfigValueChanged);
    connect(SumChannel::getInstance(), &SumChannel::usageChanged, this, &Context::onSumChannel);

    // The range has to be read before chooseOwnGroup draws an address from it. Invitations are
    // later checked against the same range.
    m_range = MulticastRange::fromSettings(getSettings());
    chooseOwnGroup();
}

// Deletes the three objects the constructor made without a parent; the panels and the audio
// interface belong to others.
Context::~Context()
{
    delete m_callSocket;
    m_listener->close();
    delete m_listener;
    delete m_conferenceGroup;
}

void Context::listen()
{
    const quint16 port = quint16(getSettings()->value(QStringLiteral("Intercom/port"), 8000).toUInt());
    if (!m_listener->listen(QHostAddress(QHostAddress::AnyIPv4), port)) {
        qCritical("%s Could not create the listening socket", ZOL_CODE_POSITION);
        // The mixing thread runs already: no static destructors behind its back.
        std::fflush(nullptr);
        // _Exit need not flush the standard streams, so the flush above keeps the error message
        // from being lost.
        std::_Exit(1);
    }
    qDebug("%s%s Intercom listening on %s:%u%s", kBlue, ZOL_CODE_POSITION,
        qUtf8Printable(m_listener->serverAddress().toString()), unsigned(m_listener->serverPort()), kReset);
}

void Context::chooseOwnGroup()
{
    if (!s_seeded) {
        const auto now = QDateTime::currentSecsSinceEpoch();
        std::srand(unsigned(now));
        s_seeded = true;
        qDebug("%s Set seed %d", ZOL_CODE_POSITION, int(now));
    }
    // Each draw has its own statement because C++ leaves the evaluation order of function
    // arguments open; this way a given seed leads to the same port and address.
    const int r1 = std::rand();
    const int r2 = std::rand();
    m_ownGroupPort = chooseGroupPort(r1, r2);
    const int r3 = std::rand();
    const int r4 = std::rand();
    const int r5 = std::rand();
    const int r6 = std::rand();
    m_ownGroupAddress = m_range.chooseAddress(r3, r4, r5, r6);
}

void Context::setEnabled(bool enabled)
{
    if (enabled)
        m_state->enable(this);
    else
        m_state->disable(this);
}

void Context::setAudio(Audio* audio)
{
    // m_conferenceChannel keeps an id issued by the previous audio object, so the exchange belongs
    // outside a joined conference.
    m_audio = audio ? audio : Audio::mixer();
}

void Context::changeState(State* next)
{
    Q_ASSERT(next);
    // Changing to the current state runs neither leave nor enter. Code that needs the effects of
    // enter in that case has to produce them itself, as onConfigConnectionChanged does for the
    // idle presence.
    if (next == m_state)
        return;
    if (m_state) {
        m_state->leave(this);
        qDebug("%s%s from %s to %s%s", kGreen, ZOL_CODE_POSITION, qUtf8Printable(m_state->name(this)),
            qUtf8Printable(next->name(this)), kReset);
    }
    // Assigned before enter runs, so anything enter triggers on this context already reaches the
    // new state.
    m_state = next;
    m_state->enter(this);
}

// The new number makes results for earlier calls stale: a look-up begun in call 3 that ends during
// call 4 no longer matches and is dropped.
void Context::adoptCall(int descriptor)
{
    ++m_callNumber;
    m_callSocket->setSocketDescriptor(descriptor);
    m_callPeer = m_callSocket->peerAddress();
}

// Starts the full deadline for this caller. The waiting flag stays set until takeCall or closeCall
// clears it, and until then the end of the connection is not reported to the state.
void Context::admitCaller(int descriptor)
{
    adoptCall(descriptor);
    m_callerWaiting = true;
    m_invitationDeadline.start();
    qDebug("%s caller %s waits for its invitation", ZOL_CODE_POSITION, qUtf8Printable(m_callPeer.toString()));
}

bool Context::awaitingInvitation() const
{
    // The flag alone is not enough: it can still be set when the connection has dropped but
    // onRcpDisconnect has not run yet.
    return m_callerWaiting && m_callSocket->isConnected();
}

// The timer is stopped so that this caller's deadline cannot strike the next one. A pending
// look-up is left running; finishInvitationCheck discards its result because the call is no longer
// waiting or has another number.
void Context::closeCall()
{
    m_callerWaiting = false;
    m_invitationDeadline.stop();
    m_callSocket->close();
}

void Context::onInvitationDeadline()
{
    // The state is not told about this ending, since it never took the call.
    if (!awaitingInvitation())
        return;
    qWarning("%s no invitation from %s within %d ms, connection closed", ZOL_CODE_POSITION,
        qUtf8Printable(m_callPeer.toString()), m_invitationDeadline.interval());
    m_callSocket->sendRcpCommand(QStringLiteral("close"));
    closeCall();
}

// Asks the listener and not the settings, so the presence entry announces the port that was really
// bound.
quint16 Context::intercomPort() const
{
    return m_listener->serverPort();
}

double Context::settingFactor(const char* key) const
{
    // A missing key gives 1.0, and text that is not a number gives 0. The text is parsed with a
    // decimal point whatever the system locale.
    return getSettings()->value(QLatin1String(key), QStringLiteral("1.0")).toString().toDouble();
}

void Context::updatePresenceValueName()
{
    // User op1 on host ws3 with port 8000 becomes "op1/ws3/8000". hostOf and presenceOf read the
    // same levels back: the host is a sub-key of the user, the port a value name below it.
    m_presenceValueName =
        QStringLiteral("%1/%2/%3").arg(*m_userName, QHostInfo::localHostName(), QString::number(intercomPort()));
}

void Context::writePresence(const QString& presence)
{
    m_presenceKey.setValue(m_presenceValueName, presence, true);
}

void Context::deletePresence()
{
    // Uses the stored name and does not build a new one, so the entry removed is the one that was
    // written even if the operator's name has changed since.
    m_presenceKey.deleteValue(m_presenceValueName);
}

QString Context::hostOf(const QString& user) const
{
    QStringList hosts;
    presenceKey(user).getSubKeyNames(&hosts);
    // Only the first host counts. A user logged in on two hosts is dialled at that one, and an
    // invitation is checked against that one.
    return hosts.isEmpty() ? QString() : hosts.first();
}

QString Context::presenceOf(const QString& user) const
{
    // Below the user and host the value name is the port and the value is the presence, so "8000"
    // = "idle" under op1/ws3 yields "idle".
    const ConfigKey entry = presenceKey(user + QLatin1Char('/') + hostOf(user));
    QStringList ports;
    entry.getValueNames(&ports);
    return ports.isEmpty() ? QStringLiteral("idle") : entry.getValue(ports.first());
}

QStringList Context::loggedInUsers() const
{
    QStringList users;
    m_presenceKey.getSubKeyNames(&users);
    return users;
}

void Context::playTone(const QString& name)
{
    // The factor is read for each tone, so a changed setting applies from the next one.
    m_audio->setSignalTone(name, settingFactor("ZOL_Mixer/signalToneFactor"));
}

void Context::init()
{
    qDebug("%s init %s", ZOL_CODE_POSITION, m_directory->isEnabled() ? "true" : "false");
    // The name behind the pointer may have changed since the group was constructed, so it is
    // handed over again before the directory is rebuilt from the presence entries.
    m_conferenceGroup->setOwnUser(*m_userName);
    m_directory->cleanUp();
    for (const QString& user : loggedInUsers())
        if (user != *m_userName)
            m_directory->addUser(user, presenceOf(user));
}

int Context::directorySize() const
{
    const QStringList users = loggedInUsers();
    // The own entry is subtracted only if it is there: three users including the own give 2, three
    // without it give 3.
    return int(users.size()) - (users.contains(*m_userName) ? 1 : 0);
}

void Context::dialOut(const QStringList& users)
{
    qDebug("%s dialOut", ZOL_CODE_POSITION);
    for (const QString& user : users) {
        const QString host = hostOf(user);
        QStringList ports;
        presenceKey(user + QLatin1Char('/') + host).getValueNames(&ports);
        // Without a value name there is no port to connect to, for example when the user has
        // logged out since being selected.
        if (ports.isEmpty())
            continue;
        qDebug("%s %s %s", ZOL_CODE_POSITION, logText(user).constData(), logText(ports.first()).constData());
        // Each invitee is told the own group, the same one that joinConference(true) opens for the
        // leader.
        m_conferenceGroup->add(user, host, ports.first().toUShort(), m_ownGroupAddress, m_ownGroupPort);
    }
    m_control->onDialOut();
    m_directory->onDialOut(users);
}

// The line has to go out before the socket closes. The state then gets the same event as when the
// caller hangs up, so both endings share one path.
void Context::calleeHangup()
{
    qDebug("%s%s calleeHangup%s", kBlue, ZOL_CODE_POSITION, kReset);
    m_callSocket->sendRcpCommand(QStringLiteral("close"));
    closeCall();
    m_state->onIncomingConnectionClosed(this);
}

void Context::cleanupConference()
{
    qDebug("%s cleanupConference", ZOL_CODE_POSITION);
    m_control->cleanUp();
    m_directory->setEnabled(true);
    m_conferenceGroup->clear();
    // A presence change that the control panel accepted was not passed to the directory (see
    // onConfigValueChanged), so the current values are read again here.
    for (const QString& user : loggedInUsers()) {
        qDebug("%s %s", ZOL_CODE_POSITION, logText(user).constData());
        m_directory->updateUser(user, presenceOf(user));
    }
    emit conferenceStateChanged(false);
}

// An invited operator must have gone through setInvitedGroup first, as its address and port are
// used when leader is false. With a channel already open the set-up is skipped and only the usage
// report and the muting are repeated. If the channel cannot be made, the method returns before
// SingleChannel is marked active.
void Context::joinConference(bool leader)
{
    const double factor = settingFactor("ZOL_Mixer/intercomFactor");
    if (m_conferenceChannel == 0) {
        const QHostAddress group = leader ? m_ownGroupAddress : m_invitedGroupAddress;
        const quint16 port = leader ? m_ownGroupPort : m_invitedGroupPort;
        qDebug("%s joinConference %s %u", ZOL_CODE_POSITION, qUtf8Printable(group.toString()), unsigned(port));
        // The interface is found through the local host name plus the live extension and serves
        // both sender and receiver, so both directions use the same network.
        const QHostAddress iface(InterfaceHostManager::getInstance()->getIfaceForHost(
            QHostInfo::localHostName() + ConnectionExtensions::getInstance()->m_liveExtension));
        m_audio->enableRtpSink(group, port, SAMPLE_RATE_16KHZ, iface);
        m_conferenceChannel = m_audio->addMulticastRtpChannel(group, port, kConferenceSdp, iface, factor);
        if (m_conferenceChannel == 0) {
            qCritical("%s failed", ZOL_CODE_POSITION);
            // The microphone must not go on sending to a conference that cannot be heard.
            m_audio->disableRtpSink();
            return;
        }
        m_audio->unmute(m_conferenceChannel, BOTH_CHANNELS);
        qDebug("%s %s success", ZOL_CODE_POSITION, "joinConference");
    }
    SingleChannel* single = SingleChannel::getInstance();
    single->intercomConferenceActive = true;
    emit single->usageChanged(true);
    // onSumChannel does nothing while there is no channel, so a use of the sum channel that began
    // before the join has to be applied here.
    const SumChannel* sum = SumChannel::getInstance();
    if (sum->radioSumUsed || sum->announcementSumUsed || sum->videoOnSum)
        m_audio->mute(m_conferenceChannel, channel_t(sum->side));
}

void Context::leaveConference()
{
    // Without a channel there is nothing to undo, so a repeated call does not report the end of
    // usage twice.
    if (m_conferenceChannel == 0)
        return;
    qDebug("%s leaveConference", ZOL_CODE_POSITION);
    m_audio->disableRtpSink();
    m_audio->removeRtpChannel(m_conferenceChannel);
    // Cleared before usageChanged is emitted, so code reacting to the signal already sees the
    // conference as left.
    m_conferenceChannel = 0;
    SingleChannel* single = SingleChannel::getInstance();
    single->intercomConferenceActive = false;
    emit single->usageChanged(false);
}

// Only remembered here; the group is opened later by joinConference(false).
void Context::setInvitedGroup(const QHostAddress& address, quint16 port)
{
    m_invitedGroupAddress = address;
    m_invitedGroupPort = port;
}

void Context::addParticipant(const QString& name)
{
    // onParticipants limits a single line, this limits the sum of all lines: with 5 users in the
    // directory, two lines of 4 names each still end at 5 members.
    if (m_control->getNumConferenceMembers() >= directorySize()) {
        qDebug("%s %s dropped: the member list holds as many names as the directory", ZOL_CODE_POSITION,
            logText(name).constData());
        return;
    }
    m_control->onNewParticipant(name);
}

void Context::checkInvitation(const QString& user, const QHostAddress& address, quint16 port)
{
    // A second invite during the look-up would otherwise overwrite the stored one and start
    // another look-up. An entry left by an earlier call does not block, because its call number
    // differs.
    if (m_pending.lookupId != 0 && m_pending.call == m_callNumber) {
        qDebug("%s invite ignored: the invitation of this call is being checked", ZOL_CODE_POSITION);
        return;
    }
    if (!m_range.contains(address))
        return refuseInvitation("its group is no multicast address of the own range");
    // The upper limit comes from the parsing in onRcpCommand: toUShort returns 0 for text that is
    // no number or exceeds 65535, so "70000" arrives as 0 and is refused here.
    if (port < kLowestGroupPort)
        return refuseInvitation("its group port is outside 1024 to 65535");
    const QString host = hostOf(user);
    if (host.isEmpty())
        return refuseInvitation("its user has no presence entry");
    m_pending = PendingInvitation();
    m_pending.call = m_callNumber;
    m_pending.user = user;
    m_pending.host = host;
    m_pending.address = address;
    m_pending.port = port;
    m_pending.lookupId = ZOL_Util::lookupHost(host, this, SLOT(onInvitationHostFound(QHostInfo)));
    // An id of 0 is taken as no look-up under way, so no result is awaited. With the empty list
    // only the loopback rule can still admit the caller.
    if (m_pending.lookupId == 0)
        finishInvitationCheck({});
}

void Context::onInvitationHostFound(const QHostInfo& info)
{
    // A different id belongs to an invitation that has since been replaced; 0 means that none is
    // pending.
    if (m_pending.lookupId == 0 || info.lookupId() != m_pending.lookupId)
        return;
    finishInvitationCheck(info.addresses());
}

void Context::finishInvitationCheck(const QList<QHostAddress>& hostAddresses)
{
    // Copied and cleared first, so no later path leaves a finished invitation behind that would
    // make checkInvitation ignore the next one.
    const PendingInvitation invitation = m_pending;
    m_pending = PendingInvitation();
    // The call that sent it has ended meanwhile, or another took its place.
    if (invitation.call != m_callNumber || !awaitingInvitation())
        return;
    bool fromHost = false;
    // Any address of the host will do. The tolerant comparison also matches an IPv4 address with
    // its IPv6-mapped form.
    for (const QHostAddress& address : hostAddresses)
        fromHost = fromHost || address.isEqual(m_callPeer, QHostAddress::TolerantConversion);
    // A call from the same machine can arrive from the loopback address, which the look-up of the
    // host name need not return. It passes if the presence entry names this machine.
    if (!fromHost && m_callPeer.isLoopback())
        fromHost = InterfaceHostManager::isAliasOfLocalHostName(invitation.host);
    if (!fromHost)
        return refuseInvitation("the caller is not the host of its user's presence entry");
    takeCall(invitation);
}

// The reason goes to the log only; the caller just receives "close".
void Context::refuseInvitation(const char* reason)
{
    qWarning("%s invitation from %s refused: %s", ZOL_CODE_POSITION, qUtf8Printable(m_callPeer.toString()), reason);
    // Nothing has shown of this call: it ends without an event.
    m_callSocket->sendRcpCommand(QStringLiteral("close"));
    closeCall();
}

void Context::takeCall(const PendingInvitation& invitation)
{
    // The deadline ran on during the look-up and is stopped only now that the invitation has
    // passed.
    m_callerWaiting = false;
    m_invitationDeadline.stop();
    // The state may have changed between admission and the end of the look-up, so it is asked
    // again whether it can take a call.
    if (!m_state->takeCall(this)) {
        // A conference was started meanwhile: refused as a second call is.
        qDebug("%s %s finds the intercom busy", ZOL_CODE_POSITION, logText(invitation.user).constData());
        closeCall();
        return;
    }
    // m_state is read anew because takeCall may have switched to another state, which then
    // receives the invitation.
    m_state->onInvitation(this, invitation.user, invitation.address, invitation.port);
}

void Context::stopConference()
{
    // Takes the same path as the hang-up button, so the current state decides what stopping means.
    m_state->onHangup(this);
}

void Context::onHangup()
{
    m_state->onHangup(this);
}

void Context::onDial()
{
    m_state->onDial(this);
}

void Context::onUserSelected(const QString& user)
{
    m_state->onUserSelected(this, user);
}

void Context::onAccepted(const QString& user)
{
    m_state->onAccepted(this, user);
}

void Context::onDisconnected(const QString& user)
{
    m_state->onOutgoingConnectionClosed(this, user);
}

// While a caller is waiting, the qualified call State::onIncomingConnection bypasses the override
// of the current state. That state still looks free and could otherwise admit a second caller onto
// the occupied socket.
void Context::onRcpConnection(int descriptor)
{
    // A caller that has not invited yet holds the call socket: refused as during a call.
    if (awaitingInvitation())
        return m_state->State::onIncomingConnection(this, descriptor);
    m_state->onIncomingConnection(this, descriptor);
}

void Context::onRcpDisconnect()
{
    // Tests the bare flag and not awaitingInvitation, which is already false once the connection
    // is gone. A caller that was never taken ends silently.
    if (m_callerWaiting)
        return closeCall();
    m_state->onIncomingConnectionClosed(this);
}

void Context::onRcpCommand(const QString& command, const std::vector<QString>& arguments)
{
    {
        QString line = command;
        for (const QString& argument : arguments)
            line += QLatin1Char(' ') + argument;
        qDebug("%s%s %s%s", kBlue, ZOL_CODE_POSITION, logText(line).constData(), kReset);
    }
    if (isWord(command, "invite")) {
        // An incomplete invite gets no answer; a caller still waiting stays until it sends a full
        // one or the deadline ends the call.
        if (arguments.size() < 3)
            return;
        qDebug("%s %s", ZOL_CODE_POSITION, logText(arguments[0]).constData());
        const QHostAddress address(arguments[1]);
        const quint16 port = arguments[2].toUShort(nullptr, 10);
        // Only a caller that has not been taken yet goes through the checks. In a call already
        // taken the state handles a further invite directly.
        if (awaitingInvitation())
            checkInvitation(arguments[0], address, port);
        else
            m_state->onInvitation(this, arguments[0], address, port);
    } else if (isWord(command, "participant")) {
        onParticipants(arguments);
    } else if (isWord(command, "ack")) {
        m_state->onAck(this);
    } else if (isWord(command, "close")) {
        // Read before closeCall clears the flag. The state hears of the end only if it had taken
        // the call.
        const bool taken = !m_callerWaiting;
        closeCall();
        if (taken)
            m_state->onIncomingConnectionClosed(this);
    } else if (isWord(command, "Invalid") && arguments.size() == 1 && isWord(arguments[0], "Command")) {
        // Answering it would start an endless exchange with a peer that does the same.
    } else {
        m_callSocket->sendRcpCommand(QStringLiteral("Invalid Command"));
    }
}

void Context::onParticipants(const std::vector<QString>& names)
{
    // No member list takes more names than the directory has: the rest of a longer line is cut.
    const size_t room = size_t(std::max(directorySize(), 0));
    if (names.size() > room)
        qDebug("%s participant: %zu names, %zu taken", ZOL_CODE_POSITION, names.size(), room);
    // With 3 users in the directory and 5 names in the line, the first 3 are passed on.
    // addParticipant applies the limit for the whole list.
    for (size_t i = 0; i < std::min(names.size(), room); ++i)
        m_state->onNewParticipant(this, names[i]);
}

void Context::onConfigConnectionChanged(bool connected)
{
    qDebug("%s %s", ZOL_CODE_POSITION, connected ? "online" : "offline");
    if (connected) {
        // The panel's enabled flag tells whether the intercom was in use; if it is off, the new
        // connection changes nothing.
        if (m_control->isEnabled()) {
            init();
            // A profile applied before the service was reached is in Idle already, and the
            // presence its entry wrote went nowhere: publish it now.
            if (m_state == Idle::instance())
                writePresence(QStringLiteral("idle"));
            else
                changeState(Idle::instance());
        }
        return;
    }
    // Saved before the change to Disabled, which may alter the panels, and put back afterwards. It
    // is this flag that lets the intercom return to Idle when the service is reached again.
    const bool enabled = m_control->isEnabled();
    changeState(Disabled::instance());
    m_control->setEnabled(enabled);
    m_directory->setEnabled(enabled);
}

void Context::onConfigValueChanged(const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type)
{
    qDebug("%s %s %d %s = %s", ZOL_CODE_POSITION, logText(*m_userName).constData(), int(type),
        logText(name).constData(), logText(value).constData());
    // The name starts with the user, so "op1/ws3/8000" gives op1. Changes to the own entry are
    // skipped because the directory lists only the others.
    const QString user = name.split(QLatin1Char('/')).first();
    if (user == *m_userName)
        return;
    switch (type) {
    case ConfigKey::VALUE_NEW:
        m_directory->addUser(user, value);
        break;
    case ConfigKey::VALUE_CHANGED:
        // The control panel is asked first, and the directory is updated only if it returns false.
        // cleanupConference brings the directory up to date later.
        if (!m_control->updateUser(user, value))
            m_directory->updateUser(user, value);
        break;
    case ConfigKey::VALUE_DELETED:
        m_directory->removeUser(user);
        if (m_control->getConferenceMembers().contains(user))
            m_control->addRemoveUser(user);
        break;
    case ConfigKey::VALUE_UNCHANGED:
        m_directory->updateUser(user, value);
        break;
    }
}

void Context::onSumChannel(bool isUsed)
{
    if (m_conferenceChannel == 0)
        return;
    // Only the side the sum channel plays on is switched, and it is read at each change because it
    // is not stored here.
    const channel_t side = channel_t(SumChannel::getInstance()->side);
    if (isUsed)
        m_audio->mute(m_conferenceChannel, side);
    else
        m_audio->unmute(m_conferenceChannel, side);
}

} // namespace intercom
