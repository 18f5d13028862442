// Recording states of the record sink: requests, their application, pre-alarm and alarm recording.
#include "RECORDSink.h"

#include "FileHandler.h"
#include "IndexLog_p.h"
#include "IndexRecordSession.h"
#include "RecordSink_p.h"
#include "TrackPaths.h"
#include "TrackThread_p.h"

#include <QDir>
#include <QFileInfo>

using RecordSinkText::msBetween;

// Keeps requested, default and applied recording settings apart and takes units through pre-alarm
// and alarm recording. The setters store a request under the queue lock; applyPendingStateNoLock
// compares it with the applied copy and, once an alarm's hold time permits, applyStateNoLock
// adopts it and emits recordingStateChanged. In pre-alarm, units become queue entries that are
// trimmed by age together with their media files, and the first alarm unit writes what is left of
// the queue to the index. When the alarm time runs out, alarmUnit turns the defaults into a new
// request, which takes the same path.
void RECORDSink::setRecordingState(RecordingState state, int time1, int time2, int time3, const QString& contextId)
{
    LockQueue();
    storeTimesNoLock(state, time1, time2, time3, false);
    m_contextId = contextId;
    m_recordingState = state;
    UnlockQueue();
}

// A default is accepted while none is set; as long as one is set, further calls change nothing.
// NoState is ignored, because it marks "no default".
void RECORDSink::setRecordingStateDef(RecordingState state, int time1, int time2, int time3)
{
    LockQueue();
    if (state != NoState && m_defaultState == NoState) {
        storeTimesNoLock(state, time1, time2, time3, true);
        m_defaultState = state;
    }
    UnlockQueue();
}

// Returns the requested state, which can differ from m_appliedState while a change is waiting to
// be applied.
RECORDSink::RecordingState RECORDSink::getCurRecordingState()
{
    LockQueue();
    const int state = m_recordingState;
    UnlockQueue();
    return RecordingState(state);
}

// Writes just the times that belong to the state, so the others keep their former values: a change
// to Linear leaves the pre-alarm and alarm times alone. PreAlarm and Alarm share the alarm ring
// time as their second value. The caller holds the queue lock.
void RECORDSink::storeTimesNoLock(int state, int time1, int time2, int time3, bool defaults)
{
    int& preAlarm = defaults ? m_defaultPreAlarmTime : m_preAlarmTime;
    int& alarm = defaults ? m_defaultAlarmTime : m_alarmTime;
    int& alarmRing = defaults ? m_defaultAlarmRingTime : m_alarmRingTime;
    int& linearRing = defaults ? m_defaultLinearRingTime : m_linearRingTime;
    int& alarmHold = defaults ? m_defaultAlarmHoldTime : m_alarmHoldTime;
    switch (state) {
    case PreAlarm:
        preAlarm = time1;
        alarmRing = time2;
        break;
    case Alarm:
        alarm = time1;
        alarmRing = time2;
        alarmHold = time3;
        break;
    case Linear:
        linearRing = time1;
        break;
    default:
        break;
    }
}

// Makes the defaults the pending request, all five times included, and drops the context id. The
// applied copy stays as it is until applyPendingStateNoLock picks the request up.
void RECORDSink::requestDefaultsNoLock(int state)
{
    m_recordingState = state;
    m_preAlarmTime = m_defaultPreAlarmTime;
    m_alarmTime = m_defaultAlarmTime;
    m_alarmRingTime = m_defaultAlarmRingTime;
    m_linearRingTime = m_defaultLinearRingTime;
    m_alarmHoldTime = m_defaultAlarmHoldTime;
    m_contextId.clear();
}

void RECORDSink::applyPendingStateNoLock(const NTPTimestamp& unitEnd)
{
    // Nothing is pending when state and times match the applied copy. A deferral is cancelled here
    // too: if the same alarm is requested again during its hold time, recording goes on and a
    // later change starts a full new hold time. The context id is not part of this comparison.
    if (m_appliedState == m_recordingState && m_appliedPreAlarmTime == m_preAlarmTime
        && m_appliedAlarmTime == m_alarmTime && m_appliedAlarmRingTime == m_alarmRingTime
        && m_appliedLinearRingTime == m_linearRingTime && m_appliedAlarmHoldTime == m_alarmHoldTime) {
        m_stateChangeDeferred = false;
        m_deferredSince = NTPTimestamp();
        return;
    }
    // On leaving NoState a default takes precedence over the pending request and replaces its
    // state, times and context id.
    if (m_appliedState == NoState) {
        if (m_defaultState != NoState) {
            requestDefaultsNoLock(m_defaultState);
        }
    } else if (m_recordingState != Alarm && m_appliedState == Alarm && m_appliedAlarmHoldTime > 0) {
        // The hold time counts from the end of the first unit seen after the request to leave
        // Alarm, not from the request itself. A new request for Alarm with other times skips this
        // branch and applies at once.
        if (!m_stateChangeDeferred) {
            m_stateChangeDeferred = true;
            m_deferredSince = unitEnd;
            return;
        }
        // With a hold time of 10, a unit ending exactly 10000 ms after m_deferredSince still
        // belongs to the alarm, and one ending at 10001 ms lets the change through. Widening to
        // quint64 before multiplying avoids int overflow for hold times above 2147483 seconds.
        if (msBetween(unitEnd, m_deferredSince) <= quint64(m_appliedAlarmHoldTime) * 1000)
            return;
    }
    applyStateNoLock();
}

void RECORDSink::applyStateNoLock()
{
    m_stateChangeDeferred = false;
    m_deferredSince = NTPTimestamp();
    m_appliedContextId = m_contextId;
    m_appliedPreAlarmTime = m_preAlarmTime;
    m_appliedAlarmTime = m_alarmTime;
    m_appliedAlarmRingTime = m_alarmRingTime;
    m_appliedLinearRingTime = m_linearRingTime;
    m_appliedAlarmHoldTime = m_alarmHoldTime;
    m_appliedState = m_recordingState;
    // Zero means that no alarm unit has been seen, so every applied change, even one from Alarm to
    // Alarm with new times, restarts the alarm time at the next alarm unit.
    m_alarmStart = NTPTimestamp();
    // The signal carries the times in the order in which setRecordingState takes them, with 0
    // where the state uses none: PreAlarm gives the pre-alarm time, the alarm ring time and 0.
    int times[3] = { 0, 0, 0 };
    switch (m_appliedState) {
    case PreAlarm:
        times[0] = m_appliedPreAlarmTime;
        times[1] = m_appliedAlarmRingTime;
        break;
    case Alarm:
        times[0] = m_appliedAlarmTime;
        times[1] = m_appliedAlarmRingTime;
        times[2] = m_appliedAlarmHoldTime;
        break;
    case Linear:
        times[0] = m_appliedLinearRingTime;
        break;
    default:
        break;
    }
    emit recordingStateChanged(m_sid, m_appliedState, times[0], times[1], times[2], m_appliedContextId);
}

// Notes where the unit lies in its media file instead of indexing it. The fields are copied before
// recycleUnit gives the unit away, and Refused is returned on every call.
RECORDSink::UnitFate RECORDSink::preAlarmUnit(_UNIT_ENTRY* unit, quint64 ptrBegin, quint64 ptrEnd, unsigned fileIndex)
{
    _PREALARM_ENTRY entry;
    entry.sdp = unit->sdp;
    entry.begin = unit->begin;
    entry.end = unit->end;
    entry.fileIndex = fileIndex;
    entry.ptrBegin = ptrBegin;
    entry.ptrEnd = ptrEnd;
    m_preAlarmQueue.push_back(entry);
    trimPreAlarmQueue();
    recycleUnit(unit, false);
    serveTagCommand();
    return UnitFate::Refused;
}

namespace {

// Two units share a media file when they share the file index and the UTC hour.
bool sameMediaFile(const RECORDSink::_PREALARM_ENTRY& a, const RECORDSink::_PREALARM_ENTRY& b)
{
    constexpr quint64 kHourMs = 3600000;
    return a.fileIndex == b.fileIndex
        && NTPTimestamp::fromRawHostByteOrder(a.begin).toMilliseconds() / kHourMs
        == NTPTimestamp::fromRawHostByteOrder(b.begin).toMilliseconds() / kHourMs;
}

} // namespace

// Drops entries from the front until the begins of the newest and oldest are at most the pre-alarm
// time apart; the newest entry always stays. With 10 seconds and begins at 0, 4 and 12 s, the
// entry at 0 goes and the one at 4 stays, 8 s being within the limit.
void RECORDSink::trimPreAlarmQueue()
{
    const quint64 limitMs = quint64(qMax(m_appliedPreAlarmTime, 0)) * 1000;
    while (m_preAlarmQueue.size() > 1
        && msBetween(NTPTimestamp::fromRawHostByteOrder(m_preAlarmQueue.back().begin),
               NTPTimestamp::fromRawHostByteOrder(m_preAlarmQueue.front().begin))
            > limitMs) {
        // Copied because pop_front destroys the element, while its begin and file index are needed
        // further down.
        const _PREALARM_ENTRY oldest = m_preAlarmQueue.front();
        m_preAlarmQueue.pop_front();
        unsigned fileIndex = 0;
        QString directory;
        const QString name = createRecordFilename(m_s1, m_s2, m_s3, m_s4, m_s5, unsigned(m_filePeriod),
            NTPTimestamp::fromRawHostByteOrder(oldest.begin), fileIndex, directory);
        const QString file = directory + name;
        // The file must stay while it is the current or the last pre-alarm file, or while a
        // remaining entry points into it. It is deleted when its last entry leaves the queue.
        bool used = file == m_lastPreAlarmFile || file == m_mediaFilename;
        for (auto it = m_preAlarmQueue.cbegin(); !used && it != m_preAlarmQueue.cend(); ++it)
            used = sameMediaFile(*it, oldest);
        if (used)
            continue;
        FileHandler handler(file, false, 0, 0, 0, 0);
        if (!handler.remove()) {
            IndexLog::warning({ QStringLiteral("RECORD: Pre alarm recording failed to delete unused media file: %1 "
                                               "with error %2 -> so what, we leave this lonly file as it is ...")
                                    .arg(file, handler.errorString()) });
            continue;
        }
        IndexLog::debug({ QStringLiteral("RECORD: Pre alarm recording deleted unused media file: %1, current file: "
                                         "%2, last file: %3")
                              .arg(file, m_mediaFilename, m_lastPreAlarmFile) });
        QDir dir(QFileInfo(file).absolutePath());
        // Just files are looked for here; a directory that still holds subdirectories is kept by
        // rmdir, which removes empty directories alone.
        if (!dir.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
            continue;
        const QString absolute = dir.absolutePath();
        if (QDir().rmdir(absolute))
            IndexLog::debug({ QStringLiteral("RECORD: Pre alarm recording remove unused directory: %1").arg(absolute) });
        else
            IndexLog::warning({ QStringLiteral("RECORD: Pre alarm recording failed to remove unused directory: %1 -> "
                                               "we leave this directory as it is ...")
                                    .arg(absolute) });
    }
}

bool RECORDSink::alarmUnit(_UNIT_ENTRY* unit)
{
    const NTPTimestamp begin = NTPTimestamp::fromRawHostByteOrder(unit->begin);
    // The alarm time runs from the begin of the first unit after the state was applied, so it
    // follows the time of the material and not the wall clock.
    if (m_alarmStart.toHostByteOrder() == 0)
        m_alarmStart = begin;
    // The queue is filled in pre-alarm and emptied below, so this runs once per alarm, ahead of
    // the alarm's own units.
    if (!m_preAlarmQueue.empty()) {
        IndexLog::debug(
            { QStringLiteral("RECORD: alarm recording started -> write pre alarm queue to index file: %1").arg(indexPath()) });
        for (const _PREALARM_ENTRY& entry : m_preAlarmQueue) {
            const NTPTimestamp entryBegin = NTPTimestamp::fromRawHostByteOrder(entry.begin);
            const NTPTimestamp entryEnd = NTPTimestamp::fromRawHostByteOrder(entry.end);
            const QString times = RecordSinkText::time(entryBegin) + QStringLiteral(", end: ")
                + RecordSinkText::time(entryEnd);
            // An entry with an empty or reversed byte range has no material to point at and is
            // logged instead of indexed.
            if (entry.ptrBegin < entry.ptrEnd) {
                if (m_indexSession->addIndexEntry(
                        entryBegin, entryEnd, entry.ptrBegin, entry.ptrEnd, entry.fileIndex, entry.sdp))
                    updateTimelineCacheEnd(entryBegin, entryEnd);
                else
                    IndexLog::warning({ QStringLiteral("RECORD: pre alarm index: begin: ") + times
                        + QStringLiteral(" -> failed to insert index entry into index file %1").arg(indexPath()) });
            } else {
                IndexLog::warning({ QStringLiteral("RECORD: pre alarm index: begin: ") + times
                    + QString::asprintf(" -> index entry not inserted into index file %s -> ptrBegin: %llu >= "
                                        "ptrBegin: %llu",
                        qPrintable(indexPath()), (unsigned long long)entry.ptrBegin,
                        (unsigned long long)entry.ptrEnd) });
            }
        }
        // Entries that could not be inserted are dropped as well; there is no second attempt.
        m_preAlarmQueue.clear();
        LockQueue();
        delete m_trackThread->m_lastUnit;
        m_trackThread->m_lastUnit = nullptr;
        UnlockQueue();
        m_nextRingCheck = NTPTimestamp();
    }
    // An alarm time of 0 or less sets no limit. With 30, a unit beginning 30000 ms after the start
    // is still accepted and one at 30001 ms ends the alarm.
    if (m_appliedAlarmTime > 0 && msBetween(begin, m_alarmStart) > quint64(m_appliedAlarmTime) * 1000) {
        m_alarmStart = NTPTimestamp();
        LockQueue();
        // Without a default the sink stops, as at start-up; "no state" would record everything.
        requestDefaultsNoLock(m_defaultState == NoState ? int(Stopped) : m_defaultState);
        UnlockQueue();
        return false;
    }
    return true;
}
