// Tag commands of the record sink, protections and the track's time-line cache.
#include "RECORDSink.h"

#include "IndexLog_p.h"
#include "IndexRecordSession.h"
#include "InfoCommands_p.h"
#include "RecordSink_p.h"
#include "TagSession.h"
#include "TrackThread_p.h"

#include <QByteArray>
#include <QVariant>

#include <list>

using InfoCommands::descriptionArgument;
using InfoCommands::timeArgument;

namespace {

// One row per tag command. The word must be lower case, because serveTagCommand lowers the
// received command before comparing. The failure text goes out with onError, and requestLog needs
// both placeholders, since two arguments are filled in.
struct CommandInfo
{
    const char* word;
    const char* failure;
    const char* requestLog;
};

// A word added here also needs its own branch in serveTagCommand: the last branch there deletes
// index entries for any known word not matched before it.
const CommandInfo kCommands[] = {
    { "getprotectionlist", "failed getting protection list", "RECORD: request getprotectionlist for %1[%2]" },
    { "setprotection", "failed setting protection", "RECORD: request setprotection for %1[%2]" },
    { "delprotection", "failed deleting protection", "RECORD: request delprotection for %1[%2]" },
    { "deltimespan", "failed deleting timespan", "PLAYBACKInfoSource::run: request deltimespan for %1[%2]" },
};

// The time-line cache edits. The caller holds the queue lock, which guards the cache for every
// reader of the track.
void appendToTimeline(QList<NTPRange>* cache, const NTPRange& range)
{
    if (cache->isEmpty()) {
        cache->append(range);
        return;
    }
    // The quick paths look at the last range only, so they rely on the cache being in time order.
    // With 10..20 cached, 20..30 extends it to 10..30, while 25..30 becomes a range of its own.
    NTPRange& last = cache->last();
    if (last.end == range.begin) {
        last = NTPRange(last.begin, range.end);
        return;
    }
    if (range.begin > last.end) {
        cache->append(range);
        return;
    }
    // The new range starts before the last one ends, for example 15..30 after 10..20, so the whole
    // list is combined again.
    std::list<NTPRange> ranges(cache->cbegin(), cache->cend());
    ranges.push_back(range);
    combineRanges(&ranges);
    *cache = QList<NTPRange>(ranges.cbegin(), ranges.cend());
}

void cutTimelineFront(QList<NTPRange>* cache, const NTPTimestamp& time)
{
    // Relies on time order: the loop stops at the first range that does not end before the time.
    // For 25, a cached 10..20 is erased, 22..30 becomes 25..30 and later ranges stay untouched.
    for (auto it = cache->begin(); it != cache->end();) {
        if (it->end < time) {
            it = cache->erase(it);
            continue;
        }
        if (it->inRange(time))
            *it = NTPRange(time, it->end);
        break;
    }
}

void cutTimelineBetween(QList<NTPRange>* cache, const NTPRange& cut)
{
    // Cuts by inverting twice: the gaps of the cache plus the cut are what must be absent, and the
    // gaps of those are what remains. With 10..20 and 30..40 cached and a cut of 15..35, the
    // result is 10..15 and 35..40.
    std::list<NTPRange> ranges(cache->cbegin(), cache->cend());
    combineRanges(&ranges);
    // Sentinels at both ends of the time scale turn the time before the first and after the last
    // range into gaps too. Without them the second inversion would lose the outer edges of the
    // cached ranges.
    ranges.push_front(NTPRange(NTPTimestamp::fromRawHostByteOrder(0), NTPTimestamp::fromRawHostByteOrder(1)));
    ranges.push_back(NTPRange(NTPTimestamp::fromRawHostByteOrder(0xFFFFFFFFFFFFFFFEull),
        NTPTimestamp::fromRawHostByteOrder(0xFFFFFFFFFFFFFFFFull)));
    std::list<NTPRange> gaps;
    gapsFromCombinedRanges(ranges, &gaps);
    // Combining is needed again because the cut may overlap several gaps or lie inside one.
    gaps.push_back(cut);
    combineRanges(&gaps);
    std::list<NTPRange> kept;
    gapsFromCombinedRanges(gaps, &kept);
    *cache = QList<NTPRange>(kept.cbegin(), kept.cend());
}

} // namespace

// Takes at most one command per call. The result tells whether one was taken, not whether it
// succeeded; false means none was taken.
bool RECORDSink::serveTagCommand()
{
    // The lock covers only the removal from the queue. The answers below are emitted without it,
    // and the time-line update takes it itself.
    LockQueue();
    _TAG_COMMAND command;
    const bool taken = takeTagCommandNoLock(&command);
    UnlockQueue();
    if (!taken)
        return false;

    const QString& token = command.command;
    const QString word = token.toLower();
    const QStringList& arguments = command.arguments;
    const CommandInfo* info = nullptr;
    for (const CommandInfo& candidate : kCommands) {
        if (word == QLatin1String(candidate.word))
            info = &candidate;
    }
    const NTPTimestamp eventTime = timeArgument(arguments, 0);
    const QString failure = info ? QString::fromLatin1(info->failure) : QString();

    if (!openIndexSession()) {
        IndexLog::critical({ QStringLiteral("RECORD: received tag command: %1 eventTime: %2 -> failed to open index file %3")
                                 .arg(token, RecordSinkText::time(eventTime), indexPath()) });
        // Every known command gets its answer, also when the files cannot be reached.
        if (info)
            emit onError(m_sid, token, failure);
        return true;
    }
    if (!openTagSession()) {
        IndexLog::critical({ QStringLiteral("RECORD: received tag command: %1 eventTime: %2 -> failed to open tag file %3")
                                 .arg(token, RecordSinkText::time(eventTime), tagPath()) });
        if (info)
            emit onError(m_sid, token, failure);
        return true;
    }
    // An unknown command ends here without an answer, as there is no failure text for it.
    if (!info)
        return true;
    IndexLog::debug({ QString::fromLatin1(info->requestLog)
                          .arg(m_s3, m_s1 + QLatin1Char('/') + m_s4 + QLatin1Char('/') + m_s5) });

    const NTPTimestamp begin = eventTime;
    const NTPTimestamp end = timeArgument(arguments, 1);
    bool done = false;
    if (word == QLatin1String("getprotectionlist")) {
        if (arguments.size() >= 3) {
            // The third argument switches later protection updates on or off, and the setting
            // stays even if fetching the list fails. As text, "0" and "false" count as off.
            m_protectionUpdatesWanted = QVariant(arguments.at(2)).toBool();
            QList<_PROTECTION_ENTRY> list;
            if (m_tagSession->getProtectionList(begin, end, list)) {
                emit onProtectionList(m_sid, token, list);
                done = true;
            }
        }
    } else if (arguments.size() >= 2) {
        // With fewer than two arguments no branch runs, done stays false and the command is
        // answered with onError.
        if (word == QLatin1String("setprotection")) {
            const QString description = descriptionArgument(arguments);
            // The span returned here, not the requested times, is both stored and announced to the
            // interfaces.
            const NTPRange span = InfoCommands::protectionSpan(indexPath(), begin, end);
            if (m_tagSession->addProtection(description, span.begin, span.end)) {
                m_trackThread->updateProtectionList(0, span, description);
                emit onSetProtection(m_sid, token);
                done = true;
            }
        } else if (word == QLatin1String("delprotection")) {
            if (m_tagSession->deleteProtection(begin, end)) {
                // Type 1 announces a removal and type 0 above an addition; a removal carries no
                // description.
                m_trackThread->updateProtectionList(1, NTPRange(begin, end), QString());
                emit onDelProtection(m_sid, token);
                done = true;
            }
        } else if (m_indexSession->deleteIndexEntries(begin, end, 0xFFFFFFFFu) && m_indexSession->commit()) {
            // Answered once the deletion is on disk. The cached time line must not go on showing
            // the deleted span.
            updateTimelineCacheBetween(begin, end);
            emit onDelTimespan(m_sid, token);
            done = true;
        }
    }
    // Reached with done unset after missing arguments or a failed session call, so a known command
    // gets either its own answer or this error, not both.
    if (!done)
        emit onError(m_sid, token, failure);
    // A deletion may have committed entries that wait for acknowledgement.
    settleAcknowledgements();
    return true;
}

// Passes a change on only after a getprotectionlist has asked for updates. No command of this
// session need have caused it, so the token is a fixed word.
void RECORDSink::updateProtectionList(int type, NTPRange range, QString description)
{
    if (m_protectionUpdatesWanted)
        emit onUpdateProtectionList(m_sid, QStringLiteral("updateprotectionlist"), type, range, description);
}

bool RECORDSink::isMediaContentProtected(
    const NTPTimestamp& begin, const NTPTimestamp& end, const QList<_PROTECTION_ENTRY>& list)
{
    for (const _PROTECTION_ENTRY& entry : list) {
        const NTPTimestamp& b = entry.range.begin;
        const NTPTimestamp& e = entry.range.end;
        // The first two tests find a protection with an end inside the span, the third one that
        // encloses it. For a span of 10..20, a protection of 20..30 matches by its begin and 5..25
        // only by the third test.
        if ((b >= begin && b <= end) || (e >= begin && e <= end) || (b <= begin && e >= end))
            return true;
    }
    return false;
}

// The number passed to updateTimeline names the kind of edit: 2 appends, 0 cuts the front, 1 cuts
// out a span. It must agree with the edit made to the cache below. While the track has no cache,
// only the update is passed on.
void RECORDSink::updateTimelineCacheEnd(const NTPTimestamp& begin, const NTPTimestamp& end)
{
    m_trackThread->updateTimeline(2, begin, end);
    LockQueue();
    if (QList<NTPRange>* cache = m_trackThread->m_timeline)
        appendToTimeline(cache, NTPRange(begin, end));
    UnlockQueue();
}

void RECORDSink::updateTimelineCacheFront(const NTPTimestamp& time)
{
    // A front cut has a single time, so it fills both time arguments.
    m_trackThread->updateTimeline(0, time, time);
    LockQueue();
    if (QList<NTPRange>* cache = m_trackThread->m_timeline)
        cutTimelineFront(cache, time);
    UnlockQueue();
}

void RECORDSink::updateTimelineCacheBetween(const NTPTimestamp& begin, const NTPTimestamp& end)
{
    m_trackThread->updateTimeline(1, begin, end);
    // The cache pointer is read under the lock as well, not just the list behind it.
    LockQueue();
    if (QList<NTPRange>* cache = m_trackThread->m_timeline)
        cutTimelineBetween(cache, NTPRange(begin, end));
    UnlockQueue();
}
