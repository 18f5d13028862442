/*
 * Reserves an X display number with a lock file, runs Xvfb on that number and accepts it only when
 * Xvfb reports the same number back. start() takes the lock before the process exists; its later
 * failures give the lock back, while after a success the file stays until the destructor.
 */
#include "PrivateXServer.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 20000;
// Above the numbers xvfb-run and desktop sessions use; the process id spreads concurrent tests.
constexpr int kFirstDisplay = 200;
constexpr int kDisplays = 800;

QByteArray lockFileOf(int display)
{
    return "/tmp/.X" + QByteArray::number(display) + "-lock";
}

// Whether an X server (one that took no lock) answers on the display's socket file.
bool socketAnswers(int display)
{
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// A lock whose process is gone (a test killed on its timeout) is left behind.
bool lockIsStale(const QByteArray& path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const pid_t owner = pid_t(file.readAll().trimmed().toLong(&ok));
    // Signal 0 only asks whether the process exists. ESRCH alone counts as gone: with EPERM it
    // runs under another user, and contents that are no number prove nothing.
    return ok && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH;
}

} // namespace

PrivateXServer::~PrivateXServer()
{
    // The server ends before its lock goes, or another test could take the number while it is
    // still in use.
    m_server.stop();
    unlock();
}

int PrivateXServer::lockFreeDisplay()
{
    const int offset = int(::getpid() % kDisplays);
    for (int i = 0; i < kDisplays; ++i) {
        // Process id 12345 gives offset 345 and starts at display 545; after 999 the search wraps
        // to 200, so each number is tried once.
        const int display = kFirstDisplay + (offset + i) % kDisplays;
        const QByteArray path = lockFileOf(display);
        // O_EXCL tests and creates in one step, so an existing file is reported as EEXIST and not
        // overwritten.
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0 && errno == EEXIST && lockIsStale(path) && ::unlink(path.constData()) == 0)
            fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0)
            continue;
        // The X servers' own format: the owner's process id in ten columns.
        const QByteArray owner = QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n';
        const bool written = ::write(fd, owner.constData(), size_t(owner.size())) == owner.size();
        ::close(fd);
        // A server that took no lock shows up only here; the new lock is then given back and the
        // search goes on.
        if (!written || socketAnswers(display)) {
            ::unlink(path.constData());
            continue;
        }
        m_lockFile = path;
        return display;
    }
    return -1;
}

void PrivateXServer::unlock()
{
    if (!m_lockFile.isEmpty())
        ::unlink(m_lockFile.constData());
    // Cleared so that a second call, as from the destructor after a failed start, removes nothing.
    m_lockFile.clear();
}

bool PrivateXServer::start()
{
    return start({ "-screen", "0", "1280x1024x24" });
}

bool PrivateXServer::start(const QStringList& arguments)
{
    const int display = lockFreeDisplay();
    if (display < 0) {
        m_error = "no free X display number";
        return false;
    }
    // Xvfb writes the display number to -displayfd once it accepts clients.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("Xvfb"),
        QStringList{ QStringLiteral(":%1").arg(display), "-displayfd", "1" } + arguments
            + QStringList{ "-nolisten", "tcp", "-noreset" });
    if (!m_server.waitForStarted(kStartTimeoutMs)) {
        m_error = "Xvfb did not start (is it installed?): " + m_server.errorString().toUtf8();
        unlock();
        return false;
    }
    QByteArray number;
    // Ends at the newline, or when Xvfb exits or stays silent for the time-out; without any answer
    // the comparison below fails.
    while (!number.endsWith('\n') && m_server.waitForReadyRead(kStartTimeoutMs))
        number += m_server.readAllStandardOutput();
    number = number.trimmed();
    if (number != QByteArray::number(display)) {
        m_error = "Xvfb reported no display";
        m_server.stop();
        unlock();
        return false;
    }
    m_display = ":" + number;
    return true;
}
