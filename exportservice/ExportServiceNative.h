#pragma once

#include <QByteArray>
#include <QString>

// Every system call of the service program: closing a refused connection, process start as a daemon, pid files,
// signals and the client side of the local control socket. Silent: failures come back as values
// with errno's text where a caller logs it.
namespace ExportServiceNative {

void closeDescriptor(int fd);

// Forks. In the parent: waits until the child reports with reportStarted (true) or ends without
// (false), and returns. In the child: a new session, the working directory "/", standard streams
// on /dev/null; returns with *isChild set. False with the reason when fork itself fails.
bool daemonize(bool* isChild, QString* error);
// From the child: tells the waiting parent whether the service came up.
void reportStarted(bool ok);

// The pid file: written exclusively (a stale one is replaced), never through a link; read back.
bool writePidFile(const QString& path, QString* error);
qint64 readPidFile(const QString& path);
// Whether the process exists and is no zombie.
bool processAlive(qint64 pid);

// SIGTERM and SIGINT become a byte on the returned descriptor (read end of a pipe); -1 on failure.
// SIGHUP is ignored.
int installTerminationPipe();
void drainTerminationPipe(int fd);

// One request line on the control socket and its one reply line; false when nobody answers in
// time. Works without an event loop.
bool controlRequest(const QString& socketPath, const QByteArray& line, QByteArray* reply, int timeoutMs);

// The running program's own path.
QString programPath();
// Whether the account exists; the effective account's name.
bool accountExists(const QString& name);
QString currentAccount();

} // namespace ExportServiceNative
