#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

// A session description (RFC 4566) held as ordered (letter, value) lists:
// the session fields, the time descriptions ("t" followed by its "r" fields)
// and the media descriptions ("m" followed by "i", "c", "b", "k", "a").
// Values are kept as uninterpreted text. Copies share the lists implicitly.
//
// fromSDPString() sorts the lines of a text into the standard field order,
// drops lines that break the order rules and caches the result per text for
// the whole process.
class SDP
{
public:
    typedef QPair<QString, QString> Param;
    typedef QList<Param> ParamList;

    // State of one parse: which letters the session and the current media
    // description have accepted so far.
    class SdpParseState
    {
    public:
        enum PARSE_STATE { PARSE_SESSION = 0, PARSE_MEDIA = 1 };

        SdpParseState();

        bool isSessionParamValid(const QString& letter) const;
        bool isMediaParamValid(const QString& letter) const;
        bool isParamValid(const QString& letter) const;
        bool isSessionComplete() const;

        void setState(PARSE_STATE state);
        PARSE_STATE getState() const;
        void resetMedia();
        void addSessionParam(const QString& letter);
        void addMediaParam(const QString& letter);

    private:
        PARSE_STATE m_state;
        QString m_sessionLetters; // accepted letters, one character each
        QString m_mediaLetters;
    };

    // Wall clock in milliseconds since 1970; replaceable for tests.
    typedef qint64 (*WallClock)();

    SDP();
    SDP(const SDP& other);
    SDP& operator=(const SDP& other) = default;
    ~SDP();

    static SDP fromSDPString(const QString& text);
    QString toString() const;

    bool operator==(const SDP& other) const;
    bool operator!=(const SDP& other) const { return !(*this == other); }
    bool isSameMediaFormat(const SDP& other) const;

    bool isValid() const { return m_valid; }
    qint64 getLastUse() const { return m_lastUse; }
    void reuse();

    void appendSessionParam(const Param& param);
    void appendMediaParam(const Param& param);

    QStringList getSessionParamNames() const;
    QStringList getSessionParamValues(const QString& letter) const;
    QStringList getSessionAttributeNames() const;
    QString getSessionAttributeValue(const QString& name) const;
    int getNumTimeDesc() const;
    int getNumMediaDesc() const;
    QStringList getTimeParamValues(int index, const QString& letter) const;
    QStringList getMediaParamNames(int index) const;
    QStringList getMediaParamValues(int index, const QString& letter) const;
    QStringList getMediaAttributeNames(int index) const;
    QString getMediaAttributeValue(int index, const QString& name) const;

    bool setSessionParam(const QString& letter, const QString& oldValue, const QString& newValue);
    bool removeSessionParam(const QString& letter, const QString& value);
    bool setTimeParam(int index, const QString& letter, const QString& oldValue, const QString& newValue);
    bool removeTimeParam(int index, const QString& letter, const QString& value);
    bool setMediaParam(int index, const QString& letter, const QString& oldValue, const QString& newValue);
    bool removeMediaParam(int index, const QString& letter, const QString& value);
    bool removeTimeDesc(int index);
    bool removeMediaDesc(int index);
    bool replaceMediaAttribute(int index, const QString& name, const QString& value);
    bool setMediaAttribute(int index, const QString& name, const QString& value);

    // Cache purge rule: once the cache holds more than CacheCheckSize texts,
    // a parse of a new text checks at most every CacheMaxAgeMs and removes
    // every text not used for more than CacheMaxAgeMs.
    static constexpr int CacheCheckSize = 10000;
    static constexpr qint64 CacheMaxAgeMs = 20000;

    // Inspection and test seams for the process-wide cache.
    static int cacheSize();
    static bool isCached(const QString& text);
    static void resetCache();                 // empties the cache and forgets the last check
    static void setWallClock(WallClock clock); // null restores the real clock

private:
    static qint64 now();
    static void purgeCacheLocked();

    QList<ParamList> m_timeDescs;
    QList<ParamList> m_mediaDescs;
    ParamList m_sessionParams;
    bool m_valid;
    qint64 m_lastUse;

    static QHash<QString, SDP*> s_sdpCache;
    static QMutex s_mutexCache;
    static qint64 s_lastCacheCheck;
};

