// One track's recording channel and the worker over the channels, driven through their slots with a
// real recording session towards the record server simulator.
#include "EventLoopHelpers.h"
#include "ImportFixtures.h"
#include "LogCapture.h"
#include "TestInstallation.h"

#include "import/ImportRecordingSessionChannel.h"
#include "import/ImportRecordingSessionWorker.h"
#include "import/PacketTimes.h"
#include "import/VideoFileImporterWorker.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

ImportUnit unitAt(quint64 seconds)
{
    ImportUnit unit;
    unit.sdp = QStringLiteral("v=0\r\n");
    unit.range = NTPRange(NTPTimestamp::fromDivision(seconds, 1), NTPTimestamp::fromDivision(seconds + 1, 1));
    unit.data = QByteArray(1000, char(seconds));
    unit.frames = 25;
    return unit;
}

void settle()
{
    waitUntil([] { return false; }, 150);
}

class RecordingChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(m_side.start(&error)) << qPrintable(error);
        m_side.server().setAcknowledge(false);
    }

    LogCapture m_log;
    RecordingSide m_side;
};

// The channel's table: a request once the session can send, units only when asked, the awaited
// acknowledgement alone frees the way (a wrong or a second one is ignored).
TEST_F(RecordingChannelTest, RequestsUnitsAndAcknowledgements)
{
    RecordServerSimulator& server = m_side.server();
    ImportRecordingSessionChannel channel(
        RecordingSide::context(), RecordingSide::recording(), QStringLiteral("Cam1"), QStringLiteral("video:0"));
    QSignalSpy requests(&channel, &ImportRecordingSessionChannel::sigRequestNextUnit);
    QSignalSpy failures(&channel, &ImportRecordingSessionChannel::sigFailed);
    ASSERT_TRUE(waitUntil([&] { return requests.count() == 1; }));
    EXPECT_TRUE(channel.isReadyForNextUnit());
    EXPECT_FALSE(channel.isReadyForRequestingNextUnit()) << "already asked";

    ASSERT_TRUE(channel.importUnit(unitAt(10)));
    ASSERT_TRUE(waitUntil([&] { return server.receivedUnits().size() == 1; }));
    EXPECT_EQ(server.receivedUnits().at(0).begin, NTPTimestamp::fromDivision(10, 1).toHostByteOrder());
    EXPECT_FALSE(channel.isReadyForNextUnit());
    EXPECT_FALSE(channel.importUnit(unitAt(11))) << "not asked: dropped";
    settle();
    EXPECT_EQ(server.receivedUnits().size(), 1);

    const struct
    {
        const char* what;
        quint64 ack;
        int requestsAfter;
    } acks[] = {
        { "another time", NTPTimestamp::fromDivision(11, 1).toHostByteOrder(), 1 },
        { "the awaited one", NTPTimestamp::fromDivision(10, 1).toHostByteOrder(), 2 },
        { "the same again", NTPTimestamp::fromDivision(10, 1).toHostByteOrder(), 2 },
    };
    for (const auto& a : acks) {
        channel.slotRecordingReceivedAck(a.ack);
        settle();
        EXPECT_EQ(requests.count(), a.requestsAfter) << a.what;
    }
    // The server's own acknowledgement of the first unit comes late and changes nothing either.
    server.acknowledge(server.receivedUnits().at(0).transactionId);
    settle();
    EXPECT_EQ(requests.count(), 2);
    channel.slotRecordingCanSend();
    EXPECT_EQ(requests.count(), 2) << "asked already";
    EXPECT_EQ(failures.count(), 0);
    EXPECT_FALSE(channel.importFailed());
}

// Session reports: a second "true" lists a session once, one "false" then empties the list and
// fails the channel, once; a "false" for a session never listed fails a channel with none listed.
TEST_F(RecordingChannelTest, SessionReportsAndFailures)
{
    // A recording that names no session: the channel hears of nothing by itself.
    const struct
    {
        const char* what;
        QList<QPair<QString, bool>> reports;
        int failuresAfter;
    } cases[] = {
        { "listed twice, reported down once", { { "A", true }, { "A", true }, { "A", false } }, 1 },
        { "two sessions, one down", { { "A", true }, { "B", true }, { "B", false } }, 0 },
        { "never listed", { { "X", false } }, 1 },
        { "down twice", { { "A", true }, { "A", false }, { "A", false } }, 1 },
        { "up after failing", { { "A", true }, { "A", false }, { "A", true }, { "A", false } }, 1 },
    };
    for (const auto& c : cases) {
        ImportRecordingSessionChannel channel(RecordingSide::context(), QString(),
            QStringLiteral("Cam1"), QStringLiteral("video:0"));
        QSignalSpy failures(&channel, &ImportRecordingSessionChannel::sigFailed);
        settle();
        const int before = failures.count();
        for (const auto& report : c.reports)
            channel.slotRecordingSessionState(report.first, report.second);
        EXPECT_EQ(failures.count() - before, c.failuresAfter) << c.what;
        if (channel.importFailed()) {
            EXPECT_FALSE(channel.isReadyForNextUnit()) << c.what;
            EXPECT_FALSE(channel.importUnit(unitAt(1))) << c.what;
        }
    }
}

// A server that takes a unit and never acknowledges it fails the channel once the deadline of the
// settings file has passed, with a warning that says so; an acknowledgement in time stops the clock.
TEST_F(RecordingChannelTest, AnUnacknowledgedUnitFailsTheChannelAfterTheDeadline)
{
    TestInstallation installation;
    ASSERT_TRUE(installation.writeConfigurationFile(
        QCoreApplication::applicationName() + ".conf", "[Import]\nacknowledgementTimeoutMs=600\n"));
    RecordServerSimulator& server = m_side.server();
    ImportRecordingSessionChannel channel(
        RecordingSide::context(), RecordingSide::recording(), QStringLiteral("Cam1"), QStringLiteral("video:0"));
    QSignalSpy requests(&channel, &ImportRecordingSessionChannel::sigRequestNextUnit);
    QSignalSpy failures(&channel, &ImportRecordingSessionChannel::sigFailed);
    ASSERT_TRUE(waitUntil([&] { return requests.count() == 1; }));

    // Acknowledged in time: no failure after the deadline.
    ASSERT_TRUE(channel.importUnit(unitAt(10)));
    ASSERT_TRUE(waitUntil([&] { return server.receivedUnits().size() == 1; }));
    server.acknowledge(server.receivedUnits().at(0).transactionId);
    ASSERT_TRUE(waitUntil([&] { return requests.count() == 2; }));
    waitUntil([] { return false; }, 900);
    EXPECT_EQ(failures.count(), 0);

    // Never acknowledged: failed, once, and the channel takes nothing more.
    ASSERT_TRUE(channel.importUnit(unitAt(11)));
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }, 10000));
    EXPECT_TRUE(channel.importFailed());
    EXPECT_FALSE(channel.importUnit(unitAt(12)));
    waitUntil([] { return false; }, 900);
    EXPECT_EQ(failures.count(), 1);
    EXPECT_EQ(m_log.count(QtWarningMsg,
                  "ImportRecordingSessionChannel: the recording server did not acknowledge the unit at "
                      + NTPTimestamp::fromDivision(11, 1).toString(false) + " within 600 ms: the import of this file fails"),
        1);
}

// The worker asks only when every track has asked, passes each unit to its track, and reports the
// failure of its tracks once.
TEST_F(RecordingChannelTest, WorkerAsksForAllTracksAndFailsOnce)
{
    RecordServerSimulator& server = m_side.server();
    ImportRecordingSessionWorker worker(RecordingSide::context(), RecordingSide::recording(), QStringLiteral("Cam1"),
        { { 0, QStringLiteral("video:0") }, { 1, QStringLiteral("audio:0") } });
    QSignalSpy requests(&worker, &ImportRecordingSessionWorker::sigRequestNextUnit);
    QSignalSpy failures(&worker, &ImportRecordingSessionWorker::sigFailed);
    ASSERT_TRUE(waitUntil([&] { return requests.count() == 1; }));
    settle();
    EXPECT_EQ(requests.count(), 1) << "one request for both tracks";

    worker.slotImportUnit(7, unitAt(5)); // no such track
    worker.slotImportUnit(1, unitAt(5));
    ASSERT_TRUE(waitUntil([&] { return server.receivedUnits().size() == 1; }));
    server.acknowledge(server.receivedUnits().at(0).transactionId);
    ASSERT_TRUE(waitUntil([&] { return requests.count() == 2; }));
    settle();
    EXPECT_EQ(server.receivedUnits().size(), 1);

    server.close(); // both tracks lose their session
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }));
    settle();
    EXPECT_EQ(failures.count(), 1);
    worker.slotImportUnit(0, unitAt(6));
    EXPECT_EQ(server.receivedUnits().size(), 1) << "ignored once failed";
}

// What the library sets up when it loads, and the two packet-time helpers.
TEST(ImportLibraryTest, MetaTypesAndPacketTimes)
{
    EXPECT_NE(QMetaType::type("ImportUnit"), 0);
    EXPECT_NE(QMetaType::type("VideoFileImporterWorker::IMPORT_RESULT"), 0);

    const struct
    {
        qint64 pts;
        qint64 dts;
        qint64 ptsOrDts;
        qint64 dtsOrPts;
    } rows[] = {
        { 10, 7, 10, 7 },
        { AV_NOPTS_VALUE, 7, 7, 7 },
        { 10, AV_NOPTS_VALUE, 10, 10 },
        { AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE },
        { -1024, -2048, -1024, -2048 },
    };
    for (const auto& r : rows) {
        AVPacket packet {};
        packet.pts = r.pts;
        packet.dts = r.dts;
        EXPECT_EQ(getPtsOrDts(packet), r.ptsOrDts);
        EXPECT_EQ(getDtsOrPts(packet), r.dtsOrPts);
    }
}

} // namespace
