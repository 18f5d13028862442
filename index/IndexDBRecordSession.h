#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QList>
#include <QString>

#include <memory>

class IndexDBRecordSessionPrivate;

// The writer of one per-day index file (schema version 7): creates or opens the file, adds
// entries that never overlap, deletes ranges, answers time-line, stream-information and
// data-volume questions and keeps the SDP text of the newest entry up to date.
//
// A writer and its connection are used by one thread at a time and take no lock. Transactions
// belong to the owner (begin, writes, commit); a writer deleted with an open transaction loses
// it. Readers of the same process see uncommitted entries (shared cache, read_uncommitted).
class IndexDBRecordSession
{
public:
    // The cache from SDP text to description id (at most 512 texts); defined privately.
    class Sdp2IdMap;

    // Opens or creates the index file; null when it cannot be opened. A damaged file is moved
    // aside and rebuilt from its dump (or started empty). The caller owns the writer.
    static IndexDBRecordSession* open(const QString& fileName);

    // Throws std::exception on failure; a CorruptDBException of the integrity check passes.
    explicit IndexDBRecordSession(const QString& fileName);
    virtual ~IndexDBRecordSession();

    // "BEGIN" and "COMMIT"; *errorText (when not null) receives SQLite's text, freed by the
    // caller with sqlite3_free. Returns SQLite's result code.
    int begin(char** errorText);
    int commit(char** errorText);
    // False also when SQLite rolled an open transaction back by itself (a full disk, for one).
    bool inTransaction() const;

    // Stores a unit; false for an empty SDP text, an overlap (silently) or a failure (logged).
    bool addIndexEntry(const NTPTimestamp& begin, const NTPTimestamp& end, unsigned long long ptrBegin,
        unsigned long long ptrEnd, unsigned int fileIndex, const QString& sdp);
    // Whether the last addIndexEntry that answered false refused the entry (empty SDP, overlap)
    // rather than failed.
    bool lastAddRefused() const;
    bool addStreamDescription(long long id, const QString& sdp);
    // Copies the system's own media attributes of sdp into the description of the newest entry;
    // false when there is no newest entry. The outputs may be null.
    bool patchLatestSdp(const QString& sdp, QString* description, NTPTimestamp* begin, NTPTimestamp* end);
    void rescanLatestSdpInTime();

    bool isEmpty();
    bool getStreamInfo(NTPTimestamp& begin, NTPTimestamp& end);
    // Adds the bytes of the entries that meet the range to counter.
    bool getDataVolume(const NTPRange& range, unsigned long long& counter);
    // Appends the contiguous recorded ranges.
    bool getTimeline(QList<NTPRange>& timeline);

    // Entries whose begin lies in [from, to], of one media file or of all (0xFFFFFFFF).
    bool deleteIndexEntries(const NTPTimestamp& from, const NTPTimestamp& to, unsigned int fileIndex);
    // Entries that ended before the time.
    bool deleteIndexEntries(const NTPTimestamp& before);
    // Entries enclosed in [from, to].
    bool deleteIndexEntriesFromTo(const NTPTimestamp& from, const NTPTimestamp& to);

    void checkIntegrity();

private:
    IndexDBRecordSession(const IndexDBRecordSession&) = delete;
    IndexDBRecordSession& operator=(const IndexDBRecordSession&) = delete;

    std::unique_ptr<IndexDBRecordSessionPrivate> d;
};
