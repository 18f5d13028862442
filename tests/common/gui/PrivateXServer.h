#pragma once

#include "OwnedProcess.h"

#include <QByteArray>
#include <QStringList>

// An Xvfb of the test's own (Mesa's software OpenGL through GLX), so that no other test's window
// covers what a test reads back from the screen. It is an OwnedProcess: it ends with the test.
class PrivateXServer
{
public:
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
    OwnedProcess m_server;
    QByteArray m_display;
    QByteArray m_error;
};
