#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"
#include "PlaybackSession.h"
#include "SharedPoolBuffer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;

// One sub-stream of a script line, bound to the playback server session that offers it.
//
// Playback sessions are shared: every script entry session of the process that names the same
// stream identity on the same server session, in the same thread, uses one PlaybackSession of a
// process-wide pool, created by the first user and shut down when the last one goes. Sharing stops
// at thread borders because a PlaybackSession works only in its own thread; the pool itself is
// guarded, so scripts may be loaded and unloaded in several threads at once.
//
// Every user of a shared session sees all of its units; each keeps its own pending requests and
// passes on only the answers to them. Transaction ids must therefore be unique in the process:
// take them from nextTransactionId().
class ScriptEntrySession : public QObject
{
    Q_OBJECT

public:
    struct PendingUnitRequest
    {
        quint64 transactionId = 0;
        PlaybackSession::UnitRequestType type = PlaybackSession::UNIT_CURRENT;
    };

    enum State { STATE_FAILED = 0, STATE_INITIALIZING = 1, STATE_INITIALIZED = 2 };

    // The pool's record of one shared playback session (opaque outside the class).
    struct PoolEntry;

    ScriptEntrySession(unsigned short scriptEntryID, unsigned short scriptEntrySessionID,
        const QString& sessionName, const QString& streamName, const QString& subStreamId,
        const QString& serverAddress, unsigned short port, QObject* parent = nullptr);
    ~ScriptEntrySession() override;

    // A new id for a unit request, never handed out before in this process.
    static quint64 nextTransactionId();

    // False when the session has no shared playback session; else remembers the request and sends it.
    bool requestUnit(quint64 transactionId, const NTPTimestamp& time, PlaybackSession::UnitRequestType type);

    // What the shared playback session knows; empty, 0 or -1 without one.
    QString getSessionName() const;
    QString getStreamName() const;
    QString getSubStreamId() const;
    QString getStreamInfo() const;
    QString getServerAddress() const;
    QStringList getTimeLine() const;
    quint16 getSessionPort() const;
    int getServerUsage() const;
    const PlaybackSession* playbackSession() const;

    // "<raw begin>-<raw end>" into a range; a part that is no number counts as 0, a text without
    // '-' gives the empty range.
    static void convertTimeLine(const QString& text, NTPRange& range);

    void checkInitializedState();

    const QString& streamIdentity() const { return m_streamIdentity; }
    const QString& poolKey() const { return m_poolKey; }
    const QList<NTPRange>& timeLine() const { return m_timeLine; }
    const NTPRange& streamRange() const { return m_streamRange; }
    int state() const { return m_state; }
    unsigned short scriptEntryID() const { return m_scriptEntryID; }
    unsigned short scriptEntrySessionID() const { return m_scriptEntrySessionID; }
    bool isFinished() const { return m_finished; }
    void setFinished(bool finished) { m_finished = finished; }
    const QList<PendingUnitRequest>& pendingUnitRequests() const { return m_pendingRequests; }

signals:
    void signalInitialized(unsigned short scriptEntrySessionID);
    void signalError(unsigned short scriptEntrySessionID, QString error);
    void signalUnit(unsigned short scriptEntryID, unsigned short scriptEntrySessionID, qulonglong transactionId,
        PlaybackSession::UnitRequestType type, QString sdp, NTPTimestamp ntpTimeBegin, NTPTimestamp ntpTimeEnd,
        SharedPoolBuffer data);

public slots:
    void slotPlaybackSessionState(bool state);
    void slotUnit(const quint64& transactionId, const QString& sdp, const NTPTimestamp& begin,
        const NTPTimestamp& end, const SharedPoolBuffer& data);
    void slotStreamInfo(const QString& streamInfo);
    void slotTimeLine(const QStringList& timeLine);
    void slotStreamList(const QStringList& streamList);

private:
    void handleSessionState(bool state, bool fromSession);

    QString m_streamIdentity;
    QString m_poolKey;
    QList<NTPRange> m_timeLine;
    NTPRange m_streamRange;
    int m_state = STATE_INITIALIZING;
    unsigned short m_scriptEntryID;
    unsigned short m_scriptEntrySessionID;
    bool m_finished = false;
    QList<PendingUnitRequest> m_pendingRequests;
    PoolEntry* m_entry = nullptr;
    QThread* m_poolThread; // sessions are shared within this thread only
};
