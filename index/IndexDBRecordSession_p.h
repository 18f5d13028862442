// Private header: only this library and its tests include it.
#pragma once

#include "IndexDBRecordSession.h"
#include "Sqlite_p.h"

#include <QHashFunctions>

#include <unordered_map>

struct sqlite3;

// The 512 SDP texts used last, with their description ids.
class IndexDBRecordSession::Sdp2IdMap
{
public:
    static constexpr int kCapacity = 512;

    struct StringHash
    {
        size_t operator()(const QString& text) const { return qHash(text); }
    };
    struct IdTs
    {
        qint64 id;
        quint64 ts; // the use clock at its last lookup
    };

    Sdp2IdMap();
    ~Sdp2IdMap();

    // Forgets everything, then loads the last id and the texts of the newest entries.
    void initFromDB(sqlite3* db);
    // The text's id, handing out the next id to a text new to the cache.
    qint64 getIdFromSdp(const QString& sdp, bool* isNew);
    void removeOutdated();

    // The id of a cached text, counted as a use; false for a text new to the cache.
    bool lookup(const QString& sdp, qint64* id);
    // The id getIdFromSdp would hand out to a new text now.
    qint64 nextId() const;

    int size() const { return int(m_map.size()); }
    bool contains(const QString& sdp) const { return m_map.count(sdp) > 0; }
    qint64 lastId() const { return m_lastId; }

private:
    qint64 m_lastId = 1;
    quint64 m_clock = 0;
    std::unordered_map<QString, IdTs, StringHash> m_map;
};

class IndexDBRecordSessionPrivate
{
public:
    explicit IndexDBRecordSessionPrivate(const QString& name) : fileName(name) {}
    // Finalizes the statements and closes the connection without a log line.
    ~IndexDBRecordSessionPrivate();

    void openFile();
    void prepareStatements();

    // Runs a lookup statement with the raw 8-byte value; whether a row was found.
    bool getUnit(Sqlite::Statement& statement, unsigned long long rawValue, NTPTimestamp& begin, NTPTimestamp& end);
    bool overlapsStoredEntry(const NTPTimestamp& begin, const NTPTimestamp& end);
    bool insertEntry(const NTPTimestamp& begin, const NTPTimestamp& end, unsigned long long ptrBegin,
        unsigned long long ptrEnd, unsigned int fileIndex, qint64 id);
    // Steps a bound deletion; reloads the newest entry when the deletion may have removed it.
    bool runDelete(Sqlite::Statement& statement, bool bound, const char* operation, bool mayHoldLatest);
    void rescanLatest();
    // SQLite rolls a transaction back by itself after some failures (full disk, I/O): the cache
    // and the newest entry then describe rows that are gone.
    void reloadIfRolledBack(bool wasInTransaction);
    void clearLatest();
    void warn(const char* message, int code);

    sqlite3* db = nullptr;
    QString fileName;
    Sqlite::Statement insert;
    Sqlite::Statement previousByBegin;
    Sqlite::Statement previousByEnd;
    Sqlite::Statement nextByBegin;
    Sqlite::Statement deleteByBeginAndFile;
    Sqlite::Statement deleteOlder;
    Sqlite::Statement deleteEnclosed;
    // The newest entry; an empty text means there is none.
    NTPTimestamp latestBegin;
    NTPTimestamp latestEnd;
    qint64 latestId = 0;
    QString latestSdp;
    QString lastPatchSource;
    IndexDBRecordSession::Sdp2IdMap sdpCache;
    bool lastAddRefused = false;
};
