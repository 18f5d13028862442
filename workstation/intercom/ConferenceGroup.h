#pragma once

#include "intercom/ConferenceMember.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <map>

// The invitations of one conference that this workstation leads, one member per invited user,
// ordered by name. Relays the members' reports; a member whose connection ended is reported first
// and only then taken out (and deleted later).
//
// GUI thread only.
class ConferenceGroup : public QObject
{
    Q_OBJECT

public:
    using ConferenceContainer = std::map<QString, ConferenceMember*>;

    ConferenceGroup(const QString& ownUser, QObject* parent = nullptr);
    ~ConferenceGroup() override;

    // The name that later invitations carry.
    void setOwnUser(const QString& ownUser) { m_ownUser = ownUser; }
    const QString& ownUser() const { return m_ownUser; }
    // The timers of members made from now on.
    void setIntervals(const ConferenceIntervals& intervals) { m_intervals = intervals; }

    const ConferenceContainer& members() const { return m_members; }

signals:
    void connected(const QString& user);
    void disconnected(const QString& user);
    void accepted(const QString& user);

public slots:
    // A user already invited loses that invitation first ("close" sent, nothing reported).
    void add(const QString& user, const QString& address, quint16 port, const QHostAddress& addrMc, quint16 portMc);
    void remove(const QString& user);
    void remove(ConferenceContainer::iterator it);
    void clear();
    void sendParticipant(const QString& participant);

private:
    ConferenceContainer m_members;
    QString m_ownUser;
    ConferenceIntervals m_intervals;
};
