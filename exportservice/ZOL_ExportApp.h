#pragma once

#include "ServiceBase.h"

#include <QCoreApplication>
#include <QFileInfo>

class ZOLExport;

// The export service: its start brings up the utility library, the event reporter and the export
// engine (settings file named after the program file), its stop takes them down. Pause, resume
// and numeric commands are the kit's and leave the engine alone.
class ZOL_ExportApp : public Service<QCoreApplication>
{
public:
    ZOL_ExportApp(int argc, char** argv);
    ~ZOL_ExportApp() override;

    ZOLExport* engine() const { return m_engine; }

protected:
    void start() override;
    void stop() override;

private:
    ZOLExport* m_engine = nullptr;
    QFileInfo m_programFile;
};
