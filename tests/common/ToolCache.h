#pragma once

#include "ChildProcess.h"

#include <QString>
#include <QStringList>

// The results of deterministic tool runs (ffmpeg making a fixture, ffprobe reading one), kept in
// the build tree for every test process of the build. Each test case is a process of its own and
// many make the same fixture: an ffmpeg or ffprobe start costs most of a second of processor time
// (it loads every codec library of the system), while the bytes it makes are the same each time.
//
// A run is known by the program (its path, size and time), its arguments, and the contents of
// every argument that names an existing file (an input), so a changed tool, argument or input is
// run afresh. Only successful runs are kept. Programs whose output is not a function of these
// (a random seed left open, the clock, the network, several output files) must not come here.
namespace ToolCache {

// As runChild(program, arguments), or the same run's kept result: its output (standard output
// and error, merged) and, when outputFile is one of the arguments, that file's bytes written there.
ChildResult run(const QString& program, const QStringList& arguments, const QString& outputFile = QString());

} // namespace ToolCache
