/*
 * Turns the signals of export jobs into lines for the clients and takes jobs out of the registry.
 * connectJob() wires a job to the slots; each slot first asks senderJob() whether the sender is
 * still registered, then answers the waiting requester where there is one and broadcasts the new
 * state, position or progress. Small helpers build the argument lists, so that direct answers and
 * broadcasts look alike. A job leaves through removeJob(), which must cut its signals before
 * releasing the script.
 */
#include "RcpExportController.h"

#include "ExportServiceLog.h"
#include "RcpExportSession.h"

#include "RcpSocket.h"

#include <QDebug>

// Keeps 3 free on the wire: a script in state 3 is shown as 0, while 1 stays 1. A client that
// reads 3 can therefore take the job as gone.
int RcpExportController::reportedState(int scriptState)
{
    return scriptState == 3 ? 0 : scriptState; // finished is idle to the clients
}

// Sends the state as given, without mapping, because removeJob() needs the literal 3. For a
// script's own state use currentState().
std::vector<QString> RcpExportController::scriptState(RcpExportSession* job, int state)
{
    return { job->identification(), QString::number(job->splitMode()), QString::number(state) };
}

std::vector<QString> RcpExportController::currentState(RcpExportSession* job)
{
    return scriptState(job, reportedState(job->script()->state()));
}

// If the duration is unknown the line is still sent, with 0 as length. A duration of 90500 ms
// appears as 90.5 in both of the last two arguments. The slot name serves the log only.
std::vector<QString> RcpExportController::scriptInfo(RcpExportSession* job, const char* slot)
{
    quint64 ms = 0;
    if (!job->script()->getDuration(ms)) {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::%1() get duration for script identification %2 failed")
                      .arg(QLatin1String(slot), job->identification());
        ms = 0;
    }
    const QString seconds = rcpExportNumber(ms / 1000.0);
    return { job->identification(), QString::number(job->splitMode()), rcpExportNumber(0), seconds, seconds };
}

// On failure the empty name keeps its place in the line, so the arguments after it do not shift.
QString RcpExportController::streamName(RcpExportSession* job, const char* slot)
{
    QString name;
    if (!job->script()->getActStreamName(name)) {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::%1(%2) get streamname for script identification")
                      .arg(QLatin1String(slot), job->identification());
        return QString(); // an empty argument
    }
    return name;
}

// Works only while a job's signal is being handled, since it relies on sender(); a nested call as
// in controlResult() is fine.
RcpExportSession* RcpExportController::senderJob(const char* slot, const char* notRegistered)
{
    auto* job = qobject_cast<RcpExportSession*>(sender());
    // Comparing the pointer as well as the identifier matters after a release: a new job may
    // already use the same identifier, and a late report from the old one must not be taken for
    // it.
    if (job && m_jobs.value(job->identification()) == job)
        return job;
    qWarning().noquote() << exportThreadTag()
            + QStringLiteral("] RcpExportController::%1(%2) %3")
                  .arg(QLatin1String(slot), job ? job->identification() : QString(), QLatin1String(notRegistered));
    return nullptr;
}

// Call once per job, as a second call would run each slot twice per signal. The disconnect(this)
// in removeJob() and releaseAllJobs() undoes all of these connections together.
void RcpExportController::connectJob(RcpExportSession* job)
{
    connect(job, &RcpExportSession::signalLoaded, this, &RcpExportController::slotExportLoaded);
    connect(job, &RcpExportSession::signalStarted, this, &RcpExportController::slotExportStarted);
    connect(job, &RcpExportSession::signalSuspend, this, &RcpExportController::slotExportSuspend);
    connect(job, &RcpExportSession::signalStopped, this, &RcpExportController::slotExportStopped);
    connect(job, &RcpExportSession::signalFinished, this, &RcpExportController::slotExportFinished);
    connect(job, &RcpExportSession::signalProgress, this, &RcpExportController::slotExportProgress);
    connect(job, &RcpExportSession::signalPositionUpdate, this, &RcpExportController::slotPositionUpdate);
}

void RcpExportController::removeJob(RcpExportSession* job, bool deferred)
{
    const std::vector<QString> released = scriptState(job, 3);
    // What the script reports while it is released is no news to the clients.
    job->disconnect(this);
    // Deferred: the script is still inside its downloader's report, which releasing would pull
    // from under it; the job's destructor releases it on the next pass of the event loop.
    if (!deferred)
        job->script()->release();
    job->setWaitingRequester(nullptr);
    job->setReleased();
    // Unregistered before the broadcast, so the identifier is already free when clients read the
    // release. The job must still be alive here because its identification is the key.
    m_jobs.remove(job->identification());
    // The 231 line reports 3 here: the only place where released is said.
    sendMessageToAll(RCP_MSG_SCRIPTSTATE, released);
    if (deferred)
        job->deleteLater();
    else
        delete job;
}

void RcpExportController::slotExportLoaded(bool bError, RcpSocket* socket)
{
    RcpExportSession* job = senderJob("slotExportLoaded", "script identifier not registered");
    // The pointer is only compared with the registered sockets, never used, until this check has
    // passed.
    if (socket && findConnection(socket) < 0)
        socket = nullptr; // its connection was removed meanwhile
    if (!job) {
        if (socket)
            sendMessage(socket, RCP_MSG_INTERNAL_SERVER_ERROR);
        return;
    }
    // A job that loaded well but whose requester has gone is removed too. Clients learn of the
    // removal through the state 3 line that removeJob() broadcasts.
    if (bError || !socket) {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::slotExportLoaded(%1) Load script failed").arg(job->identification());
        removeJob(job, true); // the job is still emitting
        return;
    }
    // The requester gets its own OK first, then the same two broadcast lines as the other clients.
    sendMessage(socket, RCP_MSG_OK);
    sendMessageToAll(RCP_MSG_SCRIPTINFO, scriptInfo(job, "slotExportLoaded"));
    sendMessageToAll(RCP_MSG_SCRIPTSTATE, currentState(job));
}

// Shared ending of start, suspend and stop. A failure is told to the requester alone and leaves
// the job registered; a success is broadcast even if the requester has disconnected meanwhile.
void RcpExportController::controlResult(const char* slot, bool bError, RcpSocket* socket)
{
    RcpExportSession* job = senderJob(slot, "script identifier not registiered");
    if (socket && findConnection(socket) < 0)
        socket = nullptr;
    if (!job)
        return;
    if (bError) {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::%1(%2) control failed").arg(QLatin1String(slot), job->identification());
        if (socket)
            sendMessage(socket, RCP_MSG_COMMAND_NOT_STATEVALID);
        return;
    }
    if (socket)
        sendMessage(socket, RCP_MSG_OK);
    // Reads the state from the script after the change, so the line shows what the script reports
    // and not what was requested.
    sendMessageToAll(RCP_MSG_SCRIPTSTATE, currentState(job));
}

void RcpExportController::slotExportStarted(bool bError, RcpSocket* socket)
{
    controlResult("slotExportStarted", bError, socket);
}

void RcpExportController::slotExportSuspend(bool bError, RcpSocket* socket)
{
    controlResult("slotExportSuspend", bError, socket);
}

void RcpExportController::slotExportStopped(bool bError, RcpSocket* socket)
{
    controlResult("slotExportStopped", bError, socket);
}

void RcpExportController::slotExportFinished(bool bCompletely)
{
    Q_UNUSED(bCompletely);
    RcpExportSession* job = senderJob("slotExportFinished", "script identifier not registered");
    if (!job)
        return;
    // A control call on a finished job is answered by the finish report: its sender still gets
    // one reply of its own.
    RcpSocket* requester = job->waitingRequester();
    if (requester && findConnection(requester) >= 0)
        sendMessage(requester, RCP_MSG_COMMAND_NOT_STATEVALID);
    // The job stays registered after finishing, shown with state 0 if its script is in state 3. It
    // goes when a client releases it or the last connection closes.
    sendMessageToAll(RCP_MSG_SCRIPTSTATE, currentState(job));
}

void RcpExportController::slotExportProgress(unsigned short percent)
{
    if (!senderJob("slotExportProgress", "script identifier not registiered"))
        return;
    // The line carries the percentage alone, without the job's identification.
    sendMessageToAll(RCP_MSG_EXPORTPROGRESS, { QString::number(percent) });
}

void RcpExportController::slotPositionUpdate(const quint64& scriptPosMS, const NTPTimestamp& absStreamPos)
{
    RcpExportSession* job = senderJob("slotPositionUpdate", "script identifier not registiered");
    if (!job)
        return;
    // Position within the script is sent in seconds, so 12250 ms becomes 12.25; the time before it
    // is the absolute stream time as Unix time.
    sendMessageToAll(RCP_MSG_SCRIPTPOS, { job->identification(), QString::number(job->splitMode()),
                                            streamName(job, "slotPositionUpdate"), rcpExportNumber(absStreamPos.toUnixTime()),
                                            rcpExportNumber(scriptPosMS / 1000.0) });
}
