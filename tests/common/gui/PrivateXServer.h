#pragma once

#include "OwnedProcess.h"

#include <QByteArray>
#include <QStringList>

// An Xvfb of the test's own (Mesa's software OpenGL through GLX), so that no other test's window
// covers what a test reads back from the screen. It is an OwnedProcess: it ends with the test.
//
// The display number is taken with the X lock file before Xvfb starts: an Xvfb that picks its own
// number (-displayfd) takes no lock and only finds a number taken by its abstract socket, which a
// network namespace does not share, so two tests in namespaces got the same number and the later
// one replaced the earlier one's socket file.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer();

    // Starts Xvfb with one 1280x1024 screen of 24 bits and waits until it accepts clients; false
    // with the reason in errorText. Works before the application object exists.
    bool start();
    // The same with other screens or options, e.g. {"-screen", "0", "800x600x24", "-screen", "1",
    // "800x600x24"} or {"-screen", "0", "1280x1024x24", "-dpi", "144"}.
    bool start(const QStringList& arguments);
    // ":<n>", empty before a successful start.
    QByteArray display() const { return m_display; }
    QByteArray errorText() const { return m_error; }

private:
    // Takes the lock file of a free display number; -1 when none is left.
    int lockFreeDisplay();
    void unlock();

    OwnedProcess m_server;
    QByteArray m_lockFile;
    QByteArray m_display;
    QByteArray m_error;
};
