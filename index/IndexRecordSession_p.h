// Private header: only this library and its tests include it.
#pragma once

#include "IndexRecordSession.h"

#include "DateTimeExt.h"

#include <QStringList>

#include <atomic>
#include <map>
#include <set>
#include <vector>

class IndexDBRecordSession;
class QThread;

class IndexRecordSessionPrivate
{
public:
    explicit IndexRecordSessionPrivate(const QString& dir) : directory(dir) {}

    QString path(const QString& name) const;
    QStringList listing() const;
    // The held writer of the day file, or null.
    IndexDBRecordSession* held(const QString& name) const;
    // Held writer, else a temporary one (owned by *temporary); null when it cannot be opened.
    IndexDBRecordSession* writerFor(const QString& name, std::unique_ptr<IndexDBRecordSession>* temporary);
    IndexDBRecordSession* openWriter(const QString& name);

    // Batches: a writer with an executed BEGIN. commitBatch logs a failure at critical level.
    void startBatch(IndexDBRecordSession* writer);
    bool commitBatch(IndexDBRecordSession* writer, const QString& name);
    bool restartBatch(IndexDBRecordSession* writer, const QString& name);
    bool inBatch(IndexDBRecordSession* writer) const { return openBatches.count(writer) > 0; }
    // Commits and frees the writer.
    bool closeWriter(IndexDBRecordSession* writer, const QString& name);
    void releaseLatest();
    void releaseFront();
    // Commits and re-opens the batch on the day file when one of the held writers has it open.
    void commitBatchOn(const QString& name);
    void removeDayFile(const QString& name, bool logFailure);
    // Whether the day file (or, for a new one, the directory) can be written; logs a refusal once.
    bool canWrite(const QString& name);

    bool rangeDelete(const NTPTimestamp& begin, const NTPTimestamp& end,
        bool (*deleteIn)(IndexDBRecordSession&, const NTPTimestamp&, const NTPTimestamp&, unsigned int),
        unsigned int fileIndex, bool laterDays);

    // -- Used only by the owner's thread.
    IndexDBRecordSession* latestDb = nullptr;
    IndexDBRecordSession* frontDb = nullptr;
    QString directory;
    QString latestName;
    QString frontName;
    NTPTimestamp latestTxStart;
    NTPTimestamp frontTxStart;
    quint32 lastListingMs = 0;
    std::set<IndexDBRecordSession*> openBatches;
    DateTimeExt::MsClock clock = &DateTimeExt::getMonotonicTimeMs;
    QString registeredDirectory; // absolute and clean, the registry's key
    QString refusedName;         // the day file last refused by canWrite
    // Serial numbers of stored entries: pending per open batch, then committed or lost.
    quint64 lastSerial = 0;
    std::map<IndexDBRecordSession*, std::vector<quint64>> batchEntries;
    // Settled serials are kept only once someone takes them (takeSettledEntries), so a user that
    // never asks does not grow by one serial per entry.
    bool settledWanted = false;
    std::vector<quint64> committedEntries;
    std::vector<quint64> lostEntries;
    bool lastAddRefused = false;

    // The thread that opened the last batch; read by the registry from any thread.
    std::atomic<QThread*> ownerThread{ nullptr };
};

// The process-wide list of live IndexRecordSessions by directory. Its mutex guards the list only.
namespace BatchRegistry {

void add(IndexRecordSessionPrivate* session);
void remove(IndexRecordSessionPrivate* session);
// Before a connection other than the batch's own writes the index file at path: the sessions of
// the calling thread (other than except) that hold the file in an open batch commit it and begin
// a new one. Sessions of other threads are left alone; their lock shows as SQLITE_LOCKED.
void releaseFile(const QString& path, const IndexRecordSessionPrivate* except = nullptr);

} // namespace BatchRegistry
