#pragma once

#include "EventLoopHelpers.h"
#include "OwnedProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

// One run of the demonstration site (bin/demo-site beside the test) with its workstation, as a
// newcomer starts it from tools/run: no display (so on an Xvfb of its own, with screenshots), an
// installation and a home of the run's own. Everything it starts carries a marker in its
// environment, so that what outlives it can be found.
//
//   DemoSiteRun run;
//   ASSERT_TRUE(run.start()) << qPrintable(run.output());
//   quint16 port = run.port("Remote control");
//   ...                               // a client sends Terminate
//   ASSERT_TRUE(run.waitForExit());
class DemoSiteRun
{
public:
    DemoSiteRun()
        : m_marker(QStringLiteral("ZOL_DEMO_SITE_RUN=") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
            [this] { m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput()); });
    }

    QString installation() const { return m_dir.filePath(QStringLiteral("installation")); }
    // What outlives the run (the site's screenshots, a client's transcript): the directory that
    // ZOL_E2E_OUTPUT names, else one in the run's own.
    QString keptDirectory() const
    {
        const QString kept = qEnvironmentVariable("ZOL_E2E_OUTPUT");
        return kept.isEmpty() ? m_dir.filePath(QStringLiteral("kept")) : kept;
    }

    // Starts the site on a free remote-control port and waits for its summary (the line naming
    // the remote-control port); false when it ends or times out first.
    bool start(int timeoutMs = 240000)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        const int split = m_marker.indexOf(QLatin1Char('='));
        environment.insert(m_marker.left(split), m_marker.mid(split + 1));
        m_process.setProcessEnvironment(environment);
        // Nothing of an earlier run stays to pass for this one's.
        QDir(keptDirectory()).removeRecursively();
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/demo-site"),
            { QStringLiteral("--installation"), installation(), QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--screenshots"), keptDirectory() });
        return m_process.waitForStarted(20000)
            && waitUntil([this] { return port(QStringLiteral("Remote control")) != 0 || !running(); }, timeoutMs)
            && running();
    }

    // What the site printed (standard output and error).
    QString output() const { return m_output; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // The first capture of the pattern in the output; null when it is not there (yet).
    QString printed(const QString& pattern) const
    {
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(m_output);
        return match.hasMatch() ? match.captured(1) : QString();
    }
    // The port of a line "<what>: 127.0.0.1:<port>".
    quint16 port(const QString& what) const
    {
        return quint16(printed(QRegularExpression::escape(what) + QStringLiteral(": 127\\.0\\.0\\.1:(\\d+)")).toUInt());
    }
    bool waitForOutput(const QString& text, int timeoutMs = 30000)
    {
        return waitUntil([&] { return m_output.contains(text); }, timeoutMs);
    }

    bool waitForExit(int timeoutMs = 60000)
    {
        return waitUntil([this] { return !running(); }, timeoutMs);
    }
    int exitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // The processes that carry this run's marker: "<pid> <command line>" each.
    QStringList markedProcesses() const
    {
        QStringList found;
        const QByteArray marker = m_marker.toUtf8();
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[1-9]*") }, QDir::Dirs)) {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(marker))
                continue;
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            command.open(QIODevice::ReadOnly);
            found << pid + QLatin1Char(' ') + QString::fromLocal8Bit(command.readAll().replace('\0', ' '));
        }
        return found;
    }

private:
    QTemporaryDir m_dir;
    QString m_marker;
    OwnedProcess m_process;
    QString m_output;
};
