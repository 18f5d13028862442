#pragma once

#include "OwnedProcess.h"
#include "PrivateXServer.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// A ZOL_Workstation of the test's own: an installation tree staged from the build tree by
// tools/stage-installation (nothing leaves the machine: no announcements, a configuration server
// on 127.0.0.1 that is not there, ALSA's null device), its own settings file with "RCP_ZOL/port"
// and "Intercom/port" 0 and debug logging, an Xvfb of its own, and the program as an
// OwnedProcess. The port it listens on is read from its log. Works from a test of the GUI test main (the X server is the fixture's,
// not the suite's).
//
//   WorkstationProgram program;
//   ASSERT_TRUE(program.start()) << program.errorText();
//   quint16 port = program.port();          // from "Server listening on ..."
//   ...
//   EXPECT_TRUE(program.waitForExit());      // after "Terminate"
//   EXPECT_EQ(program.exitCode(), 0);
class WorkstationProgram
{
public:
    // Stages the tree; isValid() tells whether that worked.
    WorkstationProgram();
    ~WorkstationProgram();
    WorkstationProgram(const WorkstationProgram&) = delete;
    WorkstationProgram& operator=(const WorkstationProgram&) = delete;

    bool isValid() const { return m_valid; }
    QString errorText() const { return m_error; }
    QString installation() const { return m_dir.path(); }
    // The settings file of the instance that start() runs: etc/ZOL_Workstation<suffix>.conf.
    QString settingsFile() const;

    // Sets a key of a settings file in etc (the program's own by default).
    void setSetting(const QString& key, const QVariant& value, const QString& fileName = QString());
    // Writes, or with remove true deletes, a file below the installation.
    bool writeFile(const QString& relativePath, const QByteArray& text);
    bool removeFile(const QString& relativePath);
    // Replaces every occurrence of from by to in a file below the installation.
    bool editFile(const QString& relativePath, const QByteArray& from, const QByteArray& to);

    // The X server's options; before start().
    void setXServerArguments(const QStringList& arguments) { m_xArguments = arguments; }
    // Words run before the program, e.g. {"ip", "netns", "exec", name}.
    void setCommandPrefix(const QStringList& prefix) { m_prefix = prefix; }
    // Sets the instance suffix (the program's first argument); before start().
    void setInstance(const QString& suffix) { m_instance = suffix; }
    // An environment variable of the program, set last (so also HOME or XDG_RUNTIME_DIR).
    void setEnvironment(const QString& name, const QString& value) { m_environment.insert(name, value); }
    // Further ASAN_OPTIONS for the program, e.g. ":quarantine_size_mb=0".
    void addSanitizerOptions(const QByteArray& options) { m_asanOptions += options; }

    // Starts the X server (once) and the program; false when either does not start.
    bool start();
    // The listening port from the log, waited for; 0 when the program ended or timed out first.
    quint16 port(int timeoutMs = 60000);
    qint64 pid() const { return m_process.processId(); }
    QByteArray display() const { return m_x.display(); }

    // Waits for the program's end (running the caller's event loop); its exit code, or -1 when it
    // crashed or is still running.
    bool waitForExit(int timeoutMs = 60000);
    int exitCode() const;
    // The program's standard error (sanitizer reports land here), read at its end.
    QByteArray standardError();
    // Everything the installation's log files hold.
    QString logText() const;
    // Waits until the log holds the text.
    bool waitForLog(const QString& text, int timeoutMs = 30000) const;
    void stop() { m_process.stop(); }

private:
    QTemporaryDir m_dir;
    PrivateXServer m_x;
    OwnedProcess m_process;
    QStringList m_xArguments;
    QStringList m_prefix;
    QString m_instance;
    QByteArray m_asanOptions;
    QMap<QString, QString> m_environment;
    QString m_error;
    bool m_valid = false;
    bool m_xStarted = false;
};
