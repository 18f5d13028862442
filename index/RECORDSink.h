#pragma once

#include "index/ProtectionEntry.h"
#include "index/TrackThreadRecordInterface.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QList>
#include <QObject>
#include <QString>

#include <deque>

class IndexRecordSession;
class TagSession;

// The record sink of one track: on the track's worker thread it takes the queued units one by
// one, appends their bytes to the media file of the current file period, indexes them in the
// per-day index, keeps the cached time line current, runs ring control about once per file period
// and serves the tag commands. Results go out as signals whose first argument is the session id.
//
// A unit asking for acknowledgement gets putUnitAck only once it is stored: its bytes are in the
// kernel and its index entry is committed. The sink commits whenever its unit queue runs empty
// while acknowledgements wait, and acknowledges after every commit (the index's own per-minute one
// included). Units not meant to be stored (stopped state, pre-alarm, an overlap with a stored
// unit, end of stream) are acknowledged when handled; a unit lost to a file or database error is
// never acknowledged.
//
// Threads: everything but the accessors runs on the track thread. The accessors (getCurFilename,
// the recording-state calls, the session parameters) run on the server's threads under the
// track's queue lock. recordingStateChanged, checkResumeRecording and onUpdateProtectionList are
// emitted under that lock: a receiver connected directly must not call the locked operations of
// the same track. putUnitAck and the command answers are emitted without it.
class RECORDSink : public TrackThreadRecordInterface
{
    Q_OBJECT

public:
    // -1 marks the absence of a default or applied state; values not listed record as Linear
    // without ring control.
    enum RecordingState {
        NoState = -1,
        Stopped = 0,
        PreAlarm = 1,
        Alarm = 2,
        Linear = 4
    };

    // One unit written in pre-alarm state and not yet indexed.
    struct _PREALARM_ENTRY
    {
        QString sdp;
        quint64 begin = 0;
        quint64 end = 0;
        quint32 fileIndex = 0;
        quint64 ptrBegin = 0;
        quint64 ptrEnd = 0;
    };

    // filePeriod in minutes; the flag and the four integers are handed to every FileHandler of the
    // sink. An identity leading out of s2 is refused (critical line): the sink then never attaches.
    RECORDSink(uint sid, const QString& s1, const QString& s2, const QString& s3, const QString& s4,
        const QString& s5, int filePeriod, bool fileFlag, int fileParam1, int fileParam2, int fileParam3,
        int fileParam4);
    ~RECORDSink() override;

    QString getCurFilename();
    void setSessionParameter(quint64 freeBytesAvailableToCaller, quint64 ringSumRecordingTime,
        quint64 currentSumRingSeconds, quint64 meanOverallBandWidth, int numOfChannels);
    void getParameterForSessionParameterCalculation(
        quint64& ringRecordingTime, quint64& currentRingSeconds, quint64& meanBandWidth);

    // Takes effect with the next unit. Times in seconds, by state: PreAlarm (pre-alarm time, alarm
    // ring time); Alarm (alarm time, alarm ring time, alarm hold time); Linear (linear ring time).
    void setRecordingState(RecordingState state, int time1, int time2, int time3, const QString& contextId);
    // Only the first call with a state other than NoState counts.
    void setRecordingStateDef(RecordingState state, int time1, int time2, int time3);
    RecordingState getCurRecordingState();

    // Whether a protection of the list touches begin..end (all bounds included).
    static bool isMediaContentProtected(
        const NTPTimestamp& begin, const NTPTimestamp& end, const QList<_PROTECTION_ENTRY>& list);

    // Ring size control of the track, run on the track thread.
    void checkAndAdjustRingSize(IndexRecordSession* indexSession, TagSession* tagSession,
        const QString& trackDirectory, const int& ringTime, const NTPTimestamp& now, int);

    // The time-line cache of the track thread, each also queueing its update for every interface.
    void updateTimelineCacheEnd(const NTPTimestamp& begin, const NTPTimestamp& end);
    void updateTimelineCacheFront(const NTPTimestamp& time);
    void updateTimelineCacheBetween(const NTPTimestamp& begin, const NTPTimestamp& end);

    bool onTrackThreadCallback() override;
    void updateStreamInfo(int, NTPTimestamp, NTPTimestamp) override {}
    void updateTimeline(int, const NTPTimestamp&, const NTPTimestamp&) override {}
    void updateProtectionList(int type, NTPRange range, QString description) override;

signals:
    void recordingStateChanged(uint sid, int recordingState, int time1, int time2, int time3, QString contextId);
    void recalculateSessionParameter();
    void checkResumeRecording(uint sid);
    void putUnitAck(uint sid, qulonglong tid);
    void onProtectionList(uint sid, QString token, QList<_PROTECTION_ENTRY> protections);
    void onUpdateProtectionList(uint sid, QString token, int type, NTPRange entry, QString description);
    void onSetProtection(uint sid, QString token);
    void onDelProtection(uint sid, QString token);
    void onDelTimespan(uint sid, QString token);
    void onError(uint sid, QString token, QString error);

protected:
    // Returns an entry to the pool, keeping the thread's cached first and last unit current.
    void recycleUnit(_UNIT_ENTRY* unit, bool indexed);

    // -- Guarded by the queue lock. The ring check sets them from the index before ring size
    // control runs; tests set them through a subclass.
    quint64 m_currentRingSeconds = 0;
    quint64 m_meanBandWidth = 0;

private:
    // What became of a unit: stored units wait for their commit; refused ones (not meant to be
    // stored) are acknowledged once those before them are; lost ones never.
    enum class UnitFate { Stored, Refused, Lost };
    enum class AckState { Waiting, Ready, Dropped };
    struct PendingAck
    {
        quint64 serial; // the index entry whose commit the acknowledgement waits for
        quint64 tid;
        AckState state;
    };

    QString indexPath() const;
    QString tagPath() const;
    bool openIndexSession();
    bool openTagSession();
    void closeSessions();
    void closeMediaFile();
    QString unitText(const _UNIT_ENTRY* unit) const;

    // *serial: the index entry whose commit a stored (or already stored) unit waits for.
    UnitFate handleUnit(_UNIT_ENTRY* unit, quint64* serial);
    bool writeUnit(_UNIT_ENTRY* unit, const QString& directory, quint64* ptrBegin, quint64* ptrEnd);
    UnitFate indexUnit(_UNIT_ENTRY* unit, quint64 ptrBegin, quint64 ptrEnd, unsigned fileIndex, quint64* serial);
    void giveUp(_UNIT_ENTRY* unit);
    // Ring size control, step 4: the index entries before limit that no protection covers.
    void cleanUpIndex(IndexRecordSession* index, const NTPTimestamp& limit, const QList<_PROTECTION_ENTRY>& protections,
        int filesLeft);
    // Marks what the index settled since the last call and emits what is due, in unit order.
    void settleAcknowledgements();
    void releaseAcknowledgements();
    bool commitAndAcknowledge();

    void seedRandomOnce();
    void ringCheckTiming(const NTPTimestamp& unitEnd);
    void runRingCheck(const NTPTimestamp& unitEnd);
    // True when the state allowed a check (and so a second attempt).
    bool failureRingCheck(const NTPTimestamp& unitEnd);

    // Recording states; the queue lock is held.
    void applyPendingStateNoLock(const NTPTimestamp& unitEnd);
    void applyStateNoLock();
    void storeTimesNoLock(int state, int time1, int time2, int time3, bool defaults);
    // Requests state with the default times and no context id.
    void requestDefaultsNoLock(int state);
    UnitFate preAlarmUnit(_UNIT_ENTRY* unit, quint64 ptrBegin, quint64 ptrEnd, unsigned fileIndex);
    // False when the unit lies past the alarm time (the default state is requested then).
    bool alarmUnit(_UNIT_ENTRY* unit);
    void trimPreAlarmQueue();

    bool serveTagCommand();

    const uint m_sid;
    const int m_filePeriod;
    const bool m_fileFlag;
    const int m_fileParam1;
    const int m_fileParam2;
    const int m_fileParam3;
    const int m_fileParam4;

    // -- Guarded by the queue lock.
    QString m_curFilename;
    quint64 m_freeBytesAvailableToCaller = 0;
    quint64 m_ringSumRecordingTime = 0;
    quint64 m_currentSumRingSeconds = 0;
    quint64 m_meanOverallBandWidth = 0;
    int m_numOfChannels = 0;
    int m_recordingState = Stopped;
    QString m_contextId;
    int m_preAlarmTime = 0;
    int m_alarmTime = 0;
    int m_alarmRingTime = 0;
    int m_linearRingTime = 0;
    int m_alarmHoldTime = 0;
    int m_defaultState = NoState;
    int m_defaultPreAlarmTime = 0;
    int m_defaultAlarmTime = 0;
    int m_defaultAlarmRingTime = 0;
    int m_defaultLinearRingTime = 0;
    int m_defaultAlarmHoldTime = 0;

    // -- Track thread only (applied values are written under the queue lock as well).
    QString m_mediaFilename;
    IndexRecordSession* m_indexSession = nullptr;
    TagSession* m_tagSession = nullptr;
    QString m_trackDirectory;
    bool m_fileErrorLogged = false;
    NTPTimestamp m_nextRingCheck;
    NTPTimestamp m_ringCheckAt;
    bool m_randomSeeded = false;
    int m_appliedState = NoState;
    QString m_appliedContextId;
    int m_appliedPreAlarmTime = 0;
    int m_appliedAlarmTime = 0;
    int m_appliedAlarmRingTime = 0;
    int m_appliedLinearRingTime = 0;
    int m_appliedAlarmHoldTime = 0;
    bool m_stateChangeDeferred = false;
    NTPTimestamp m_deferredSince;
    NTPTimestamp m_alarmStart;
    std::deque<_PREALARM_ENTRY> m_preAlarmQueue;
    QString m_lastPreAlarmFile;
    bool m_protectionUpdatesWanted = false;
    std::deque<PendingAck> m_pendingAcks;
};
