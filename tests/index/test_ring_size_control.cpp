// Ring size control over fixtures made with mkdir, truncate and an index filled by the sqlite3
// shell: which media files, directories and index entries survive a call, by find and the shell.
#include "RecordSinkHarness.h"

#include "index/IndexRecordSession.h"
#include "index/IndexSchema_p.h"
#include "index/TagSession.h"

#include "ChildProcess.h"
#include "LogCapture.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/mount.h>

using namespace RecordSinkHarness;

namespace {

const QString kS4 = QStringLiteral("cam");

// "HH:MM" of 2026-03-01 (or "dD HH:MM" for other days of March, "MM-DD HH:MM" for other months
// of 2026) as a time.
NTPTimestamp labelTime(const QString& label)
{
    int month = 3;
    int day = 1;
    QString hm = label;
    if (label.startsWith('d')) {
        day = label.mid(1, label.indexOf(' ') - 1).toInt();
        hm = label.mid(label.indexOf(' ') + 1);
    } else if (label.indexOf('-') == 2) {
        month = label.left(2).toInt();
        day = label.mid(3, 2).toInt();
        hm = label.mid(6);
    }
    return NTPTimestamp::fromDateTime(
        QDateTime(QDate(2026, month, day), QTime(hm.left(2).toInt(), hm.mid(3, 2).toInt()), Qt::UTC));
}

NTPTimestamp plusS(const NTPTimestamp& t, int seconds)
{
    return t + NTPTimestamp::fromMilliseconds(quint64(seconds) * 1000);
}

// The ring control of a sink is called directly, with the track's own index and tag sessions.
void setCurrentRingSeconds(RECORDSink& sink, quint64 seconds)
{
    sink.LockQueue();
    SinkMembers::currentRingSeconds(sink) = seconds;
    sink.UnlockQueue();
}

void cacheFirstUnit(RECORDSink& sink)
{
    sink.LockQueue();
    if (!trackThread(sink)->m_firstUnit)
        trackThread(sink)->m_firstUnit = new TrackThreadRecordInterface::_UNIT_ENTRY;
    sink.UnlockQueue();
}

bool firstUnitCached(RECORDSink& sink)
{
    sink.LockQueue();
    const bool cached = trackThread(sink)->m_firstUnit != nullptr;
    sink.UnlockQueue();
    return cached;
}

class RingFixture
{
public:
    RingFixture() : root(tmp.path()), track(trackDirectory(tmp.path(), kS4)), sink(probeSink(tmp.path(), kS4))
    {
        QObject::connect(&sink, &RECORDSink::recalculateSessionParameter, [this] { ++recalculations; });
    }

    // Media files (one-minute period) at the labels, 1000 bytes each, and one index entry per
    // file: [begin + 1 s, begin + 59 s), written by the shell.
    void addFiles(const QStringList& labels, bool withFiles = true)
    {
        QString script = QStringLiteral("set -e\n");
        QByteArray sql;
        for (const QString& label : labels) {
            const NTPTimestamp begin = labelTime(label);
            const QDateTime utc = begin.toDateTime();
            const QString hour = track + utc.toString(QStringLiteral("/yyyy/MM/dd/hh"));
            const QString name = QStringLiteral("%1_%2.video.0").arg(kS4).arg(utc.time().minute(), 2, 10, QLatin1Char('0'));
            if (withFiles)
                script += QStringLiteral("mkdir -p '%1'\ntruncate -s 1000 '%1/%2'\n").arg(hour, name);
            const QString day = indexDirectory(root, kS4) + utc.toString(QStringLiteral("/yyyyMMdd")) + ".idx";
            if (!created.contains(day)) {
                created << day;
                runSqliteCli(day, QByteArray(IndexSchema::kScript) + "\nINSERT INTO SDP VALUES (1, 'v=0');\n");
            }
            sql = "INSERT INTO MediaIndex VALUES (X'" + hexTime(plusS(begin, 1)).toLatin1() + "', X'"
                + hexTime(plusS(begin, 59)).toLatin1() + "', " + QByteArray::number(utc.time().minute())
                + ", 0, 1000, 1);\n";
            labelOf[hexTime(plusS(begin, 1))] = label;
            runSqliteCli(day, sql);
        }
        const ChildResult made = runChild("sh", { "-c", script });
        ASSERT_EQ(made.exitCode, 0) << qPrintable(made.output);
    }

    // The media files left, as labels, in time order.
    QStringList files() const
    {
        const ChildResult found = runChild("find", { track, "-type", "f", "-name", "*.video.0" });
        QStringList labels;
        for (const QString& path : found.output.split('\n', Qt::SkipEmptyParts)) {
            const QStringList parts = path.mid(track.size() + 1).split('/');
            const QString hm = parts.value(3) + ":" + parts.value(4).mid(kS4.size() + 1, 2);
            if (parts.value(1) != "03")
                labels << parts.value(1) + "-" + parts.value(2) + " " + hm;
            else
                labels << (parts.value(2) == "01" ? hm : "d" + QString::number(parts.value(2).toInt()) + " " + hm);
        }
        labels.sort();
        return labels;
    }

    // The directories below the track directory (date directories only), by find.
    QStringList directories() const
    {
        const ChildResult found = runChild("find", { track, "-mindepth", "1", "-type", "d", "-path", "*/20*" });
        QStringList paths;
        for (const QString& path : found.output.split('\n', Qt::SkipEmptyParts))
            paths << path.mid(track.size() + 1);
        paths.sort();
        return paths;
    }

    // The index entries left, as labels, by the shell.
    QStringList entries() const
    {
        QStringList labels;
        for (const QString& day : created) {
            if (!QFile::exists(day))
                continue;
            const QByteArray rows = sqliteCliQuery(day, "SELECT hex(tsBegin) FROM MediaIndex ORDER BY tsBegin;");
            for (const QByteArray& row : rows.split('\n')) {
                if (!row.isEmpty())
                    labels << labelOf.value(QString::fromLatin1(row), "?" + QString::fromLatin1(row));
            }
        }
        labels.sort();
        return labels;
    }

    // One call with the track's own sessions (tag session left out when withTags is false).
    void check(int ringTime, const NTPTimestamp& now, bool withTags = true)
    {
        std::unique_ptr<IndexRecordSession> index(IndexRecordSession::open(indexDirectory(root, kS4)));
        std::unique_ptr<TagSession> tags(
            withTags ? TagSession::open(trackDirectory(root, kS4) + "/" + kS4 + "_video.0.tag", false) : nullptr);
        ASSERT_TRUE(index);
        sink.checkAndAdjustRingSize(index.get(), tags.get(), track + "/", ringTime, now, 0);
    }

    void protect(const QString& from, const QString& to)
    {
        std::unique_ptr<TagSession> tags(TagSession::open(trackDirectory(root, kS4) + "/" + kS4 + "_video.0.tag", false));
        ASSERT_TRUE(tags);
        ASSERT_TRUE(tags->addProtection("keep", labelTime(from), labelTime(to)));
    }

    QTemporaryDir tmp;
    const QString root;
    const QString track;
    RECORDSink sink;
    int recalculations = 0;
    QStringList created;
    QMap<QString, QString> labelOf;
};

QStringList minutes(const QString& hour, int from, int to)
{
    QStringList labels;
    for (int m = from; m <= to; ++m)
        labels << QStringLiteral("%1:%2").arg(hour).arg(m, 2, 10, QLatin1Char('0'));
    return labels;
}

TEST(RingSizeControlTest, AgePassTakesOneExpiredHourPerCallAndKeepsWhatIsStillOnDisk)
{
    RingFixture f;
    // Three expired hours, the hour of the cutoff (12:05:30) and the running hour.
    f.addFiles(QStringList{ "10:00", "10:01", "10:02", "11:00", "11:30", "12:00", "12:04", "12:05", "13:00", "13:05" });
    // Never followed: a year directory and an hour directory that are symbolic links.
    QTemporaryDir elsewhere;
    ASSERT_EQ(runChild("sh", { "-c", QStringLiteral("set -e; mkdir -p '%1/01/01/00' '%1/hour'; "
                                                    "truncate -s 1 '%1/01/01/00/cam_00.video.0' '%1/hour/cam_00.video.0'; "
                                                    "ln -s '%1' '%2/2019'; ln -s '%1/hour' '%2/2026/03/01/09'")
                                       .arg(elsewhere.path(), f.track) })
                  .exitCode,
        0);
    cacheFirstUnit(f.sink);
    f.sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
    f.sink.setSessionParameter(1000000, 0, 0, 1, 1);
    LogCapture logs;
    const NTPTimestamp now = plusS(labelTime("13:05"), 30);

    f.check(3600, now);
    EXPECT_EQ(f.files(), (QStringList{ "11:00", "11:30", "12:00", "12:04", "12:05", "13:00", "13:05" }));
    EXPECT_EQ(f.entries(), f.files());
    EXPECT_FALSE(QFileInfo::exists(f.track + "/2026/03/01/10"));
    EXPECT_EQ(f.recalculations, 1);
    EXPECT_FALSE(firstUnitCached(f.sink));
    EXPECT_EQ(logs.messages(QtDebugMsg).filter("RECORD: ring statistic for " + f.track + "/ [freeBytes = 999880, treshold = 120, ").size(), 1);
    EXPECT_EQ(logs.count(QtDebugMsg,
                  "RECORD: ring recording active -> removing front file between begin: 01.03.2026 10:01:00.000, end: "
                  "01.03.2026 10:02:00.000, with fileindex 1 and filename "
                      + f.track + "/2026/03/01/10/cam_01.video.0 [numOfFilesHaveToDelete = 0]"),
        1);

    f.check(3600, now);
    EXPECT_EQ(f.files(), (QStringList{ "12:00", "12:04", "12:05", "13:00", "13:05" }));
    EXPECT_EQ(f.entries(), f.files());
    f.check(3600, now);
    // The file of the period holding the cutoff is never a candidate.
    EXPECT_EQ(f.files(), (QStringList{ "12:05", "13:00", "13:05" }));
    EXPECT_EQ(f.entries(), f.files());
    EXPECT_EQ(f.directories(), (QStringList{ "2026", "2026/03", "2026/03/01", "2026/03/01/12", "2026/03/01/13" }));
    EXPECT_TRUE(QFileInfo(f.track + "/2019").isSymLink());
    EXPECT_TRUE(QFileInfo(f.track + "/2026/03/01/09").isSymLink());
    f.check(3600, now);
    EXPECT_EQ(f.files(), (QStringList{ "12:05", "13:00", "13:05" }));
    EXPECT_EQ(f.recalculations, 4);
    // The targets of the links are untouched.
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + "/01/01/00/cam_00.video.0"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + "/hour/cam_00.video.0"));
}

// The walk goes by date, not by the cutoff's day or hour alone: the days of an earlier month
// numbered above the cutoff's day and yesterday's hours later than the cutoff's hour are older
// than the cutoff and go first.
TEST(RingSizeControlTest, AgePassTakesEarlierMonthsAndYesterdaysLateHoursFirst)
{
    const struct
    {
        const char* what;
        QStringList files;
        QStringList left;
    } rows[] = {
        { "a day of February numbered above the cutoff's day", { "02-20 10:00", "02-20 10:01", "d2 00:00" },
            { "d2 00:00" } },
        { "yesterday's hour later than the cutoff's hour", { "d1 23:00", "d1 23:59", "d2 00:00" }, { "d2 00:00" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RingFixture f;
        f.addFiles(row.files);
        f.sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
        f.sink.setSessionParameter(1000000, 0, 0, 1, 1);
        // Cutoff 2026-03-02 00:30:30.
        f.check(3600, plusS(labelTime("d2 01:30"), 30));
        EXPECT_EQ(f.files(), row.left);
        EXPECT_EQ(f.entries(), row.left);
    }
}

struct SpaceRow
{
    const char* what;
    QStringList files;
    QStringList protections; // pairs of labels
    int channels;
    quint64 currentRingSeconds;
    QStringList left;      // files and entries after the call
    const char* logLine;   // a warning expected in full, or ""
};

// Space passes: free space at the threshold, ring times 600 s of 1000 s in all, 3000 s stored
// overall, so this track is entitled to 1800 s.
TEST(RingSizeControlTest, SpacePassDeletesItsCountOfOldestUnprotectedFiles)
{
    const QStringList four{ "10:58", "10:59", "11:00", "11:01" };
    const SpaceRow rows[] = {
        { "not above its share: one file", four, {}, 5, 1800, { "10:59", "11:00", "11:01" }, "" },
        { "three files across hours", four, {}, 5, 1800 + 180, { "11:01" },
            "RECORD: delete 3 files to get new storage space for TRACK [freeBytes = 0, treshold = 120, "
            "freeBytesAvailableToCaller = 100, ringRecordingTime = 600, ringSumRecordingTime = 1000, "
            "currentRingSeconds = 1980, ringRecordingTimeS = 1800, currentSumRingSeconds = 3000, ringPart = 60.00, "
            "meanBandWidth = 0, meanOverallBandWidth = 1, estimatet requiredDiskSize for current ring configuration = 0, "
            "sum = 200]" },
        { "count above the channels", four, {}, 2, 1800 + 180, { "11:00", "11:01" }, "" },
        { "no channels: one file", four, {}, 0, 1800 + 180, { "10:59", "11:00", "11:01" },
            "RECORDSink::checkAndAdjustRingSize: m_numOfChannels = 0; Skipped warning message with division by zero" },
        { "protection ending at a file's begin keeps it", four, { "10:50", "10:58" }, 5, 1800,
            { "10:58", "11:00", "11:01" }, "" },
        { "every candidate protected: nothing of the disk unindexed", four, { "10:50", "11:00" }, 5, 1800 + 180,
            four, "" },
    };
    for (const SpaceRow& row : rows) {
        SCOPED_TRACE(row.what);
        RingFixture f;
        f.addFiles(row.files);
        for (int i = 0; i + 1 < row.protections.size(); i += 2)
            f.protect(row.protections[i], row.protections[i + 1]);
        f.sink.setRecordingState(RECORDSink::Linear, 600, 0, 0, "");
        f.sink.setSessionParameter(100, 1000, 3000, 1, row.channels);
        setCurrentRingSeconds(f.sink, row.currentRingSeconds);
        LogCapture logs;
        f.check(600, plusS(labelTime("11:01"), 30));
        EXPECT_EQ(f.files(), row.left);
        EXPECT_EQ(f.entries(), row.left);
        EXPECT_EQ(f.recalculations, 1 + (row.files.size() - row.left.size()));
        if (*row.logLine) {
            EXPECT_EQ(logs.count(QtWarningMsg, QString::fromLatin1(row.logLine).replace("TRACK", f.track + "/")), 1)
                << qPrintable(logs.messages(QtWarningMsg).join('\n'));
        }
    }
}

// With protections P1 and P2 before the cutoff and no media file left on disk, the index keeps
// exactly the entries inside P1 and P2 and those from the cutoff on. A protection list that cannot
// be read, or no tag session, deletes nothing.
TEST(RingSizeControlTest, IndexCleanUpKeepsProtectionsAndNothingGoesWithoutTheList)
{
    {
        RingFixture f;
        f.addFiles(minutes("10", 0, 59), false);
        f.protect("10:10", "10:15");
        f.protect("10:30", "10:35");
        f.check(3600, labelTime("11:50"));
        EXPECT_EQ(f.entries(), minutes("10", 10, 14) + minutes("10", 30, 34) + minutes("10", 50, 59));
    }
    {
        RingFixture f;
        const QStringList all{ "10:00", "10:01", "d2 10:00" };
        f.addFiles(all);
        f.protect("09:00", "09:01");
        const QString tagDirectory = trackDirectory(f.root, kS4) + "/" + kS4 + "_video.0.tag";
        std::unique_ptr<IndexRecordSession> index(IndexRecordSession::open(indexDirectory(f.root, kS4)));
        std::unique_ptr<TagSession> tags(TagSession::open(tagDirectory, false));
        ASSERT_TRUE(index && tags);
        // A tag day file of an older schema, made while the session is open: the query fails.
        ASSERT_TRUE(QFileInfo::exists(tagDirectory + "/20260301.tag"));
        runSqliteCli(tagDirectory + "/20260301.tag", "UPDATE Schema SET version = '6';\n");
        LogCapture logs;
        f.sink.checkAndAdjustRingSize(index.get(), tags.get(), f.track + "/", 60, labelTime("d3 10:00"), 0);
        EXPECT_EQ(f.files(), all);
        EXPECT_EQ(f.entries(), all);
        EXPECT_EQ(logs.count(QtWarningMsg,
                      "RECORD: getProtectionListOlderThan() for '03.03.2026 09:59:00.000' failed for track file '"
                          + tagDirectory + "'"),
            1)
            << qPrintable(logs.messages(QtWarningMsg).join('\n'));
        // No channels reported: the age pass's statistics line gives way to a warning.
        EXPECT_EQ(logs.count(QtWarningMsg,
                      "RECORDSink::checkAndAdjustRingSize: m_numOfChannels = 0; Skipped debug message with division "
                      "by zero"),
            1);
        index.reset();
        tags.reset();
        // Without a tag session (the file opens no more) nothing goes either.
        logs.clear();
        f.check(60, labelTime("d3 10:00"));
        EXPECT_EQ(f.files(), all);
        EXPECT_EQ(f.entries(), all);
        EXPECT_EQ(logs.count(QtWarningMsg,
                      "RECORD: ring size control for " + f.track + "/ skipped: index or tag file not open"),
            1);
    }
}

// A space pass whose candidates are undeletable (a read-only bind mount) or protected deletes
// nothing and unindexes nothing of what is still on disk; each failure is logged and left for the
// next call.
TEST(RingSizeControlTest, UndeletableAndProtectedCandidatesKeepTheirEntries)
{
    if (rerunCurrentTestThrough({ "unshare", "--mount", "--propagation", "private" }, "ZOL_RING_READ_ONLY_CHILD"))
        return;
    RingFixture f;
    const QStringList all{ "10:58", "10:59", "11:00", "11:01" };
    f.addFiles(all);
    // Touches 10:59 at its end and covers 11:00.
    f.protect("11:00", "11:01");
    const QByteArray hour = QFile::encodeName(f.track + "/2026/03/01/10");
    if (mount(hour.constData(), hour.constData(), nullptr, MS_BIND, nullptr) != 0
        || mount(nullptr, hour.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "read-only bind mounts are not allowed here";
    f.sink.setRecordingState(RECORDSink::Linear, 600, 0, 0, "");
    f.sink.setSessionParameter(100, 1000, 3000, 1, 5);
    setCurrentRingSeconds(f.sink, 1800 + 180);
    LogCapture logs;
    f.check(600, plusS(labelTime("11:01"), 30));
    EXPECT_EQ(f.files(), all);
    EXPECT_EQ(f.entries(), all);
    EXPECT_EQ(f.recalculations, 1);
    EXPECT_EQ(logs.messages(QtDebugMsg).filter("RECORD: ring recording active -> failed to remove front file").size(), 1);
    EXPECT_EQ(logs.messages(QtDebugMsg).filter(QRegularExpression("^RECORD: file .*cam_(59|00).video.0 is protected")).size(), 2);
    umount(hour.constData());
}

} // namespace
