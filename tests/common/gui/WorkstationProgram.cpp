/*
 * Stages an installation in a temporary directory, runs the program on it with a private X server
 * and follows it through its files and process state. The constructor stages; setters and file
 * edits then shape the tree and the launch; start() brings up the X server, fills in missing
 * settings and launches with an environment that points at the directory. After that port() and
 * waitForLog() poll the log files.
 */
#include "WorkstationProgram.h"

#include "EventLoopHelpers.h"
#include "FileContents.h"
#include "SourceTree.h"
#include "WorkstationLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

namespace {

QString buildTree()
{
    // The parent of the directory that holds the running test, so it needs an application object;
    // start() expects bin/ZOL_Workstation below it.
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
}

} // namespace

WorkstationProgram::WorkstationProgram()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    QProcess stage;
    stage.setProcessChannelMode(QProcess::MergedChannels);
    stage.start(sourceTreePath(QStringLiteral("/tools/stage-installation")), { buildTree(), m_dir.path() });
    // Also false when the script cannot be run at all; the merged channels put its error output
    // into the message.
    if (!stage.waitForFinished(60000) || stage.exitStatus() != QProcess::NormalExit || stage.exitCode() != 0) {
        m_error = QStringLiteral("staging failed: ") + QString::fromLocal8Bit(stage.readAll());
        return;
    }
    m_valid = true;
}

WorkstationProgram::~WorkstationProgram()
{
    // Ended before the members go, as the X server and the directory it uses are destroyed after
    // this body.
    m_process.stop(SIGKILL, 1000);
}

QString WorkstationProgram::settingsFile() const
{
    // Suffix "2" gives etc/ZOL_Workstation2.conf, so setInstance() belongs before setSetting(), or
    // the value lands in another instance's file.
    return m_dir.path() + QStringLiteral("/etc/ZOL_Workstation") + m_instance + QStringLiteral(".conf");
}

void WorkstationProgram::setSetting(const QString& key, const QVariant& value, const QString& fileName)
{
    QSettings settings(fileName.isEmpty() ? settingsFile() : m_dir.path() + QStringLiteral("/etc/") + fileName,
        QSettings::IniFormat);
    settings.setValue(key, value);
}

bool WorkstationProgram::writeFile(const QString& relativePath, const QByteArray& text)
{
    return writeFileContents(m_dir.path() + QLatin1Char('/') + relativePath, text);
}

bool WorkstationProgram::removeFile(const QString& relativePath)
{
    return QFile::remove(m_dir.path() + QLatin1Char('/') + relativePath);
}

bool WorkstationProgram::editFile(const QString& relativePath, const QByteArray& from, const QByteArray& to)
{
    return replaceInFile(m_dir.path() + QLatin1Char('/') + relativePath, from, to);
}

bool WorkstationProgram::start()
{
    if (!m_valid)
        return false;
    // Remembered across calls: a second start() reuses the running X server and its display.
    if (!m_xStarted) {
        m_xStarted = m_xArguments.isEmpty() ? m_x.start() : m_x.start(m_xArguments);
        if (!m_xStarted) {
            m_error = QString::fromLocal8Bit(m_x.errorText());
            return false;
        }
    }
    // Unless the test says otherwise: any free port (remote control and intercom), and the debug
    // lines that name it.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    if (!settings.contains(QStringLiteral("RCP_ZOL/port")))
        settings.setValue(QStringLiteral("RCP_ZOL/port"), 0);
    if (!settings.contains(QStringLiteral("Intercom/port")))
        settings.setValue(QStringLiteral("Intercom/port"), 0);
    if (!settings.contains(QStringLiteral("Logging/Level")))
        settings.setValue(QStringLiteral("Logging/Level"),
            QStringList{ QStringLiteral("Fatal"), QStringLiteral("Critical"), QStringLiteral("Warning"), QStringLiteral("Debug") });
    // Written out now, because this object lives until start() returns and the program may read
    // the file before that.
    settings.sync();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KWN_ZOL_QOD_BASE_DIR"), m_dir.path());
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_x.display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    // Joined without a separator, hence the leading colon in the options a test adds.
    if (!m_asanOptions.isEmpty())
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QString::fromLatin1(m_asanOptions));
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // The name does not end in .log, so logText() leaves this file out.
    m_process.setStandardErrorFile(m_dir.path() + QStringLiteral("/log/program.stderr"));
    // With a prefix, its first word is the process that is started, and the workstation's path is
    // only an argument.
    QStringList words = m_prefix;
    words << buildTree() + QStringLiteral("/bin/ZOL_Workstation");
    // Null means no suffix; an empty but non-null one would still be passed as an argument.
    if (!m_instance.isNull())
        words << m_instance;
    m_process.start(words.takeFirst(), words);
    if (!m_process.waitForStarted(20000)) {
        m_error = QStringLiteral("ZOL_Workstation did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

quint16 WorkstationProgram::port(int timeoutMs)
{
    quint16 found = 0;
    waitUntil(
        [&] {
            // value(0) is 0 without a matching line. The log is read before the state, so a port
            // logged by a program that has just ended still counts.
            found = WorkstationLog::listeningPorts(logText()).value(0);
            return found != 0 || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

bool WorkstationProgram::waitForExit(int timeoutMs)
{
    return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

int WorkstationProgram::exitCode() const
{
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

QByteArray WorkstationProgram::standardError()
{
    return readFileContents(m_dir.path() + QStringLiteral("/log/program.stderr"));
}

QString WorkstationProgram::logText() const
{
    return WorkstationLog::text(m_dir.path());
}

bool WorkstationProgram::waitForLog(const QString& text, int timeoutMs) const
{
    // The whole log is searched, so a line from before the call counts too.
    return waitUntil([&] { return logText().contains(text); }, timeoutMs);
}
