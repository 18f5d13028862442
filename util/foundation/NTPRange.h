#pragma once

#include "NTPTimestamp.h"

#include <QList>
#include <QMetaType>

#include <list>

// Half-open time interval [begin, end); empty when begin is not before end.
struct NTPRange
{
    NTPTimestamp begin;
    NTPTimestamp end;

    NTPRange() = default;
    NTPRange(const NTPTimestamp& b, const NTPTimestamp& e) : begin(b), end(e) {}

    bool isEmpty() const { return begin >= end; }
    bool inRange(const NTPTimestamp& t) const { return begin <= t && t < end; }
    // Ranges that only touch do not intersect.
    bool intersects(const NTPRange& other) const { return other.end > begin && other.begin < end; }
    // Wholly before / after other; touching allowed.
    bool before(const NTPRange& other) const { return begin < other.begin && end <= other.begin; }
    bool after(const NTPRange& other) const { return begin >= other.end && end > other.end; }
    // Wholly before / after other with a gap between.
    bool operator<(const NTPRange& other) const { return begin < other.begin && end < other.begin; }
    bool operator>(const NTPRange& other) const { return begin > other.end && end > other.end; }
    bool operator==(const NTPRange& other) const { return begin == other.begin && end == other.end; }
    bool operator!=(const NTPRange& other) const { return !(*this == other); }

    // Grows this range to the hull of both, overlapping or not.
    void merge(const NTPRange& other);
    // Clamps *t into [begin, end - 1 tick]; for an empty range *t becomes begin.
    void limitToRangeBounds(NTPTimestamp* t) const;
};

// Sorts by begin, drops empty ranges and merges overlapping or touching ones.
void combineRanges(std::list<NTPRange>* ranges);
// The holes between consecutive ranges of a combined list.
void gapsFromCombinedRanges(const std::list<NTPRange>& combined, std::list<NTPRange>* gaps);

Q_DECLARE_METATYPE(NTPRange)
