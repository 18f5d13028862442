// The unit path of the export script: mixing of multi-track A-law lines, then per unit the audio
// offset, the line's range, muting, pauses, held-back audio and the A-law filler.
#include "RcpExportScript.h"

#include "DateTimeExt.h"
#include "ExportG711.h"
#include "ExportNames_p.h"
#include "RcpExportStream.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

// Turns a span into a payload offset: 20 ms is 160 bytes, at one byte per sample.
constexpr quint64 kBytesPerMsMixed = 8; // A-law at 8000 Hz
constexpr quint64 kLongPauseMs = 60000;
// At 8 bytes per millisecond such a piece is 4,800,000 bytes.
constexpr quint64 kSilencePieceMs = 600000;
constexpr uchar kALawSilence = 0x55;

QString timeText(const NTPTimestamp& t)
{
    return DateTimeExt::clockText(t.toDateTime().toTimeSpec(Qt::UTC).time());
}

QString rangeText(const NTPTimestamp& begin, const NTPTimestamp& end)
{
    return QStringLiteral("[%1, %2]").arg(timeText(begin), timeText(end));
}

} // namespace

// Sorts arriving units onto two paths: A-law of a multi-track line is queued per sub-stream until
// runMixingLoop can combine the tracks, and other units go straight to slotNextUnitArrivedMixed.
void RcpExportScript::slotNextUnitArrived(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
    const QString& curStreamId, const QString& curSubStreamId, bool mute, bool pint, int speed, const QString& sdp,
    const NTPTimestamp& begin, const NTPTimestamp& end, const SharedPoolBuffer& data)
{
    // This constructor copies the bytes, so a unit may wait in a queue longer than the pool buffer
    // lives.
    const QByteArray payload(data.getBuffer(), data.getBufferSize());
    _UNIT_ENTRY unit { scriptPosMS, scriptTimeMS, scriptLine, curStreamId, curSubStreamId, mute, pint, speed, sdp,
        begin, end, payload };
    const bool endOfStream = unit.isEndOfStream();
    if (endOfStream)
        qDebug().noquote() << prefix("slotNextUnitArrived")
                + QStringLiteral("(END_OF_STREAM: %1, %2, %3, %4, %5, %6, %7)")
                      .arg(scriptPosMS)
                      .arg(scriptTimeMS)
                      .arg(scriptLine)
                      .arg(curStreamId, curSubStreamId, timeText(begin), timeText(end));

    ZOL_EXPORT_MEDIA_TYPE mediaType = EXPORT_MEDIA_NONE;
    if (!sdp.isEmpty()) {
        bool isAudio = false;
        AVCodecID codecId = AV_CODEC_ID_NONE;
        unsigned clockRate = 0;
        float frameRate = 0.0f;
        if (!RcpExportStream::analyseSDP(sdp, mediaType, isAudio, codecId, clockRate, frameRate))
            qWarning().noquote() << QStringLiteral("RcpExportScript::slotNextUnitArrived<%1:%2>() Analyse sdp failed")
                                        .arg(curStreamId, curSubStreamId);
    }
    const bool hasPayload = !payload.isEmpty() && end > begin;
    // A unit with no SDP, or with an encoding analyseSDP does not know, leaves mediaType at
    // EXPORT_MEDIA_NONE and stays on the queueing path. End markers may come that way and must
    // reach their queue.
    if (!downloader_.isMultiTrackAudioStream(scriptLine)
        || (mediaType != EXPORT_MEDIA_NONE && mediaType != EXPORT_MEDIA_PCMA)) {
        if (hasPayload)
            slotNextUnitArrivedMixed(scriptPosMS, scriptTimeMS, scriptLine, curStreamId, curSubStreamId, mute, pint,
                speed, sdp, begin, end, payload);
        return;
    }
    // An end marker is kept although it has no payload: its place in the queue lets the other
    // sub-streams go on without this one.
    if (!hasPayload && !endOfStream)
        return;
    subStreamQueues_[curSubStreamId].push_back(std::move(unit));
    runMixingLoop(scriptLine);
}

// Each pass looks at the two earliest front units, a and b. If they do not meet, a goes out as it
// is. If they do, a is mixed into b, and b stays queued with the joint span, so that a third track
// can be mixed into it on a later pass. The loop ends when too few sub-streams have a unit queued.
void RcpExportScript::runMixingLoop(quint16 scriptLine, bool drain)
{
    for (;;) {
        // Front units by begin; of equal begins the later inserted comes after.
        std::multimap<quint64, std::list<_UNIT_ENTRY>*> order;
        // Built anew on each pass, because a merge changes the begin of a front unit and a pop
        // brings up another one.
        for (auto& entry : subStreamQueues_)
            if (!entry.second.empty())
                order.emplace(entry.second.front().begin.toHostByteOrder(), &entry.second);
        // A unit leaves only when every sub-stream of the line has one queued (an ended one its
        // marker), or when the queues are drained.
        if (order.empty() || (!drain && (order.size() <= 1 || int(order.size()) < downloader_.getNumOfSubStreams(scriptLine))))
            return;
        auto next = order.begin();
        std::list<_UNIT_ENTRY>* queueA = next->second;
        _UNIT_ENTRY& a = queueA->front();
        // A unit without a span is an end marker. While draining it is thrown away, so that units
        // behind it get their turn; otherwise it stays and goes on counting as its sub-stream's
        // entry.
        if (!(a.end > a.begin)) {
            if (!drain)
                return; // only markers are left at the front
            queueA->pop_front();
            continue;
        }
        // Drained alone: the other tracks are silence there.
        const bool alone = ++next == order.end();
        // With a single queue left, b is the same unit as a, so the test for alone has to come
        // before anything that compares or changes the two.
        std::list<_UNIT_ENTRY>* queueB = alone ? queueA : next->second;
        _UNIT_ENTRY& b = queueB->front();

        if (alone || !NTPRange(a.begin, a.end).intersects(NTPRange(b.begin, b.end))) {
            qDebug().noquote() << QStringLiteral("UNMIXED: ") + rangeText(a.begin, a.end);
            // Moved out before the pop, because a refers to the list element that the pop
            // destroys.
            const _UNIT_ENTRY unit = std::move(a);
            queueA->pop_front();
            // Whatever track the unit came from, it goes on as audio:0, so that mixed and unmixed
            // stretches land in one output stream.
            slotNextUnitArrivedMixed(unit.scriptPosMS, unit.scriptTimeMS, unit.scriptLine, unit.streamId,
                QStringLiteral("audio:0"), unit.mute, unit.pint, unit.speed, unit.sdp, unit.begin, unit.end, unit.data);
            continue;
        }

        qDebug().noquote() << QStringLiteral("INTERSECTION: ") + rangeText(a.begin, a.end) + rangeText(b.begin, b.end);
        // Example: a covers 0 to 100 ms and b 40 to 60 ms, so before is 320, inside 160 and after
        // 320 bytes. Bytes 480 to 799 of a move to the end of b, and a keeps 480. With the ends
        // swapped, a covers 0 to 60 ms and b 40 to 100 ms, which is the plain staggered case
        // handled below.
        if (b.end < a.end) {
            // b lies inside a: b takes a's tail, so that the mix below covers the union.
            const quint64 before = kBytesPerMsMixed * (b.begin - a.begin).toMilliseconds();
            const quint64 inside = kBytesPerMsMixed * (b.end - b.begin).toMilliseconds();
            const quint64 after = kBytesPerMsMixed * (a.end - b.end).toMilliseconds();
            if (after > 0) {
                const quint64 size = quint64(a.data.size());
                const quint64 from = before + inside;
                if (from < size)
                    b.data.append(a.data.constData() + from, int(std::min(after, size - from)));
                a.data.chop(int(std::min(after, size)));
            }
            // The ends are swapped even when after is 0, as the times can differ by less than a
            // millisecond with no byte to move.
            std::swap(a.end, b.end);
        }
        // The offset in a at which b begins. In the example above head is 320 and overlap 160, so
        // bytes 320 to 479 of a are added to the first 160 of b.
        const quint64 head = kBytesPerMsMixed * (b.begin - a.begin).toMilliseconds();
        const quint64 overlap = kBytesPerMsMixed * (a.end - b.begin).toMilliseconds();
        qDebug().noquote() << QStringLiteral("MIX: ") + rangeText(b.begin, a.end);
        if (overlap > 0 && a.end > b.begin) {
            const quint64 count = std::min(overlap, quint64(b.data.size()));
            const quint64 aSize = quint64(a.data.size());
            // A-law codes are logarithmic and cannot be added, so both samples are made linear
            // first. The clamp keeps loud passages from wrapping round: 20000 + 20000 becomes
            // 32767. Where the payload of a is too short, b's sample stands alone.
            for (quint64 i = 0; i < count; ++i) {
                int sample = Export::_G711_ALaw2Linear(uchar(b.data.at(int(i))));
                if (head + i < aSize)
                    sample = std::clamp(sample + Export::_G711_ALaw2Linear(uchar(a.data.at(int(head + i)))), -32768, 32767);
                b.data[int(i)] = char(Export::_G711_Linear2ALaw(short(sample)));
            }
        }
        // Has to follow the mixing, whose indexes count from b's old begin. In the example the 320
        // bytes put in front bring b to 800 bytes, covering 0 to 100 ms.
        b.data.prepend(a.data.left(int(std::min(head, quint64(a.data.size())))));
        b.begin = a.begin;
        queueA->pop_front();
    }
}

// Empties the queues when no further units are to be waited for. Markers alone do not start a
// drain; they are just cleared at the end.
void RcpExportScript::drainMixingQueues()
{
    int queued = 0;
    quint16 line = 0;
    for (const auto& entry : subStreamQueues_) {
        for (const _UNIT_ENTRY& unit : entry.second) {
            if (unit.end > unit.begin && !unit.data.isEmpty()) {
                ++queued;
                // Serves the log alone: a drain does not ask for the line's number of sub-streams,
                // and units go out with their own scriptLine.
                line = unit.scriptLine;
            }
        }
    }
    if (queued > 0) {
        qWarning().noquote() << prefix("drainMixingQueues")
                + QStringLiteral("(): %1 queued A-law units of line %2 written, a track without units counted as silence")
                      .arg(queued)
                      .arg(line);
        runMixingLoop(line, true);
    }
    subStreamQueues_.clear();
}

// Takes a unit through steps whose order matters: the range must be known before pauses are
// measured and held-back audio is released, and silence or held audio must be written before the
// unit that follows it in time. b and e carry the times with the audio offset, while mixedUnitTap_
// sees them without it.
void RcpExportScript::slotNextUnitArrivedMixed(quint64 scriptPosMS, quint64 scriptTimeMS, quint16 scriptLine,
    const QString& curStreamId, const QString& curSubStreamId, bool mute, bool pint, int speed,
    const QString& sdp, const NTPTimestamp& begin, const NTPTimestamp& end, const QByteArray& data)
{
    if (mixedUnitTap_)
        mixedUnitTap_(_UNIT_ENTRY { scriptPosMS, scriptTimeMS, scriptLine, curStreamId, curSubStreamId, mute, pint,
            speed, sdp, begin, end, data });
    NTPTimestamp b = begin;
    NTPTimestamp e = end;
    const bool isAudio = curSubStreamId.contains(QLatin1String("audio:"));
    const bool isVideo = curSubStreamId.contains(QLatin1String("video:"));
    // Both ends move by the same amount, so the unit keeps its length; video times stay as they
    // are.
    if (isAudio && staticAudioOffset_ != NTPTimestamp()) {
        b += staticAudioOffset_;
        e += staticAudioOffset_;
    }
    currentLine_ = scriptLine;
    if (curStreamId != currentStreamName_) {
        qDebug().noquote() << prefix("slotNextUnitArrivedMixed")
                + QStringLiteral("(): stream name changed from %1 to %2").arg(currentStreamName_, curStreamId);
        currentStreamName_ = curStreamId;
    }
    const NTPRange lineRange = downloader_.getRangeOfScriptLine(scriptLine);
    // An unset start time means that a new output file begins. handlePause clears it after closing
    // a file, so the next unit to arrive sets it again, from the begin of its line and not from
    // its own.
    if (fileStartTime_ == NTPTimestamp()) {
        fileStartTime_ = lineRange.begin;
        fileStartPosition_ = scriptPosMS;
        fileStreamName_ = curStreamId;
    }
    // On a line with video the range waits for a video unit, because the first picture decides
    // where the file starts. Audio that comes earlier is held back further down.
    if (currentRange_.isEmpty()) {
        const bool lineHasVideo = downloader_.hasVideo(scriptLine);
        if (!lineHasVideo || isVideo) {
            currentRange_ = lineHasVideo ? NTPRange(b, lineRange.end) : lineRange;
            // The first video frame may begin a little before its line; one that claims to begin
            // further before it than the line lasts would put that much silence before the audio.
            if (lineHasVideo && b < lineRange.begin && lineRange.begin - b > lineRange.end - lineRange.begin) {
                qWarning().noquote() << prefix("slotNextUnitArrivedMixed")
                        + QStringLiteral("(): unit %1 - %2 begins long before its line's range %3 - %4: the "
                                         "range begins with the line")
                              .arg(b.toString(false), e.toString(false), lineRange.begin.toString(false),
                                  lineRange.end.toString(false));
                currentRange_ = lineRange;
            }
            qDebug("RcpExportScript::slotNextUnitArrivedMixed() : curentRange_: start=%s end=%s",
                qUtf8Printable(currentRange_.begin.toString(false)), qUtf8Printable(currentRange_.end.toString(false)));
        }
    }

    // Muted audio is dropped here once there is a video:0 stream, before it can count for a pause
    // or be written. If the sub-stream has no stream yet, value() gives null and just the unit is
    // dropped.
    if (mute && streams_.contains(QStringLiteral("video:0")) && curSubStreamId.contains(QLatin1String("audio"), Qt::CaseInsensitive)) {
        RcpExportStream* stream = streams_.value(curSubStreamId);
        if (stream && !stream->ignored_) {
            qDebug().noquote() << prefix("slotNextUnitArrivedMixed")
                    + QStringLiteral("(): Ignore sub stream '%1' curSubStreamId [mute]").arg(curSubStreamId);
            stream->ignored_ = true;
        }
        return;
    }

    if (pint) {
        RcpExportStream* stream = getStream(curSubStreamId, currentRange_);
        if (stream->mediaType_ == EXPORT_MEDIA_PCMA && stream->codecId_ == AV_CODEC_ID_PCM_ALAW)
            handlePause(scriptPosMS, scriptTimeMS, curStreamId, curSubStreamId, sdp, b, e);
    }

    if (!currentRange_.isEmpty()) {
        // Held audio is older than the present unit and goes first, or the stream would receive
        // its units out of order.
        if (!heldBack_.empty())
            writeHeldBack(currentRange_);
    } else if (isAudio) {
        // The times kept are b and e, with the offset already added, so writeHeldBack must not add
        // it again.
        _UNIT_ENTRY held;
        held.scriptPosMS = scriptPosMS;
        held.scriptTimeMS = scriptTimeMS;
        held.sdp = sdp;
        held.begin = b;
        held.end = e;
        held.data = data;
        heldBack_[curSubStreamId].push_back(std::move(held));
        return;
    } else {
        // A unit that is not audio ends the waiting even if the range is still empty; the held
        // audio then gets that empty range.
        writeHeldBack(currentRange_);
    }

    if (!isAudio && downloader_.hasAudioVideo(scriptLine)) {
        // A-law that has not started yet: silence up to here, so the track keeps its place.
        // Not where audio has come already: a stream that skipped a unit before its range would
        // take the filler as its start and the real audio of the same time after it.
        for (auto it = streams_.cbegin(); it != streams_.cend(); ++it) {
            // The stream's own lastSdp_ is passed, since the SDP at hand belongs to a unit that is
            // not audio. As filler the silence leaves hasData_ false, so later video units go on
            // extending it until audio is offered.
            RcpExportStream* stream = it.value();
            if (stream->mediaType_ == EXPORT_MEDIA_PCMA && !stream->hasData_ && audioOffered_.count(it.key()) == 0)
                writeSilence(stream, scriptPosMS, scriptTimeMS, stream->lastSdp_, b, e, (e - b).toMilliseconds(), true);
        }
    }

    // Noted before onUnit and whether or not the stream takes the unit, because the filler must
    // stop as soon as audio has come.
    if (isAudio)
        audioOffered_.insert(curSubStreamId);
    // Asked for afresh, since handlePause may have released the streams.
    RcpExportStream* stream = getStream(curSubStreamId, currentRange_);
    if (!stream->onUnit(scriptPosMS, scriptTimeMS, sdp, b, e, data, false))
        qWarning().noquote() << prefix("slotNextUnitArrivedMixed") + QStringLiteral("(): Data discarded");
    if (curSubStreamId == QLatin1String("video:0") || curSubStreamId == QLatin1String("audio:0"))
        recordScriptPosition(scriptPosMS, b);
}

// Measures the gap between lastAudioEnd_ and the new unit and fills it or starts a new file; the
// caller writes the unit itself afterwards. Example: audio ended at 10.000 s and the unit covers
// 10.500 to 10.520 s, so 500 ms of silence are written and lastAudioEnd_ becomes 10.520 s.
void RcpExportScript::handlePause(quint64 scriptPosMS, quint64 scriptTimeMS, const QString& curStreamId,
    const QString& curSubStreamId, const QString& sdp, const NTPTimestamp& b, const NTPTimestamp& e)
{
    const char* function = "slotNextUnitArrivedMixed";
    // With no earlier audio there is nothing to measure from, so the first unit just sets the
    // mark.
    if (lastAudioEnd_ == NTPTimestamp()) {
        lastAudioEnd_ = e;
        return;
    }
    if (b < lastAudioEnd_) {
        // Overlapping audio is no pause: taken modulo 2^64 it would look like an endless one.
        lastAudioEnd_ = std::max(lastAudioEnd_, e);
        return;
    }
    const quint64 gap = (b - lastAudioEnd_).toMilliseconds();
    RcpExportStream* stream = getStream(curSubStreamId, currentRange_);
    if (gap == 0) {
        lastAudioEnd_ = e;
    } else if (gap < kLongPauseMs) {
        qDebug().noquote() << prefix(function) + QStringLiteral("(): %1 ms silence samples inserted.").arg(gap);
        writeSilence(stream, scriptPosMS, scriptTimeMS, sdp, lastAudioEnd_, b, gap, false);
        // A lone stream can be cut at a long pause. With other streams present the last branch
        // fills the pause instead, so that this track keeps its place beside them.
        lastAudioEnd_ = e;
    } else if (streams_.size() == 1) {
        qDebug().noquote() << prefix(function)
                + QStringLiteral("(): %1 ms pause detected -> it's too big for silence sample insertign -> create new export file.")
                      .arg(gap);
        QString name;
        // The new file is named from the position and start time of the part now ending, so this
        // comes before those fields are changed.
        createFilePathName(basename_, name, filepath_, scriptPosMS - fileStartPosition_, fileStreamName_,
            fileStartTime_, QStringLiteral("wav"));
        stream->ignored_ = true;
        if (!writeWavFile(stream, name))
            fileFailed(function, "Creating export file failed");
        releaseStreams();
        lastAudioEnd_ = NTPTimestamp();
        fileStartTime_ = NTPTimestamp();
        // The range now begins with this unit. Left as it was, the new stream would put silence
        // for the whole pause before its first unit.
        currentRange_ = NTPRange(b, currentRange_.end);
        heldBack_.clear();
        fileStartPosition_ = scriptPosMS;
        fileStreamName_ = curStreamId;
    } else {
        // Pieces of at most ten minutes, so that no buffer holds more.
        NTPTimestamp t = lastAudioEnd_;
        // A gap of 1,500,000 ms gives pieces of 600,000, 600,000 and 300,000 ms. The last piece
        // ends exactly at b, so no rounding is left between silence and audio.
        for (quint64 remaining = gap; remaining > 0; remaining = (b - t).toMilliseconds()) {
            const bool last = remaining <= kSilencePieceMs;
            const NTPTimestamp pieceEnd = last ? b : NTPTimestamp::fromMilliseconds(t.toMilliseconds() + kSilencePieceMs);
            writeSilence(stream, scriptPosMS, scriptTimeMS, sdp, t, pieceEnd, last ? remaining : kSilencePieceMs, false);
            t = pieceEnd;
            if (last)
                break;
        }
        qDebug().noquote() << prefix(function) + QStringLiteral("(): %1 ms silence samples inserted.").arg(gap);
        lastAudioEnd_ = e;
    }
}

// Sends silence through onUnit like real A-law, so that it is decoded and encoded the same way.
// The tap is told before anything can fail.
void RcpExportScript::writeSilence(RcpExportStream* stream, quint64 scriptPosMS, quint64 scriptTimeMS,
    const QString& sdp, const NTPTimestamp& from, const NTPTimestamp& to, quint64 ms, bool filler)
{
    if (silenceTap_)
        silenceTap_(from, to, ms, filler);
    // One byte per sample: 500 ms at a clockRate_ of 8000 are 4000 bytes. A count of 0, or one
    // beyond the int size of a QByteArray, is not written and is logged as discarded.
    const quint64 bytes = ms * (stream->clockRate_ / 1000);
    const bool written = bytes > 0 && bytes <= quint64(std::numeric_limits<int>::max())
        && stream->onUnit(scriptPosMS, scriptTimeMS, sdp, from, to, QByteArray(int(bytes), char(kALawSilence)), filler);
    if (!written)
        qWarning().noquote() << prefix("slotNextUnitArrivedMixed") + QStringLiteral("(): Data discarded");
}

// Hands over the waiting audio in order of arrival within each sub-stream. Marking the sub-stream
// as offered keeps the silence filler away from it even if its units are refused.
void RcpExportScript::writeHeldBack(const NTPRange& range)
{
    for (const auto& entry : heldBack_) {
        audioOffered_.insert(entry.first);
        RcpExportStream* stream = getStream(entry.first, range);
        for (const _UNIT_ENTRY& unit : entry.second)
            if (!stream->onUnit(unit.scriptPosMS, unit.scriptTimeMS, unit.sdp, unit.begin, unit.end, unit.data, false))
                qWarning().noquote() << prefix("slotNextUnitArrivedMixed") + QStringLiteral("(): Data discarded");
    }
    heldBack_.clear();
}
