#pragma once

#include "NTPRange.h"

#include <QList>

// Script positions: a script plays its lines' recorded segments one after the other, so a position
// is a duration from the script's start. Lines are given in line order, index = line id.
namespace ScriptTimeline {

// The sum of the lines' lengths.
NTPTimestamp totalLength(const QList<NTPRange>& lines);

// Milliseconds from the script's start to the recording time of the line. A time outside the
// line's segment gives the line's own start position; an unknown line gives 0.
quint64 positionOf(const QList<NTPRange>& lines, int line, const NTPTimestamp& time);

// The line and recording time at a position; false outside [0, total length). A position exactly
// at the end of a line maps to that line's end, not to the next line's start.
bool streamTimeAt(const QList<NTPRange>& lines, quint64 positionMs, int* line, NTPTimestamp* time);

// Whether a unit [begin, end) belongs to a segment: whenever they overlap, including a unit that
// ends exactly at the segment's end. A unit without length belongs when it lies in the segment.
bool unitOverlaps(const NTPRange& segment, const NTPTimestamp& begin, const NTPTimestamp& end);

} // namespace ScriptTimeline
