#pragma once

// A copy of the test process (forked: no second start of the sanitized program, which costs about
// a second of processor time) that runs a body writing lines to a pipe until it ends or is killed.
// The copy runs in a process group of its own and ends with the object, or with the test process.

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class ForkedChild
{
public:
    // Runs body(fd of the pipe's writing end) in the copy, which exits with 0 when it returns.
    explicit ForkedChild(const std::function<void(int fd)>& body)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(9);
            body(fds[1]);
            _exit(0);
        }
        close(fds[1]);
        m_fd = fds[0];
    }
    ~ForkedChild()
    {
        kill();
        if (m_fd >= 0)
            close(m_fd);
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool started() const { return m_pid > 0 && m_fd >= 0; }
    // Reads output until the given number of whole lines is there.
    bool waitForLines(int lines, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_output.count('\n') < lines && clock.elapsed() < timeoutMs
            && readSome(int(timeoutMs - clock.elapsed()))) {
        }
        return m_output.count('\n') >= lines;
    }
    // Waits for the copy to end by itself; its wait status, or -1 on time-out.
    int waitForExit(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_pid > 0 && clock.elapsed() < timeoutMs) {
            if (reaped())
                return m_status;
            readSome(20);
        }
        return -1;
    }
    // Whether the copy still runs; reaps it and reads the rest of its output when it ended.
    bool running() { return m_pid > 0 && !reaped(); }
    // Kills the copy and reads all it wrote before.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        drain();
    }
    // Reads what arrives within the time; false when nothing did.
    bool readSome(int timeoutMs)
    {
        pollfd entry{ m_fd, POLLIN, 0 };
        if (poll(&entry, 1, std::max(0, timeoutMs)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got > 0)
            m_output.append(buffer, int(got));
        return got > 0;
    }
    QByteArray output() const { return m_output; }

private:
    bool reaped()
    {
        if (waitpid(m_pid, &m_status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        drain();
        return true;
    }
    void drain()
    {
        while (readSome(0)) {
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    int m_status = 0;
    QByteArray m_output;
};
