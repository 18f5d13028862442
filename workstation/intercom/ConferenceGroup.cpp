/*
 * Keeps a map from user name to member and passes the members' signals on as its own. add() makes
 * and connects a member, whose disconnected() later leads to its removal. Every removal, also from
 * clear() and the destructor, goes through the iterator overload, which cuts the signals,
 * schedules the deletion and erases the entry.
 */
#include "intercom/ConferenceGroup.h"

#include "widgets/logtext.h"
#include "widgets/workstationhelpers.h"

ConferenceGroup::ConferenceGroup(const QString& ownUser, QObject* parent)
    : QObject(parent)
    , m_ownUser(ownUser)
{
}

ConferenceGroup::~ConferenceGroup()
{
    clear();
}

void ConferenceGroup::add(
    const QString& user, const QString& address, quint16 port, const QHostAddress& addrMc, quint16 portMc)
{
    const auto earlier = m_members.find(user);
    if (earlier != m_members.end()) {
        // Its later end would remove the new member under the same name; end it quietly now.
        disconnect(earlier->second, nullptr, this, nullptr);
        earlier->second->closeConnection();
        remove(earlier);
    }
    auto* member = new ConferenceMember(user, m_ownUser, address, port, addrMc, portMc, nullptr, m_intervals);
    m_members[user] = member;
    connect(member, &ConferenceMember::connected, this, &ConferenceGroup::connected);
    connect(member, &ConferenceMember::disconnected, this, &ConferenceGroup::disconnected);
    connect(member, &ConferenceMember::accepted, this, &ConferenceGroup::accepted);
    // Connected after the relay above because slots run in the order of connection: whoever
    // receives disconnected() still finds the user in members().
    connect(member, &ConferenceMember::disconnected, this, QOverload<const QString&>::of(&ConferenceGroup::remove));
}

void ConferenceGroup::remove(const QString& user)
{
    qDebug("%s remove %s", ZOL_CODE_POSITION, logText(user).constData());
    // An unknown name gives end(), which the overload ignores.
    remove(m_members.find(user));
}

void ConferenceGroup::remove(ConferenceContainer::iterator it)
{
    if (it == m_members.end())
        return;
    qDebug("%s remove %s", ZOL_CODE_POSITION, logText(it->first).constData());
    // Until deleted it could still report socket events of a conference that is over.
    disconnect(it->second, nullptr, this, nullptr);
    it->second->deleteLater();
    m_members.erase(it);
}

void ConferenceGroup::clear()
{
    // Erasing invalidates the iterator, so begin() is fetched anew each time.
    while (!m_members.empty())
        remove(m_members.begin());
}

void ConferenceGroup::sendParticipant(const QString& participant)
{
    for (const auto& entry : m_members)
        entry.second->sendParticipant(participant);
}
