#pragma once

#include "NTPRange.h"

#include <QList>
#include <QMetaType>
#include <QString>

// One protected span of a recorded stream with its description text; after an update the
// description of a merged span holds the texts of all protections in it, joined by ",".
struct PlaybackProtectionEntry
{
    NTPRange range;
    QString description;

    PlaybackProtectionEntry() = default;
    PlaybackProtectionEntry(const NTPRange& r, const QString& d)
        : range(r)
        , description(d)
    {
    }

    bool operator==(const PlaybackProtectionEntry& other) const
    {
        return range == other.range && description == other.description;
    }
    bool operator!=(const PlaybackProtectionEntry& other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(PlaybackProtectionEntry)

// The update operations of a playback session's time-line and protection caches, applied to
// the server's change messages. Each returns whether the cache changed.
namespace PlaybackCaches {

// Material before begin is gone.
bool timelineFront(QList<NTPRange>* timeline, const NTPTimestamp& begin);
// Material from begin to end is gone.
bool timelineBetween(QList<NTPRange>* timeline, const NTPTimestamp& begin, const NTPTimestamp& end);
// Material from begin to end was added.
bool timelineEnd(QList<NTPRange>* timeline, const NTPTimestamp& begin, const NTPTimestamp& end);

// The cache becomes disjoint spans sorted by begin, each described by every text that covers it.
bool protectionAdd(QList<PlaybackProtectionEntry>* protections, const PlaybackProtectionEntry& entry);
bool protectionDel(QList<PlaybackProtectionEntry>* protections, const PlaybackProtectionEntry& entry);

} // namespace PlaybackCaches
