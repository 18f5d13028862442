// The playback decoder worker in the test's thread against the simulated playback server, its
// pictures and notices caught by a PictureSink: speed changes and deferred starts, the end of the
// recording, and still images (stepping inside a unit without a request, fetching the neighbour
// at its edge, blanking in a gap, replacing a waiting request, ignoring requests while playing).
#include "streaming/AtomicCounter.h"
#include "streaming/PlaybackVideoDecoderWorker.h"

#include "EventLoopHelpers.h"
#include "PictureSink.h"
#include "PlaybackFixtures.h"
#include "PlaybackServerSimulator.h"
#include "SegmentedVideo.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace PlaybackFixtures;

namespace {

const quint64 kToWire = Q_UINT64_C(0x7FFFFFFFFFFFFFFF);
using Worker = PlaybackVideoDecoderWorker;

class PlaybackWorkerTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    void TearDown() override
    {
        worker.reset();
        sink.deliver();
        counter->setOwnerGone();
    }

    // The server holds the units as cut, or as edit leaves them.
    void start(const std::function<void(QList<SimulatedUnit>&)>& edit = {})
    {
        video = SegmentedVideo::make(dir.path(), SegmentedVideo::H264, kT0, 75,
            { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "2" });
        ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
        QList<SimulatedUnit> units = video.units;
        if (edit)
            edit(units);
        server.addStream(QStringLiteral("Cam1/video:0"), units);
        worker = std::make_unique<Worker>(&sink, counter, 7, ZOL_Streaming::DEINTERLACING_NONE);
        worker->init(
            QStringLiteral("Ctx/S"), QStringLiteral("Cam1"), QStringLiteral("video:0"), "127.0.0.1", server.controlPort());
        ASSERT_TRUE(waitUntil([&] { return worker->getState() == Worker::STATE_READY; }));
    }

    NTPTimestamp at(quint64 milliseconds) const { return raw(kT0) + ms(milliseconds); }
    int requests() const { return server.unitRequests().size(); }

    // Index in the source of the last picture the sink received; -1 for a blank one.
    int lastShown() const
    {
        if (sink.pictures.empty() || sink.pictures.back().empty)
            return -1;
        return video.md5s.indexOf(sink.pictures.back().md5);
    }

    bool waitForPictures(size_t count)
    {
        return waitUntil([&] { return sink.pictures.size() >= count; });
    }

    QTemporaryDir dir;
    PlaybackServerSimulator server;
    PictureSink sink;
    AtomicCounter* counter = new AtomicCounter;
    std::unique_ptr<Worker> worker;
    SegmentedVideo video;
};

} // namespace

TEST_F(PlaybackWorkerTest, SpeedChangesAndDeferredStarts)
{
    start();
    server.setHoldUnitAnswers(true);
    worker->slotStartPlayback(at(0), 100, 8);
    EXPECT_EQ(worker->getTransactionId(), 1u);
    EXPECT_EQ(worker->getState(), Worker::STATE_PLAYING);
    // Starts while the first unit is outstanding wait; only the last runs, with the speed set since.
    worker->slotStartPlayback(at(1000), 100, 9);
    worker->slotStartPlayback(at(2000), -100, 10);
    worker->slotSetSpeed(200);
    EXPECT_EQ(worker->getTransactionId(), 1u);
    ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
    server.setHoldUnitAnswers(false);
    ASSERT_TRUE(waitUntil([&] { return worker->getTransactionId() == 2 && !worker->isStartPending(); }));
    // Transaction 1 asked for unit 0 and its neighbour; transaction 2 is the last start.
    const QList<PlaybackServerSimulator::UnitRequest> log = server.unitRequests();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[1].transactionId, 1 + kToWire);
    const PlaybackServerSimulator::UnitRequest deferred = log[2];
    EXPECT_EQ(deferred.transactionId, 2 + kToWire);
    EXPECT_EQ(NTPTimestamp::fromRawHostByteOrder(deferred.time), at(2000));
    EXPECT_EQ(deferred.type, 0);
    EXPECT_EQ(worker->clock()->getSpeedPercent(), 200);

    struct Change
    {
        int speed;
        bool restarts;
    };
    const Change kChanges[] = {
        { 300, false }, // same direction: only the clock's speed
        { -100, true }, // backwards
        { -50, false },
        { 0, true }, // standing still
        { 100, true }, // from standing
        { 200, false },
    };
    quint64 id = 2;
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.speed);
        worker->slotSetSpeed(change.speed);
        id += change.restarts ? 1 : 0;
        EXPECT_EQ(worker->getTransactionId(), id);
        EXPECT_EQ(worker->getSpeed(), change.speed);
        EXPECT_EQ(worker->clock()->getSpeedPercent(), change.speed);
        ASSERT_TRUE(waitUntil([&] { return !worker->isStartPending(); }));
    }

    // A turn while a start waits for its first unit waits too, and runs at the clock's time then
    // (about the start's position: the clock may have begun running), not at time 0.
    server.setHoldUnitAnswers(true);
    worker->slotStartPlayback(at(500), 100, 11);
    const quint64 waiting = worker->getTransactionId();
    worker->slotSetSpeed(-100);
    EXPECT_EQ(worker->getTransactionId(), waiting) << "deferred";
    const int before = requests();
    server.setHoldUnitAnswers(false);
    ASSERT_TRUE(waitUntil([&] { return worker->getTransactionId() == waiting + 1 && !worker->isStartPending(); }));
    const QList<PlaybackServerSimulator::UnitRequest> later = server.unitRequests();
    bool restartedThere = false;
    for (int i = before; i < later.size(); ++i) {
        const NTPTimestamp time = NTPTimestamp::fromRawHostByteOrder(later[i].time);
        if (later[i].transactionId == waiting + 1 + kToWire && later[i].type == 0)
            restartedThere = restartedThere || (time >= at(500) && time < at(700));
    }
    EXPECT_TRUE(restartedThere);
    EXPECT_EQ(worker->getSpeed(), -100);

    worker->slotPausePlayback();
    EXPECT_EQ(worker->getState(), Worker::STATE_READY);
}

// Past the recording: the empty answer blanks at its time, the next unit is asked for, and a
// second empty answer ends playback with 1105.
TEST_F(PlaybackWorkerTest, TwoEmptyUnitsEndPlayback)
{
    start();
    worker->slotStartPlayback(at(10000), 100, 8);
    ASSERT_TRUE(waitUntil([&] { return sink.count(ZOL_Streaming::EVENT_PLAYBACK_EOF) == 1; }));
    ASSERT_FALSE(sink.pictures.empty());
    EXPECT_TRUE(sink.pictures.front().empty);
    EXPECT_EQ(sink.pictures.front().begin, at(10000));
    const QList<PlaybackServerSimulator::UnitRequest> log = server.unitRequests();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].type, 0);
    EXPECT_EQ(log[1].type, 2);
    EXPECT_EQ(NTPTimestamp::fromRawHostByteOrder(log[1].time), at(10000));
}

TEST_F(PlaybackWorkerTest, StillImages)
{
    // Unit 2 extended by a second that holds no picture.
    start([](QList<SimulatedUnit>& units) { units[2].end += kSecond; });

    struct Step
    {
        const char* name;
        Worker::STILL_IMAGE_REQUEST_TYPE type;
        quint64 atMs;
        int shown; // source index, -1 blank
        int newRequests;
    };
    const Step kSteps[] = {
        { "the picture at a time", Worker::STILL_IMAGE_CURRENT, 500, 12, 2 }, // with its neighbour
        { "next: the unit again, into the store", Worker::STILL_IMAGE_NEXT, 500, 13, 2 },
        { "next from the store", Worker::STILL_IMAGE_NEXT, 520, 14, 0 },
        { "previous from the store", Worker::STILL_IMAGE_PREVIOUS, 560, 13, 0 },
        { "at the unit's first picture", Worker::STILL_IMAGE_CURRENT, 0, 0, 2 },
        { "previous before the first: nothing before the recording", Worker::STILL_IMAGE_PREVIOUS, 0, -1, 3 },
        { "next at the unit's edge fetches the following unit", Worker::STILL_IMAGE_NEXT, 960, 25, 4 },
        { "in the gap behind the pictures", Worker::STILL_IMAGE_CURRENT, 3500, -1, 2 }, // and its empty neighbour
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        const size_t before = sink.pictures.size();
        const int requested = requests();
        worker->slotShowStillImage(at(step.atMs), step.type);
        ASSERT_TRUE(waitForPictures(before + 1));
        EXPECT_EQ(lastShown(), step.shown);
        if (step.shown < 0 && step.type == Worker::STILL_IMAGE_CURRENT) {
            EXPECT_EQ(sink.pictures.back().begin, raw(video.units[2].begin)) << "blank at the unit's begin";
        }
        EXPECT_EQ(requests() - requested, step.newRequests);
        EXPECT_EQ(worker->getState(), Worker::STATE_READY);
        EXPECT_EQ(sink.pictures.back().sessionId, 7u);
    }

    // A third request while one runs and one waits replaces the waiting one.
    server.setHoldUnitAnswers(true);
    const size_t before = sink.pictures.size();
    worker->slotShowStillImage(at(100), Worker::STILL_IMAGE_CURRENT);
    worker->slotShowStillImage(at(1100), Worker::STILL_IMAGE_CURRENT);
    worker->slotShowStillImage(at(2100), Worker::STILL_IMAGE_CURRENT);
    server.setHoldUnitAnswers(false);
    ASSERT_TRUE(waitUntil([&] { return sink.pictures.size() >= before + 2 && worker->getState() == Worker::STATE_READY; }));
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(sink.pictures.size(), before + 2);
    EXPECT_EQ(video.md5s.indexOf(sink.pictures[before].md5), 2);
    EXPECT_EQ(video.md5s.indexOf(sink.pictures[before + 1].md5), 52);

    // While playing, still-image requests are ignored.
    worker->slotStartPlayback(at(0), 100, 9);
    const quint64 id = worker->getTransactionId();
    worker->slotShowStillImage(at(1000), Worker::STILL_IMAGE_NEXT);
    EXPECT_EQ(worker->getState(), Worker::STATE_PLAYING);
    EXPECT_EQ(worker->getTransactionId(), id) << "no still-image request was made";
}
