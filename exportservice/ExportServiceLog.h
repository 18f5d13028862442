#pragma once

#include <QLoggingCategory>
#include <QString>

// "[" and the calling thread's id: the export engine's log lines start with it and "] ".
QString exportThreadTag();

// Messages of the service whose wording is its own (the daemon layer's).
Q_DECLARE_LOGGING_CATEGORY(lcExportService)
