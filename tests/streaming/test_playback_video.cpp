// The playback video front end against the simulated playback server, units cut by ffmpeg's
// segment muxer: forward and backward playback give ffmpeg's framemd5 of the source, the range
// end pauses, an end of the recording pauses without a range end, and state notices of an
// earlier session never reach the current one.
#include "streaming/EventFrame.h"
#include "streaming/FrameBuffer.h"
#include "streaming/PlaybackVideoDecoder.h"
#include "streaming/VideoPipelineEvents.h"

#include "PresentationInterval.h"

#include "DecodedPictures.h"
#include "EventLoopHelpers.h"
#include "PlaybackFixtures.h"
#include "PlaybackServerSimulator.h"
#include "SegmentedVideo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

using namespace PlaybackFixtures;

namespace {

struct Shown
{
    QString md5; // empty for a blank picture
    NTPTimestamp begin;
    NTPTimestamp end;
    unsigned sessionId = 0;
    quint32 overlayPairs = 0;
    NTPTimestamp published; // the group's interval begin when it arrived (group tests)
};

struct SessionSignal
{
    bool up;
    QString info;
};

class PlaybackVideoTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        QObject::connect(&decoder, &PlaybackVideoDecoder::frameDecoded, [this](EventFrame* event) {
            FrameBuffer frame;
            event->takeFrameBuffer(&frame);
            shown.push_back({ frame.isEmpty() ? QString() : DecodedPictures::compactedMd5(frame), frame.getBegin(),
                frame.getEnd(), event->getSessionId(), frame.getOverlayText().pairCount, published });
        });
        QObject::connect(&decoder, &PlaybackVideoDecoder::playbackSessionState,
            [this](bool up, const QString& info) { sessions.push_back({ up, info }); });
        QObject::connect(&decoder, &PlaybackVideoDecoder::endOfRangeReached, [this] { ++rangeEnds; });
    }

    // The server holds the units as cut, or as edit leaves them.
    void addVideo(const QStringList& encoder, int frames = 75, SegmentedVideo::Codec codec = SegmentedVideo::H264,
        const std::function<void(QList<SimulatedUnit>&)>& edit = {})
    {
        video = SegmentedVideo::make(dir.path(), codec, kT0, frames, encoder);
        ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
        QList<SimulatedUnit> units = video.units;
        if (edit)
            edit(units);
        server.addStream(QStringLiteral("Cam1/video:0"), units);
    }

    void create()
    {
        decoder.createPlaybackSession(
            QStringLiteral("Ctx/S"), QStringLiteral("Cam1"), QStringLiteral("video:0"), "127.0.0.1", server.controlPort());
    }

    void createReady()
    {
        const size_t before = sessions.size();
        create();
        ASSERT_TRUE(waitUntil([&] { return sessions.size() > before; }));
        ASSERT_TRUE(sessions.back().up);
        ASSERT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_PAUSED);
    }

    QStringList pictures(size_t from = 0) const
    {
        QStringList md5s;
        for (size_t i = from; i < shown.size(); ++i) {
            if (!shown[i].md5.isEmpty())
                md5s.append(shown[i].md5);
        }
        return md5s;
    }

    // Source position and times (ms from the recording's begin) of what was shown, for failures.
    std::string trace(size_t from = 0) const
    {
        std::string text;
        for (size_t i = from; i < shown.size(); ++i) {
            const Shown& p = shown[i];
            text += (p.md5.isEmpty() ? std::string("blank") : std::to_string(video.md5s.indexOf(p.md5))) + "@"
                + std::to_string(qint64(p.begin.toMicroSeconds()) - qint64(raw(kT0).toMicroSeconds())) + "-"
                + std::to_string(qint64(p.end.toMicroSeconds()) - qint64(raw(kT0).toMicroSeconds())) + " ";
        }
        return text;
    }

    NTPTimestamp videoEnd() const { return raw(video.units.last().end); }

    QTemporaryDir dir;
    PlaybackServerSimulator server;
    PlaybackVideoDecoder decoder { ZOL_Streaming::DEINTERLACING_NONE };
    SegmentedVideo video;
    std::vector<Shown> shown;
    std::vector<SessionSignal> sessions;
    int rangeEnds = 0;
    NTPTimestamp published;
};

const QStringList kClosedB
    = { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "2" };

} // namespace

// Playback starts a second before the recording (an empty answer blanks, then the first unit
// follows), so that no picture is late when the first unit arrives; a quarter of the speed leaves
// the clock room for a loaded machine (a late picture is skipped).
TEST_F(PlaybackVideoTest, ForwardThenBackwardPlaybackGivesTheSourcePictures)
{
    addVideo(kClosedB, 50);
    EXPECT_EQ(decoder.getStreamInfo(), QStringLiteral("0-0"));
    createReady();
    EXPECT_EQ(decoder.getSessionId(), 100001u);
    EXPECT_EQ(sessions.back().info, QStringLiteral("%1-%2").arg(kT0).arg(video.units.last().end));
    EXPECT_EQ(decoder.getStreamInfo(), sessions.back().info);
    EXPECT_TRUE(decoder.getPlaybackSessionState());

    // Paused before the range: a blank picture at once.
    decoder.setPlaybackRange(NTPRange(raw(kT0) - ms(1000), videoEnd() + ms(1000)));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].md5.isEmpty());
    shown.clear();

    decoder.startPlayback(25);
    EXPECT_EQ(decoder.getCurrentStreamPosition(), raw(kT0) - ms(1000)) << "moved to the range's begin";
    EXPECT_EQ(decoder.getSessionId(), 100002u);
    // Two empty answers past the last unit end playback: paused, no range end.
    ASSERT_TRUE(waitUntil([&] { return decoder.getState() == PlaybackVideoDecoder::STATE_PAUSED; }, 30000));
    EXPECT_EQ(rangeEnds, 0);
    EXPECT_TRUE(pictures() == video.md5s) << trace();
    NTPTimestamp previousEnd;
    for (const Shown& picture : shown) {
        if (picture.md5.isEmpty())
            continue;
        EXPECT_EQ(picture.sessionId, 100002u);
        EXPECT_NEAR(qint64((picture.end - picture.begin).toMicroSeconds()), 40000, 1);
        if (previousEnd != NTPTimestamp()) {
            EXPECT_EQ(picture.begin, previousEnd) << trace();
        }
        previousEnd = picture.end;
    }
    for (const PlaybackServerSimulator::UnitRequest& request : server.unitRequests())
        EXPECT_LT(request.transactionId - Q_UINT64_C(0x7FFFFFFFFFFFFFFF), 1000u) << request.transactionId;
    EXPECT_NEAR(qint64(decoder.getCurrentStreamPosition().toMicroSeconds()),
        qint64((videoEnd() - ms(40)).toMicroSeconds()), 1);

    // Backwards from a second after the recording to its first picture.
    const size_t forward = shown.size();
    decoder.setAbolutePosition(videoEnd() + ms(1000));
    decoder.startPlayback(-25);
    ASSERT_TRUE(waitUntil([&] { return decoder.getState() == PlaybackVideoDecoder::STATE_PAUSED; }, 30000));
    QStringList reversed = video.md5s;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_TRUE(pictures(forward) == reversed) << trace(forward);
    EXPECT_EQ(rangeEnds, 0);
    EXPECT_EQ(decoder.getCurrentStreamPosition(), raw(kT0));
}

TEST_F(PlaybackVideoTest, TheRangeEndPausesWithoutShowingItsPicture)
{
    addVideo(kClosedB, 50);
    createReady();
    decoder.setPlaybackRange(NTPRange(raw(kT0) - ms(1000), raw(kT0) + ms(1000)));
    decoder.startPlayback(25);
    ASSERT_TRUE(waitUntil([&] { return rangeEnds == 1; }, 30000));
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_PAUSED);
    EXPECT_TRUE(pictures() == video.md5s.mid(0, 25)) << "the range's end is not shown: " << trace();
    EXPECT_NEAR(qint64(decoder.getCurrentStreamPosition().toMicroSeconds()),
        qint64((raw(kT0) + ms(960)).toMicroSeconds()), 1);

    // Paused, the same picture is shown (both ends belong to the range).
    shown.clear();
    decoder.setAbolutePosition(raw(kT0) + ms(1000));
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    EXPECT_TRUE(pictures() == video.md5s.mid(25, 1)) << trace();
    // Outside the range a still image is blanked.
    shown.clear();
    decoder.setAbolutePosition(raw(kT0) + ms(1500));
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    EXPECT_TRUE(shown[0].md5.isEmpty()) << trace();
    EXPECT_NEAR(qint64(shown[0].begin.toMicroSeconds()), qint64((raw(kT0) + ms(1480)).toMicroSeconds()), 1)
        << "the picture's own time";
}

// Speed 0 through setSpeed is normal speed: playback goes on to the end of the recording.
TEST_F(PlaybackVideoTest, SpeedZeroResumesNormalSpeed)
{
    addVideo(kClosedB, 50);
    createReady();
    decoder.setPlaybackRange(NTPRange(raw(kT0) - ms(1000), videoEnd() + ms(1000)));
    decoder.startPlayback(25);
    ASSERT_TRUE(waitUntil([&] { return pictures().size() >= 2; }, 30000)) << trace();
    decoder.setSpeed(0);
    EXPECT_EQ(decoder.getPlaybackSpeed(), 100);
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_PLAYING);
    ASSERT_TRUE(waitUntil([&] { return decoder.getState() == PlaybackVideoDecoder::STATE_PAUSED; }, 30000))
        << "the end of the recording is reached: " << trace();
    EXPECT_EQ(rangeEnds, 0);
    EXPECT_TRUE(DecodedPictures::inOrderWithin(
        DecodedPictures::toVector(pictures()), DecodedPictures::toVector(video.md5s)))
        << trace();
    EXPECT_EQ(video.md5s.indexOf(pictures().last()), video.md5s.size() - 1) << trace();
}

struct NewRangeCase
{
    const char* name;
    int speed;
    int first; // the first and last source picture shown in the new range
    int last;
};

// A new range while playing restarts at the end the direction starts from (forward its begin,
// backward its end) and plays to the other end, whose picture is not shown (both ends lie on
// picture boundaries: 400 and 1400 ms).
const NewRangeCase kNewRangeCases[] = {
    { "forward", 25, 10, 34 },
    { "backward", -25, 35, 11 },
};

TEST_F(PlaybackVideoTest, ANewRangeWhilePlayingRestartsAtItsStartingEnd)
{
    addVideo(kClosedB, 50);
    createReady();
    for (const NewRangeCase& row : kNewRangeCases) {
        SCOPED_TRACE(row.name);
        rangeEnds = 0;
        decoder.setPlaybackRange(NTPRange(raw(kT0) - ms(1000), videoEnd() + ms(1000)));
        decoder.setAbolutePosition(row.speed > 0 ? raw(kT0) - ms(1000) : videoEnd() + ms(1000));
        decoder.startPlayback(row.speed);
        ASSERT_TRUE(waitUntil([&] { return pictures().size() >= 2; }, 30000)) << trace();
        const size_t before = shown.size();
        const unsigned session = decoder.getSessionId();
        decoder.setPlaybackRange(NTPRange(raw(kT0) + ms(400), raw(kT0) + ms(1400)));
        EXPECT_EQ(decoder.getSessionId(), session + 1) << "restarted";
        ASSERT_TRUE(waitUntil([&] { return rangeEnds == 1; }, 30000)) << trace(before);
        EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_PAUSED);
        // From the picture at the starting end on, pictures in order up to the one before the far
        // end (late pictures beyond the starting end, which the clock may show first, aside; a
        // loaded machine may skip a late one on the way).
        const QStringList inRange = pictures(before);
        const int from = int(inRange.indexOf(video.md5s[row.first]));
        ASSERT_GE(from, 0) << trace(before);
        QStringList expected;
        for (int i = row.first; i != row.last + (row.speed > 0 ? 1 : -1); i += row.speed > 0 ? 1 : -1)
            expected << video.md5s[i];
        EXPECT_TRUE(DecodedPictures::inOrderWithin(
            DecodedPictures::toVector(inRange.mid(from)), DecodedPictures::toVector(expected)))
            << trace(before);
        EXPECT_EQ(inRange.last(), expected.last()) << trace(before);
        EXPECT_GE(inRange.size() - from, expected.size() - 3) << trace(before);
        for (size_t i = before; i < shown.size(); ++i)
            EXPECT_EQ(shown[i].sessionId, session + 1);
        shown.clear();
    }
}

// Frame events of an earlier session (before the last start) never reach the front end's users.
TEST_F(PlaybackVideoTest, FramesOfAnEarlierSessionAreNotShown)
{
    addVideo(kClosedB, 25);
    createReady();
    const auto post = [&](unsigned sessionId) {
        FrameBuffer frame;
        frame.reallocI420(16, 16, 16, 16);
        frame.FillYUV(uchar(sessionId), 128, 128);
        frame.setNtpTimeRange(raw(kT0), raw(kT0) + ms(40));
        QCoreApplication::postEvent(&decoder, new EventFrame(frame, nullptr, sessionId, false));
        QCoreApplication::sendPostedEvents(&decoder);
    };
    const unsigned paused = decoder.getSessionId();
    post(paused - 1);
    EXPECT_TRUE(shown.empty()) << "paused";
    post(paused);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].sessionId, paused);

    // A start issues the next id: what the paused session still sends is dropped.
    decoder.setAbolutePosition(raw(kT0) - ms(1000));
    decoder.startPlayback(25);
    const unsigned playing = decoder.getSessionId();
    ASSERT_EQ(playing, paused + 1);
    shown.clear();
    post(paused);
    ASSERT_TRUE(waitUntil([&] { return pictures().size() >= 2; }, 30000)) << trace();
    for (const Shown& picture : shown)
        EXPECT_EQ(picture.sessionId, playing);
}

// A state notice still queued from an earlier session must not move the current one; a notice of
// the current session carries any id issued since its creation.
TEST_F(PlaybackVideoTest, StaleSessionDownIsIgnoredAndCurrentDownApplied)
{
    addVideo(kClosedB, 50);
    createReady();
    const unsigned first = decoder.getSessionId();
    decoder.stop();
    EXPECT_EQ(decoder.getSessionId(), 0u);
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_IDLE);

    create();
    EXPECT_EQ(decoder.getSessionId(), first + 1);
    QCoreApplication::postEvent(&decoder, new PlaybackSessionStateEvent(false, QString(), first));
    const size_t before = sessions.size();
    ASSERT_TRUE(waitUntil([&] { return sessions.size() > before; }));
    EXPECT_TRUE(sessions.back().up);
    EXPECT_EQ(sessions.size(), before + 1) << "the old session's down was not signalled";
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_PAUSED);
    decoder.setAbolutePosition(raw(kT0));
    decoder.startPlayback(100);
    ASSERT_TRUE(waitUntil([&] { return pictures().size() >= 3; }, 30000)) << "the new session plays";

    // Two restarts later, a down stamped with the creation's id is this session's own.
    decoder.startPlayback(100);
    decoder.startPlayback(100);
    EXPECT_EQ(decoder.getSessionId(), first + 4);
    QCoreApplication::postEvent(&decoder, new PlaybackSessionStateEvent(false, QString(), first + 1));
    ASSERT_TRUE(waitUntil([&] { return !sessions.back().up; }));
    EXPECT_EQ(sessions.back().info, QStringLiteral("0-0"));
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_FAILED);
    EXPECT_EQ(decoder.getStreamInfo(), QStringLiteral("0-0"));

    // Failed: a new session is accepted.
    createReady();
    EXPECT_EQ(decoder.getSessionId(), first + 5);
}

TEST_F(PlaybackVideoTest, ALostServerTakesTheSessionDown)
{
    addVideo(kClosedB, 25);
    createReady();
    server.close();
    ASSERT_TRUE(waitUntil([&] { return !sessions.back().up; }));
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_FAILED);
    decoder.startPlayback(100);
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_FAILED) << "refused while failed";
}

// Open MPEG-2 groups: each unit is decoded with the following one and carries its leading B
// pictures; only the first open group behind the closed first one loses its leading pictures.
TEST_F(PlaybackVideoTest, OpenMpeg2GroupsPlayForward)
{
    addVideo({ "-c:v", "mpeg2video", "-g", "12", "-bf", "2" }, 48, SegmentedVideo::MPEG2);
    createReady();
    decoder.setPlaybackRange(NTPRange(raw(kT0) - ms(1000), videoEnd()));
    decoder.startPlayback(25);
    ASSERT_TRUE(waitUntil([&] { return decoder.getState() == PlaybackVideoDecoder::STATE_PAUSED; }, 40000));
    QStringList expected = video.md5s;
    expected.removeAt(11);
    expected.removeAt(10);
    EXPECT_TRUE(pictures() == expected) << trace();
}

// Video follows the interval a presentation group publishes; a jump of six seconds restarts at
// the new position.
TEST_F(PlaybackVideoTest, FollowsAPresentationGroup)
{
    addVideo(kClosedB, 200);
    createReady();
    published = raw(kT0) + ms(200);
    emitPresentationInterval(QStringLiteral("PG"), published, published + ms(40));
    QTimer publisher;
    QObject::connect(&publisher, &QTimer::timeout, [&] {
        published += ms(40);
        emitPresentationInterval(QStringLiteral("PG"), published, published + ms(40));
    });
    publisher.start(40);
    decoder.followPresentationGroup(QStringLiteral("PG"));
    EXPECT_EQ(decoder.getState(), PlaybackVideoDecoder::STATE_PLAYING);
    EXPECT_EQ(decoder.getPlaybackSpeed(), 100);
    EXPECT_EQ(NTPTimestamp::fromRawHostByteOrder(0), NTPTimestamp());
    ASSERT_TRUE(waitUntil([&] { return pictures().size() >= 20; }, 30000)) << trace();
    ASSERT_FALSE(server.unitRequests().isEmpty());
    const NTPTimestamp firstAsked = NTPTimestamp::fromRawHostByteOrder(server.unitRequests().first().time);
    EXPECT_GE(firstAsked, raw(kT0) + ms(200));
    EXPECT_LE(firstAsked, raw(kT0) + ms(400)) << "the group's interval at the start";
    // In step once the first unit is in: the last ten pictures cover about the group's present
    // when they arrive (the first ones may come late while a loaded machine decodes).
    int checked = 0;
    for (auto picture = shown.rbegin(); picture != shown.rend() && checked < 10; ++picture) {
        if (picture->md5.isEmpty())
            continue;
        ++checked;
        EXPECT_LE(picture->begin, picture->published + ms(80)) << trace();
        EXPECT_GE(picture->begin + ms(400), picture->published) << trace();
    }

    const size_t before = shown.size();
    published = raw(kT0) + ms(6000);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (size_t i = before; i < shown.size(); ++i) {
                if (!shown[i].md5.isEmpty() && shown[i].begin >= raw(kT0) + ms(6000))
                    return true;
            }
            return false;
        },
        30000))
        << trace(before);
    bool askedThere = false;
    for (const PlaybackServerSimulator::UnitRequest& request : server.unitRequests()) {
        const NTPTimestamp time = NTPTimestamp::fromRawHostByteOrder(request.time);
        askedThere = askedThere || (request.type == 0 && time >= raw(kT0) + ms(6000) && time < raw(kT0) + ms(6400));
    }
    EXPECT_TRUE(askedThere) << "restarted at the new position";
    publisher.stop();
}

namespace {

QString hexOf(const NTPTimestamp& t)
{
    char digits[16];
    t.toHex(digits);
    return QString::fromLatin1(digits, 16);
}

} // namespace

// An overlay text valid from 400 to 800 ms: exactly the pictures beginning in that span carry it.
TEST_F(PlaybackVideoTest, OverlayRecordsFollowTheirValidity)
{
    const QString item = QStringLiteral("a=textoverlay:Cam:%1%2%3\r\n")
                             .arg(hexOf(raw(kT0) + ms(400)), hexOf(raw(kT0) + ms(800)),
                                 QString::fromLatin1(QByteArray("Gate 4").toBase64()));
    addVideo(kClosedB, 50, SegmentedVideo::H264, [&](QList<SimulatedUnit>& units) {
        for (SimulatedUnit& unit : units)
            unit.sdp += item;
    });
    createReady();
    decoder.setAbolutePosition(raw(kT0));
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
    for (size_t step = 1; step < 25; ++step) {
        decoder.showNext();
        ASSERT_TRUE(waitUntil([&] { return shown.size() == step + 1; })) << step;
    }
    EXPECT_TRUE(pictures() == video.md5s.mid(0, 25)) << trace();
    for (const Shown& picture : shown) {
        const bool valid = picture.begin >= raw(kT0) + ms(400) && picture.begin < raw(kT0) + ms(800);
        EXPECT_EQ(picture.overlayPairs, valid ? 1u : 0u) << trace();
    }
}
