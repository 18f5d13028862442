#pragma once

#include "GOP.h"
#include "GOPCache.h"

#include "PlaybackSession.h"

#include <QList>
#include <QObject>

// Fetches recorded video from a playback session one complete decodable unit at a time: the unit
// at a time and, when it cannot be decoded alone, its neighbour (the following unit, or the
// previous one for a unit without a random-access picture). Requests wait in a queue and are
// served one by one; a new transaction id forgets everything outstanding, and answers of another
// transaction are ignored.
//
// Transaction ids on the wire: complete-unit requests travel as id + 0x7FFFFFFFFFFFFFFF and are
// mapped back on arrival; plain requestUnit uses the id as it is.
//
// Lives in the playback decoder thread with its session; that thread runs an event loop. Units
// are handed to onUnit by pointer, valid for the duration of the call.
class PlaybackUnitRequester : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        NTPTimestamp time;
        PlaybackSession::UnitRequestType type = PlaybackSession::UNIT_CURRENT;
        bool flag = false; // kept, never read
    };

    static constexpr quint64 kNoTransaction = ~quint64(0);

    PlaybackUnitRequester();
    ~PlaybackUnitRequester() override;

    bool init(const QString& sessionName, const QString& streamName, const QString& substreamId,
        const QString& serverName, quint16 port);
    void shutdown();
    bool requestStreamInfo();
    // One unit without completion; answered by onUnit with a null second unit.
    bool requestUnit(const quint64& transactionId, const NTPTimestamp& time, PlaybackSession::UnitRequestType type);
    // The unit at the time, completed by its neighbour where it needs one. A transaction id other
    // than the current one forgets what is outstanding first. The flag has no effect.
    bool requestCompleteDecodableUnit(
        const quint64& transactionId, const NTPTimestamp& time, PlaybackSession::UnitRequestType type, bool flag);
    // Forgets the queue, the transaction and the pending unit; the cache stays.
    void clear();

    // Sets the two flags from the unit's encoding and bytes; a unit without bytes is complete.
    static void classifyGOP(GOP* gop);

    PlaybackSession* session() { return &m_session; }
    GOPCache* cache() { return &m_cache; }
    quint64 currentTransactionId() const { return m_transactionId; }
    int queuedRequests() const { return m_queue.size(); }

signals:
    void playbackSessionState(bool bState);
    void onUnit(const quint64& transactionId, const GOP* pGOP1, const GOP* pGOP2);
    void onStreamInfo(const QString& streamInfo);
    void sigUnit(const quint64& transactionId, const QString& sdp, const NTPTimestamp& absNtpTimeBegin,
        const NTPTimestamp& absNtpTimeEnd, const SharedPoolBuffer& data);

public slots:
    void slotPlaybackSessionState(bool bState);
    void slotUnit(const quint64& transactionId, const QString& sdp, const NTPTimestamp& absNtpTimeBegin,
        const NTPTimestamp& absNtpTimeEnd, const SharedPoolBuffer& data);

private:
    bool requestUnitFromPeer(const quint64& wireId, const NTPTimestamp& time, PlaybackSession::UnitRequestType type);
    void onCompleteDecodableUnit1(const GOP& answer);
    void onCompleteDecodableUnit2(const GOP& answer);
    void finishUnit(const GOP* neighbour);
    void sessionLost();

    PlaybackSession m_session;
    QList<Request> m_queue; // the first entry is being served
    quint64 m_transactionId = kNoTransaction;
    GOP m_pending; // the unit being completed while its neighbour is fetched
    GOPCache m_cache { 7 };
};
