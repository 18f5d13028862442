// Private header: only this library and its tests include it.
#pragma once

// The directories of per-day database files ("yyyyMMdd" plus a suffix, one file per UTC day):
// naming, listing and removal. Fixed-width names make name order day order.

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace DayFiles {

extern const char kIndexSuffix[]; // ".idx"
extern const char kTagSuffix[];   // ".tag"

// The file name of the UTC day of time.
QString dayName(const NTPTimestamp& time, const char* suffix);
// The day files of directory, oldest first.
QStringList list(const QString& directory, const char* suffix);
QString path(const QString& directory, const QString& name);

// Removes the file and, on success, forgets it in the integrity registry, so that a file made
// again under that name is checked again. 0 or errno.
int remove(const QString& path);

// The span a new protection may cover: from the first recorded day of the index directory (today
// when it holds none) to the end of tomorrow. Older material is gone and later material does not
// exist yet, so the day files a protection creates stay bounded by the recorded days.
NTPRange protectableDays(const QString& indexDirectory, const QDateTime& nowUtc);

// Appends fresh to timeline; a last range that ends exactly where fresh begins is joined with it.
void appendTimeline(QList<NTPRange>& timeline, const QList<NTPRange>& fresh);

} // namespace DayFiles
