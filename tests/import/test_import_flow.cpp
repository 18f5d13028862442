// The flow of one import against the record server simulator: one unit at a time, nothing lost to a
// slow server, the result of a server that is gone or a recording that is not active, a transcoder
// that fails, and the session descriptions of unusual names and paths.
#include "EventLoopHelpers.h"
#include "ImportFixtures.h"

#include "import/ImporterSeams_p.h"
#include "import/VideoFileImporterThread.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

const NTPTimestamp kStart = NTPTimestamp::fromDateTime(QDateTime(QDate(2010, 6, 1), QTime(12, 0), Qt::UTC));

// Resets the transcoder fault when the case ends, also when it fails.
struct VideoPacketFaultGuard
{
    explicit VideoPacketFaultGuard(VideoPacketFault fault) { setVideoPacketFaultForTest(fault); }
    ~VideoPacketFaultGuard() { setVideoPacketFaultForTest(nullptr); }
};

// An import through VideoFileImporterThread whose signals the test watches while it runs.
class WatchedImport
{
public:
    WatchedImport(const QString& recording, const QString& channelName, const QString& path)
        : m_thread(RecordingSide::context(), recording, channelName, kStart, path)
    {
        QObject::connect(&m_thread, &VideoFileImporterThread::sigImportDone,
            [this](VideoFileImporterWorker::IMPORT_RESULT result, quint64) { results.append(int(result)); });
        QObject::connect(&m_thread, &VideoFileImporterThread::sigProgress,
            [this](double fraction, quint64) { progress.append(fraction); });
    }
    bool start() { return m_thread.startThread(); }

    QList<int> results;
    QList<double> progress;

private:
    VideoFileImporterThread m_thread;
};

qint64 videoFrames(const QTemporaryDir& dir, const QList<RecordServerSimulator::ReceivedUnit>& units)
{
    QString error;
    const QString stream = writeFile(dir, QStringLiteral("flow.h264"), concatenated(units));
    return probeStream(stream, "v:0", &error).frames;
}

class ImportFlowTest : public ImportWithFileTest
{
protected:
    void SetUp() override
    {
        ImportWithFileTest::SetUp();
        if (HasFatalFailure())
            return;
        QString error;
        m_frames = probeStream(m_file, "v:0", &error).frames;
        ASSERT_GT(m_frames, 0) << qPrintable(error);
    }

    qint64 m_frames = 0;
};

// Each unit reaches the server only after the one before was acknowledged; the result comes after
// the last acknowledgement; then a server that stops reading for a while loses nothing.
TEST_F(ImportFlowTest, OneUnitInFlightAndASlowServerLosesNothing)
{
    RecordServerSimulator& server = m_side.server();
    server.setAcknowledge(false);
    int acknowledged = 0;
    {
        WatchedImport import(RecordingSide::recording(), QStringLiteral("Cam1"), m_file);
        ASSERT_TRUE(import.start());
        while (import.results.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return server.receivedUnits().size() > acknowledged || !import.results.isEmpty(); }, 60000))
                << "unit " << acknowledged;
            if (!import.results.isEmpty())
                break;
            // Nothing more arrives while the unit waits for its acknowledgement.
            waitUntil([] { return false; }, 150);
            ASSERT_EQ(server.receivedUnits().size(), acknowledged + 1) << "one unit in flight";
            EXPECT_TRUE(import.results.isEmpty()) << "no result before the acknowledgement";
            server.acknowledge(server.receivedUnits().at(acknowledged).transactionId);
            ++acknowledged;
        }
        EXPECT_EQ(import.results, QList<int> { 0 });
        EXPECT_EQ(acknowledged, server.receivedUnits().size());
        EXPECT_GT(acknowledged, 10);
        EXPECT_EQ(videoFrames(m_dir, unitsOf(server, "video")), m_frames);
        // The fraction done rises from 0 towards 1, one report per unit asked for.
        ASSERT_GT(import.progress.size(), 10);
        EXPECT_LT(import.progress.first(), 0.1);
        EXPECT_GT(import.progress.last(), 0.9);
        EXPECT_LE(import.progress.last(), 1.0);
        for (int i = 1; i < import.progress.size(); ++i)
            EXPECT_GE(import.progress.at(i), import.progress.at(i - 1)) << i;
    }

    // The server goes while the last unit, handed on after the input ended, waits for its
    // acknowledgement: the import fails with result 2.
    {
        server.clearReceived();
        WatchedImport import(RecordingSide::recording(), QStringLiteral("Cam1"), m_file);
        ASSERT_TRUE(import.start());
        for (int k = 0; k + 1 < acknowledged; ++k) {
            ASSERT_TRUE(waitUntil([&] { return server.receivedUnits().size() > k; }, 60000)) << k;
            server.acknowledge(server.receivedUnits().at(k).transactionId);
        }
        ASSERT_TRUE(waitUntil([&] { return server.receivedUnits().size() == acknowledged; }, 60000));
        server.close();
        ASSERT_TRUE(waitUntil([&] { return !import.results.isEmpty(); }, 30000));
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(import.results, QList<int> { 2 });
        ASSERT_TRUE(server.listen(server.controlPort()));
    }

    const QByteArray fast = concatenated(unitsOf(server, "audio"));
    server.clearReceived();
    server.setAcknowledge(true);
    server.setReading(false);
    WatchedImport slow(RecordingSide::recording(), QStringLiteral("Cam1"), m_file);
    ASSERT_TRUE(slow.start());
    waitUntil([] { return false; }, 1500);
    EXPECT_TRUE(slow.results.isEmpty());
    server.setReading(true);
    ASSERT_TRUE(waitUntil([&] { return !slow.results.isEmpty(); }, 120000));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(slow.results, QList<int> { 0 });
    EXPECT_EQ(videoFrames(m_dir, unitsOf(server, "video")), m_frames);
    EXPECT_TRUE(concatenated(unitsOf(server, "audio")) == fast);
}

// A server that is gone, one that goes away during the import, and a recording whose session is
// not active end in result 2, once; a transcoder that fails ends in result 1.
TEST_F(ImportFlowTest, ServerGoneInactiveRecordingAndTranscoderFailure)
{
    RecordServerSimulator& server = m_side.server();
    {
        SCOPED_TRACE("inactive recording");
        WatchedImport import(QStringLiteral("S9@127.0.0.1"), QStringLiteral("Cam1"), m_file);
        ASSERT_TRUE(import.start());
        ASSERT_TRUE(waitUntil([&] { return !import.results.isEmpty(); }));
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(import.results, QList<int> { 2 });
        EXPECT_TRUE(server.receivedUnits().isEmpty());
    }
    {
        SCOPED_TRACE("server goes away after the first unit");
        server.setAcknowledge(false);
        WatchedImport import(RecordingSide::recording(), QStringLiteral("Cam1"), m_file);
        ASSERT_TRUE(import.start());
        ASSERT_TRUE(waitUntil([&] { return !server.receivedUnits().isEmpty(); }));
        server.close();
        ASSERT_TRUE(waitUntil([&] { return !import.results.isEmpty(); }));
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(import.results, QList<int> { 2 });
    }
    {
        SCOPED_TRACE("server stopped before the import");
        WatchedImport import(RecordingSide::recording(), QStringLiteral("Cam1"), m_file);
        ASSERT_TRUE(import.start());
        ASSERT_TRUE(waitUntil([&] { return !import.results.isEmpty(); }));
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(import.results, QList<int> { 2 });
    }
    ASSERT_TRUE(server.listen());
    server.setAcknowledge(true);
    server.clearReceived();
    {
        SCOPED_TRACE("transcoder failure");
        VideoPacketFaultGuard fault([](const AVPacket&) { return AVERROR(EIO); });
        WatchedImport import(RecordingSide::recording(), QStringLiteral("Cam1"), m_file);
        ASSERT_TRUE(import.start());
        ASSERT_TRUE(waitUntil([&] { return !import.results.isEmpty(); }, 30000));
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(import.results, QList<int> { 1 });
    }
}

// Control characters of the path become blanks in the "i=" line, so a file name with a line break
// still gives one line; other names and paths stay as they are.
TEST_F(ImportFlowTest, NamesAndPathsStayOnTheirLines)
{
    const QString odd = m_dir.filePath(QStringLiteral("two\nlines ä.mp4"));
    ASSERT_TRUE(QFile::copy(m_file, odd));
    const struct
    {
        QString name;
        QString path;
        QString sdpName;
        QString sdpPath;
    } cases[] = {
        { QStringLiteral("Cam 1 ü"), m_file, QStringLiteral("Cam 1 ü"), m_file },
        { QStringLiteral("Cam2"), odd, QStringLiteral("Cam2"), m_dir.filePath(QStringLiteral("two lines ä.mp4")) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        m_side.server().clearReceived();
        const ImportRun run = runImport(c.path, kStart, c.name);
        ASSERT_TRUE(run.started);
        ASSERT_EQ(run.results, QList<int> { 0 });
        const QList<RecordServerSimulator::ReceivedUnit> video = unitsOf(m_side.server(), "video");
        const QList<RecordServerSimulator::ReceivedUnit> audio = unitsOf(m_side.server(), "audio");
        ASSERT_FALSE(video.isEmpty());
        ASSERT_FALSE(audio.isEmpty());
        EXPECT_EQ(video.first().sdp, expectedVideoSdp(c.sdpName, c.sdpPath, QStringLiteral("25")));
        EXPECT_EQ(audio.first().sdp, expectedAudioSdp(c.sdpName, c.sdpPath, QStringLiteral("AAC"), 48000));
        EXPECT_EQ(video.first().sdp.count(QStringLiteral("\r\n")), 7);
    }
}

} // namespace
