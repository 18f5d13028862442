#include "PlaybackCaches.h"

#include <QStringList>

#include <list>

namespace {

const NTPTimestamp kRawOne = NTPTimestamp::fromRawHostByteOrder(1);
const NTPTimestamp kRawLast = NTPTimestamp::fromRawHostByteOrder(Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
const NTPTimestamp kRawBeforeLast = NTPTimestamp::fromRawHostByteOrder(Q_UINT64_C(0xFFFFFFFFFFFFFFFE));

// Plain intersects() is true for an empty range that lies inside the other one.
bool overlaps(const NTPRange& a, const NTPRange& b)
{
    return !a.isEmpty() && !b.isEmpty() && a.intersects(b);
}

// The holes of the combined ranges between raw 1 and the last-but-one raw value.
std::list<NTPRange> complement(std::list<NTPRange> ranges)
{
    combineRanges(&ranges);
    ranges.emplace_front(NTPTimestamp(), kRawOne);
    ranges.emplace_back(kRawBeforeLast, kRawLast);
    combineRanges(&ranges);
    std::list<NTPRange> holes;
    gapsFromCombinedRanges(ranges, &holes);
    return holes;
}

// The combined ranges without the span cut out.
std::list<NTPRange> withoutSpan(const std::list<NTPRange>& ranges, const NTPRange& cut)
{
    std::list<NTPRange> holes = complement(ranges);
    holes.push_back(cut);
    combineRanges(&holes);
    std::list<NTPRange> result;
    gapsFromCombinedRanges(holes, &result);
    return result;
}

template <typename T> bool replaceIfDifferent(QList<T>* cache, const QList<T>& result)
{
    if (*cache == result)
        return false;
    *cache = result;
    return true;
}

QList<NTPRange> toQList(const std::list<NTPRange>& ranges)
{
    QList<NTPRange> list;
    for (const NTPRange& r : ranges)
        list.append(r);
    return list;
}

std::list<NTPRange> rangesOf(const QList<PlaybackProtectionEntry>& protections)
{
    std::list<NTPRange> ranges;
    for (const PlaybackProtectionEntry& p : protections)
        ranges.push_back(p.range);
    return ranges;
}

// Describes each span with the entry's text (where it covers the span) followed by the texts of
// the previous entries that cover it, every text once.
QList<PlaybackProtectionEntry> describe(const std::list<NTPRange>& spans,
    const PlaybackProtectionEntry& entry, const QList<PlaybackProtectionEntry>& previous)
{
    QList<PlaybackProtectionEntry> result;
    for (const NTPRange& span : spans) {
        QStringList texts;
        if (overlaps(entry.range, span) && !entry.description.isEmpty())
            texts.append(entry.description);
        for (const PlaybackProtectionEntry& p : previous) {
            if (overlaps(p.range, span) && !p.description.isEmpty())
                texts.append(p.description);
        }
        texts.removeDuplicates();
        result.append(PlaybackProtectionEntry(span, texts.join(QLatin1Char(','))));
    }
    return result;
}

} // namespace

bool PlaybackCaches::timelineFront(QList<NTPRange>* timeline, const NTPTimestamp& begin)
{
    bool removed = false;
    for (auto it = timeline->begin(); it != timeline->end();) {
        if (it->end < begin) {
            it = timeline->erase(it);
            removed = true;
            continue;
        }
        if (it->inRange(begin)) {
            it->begin = begin;
            return true;
        }
        // After begin, or ending exactly there: kept.
        ++it;
    }
    return removed;
}

bool PlaybackCaches::timelineBetween(
    QList<NTPRange>* timeline, const NTPTimestamp& begin, const NTPTimestamp& end)
{
    const std::list<NTPRange> ranges(timeline->begin(), timeline->end());
    return replaceIfDifferent(timeline, toQList(withoutSpan(ranges, NTPRange(begin, end))));
}

bool PlaybackCaches::timelineEnd(
    QList<NTPRange>* timeline, const NTPTimestamp& begin, const NTPTimestamp& end)
{
    // Nothing is known to extend yet; an empty span adds nothing (and must not shorten the last range).
    if (timeline->isEmpty() || !(begin < end))
        return false;
    NTPRange& last = timeline->last();
    if (last.end == begin) {
        last.end = end;
        return true;
    }
    if (begin > last.end) {
        timeline->append(NTPRange(begin, end));
        return true;
    }
    std::list<NTPRange> ranges(timeline->begin(), timeline->end());
    ranges.emplace_back(begin, end);
    combineRanges(&ranges);
    return replaceIfDifferent(timeline, toQList(ranges));
}

bool PlaybackCaches::protectionAdd(
    QList<PlaybackProtectionEntry>* protections, const PlaybackProtectionEntry& entry)
{
    std::list<NTPRange> ranges = rangesOf(*protections);
    ranges.push_back(entry.range);
    combineRanges(&ranges);
    return replaceIfDifferent(protections, describe(ranges, entry, *protections));
}

bool PlaybackCaches::protectionDel(
    QList<PlaybackProtectionEntry>* protections, const PlaybackProtectionEntry& entry)
{
    const std::list<NTPRange> spans = withoutSpan(rangesOf(*protections), entry.range);
    return replaceIfDifferent(protections, describe(spans, entry, *protections));
}
