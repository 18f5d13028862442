// Ring size control of the record sink: deletes a track's oldest media files by free space or age,
// with their index entries, around the protections of the track.
#include "RECORDSink.h"

#include "FileHandler.h"
#include "IndexLog_p.h"
#include "IndexRecordSession.h"
#include "RecordSink_p.h"
#include "TagSession.h"
#include "TrackThread_p.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>
#include <mutex>

using RecordSinkText::time;

namespace {

// Deletes the oldest media files of a track and then the index entries that no longer have
// material. checkAndAdjustRingSize reads the statistics under the queue lock and chooses a space
// pass, which deletes a number of files when the disk runs low, or an age pass, which deletes what
// is older than the ring time. After the lock is released, a RingWalk goes through the year,
// month, day and hour directories and skips protected files. A second walk finds the oldest
// unprotected file left, and cleanUpIndex removes entries up to that point, leaving out the
// protected ranges.
std::mutex s_observerMutex;
// Shared by all sinks, and therefore read and written under s_observerMutex.
RecordSinkRingCheck::Observer s_observer;

// A year, month, day or hour directory name as its number; -1 for anything else.
int directoryNumber(const QString& name)
{
    bool ok = false;
    const int number = name.toInt(&ok, 10);
    // The length limit rejects longer names even if they are numeric: "2024" gives 2024 and "07"
    // gives 7, but "02024" gives -1.
    return ok && number >= 0 && name.size() <= 4 ? number : -1;
}

// Subdirectories (or the files ending in suffix) in name order, case ignored; symbolic links are
// never listed, so the walk never follows one.
QStringList listing(const QString& directory, bool files, const QString& suffix = QString())
{
    const QDir dir(directory);
    const QDir::Filters filters = (files ? QDir::Files : QDir::Dirs) | QDir::NoDotAndDotDot | QDir::NoSymLinks
        | QDir::Hidden | QDir::System;
    // The order is that of text, so oldest first depends on zero-padded names: "09" sorts before
    // "10", but "9" would sort after it.
    QStringList names = dir.entryList(filters, QDir::Name | QDir::IgnoreCase);
    if (files) {
        QStringList matching;
        for (const QString& name : qAsConst(names)) {
            // The three extra characters are the two minute digits and the dot. fileMinute indexes
            // into the name without checking its length and relies on this.
            if (name.endsWith(suffix) && name.size() >= suffix.size() + 3)
                matching << name;
        }
        names = matching;
    }
    return names;
}

// rmdir fails on a directory that is not empty, so callers may try this on any level without
// looking first; the result is ignored on purpose of that use.
void removeDirectory(const QString& path)
{
    QDir().rmdir(QFileInfo(path).absoluteFilePath());
}

// The minute of a media file name: the two digits before "." and the stream name; -1 otherwise.
int fileMinute(const QString& name, const QString& streamSuffix)
{
    // Counts from the end of the name: for "0715.abc" and the suffix "abc" the digits start at 8 -
    // 3 - 3 = 2, which gives "15", and the dot is at index 4.
    const QString digits = name.mid(name.size() - streamSuffix.size() - 3, 2);
    if (name.at(name.size() - streamSuffix.size() - 1) != QLatin1Char('.') || digits.size() != 2
        || !digits.at(0).isDigit() || !digits.at(1).isDigit() || digits.at(0).unicode() > '9'
        || digits.at(1).unicode() > '9')
        return -1;
    return digits.toInt();
}

// Callers check the date, hour and minute ranges beforehand; an invalid date would give no usable
// timestamp.
NTPTimestamp utcTime(int year, int month, int day, int hour, int minute)
{
    return NTPTimestamp::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC));
}

// The cutoff as UTC fields, so that it can be compared with directory numbers level by level
// without building a timestamp for each directory.
struct Cutoff
{
    int year;
    int month;
    int day;
    int hour;
    int minute;
};

Cutoff split(const NTPTimestamp& t)
{
    const QDateTime utc = t.toDateTime();
    const QDate date = utc.date();
    return { date.year(), date.month(), date.day(), utc.time().hour(), utc.time().minute() };
}

} // namespace

namespace RecordSinkRingCheck {

void setObserver(Observer observer)
{
    std::lock_guard<std::mutex> locker(s_observerMutex);
    s_observer = std::move(observer);
}

} // namespace RecordSinkRingCheck

// One call's walk over the hour directories of a track, oldest first.
class RingWalk
{
public:
    RingWalk(RECORDSink* sink, IndexRecordSession* index, const QString& root, const QString& streamSuffix,
        int period, const NTPTimestamp& cutoff, const QList<_PROTECTION_ENTRY>& protections, bool spacePass,
        int filesToDelete)
        : m_sink(sink)
        , m_index(index)
        , m_root(root)
        , m_suffix(streamSuffix)
        , m_period(period)
        , m_cutoff(split(cutoff))
        , m_cutoffTime(cutoff)
        , m_protections(protections)
        , m_spacePass(spacePass)
        , m_left(filesToDelete)
    {
    }

    // Deletes what is due; stops where the pass ends.
    void run();
    // The begin of the oldest media file still on disk whose span no single protection covers
    // whole (a file kept for a protection that only touches it still holds entries outside it),
    // when it begins before the cutoff; the cutoff otherwise.
    NTPTimestamp oldestUnprotectedBegin() const;

    // Files still owed by a space pass, and 0 for an age pass; cleanUpIndex uses it in its log
    // messages.
    int left() const { return m_spacePass ? m_left : 0; }

    int deleted = 0;
    // The hour of the last due file looked at, including files that were protected or could not be
    // removed.
    NTPTimestamp lastCandidateHour;

private:
    enum class Step { Go, Stop };
    // The hour directories in time order, each with its date; entered decides what is walked.
    template <typename Visit>
    Step forEachHour(bool onlyDue, bool removeEmpty, Visit visit) const;
    Step walkHour(const QString& path, int year, int month, int day, int hour, bool earlierDay);
    // The file must lie inside one protection from begin to end. Two protections that cover it
    // only together do not count, even if they meet in the middle.
    bool whollyProtected(const NTPTimestamp& begin, const NTPTimestamp& end) const
    {
        for (const _PROTECTION_ENTRY& entry : m_protections) {
            if (!(begin < entry.range.begin) && !(entry.range.end < end))
                return true;
        }
        return false;
    }

    RECORDSink* m_sink;
    IndexRecordSession* m_index;
    QString m_root;
    QString m_suffix;
    int m_period;
    Cutoff m_cutoff;
    NTPTimestamp m_cutoffTime;
    // Held by reference, so the list must outlive the walk.
    const QList<_PROTECTION_ENTRY>& m_protections;
    bool m_spacePass;
    int m_left;
};

// Visits hour directories in name order until visit returns Stop. With onlyDue, directories after
// the cutoff are skipped: for a cutoff on 5 March at 14:20, hour 23 of 20 February is visited,
// hour 14 of 5 March too, but hour 15 is not. The cutoff hour itself is included, and the visitor
// has to check the minutes. With removeEmpty, levels without subdirectories are removed on the
// way.
template <typename Visit>
RingWalk::Step RingWalk::forEachHour(bool onlyDue, bool removeEmpty, Visit visit) const
{
    const Cutoff& c = m_cutoff;
    const QStringList years = listing(m_root, false);
    if (years.isEmpty() && removeEmpty)
        removeDirectory(m_root);
    for (const QString& yearName : years) {
        const int year = directoryNumber(yearName);
        if (year < 1 || (onlyDue && year > c.year))
            continue;
        const QString yearPath = m_root + QLatin1Char('/') + yearName;
        const QStringList months = listing(yearPath, false);
        if (months.isEmpty() && removeEmpty)
            removeDirectory(yearPath);
        bool walked = false;
        for (const QString& monthName : months) {
            const int month = directoryNumber(monthName);
            // A later month is out of reach just in the cutoff year; December of an earlier year
            // is still due when the cutoff is in March.
            if (month < 1 || (onlyDue && month > c.month && year >= c.year))
                continue;
            const QString monthPath = yearPath + QLatin1Char('/') + monthName;
            const QStringList days = listing(monthPath, false);
            if (days.isEmpty() && removeEmpty)
                removeDirectory(monthPath);
            for (const QString& dayName : days) {
                const int day = directoryNumber(dayName);
                const bool earlierMonth = year < c.year || (year == c.year && month < c.month);
                if (day < 1 || !QDate::isValid(year, month, day) || (onlyDue && day > c.day && !earlierMonth))
                    continue;
                const QString dayPath = monthPath + QLatin1Char('/') + dayName;
                const QStringList hours = listing(dayPath, false);
                if (hours.isEmpty() && removeEmpty)
                    removeDirectory(dayPath);
                const bool earlierDay = earlierMonth || (year == c.year && month == c.month && day < c.day);
                for (const QString& hourName : hours) {
                    const int hour = directoryNumber(hourName);
                    if (hour < 0 || hour > 23 || (onlyDue && hour > c.hour && !earlierDay))
                        continue;
                    const int before = deleted;
                    const Step step = visit(dayPath + QLatin1Char('/') + hourName, year, month, day, hour, earlierDay);
                    // Tidies up from the inside out, since a parent can become empty only after
                    // its child is gone. The name lists were read beforehand, so removing
                    // directories does not disturb the loops. The year directory waits until its
                    // months are done or the walk stops.
                    if (deleted > before) {
                        walked = true;
                        removeDirectory(dayPath + QLatin1Char('/') + hourName);
                        removeDirectory(dayPath);
                        removeDirectory(monthPath);
                    }
                    if (step == Step::Stop) {
                        if (walked)
                            removeDirectory(yearPath);
                        return Step::Stop;
                    }
                }
            }
        }
        if (walked)
            removeDirectory(yearPath);
    }
    return Step::Go;
}

void RingWalk::run()
{
    // A space pass with no files to delete does not walk at all, whereas an age pass has no count
    // and always does.
    if (!m_spacePass || m_left > 0)
        forEachHour(true, true, [this](const QString& path, int y, int m, int d, int h, bool earlierDay) {
            return walkHour(path, y, m, d, h, earlierDay);
        });
}

RingWalk::Step RingWalk::walkHour(const QString& path, int year, int month, int day, int hour, bool earlierDay)
{
    const QStringList files = listing(path, true, m_suffix);
    // No file of this stream is here, but files of another stream may be, in which case the
    // directory survives the attempt.
    if (files.isEmpty()) {
        removeDirectory(path);
        return Step::Go;
    }
    const bool earlierHour = earlierDay || hour < m_cutoff.hour;
    // Start of the recording period that contains the cutoff: with 5-minute files and minute 37 it
    // is 5 * (37 / 5) = 35. In the cutoff hour, files from minute 35 on stay, because they may
    // hold material newer than the cutoff. The period must not be 0.
    const int cutoffPeriodStart = m_period * (m_cutoff.minute / m_period);
    int deletedHere = 0;
    for (const QString& name : files) {
        const int minute = fileMinute(name, m_suffix);
        if (minute < 0 || minute > 59 || (!earlierHour && minute >= cutoffPeriodStart))
            continue;
        lastCandidateHour = utcTime(year, month, day, hour, 0);
        const NTPTimestamp begin = utcTime(year, month, day, hour, minute);
        const NTPTimestamp end = begin + NTPTimestamp::fromMilliseconds(quint64(m_period) * 60000);
        const QString file = path + QLatin1Char('/') + name;
        // A protected file does not count towards m_left, so a space pass goes on to newer files
        // to reach its number.
        if (RECORDSink::isMediaContentProtected(begin, end, m_protections)) {
            IndexLog::debug({ QStringLiteral("RECORD: file %1 is protected (time %2-%3)").arg(file, time(begin), time(end)) });
            continue;
        }
        IndexLog::debug({ QStringLiteral("RECORD: delete file %1 for time %2").arg(file, time(begin)) });
        FileHandler handler(file, false, 0, 0, 0, 0);
        if (!handler.remove()) {
            IndexLog::debug({ QString::asprintf("RECORD: ring recording active -> failed to remove front file between "
                                                "begin: %s, end: %s, with fileindex %d and filename %s  "
                                                "[numOfFilesHaveToDelete = %d, error=%s] -> trying to delete this file "
                                                "next turn arround check!",
                qPrintable(time(begin)), qPrintable(time(end)), minute, qPrintable(file), m_spacePass ? m_left : 0,
                qPrintable(handler.errorString())) });
            // The file still exists, so its index entries stay and it is not counted; the next
            // check finds it again.
            continue;
        }
        ++deleted;
        ++deletedHere;
        if (m_spacePass) {
            --m_left;
            emit m_sink->recalculateSessionParameter();
        }
        IndexLog::debug({ QString::asprintf("RECORD: ring recording active -> removing front file between begin: %s, "
                                            "end: %s, with fileindex %d and filename %s [numOfFilesHaveToDelete = %d]",
            qPrintable(time(begin)), qPrintable(time(end)), minute, qPrintable(file), m_spacePass ? m_left : 0) });
        // Entries go after the file, so a failed file removal never leaves material without its
        // index. The timeline cache follows only when the index has really changed.
        if (m_index->deleteIndexEntries(begin, end, unsigned(minute)))
            m_sink->updateTimelineCacheBetween(begin, end);
        else
            IndexLog::critical({ QString::asprintf("RECORD: ring recording active -> failed to remove index entries "
                                                   "between begin: %s, end: %s, with fileindex %d and filename %s  "
                                                   "[numOfFilesHaveToDelete = %d] -> this may cause a inconsistence "
                                                   "index database!",
                qPrintable(time(begin)), qPrintable(time(end)), minute, qPrintable(file), m_spacePass ? m_left : 0) });
        if (m_spacePass && m_left <= 0)
            return Step::Stop;
    }
    // An age pass ends with the first hour directory in which it deleted something, which spreads
    // a backlog over several calls: three overdue hours take three checks.
    return !m_spacePass && deletedHere > 0 ? Step::Stop : Step::Go;
}

// Read-only use of the walk: empty directories are left alone and nothing is deleted.
NTPTimestamp RingWalk::oldestUnprotectedBegin() const
{
    NTPTimestamp oldest = m_cutoffTime;
    const_cast<RingWalk*>(this)->forEachHour(
        true, false, [&](const QString& path, int y, int m, int d, int h, bool) {
            for (const QString& name : listing(path, true, m_suffix)) {
                const int minute = fileMinute(name, m_suffix);
                if (minute < 0 || minute > 59)
                    continue;
                const NTPTimestamp begin = utcTime(y, m, d, h, minute);
                // Files come in time order, so nothing later can begin before the cutoff either.
                if (!(begin < m_cutoffTime))
                    return Step::Stop;
                const NTPTimestamp end = begin + NTPTimestamp::fromMilliseconds(quint64(m_period) * 60000);
                if (!whollyProtected(begin, end)) {
                    oldest = begin;
                    return Step::Stop;
                }
            }
            return Step::Go;
        });
    return oldest;
}

// Runs one ring check. ringTime sets the cutoff of an age pass, while the space pass works from
// the sink's own statistics and does not use it.
void RECORDSink::checkAndAdjustRingSize(IndexRecordSession* indexSession, TagSession* tagSession,
    const QString& trackDirectory, const int& ringTime, const NTPTimestamp& now, int)
{
    RecordSinkRingCheck::Observer observer;
    {
        std::lock_guard<std::mutex> locker(s_observerMutex);
        // Copied so that the observer runs without the mutex held and can itself call setObserver
        // without a deadlock.
        observer = s_observer;
    }
    if (observer && !observer(this, ringTime, now))
        return;

    emit recalculateSessionParameter();
    LockQueue();
    // Gives back one spare unit per check and keeps at least one, so a pool that grew in a busy
    // phase shrinks gradually.
    if (m_freeUnitCount > 1) {
        delete m_freeUnits.front();
        m_freeUnits.pop_front();
        --m_freeUnitCount;
    }
    // A period of 0 counts as one minute, as for the file names.
    const int period = qMax(m_filePeriod, 1);
    const int ringRecordingTime = qMax(m_alarmRingTime, m_linearRingTime);
    // Two recording periods' worth of data at the mean overall bandwidth: 5-minute files give 5 *
    // 120 = 600 seconds, so 1000000 bytes per second make a threshold of 600000000 bytes.
    const quint64 treshold = quint64(period) * 120 * m_meanOverallBandWidth;
    const quint64 freeBytes = m_freeBytesAvailableToCaller > treshold ? m_freeBytesAvailableToCaller - treshold : 0;
    // Without ring times the shares mean nothing; they are shown as 0.
    double ringPart = 0;
    int ringRecordingTimeS = 0;
    if (m_ringSumRecordingTime != 0) {
        // This track's part of all ring time: 3600 of 14400 seconds is 0.25, and with 20000
        // seconds recorded in total its fair amount is 5000 seconds.
        const double share = double(ringRecordingTime) / double(m_ringSumRecordingTime);
        ringPart = share * 100;
        const double seconds = double(m_currentSumRingSeconds) * share;
        // Converting a double outside the int range is undefined behaviour, so such values leave
        // the amount at 0.
        if (std::isfinite(seconds) && std::fabs(seconds) < double(std::numeric_limits<int>::max()))
            ringRecordingTimeS = int(seconds);
    }
    const quint64 requiredDiskSize = quint64(qint64(ringRecordingTime)) * m_meanBandWidth;
    const quint64 sum = m_numOfChannels != 0 ? m_meanOverallBandWidth * m_ringSumRecordingTime / quint64(qint64(m_numOfChannels)) : 0;
    // Low space alone is not enough: without configured ring time or recorded ring seconds the
    // check falls back to the age pass.
    const bool spacePass
        = m_freeBytesAvailableToCaller <= treshold && m_ringSumRecordingTime != 0 && m_currentRingSeconds != 0;
    // Reads members of the sink, so it may be called only before UnlockQueue below.
    const auto values = [&](const char* head, const QString& directory) {
        return QString::asprintf("%s%s [freeBytes = %llu, treshold = %llu, freeBytesAvailableToCaller = %llu, "
                                 "ringRecordingTime = %d, ringSumRecordingTime = %llu, currentRingSeconds = %llu, "
                                 "ringRecordingTimeS = %d, currentSumRingSeconds = %llu, ringPart = %3.2f, "
                                 "meanBandWidth = %llu, meanOverallBandWidth = %llu, estimatet requiredDiskSize for "
                                 "current ring configuration = %llu, sum = %llu]",
            head, qPrintable(directory), (unsigned long long)freeBytes, (unsigned long long)treshold,
            (unsigned long long)m_freeBytesAvailableToCaller, ringRecordingTime,
            (unsigned long long)m_ringSumRecordingTime, (unsigned long long)m_currentRingSeconds, ringRecordingTimeS,
            (unsigned long long)m_currentSumRingSeconds, ringPart, (unsigned long long)m_meanBandWidth,
            (unsigned long long)m_meanOverallBandWidth, (unsigned long long)requiredDiskSize, (unsigned long long)sum);
    };
    int filesToDelete = 0;
    NTPTimestamp cutoff = now;
    if (spacePass) {
        const qint64 excess = qint64(m_currentRingSeconds) - qint64(ringRecordingTimeS);
        if (excess <= 0) {
            filesToDelete = 1;
        } else {
            // Whole files by which the track exceeds its share, capped by the number of channels:
            // 9000 seconds recorded against 5000 with 5-minute files gives 4000 / 300 = 13, and 8
            // channels reduce that to 8. At least one file is requested even if the track is
            // within its share, since space is needed.
            filesToDelete = int(qMin<qint64>(excess / (qint64(period) * 60), qMax(m_numOfChannels, 0)));
            if (filesToDelete == 0)
                filesToDelete = 1;
        }
        if (m_numOfChannels == 0)
            IndexLog::warning({ QStringLiteral("RECORDSink::checkAndAdjustRingSize: m_numOfChannels = 0; Skipped "
                                               "warning message with division by zero") });
        else
            IndexLog::warning({ values(qPrintable(QString::asprintf("RECORD: delete %d files to get new storage space for ",
                                           filesToDelete)),
                trackDirectory) });
    } else {
        if (m_numOfChannels == 0)
            IndexLog::warning({ QStringLiteral("RECORDSink::checkAndAdjustRingSize: m_numOfChannels = 0; Skipped "
                                               "debug message with division by zero") });
        else
            IndexLog::debug({ values("RECORD: ring statistic for ", trackDirectory) });
        // A negative ring time keeps nothing older than now, as 0 does.
        cutoff = now - NTPTimestamp::fromMilliseconds(quint64(qMax(ringTime, 0)) * 1000);
    }
    // Released before any disk or database work, so that slow deletions do not hold up other users
    // of the queue.
    UnlockQueue();

    // Protected material must survive: without the protections nothing is deleted.
    if (!indexSession || !tagSession) {
        IndexLog::warning({ QStringLiteral("RECORD: ring size control for %1 skipped: index or tag file not open")
                                .arg(trackDirectory) });
        return;
    }
    QList<_PROTECTION_ENTRY> protections;
    // A failed query must not be taken for an empty list, which would mean that nothing is
    // protected.
    if (!tagSession->getProtectionListOlderThan(cutoff, protections)) {
        IndexLog::warning({ QStringLiteral("RECORD: getProtectionListOlderThan() for '%1' failed for track file '%2'")
                                .arg(time(cutoff), tagPath()) });
        return;
    }

    const QString root = m_s2 + QLatin1Char('/') + m_s1 + QLatin1Char('/') + m_s3 + QLatin1Char('/') + m_s4;
    // Directories below the root are listed without symbolic links, but the root itself is not
    // listed and needs its own check.
    if (QFileInfo(root).isSymLink())
        return;
    const QString streamSuffix = QString(m_s5).replace(QLatin1Char(':'), QLatin1Char('.'));
    RingWalk walk(this, indexSession, root, streamSuffix, period, cutoff, protections, spacePass, filesToDelete);
    walk.run();
    if (walk.deleted > 0) {
        removeDirectory(root);
        LockQueue();
        delete m_trackThread->m_firstUnit;
        m_trackThread->m_firstUnit = nullptr;
        UnlockQueue();
        // A space pass started with now as its cutoff, but it has looked at files no further than
        // this hour, so the index clean-up is drawn back to it.
        if (spacePass)
            cutoff = walk.lastCandidateHour;
    }
    // Entries of material still on disk stay: the clean-up ends at the oldest unprotected file left.
    const NTPTimestamp oldest = RingWalk(this, indexSession, root, streamSuffix, period, cutoff, protections, false, 0)
                                    .oldestUnprotectedBegin();
    const NTPTimestamp limit = oldest < cutoff ? oldest : cutoff;
    cleanUpIndex(indexSession, limit, protections, walk.left());
}

// Removes entries before the limit except those inside protections. With a limit of 100 and
// protections 20-30 and 50-60, it removes everything before 20, then 30 to 50, then 60 to 100. The
// protections must be in time order, since each gap is taken from the end of the one before.
void RECORDSink::cleanUpIndex(
    IndexRecordSession* index, const NTPTimestamp& limit, const QList<_PROTECTION_ENTRY>& protections, int filesLeft)
{
    const auto olderThan = [&](const NTPTimestamp& t) {
        if (index->deleteIndexEntries(t))
            updateTimelineCacheFront(t);
        else
            IndexLog::critical({ QStringLiteral("RECORD: ring recording active -> failed to remove index entries older "
                                                "than: %1 -> this may cause a inconsistence index database!")
                                     .arg(time(t)) });
    };
    // The failure text is a format that must take two strings and an int, in this order.
    const auto between = [&](const NTPTimestamp& from, const NTPTimestamp& to, const char* failure) {
        if (index->deleteIndexEntriesFromTo(from, to))
            updateTimelineCacheBetween(from, to);
        else
            IndexLog::critical({ QString::asprintf(failure, qPrintable(time(from)), qPrintable(time(to)), filesLeft) });
    };
    if (protections.isEmpty()) {
        olderThan(limit);
        return;
    }
    // No bound reaches past the limit: the material behind it is still on disk.
    const auto bounded = [&](const NTPTimestamp& t) { return t < limit ? t : limit; };
    NTPTimestamp previousEnd;
    for (int i = 0; i < protections.size(); ++i) {
        const NTPTimestamp begin = bounded(protections[i].range.begin);
        if (i == 0) {
            // Everything before the first protection goes in one step; there is no earlier end to
            // start from.
            olderThan(begin);
        } else if (previousEnd < begin) {
            between(previousEnd, begin,
                "RECORD: ring recording active -> failed to remove index entries between '%s' and '%s', "
                "[numOfFilesHaveToDelete = %d] -> this may cause a inconsistence index database!");
        }
        previousEnd = protections[i].range.end;
    }
    // The tail behind the last protection; there is none if that protection reaches the limit or
    // goes beyond it.
    if (previousEnd.toHostByteOrder() != 0 && previousEnd < limit)
        between(previousEnd, limit,
            "RECORD: ring recording active -> failed to remove index entries between begin: %s, end: %s, "
            "[numOfFilesHaveToDelete = %d] -> this may cause a inconsistence index database!");
}
