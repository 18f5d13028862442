#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Sends the process's standard error into a temporary file while the object lives and gives back
// what was written. One capture at a time.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool isValid() const { return m_savedFd >= 0; }
    // Everything written to standard error since the capture started.
    QByteArray text();

private:
    QTemporaryFile m_file;
    int m_savedFd = -1;
};
