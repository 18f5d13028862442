#pragma once

#include <QList>
#include <QString>

// The log of a workstation installation, as the tests and the demonstration site read it.
namespace WorkstationLog {

// Everything the installation's log files (<installation>/log/*.log) hold, the files in name
// order (for one program and host: day by day).
QString text(const QString& installation);
// The remote-control ports of the debug lines "Server listening on <host>:<port>", in order: one
// line per start of the program.
QList<quint16> listeningPorts(const QString& logText);

} // namespace WorkstationLog
