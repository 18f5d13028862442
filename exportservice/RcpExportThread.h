#pragma once

#include <QThread>

// The idle thread of one export job: runs an event loop and nothing else; nothing is moved to it.
class RcpExportThread : public QThread
{
    Q_OBJECT

protected:
    void run() override { exec(); }
};
