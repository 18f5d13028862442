#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class IndexRecordSessionPrivate;

// The writing side of one track's index directory: one index file per UTC day ("yyyyMMdd.idx").
// New entries go to the day file of their begin, batched in transactions of at most one minute
// of unit time; at most two day files stay open (the latest, written to, and the front, where
// range deletions work). Queries and deletions reach the other day files for one call each.
//
// Not thread-safe: the owner calls it from one thread. Other connections of this library that
// write a day file held in an open batch first have that batch committed when they run in the
// owner's thread (shared cache: an open batch locks the file's tables for them).
class IndexRecordSession
{
public:
    // Null on failure, with the warning "Failed to open index file" and the directory.
    static IndexRecordSession* open(const QString& directory);

    // Creates the directory when missing and opens the newest and the oldest day file.
    explicit IndexRecordSession(const QString& directory);
    // Commits the open batches; a failed commit is logged at critical level.
    virtual ~IndexRecordSession();

    bool addIndexEntry(const NTPTimestamp& begin, const NTPTimestamp& end, unsigned long long ptrBegin,
        unsigned long long ptrEnd, unsigned int fileIndex, const QString& sdp);
    // After a false addIndexEntry: true when the entry was refused for what it is (an empty SDP
    // text, an overlap with a stored entry), false when storing it failed.
    bool lastAddRefused() const;

    // Durability of stored entries: each gets a serial number (the last one: lastEntrySerial) and
    // stays pending until the batch holding it is committed. takeSettledEntries hands out, and
    // forgets, the serials committed and lost (their commit failed) since the last call; the
    // session keeps them from its first call on (call it once after opening to miss none).
    quint64 lastEntrySerial() const;
    bool isEntryPending(quint64 serial) const;
    void takeSettledEntries(std::vector<quint64>* committed, std::vector<quint64>* lost);
    // Commits the open batches at once and opens new ones; false when a commit failed (logged at
    // critical level). Entries are on disk only after it returned true.
    bool commit();

    bool patchLatestSdp(const QString& sdp, QString* description, NTPTimestamp* begin, NTPTimestamp* end);
    // One volume per range, in bytes.
    bool getDataVolume(const QList<NTPRange>& ranges, QList<unsigned long long>& volumes);

    // Ring deletion: entries that ended before the limit, in every day file up to the limit's
    // day; day files emptied by it are removed.
    bool deleteIndexEntries(const NTPTimestamp& limit);
    // Entries whose begin lies in [begin, end], of one media file (only the begin's day file) or
    // of any (0xFFFFFFFF).
    bool deleteIndexEntries(const NTPTimestamp& begin, const NTPTimestamp& end, unsigned int fileIndex);
    // Entries lying wholly in [begin, end].
    bool deleteIndexEntriesFromTo(const NTPTimestamp& begin, const NTPTimestamp& end);

    bool getStreamInfo(NTPTimestamp& begin, NTPTimestamp& end);
    // Appends the recorded ranges; the list is not cleared.
    bool getTimeline(QList<NTPRange>& timeline);

    // Hands the session to the calling thread: connections of its former owner thread no longer
    // commit its batches. Call it before using the session from another thread (its owner goes).
    void detachFromThread();
    // The monotonic millisecond clock that paces patchLatestSdp's directory listings.
    void setMonotonicClock(quint32 (*clock)());

private:
    IndexRecordSession(const IndexRecordSession&) = delete;
    IndexRecordSession& operator=(const IndexRecordSession&) = delete;

    std::unique_ptr<IndexRecordSessionPrivate> d;
};
