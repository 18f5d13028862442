#pragma once

#include "RcpExportMessages.h"

#include "NTPTimestamp.h"
#include "ZOL_TcpServer.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <vector>

class RcpExportSession;
class RcpSocket;

// The export control server: accepts control connections from admitted clients, answers the
// "RCP_VD/1.0" commands, keeps the registry of export jobs and broadcasts their state lines to
// every control connection.
//
// Everything runs in the thread that created it (the accept thread only hands descriptors over);
// the jobs and their scripts live there too, so every slot runs to completion before the next.
// Takes no locks. Settings are read from the one QSettings object at each use.
class RcpExportController : public ZOL_TcpServer
{
    Q_OBJECT

public:
    // One control connection; the controller owns the socket.
    struct _OPERATOR_CTRL
    {
        RcpSocket* socket = nullptr;
        // Context handed to the jobs this connection creates; "switchcontext" changes it.
        QString context;
        QHostAddress peer;
        quint16 peerPort = 0;
    };

    explicit RcpExportController(const QString& settingsFileName);
    ~RcpExportController() override;

    // Starts listening and makes section the context of connections accepted afterwards.
    bool init(const QString& section);
    // Closes every connection and releases every job, sending nothing. Safe to repeat.
    void shutdown();

    bool sendMessage(RcpSocket* socket, RCP_MESSAGES code, const std::vector<QString>& args);
    bool sendMessage(RcpSocket* socket, RCP_MESSAGES code);
    void sendMessageToAll(RCP_MESSAGES code, const std::vector<QString>& args);

    void incomingConnection(int descriptor) override;

    // The download's share of the progress scale handed to a script, from the setting in percent.
    static double downloadShare(const QVariant& setting);

    int connectionCount() const { return m_connections.size(); }
    int jobCount() const { return m_jobs.size(); }

public slots:
    void onExportCtrlDisconnected();
    void onExportCtrlError(QAbstractSocket::SocketError socketError);
    void onExportCtrlCommand(const QString& token, const std::vector<QString>& args);
    void slotExportLoaded(bool bError, RcpSocket* socket);
    void slotExportStarted(bool bError, RcpSocket* socket);
    void slotExportSuspend(bool bError, RcpSocket* socket);
    void slotExportStopped(bool bError, RcpSocket* socket);
    void slotExportFinished(bool bCompletely);
    void slotExportProgress(unsigned short percent);
    void slotPositionUpdate(const quint64& scriptPosMS, const NTPTimestamp& absStreamPos);

private:
    // Connections.
    int findConnection(const RcpSocket* socket) const;
    QString peerText(const RcpSocket* socket) const;
    void removeSocket(RcpSocket* socket);
    void dropConnection(int index);
    void forgetRequester(const RcpSocket* socket);
    void releaseAllJobs();
    bool listenOn(quint16 port, bool lastTry);
    QStringList admittedClients();
    qint64 maxUnsentBytes();
    int configuredPort();

    // Commands.
    void sendHelp(RcpSocket* socket);
    void switchContext(RcpSocket* socket, const std::vector<QString>& args);
    void setScript(RcpSocket* socket, const QString& command, const std::vector<QString>& args);
    void releaseScript(RcpSocket* socket, const QString& command, const std::vector<QString>& args);
    void scriptControl(RcpSocket* socket, const QString& command, const std::vector<QString>& args);
    void sendInfo(RcpSocket* socket, RcpExportSession* job);
    void controlResult(const char* slot, bool bError, RcpSocket* socket);
    QStringList exportRoots();

    // Jobs.
    RcpExportSession* senderJob(const char* slot, const char* notRegistered);
    void connectJob(RcpExportSession* job);
    void removeJob(RcpExportSession* job, bool deferred);
    std::vector<QString> scriptInfo(RcpExportSession* job, const char* slot);
    // The 231 line's arguments with this state; with the script's state as clients see it.
    std::vector<QString> scriptState(RcpExportSession* job, int state);
    std::vector<QString> currentState(RcpExportSession* job);
    QString streamName(RcpExportSession* job, const char* slot);
    static int reportedState(int scriptState);

    QSettings m_settings;
    QList<_OPERATOR_CTRL*> m_connections;
    QMap<QString, RcpExportSession*> m_jobs;
    // The section that new connections start with.
    QString m_context;
};
