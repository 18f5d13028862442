#pragma once

#include "RcpSocket.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

namespace workstation {

// The timers of a LocalDeleter. Tests shorten them; the workstation keeps the defaults.
struct LocalDeleterIntervals
{
    int keepaliveMs = 5000; // "keepalive", connected or not
    int watchdogMs = 10000; // silence (nothing received, no delete request) before a reconnect
};

// Deletes recordings of the private local record server: one line-protocol connection to it on
// "localhost" at "RECORD/OperatorTCPPort" of "ZOL_Server.conf", kept open with keepalives and
// made again after a spell of silence (the only way it reconnects), and one delete line per
// request. It connects at construction only when the private server is configured; a delete
// request restarts the silence watchdog, so a first request makes it connect later.
//
// GUI thread only.
class LocalDeleter : public QObject
{
    Q_OBJECT

public:
    explicit LocalDeleter(
        QObject* parent = nullptr, const LocalDeleterIntervals& intervals = LocalDeleterIntervals());

    // Sends the delete line for the stream when connected; false (nothing sent, nothing kept for
    // later) when not, or when the name cannot be sent as one quoted argument.
    bool deleteLocalStream(const QString& stream);

private slots:
    void reconnect();
    void keepaliveTrigger();
    void receiveTimeout();
    void onConnect();
    void onDisconnect();
    void incomingRcpCommand(const QString& token, const std::vector<QString>& args);

private:
    RcpSocket m_socket;
    QTimer m_keepaliveTimer;
    QTimer m_receiveTimer;
};

} // namespace workstation
