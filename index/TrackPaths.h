#pragma once

#include "NTPTimestamp.h"

#include <QString>

// Where a track's files lie below its storage root. The track is named by five strings, the root
// second: s1 outer group, s2 storage root, s3 inner group, s4 stream name, s5 substream id (such as
// "video:0"). Each function returns a file or directory name and writes the directory that holds
// it to the last argument (with a trailing "/"); the full path is directory + name. Calendar fields
// are UTC, taken after rounding the time to the nearest millisecond. No file-system access; safe
// from any thread.
//
// An identity that would lead out of the root (a "." or ".." component, a "/" in s1, s3 or s5, a
// NUL) gives an empty name and directory and a warning.

// The media file of the unit at time: fileIndex becomes the UTC minute rounded down to a multiple of
// filePeriod (a period of 0 counts as 1, with a warning).
QString createRecordFilename(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
    const QString& s5, const unsigned& filePeriod, const NTPTimestamp& time, unsigned& fileIndex,
    QString& directory);

// The media file of a stored unit, from its file index (unchanged) and begin.
QString createPlaybackFilename(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
    const QString& s5, const unsigned& fileIndex, const NTPTimestamp& unitBegin, QString& directory);

// The index directory of the track (it holds the per-day index files).
QString createIndexFilename(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
    const QString& s5, QString& directory);

// The tag directory of the track (it holds the per-day tag files); "/" in s4 becomes "_".
QString createTagFilename(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
    const QString& s5, QString& directory);
