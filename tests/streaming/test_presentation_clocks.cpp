// The presentation clocks on synthetic monotonic time: the playback clock following a group or its
// private time (jumps, tick intervals at each speed, late and early pictures, markers, underruns),
// the live clock following "LIVE", the clock smoother and the dejitter clock of the live workers.
#include "streaming/AtomicCounter.h"
#include "streaming/NTPDejitterClockTickerThread.h"
#include "streaming/NTPTimestampClockSmoother.h"
#include "streaming/PrivatePresentationTime.h"
#include "streaming/VideoClockTickerThread.h"
#include "streaming/VideoLiveClockTickerThread.h"

#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "PictureSink.h"

#include "PresentationInterval.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>
#include <random>

namespace {

// Media times count from a fixed day in milliseconds.
constexpr quint64 kDay = 3900000000000ull;

// Adds the offset in signed arithmetic, so a negative ms gives a time before the fixed day:
// at(-400) is 400 ms before at(0). at(0) itself is a real, non-zero time, which keeps it apart
// from the NTPTimestamp() that the tests compare with for "no time".
NTPTimestamp at(qint64 ms)
{
    return NTPTimestamp::fromMilliseconds(quint64(qint64(kDay) + ms));
}

// Inverse of at(): takes the fixed day off again in signed arithmetic, so times before it come out
// negative.
qint64 msOf(NTPTimestamp t)
{
    return qint64(t.toMilliseconds()) - qint64(kDay);
}

// A small picture showing [begin, begin + length) ms.
FrameBuffer picture(qint64 beginMs, qint64 lengthMs = 40)
{
    FrameBuffer frame;
    frame.reallocI420(16, 16, 16, 16);
    // The luma is the begin time modulo 256, so 300 fills with 44; the expectations go by the time
    // range and not by the pixels.
    frame.FillYUV(uchar(beginMs), 128, 128);
    frame.setNtpTimeRange(at(beginMs), at(beginMs + lengthMs));
    return frame;
}

// The marker carries nothing but its flag: no pixels and no time range.
FrameBuffer endOfStream()
{
    FrameBuffer marker;
    marker.setFrameFlags(FrameBuffer::FLAG_END_OF_STREAM);
    return marker;
}

// Time-only pictures are not filtered out. Comparing the result with a list of begins therefore
// also proves that no time-only picture was posted in between.
std::vector<qint64> beginsOf(const PictureSink& sink)
{
    std::vector<qint64> begins;
    for (const PictureSink::Picture& p : sink.pictures)
        begins.push_back(msOf(p.begin));
    return begins;
}

// The clocks' ticks, called by the test at chosen monotonic times.
class PlaybackClock : public VideoClockTickerThread
{
public:
    PlaybackClock(PictureSink* sink, AtomicCounter* counter, int capacity = 200)
        : VideoClockTickerThread(sink, sink, counter, capacity, 3)
    {
        // The callback reads the member through this, so a test moves the clock's time just by
        // assigning now. The second callback does nothing with its argument, which keeps real time
        // out of the ticks.
        setClocks([this] { return now; }, [](quint32) {});
        setTickIntervalMSec(40);
    }
    using VideoClockTickerThread::onTick;

    quint32 now = 1000;
    // Run between taking a late picture and posting it.
    std::function<void()> beforeLatePosted;

protected:
    // Runs inside onTick() on the test's own thread, so a test can change the clock's state at
    // exactly this point without a second thread or a race.
    void beforeLatePictureIsPosted() override
    {
        if (beforeLatePosted)
            beforeLatePosted();
    }
};

class PlaybackClockTest : public testing::Test
{
protected:
    // The counter is a raw pointer that the fixture does not delete; setOwnerGone() is the
    // fixture's last use of it. The clocks are locals of the test bodies, so they are destroyed
    // before this runs and before m_sink goes.
    ~PlaybackClockTest() override { m_counter->setOwnerGone(); }

    // The private time starts at media 0 on the next tick.
    void startPrivateTime(PlaybackClock& clock, quint32 now)
    {
        // The start point takes effect in the tick below, not in this call. With now = 1000, media
        // 0 belongs to monotonic 1000, so at speed 100 a tick at 2000 stands at media 1000.
        clock.setNtpStartPoint(at(0), 3);
        clock.now = now;
        clock.onTick(now);
        m_sink.deliver();
        // The starting tick itself posts no picture. The check looks at the whole sink, so a test
        // that loops over rows has to clear m_sink.pictures before it calls this helper.
        EXPECT_TRUE(m_sink.pictures.empty());
    }

    // The injected clock and the tick's argument get the same value, so both ways of reading the
    // time agree within the tick. What the tick posted shows up in m_sink after deliver().
    void tick(PlaybackClock& clock, quint32 now)
    {
        clock.now = now;
        clock.onTick(now);
        m_sink.deliver();
    }

    PictureSink m_sink;
    AtomicCounter* m_counter = new AtomicCounter;
    LogCapture m_log;
};

// One move of a followed group's begin between two ticks 40 ms apart, and the number of jump
// events it must cause.
struct GroupJumpCase
{
    const char* name;
    qint64 moveMs;
    int jumps;
};

// The rows enclose both limits: forward, 5000 ms is tolerated and 6000 is not; backward, 200 ms is
// tolerated and 250 is not. A group that stands still is no jump either.
const GroupJumpCase kGroupJumps[] = {
    { "6 s forward", 6000, 1 },
    { "5 s forward", 5000, 0 },
    { "4 s forward", 4000, 0 },
    { "150 ms back", -150, 0 },
    { "200 ms back", -200, 0 },
    { "250 ms back", -250, 1 },
    { "1 h back", -3600000, 1 },
    { "unchanged", 0, 0 },
};

TEST_F(PlaybackClockTest, GroupClockJumpsPostOneEventWithTimeZero)
{
    for (const GroupJumpCase& row : kGroupJumps) {
        SCOPED_TRACE(row.name);
        m_sink.notices.clear();
        // A new clock for each row, so that the begin remembered from the previous row cannot
        // influence the next.
        PlaybackClock clock(&m_sink, m_counter);
        // The group is found by its name and outlives the clock, so each row first puts it back to
        // 100000; otherwise the move would start from where the last row left it.
        emitPresentationInterval("jumping", at(100000), at(100040));
        clock.setPresentationGroup("jumping", 3);
        clock.setTransactionId(77);
        // The first tick sees the group's begin move from 0: a jump forward.
        tick(clock, 1000);
        ASSERT_EQ(m_sink.count(ZOL_Streaming::EVENT_PRESENTATION_TIME_JUMP), 1);
        // Drops the event of the first tick, so the count below measures the row's move alone.
        m_sink.notices.clear();

        emitPresentationInterval("jumping", at(100000 + row.moveMs), at(100040 + row.moveMs));
        tick(clock, 1040);
        ASSERT_EQ(m_sink.count(ZOL_Streaming::EVENT_PRESENTATION_TIME_JUMP), row.jumps);
        if (row.jumps > 0) {
            // A jump of the group carries no target time. This differs from the event for pictures
            // far behind on the private time, which names the position to go to.
            EXPECT_EQ(m_sink.notices.front().position, NTPTimestamp());
            EXPECT_EQ(m_sink.notices.front().transactionId, 77u);
        }
    }
}

// The message is not limited to the first failure: two ticks give two messages. The queued picture
// at media 0 must not come out, since there is no present to compare it with.
TEST_F(PlaybackClockTest, UnpublishedGroupIsLoggedAtEveryTick)
{
    PlaybackClock clock(&m_sink, m_counter);
    clock.setPresentationGroup("nobody", 3);
    FrameBuffer frame = picture(0);
    ASSERT_TRUE(clock.putFrame(frame));
    tick(clock, 1000);
    tick(clock, 1040);
    EXPECT_EQ(m_log.count(QtCriticalMsg,
                  "VideoClockTickerThread::onTick(): getPresentationInterval() failed for presentation group \"nobody\""),
        2);
    for (const PictureSink::Picture& p : m_sink.pictures)
        EXPECT_TRUE(p.empty) << "only time-only pictures without a present";
}

// Expected tick interval after one 40 ms picture at a given speed in percent; a negative speed
// plays backwards.
struct IntervalCase
{
    int speed;
    unsigned intervalMs; // after a 40 ms picture was shown
};

// The interval is the picture's duration divided by the size of the speed: 40 ms at 200 gives 20,
// at 50 gives 80, and the sign does not matter. Speed 0 has no such quotient, so the 100 ms set
// beforehand remains.
const IntervalCase kIntervals[] = {
    { 200, 20 },
    { 100, 40 },
    { 50, 80 },
    { -100, 40 },
    { -200, 20 },
    { 0, 100 }, // the present stands still: the interval stays
};

TEST_F(PlaybackClockTest, TickIntervalFollowsThePictureDurationAtTheSpeed)
{
    for (const IntervalCase& row : kIntervals) {
        SCOPED_TRACE(row.speed);
        m_sink.pictures.clear();
        PlaybackClock clock(&m_sink, m_counter);
        // 100 ms differs from the results at all non-zero speeds, so those rows prove that the
        // tick changed the interval and the row for speed 0 proves that it did not.
        ASSERT_TRUE(clock.setTickIntervalMSec(100));
        clock.setSpeed(row.speed);
        // Start point and picture are both handed over before the first tick. That one tick starts
        // the private time at media 0 and shows the picture due there.
        clock.setNtpStartPoint(at(0), 4);
        FrameBuffer frame = picture(0);
        ASSERT_TRUE(clock.putFrame(frame));
        tick(clock, 5000);
        ASSERT_EQ(m_sink.pictures.size(), 1u);
        EXPECT_FALSE(m_sink.pictures[0].empty);
        EXPECT_EQ(m_sink.pictures[0].sessionId, 4u) << "the marker's session";
        EXPECT_EQ(clock.getTickIntervalMSec(), row.intervalMs);
    }
}

TEST_F(PlaybackClockTest, AtSpeedZeroPicturesAreStillHandled)
{
    PlaybackClock clock(&m_sink, m_counter);
    clock.setSpeed(0);
    startPrivateTime(clock, 1000);
    // With the present fixed at [0, 40), the picture at -400 ended at -360 and is behind, the one
    // at 0 is due, and the one at 400 lies ahead.
    for (qint64 begin : { -400, 0, 400 }) {
        FrameBuffer frame = picture(begin);
        ASSERT_TRUE(clock.putFrame(frame));
    }
    // Much later: the present has not moved at speed 0.
    tick(clock, 9000);
    // The second tick adds nothing: once a picture has been shown, waiting for the one at 400
    // posts no time-only pictures, which beginsOf() would list.
    tick(clock, 9040);
    EXPECT_EQ(beginsOf(m_sink), std::vector<qint64>({ 0 })) << "behind skipped, present shown, ahead waits";
    EXPECT_EQ(clock.getTickIntervalMSec(), 40u);
}

// Pictures queued on a private time that has already run past some of them, with the begins that a
// single tick may show.
struct LateCase
{
    const char* name;
    std::vector<qint64> begins;
    quint32 tickAt; // the private time started at media 0 at 1000
    std::vector<qint64> shown;
    // The position the event must carry, which is the present of the private time and not the time
    // of a picture.
    qint64 jumpTo; // -1: no jump event
};

// A tick at 2000 stands at media 1000. In the first row everything ended by 120, so just the
// newest, 80, is shown. In the second, 960 to 1000 is late because it ends where the present
// begins, and 1000 is due and wins. In the third the tick at 8000 stands at media 7000, far beyond
// 80, so the late picture comes with a jump event to 7000.
const LateCase kLateCases[] = {
    { "three late", { 0, 40, 80 }, 2000, { 80 }, -1 },
    { "late, then due", { 0, 40, 960, 1000 }, 2000, { 1000 }, -1 },
    { "far behind asks for a jump", { 0, 40, 80 }, 8000, { 80 }, 7000 },
};

TEST_F(PlaybackClockTest, LatePicturesGiveWayToTheNewestLateOne)
{
    for (const LateCase& row : kLateCases) {
        SCOPED_TRACE(row.name);
        m_sink.pictures.clear();
        m_sink.notices.clear();
        PlaybackClock clock(&m_sink, m_counter);
        startPrivateTime(clock, 1000);
        for (qint64 begin : row.begins) {
            FrameBuffer frame = picture(begin);
            ASSERT_TRUE(clock.putFrame(frame));
        }
        // One tick works through the late pictures. If it took one per tick, the clock could not
        // catch up.
        tick(clock, row.tickAt);
        EXPECT_EQ(beginsOf(m_sink), row.shown);
        if (row.jumpTo < 0) {
            EXPECT_EQ(m_sink.count(ZOL_Streaming::EVENT_PRESENTATION_TIME_JUMP), 0);
        } else {
            ASSERT_EQ(m_sink.count(ZOL_Streaming::EVENT_PRESENTATION_TIME_JUMP), 1);
            EXPECT_EQ(msOf(m_sink.notices[0].position), row.jumpTo);
        }
    }
}

// A switch to following a group between taking a late picture and posting it: the picture goes
// out under the session it was taken in (which the front end then drops), the next one due on the
// group under the group's session.
TEST_F(PlaybackClockTest, LatePictureKeepsTheSessionItWasTakenIn)
{
    PlaybackClock clock(&m_sink, m_counter);
    startPrivateTime(clock, 1000);
    for (qint64 begin : { 0, 40, 80 }) {
        FrameBuffer frame = picture(begin);
        ASSERT_TRUE(clock.putFrame(frame));
    }
    emitPresentationInterval("follow", at(5000), at(5040));
    // Switches to session 8 in the middle of the tick, after the picture was taken under session
    // 3. A clock that read the session at posting time would label the old picture with 8.
    clock.beforeLatePosted = [&clock] { clock.setPresentationGroup("follow", 8); };
    tick(clock, 2000);
    ASSERT_EQ(m_sink.pictures.size(), 1u);
    EXPECT_EQ(msOf(m_sink.pictures[0].begin), 80);
    EXPECT_EQ(m_sink.pictures[0].sessionId, 3u);

    clock.beforeLatePosted = nullptr;
    // Falls on the group's interval [5000, 5040). On the private time, at media 1040 by then, it
    // would still be ahead.
    FrameBuffer due = picture(5000);
    ASSERT_TRUE(clock.putFrame(due));
    tick(clock, 2040);
    ASSERT_EQ(m_sink.pictures.size(), 2u);
    EXPECT_EQ(msOf(m_sink.pictures[1].begin), 5000);
    EXPECT_EQ(m_sink.pictures[1].sessionId, 8u);
}

// While a group is followed, a picture ahead of its interval waits behind time-only pictures that
// the front end must not display (the view keeps the last picture), whether or not anything was
// shown yet.
TEST_F(PlaybackClockTest, TimeOnlyPicturesWhileFollowingAGroupAreDisplaySuppressed)
{
    // No private time is started, so the group's interval is the present here. The picture at 5000
    // stays about 4 s ahead in both ticks.
    PlaybackClock clock(&m_sink, m_counter);
    emitPresentationInterval("ahead", at(1000), at(1040));
    clock.setPresentationGroup("ahead", 5);
    FrameBuffer frame = picture(5000);
    ASSERT_TRUE(clock.putFrame(frame));
    tick(clock, 1040);
    emitPresentationInterval("ahead", at(1040), at(1080));
    tick(clock, 1080);
    ASSERT_EQ(m_sink.pictures.size(), 2u);
    for (const PictureSink::Picture& p : m_sink.pictures) {
        EXPECT_TRUE(p.empty) << "time-only pictures";
        EXPECT_TRUE(p.displaySuppressed);
        EXPECT_EQ(p.sessionId, 5u);
    }
    // The time-only pictures carry the begin of the group's interval, 1000 and then 1040, although
    // the ticks run at monotonic 1040 and 1080.
    EXPECT_EQ(msOf(m_sink.pictures[0].begin), 1000);
    EXPECT_EQ(msOf(m_sink.pictures[1].begin), 1040);
}

// A normal start (an absolute-sync marker) ends following a group: from the marker on the private
// time paces the pictures at the clock's own speed from the start point.
TEST_F(PlaybackClockTest, StartPointEndsFollowingAGroup)
{
    PlaybackClock clock(&m_sink, m_counter);
    emitPresentationInterval("followed", at(9000), at(9040));
    clock.setPresentationGroup("followed", 3);
    // The speed is stored but has no effect while the group is followed. It shows again as 200
    // once the start point has ended the following.
    clock.setSpeed(200);
    EXPECT_EQ(clock.getSpeedPercent(), 100) << "the group's pace";
    clock.setNtpStartPoint(at(0), 4);
    // This tick handles the marker: it leaves the group, and media 0 belongs to monotonic 1000
    // from here on.
    tick(clock, 1000);
    EXPECT_EQ(clock.getPresentationGroup().toStdString(), "");
    EXPECT_EQ(clock.getClockMode(), VideoClockTickerThread::MODE_PRIVATE_TIME);
    EXPECT_EQ(clock.getSpeedPercent(), 200);
    // One picture for each possible present: 200 is due on the private time, 9000 would be due if
    // the group's [9000, 9040) still counted. Which of them comes out shows which time the clock
    // uses.
    for (qint64 begin : { 200, 9000 }) {
        FrameBuffer frame = picture(begin);
        ASSERT_TRUE(clock.putFrame(frame));
    }
    tick(clock, 1100); // 100 ms at speed 200: media 200
    ASSERT_EQ(m_sink.pictures.size(), 1u);
    EXPECT_FALSE(m_sink.pictures[0].empty);
    EXPECT_EQ(msOf(m_sink.pictures[0].begin), 200);
    EXPECT_EQ(m_sink.pictures[0].sessionId, 4u);
}

TEST_F(PlaybackClockTest, PictureAheadIsShownOrWaitsAsInterpretPauseSays)
{
    {
        PlaybackClock clock(&m_sink, m_counter);
        // With false, a picture far ahead counts as a gap in the recording and not as a pause. The
        // clock moves its private time to the picture and shows it at once.
        clock.interpretPause(false);
        startPrivateTime(clock, 1000);
        FrameBuffer frame = picture(10000);
        ASSERT_TRUE(clock.putFrame(frame));
        tick(clock, 1040);
        EXPECT_EQ(beginsOf(m_sink), std::vector<qint64>({ 10000 })) << "a gap in the recording is skipped";
        NTPTimestamp now;
        clock.getPresentationTime(&now);
        EXPECT_EQ(msOf(now), 10000) << "the private time jumped to the picture";
    }
    // startPrivateTime() expects an empty sink, so the picture of the first half has to go.
    m_sink.pictures.clear();
    {
        // Without a call to interpretPause() the clock waits: the tick at 1040 posts the empty
        // range [40, 80), the tick at 1080 one that begins at 80, and the picture at 10000 stays
        // queued.
        PlaybackClock clock(&m_sink, m_counter);
        startPrivateTime(clock, 1000);
        FrameBuffer frame = picture(10000);
        ASSERT_TRUE(clock.putFrame(frame));
        tick(clock, 1040);
        tick(clock, 1080);
        ASSERT_EQ(m_sink.pictures.size(), 2u);
        for (const PictureSink::Picture& p : m_sink.pictures) {
            EXPECT_TRUE(p.empty) << "time-only pictures";
            EXPECT_FALSE(p.displaySuppressed) << "nothing shown since the sync";
        }
        EXPECT_EQ(msOf(m_sink.pictures[0].begin), 40);
        EXPECT_EQ(msOf(m_sink.pictures[0].end), 80);
        EXPECT_EQ(msOf(m_sink.pictures[1].begin), 80);
        NTPTimestamp now;
        clock.getPresentationTime(&now);
        EXPECT_EQ(msOf(now), 80) << "the private time runs on";
    }
}

// Both variants must drop the picture queued behind the marker, but the event is posted for the
// private time alone.
TEST_F(PlaybackClockTest, EndOfStreamMarkerPostsEofOnlyWithoutAGroup)
{
    for (bool group : { false, true }) {
        SCOPED_TRACE(group ? "group" : "private time");
        m_sink.pictures.clear();
        m_sink.notices.clear();
        PlaybackClock clock(&m_sink, m_counter);
        if (group) {
            emitPresentationInterval("eof", at(0), at(40));
            clock.setPresentationGroup("eof", 3);
        } else {
            startPrivateTime(clock, 1000);
        }
        FrameBuffer marker = endOfStream();
        // This picture would give itself away if it stayed queued: on the private time it is due
        // at the tick at 1040, and with the group standing at [0, 40) it lies ahead and would
        // bring time-only pictures.
        FrameBuffer after = picture(40);
        ASSERT_TRUE(clock.putFrame(marker));
        ASSERT_TRUE(clock.putFrame(after));
        tick(clock, 1040);
        tick(clock, 1080);
        EXPECT_EQ(m_sink.count(ZOL_Streaming::EVENT_PLAYBACK_EOF), group ? 0 : 1);
        EXPECT_TRUE(m_sink.pictures.empty()) << "the queue was emptied";
    }
}

// Number of pictures queued when underrun information is asked for, and the events that two ticks
// must produce.
struct UnderrunCase
{
    int queued;
    int events;
};

// A quarter of the capacity of 200 is 50. The limit is inclusive: 50 queued pictures report, 51 do
// not, and an empty queue counts as an underrun too.
const UnderrunCase kUnderruns[] = {
    { 51, 0 },
    { 50, 1 },
    { 1, 1 },
    { 0, 1 },
};

TEST_F(PlaybackClockTest, UnderrunIsReportedOnceAtAQuarterOfTheCapacity)
{
    for (const UnderrunCase& row : kUnderruns) {
        SCOPED_TRACE(row.queued);
        m_sink.pictures.clear();
        m_sink.notices.clear();
        PlaybackClock clock(&m_sink, m_counter, 200);
        startPrivateTime(clock, 1000);
        for (int i = 0; i < row.queued; ++i) {
            // The pictures begin at media 100000 while the ticks stand at 40 and 80. None becomes
            // due, so the fill level stays at the row's value during both ticks.
            FrameBuffer frame = picture(100000 + i * 40);
            ASSERT_TRUE(clock.putFrame(frame));
        }
        // One request gives at most one event, even though both ticks find the queue low. The
        // event returns the 9 as its transaction id.
        clock.needUnderrunInfo(9);
        tick(clock, 1040);
        tick(clock, 1080);
        ASSERT_EQ(m_sink.count(ZOL_Streaming::EVENT_FRAME_FIFO_UNDERRUN), row.events);
        if (row.events) {
            EXPECT_EQ(m_sink.notices[0].transactionId, 9u);
        }
    }
}

TEST_F(PlaybackClockTest, PresentationTimeByMode)
{
    PlaybackClock clock(&m_sink, m_counter);
    NTPTimestamp t;
    clock.getPresentationTime(&t);
    EXPECT_EQ(t, NTPTimestamp());
    EXPECT_EQ(clock.getClockMode(), VideoClockTickerThread::MODE_NONE);

    // The start point already answers as the present before a tick has run; the mode tells that
    // the time is not running yet.
    clock.setNtpStartPoint(at(500), 3);
    clock.getPresentationTime(&t);
    EXPECT_EQ(msOf(t), 500);
    EXPECT_EQ(clock.getClockMode(), VideoClockTickerThread::MODE_START_POINT_SET);

    clock.setSpeed(200);
    tick(clock, 1000);
    // Time moves on without a tick. The present is computed from the injected clock at the moment
    // of the call: 500 + 100 ms * 200 / 100 = 700.
    clock.now = 1100;
    clock.getPresentationTime(&t);
    EXPECT_EQ(msOf(t), 700) << "100 ms at speed 200";
    EXPECT_EQ(clock.getClockMode(), VideoClockTickerThread::MODE_PRIVATE_TIME);
    EXPECT_EQ(clock.getSpeedPercent(), 200);

    emitPresentationInterval("modes", at(9000), at(9040));
    // Following the group takes effect at once for the getters, without a tick in between.
    clock.setPresentationGroup("modes", 3);
    clock.getPresentationTime(&t);
    EXPECT_EQ(msOf(t), 9000);
    EXPECT_EQ(clock.getSpeedPercent(), 100) << "a group runs at its own pace";
    EXPECT_EQ(clock.getPresentationGroup(), "modes");
}

// --- PrivatePresentationTime

TEST(PrivatePresentationTime, RunsAtItsSpeedAndRebasesOnSpeedChanges)
{
    quint32 now = 500;
    // The first argument is the length of the reported range in microseconds: 40000 gives [500,
    // 540) below, and init(20000) later gives 20 ms. The second is the speed in percent.
    PrivatePresentationTime time(40000, 100);
    time.setClock([&] { return now; });
    NTPRange range;
    time.getPresentationTime(&range);
    EXPECT_TRUE(range.isEmpty()) << "no time base yet";

    // Ties media 0 to monotonic 1000, so 1500 reads as 500.
    time.updateTimeBase(at(0), 1000);
    time.getPresentationTime(&range, 1500);
    EXPECT_EQ(msOf(range.begin), 500);
    EXPECT_EQ(msOf(range.end), 540);
    // The change first fixes the position reached, 500 at 1500, and counts from there: 200 ms
    // later at -100 it is 300. Without the new base the new speed would apply to the time before
    // the change as well.
    time.changeSpeed(-100, 1500);
    time.getPresentationTime(&range, 1700);
    EXPECT_EQ(msOf(range.begin), 300) << "backwards from where it was";
    // Changes the range's length but keeps base and speed: at 1800 the time has run back 300 ms
    // from 500 and stands at 200.
    time.init(20000);
    now = 1800;
    time.getPresentationTime(&range);
    EXPECT_EQ(msOf(range.begin), 200);
    EXPECT_EQ(msOf(range.end), 220);
    // Without a media time the base moves to the position reached at 1800, so the time goes on
    // from 200 without a step.
    time.updateTimeBase(1800);
    time.changeSpeed(0, 1800);
    time.getPresentationTime(&range, 99999);
    EXPECT_EQ(msOf(range.begin), 200) << "stands still at speed 0";
}

// --- VideoLiveClockTickerThread

class LiveClock : public VideoLiveClockTickerThread
{
public:
    // No clock is injected here: these tests steer the choice of pictures through the "LIVE"
    // interval and call onTick() with 0 throughout.
    LiveClock(PictureSink* sink, AtomicCounter* counter, int capacity)
        : VideoLiveClockTickerThread(sink, counter, capacity, 6)
    {
        setTickIntervalMSec(40);
    }
    using VideoLiveClockTickerThread::onTick;
};

// A queue, a begin of the live interval, and what one tick must show and leave as the tick
// interval.
struct LiveCase
{
    const char* name;
    std::vector<std::pair<qint64, qint64>> queued; // begin, length
    qint64 liveBegin;
    std::vector<qint64> shown;
    unsigned intervalMs;
};

// A picture is due when it begins at or before the live begin and ends after it: [0, 40) contains
// 10, while [-30, 10) ends exactly there and is late. The interval is 1024 ms long, yet a picture
// at 100 is not due, so its end does not count. The 20 ms picture that is due sets the tick
// interval to 20; the 20 ms picture at -20, shown late, leaves it at 40.
const LiveCase kLiveCases[] = {
    { "due", { { 0, 40 } }, 10, { 0 }, 40 },
    { "late skipped for the due one", { { -100, 40 }, { 0, 40 } }, 10, { 0 }, 40 },
    { "not yet due", { { 100, 40 } }, 10, {}, 40 },
    { "the newest late one when the next is not due", { { -100, 40 }, { -60, 40 }, { 100, 40 } }, 10, { -60 }, 40 },
    { "the newest late one when the queue runs dry", { { -100, 40 }, { -60, 40 }, { -20, 20 } }, 10, { -20 }, 40 },
    { "a 20 ms picture", { { 0, 20 } }, 10, { 0 }, 20 },
    { "ends at the present's begin: late", { { -30, 40 } }, 10, { -30 }, 40 },
};

TEST(VideoLiveClock, ShowsThePictureThatMeetsTheLiveInterval)
{
    AtomicCounter* counter = new AtomicCounter;
    for (const LiveCase& row : kLiveCases) {
        SCOPED_TRACE(row.name);
        // Declared before the clock, so it is destroyed after it and outlives the pointer the
        // clock holds.
        PictureSink sink;
        LiveClock clock(&sink, counter, 75);
        emitPresentationInterval("LIVE", at(row.liveBegin), at(row.liveBegin + 1024));
        for (const auto& entry : row.queued) {
            FrameBuffer frame = picture(entry.first, entry.second);
            clock.putFrame(frame);
        }
        clock.onTick(0);
        sink.deliver();
        EXPECT_EQ(beginsOf(sink), row.shown);
        EXPECT_EQ(clock.getTickIntervalMSec(), row.intervalMs);
        for (const PictureSink::Picture& p : sink.pictures)
            EXPECT_EQ(p.sessionId, 6u);
    }
    counter->setOwnerGone();
}

TEST(VideoLiveClock, FullQueueDropsTheOldestAndAMissingLiveGroupIsLogged)
{
    AtomicCounter* counter = new AtomicCounter;
    PictureSink sink;
    // Room for two pictures: the third put succeeds and pushes out the oldest, so 40 and 80 stay.
    LiveClock clock(&sink, counter, 2);
    LogCapture log;
    for (qint64 begin : { 0, 40, 80 }) {
        FrameBuffer frame = picture(begin);
        EXPECT_TRUE(clock.putFrame(frame));
    }
    EXPECT_EQ(log.messages(QtWarningMsg).filter("FrameBufferFifo::putFrame(): fifo overflow; removing frame").size(), 1);

    // Groups are shared by name between tests in one process, so "LIVE" may still exist from an
    // earlier test and has to be withdrawn before its absence can be checked.
    donePresentationGroup("LIVE");
    clock.onTick(0);
    sink.deliver();
    EXPECT_TRUE(sink.pictures.empty());
    EXPECT_EQ(log.count(QtCriticalMsg,
                  "VideoLiveClockTickerThread::onTick(): getPresentationInterval() failed for presentation group \"LIVE\""),
        1);

    // The failed tick left the queue as it was. With the begin at 45, [40, 80) is due and 80 still
    // lies ahead.
    emitPresentationInterval("LIVE", at(45), at(85));
    clock.onTick(0);
    sink.deliver();
    EXPECT_EQ(beginsOf(sink), std::vector<qint64>({ 40 })) << "picture 0 was pushed out";
    counter->setOwnerGone();
}

// --- NTPTimestampClockSmoother

TEST(NTPTimestampClockSmoother, MapsByTheLeastDelayedSampleAndRestartsOnDiscontinuities)
{
    quint32 now = 0;
    // The first argument is the delay in ms by which getNtp() lags behind the mapping.
    NTPTimestampClockSmoother smoother(200, 100, 10);
    smoother.setClock([&] { return now; });
    EXPECT_EQ(smoother.getNtp(), NTPTimestamp()) << "no reference";

    // Media 0, 40, 80 arrive at 1010, 1040, 1085: the second is the least delayed.
    const std::pair<qint64, quint32> samples[] = { { 0, 1010 }, { 40, 1040 }, { 80, 1085 } };
    // A sample's offset is its arrival minus its media time, both relative to the first sample: 0,
    // then 30 - 40 = -10, then 75 - 80 = -5. The smallest one, -10, is the best mapping.
    for (const auto& sample : samples) {
        now = sample.second;
        EXPECT_TRUE(smoother.putNtp(at(sample.first)));
    }
    NTPTimestamp media;
    unsigned monotonic = 0;
    long long offset = 0;
    ASSERT_TRUE(smoother.getBestMapping(&media, &monotonic, &offset));
    EXPECT_EQ(msOf(media), 40);
    EXPECT_EQ(monotonic, 1040u);
    EXPECT_EQ(offset, -10) << "30 ms later than the reference sample for 40 ms of media";
    now = 1240;
    EXPECT_EQ(msOf(smoother.getNtp()), 40) << "200 ms behind the mapping";
    // 40 plus the 260 ms since 1040, minus the delay of 200, gives 100.
    now = 1300;
    EXPECT_EQ(msOf(smoother.getNtp()), 100);

    // Media time 20 s on: a discontinuity restarts the mapping at this sample.
    now = 1320;
    // False reports the discontinuity, but the sample is not lost: it becomes the new reference.
    // At 1520, 200 ms later, the delay is used up and the time reads 20120.
    EXPECT_FALSE(smoother.putNtp(at(20120)));
    now = 1520;
    EXPECT_EQ(msOf(smoother.getNtp()), 20120);
    now = 1560;
    // Arrives 240 ms after the new reference for 40 ms of media. Being 200 ms late is ordinary
    // jitter and does not restart the mapping.
    EXPECT_TRUE(smoother.putNtp(at(20160)));
}

TEST(NTPTimestampClockSmoother, OldSlotsAreOverwrittenSoTheMappingFollowsDrift)
{
    quint32 now = 1000;
    NTPTimestampClockSmoother smoother(0, 100, 10);
    smoother.setClock([&] { return now; });
    smoother.putNtp(at(0)); // the reference; offset 0
    // Then every sample arrives 5 ms later than the first one would predict.
    long long bestAfter[2] = {};
    for (int i = 1; i <= 1200; ++i) {
        // Each of these samples has the offset 5, while the reference has 0 and wins as long as
        // its slot exists.
        now = 1000 + quint32(i) * 40 + 5;
        smoother.putNtp(at(i * 40));
        NTPTimestamp media;
        unsigned monotonic = 0;
        if (i == 1000)
            smoother.getBestMapping(&media, &monotonic, &bestAfter[0]);
        if (i == 1200)
            smoother.getBestMapping(&media, &monotonic, &bestAfter[1]);
    }
    EXPECT_EQ(bestAfter[0], 0) << "the first slot still holds the early sample";
    EXPECT_EQ(bestAfter[1], 5) << "ten slots on, the early sample is gone";
    // With the offset 5 this moment maps exactly to the last sample, 48000. Were the early sample
    // still in use, the result would be 48005.
    now = 1000 + 1200 * 40 + 5;
    EXPECT_EQ(msOf(smoother.getNtp()), 1200 * 40);
}

// --- NTPDejitterClockTickerThread

class DejitterClock : public NTPDejitterClockTickerThread
{
public:
    DejitterClock(PictureSink* sink, AtomicCounter* counter, unsigned delayMs)
        : NTPDejitterClockTickerThread(sink, counter, 100, 8, delayMs)
    {
        // As in the playback clock, the time comes from a member through this; simulate() sets it
        // before each pass.
        setClocks([this] { return now; }, [](quint32) {});
    }
    using NTPDejitterClockTickerThread::servicePass;

    quint32 now = 0;
};

// Pictures every 40 ms of media time arrive 40 +- 20 ms apart; the loop wakes as it asks. Runs
// from 0 to endMs and returns, per picture, (media begin, post time).
struct Arrival
{
    qint64 mediaMs;
    quint32 arrivalMs;
};

std::vector<Arrival> jitteredArrivals(int count, qint64 firstMedia, quint32 firstArrival, unsigned seed)
{
    // The seed is fixed per test, so a failure can be repeated with the same arrivals.
    std::mt19937 random(seed);
    // Together with the 20 added below, the delay lies between 0 and 40 ms: no picture arrives
    // before firstArrival + i * 40.
    std::uniform_int_distribution<int> jitter(-20, 20);
    std::vector<Arrival> arrivals;
    for (int i = 0; i < count; ++i)
        arrivals.push_back({ firstMedia + i * 40, quint32(int(firstArrival) + i * 40 + 20 + jitter(random)) });
    // The network keeps their order.
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        arrivals[i].arrivalMs = qMax(arrivals[i].arrivalMs, arrivals[i - 1].arrivalMs);
    return arrivals;
}

// Steps through each millisecond, first handing over the arrivals and then running the passes that
// are due, so a picture can be seen by a pass in the millisecond it arrives.
void simulate(DejitterClock& clock, PictureSink& sink, const std::vector<Arrival>& arrivals, quint32 endMs)
{
    std::size_t next = 0;
    quint32 wake = 0;
    for (quint32 ms = 0; ms <= endMs; ++ms) {
        clock.now = ms;
        // Arrivals are matched by equality and taken in order. They must be sorted and begin at 0
        // or later; one in the past would block those after it.
        while (next < arrivals.size() && arrivals[next].arrivalMs == ms) {
            FrameBuffer frame = picture(arrivals[next].mediaMs);
            clock.putFrame(frame);
            ++next;
        }
        // A loop and not an if: a pass that asks for no sleep is run again in the same
        // millisecond, until one asks for at least 1 ms.
        while (ms >= wake) {
            quint32 sleep = 0;
            ASSERT_TRUE(clock.servicePass(&sleep));
            // The millisecond is recorded as the picture's post time, which the tests compare with
            // the arrivals.
            sink.deliver(ms);
            wake = ms + sleep;
        }
    }
}

TEST(NTPDejitterClock, PostsAtAnEvenPaceTheDelayAfterTheLeastDelayedArrival)
{
    AtomicCounter* counter = new AtomicCounter;
    PictureSink sink;
    DejitterClock clock(&sink, counter, 200);
    const std::vector<Arrival> arrivals = jitteredArrivals(100, 1000, 100, 21);
    // The last picture arrives by 4100 and is due at most 200 ms later, so 4600 leaves time for
    // the whole queue to drain.
    simulate(clock, sink, arrivals, 4600);

    ASSERT_EQ(sink.pictures.size(), arrivals.size()) << "no picture lost";
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        SCOPED_TRACE(i);
        const PictureSink::Picture& shown = sink.pictures[i];
        ASSERT_EQ(msOf(shown.begin), arrivals[i].mediaMs) << "in order";
        // The least delayed of the arrivals up to the one that was due: it fixes the mapping.
        long long least = std::numeric_limits<long long>::max();
        for (const Arrival& a : arrivals)
            if (a.arrivalMs <= shown.at)
                least = qMin<long long>(least, qint64(a.arrivalMs) - a.mediaMs);
        // If the least delayed arrival so far is media 1000 at 100, least is -900 and the picture
        // at media 1000 is expected at 1000 - 900 + 200 = 300. The checks allow 1 ms early to 2 ms
        // late.
        const long long expected = arrivals[i].mediaMs + least + 200;
        EXPECT_GE(qint64(shown.at), expected - 1);
        EXPECT_LE(qint64(shown.at), expected + 2);
        // Early on, a less delayed arrival can still pull the mapping forward and shorten a gap,
        // so the pace is checked from picture 20 on.
        if (i >= 20) {
            EXPECT_NEAR(double(shown.at - sink.pictures[i - 1].at), 40.0, 2.0) << "an even pace";
        }
    }
    counter->setOwnerGone();
}

TEST(NTPDejitterClock, MediaTimeJumpEmptiesTheQueueAndRestartsTheMapping)
{
    AtomicCounter* counter = new AtomicCounter;
    PictureSink sink;
    DejitterClock clock(&sink, counter, 200);
    std::vector<Arrival> arrivals = jitteredArrivals(50, 1000, 100, 5);
    // From picture 50 on the media time is 20 s further.
    const std::vector<Arrival> jumped = jitteredArrivals(25, 1000 + 50 * 40 + 20000, arrivals.back().arrivalMs + 40, 6);
    arrivals.insert(arrivals.end(), jumped.begin(), jumped.end());
    simulate(clock, sink, arrivals, 4000);

    std::vector<qint64> shown = beginsOf(sink);
    // The sample that reveals the jump. Media times before it end at 2960 and those after it begin
    // at 23000, so 20000 separates the two groups.
    const quint32 jumpArrival = jumped.front().arrivalMs;
    int postedAfterJumpFromBefore = 0;
    for (const PictureSink::Picture& p : sink.pictures)
        if (p.at >= jumpArrival && msOf(p.begin) < 20000)
            ++postedAfterJumpFromBefore;
    EXPECT_EQ(postedAfterJumpFromBefore, 0) << "the queued pictures went with the jump";
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](qint64 b) { return b >= 20000; }), 25)
        << "every picture after the jump is shown";
    // Some of the first 50 must be missing: with a delay of 200 ms and a picture every 40 ms,
    // several are still queued when the jump arrives.
    EXPECT_LT(std::count_if(shown.begin(), shown.end(), [](qint64 b) { return b < 20000; }), 50);
    counter->setOwnerGone();
}

TEST(NTPDejitterClock, FrameRateHintsUntimedPicturesAndAFullQueue)
{
    AtomicCounter* counter = new AtomicCounter;
    PictureSink sink;
    // The interval is 1000 / rate, held between 1 and 40 ms: 50 gives 20, 5000 would give 0.2 and
    // becomes 1, and 10 would give 100 and becomes 40. Rates of 0 and below are ignored.
    const std::pair<double, unsigned> hints[] = { { 25, 40 }, { 50, 20 }, { 10, 40 }, { 0, 40 }, { -3, 40 }, { 5000, 1 } };
    {
        // The thread is not started, so timed pictures stay in the queue of two and the overflow
        // below does not depend on timing.
        NTPDejitterClockTickerThread clock(&sink, counter, 2, 8, 200);
        for (const auto& hint : hints) {
            // Sets the interval back to 40 before a usable rate, so each result comes from its own
            // hint. The rows 0 and -3 skip this: they must leave the value they find.
            if (hint.first != 0 && hint.first != -3)
                clock.setFrameRateHint(25);
            clock.setFrameRateHint(hint.first);
            EXPECT_EQ(clock.getFrameIntervalMSec(), hint.first > 0 ? hint.second : 40u) << hint.first;
        }
        // Without a time range there is nothing to wait for, so the picture bypasses the queue;
        // both places are still free for the two timed pictures that follow.
        FrameBuffer untimed;
        untimed.reallocI420(16, 16, 16, 16);
        EXPECT_TRUE(clock.putFrame(untimed));
        EXPECT_TRUE(untimed.isNull()) << "posted at once";

        LogCapture log;
        for (qint64 begin : { 0, 40 }) {
            FrameBuffer frame = picture(begin);
            EXPECT_TRUE(clock.putFrame(frame));
        }
        // Here the newest picture is refused, unlike in the live clock's queue, which accepts it
        // and removes the oldest.
        FrameBuffer third = picture(80);
        EXPECT_FALSE(clock.putFrame(third));
        EXPECT_FALSE(third.isNull()) << "refused: stays with the caller";
        EXPECT_EQ(log.count(QtWarningMsg, "NTPDejitterClockTickerThread::putFrame(): frame fifo overflow, skipping frame"), 1);
    }
    // The clock is gone by now. The untimed picture it had posted still arrives, while the two
    // queued ones went with the clock.
    sink.deliver();
    ASSERT_EQ(sink.pictures.size(), 1u);
    EXPECT_EQ(sink.pictures[0].begin, NTPTimestamp());
    EXPECT_EQ(sink.pictures[0].sessionId, 8u);
    counter->setOwnerGone();
}

// The real thread on the real clock: a picture comes out about the delay after it went in.
TEST(NTPDejitterClock, ThreadPostsAfterTheDelayAndStaysStopped)
{
    AtomicCounter* counter = new AtomicCounter;
    PictureSink sink;
    NTPDejitterClockTickerThread clock(&sink, counter, 100, 8, 150);
    clock.startThread();
    EXPECT_TRUE(clock.isRunning());
    QElapsedTimer timer;
    timer.start();
    FrameBuffer frame = picture(0);
    ASSERT_TRUE(clock.putFrame(frame));
    // The sink fills in deliver() alone, so the condition has to call it on each try.
    ASSERT_TRUE(waitUntil([&] {
        sink.deliver();
        return !sink.pictures.empty();
    }));
    // The timer starts before the picture goes in, so the full 150 ms should have passed; 10 ms
    // are left as tolerance. There is no tight upper limit, since a busy machine may wake the
    // thread late.
    EXPECT_GE(timer.elapsed(), 140);
    clock.stop();
    // Holds right after stop(), so stop() does not return before the thread has ended.
    EXPECT_FALSE(clock.isRunning());
    clock.startThread();
    // Starting again after stop() must not bring back a running loop: the wait has to succeed
    // within 5 s without another stop().
    EXPECT_TRUE(clock.wait(5000)) << "a stopped clock stays stopped";
    counter->setOwnerGone();
}

} // namespace
