// Private header: only this library and its tests include it.
#pragma once

// Dates and times as text in the index's own fixed forms (day names: DateTimeExt). Qt 5.15 formats and parses
// with a pattern through a calendar registry it fills without a lock: threads doing so for the first time at
// once get empty text or an invalid date, which put a track's first media file beside its hour
// directory. These are built from the numbers and may be called from any thread.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace UtcText {

// "yyyy/MM/dd/hh/"
QString hourPath(const QDateTime& utc);
// "dd.MM.yyyy hh:mm:ss.zzz"
QString logTime(const QDateTime& utc);
// "yyyyMMddThhmmss"
QString stamp(const QDateTime& utc);

} // namespace UtcText
