// The record sink on a full file system (a 1 MiB tmpfs in a mount namespace of its own): units
// that cannot be written are lost, logged once and never acknowledged; recording goes on once
// space is freed, and a write cut short is retried after ring control without leaving the partial
// bytes behind.
#include "RecordSinkHarness.h"

#include "ChildProcess.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/mount.h>

using namespace RecordSinkHarness;

namespace {

// Writes the file until the file system is full; true when it ran full.
bool fillUp(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray chunk(4096, 'f');
    while (file.write(chunk) == chunk.size()) {
    }
    return true;
}

TEST(RecordSinkStorageTest, FullDiskLosesUnitsUntilSpaceIsFreed)
{
    if (rerunCurrentTestThrough({ "unshare", "--mount", "--propagation", "private" }, "ZOL_RECORD_SINK_FULL_CHILD"))
        return;
    QTemporaryDir tmp;
    const QString root = tmp.filePath("full");
    ASSERT_TRUE(QDir().mkpath(root));
    if (mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";

    RingChecks checks;
    LogCapture logs;
    RECORDSink sink = probeSink(root, "cam1");
    SignalLog log(&sink);
    sink.setRecordingState(RECORDSink::Linear, 3600, 0, 0, "");
    const NTPTimestamp t0 = utc("2026-03-01T08:00:00.000Z");
    auto at = [&](int k) { return plusMs(t0, 40 * quint64(k)); };
    const QString media = trackDirectory(root, "cam1") + "/2026/03/01/08/cam1_00.video.0";
    QStringList expected;
    auto record = [&](int k, int size) {
        const QByteArray data = unitBytes(k, size);
        putUnit(sink, at(k), at(k + 1), data, k);
        return storedLine(at(k), at(k + 1), data);
    };

    expected << record(0, 10240);
    ASSERT_TRUE(log.waitForAck(0));

    // Full: each unit is tried twice (ring control may have freed space), logged once, lost.
    ASSERT_TRUE(fillUp(root + "/filler"));
    for (int k = 1; k <= 5; ++k)
        record(k, 10240);
    ASSERT_TRUE(barrier(sink, log, 100, at(6)));
    EXPECT_EQ(log.acks(), (QList<quint64>{ 0, 100 }));
    EXPECT_EQ(logs.messages(QtCriticalMsg).filter(" -> failed to write to media file " + media).size(), 1);
    EXPECT_EQ(logs.messages(QtWarningMsg).filter(" -> try to write second time to media file " + media).size(), 5);
    EXPECT_EQ(checks.taken().size(), 6); // the first unit's periodic check and five failure checks
    EXPECT_EQ(QFileInfo(media).size(), 10240);

    // Space again: recording goes on and says so.
    ASSERT_TRUE(QFile::remove(root + "/filler"));
    expected << record(7, 10240);
    ASSERT_TRUE(log.waitForAck(7));
    EXPECT_TRUE(logs.contains(QtCriticalMsg,
        "RECORD: normal media file operation after critical file operation failure on file " + media));

    // A first write cut short: its part goes, ring control frees space, the second write is
    // indexed exactly.
    ASSERT_TRUE(fillUp(root + "/filler"));
    ASSERT_TRUE(QFile(root + "/filler").resize(QFileInfo(root + "/filler").size() - 40960));
    checks.onCheck = [&] { QFile::remove(root + "/filler"); };
    expected << record(8, 102400);
    ASSERT_TRUE(log.waitForAck(8));
    checks.onCheck = nullptr;
    EXPECT_EQ(logs.messages(QtWarningMsg).filter(" -> try to write second time to media file " + media).size(), 6);
    EXPECT_EQ(QFileInfo(media).size(), 10240 + 10240 + 102400);
    EXPECT_EQ(storedUnits(root, "cam1"), expected);

    // A state without ring control gets no second attempt.
    ASSERT_TRUE(fillUp(root + "/filler"));
    sink.setRecordingState(RECORDSink::RecordingState(3), 0, 0, 0, "");
    record(9, 10240);
    ASSERT_TRUE(barrier(sink, log, 101, at(10)));
    EXPECT_FALSE(log.acks().contains(9));
    EXPECT_EQ(logs.messages(QtWarningMsg).filter(" -> try to write second time to media file " + media).size(), 6);
    EXPECT_EQ(logs.messages(QtCriticalMsg).filter(" -> failed to write to media file " + media).size(), 2);
    EXPECT_EQ(QFileInfo(media).size(), 10240 + 10240 + 102400);
    umount(QFile::encodeName(root).constData());
}

} // namespace
