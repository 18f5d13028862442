// Private header: only this library and its tests include it.
#pragma once

#include "NTPTimestamp.h"

#include <QString>

class QDir;

// Pieces of the export engine's file names and log lines. No state; any thread.
namespace ExportNames {

// '@' becomes '_', ':' becomes '-' and '/' becomes '_': a stream key or base name as it stands in a
// temporary file name.
QString fileNamePart(QString text);

// fileNamePart, and also '\\' and control characters become '_', and a name that is "." or ".."
// becomes "_": the text can then only ever name one entry inside its directory.
QString safeFileNamePart(QString text);

// The counter for the next numbered file in an existing directory: the last file by name (hidden
// ones included, symbolic links left out) whose first '-' stands at minDashIndex or later gives the
// number before that '-' plus 1 (1 when it is no number); 0 when there is none.
quint64 nextCounter(const QDir& directory, int minDashIndex);

// The path of the next export file: "%1-%2-%3-%4.%5" of a 4-digit running number (the last
// numbered file in the directory plus 1), number as 8 digits, begin in UTC as "yyyyMMdd_hhmmsszzz",
// label and extension, in the directory named after the base name ("Export" when empty) below path
// (or "export" in the data directory when empty). Base name and label can never reach outside that
// directory. A missing directory is created with its parent's owner; owner names the class in the
// warning when that fails.
QString exportFilePath(const QString& baseName, const QString& path, quint64 number, const QString& label,
    NTPTimestamp begin, const QString& extension, const QString& owner);

// The calling thread's id as the engine's log lines show it between "[" and "]".
QString threadText();

} // namespace ExportNames
