#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <vector>

class QTimer;
class RcpSocket;

// How long an invitation waits for its connection and then for the callee's answer. Tests shorten
// them; the workstation keeps the defaults.
struct ConferenceIntervals
{
    int connectMs = 5000;
    int answerMs = 60000;
};

// One invitation of a conference leader: connects to the invited operator's intercom listener,
// sends "invite", waits for "accept" (answered "ack", once) and reports the end of the connection
// once.
// Phases: connecting (connect timer), invited (answer timer), accepted (no timer), ended.
//
// GUI thread only. Owned by its ConferenceGroup, which deletes it with deleteLater.
class ConferenceMember : public QObject
{
    Q_OBJECT

public:
    ConferenceMember(const QString& user, const QString& ownUser, const QString& host, quint16 port,
        const QHostAddress& groupAddress, quint16 groupPort, QObject* parent = nullptr,
        const ConferenceIntervals& intervals = ConferenceIntervals());
    ~ConferenceMember() override;

    const QString& user() const { return m_user; }

signals:
    void connected(const QString& user);
    void disconnected(const QString& user);
    void accepted(const QString& user);

public slots:
    // Sends "close", closes the connection and reports its end.
    void closeConnection();
    void sendParticipant(const QString& participant);

private slots:
    void onConnect();
    void onDisconnect();
    void onRcpCommand(const QString& command, const std::vector<QString>& arguments);
    void onError();

private:
    void sendMessage(const QString& line);

    QString m_user;
    QString m_ownUser;
    QString m_host;
    quint16 m_port;
    RcpSocket* m_socket;
    QTimer* m_timer;
    QHostAddress m_groupAddress;
    quint16 m_groupPort;
    ConferenceIntervals m_intervals;
    bool m_accepted = false;
};
