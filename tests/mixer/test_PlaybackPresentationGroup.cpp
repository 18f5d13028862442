// Recorded audio through a playback group, its channel and the simulated playback server on
// loopback; the test's own thread plays the mixing thread (MixPassDriver).
#include "PlaybackGroupRig.h"

#include "mixer/G711.h"
#include "mixer/PlaybackChannel.h"
#include "mixer/PlaybackPresentationGroup.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "PlaybackServerSimulator.h"
#include "PresentationInterval.h"
#include "RecordedMedia.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>

namespace {

using namespace PlaybackRig;
// 10 s of mix periods of 8/375 s.
constexpr int kTenSecondsOfPasses = 469;

// Units of one second of A-law tone (8000 bytes), cut to length and placed in time from kT0, for
// the routing of requests across substreams.
class SubstreamRouting : public testing::Test
{
protected:
    void SetUp() override
    {
        _G711_SetALawMode(false, false, 0x55, 0x55);
        m_second = RecordedMedia::alaw(m_dir.path(), kT0, 1.0, 1000, kToneHz);
        ASSERT_TRUE(m_second.error.isEmpty()) << qPrintable(m_second.error);
    }

    static quint64 t(double seconds) { return kT0 + quint64(seconds * 4294967296.0); }
    SimulatedUnit unitAt(double begin, double seconds) const
    {
        return SimulatedUnit { m_second.sdp, t(begin), t(begin + seconds), m_second.file.left(int(seconds * 8000)) };
    }

private:
    QTemporaryDir m_dir;
    RecordedMedia m_second;
};

struct Codec
{
    const char* name;
    std::function<RecordedMedia(const QString&)> make;
};

const Codec kCodecs[] = {
    { "A-law", [](const QString& dir) { return RecordedMedia::alaw(dir, kT0, 12.0, 1000, kToneHz); } },
    { "MP2", [](const QString& dir) { return RecordedMedia::mp2(dir, kT0, 12.0, 1000, kToneHz); } },
};

// Ten seconds from the span's begin: the tone in every period once the first unit is there, one
// request at a time, the next one while less than half a second is queued, and position reports
// every 24th period while playing and every period while stopped.
TEST(PlaybackPresentationGroup, PlaysRecordedToneWithOneRequestAtATime)
{
    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.name);
        // As the mixer does at its start.
        _G711_SetALawMode(false, false, 0x55, 0x55);
        QTemporaryDir dir;
        const RecordedMedia media = codec.make(dir.path());
        ASSERT_TRUE(media.error.isEmpty()) << qPrintable(media.error);
        PlaybackGroupRig rig;
        ASSERT_TRUE(rig.listen(media.units));
        PlaybackChannel* channel = rig.add();
        const QString span = QStringLiteral("%1-%2").arg(media.units.first().begin).arg(media.units.last().end);
        ASSERT_TRUE(rig.waitForStreamInfo(span));

        PlaybackSession* session = rig.group->substreamSessions(kStreamName).value(0);
        ASSERT_NE(session, nullptr);
        int answers = 0;
        QObject::connect(session, &PlaybackSession::onUnit, [&] { ++answers; });
        struct Sample
        {
            int requestsSent;
            int answers;
            int pending;
            int queued;
        };
        std::vector<Sample> samples;
        rig.driver.setAfterPass([&](int) {
            samples.push_back({ int(rig.server.unitRequests().size()), answers, channel->pendingRequestCount(),
                channel->queuedBytes() });
        });

        rig.api([&](quint64 clock) {
            rig.group->requestPositionUpdate(500);
            rig.group->setPosition(raw(kT0), clock);
            rig.group->play(clock);
        });
        rig.events.clear();
        rig.driver.runPasses(kTenSecondsOfPasses);

        const auto passes = rig.driver.passes();
        ASSERT_EQ(int(passes.size()), kTenSecondsOfPasses);
        int first = -1;
        for (int i = 0; i < int(passes.size()); ++i) {
            const double amplitude = periodTone(passes[i].samples);
            if (first < 0 && amplitude >= kToneThreshold)
                first = i;
            if (first >= 0) {
                EXPECT_GE(amplitude, kToneThreshold) << "silent period " << i;
            }
        }
        ASSERT_GE(first, 0);
        EXPECT_LE(first, 2);

        const QList<PlaybackServerSimulator::UnitRequest> requests = rig.server.unitRequests();
        ASSERT_GE(requests.size(), 10);
        EXPECT_EQ(requests.first().type, 0);
        EXPECT_EQ(requests.first().time, kT0);
        for (int i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].type, 2);
            EXPECT_EQ(requests[i].time, media.units[i - 1].begin);
        }
        for (const Sample& s : samples) {
            EXPECT_LE(s.requestsSent - s.answers, 1);
            EXPECT_LE(s.pending, 1);
            if (s.pending == 1) {
                EXPECT_LT(s.queued, PlaybackChannel::kLowWaterBytes);
            } else {
                EXPECT_GE(s.queued, PlaybackChannel::kLowWaterBytes);
            }
        }

        // Playing: 24 periods of 8/375 s are the first to reach 500 ms.
        const auto playingReports = rig.events.of("position");
        ASSERT_GE(playingReports.size(), 18u);
        for (size_t i = 0; i < playingReports.size(); ++i)
            EXPECT_EQ(playingReports[i].clock, 24 * (i + 1));

        rig.events.clear();
        rig.api([&](quint64) { rig.group->stop(); });
        rig.driver.runPasses(10);
        const auto stoppedReports = rig.events.of("position");
        ASSERT_EQ(stoppedReports.size(), 10u);
        for (const auto& report : stoppedReports)
            EXPECT_EQ(report.ts, playingReports.back().ts);
    }
}

struct HoleCase
{
    bool interpretPause;
    int holeSeconds;
    int minSilent; // periods after the first tone
    int maxSilent;
    bool resynchronises;
};

const HoleCase kHoles[] = {
    { true, 2, 88, 96, false },
    { false, 2, 0, 0, false },
    { false, 5, 0, 0, true },
};

// Two recorded spans with a hole between them. With pause interpretation the hole plays as
// silence in real time; without it the hole is skipped, and a hole of more than 3 s moves the
// group's range on to the data, with a log line.
TEST(PlaybackPresentationGroup, HolesPlayAsSilenceOrAreSkipped)
{
    _G711_SetALawMode(false, false, 0x55, 0x55);
    for (const HoleCase& row : kHoles) {
        SCOPED_TRACE(testing::Message() << "PINT " << row.interpretPause << ", hole " << row.holeSeconds << " s");
        QTemporaryDir dir1;
        QTemporaryDir dir2;
        const RecordedMedia first = RecordedMedia::alaw(dir1.path(), kT0, 3.0, 1000, kToneHz);
        const RecordedMedia second = RecordedMedia::alaw(
            dir2.path(), kT0 + RecordedMedia::rawDuration(3 + row.holeSeconds, 1), 3.0, 1000, kToneHz);
        ASSERT_TRUE(first.error.isEmpty() && second.error.isEmpty());
        const QList<SimulatedUnit> units = first.units + second.units;
        PlaybackGroupRig rig;
        ASSERT_TRUE(rig.listen(units));
        rig.add();
        ASSERT_TRUE(rig.waitForStreamInfo(spanOf(units)));
        LogCapture log;
        rig.api([&](quint64 clock) {
            rig.group->interpretPause(row.interpretPause, clock);
            rig.group->setPosition(raw(kT0), clock);
            rig.group->play(clock);
        });
        // Pause interpretation plays the hole in real time; without it the 6 s of data run
        // back to back.
        rig.driver.runPasses(passesFor(row.interpretPause ? 5.0 + row.holeSeconds : 5.5));

        const auto passes = rig.driver.passes();
        int firstTone = -1;
        int silent = 0;
        int resyncs = 0;
        for (int i = 0; i < int(passes.size()); ++i) {
            const double amplitude = periodTone(passes[i].samples);
            if (firstTone < 0 && amplitude >= kToneThreshold)
                firstTone = i;
            if (firstTone >= 0 && amplitude < kSilenceThreshold)
                ++silent;
            if (i > 0 && passes[i].range.begin - passes[i - 1].range.begin > raw(RecordedMedia::rawDuration(3, 1)))
                ++resyncs;
        }
        ASSERT_GE(firstTone, 0);
        EXPECT_GE(silent, row.minSilent);
        EXPECT_LE(silent, row.maxSilent);
        EXPECT_GE(periodTone(passes.back().samples), kToneThreshold) << "the second span plays";
        EXPECT_EQ(resyncs, row.resynchronises ? 1 : 0);
        EXPECT_EQ(log.contains(QtDebugMsg, QStringLiteral("PlaybackPresentationGroup::getCurrentRange[")),
            row.resynchronises);
    }
}

// The only channel's data ends: a retry after the empty answer, then state notification 3, the end
// of the range and stopped.
TEST(PlaybackPresentationGroup, EndOfDataEndsTheRange)
{
    _G711_SetALawMode(false, false, 0x55, 0x55);
    QTemporaryDir dir;
    const RecordedMedia media = RecordedMedia::alaw(dir.path(), kT0, 3.0, 1000, kToneHz);
    ASSERT_TRUE(media.error.isEmpty()) << qPrintable(media.error);
    PlaybackGroupRig rig;
    ASSERT_TRUE(rig.listen(media.units));
    PlaybackChannel* channel = rig.add();
    ASSERT_TRUE(rig.waitForStreamInfo(spanOf(media.units)));
    const NTPTimestamp lastUnit = raw(media.units.last().begin);
    rig.api([&](quint64 clock) {
        rig.group->setPosition(lastUnit, clock);
        rig.group->play(clock);
    });
    rig.events.clear();
    rig.driver.runPasses(40);

    const auto requests = rig.server.unitRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].type, 0);
    EXPECT_EQ(requests[1].type, 2);
    EXPECT_EQ(requests[2].type, 2);
    EXPECT_EQ(requests[2].time, lastUnit.toHostByteOrder());
    EXPECT_FALSE(channel->isActive());
    EXPECT_TRUE(rig.group->isOutOfData());

    std::vector<QString> sequence;
    for (const auto& e : rig.events.of("state"))
        sequence.push_back(QStringLiteral("state %1").arg(e.state));
    for (const auto& e : rig.events.events)
        if (e.kind == QLatin1String("end"))
            sequence.insert(sequence.begin() + 1, QStringLiteral("end"));
    const std::vector<QString> expected { "state 3", "end", "state 0" };
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(rig.group->state(), PLAYBACK_STOPPED);
    EXPECT_EQ(rig.events.of("end").size(), 1u);
}

// Two positions set before the first answer: the old samples stay queued until that answer, which
// is dropped; only then does the second request go out, and its unit plays.
TEST(PlaybackPresentationGroup, TwoPositionsBeforeTheFirstAnswer)
{
    _G711_SetALawMode(false, false, 0x55, 0x55);
    QTemporaryDir dir;
    const RecordedMedia media = RecordedMedia::alaw(dir.path(), kT0, 12.0, 1000, kToneHz);
    ASSERT_TRUE(media.error.isEmpty()) << qPrintable(media.error);
    PlaybackGroupRig rig;
    ASSERT_TRUE(rig.listen(media.units));
    PlaybackChannel* channel = rig.add();
    ASSERT_TRUE(rig.waitForStreamInfo(spanOf(media.units)));
    rig.api([&](quint64 clock) {
        rig.group->setPosition(raw(kT0), clock);
        rig.group->play(clock);
    });
    rig.driver.runPasses(20);
    const int before = rig.server.unitRequests().size();
    const NTPTimestamp six = raw(kT0 + RecordedMedia::rawDuration(6, 1));
    const NTPTimestamp nine = raw(kT0 + RecordedMedia::rawDuration(9, 1));
    LogCapture log;
    rig.api([&](quint64 clock) {
        rig.group->setPosition(six, clock);
        rig.group->setPosition(nine, clock);
    });
    EXPECT_GT(channel->queuedBytes(), 0) << "the old samples stay until the answer";
    EXPECT_EQ(channel->pendingRequestCount(), 2);

    ASSERT_TRUE(waitUntil([&] { return channel->pendingRequestCount() == 0; }));
    const auto requests = rig.server.unitRequests().mid(before);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].type, 0);
    EXPECT_EQ(requests[0].time, six.toHostByteOrder());
    EXPECT_EQ(requests[1].type, 0);
    EXPECT_EQ(requests[1].time, nine.toHostByteOrder());
    EXPECT_TRUE(log.contains(QtDebugMsg, "PlaybackChannel::onUnit(): just keeping last requested current-request"));
    EXPECT_EQ(channel->getCurrentTimestamp(), nine);

    rig.driver.runPasses(40);
    const auto passes = rig.driver.passes();
    for (size_t i = passes.size() - 37; i < passes.size(); ++i)
        EXPECT_GE(periodTone(passes[i].samples), kToneThreshold) << i;
    EXPECT_GE(passes.back().range.begin, nine);

    // Removing the last channel while playing stops the group silently and ends the sessions.
    rig.events.clear();
    rig.api([&](quint64) {
        rig.group->removeChannel(channel);
        channel->deleteThis();
    });
    EXPECT_EQ(rig.group->state(), PLAYBACK_STOPPED);
    EXPECT_TRUE(rig.events.of("state").empty());
    EXPECT_TRUE(rig.group->substreamSessions(kStreamName).isEmpty());
    EXPECT_TRUE(rig.group->isEmpty());
}

// A ramp that rises through every second: forward periods rise, reversed ones fall.
QList<SimulatedUnit> rampUnits(const QString& directory, QString* error)
{
    const QByteArray alaw = AudioFixtures::ffmpegOutput(
        { "-f", "lavfi", "-i", "aevalsrc=0.9*mod(t\\,1):s=8000:d=12", "-f", "alaw" }, error);
    const QString sdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
    QList<SimulatedUnit> units;
    for (int second = 0; (second + 1) * 8000 <= alaw.size(); ++second)
        units.append({ sdp, kT0 + RecordedMedia::rawDuration(second, 1), kT0 + RecordedMedia::rawDuration(second + 1, 1),
            alaw.mid(second * 8000, 8000) });
    Q_UNUSED(directory)
    return units;
}

// Speed -100 while playing forward: the channel is positioned at the position reached and plays
// backwards, frames in reverse sample order, the range moves back a period per pass, and the
// group reports no state change.
TEST(PlaybackPresentationGroup, ReverseWhilePlaying)
{
    _G711_SetALawMode(false, false, 0x55, 0x55);
    QTemporaryDir dir;
    QString error;
    const QList<SimulatedUnit> units = rampUnits(dir.path(), &error);
    ASSERT_GE(units.size(), 10) << qPrintable(error);
    PlaybackGroupRig rig;
    ASSERT_TRUE(rig.listen(units));
    PlaybackChannel* channel = rig.add();
    ASSERT_TRUE(rig.waitForStreamInfo(spanOf(units)));
    rig.api([&](quint64 clock) {
        rig.group->setPosition(raw(kT0 + RecordedMedia::rawDuration(5, 1)), clock);
        rig.group->play(clock);
    });
    rig.driver.runPasses(passesFor(1.0));
    rig.events.clear();
    const int requestsBefore = rig.server.unitRequests().size();
    NTPTimestamp reached;
    rig.api([&](quint64 clock) {
        rig.group->setSpeed(-100, clock);
        reached = rig.group->currentRange().begin;
    });
    EXPECT_TRUE(channel->isReverse());
    EXPECT_TRUE(channel->isActive());
    rig.driver.runPasses(passesFor(3.0));

    EXPECT_TRUE(rig.events.of("state").empty());
    const auto requests = rig.server.unitRequests().mid(requestsBefore);
    ASSERT_GE(requests.size(), 3);
    EXPECT_EQ(requests[0].type, 0);
    EXPECT_LE(qint64(requests[0].time - reached.toHostByteOrder()), qint64(RecordedMedia::rawDuration(1, 20)));
    for (int i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].type, 1);

    // The ramp's slope per period (its sign depends on the G.711 polarity of the mixer's mode):
    // periods played backwards slope the other way.
    const auto passes = rig.driver.passes();
    const auto slopes = [&](int from, int to, int* up, int* down) {
        *up = *down = 0;
        for (int i = from; i < to; ++i) {
            const QVector<qint16> samples = AudioFixtures::samples(passes[i].samples);
            const int change = samples.last() - samples.first();
            if (change > 100)
                ++*up;
            else if (change < -100)
                ++*down;
        }
    };
    const int reverseFrom = passesFor(1.0) + 3;
    int forwardUp = 0;
    int forwardDown = 0;
    slopes(3, passesFor(1.0), &forwardUp, &forwardDown);
    int reverseUp = 0;
    int reverseDown = 0;
    slopes(reverseFrom, int(passes.size()), &reverseUp, &reverseDown);
    const int forwardTotal = passesFor(1.0) - 3;
    const int reverseTotal = int(passes.size()) - reverseFrom;
    const bool forwardRises = forwardUp > forwardDown;
    // A-law steps are coarse near full scale: some periods barely slope.
    EXPECT_GE(std::max(forwardUp, forwardDown), forwardTotal * 3 / 4);
    EXPECT_GE(forwardRises ? reverseDown : reverseUp, reverseTotal * 3 / 4);
    // Only periods across a second's restart of the ramp slope the other way.
    EXPECT_LE(forwardRises ? reverseUp : reverseDown, 5);
    for (int i = reverseFrom; i < int(passes.size()); ++i) {
        const qint64 step = qint64((passes[i - 1].range.begin - passes[i].range.begin).toHostByteOrder());
        EXPECT_LE(std::abs(step - qint64(PresentationGroup::period().toHostByteOrder())), 2);
    }
}

// Two substreams of one stream on two servers: ready only when both are connected, not ready
// only when both are lost; the stream information is the hull of both.
TEST(PlaybackPresentationGroup, SubstreamsReadyAndStreamInformation)
{
    PlaybackGroupRig rig;
    ASSERT_TRUE(rig.listen({}, QStringLiteral("a")));
    rig.server.setStreamInfo(QStringLiteral("Radio1/a"), QStringLiteral("100-200"));
    PlaybackServerSimulator second;
    // Held from the start, so the channel is refused until the server listens on it.
    HeldTcpPort secondPort;
    ASSERT_TRUE(secondPort.bind());
    second.addStream(QStringLiteral("Radio1/b"));
    second.setStreamInfo(QStringLiteral("Radio1/b"), QStringLiteral("50-150"));

    rig.add(QStringLiteral("a"));
    PlaybackChannel* channel = nullptr;
    {
        QMutexLocker lock(&rig.mixerLock);
        channel = rig.group->addPlaybackChannel(QStringLiteral("Ctx/Playback"), kStreamName, QStringLiteral("b"),
            QStringLiteral("127.0.0.1"), secondPort.port(), 1.0);
    }
    ASSERT_EQ(channel, rig.channel) << "one channel per stream";
    for (PlaybackSession* session : rig.group->substreamSessions(kStreamName))
        session->setReconnectInterval(200);
    PlaybackSession* sessionA = rig.group->substreamSessions(kStreamName).value(0);
    ASSERT_TRUE(waitUntil([&] { return sessionA->getState() == PlaybackSession::STATE_READY; }));
    QElapsedTimer held;
    held.start();
    ASSERT_FALSE(waitUntil([&] { return channel->isSessionReady(); }, 500)) << "one of two is not enough";

    ASSERT_TRUE(second.listenOn(secondPort.takeListening()));
    ASSERT_TRUE(rig.waitForStreamInfo(QStringLiteral("50-200")));
    EXPECT_TRUE(channel->isSessionReady());

    LogCapture log;
    rig.server.close();
    ASSERT_TRUE(waitUntil([&] { return sessionA->getState() != PlaybackSession::STATE_READY; }));
    EXPECT_TRUE(channel->isSessionReady()) << "the other substream still serves";
    second.close();
    ASSERT_TRUE(waitUntil([&] { return !channel->isSessionReady(); }));
    EXPECT_TRUE(log.contains(QtWarningMsg, "Radio1: Session interaction failed"));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& e : rig.events.of("session"))
            if (!e.flag && e.text == QLatin1String("0-0"))
                return true;
        return false;
    }));
}

// Which substream answers a request: the current one when it continues seamlessly, the nearest
// unit of all after a gap, an empty answer when nobody has data, and the first answer with data
// for a position.
TEST_F(SubstreamRouting, RequestsAcrossSubstreams)
{
    PlaybackGroupRig rig;
    ASSERT_TRUE(rig.listen({ unitAt(0, 1), unitAt(1, 1), unitAt(7, 1), unitAt(30, 1) }, QStringLiteral("a")));
    PlaybackServerSimulator second;
    ASSERT_TRUE(second.listen());
    second.addStream(QStringLiteral("Radio1/b"), { unitAt(3, 1), unitAt(20, 1), unitAt(30, 0.5) });
    PlaybackChannel* channel = rig.add(QStringLiteral("a"));
    rig.add(QStringLiteral("b"), &second);
    ASSERT_TRUE(waitUntil([&] {
        return channel->isSessionReady() && !channel->getStreamInfo().isEmpty();
    }));
    const auto settled = [&] { return waitUntil([&] { return channel->pendingRequestCount() == 0; }); };
    const auto requestsOf = [](const PlaybackServerSimulator& server) { return server.unitRequests(); };

    // A position: both are asked, A's unit with data makes A current.
    rig.api([&](quint64 clock) { rig.group->setPosition(raw(t(0.5)), clock); });
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] { return requestsOf(second).size() == 1; }));
    EXPECT_GT(channel->queuedBytes(), 90000);

    // Seamless: A answers, B is not asked.
    channel->requestUnit(1001, raw(t(0)), PlaybackSession::UNIT_NEXT);
    ASSERT_TRUE(settled());
    EXPECT_EQ(requestsOf(rig.server).size(), 2);
    EXPECT_EQ(requestsOf(second).size(), 1);
    EXPECT_GT(channel->queuedBytes(), 180000);

    // A's next unit starts 5 s later: B is asked, its unit 1 s later is delivered, B is current.
    const int queuedBeforeGap = channel->queuedBytes();
    channel->requestUnit(1002, raw(t(1)), PlaybackSession::UNIT_NEXT);
    ASSERT_TRUE(settled());
    ASSERT_EQ(requestsOf(second).size(), 2);
    EXPECT_EQ(requestsOf(second).last().type, 2);
    EXPECT_EQ(requestsOf(second).last().time, t(1));
    EXPECT_GT(channel->queuedBytes(), queuedBeforeGap + 90000);
    const int aBefore = requestsOf(rig.server).size();
    channel->requestUnit(1003, raw(t(3)), PlaybackSession::UNIT_NEXT);
    ASSERT_TRUE(waitUntil([&] { return requestsOf(second).size() == 3; }));
    EXPECT_EQ(requestsOf(second).last().time, t(3)) << "the current substream B is asked first";
    ASSERT_TRUE(settled());
    EXPECT_EQ(requestsOf(rig.server).at(aBefore).time, t(3)) << "B's gap to 20 s asks A as well";

    // Nobody has data at 50 s: one empty answer at that time, which the channel retries after.
    const int aBeforeEmpty = requestsOf(rig.server).size();
    const int bBeforeEmpty = requestsOf(second).size();
    rig.api([&](quint64 clock) { rig.group->setPosition(raw(t(50)), clock); });
    ASSERT_TRUE(waitUntil([&] {
        return requestsOf(rig.server).size() >= aBeforeEmpty + 2 && requestsOf(second).size() >= bBeforeEmpty + 2;
    }));
    EXPECT_EQ(requestsOf(rig.server).at(aBeforeEmpty).type, 0);
    EXPECT_EQ(requestsOf(rig.server).at(aBeforeEmpty + 1).type, 2);
    EXPECT_EQ(requestsOf(second).at(bBeforeEmpty + 1).type, 2);
    EXPECT_EQ(requestsOf(rig.server).last().time, t(50));
    EXPECT_EQ(requestsOf(second).last().time, t(50));
    ASSERT_TRUE(settled());
    EXPECT_EQ(channel->queuedBytes(), 0);

    // A position both have, B answering first: B's half-second unit is taken, A's ignored.
    rig.server.setUnitAnswerDelay(300);
    int answersOfA = 0;
    QObject::connect(rig.group->substreamSessions(kStreamName).value(0), &PlaybackSession::onUnit, [&] { ++answersOfA; });
    rig.api([&](quint64 clock) { rig.group->setPosition(raw(t(30.2)), clock); });
    ASSERT_TRUE(settled());
    const int queuedFromB = channel->queuedBytes();
    EXPECT_GT(queuedFromB, 40000);
    EXPECT_LT(queuedFromB, 60000);
    ASSERT_TRUE(waitUntil([&] { return answersOfA == 1; }));
    EXPECT_EQ(channel->queuedBytes(), queuedFromB);
}

// Playing backwards with two substreams: the current substream's answer to a request for the unit
// before, which ends where its last unit began, is seamless and delivered at once; the other
// substream is not asked. A unit that ends earlier is a gap: the other is asked too.
TEST_F(SubstreamRouting, ReverseRequestsAcrossSubstreams)
{
    PlaybackGroupRig rig;
    ASSERT_TRUE(rig.listen({ unitAt(3, 1), unitAt(7, 1), unitAt(8, 1) }, QStringLiteral("a")));
    PlaybackServerSimulator second;
    ASSERT_TRUE(second.listen());
    second.addStream(QStringLiteral("Radio1/b"), { unitAt(5, 1) });
    PlaybackChannel* channel = rig.add(QStringLiteral("a"));
    rig.add(QStringLiteral("b"), &second);
    ASSERT_TRUE(waitUntil([&] { return channel->isSessionReady() && !channel->getStreamInfo().isEmpty(); }));
    const auto settled = [&] { return waitUntil([&] { return channel->pendingRequestCount() == 0; }); };
    channel->reverse(true);

    // A position: A's unit [8, 9) makes A current.
    rig.api([&](quint64 clock) { rig.group->setPosition(raw(t(8.5)), clock); });
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] { return second.unitRequests().size() == 1; }));
    const int afterPosition = channel->queuedBytes();
    EXPECT_GT(afterPosition, 90000);

    // Seamless backwards: [7, 8) ends where [8, 9) began; B is not asked.
    channel->requestUnit(2001, raw(t(8)), PlaybackSession::UNIT_PREVIOUS);
    ASSERT_TRUE(settled());
    EXPECT_EQ(rig.server.unitRequests().size(), 2);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(second.unitRequests().size(), 1);
    EXPECT_GT(channel->queuedBytes(), afterPosition + 90000);

    // A's unit before 7 ends at 4: a gap, B is asked as well, and B's [5, 6), the nearer, wins.
    const int beforeGap = channel->queuedBytes();
    channel->requestUnit(2002, raw(t(7)), PlaybackSession::UNIT_PREVIOUS);
    ASSERT_TRUE(settled());
    ASSERT_EQ(second.unitRequests().size(), 2);
    EXPECT_EQ(second.unitRequests().last().type, 1);
    EXPECT_EQ(second.unitRequests().last().time, t(7));
    EXPECT_GT(channel->queuedBytes(), beforeGap + 90000);
}

} // namespace
