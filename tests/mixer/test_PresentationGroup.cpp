// Presentation groups on their own: ranges from the period counter, states, the published
// interval and the stream-information hull. No channels, no network.
#include "mixer/MixerUtil.h"
#include "mixer/PlaybackChannel.h"
#include "mixer/PlaybackPresentationGroup.h"
#include "mixer/PresentationGroup.h"

#include "LogCapture.h"
#include "PresentationInterval.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>
#include <vector>

namespace {

const quint64 kT0 = Q_UINT64_C(3900000000) << 32;

NTPTimestamp at(double seconds)
{
    return NTPTimestamp::fromRawHostByteOrder(kT0 + quint64(seconds * 4294967296.0));
}

NTPTimestamp period()
{
    return MixerUtil::mixPeriod();
}

struct SpeedCase
{
    int percent;
    int periodsPerPass; // how far the range moves per pass, in periods (negative backwards)
};

const SpeedCase kSpeeds[] = {
    { 100, 1 },
    { 200, 2 },
    { 0, 0 },
    { -100, -1 },
};

// Every pass the range is one period long and moves by the speed; at speed 0 it stays, with no
// zero rate in the clock.
TEST(PresentationGroup, RangesFollowThePeriodCounterAtEverySpeed)
{
    for (const SpeedCase& row : kSpeeds) {
        SCOPED_TRACE(row.percent);
        LogCapture log;
        PlaybackPresentationGroup group(QStringLiteral("PB"));
        const NTPTimestamp pos = at(100);
        group.setPosition(pos, 10);
        group.setSpeed(row.percent, 10);
        group.play(10);
        for (quint64 k = 11; k <= 16; ++k) {
            const NTPRange range = group.getCurrentRange(k);
            const NTPRange again = group.getCurrentRange(k);
            EXPECT_EQ(range, again);
            EXPECT_EQ(range.end - range.begin, period());
            const quint64 periods = (k - 10) * quint64(std::abs(row.periodsPerPass));
            const NTPTimestamp expected = row.periodsPerPass >= 0 ? pos + period() * periods : pos - period() * periods;
            // The clock maps whole ticks; the period itself is truncated, so a raw unit or two per period may differ.
            const qint64 error = qint64(range.begin.toHostByteOrder() - expected.toHostByteOrder());
            EXPECT_LE(quint64(std::abs(error)), 2 * periods + 2) << k;
        }
        EXPECT_FALSE(log.contains(QtWarningMsg, "denominator"));
        EXPECT_EQ(group.state(), PLAYBACK_PLAYING);
    }
}

// Stopped or paused the range stands at the position, and play resumes exactly there; a position
// set while paused is taken at once: the standing range moves there and play resumes from it.
TEST(PresentationGroup, StandingRangeAndResume)
{
    PresentationGroup group(QStringLiteral("PB"));
    group.setPosition(at(5), 1);
    for (quint64 k = 2; k < 5; ++k)
        EXPECT_EQ(group.getCurrentRange(k), NTPRange(at(5), at(5) + period()));
    group.play(4);
    EXPECT_EQ(group.getCurrentRange(5).begin, at(5) + period());
    group.triggerUpdate(group.name(), 5);
    group.pause();
    EXPECT_EQ(group.state(), PLAYBACK_PAUSED);

    QSignalSpy reports(&group, &PresentationGroup::positionUpdate);
    group.setPosition(at(40), 6);
    EXPECT_EQ(reports.count(), 0) << "paused: no report";
    for (quint64 k = 7; k < 10; ++k)
        EXPECT_EQ(group.getCurrentRange(k), NTPRange(at(40), at(40) + period()));
    EXPECT_EQ(group.position(), at(40));
    group.play(9);
    EXPECT_EQ(group.getCurrentRange(10).begin, at(40) + period());
}

// setPosition publishes the new range minus 60 ms at once, except for "LIVE".
TEST(PresentationGroup, SetPositionPublishesTheIntervalExceptForLive)
{
    PlaybackPresentationGroup playback(QStringLiteral("PB-registry"));
    playback.setPosition(at(42), 7);
    NTPRange published;
    ASSERT_TRUE(getPresentationInterval(QStringLiteral("PB-registry"), &published));
    const NTPTimestamp offset = NTPTimestamp::fromMilliseconds(60);
    EXPECT_EQ(published, NTPRange(at(42) - offset, at(42) + period() - offset));

    LogCapture log;
    PresentationGroup live(QStringLiteral("LIVE"));
    live.setPosition(at(42), 7);
    EXPECT_FALSE(getPresentationInterval(QStringLiteral("LIVE"), &published));
    EXPECT_TRUE(log.messages(QtDebugMsg).filter(QStringLiteral("setPosition")).isEmpty());
    donePresentationGroup(QStringLiteral("PB-registry"));
}

// A playback range that ends before the position: the position moves to its end, the next pass
// lies beyond it: one endOfRangeReached, then stopped, and a later stop changes nothing.
TEST(PresentationGroup, PlaybackRangeEndingBeforeThePosition)
{
    PlaybackPresentationGroup group(QStringLiteral("PB"));
    QSignalSpy ends(&group, &PresentationGroup::endOfRangeReached);
    QSignalSpy states(&group, &PresentationGroup::stateChanged);
    group.setPosition(at(20), 1);
    group.play(1);
    for (quint64 k = 2; k < 12; ++k) {
        group.getCurrentRange(k);
        group.triggerUpdate(group.name(), k);
    }
    ASSERT_EQ(states.count(), 1);

    group.setPlaybackRange(NTPRange(at(0), at(10)), 11);
    EXPECT_EQ(ends.count(), 0);
    EXPECT_TRUE(group.getCurrentRange(11).intersects(NTPRange(at(0), at(10))));
    group.getCurrentRange(12);
    group.getCurrentRange(12);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_EQ(group.state(), PLAYBACK_STOPPED);
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states.at(1).at(1).toInt(), int(PLAYBACK_STOPPED));
    group.stop();
    EXPECT_EQ(states.count(), 2);
}

// Without a report rate only setPosition while stopped reports.
TEST(PresentationGroup, PositionReportsOnlyWithARate)
{
    PresentationGroup group(QStringLiteral("PB"));
    QSignalSpy reports(&group, &PresentationGroup::positionUpdate);
    group.setPosition(at(1), 1);
    EXPECT_EQ(reports.count(), 1);
    group.play(1);
    for (quint64 k = 2; k < 100; ++k)
        group.triggerUpdate(group.name(), k);
    EXPECT_EQ(reports.count(), 1);
    // A seek backwards while playing is reported on the next pass.
    group.requestPositionUpdate(500);
    group.triggerUpdate(group.name(), 100);
    const int before = reports.count();
    group.setPosition(at(0), 100);
    group.triggerUpdate(group.name(), 101);
    EXPECT_EQ(reports.count(), before + 1);
}

// Position reports while playing come every requested interval of media time, forward and in
// reverse: with 500 ms at speed 100 or -100 every 24th period (24 x 21.333 ms is the first to reach
// 500 ms), never every period.
TEST(PresentationGroup, PositionReportsEveryIntervalInBothDirections)
{
    for (const int speed : { 100, -100 }) {
        SCOPED_TRACE(speed);
        PlaybackPresentationGroup group(QStringLiteral("PB"));
        group.setPosition(at(100), 1);
        group.setSpeed(speed, 1);
        group.requestPositionUpdate(500);
        group.play(1);
        QSignalSpy reports(&group, &PresentationGroup::positionUpdate);
        std::vector<quint64> clocks;
        for (quint64 k = 2; k <= 97; ++k) {
            group.getCurrentRange(k);
            const int before = reports.count();
            group.triggerUpdate(group.name(), k);
            if (reports.count() > before)
                clocks.push_back(k - 1);
        }
        EXPECT_EQ(clocks, (std::vector<quint64> { 24, 48, 72, 96 }));
        ASSERT_FALSE(reports.isEmpty());
        const NTPTimestamp last = reports.last().at(1).value<NTPTimestamp>();
        const NTPTimestamp expected = speed > 0 ? at(100) + period() * 96 : at(100) - period() * 96;
        EXPECT_LE(std::abs(qint64(last.toHostByteOrder() - expected.toHostByteOrder())), 200);
    }
}

// A stream added to a playing group takes part in the mix (active) at once; one added to a paused
// or stopped group does not until the group plays.
TEST(PresentationGroup, ChannelAddedToAPlayingGroupIsActive)
{
    struct Row
    {
        const char* state;
        ePlaybackState before;
        bool active;
    };
    const Row rows[] = {
        { "playing", PLAYBACK_PLAYING, true },
        { "paused", PLAYBACK_PAUSED, false },
        { "stopped", PLAYBACK_STOPPED, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        PlaybackPresentationGroup group(QStringLiteral("PB"));
        group.setPosition(at(1), 1);
        group.play(1);
        if (row.before == PLAYBACK_PAUSED)
            group.pause();
        else if (row.before == PLAYBACK_STOPPED)
            group.stop();
        PlaybackChannel channel(QStringLiteral("Radio1"), 1.0, &PlaybackPresentationGroup::onRequestUnitStatic, &group);
        group.addChannel(&channel);
        EXPECT_EQ(channel.isActive(), row.active);
        group.play(2);
        EXPECT_TRUE(channel.isActive());
        group.removeChannel(&channel);
    }
}

// Stream information texts merge into their hull; "0-0" reports no session.
TEST(PresentationGroup, StreamInformationHull)
{
    PresentationGroup group(QStringLiteral("PB"));
    QSignalSpy states(&group, &PresentationGroup::playbackSessionState);
    group.onStreamInfo(QStringLiteral("100-200"), QStringLiteral("a"));
    group.onStreamInfo(QStringLiteral("50-150"), QStringLiteral("b"));
    group.onStreamInfo(QStringLiteral("0-0"), QStringLiteral("c"));
    ASSERT_EQ(states.count(), 3);
    EXPECT_EQ(states.at(0).at(2).toString(), QStringLiteral("100-200"));
    EXPECT_EQ(states.at(1).at(2).toString(), QStringLiteral("50-200"));
    EXPECT_TRUE(states.at(1).at(1).toBool());
    EXPECT_FALSE(states.at(2).at(1).toBool());
    EXPECT_EQ(states.at(2).at(2).toString(), QStringLiteral("0-0"));
    EXPECT_EQ(group.streamInfoBegin(), 50u);
    EXPECT_EQ(group.streamInfoEnd(), 200u);
}

} // namespace
