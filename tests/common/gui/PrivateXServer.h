#pragma once

#include <QByteArray>

#include <sys/types.h>

// An Xvfb of the test's own (Mesa's software OpenGL through GLX), so that no other test's window
// covers what a test reads back from the screen. Xvfb runs in its own process group, is told to
// end when the test process dies, and is ended by the destructor.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Starts Xvfb with one 1280x1024 screen of 24 bits and waits until it accepts clients; false
    // with the reason in errorText.
    bool start();
    // ":<n>", empty before a successful start.
    QByteArray display() const { return m_display; }
    QByteArray errorText() const { return m_error; }

private:
    pid_t m_pid = -1;
    QByteArray m_display;
    QByteArray m_error;
};
