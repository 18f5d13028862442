// The detection thread on directory trees dated with touch: the order of directories and files,
// the suffixes it reports, the order of requests, and a symbolic-link loop that must end.
#include "EventLoopHelpers.h"
#include "ImportFixtures.h"

#include "import/FileDetectionThread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What the thread reported, collected in the test's thread (queued from the detection thread).
struct Reports
{
    QStringList files;
    QStringList finished;
};

std::unique_ptr<FileDetectionThread> detector(QObject* receiver, Reports* reports)
{
    auto thread = std::make_unique<FileDetectionThread>();
    QObject::connect(thread.get(), &FileDetectionThread::signalFile, receiver,
        [reports](const QString& file) { reports->files.append(file); });
    QObject::connect(thread.get(), &FileDetectionThread::signalFinished, receiver,
        [reports](const QString& dir) { reports->finished.append(dir); });
    return thread;
}

// Creates the file (empty) or directory and dates it with touch.
void dated(const QString& path, const char* date, bool directory = false)
{
    if (directory)
        ASSERT_TRUE(QDir().mkpath(path)) << qPrintable(path);
    else if (!QFile::exists(path)) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    }
    QString error;
    runForBytes(QStringLiteral("touch"), { "-d", date, path }, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
}

class FileDetectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("media"));
        // Files first: creating an entry changes its directory's time, so directories are dated
        // last.
        ASSERT_TRUE(QDir().mkpath(path("archive")));
        ASSERT_TRUE(QDir().mkpath(path("new/deeper")));
        dated(path("archive/a.mp4"), "2020-01-01 10:00");
        dated(path("archive/b.MP4"), "2020-01-01 11:00");
        dated(path("archive/c.Mts"), "2020-01-01 09:00");
        dated(path("archive/.hidden.mp4"), "2020-01-01 12:00");
        dated(path("archive/notes.txt"), "2020-01-01 12:00");
        dated(path("archive/clip.mp4.bak"), "2020-01-01 12:00");
        dated(path("archive/clip.part.lrv"), "2020-01-01 08:00");
        dated(path("new/x.mkv"), "2021-01-01 10:00");
        dated(path("new/deeper/y.avi"), "2021-06-01 10:00");
        dated(path("root.mpeg"), "2019-01-01 10:00");
        ASSERT_TRUE(QFile::link(QStringLiteral(".."), path("new/loop")));
        ASSERT_TRUE(QFile::link(path("archive"), path("new/deeper/alias")));
        dated(path("archive"), "2020-02-01 00:00", true);
        dated(path("new/deeper"), "2021-07-01 00:00", true);
        dated(path("new"), "2021-02-01 00:00", true);
        // The requested directory takes its place by creation time (now), not by this one.
        dated(m_root, "2018-01-01 00:00", true);
    }

    QString path(const char* relative) const { return m_root + QLatin1Char('/') + QLatin1String(relative); }

    QTemporaryDir m_dir;
    QString m_root;
    QObject m_receiver;
    Reports m_reports;
};

TEST_F(FileDetectionTest, RequestsInOrderFilesByAgeAndSuffix)
{
    auto thread = detector(&m_receiver, &m_reports);
    const QString missing = path("missing");
    thread->addDir(path("archive"), false);
    thread->addDir(QString(), false); // dropped: no scan, no finished report
    thread->addDir(missing, true);
    thread->addDir(m_root, true);
    ASSERT_TRUE(waitUntil([&] { return m_reports.finished.size() == 3; }));
    waitUntil([] { return false; }, 200);

    EXPECT_EQ(m_reports.finished, (QStringList { path("archive"), missing, m_root }));
    const QStringList archiveFiles { path("archive/b.MP4"), path("archive/a.mp4"), path("archive/c.Mts"),
        path("archive/clip.part.lrv") };
    // Oldest directory first (archive, new, new/deeper; the link back up and the second way into
    // "archive" are not entered), the requested directory by its creation time last; newest file
    // first inside each.
    const QStringList expected = archiveFiles + archiveFiles
        + QStringList { path("new/x.mkv"), path("new/deeper/y.avi"), path("root.mpeg") };
    EXPECT_EQ(m_reports.files, expected);
}

TEST_F(FileDetectionTest, DirectoryMapAndFileScanDirectly)
{
    FileDetectionThread thread;
    FileDetectionThread::FileMap directories;
    thread.getDirectories(m_root, directories);
    QStringList walked;
    for (const auto& entry : directories)
        walked.append(entry.second);
    EXPECT_EQ(walked, (QStringList { path("archive"), path("new"), path("new/deeper") }));
    EXPECT_EQ(directories.begin()->first,
        FileDetectionThread::fileMapKey(QDateTime(QDate(2020, 2, 1), QTime(0, 0), Qt::UTC)));

    // Equal keys keep their insertion order.
    FileDetectionThread::FileMap same;
    for (const char* name : { "c", "a", "b" })
        same.emplace(7, QString::fromLatin1(name));
    QStringList order;
    for (const auto& entry : same)
        order.append(entry.second);
    EXPECT_EQ(order, (QStringList { "c", "a", "b" }));

    EXPECT_FALSE(thread.findMediaFiles(path("missing"), FileDetectionThread::mediaFileSuffixes()));
    EXPECT_TRUE(thread.findMediaFiles(path("new"), FileDetectionThread::mediaFileSuffixes()));
}

TEST(FileDetectionLifetime, EndsWithRequestsQueuedAndWhileIdle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        FileDetectionThread idle;
        EXPECT_TRUE(idle.isRunning());
    }
    QObject receiver;
    Reports reports;
    {
        auto thread = detector(&receiver, &reports);
        for (int i = 0; i < 50; ++i)
            thread->addDir(dir.path(), true);
    }
    // Destroyed without hanging; whatever was served was reported whole.
    waitUntil([] { return false; }, 100);
    EXPECT_LE(reports.finished.size(), 50);
    EXPECT_TRUE(reports.files.isEmpty());
}

} // namespace
