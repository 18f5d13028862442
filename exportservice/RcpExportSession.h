#pragma once

#include "ExportAccess.h"

#include "export/RcpExportScript.h"

#include "NTPTimestamp.h"

#include <QObject>
#include <QString>

class RcpExportThread;
class RcpSocket;

// One export job: owns its script and an idle thread, turns control requests into calls of the
// script and relays the script's answers with the control connection that waits for them.
//
// Lives in the controller's thread with its script; every connection is a direct call, so a
// control request is answered before its emit returns. Takes no locks.
class RcpExportSession : public QObject
{
    Q_OBJECT

public:
    RcpExportSession(const QString& context, QObject* parent);
    // Releases the script, joins the thread (without a time limit) and deletes both.
    ~RcpExportSession() override;

    void autostart(bool on);
    bool isAutostart() const { return m_autostart; }

    RcpExportScript* script() const { return m_script; }

    // The connection awaiting the job's next answer; not owned. The controller sets it.
    RcpSocket* waitingRequester() const { return m_requester; }
    void setWaitingRequester(RcpSocket* socket) { m_requester = socket; }

    // What the script was initialized with, as the state lines name it.
    QString identification() const { return m_identification; }
    int splitMode() const { return m_splitMode; }
    void setIdentity(const QString& identification, int splitMode);

    // Taken out of the registry: a load reported now does not start the script.
    void setReleased() { m_released = true; }

    // The checked output directory, held open while the job lives.
    void holdOutputDirectory(ExportOutputDirectory directory) { m_outputDirectory = std::move(directory); }

signals:
    void sigStart();
    void sigPause();
    void sigStop();

    void signalLoaded(bool bError, RcpSocket* socket);
    void signalStarted(bool bError, RcpSocket* socket);
    void signalSuspend(bool bError, RcpSocket* socket);
    void signalStopped(bool bError, RcpSocket* socket);
    void signalFinished(bool bCompletely);
    void signalProgress(unsigned short percent);
    void signalPositionUpdate(const quint64& scriptPosMS, const NTPTimestamp& absStreamPos);

public slots:
    void slotLoaded(bool bError);
    void slotStarted(bool bError);
    void slotSuspend(bool bError);
    void slotStopped(bool bError);
    void slotFinished(bool bCompletely);
    void slotProgress(unsigned short percent);
    void slotPositionUpdate(const quint64& scriptPosMS, const NTPTimestamp& absStreamPos);

private:
    RcpExportThread* m_thread;
    RcpExportScript* m_script;
    RcpSocket* m_requester = nullptr;
    // The last percentage relayed.
    unsigned short m_lastProgress = 0;
    bool m_autostart = true;
    bool m_released = false;
    QString m_identification;
    int m_splitMode = 0;
    ExportOutputDirectory m_outputDirectory;
};
