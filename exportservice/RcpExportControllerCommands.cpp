/*
 * Dispatches the text commands of a control connection and answers them. onExportCtrlCommand()
 * checks that the sender is still registered, then passes the arguments to a handler, which
 * validates them and replies through sendMessage(). Help, context, release and info requests are
 * answered on the spot. setScript() and the start, stop and pause controls reply at once only to
 * refuse: otherwise they store the socket as the job's waiting requester, and the answer follows
 * from the slots connected in connectJob(). Handlers rely on the dispatcher's check when they
 * index m_connections without testing for -1.
 */
#include "RcpExportController.h"

#include "ExportServiceLog.h"
#include "RcpExportSession.h"

#include "Configuration.h"
#include "RcpSocket.h"

#include <QDebug>

#include <cmath>

namespace {

// The arguments of the help lines, one row per line.
const std::vector<QString> kHelpLines[] = {
    { QStringLiteral("Help") },
    { QStringLiteral("KeepAlive") },
    { QStringLiteral("Close") },
    { QStringLiteral("SwitchContext"), QStringLiteral("<context_id>") },
    { QStringLiteral("VDSetScript"), QStringLiteral("<script_identification>"), QStringLiteral("<category>"),
        QStringLiteral("<sink>"), QStringLiteral("<script>"), QStringLiteral("<basename>"), QStringLiteral("[path]") },
    { QStringLiteral("VDReleaseScript"), QStringLiteral("<script_identification>") },
    { QStringLiteral("VDScriptControl"), QStringLiteral("<script_identification>"), QStringLiteral("<control_command>") },
};

// Takes the command as the client spelled it, since the dispatcher passes on the token and not its
// lower-case copy.
QString commandPrefix(const QString& command)
{
    return exportThreadTag() + QStringLiteral("] RcpExportController::onExportCtrlCommand(%1)").arg(command);
}

bool anyEmpty(const std::vector<QString>& args)
{
    for (const QString& arg : args) {
        if (arg.isEmpty())
            return true;
    }
    return false;
}

} // namespace

void RcpExportController::onExportCtrlCommand(const QString& token, const std::vector<QString>& args)
{
    auto* socket = qobject_cast<RcpSocket*>(sender());
    // A command can still arrive from a socket whose entry is gone. It is dropped here, which
    // guarantees the handlers a valid findConnection() result.
    if (!socket || findConnection(socket) < 0)
        return;
    const QString command = token.toLower();
    if (command == QLatin1String("help")) {
        sendHelp(socket);
    } else if (command == QLatin1String("session")) {
        // Known but unsupported, so the client gets a different code than for an unknown word.
        sendMessage(socket, RCP_MSG_COMMAND_NOT_IMPLEMENTED);
    } else if (command == QLatin1String("keepalive")) {
        sendMessage(socket, RCP_MSG_KEEPALIVE);
    } else if (command == QLatin1String("close")) {
        qDebug().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::onExportCtrlCommand() close control connection ") + peerText(socket);
        // The client gets no reply line. If this was the last connection, the call also releases
        // all jobs.
        removeSocket(socket);
    } else if (command == QLatin1String("switchcontext")) {
        switchContext(socket, args);
    } else if (command == QLatin1String("vdsetscript")) {
        setScript(socket, token, args);
    } else if (command == QLatin1String("vdreleasescript")) {
        releaseScript(socket, token, args);
    } else if (command == QLatin1String("vdscriptcontrol")) {
        scriptControl(socket, token, args);
    } else {
        sendMessage(socket, RCP_MSG_BAD_COMMAND);
    }
}

// Sends OK, the list header, seven parameter lines and the end marker, ten messages in total. It
// stops at the first failure, because a failed send may have dropped the connection.
void RcpExportController::sendHelp(RcpSocket* socket)
{
    if (!sendMessage(socket, RCP_MSG_OK) || !sendMessage(socket, RCP_MSG_COMMANDLIST))
        return;
    for (const std::vector<QString>& line : kHelpLines) {
        if (!sendMessage(socket, RCP_MSG_PARAMETER, line))
            return;
    }
    sendMessage(socket, RCP_MSG_ENDOFPARAMETERLIST);
}

void RcpExportController::switchContext(RcpSocket* socket, const std::vector<QString>& args)
{
    if (args.size() != 1 || args.front().isEmpty()) {
        sendMessage(socket, RCP_MSG_BAD_ARGUMENTS);
        return;
    }
    // Each connection has a context of its own; a job takes its creator's.
    _OPERATOR_CTRL* ctrl = m_connections.at(findConnection(socket));
    // A context that differs only in case counts as the same: with "Main" set, "MAIN" is answered
    // with OK but "Main" is kept.
    if (ctrl->context.compare(args.front(), Qt::CaseInsensitive) != 0)
        ctrl->context = args.front();
    sendMessage(socket, RCP_MSG_OK);
}

// Turns a percentage into a fraction: 50 gives 0.5, 0 or "abc" gives the default 0.77, and 150 is
// cut to 0.99.
double RcpExportController::downloadShare(const QVariant& setting)
{
    bool ok = false;
    double part = setting.toDouble(&ok) / 100.0;
    // Text, NaN and negative shares count as 0, which stands for the default share.
    if (!ok || std::isnan(part) || part < 0)
        part = 0;
    if (part == 0)
        return 0.77;
    return part > 1 ? 0.99 : part;
}

QStringList RcpExportController::exportRoots()
{
    QStringList roots;
    // Taken whole, so this path may contain blanks; the entries of ExportRoots below are split at
    // blanks and may not.
    const QString filePath = m_settings.value(QStringLiteral("General/FilePath")).toString();
    if (!filePath.isEmpty())
        roots << filePath;
    // Added unconditionally, so the list is never empty even with no settings at all.
    roots << Configuration::makeDirectory(Configuration::getDataDirectory(), QStringLiteral("export"));
    for (const QString& item : m_settings.value(QStringLiteral("RcpExport/ExportRoots")).toStringList())
        roots += item.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return roots;
}

// Checks run from cheap to costly: arguments, ranges, output directory, duplicate identifier, and
// only then is a job created. A refusal therefore leaves m_jobs unchanged. The arguments are
// identifier, category, sink, script, base name and an optional path.
void RcpExportController::setScript(RcpSocket* socket, const QString& command, const std::vector<QString>& args)
{
    if (args.size() < 5 || anyEmpty(args)) {
        sendMessage(socket, RCP_MSG_BAD_ARGUMENTS);
        return;
    }
    m_settings.sync(); // pick up what was edited while the service runs
    // toInt() gives 0 for text that is no number, so a category such as "x" fails the range test
    // below.
    const int category = args[1].toInt();
    const int sink = args[2].toInt();
    if ((category != 1 && category != 2) || (sink != 0 && sink != 1)) {
        sendMessage(socket, RCP_MSG_ARGUMENT_OUT_OF_RANGE);
        return;
    }
    const QString& id = args[0];
    // A path from the client and the configured default go through the same directory check. If
    // both are empty, no directory is opened and the script receives the empty path.
    QString path = args.size() == 6 ? args[5] : m_settings.value(QStringLiteral("General/FilePath")).toString();

    ExportOutputDirectory directory;
    QString refusal;
    if (isRefusedBaseName(args[4]))
        refusal = QStringLiteral("base name %1 refused").arg(args[4]);
    else if (!path.isEmpty() && !directory.open(path, exportRoots(), &refusal))
        refusal = QStringLiteral("output directory %1 refused: %2").arg(path, refusal);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << commandPrefix(command) + QStringLiteral(" script identifier %1: %2").arg(id, refusal);
        sendMessage(socket, RCP_MSG_ARGUMENT_OUT_OF_RANGE);
        return;
    }
    // From here on the opened directory's own path replaces the requested text. It is read before
    // the directory object is moved into the job.
    if (directory.isOpen())
        path = directory.scriptPath();

    const int staticAudioOffsetMS = m_settings.value(QStringLiteral("General/StaticAudioOffsetMS"), 0).toInt();
    const double share = downloadShare(m_settings.value(QStringLiteral("General/DownloadProgressPart"), 50));
    // Identifiers are compared with case, so "Job1" and "job1" are two jobs. The existing job is
    // left as it is; it has to be released before its identifier can be used again.
    if (m_jobs.contains(id)) {
        qWarning().noquote() << commandPrefix(command) + QStringLiteral(" script identifier %1 alraedy registiered").arg(id);
        sendMessage(socket, RCP_MSG_EXPORTORCONVERSIONACTIV);
        return;
    }

    auto* job = new RcpExportSession(m_connections.at(findConnection(socket))->context, this);
    job->setIdentity(id, sink);
    job->holdOutputDirectory(std::move(directory));
    if (!job->script()->initialize(id, RcpExportScript::StreamCategory(category), args[3], args[4],
            RcpExportScript::SplitMode(sink), path, staticAudioOffsetMS, share)) {
        // Deleted at once: the job is neither registered nor connected yet, so the controller
        // holds no other reference to it.
        delete job;
        qWarning().noquote() << commandPrefix(command) + QStringLiteral(" Initialize script %1 failed").arg(id);
        sendMessage(socket, RCP_MSG_INTERNAL_SERVER_ERROR);
        return;
    }
    // Success is not answered here; slotExportLoaded() sends the OK when the job reports that it
    // has loaded. While a requester is set, scriptControl() refuses start, stop and pause for this
    // job.
    job->setWaitingRequester(socket);
    job->autostart(m_settings.value(QStringLiteral("RcpExport/Autostart"), true).toBool());
    m_jobs.insert(id, job);
    connectJob(job);
}

void RcpExportController::releaseScript(RcpSocket* socket, const QString& command, const std::vector<QString>& args)
{
    if (args.size() != 1) {
        sendMessage(socket, RCP_MSG_BAD_ARGUMENTS);
        return;
    }
    RcpExportSession* job = m_jobs.value(args.front());
    if (!job) {
        qWarning().noquote() << commandPrefix(command)
                + QStringLiteral(" script identifier %1 not registiered").arg(args.front());
        sendMessage(socket, RCP_MSG_BAD_ARGUMENTS);
        return;
    }
    // The OK goes out before removeJob() broadcasts state 3, so the caller sees its own answer
    // first. The job is removed even if this send fails.
    sendMessage(socket, RCP_MSG_OK);
    // Not deferred, because the call comes from a socket's command and not from a signal of the
    // job.
    removeJob(job, false);
}

void RcpExportController::scriptControl(RcpSocket* socket, const QString& command, const std::vector<QString>& args)
{
    if (args.size() != 2) {
        sendMessage(socket, RCP_MSG_BAD_ARGUMENTS);
        return;
    }
    RcpExportSession* job = m_jobs.value(args[0]);
    if (!job) {
        qWarning().noquote() << commandPrefix(command) + QStringLiteral(" script identifier %1 not registiered").arg(args[0]);
        sendMessage(socket, RCP_MSG_BAD_ARGUMENTS);
        return;
    }
    const QString control = args[1].toLower();
    // Handled before the requester check, so information stays available while a control command
    // is pending.
    if (control == QLatin1String("info")) {
        sendInfo(socket, job);
        return;
    }
    if (control != QLatin1String("start") && control != QLatin1String("stop") && control != QLatin1String("pause")) {
        qWarning().noquote() << commandPrefix(command) + QStringLiteral(" invalid control command ") + args[1];
        sendMessage(socket, RCP_MSG_BAD_ARGUMENTS);
        return;
    }
    if (control == QLatin1String("start")) {
        // At most one script may be in state 1 when a start is passed on. If A is in state 1,
        // starting A again reports an active export, while starting B reports an invalid state.
        // Stop and pause skip this test.
        for (RcpExportSession* other : qAsConst(m_jobs)) {
            if (other->script()->state() == 1) {
                sendMessage(socket, other == job ? RCP_MSG_EXPORTORCONVERSIONACTIV : RCP_MSG_COMMAND_NOT_STATEVALID);
                return;
            }
        }
    }
    // One pending command per job: a second would overwrite the requester, and the first client
    // would lose its reply.
    if (job->waitingRequester()) {
        qWarning().noquote() << commandPrefix(command) + QStringLiteral(" control command %1 failed").arg(args[1]);
        sendMessage(socket, RCP_MSG_COMMAND_NOT_STATEVALID);
        return;
    }
    // Set before the signal is emitted, so the requester is already known if the result comes back
    // during the emit. The reply itself is sent by controlResult().
    job->setWaitingRequester(socket);
    if (control == QLatin1String("start"))
        emit job->sigStart();
    else if (control == QLatin1String("stop"))
        emit job->sigStop();
    else
        emit job->sigPause();
}

// Sends four messages in a fixed order: OK, script info, position, state. Each failure ends the
// sequence, since the socket may have been dropped.
void RcpExportController::sendInfo(RcpSocket* socket, RcpExportSession* job)
{
    if (!sendMessage(socket, RCP_MSG_OK) || !sendMessage(socket, RCP_MSG_SCRIPTINFO, scriptInfo(job, "onExportCtrlCommand")))
        return;
    quint64 positionMs = 0;
    NTPTimestamp time;
    QString timeText;
    // A missing position does not shorten the answer: the client still gets the line, with time
    // and position as 0.
    if (job->script()->getActStreamPosition(positionMs, time)) {
        timeText = rcpExportNumber(time.toUnixTime());
    } else {
        qWarning().noquote() << exportThreadTag()
                + QStringLiteral("] RcpExportController::onExportCtrlCommand(%1) get position for script identification")
                      .arg(job->identification());
        positionMs = 0;
        timeText = rcpExportNumber(0); // an unset time
    }
    // Same argument order as in slotPositionUpdate(), so keep both in step. Milliseconds become
    // seconds: 1500 is sent as 1.5.
    const std::vector<QString> position = { job->identification(), QString::number(job->splitMode()),
        streamName(job, "onExportCtrlCommand"), timeText, rcpExportNumber(positionMs / 1000.0) };
    if (!sendMessage(socket, RCP_MSG_SCRIPTPOS, position))
        return;
    sendMessage(socket, RCP_MSG_SCRIPTSTATE, currentState(job));
}
