#include "PrivateXServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 20000;

// Reads the display number Xvfb writes to -displayfd once it accepts clients.
QByteArray readDisplayNumber(int fd)
{
    QByteArray number;
    pollfd p = { fd, POLLIN, 0 };
    while (!number.endsWith('\n')) {
        if (::poll(&p, 1, kStartTimeoutMs) <= 0)
            return QByteArray();
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return QByteArray();
        number.append(c);
    }
    return number.trimmed();
}

} // namespace

PrivateXServer::~PrivateXServer()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

bool PrivateXServer::start()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QByteArray("pipe: ").append(std::strerror(errno));
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        m_error = QByteArray("fork: ").append(std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        if (fds[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(fds[1], 3); // the copy is not closed on exec
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_pid = pid;
    ::setpgid(pid, pid);
    ::close(fds[1]);
    const QByteArray number = readDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (number.isEmpty()) {
        m_error = "Xvfb did not report a display (is it installed?)";
        return false;
    }
    m_display = ":" + number;
    return true;
}
