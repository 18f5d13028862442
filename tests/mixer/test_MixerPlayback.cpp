// Recorded audio through the mixer's public face: the simulated playback server on loopback feeds a
// playback group, and the mixing thread plays into the harness's null sink, whose monitor is
// recorded; the recording's size counts the output's time.
#include "mixer/Mixer.h"
#include "mixer/MixerImpl_p.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "PlaybackServerSimulator.h"
#include "PresentationInterval.h"
#include "PulseAudioHarness.h"
#include "RecordedMedia.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const quint64 kT0 = Q_UINT64_C(3900000000) << 32;
const QString kGroup = QStringLiteral("PB1");
const QString kStreamName = QStringLiteral("Radio1");
constexpr int kToneHz = 1000;
constexpr int kWindow = 1024;
constexpr qint64 kBytesPerSecond = 48000 * 4;

NTPTimestamp raw(quint64 value)
{
    return NTPTimestamp::fromRawHostByteOrder(value);
}

double seconds(NTPTimestamp from, NTPTimestamp to)
{
    return double(to.toHostByteOrder() - from.toHostByteOrder()) / 4294967296.0;
}

// A report as it arrived, with the output written by then.
struct Report
{
    QString kind;
    int state = -1;
    NTPTimestamp ts;
    qint64 outputBytes = 0;
};

} // namespace

// Start at 100 % plays the tone without a break (a short underrun of the sink aside) and reports the position every half second of
// media; speed 200 runs the media twice as fast as the output without a state notification; the
// last unit ends the range (end of range, then state 0); removing the last channel ends the group
// and its published interval.
TEST(MixerPlayback, RecordedToneSpeedEndAndGroupEnd)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    ASSERT_TRUE(installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=zolout\n"));
    ASSERT_TRUE(pulse.startCapture(&error)) << qPrintable(error);
    QTemporaryDir dir;
    const RecordedMedia media = RecordedMedia::alaw(dir.path(), kT0, 16.0, 1000, kToneHz);
    ASSERT_TRUE(media.error.isEmpty()) << qPrintable(media.error);
    PlaybackServerSimulator server;
    ASSERT_TRUE(server.listen());
    server.addStream(kStreamName + QStringLiteral("/audio:0"), media.units);

    auto mixer = std::make_unique<Mixer>(false, true);
    const auto written = [&] { return pulse.capturedSize(); };
    std::vector<Report> reports;
    QObject::connect(mixer.get(), &Mixer::positionUpdate, mixer.get(),
        [&](QString group, NTPTimestamp ts, QString) {
            if (group == kGroup)
                reports.push_back({ "position", -1, ts, written() });
        });
    QObject::connect(mixer.get(), &Mixer::stateChanged, mixer.get(), [&](QString group, int state, QString) {
        if (group == kGroup)
            reports.push_back({ "state", state, {}, written() });
    });
    QObject::connect(mixer.get(), &Mixer::endOfRangeReached, mixer.get(), [&](QString group) {
        if (group == kGroup)
            reports.push_back({ "end", -1, {}, written() });
    });
    const quint64 id = mixer->addPlaybackChannel(kGroup, QStringLiteral("Ctx/Playback"), kStreamName,
        QStringLiteral("audio:0"), QStringLiteral("127.0.0.1"), server.controlPort(), 1.0);
    ASSERT_NE(id, 0u);
    const QString span = QStringLiteral("%1-%2").arg(media.units.first().begin).arg(media.units.last().end);
    ASSERT_TRUE(waitUntil([&] { return mixer->getStreamInfo(kGroup) == span; }));

    const auto reportsOf = [&](const QString& kind, size_t from) {
        std::vector<Report> found;
        for (size_t i = from; i < reports.size(); ++i)
            if (reports[i].kind == kind)
                found.push_back(reports[i]);
        return found;
    };
    const auto positionReached = [&](double at, size_t from) {
        return waitUntil(
            [&] {
                const auto positions = reportsOf("position", from);
                return !positions.empty() && seconds(raw(kT0), positions.back().ts) >= at;
            },
            30000);
    };

    struct Phase
    {
        int speed;
        double untilMediaSeconds; // position at which the phase ends
        double mediaPerOutput; // media seconds per second of output
    };
    const Phase phases[] = { { 100, 10.0, 1.0 }, { 200, 14.0, 2.0 } };
    mixer->ctrlSetAbsolutePlaybackPosition(kGroup, raw(kT0));
    mixer->ctrlRequestPositionUpdate(kGroup, 500);
    const qint64 startBytes = written();
    mixer->ctrlStartPlayback(kGroup, phases[0].speed);
    qint64 toneEndBytes = 0;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(testing::Message() << "speed " << phase.speed);
        const size_t from = reports.size();
        if (phase.speed != phases[0].speed)
            mixer->ctrlSetSpeed(kGroup, phase.speed);
        else
            ASSERT_TRUE(waitUntil([&] { return !reportsOf("state", from).empty(); }));
        ASSERT_TRUE(positionReached(phase.untilMediaSeconds, from));
        if (phase.speed == 100)
            toneEndBytes = written();
        else
            EXPECT_TRUE(reportsOf("state", from).empty()) << "a speed change is no state change";
        // Every report half a second of media on; the first of the phase may be early.
        const auto positions = reportsOf("position", from);
        ASSERT_GE(positions.size(), 4u);
        for (size_t i = 2; i < positions.size(); ++i) {
            const double step = seconds(positions[i - 1].ts, positions[i].ts);
            EXPECT_GE(step, 0.5) << "report " << i;
            EXPECT_LE(step, 0.5 + 2 * 1024.0 / 48000 * phase.mediaPerOutput) << "report " << i;
        }
        const Report& a = positions[1];
        const Report& b = positions.back();
        const double rate = seconds(a.ts, b.ts) / (double(b.outputBytes - a.outputBytes) / kBytesPerSecond);
        EXPECT_NEAR(rate, phase.mediaPerOutput, 0.15 * phase.mediaPerOutput);
    }

    // At 100 % the tone runs from its first window on. A loaded machine may cost the sink short
    // underruns, a few windows each (twelve in all seen with every core busy); a missing or late
    // unit would break a second's worth (47) in one run.
    {
        const QByteArray output = pulse.capturedTail(pulse.capturedSize());
        const QVector<qint16> stereo = AudioFixtures::samples(output.mid(startBytes, toneEndBytes - startBytes));
        QVector<qint16> left;
        for (int i = 0; i + 1 < stereo.size(); i += 2)
            left.append(stereo[i]);
        int first = -1;
        int broken = 0;
        int longestBreak = 0;
        int currentBreak = 0;
        int windows = 0;
        for (int begin = 0; begin + kWindow <= left.size(); begin += kWindow) {
            const double amplitude = AudioFixtures::toneAmplitude(left, begin, kWindow, kToneHz, 48000);
            if (first < 0 && amplitude >= 2000.0)
                first = begin;
            if (first >= 0) {
                ++windows;
                currentBreak = amplitude < 2000.0 ? currentBreak + 1 : 0;
                broken += currentBreak > 0 ? 1 : 0;
                longestBreak = std::max(longestBreak, currentBreak);
            }
        }
        ASSERT_GE(first, 0) << "no tone";
        EXPECT_GE(windows, 9 * 48000 / kWindow);
        EXPECT_LE(longestBreak, 10) << broken << " broken windows in all";
        EXPECT_LE(broken, 30);
    }

    // The last unit: the end of the range, then stopped.
    {
        const size_t from = reports.size();
        const NTPTimestamp lastBegin = raw(media.units.last().begin);
        mixer->ctrlSetAbsolutePlaybackPosition(kGroup, lastBegin);
        // At once, while playing: the mixer thread may already have played a pass or two from it
        // on a loaded machine, never anything before it.
        EXPECT_LE(seconds(lastBegin, mixer->getPlaybackStreamPosition(kGroup)), 0.5) << "at once, while playing";
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto states = reportsOf("state", from);
                return !states.empty() && states.back().state == 0;
            },
            30000));
        std::vector<QString> sequence;
        for (size_t i = from; i < reports.size(); ++i)
            if (reports[i].kind != QLatin1String("position"))
                sequence.push_back(reports[i].kind + QString::number(reports[i].state));
        ASSERT_GE(sequence.size(), 2u);
        EXPECT_EQ(sequence[sequence.size() - 2], QStringLiteral("end-1"));
        EXPECT_EQ(sequence.back(), QStringLiteral("state0"));
        EXPECT_EQ(std::count(sequence.begin(), sequence.end(), QStringLiteral("end-1")), 1);
    }

    // The last channel gone: the group and its published interval go too.
    NTPRange range;
    EXPECT_TRUE(getPresentationInterval(kGroup, &range));
    mixer->removeRtpChannel(id);
    EXPECT_FALSE(mixer->impl()->hasGroup(kGroup));
    EXPECT_FALSE(getPresentationInterval(kGroup, &range));
}
