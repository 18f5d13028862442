#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QString>

// Process-wide table of the interval each presentation group is playing now,
// keyed by group name (exact match). The audio mixer writes it, the video
// clocks read it; writers take the write lock, readers the read lock.

// Sets the group's entry to [begin, end), creating it when absent.
void emitPresentationInterval(const QString& group, NTPTimestamp begin, NTPTimestamp end);
// Stores the group's bounds through the non-null pointers and returns true;
// without an entry stores 0 and returns false.
bool getPresentationInterval(const QString& group, NTPTimestamp* begin, NTPTimestamp* end);
bool getPresentationInterval(const QString& group, NTPRange* range);
// Removes the group's entry; no effect when there is none.
void donePresentationGroup(const QString& group);
