#pragma once

#include <QObject>
#include <QString>

class RcpExportController;

// The export engine as the service hosts it: owns the control server. The constructor starts the
// configuration client and FFmpeg; initialize opens the server with the section as the context of
// its connections; release closes it and releases every job. Lives in the service's main thread.
class ZOLExport : public QObject
{
    Q_OBJECT

public:
    explicit ZOLExport(const QString& settingsFileName);
    ~ZOLExport() override;

    int initialize(const QString& section);
    void release();

    RcpExportController* controller() const { return m_controller; }

private:
    RcpExportController* m_controller;
};
