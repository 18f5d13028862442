// Time-line queries: one playback session per track of a recorded stream, their time lines merged
// into one "297" list, and with mode 2 every later change of a track as a "288" line.
#include "shell/SessionManager.h"

#include "shell/PlaybackDirectories.h"
#include "shell/RcpReplies.h"
#include "streams/StreamSource.h"

#include "widgets/workstationhelpers.h"

#include "PlaybackCaches.h"
#include "PlaybackInfo.h"
#include "PlaybackSession.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace workstation {

namespace {

// Unix seconds with two decimals, as the remote-control lines carry times.
QString unixText(const NTPTimestamp& time)
{
    // Times less than a hundredth of a second apart can give the same text; onTimeLine relies on
    // that when it joins spans.
    return QString::number(time.toUnixTime(), 'f', 2);
}

NTPTimestamp rawTime(quint64 raw)
{
    return NTPTimestamp::fromRawHostByteOrder(raw);
}

// A playback server's span text, "begin-end" of raw NTP values and nothing else.
bool parseRawSpan(const QString& text, NTPRange* span)
{
    // Since the pattern admits digits only, the conversions below can fail only for numbers beyond
    // 64 bits. *span is left unchanged on failure.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+)\\-([0-9]+)")));
    const QRegularExpressionMatch match = form.match(text);
    bool beginOk = false;
    bool endOk = false;
    if (!match.hasMatch())
        return false;
    const quint64 begin = match.captured(1).toULongLong(&beginOk);
    const quint64 end = match.captured(2).toULongLong(&endOk);
    if (!beginOk || !endOk)
        return false;
    *span = NTPRange(rawTime(begin), rawTime(end));
    return true;
}

} // namespace

// Arguments are stream, mode and optionally two bounds in Unix seconds. The reply goes out through
// accepted before the query starts, so a list that is ready at once still follows it.
void SessionManager::queryTimelineCommand(const std::vector<QString>& args)
{
    int mode = 0;
    QString refusal = rcp::checkMode(args[1], 2, &mode);
    // Without bounds: from the unset time to the last one there is.
    NTPRange range(NTPTimestamp(), rawTime(~quint64(0)));
    if (refusal.isEmpty() && args.size() == 4) {
        bool fromOk = false;
        bool toOk = false;
        // Equal bounds are allowed; from 100 to 50 is out of range, and so is a bound of "nan".
        const double from = args[2].toDouble(&fromOk);
        const double to = args[3].toDouble(&toOk);
        // The comparison is also false for a value that is not a number.
        if (!fromOk || !toOk)
            refusal = rcp::badArguments;
        else if (!(from <= to))
            refusal = rcp::outOfRange;
        else
            range = NTPRange(NTPTimestamp::fromUnixTime(from), NTPTimestamp::fromUnixTime(to));
    }
    if (accepted(refusal))
        queryTimeline(args[0], mode, range);
}

// Mode 0 withdraws the query for the stream, mode 1 is answered once and then forgotten, and mode
// 2 stays registered so that later changes are reported.
void SessionManager::queryTimeline(const QString& stream, int mode, const NTPRange& range)
{
    if (mode == 0) {
        const auto found = m_timelineRequests.find(stream);
        if (found == m_timelineRequests.end())
            return;
        // The request is copied and taken out of the map before its sessions are deleted, so no
        // slot can find a session that is being destroyed.
        const TimelineRequest request = found.value();
        m_timelineRequests.erase(found);
        // From the command, not from a session's signal: they can go at once.
        for (const TimelineTrack& track : request.tracks)
            delete track.session;
        return;
    }
    // A repeated query reuses the entry with its tracks. Clearing answered makes the run below
    // open new sessions, and that run releases the old ones.
    TimelineRequest& request = m_timelineRequests[stream];
    request.mode = mode;
    request.range = range;
    request.answered = false;
    doPendingTimelineRequests();
}

// Used where the session may be the sender of the signal being handled: deleting it at once would
// destroy it inside its own emit. Blocking its signals keeps it silent until the event loop
// deletes it.
void SessionManager::releaseTimelineSession(PlaybackSession* session)
{
    session->blockSignals(true);
    session->deleteLater();
}

void SessionManager::sendTimelineList(const QString& stream, const QStringList& spans)
{
    sendList(rcp::fill(rcp::timelineList, stream), spans);
}

// The arguments are not used: any new list is a reason to try again the requests that have no
// answer yet.
void SessionManager::onLocalStreamList(const QString&, const QStringList&)
{
    doPendingTimelineRequests();
}

void SessionManager::onGlobalStreamList(const QString&, const QStringList&)
{
    doPendingTimelineRequests();
}

// Opens a session for each track of every unanswered request. The answer comes later through
// playbackSessionState and onTimeLine, except for a stream without tracks, which is answered here.
void SessionManager::doPendingTimelineRequests()
{
    PlaybackInfo* directories = getPlaybackInfo();
    // A copy of the keys, because the loop may remove requests from the map while it runs.
    const QStringList streams = m_timelineRequests.keys();
    for (const QString& stream : streams) {
        const auto found = m_timelineRequests.constFind(stream);
        if (found == m_timelineRequests.constEnd() || found->answered)
            continue;
        QString bare;
        // A stream from neither recorded source gets no directory, hence no track names, and ends
        // with the empty list below.
        const int source = parseStreamSource(stream, &bare);
        const PlaybackInfo* directory = source == SourceCentral ? &directories[0]
            : source == SourceLocal                             ? &directories[1]
                                                                : nullptr;
        QStringList trackNames;
        if (directory) {
            const StreamTracks tracks = getStreamTracks(directory, bare);
            for (const QString& number : tracks.video)
                trackNames.append(QStringLiteral("%1/video:%2").arg(bare, number));
            for (const QString& number : tracks.audio)
                trackNames.append(QStringLiteral("%1/audio:%2").arg(bare, number));
        }

        // The tracks given a session in this run. It skips names listed twice and afterwards tells
        // which older tracks to drop.
        QSet<QString> opened;
        for (const QString& name : qAsConst(trackNames)) {
            if (opened.contains(name))
                continue;
            QString streamName;
            QString subStream;
            QString sessionName;
            QString host;
            quint16 port = 0;
            // A session to nowhere would never answer and hold the whole list back.
            if (!directory->getPlaybackSessionParams(name, streamName, subStream, sessionName, host, port)) {
                qWarning("%s no playback session offers %s: left out of the time line of %s", ZOL_CODE_POSITION,
                    qUtf8Printable(name), qUtf8Printable(stream));
                continue;
            }
            opened.insert(name);
            auto* session = new PlaybackSession;
            connect(session, &PlaybackSession::playbackSessionState, this, &SessionManager::playbackSessionState);
            connect(session, &PlaybackSession::onTimeLine, this, &SessionManager::onTimeLine);
            connect(session, &PlaybackSession::onUpdateTimeLine, this, &SessionManager::onUpdateTimeLine);
            // The entry is created if missing, and a session left from an earlier run is released
            // before its pointer is overwritten. Resetting the entry also clears the old pending
            // flag and ranges.
            TimelineTrack& track = m_timelineRequests[stream].tracks[name];
            if (track.session)
                releaseTimelineSession(track.session);
            track = TimelineTrack();
            track.session = session;
            // Started last: the slots identify a session by looking it up in the map, so a signal
            // sent before it was stored and connected would be lost.
            session->init(sessionName, streamName, subStream, host, port);
        }

        TimelineRequest& request = m_timelineRequests[stream];
        // Tracks that are gone, or have no session now, wait for nothing.
        for (auto track = request.tracks.begin(); track != request.tracks.end();) {
            if (opened.contains(track.key())) {
                ++track;
                continue;
            }
            releaseTimelineSession(track->session);
            track = request.tracks.erase(track);
        }
        // With no session open, no signal would ever bring an answer, so the empty list is sent
        // from here.
        if (request.tracks.isEmpty()) {
            sendTimelineList(stream, QStringList());
            // Mode 2 sends the empty list again at every run until the stream has tracks.
            if (request.mode == 1)
                m_timelineRequests.remove(stream);
        }
    }
}

// Must be called from a slot that a session's signal invoked, since it depends on sender(). It
// compares pointers only and returns false for a session that no request holds any more; the slots
// then ignore the signal.
bool SessionManager::findTimelineSender(QString* stream, QString* track)
{
    const QObject* from = sender();
    for (auto request = m_timelineRequests.cbegin(); request != m_timelineRequests.cend(); ++request) {
        for (auto entry = request->tracks.cbegin(); entry != request->tracks.cend(); ++entry) {
            if (entry->session == from) {
                *stream = request.key();
                *track = entry.key();
                return true;
            }
        }
    }
    return false;
}

void SessionManager::playbackSessionState(bool bState)
{
    QString stream;
    QString name;
    if (!findTimelineSender(&stream, &name))
        return;
    TimelineRequest& request = m_timelineRequests[stream];
    TimelineTrack& track = request.tracks[name];
    // Set before the time line is requested, because onTimeLine clears it: set afterwards, it
    // could mark a track as waiting that has already answered. A session that goes down no longer
    // holds back the other tracks.
    track.pending = bState;
    if (bState) {
        // The flag is true only for mode 2, the mode that reports later changes.
        track.session->requestTimeLine(request.mode == 2);
    } else if (request.answered) {
        // The next stream list opens the sessions again and sends the whole list anew.
        request.answered = false;
    }
}

// The list passed in is only logged. Once no track of the stream is pending, the spans are read
// from the sessions themselves through getTimeLine, and the merged list goes out in one piece.
void SessionManager::onTimeLine(const QStringList& timeline)
{
    QString stream;
    QString name;
    if (!findTimelineSender(&stream, &name))
        return;
    TimelineTrack& sent = m_timelineRequests[stream].tracks[name];
    sent.pending = false;
    qWarning("%s PlaybackSession::onIncomingPlaybackData: %s / %s %s", ZOL_CODE_POSITION,
        qUtf8Printable(sent.session->getStreamName()), qUtf8Printable(sent.session->getSubstreamId()),
        qUtf8Printable(timeline.join(QLatin1Char(' '))));
    bool waiting = false;
    for (auto request = m_timelineRequests.cbegin(); request != m_timelineRequests.cend(); ++request) {
        for (const TimelineTrack& track : request->tracks) {
            if (!track.pending)
                continue;
            qWarning("%s PlaybackSession::onIncomingPlaybackData: %s / %s pending timeline request", ZOL_CODE_POSITION,
                qUtf8Printable(track.session->getStreamName()), qUtf8Printable(track.session->getSubstreamId()));
            // Pending tracks of all requests are logged, but only those of this stream delay its
            // list. With video and audio both pending, the first answer returns below and the
            // second sends the list.
            waiting = waiting || request.key() == stream;
        }
    }
    if (waiting)
        return;

    TimelineRequest& request = m_timelineRequests[stream];
    QStringList lines;
    QString lastEnd;
    // The call also refills the ranges of each track, on which onUpdateTimeLine builds. The bounds
    // of the query apply in mode 1 only, and a span that crosses one is sent whole, not cut.
    for (const QString& text : getTimeLine(stream)) {
        NTPRange span;
        if (!parseRawSpan(text, &span) || (request.mode == 1 && !span.intersects(request.range)))
            continue;
        // For example, spans from 100.001 to 200.002 and from 200.004 to 300 give "100.00-200.00"
        // and a begin of "200.00". That equals lastEnd, so the old end is cut off and the line
        // becomes "100.00-300.00".
        const QString begin = unixText(span.begin);
        const QString end = unixText(span.end);
        // Spans that touch at this resolution stand in one line.
        if (!lines.isEmpty() && begin == lastEnd)
            lines.last() = lines.last().left(lines.last().size() - lastEnd.size()) + end;
        else
            lines.append(begin + QLatin1Char('-') + end);
        lastEnd = end;
    }
    sendTimelineList(stream, lines);
    // Keeps the next stream list from opening the sessions again; playbackSessionState takes it
    // back when a session is lost.
    request.answered = true;
    if (request.mode == 1) {
        for (const TimelineTrack& track : qAsConst(request.tracks))
            releaseTimelineSession(track.session);
        // Must stay last: the reference request is invalid after this. The sessions were released
        // above because the map holds the only pointers to them.
        m_timelineRequests.remove(stream);
    }
}

// Builds the union of all tracks as raw "begin-end" texts and, on the way, stores each track's own
// spans in its ranges. Texts that do not parse are skipped.
QStringList SessionManager::getTimeLine(const QString& stream)
{
    const auto found = m_timelineRequests.find(stream);
    if (found == m_timelineRequests.end())
        return QStringList();
    std::vector<std::pair<quint64, quint64>> spans;
    for (TimelineTrack& track : found->tracks) {
        track.ranges.clear();
        for (const QString& text : track.session->getTimeLine()) {
            NTPRange span;
            if (!parseRawSpan(text, &span))
                continue;
            track.ranges.append(span);
            spans.emplace_back(span.begin.toHostByteOrder(), span.end.toHostByteOrder());
        }
    }
    // Ordered by begin, then end, so that one pass comparing each span with the last merged one
    // finds every overlap.
    std::sort(spans.begin(), spans.end());
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    // Overlapping neighbours become one; spans that only touch stay apart.
    std::vector<std::pair<quint64, quint64>> merged;
    for (const auto& span : spans) {
        // 10-20, 15-30 and 30-40 become 10-30 and 30-40. The larger end is taken because a span
        // may lie inside the one before: 10-50 and 20-30 stay 10-50.
        if (!merged.empty() && span.first < merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    QStringList texts;
    for (const auto& span : merged)
        texts.append(QString::number(span.first) + QLatin1Char('-') + QString::number(span.second));
    return texts;
}

// Handles "begin-end:type" in raw NTP values. The change is applied to the track's own ranges
// first, and a line goes to the client only if it altered them. Text of another form, or with
// numbers too large, is dropped.
void SessionManager::onUpdateTimeLine(const QString& updateInfo)
{
    QString stream;
    QString name;
    if (!findTimelineSender(&stream, &name))
        return;
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+)\\-([0-9]+)\\:([0-9]+)")));
    const QRegularExpressionMatch match = form.match(updateInfo);
    NTPRange span;
    bool typeOk = false;
    if (!match.hasMatch() || !parseRawSpan(match.captured(1) + QLatin1Char('-') + match.captured(2), &span))
        return;
    const int type = match.captured(3).toInt(&typeOk);
    if (!typeOk)
        return;
    const NTPTimestamp& begin = span.begin;
    const NTPTimestamp& end = span.end;
    const QString update = QStringLiteral("%1-%2:%3").arg(unixText(begin), unixText(end), QString::number(type));
    TimelineRequest& request = m_timelineRequests[stream];
    // A reference into the request, so the calls below change the stored ranges that later updates
    // are compared with.
    QList<NTPRange>& ranges = request.tracks[name].ranges;

    switch (type) {
    case 0: // material before begin removed
        if (PlaybackCaches::timelineFront(&ranges, begin))
            sendMessage(rcp::fill(rcp::timelineUpdate, stream, update));
        return;
    case 1: // begin to end deleted
        if (PlaybackCaches::timelineBetween(&ranges, begin, end))
            sendMessage(rcp::fill(rcp::timelineUpdate, stream, update));
        return;
    case 2: { // begin to end added at the end
        bool changed = false;
        // A track without material takes the span as its first, provided it is not empty.
        if (ranges.isEmpty()) {
            changed = begin < end;
            if (changed)
                ranges.append(span);
        } else {
            changed = PlaybackCaches::timelineEnd(&ranges, begin, end);
        }
        if (!changed)
            return;
        // Only what no other track of the stream holds yet is new to the stream.
        const TimelineTrack* covering = nullptr;
        // Looks for another track whose last span reaches at least to begin. If none does, the
        // whole span is new to the stream and is sent as it came.
        for (auto track = request.tracks.cbegin(); track != request.tracks.cend(); ++track) {
            if (track.key() != name && !track->ranges.isEmpty() && track->ranges.last().end >= begin) {
                covering = &track.value();
                break;
            }
        }
        if (!covering) {
            sendMessage(rcp::fill(rcp::timelineUpdate, stream, update));
            return;
        }
        // If audio adds 100 to 110 and the video ends at 106, only 106 to 110 is reported. If the
        // video already reaches 110, nothing is sent, though the audio ranges have grown.
        const NTPTimestamp coveredUntil = covering->ranges.last().end;
        if (coveredUntil < end)
            sendMessage(rcp::fill(rcp::timelineUpdate, stream,
                QStringLiteral("%1-%2:2").arg(unixText(coveredUntil), unixText(end))));
        return;
    }
    default:
        return;
    }
}

} // namespace workstation
