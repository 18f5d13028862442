// The media file eraser: its feedback sequence, what it leaves behind, links, refusals of
// identities that leave the storage root (find(1) over the root's parent as the oracle), and a stop
// in the middle of a large tree.
#include "index/MediaFileEraser.h"

#include "DayIndexTestData.h"
#include "FileContents.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using Feedback = std::tuple<uint, uint, QString, QString>;

// Collects the feedback on the eraser's own thread (direct connection), so no event loop is needed.
class FeedbackLog
{
public:
    void connectTo(MediaFileEraser* eraser)
    {
        QObject::connect(eraser, &MediaFileEraser::mediaFileEraserFeedback, eraser,
            [this](uint max, uint cur, QString name, QString filter) {
                QMutexLocker locker(&m_mutex);
                m_items.emplace_back(max, cur, name, filter);
            },
            Qt::DirectConnection);
    }
    std::vector<Feedback> items() const
    {
        QMutexLocker locker(&m_mutex);
        return m_items;
    }

private:
    mutable QMutex m_mutex;
    std::vector<Feedback> m_items;
};

bool makeFile(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeFileContents(path, "media");
}

// Holds the eraser's thread at its first log line until the test has connected to the signal:
// the thread starts in the constructor, before anyone can connect. Chains to the handler before it.
class EnterGate
{
public:
    EnterGate()
    {
        s_open = false;
        s_previous = qInstallMessageHandler(&EnterGate::handler);
    }
    ~EnterGate()
    {
        open();
        qInstallMessageHandler(s_previous);
    }
    void open()
    {
        QMutexLocker locker(&s_mutex);
        s_open = true;
        s_condition.wakeAll();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (text.startsWith(QLatin1String("MediaFileEraser::run: enter thread"))) {
            QMutexLocker locker(&s_mutex);
            while (!s_open)
                s_condition.wait(&s_mutex);
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline QMutex s_mutex;
    static inline QWaitCondition s_condition;
    static inline bool s_open = false;
    static inline QtMessageHandler s_previous = nullptr;
};

// Runs one eraser over s2/s1/s3 to its end; the feedback in order.
std::vector<Feedback> erase(const QString& s1, const QString& s2, const QString& s3, const QString& filter)
{
    FeedbackLog log;
    EnterGate gate;
    auto eraser = std::make_unique<MediaFileEraser>(s1, s2, s3, filter);
    log.connectTo(eraser.get());
    gate.open();
    eraser->wait();
    eraser.reset();
    return log.items();
}

Feedback item(uint max, uint cur, const char* name, const char* filter)
{
    return Feedback(max, cur, QString::fromUtf8(name), QString::fromUtf8(filter));
}

class MediaFileEraserTest : public ::testing::Test
{
protected:
    QString root() const { return m_tmp.filePath("root"); }
    QString track(const QString& name) const { return root() + "/A/B/" + name; }
    void makeTrack(const QString& name, int files)
    {
        for (int i = 0; i < files; ++i)
            ASSERT_TRUE(makeFile(track(name) + QStringLiteral("/f%1").arg(i, 5, 10, QLatin1Char('0'))));
    }
    QByteArray findAll() const { return programOutput("find", { m_tmp.path() }); }

    QTemporaryDir m_tmp;
};

TEST_F(MediaFileEraserTest, FeedbackForTwoTracksOfThreeFiles)
{
    makeTrack("cam1", 3);
    makeTrack("cam2", 3);
    makeTrack("other", 1);
    LogCapture logs;
    const auto feedback = erase("A", root(), "B", "cam*");
    const std::vector<Feedback> expected = {
        item(8, 0, "", "cam*"),
        item(8, 2, "A/B", "cam*"),
        item(8, 3, "A/B", "cam*"),
        item(8, 4, "A/B", "cam*"),
        item(8, 6, "A/B", "cam*"),
        item(8, 7, "A/B", "cam*"),
        item(8, 8, "A/B", "cam*"),
        item(8, 9, "A/B", "cam*"),
    };
    EXPECT_EQ(feedback, expected);
    EXPECT_FALSE(QFileInfo::exists(track("cam1")));
    EXPECT_FALSE(QFileInfo::exists(track("cam2")));
    EXPECT_TRUE(QFileInfo::exists(track("other") + "/f00000"));
    EXPECT_EQ(logs.count(QtDebugMsg, "MediaFileEraser::MediaFileEraser: ctor"), 1);
    EXPECT_EQ(logs.count(QtDebugMsg, "MediaFileEraser::run: enter thread " + root() + "[B]"), 1);
    EXPECT_EQ(logs.count(QtDebugMsg, "MediaFileEraser::run: leaving thread " + root() + "[B]"), 1);
    EXPECT_EQ(logs.count(QtDebugMsg, "MediaFileEraser::~MediaFileEraser: dtor"), 1);
    EXPECT_TRUE(logs.messages(QtWarningMsg).isEmpty()) << qPrintable(logs.messages(QtWarningMsg).join('\n'));
}

TEST_F(MediaFileEraserTest, StepOfAHundredForATotalOf250)
{
    makeTrack("cam1", 249);
    const auto feedback = erase("A", root(), "B", "cam1");
    const std::vector<Feedback> expected = {
        item(250, 0, "", "cam1"),
        item(250, 99, "A/B", "cam1"),
        item(250, 199, "A/B", "cam1"),
        item(250, 251, "A/B", "cam1"),
    };
    EXPECT_EQ(feedback, expected);
    EXPECT_FALSE(QFileInfo::exists(track("cam1")));
}

TEST_F(MediaFileEraserTest, EmptyMatchesMissingBasesHiddenFilesAndLinks)
{
    // Nothing matches: first and final feedback only.
    ASSERT_TRUE(QDir().mkpath(track("cam1")));
    EXPECT_EQ(erase("A", root(), "B", "x*"), (std::vector<Feedback>{ item(0, 0, "", "x*"), item(0, 1, "A/B", "x*") }));
    // No base directory, no storage root: the first feedback only.
    EXPECT_EQ(erase("Z", root(), "B", "*"), (std::vector<Feedback>{ item(0, 0, "", "*"), item(0, 1, "Z/B", "*") }));
    EXPECT_EQ(erase("A", m_tmp.filePath("none"), "B", "*"), (std::vector<Feedback>{ item(0, 0, "", "*") }));

    // A hidden file is neither counted nor deleted; its directory stays with a warning.
    makeTrack("cam2", 2);
    ASSERT_TRUE(makeFile(track("cam2") + "/.hidden"));
    {
        LogCapture logs;
        EXPECT_EQ(erase("A", root(), "B", "cam2"),
            (std::vector<Feedback>{ item(3, 0, "", "cam2"), item(3, 2, "A/B", "cam2"), item(3, 3, "A/B", "cam2"),
                item(3, 4, "A/B", "cam2") }));
        EXPECT_EQ(QDir(track("cam2")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{ ".hidden" });
        EXPECT_EQ(logs.count(QtWarningMsg,
                      "MediaFileEraser::removeDirectory: failed to remove directory " + track("cam2")),
            1);
    }

    // Links go as links: a track that is a link, a link to a directory and one to a file inside.
    const QString outside = m_tmp.filePath("outside");
    ASSERT_TRUE(makeFile(outside + "/keep"));
    ASSERT_TRUE(QFile::link(outside, track("cam3")));
    makeTrack("cam4", 1);
    ASSERT_TRUE(QFile::link(outside, track("cam4") + "/dirlink"));
    ASSERT_TRUE(QFile::link(outside + "/keep", track("cam4") + "/filelink"));
    const auto feedback = erase("A", root(), "B", "cam[34]");
    ASSERT_FALSE(feedback.empty());
    EXPECT_EQ(feedback.front(), item(5, 0, "", "cam[34]"));
    EXPECT_FALSE(QFileInfo(track("cam3")).exists() || QFileInfo(track("cam3")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(track("cam4")));
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{ "keep" });
    EXPECT_EQ(readFileContents(outside + "/keep"), QByteArray("media"));

    // With s1 and s3 empty the tracks lie in the root itself, which goes once empty.
    const QString bare = m_tmp.filePath("bare");
    ASSERT_TRUE(makeFile(bare + "/cam5/f"));
    EXPECT_EQ(erase("", bare, "", "cam5"),
        (std::vector<Feedback>{ item(2, 0, "", "cam5"), item(2, 2, "/", "cam5"), item(2, 3, "/", "cam5") }));
    EXPECT_FALSE(QFileInfo::exists(bare));
}

TEST_F(MediaFileEraserTest, IdentitiesLeavingTheRootTouchNothing)
{
    makeTrack("cam1", 2);
    ASSERT_TRUE(makeFile(m_tmp.filePath("sibling/f")));
    const QByteArray before = findAll();
    const QString nul = QString(QChar(0));
    const std::tuple<QString, QString, QString> cases[] = {
        { "A", root(), "../.." },
        { "..", root(), "B" },
        { "A/../..", root(), "B" },
        { "A", root(), "B/../../.." },
        { "A", root(), "." },
        { "A" + nul, root(), "B" },
        { "A", root() + nul, "B" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(qPrintable(std::get<0>(row) + " " + std::get<2>(row)));
        LogCapture logs;
        EXPECT_TRUE(erase(std::get<0>(row), std::get<1>(row), std::get<2>(row), "*").empty());
        EXPECT_EQ(logs.messages(QtCriticalMsg).filter("MediaFileEraser::MediaFileEraser: refused track").size(), 1);
        EXPECT_TRUE(logs.messages(QtDebugMsg).filter("MediaFileEraser::run: enter thread").isEmpty());
        EXPECT_EQ(findAll(), before);
    }
}

TEST_F(MediaFileEraserTest, DeletingTheEraserStopsALargeDeletion)
{
    const int files = 20000;
    makeTrack("cam1", files);
    // Total 20001, step 10000: the one feedback inside the walk comes at running count 9999.
    std::atomic<MediaFileEraser*> running{ nullptr };
    std::atomic<bool> reached{ false };
    FeedbackLog log;
    EnterGate gate;
    auto eraser = std::make_unique<MediaFileEraser>("A", root(), "B", "cam1");
    running = eraser.get();
    log.connectTo(eraser.get());
    QObject::connect(eraser.get(), &MediaFileEraser::mediaFileEraserFeedback, eraser.get(),
        [&](uint, uint cur, QString, QString) {
            if (cur == 0)
                return;
            reached = true;
            // Hold the walk until the owner is deleting the eraser.
            while (!running.load()->signalsBlocked())
                QThread::yieldCurrentThread();
        },
        Qt::DirectConnection);
    gate.open();
    while (!reached)
        QThread::yieldCurrentThread();
    LogCapture logs;
    eraser.reset();

    EXPECT_EQ(log.items(), (std::vector<Feedback>{ item(20001, 0, "", "cam1"), item(20001, 9999, "A/B", "cam1") }));
    const int left = QDir(track("cam1")).entryList(QDir::Files).size();
    // Running counts 2..9999 are files, the last the one in hand at the stop; one more may slip
    // in between the blocked signals and the cleared flag.
    EXPECT_GE(left, files - 9999);
    EXPECT_LE(left, files - 9998);
    EXPECT_EQ(logs.count(QtWarningMsg, "MediaFileEraser::removeDirectory: failed to remove directory " + track("cam1")), 1);
    // The pass still ends through its last step: the root exists, so the leaving line comes.
    EXPECT_EQ(logs.messages(QtDebugMsg).filter("MediaFileEraser::run: leaving thread").size(), 1);
}

} // namespace
