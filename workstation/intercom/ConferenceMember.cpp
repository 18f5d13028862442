/*
 * Carries one invitation as an exchange of text commands: connect, send "invite", wait for
 * "accept" or "reject", confirm with "ack" and then pass on participants. A single timer limits
 * first the connecting and then the wait for the answer. Errors, timeouts, a rejection and a lost
 * connection all lead to onDisconnect(), which closes the socket and emits disconnected();
 * closeConnection() ends it from this side. The member does not delete itself, so its owner has to
 * react to that signal.
 */
#include "intercom/ConferenceMember.h"

#include "widgets/logtext.h"
#include "widgets/workstationhelpers.h"

#include "RcpSocket.h"

#include <QTimer>

namespace {

// Compares the whole word without regard to case: "ACCEPT" matches "accept", "accepted" does not.
bool isWord(const QString& command, const char* word)
{
    return command.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

ConferenceMember::ConferenceMember(const QString& user, const QString& ownUser, const QString& host, quint16 port,
    const QHostAddress& groupAddress, quint16 groupPort, QObject* parent, const ConferenceIntervals& intervals)
    : QObject(parent)
    , m_user(user)
    , m_ownUser(ownUser)
    , m_host(host)
    , m_port(port)
    , m_socket(new RcpSocket(QString(), 0x80000, false))
    , m_timer(new QTimer())
    , m_groupAddress(groupAddress)
    , m_groupPort(groupPort)
    , m_intervals(intervals)
{
    connect(m_socket, &RcpSocket::incomingRcpCommand, this, &ConferenceMember::onRcpCommand);
    connect(m_socket, &RcpSocket::connected, this, &ConferenceMember::onConnect);
    connect(m_socket, &RcpSocket::disconnected, this, &ConferenceMember::onDisconnect);
    connect(m_socket, &RcpSocket::error, this, &ConferenceMember::onError);
    // A timeout is handled like a lost connection, whichever of the two waits it ends.
    connect(m_timer, &QTimer::timeout, this, &ConferenceMember::onDisconnect);
    // Started only after the signals are connected, so that no early result is missed.
    m_socket->connectToHost(m_host, m_port);
    m_timer->start(m_intervals.connectMs);
}

ConferenceMember::~ConferenceMember()
{
    // Both are deleted directly, so a member that ends inside a signal of its timer or socket must
    // itself go by deleteLater.
    delete m_timer;
    delete m_socket;
}

void ConferenceMember::sendMessage(const QString& line)
{
    qDebug("%s sendMessage %s", ZOL_CODE_POSITION, qUtf8Printable(line));
    m_socket->sendRcpCommand(line);
}

void ConferenceMember::onConnect()
{
    qDebug("%s onConnect %s", ZOL_CODE_POSITION, logText(m_user).constData());
    m_timer->stop();
    QString quotedUser;
    // The leader's name comes from the user profile: one holding a quote cannot be sent intact.
    if (!RcpSocket::quoteArgument(m_ownUser, &quotedUser)) {
        qWarning("%s the own user name cannot be sent, invitation of %s ended", ZOL_CODE_POSITION,
            logText(m_user).constData());
        // Listeners then get disconnected() without a connected() before it.
        onDisconnect();
        return;
    }
    sendMessage(QStringLiteral("invite %1 %2 %3").arg(quotedUser, m_groupAddress.toString()).arg(m_groupPort));
    // The same timer now limits the wait for "accept" or "reject".
    m_timer->start(m_intervals.answerMs);
    emit connected(m_user);
}

void ConferenceMember::onRcpCommand(const QString& command, const std::vector<QString>& arguments)
{
    qDebug("%s %s", ZOL_CODE_POSITION, logText(command).constData());
    if (isWord(command, "accept")) {
        // Taken once: a repeated one would join the conference again.
        if (m_accepted)
            return;
        m_accepted = true;
        // An accepted invitation has no time limit; it lasts until one side ends it.
        m_timer->stop();
        // Sent before accepted() is emitted, so that a participant line sent from a slot directly
        // connected to that signal follows the "ack".
        sendMessage(QStringLiteral("ack"));
        emit accepted(m_user);
    } else if (isWord(command, "reject")) {
        // m_accepted is not consulted: a "reject" ends the member even after an "accept".
        onDisconnect();
    } else if (isWord(command, "Invalid") && arguments.size() == 1 && isWord(arguments[0], "Command")) {
        // Answering it would start an endless exchange with a peer that does the same.
    } else {
        sendMessage(QStringLiteral("Invalid Command"));
    }
}

void ConferenceMember::onDisconnect()
{
    qDebug("%s onDisconnect %s", ZOL_CODE_POSITION, logText(m_user).constData());
    // The group deletes the member later; its timer must not report the end a second time.
    m_timer->stop();
    m_socket->close();
    emit disconnected(m_user);
}

void ConferenceMember::onError()
{
    qDebug("%s onError %s", ZOL_CODE_POSITION, qUtf8Printable(m_socket->errorString()));
    onDisconnect();
}

void ConferenceMember::closeConnection()
{
    // Has to go out before the socket is closed. This way of ending also emits disconnected(), so
    // a caller that wants silence must cut the connections first, as ConferenceGroup::add does.
    sendMessage(QStringLiteral("close"));
    m_socket->close();
    m_timer->stop();
    emit disconnected(m_user);
}

void ConferenceMember::sendParticipant(const QString& participant)
{
    qDebug("%s sendParticipant %s", ZOL_CODE_POSITION, logText(participant).constData());
    // Operator names hold blanks; unquoted, the callee would take each word for a participant.
    QString quoted;
    // A name that cannot be quoted is left out and the connection goes on, unlike the own name in
    // onConnect(), without which there is no invitation.
    if (RcpSocket::quoteArgument(participant, &quoted))
        sendMessage(QStringLiteral("participant ") + quoted);
}
