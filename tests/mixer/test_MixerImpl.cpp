// The mixing thread on its own: pacing without a device that keeps time, the retries of a missing
// device, the "LIVE" publication, the channel map, the microphone gain mapping, and the mix itself
// recorded from a paced PulseAudio null sink.
#include "mixer/AlsaNative_p.h"
#include "mixer/Channel.h"
#include "mixer/MixPacer_p.h"
#include "mixer/MixerImpl_p.h"
#include "mixer/MixerUtil.h"
#include "mixer/OutputWatch_p.h"
#include "mixer/PresentationGroup.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "PresentationInterval.h"
#include "PulseAudioHarness.h"
#include "Starvation.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>
#include <QtEndian>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double kPeriodMs = 1024.0 * 1000.0 / 48000.0;

bool useOutput(TestInstallation& installation, const QByteArray& output)
{
    return installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=" + output + "\n");
}

// The harness's server with "zolout" as the output, its monitor recorded.
void startRecordedOutput(PulseAudioHarness& pulse, TestInstallation& installation)
{
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    ASSERT_TRUE(useOutput(installation, "zolout"));
    ASSERT_TRUE(pulse.startCapture(&error)) << qPrintable(error);
}

// A source of one constant sample value; records the period counter of its first pull.
class ConstantChannel : public Channel
{
public:
    explicit ConstantChannel(qint16 value, MixerImpl* mixer = nullptr) : m_value(value), m_mixer(mixer)
    {
        m_muteState = 0;
    }

    unsigned int getSampleRate() override { return 0xFFFFFFFF; }
    void deleteLater() override { delete this; }
    void deleteThis() override { delete this; }
    void getData(uchar* buffer, quint64 size) override
    {
        auto* samples = reinterpret_cast<qint16*>(buffer);
        for (quint64 i = 0; i < size / 2; ++i)
            samples[i] = m_value;
        if (m_mixer && m_firstClock == 0)
            m_firstClock = m_mixer->periodCounter();
    }
    NTPTimestamp getCurrentTimestamp() override { return NTPTimestamp(); }

    std::atomic<quint64> m_firstClock { 0 };

private:
    qint16 m_value;
    MixerImpl* m_mixer;
};

// Whether every frame of the stereo bytes is the value on both sides (and there is a frame).
bool allFrames(const QByteArray& stereoBytes, qint16 value)
{
    const QVector<qint16> samples = AudioFixtures::samples(stereoBytes);
    return !samples.isEmpty() && samples.count(value) == samples.size();
}

const char kPlaysNone[] = "MixerImpl::run(): the output device takes every period and plays none (delay 0 for 8 "
                          "periods); reopening it";

// Records, per pull, the period counter, the range and what the registry held for "LIVE" then
// (the publication of the pass before).
class RangeChannel : public Channel
{
public:
    struct Pull
    {
        quint64 clock;
        NTPRange range;
        NTPRange published;
        bool hasPublished;
        NTPTimestamp wall; // the wall clock at the pull
    };

    explicit RangeChannel(MixerImpl* mixer) : m_mixer(mixer) { m_muteState = 0; }

    unsigned int getSampleRate() override { return 0xFFFFFFFF; }
    void deleteLater() override { delete this; }
    void deleteThis() override { delete this; }
    void getData(uchar*, quint64) override { }
    void getData(NTPRange range, uchar*) override
    {
        Pull pull { m_mixer->periodCounter(), range, NTPRange(), false, NTPTimestamp::fromCurrentTime() };
        pull.hasPublished = getPresentationInterval(QStringLiteral("LIVE"), &pull.published);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pulls.push_back(pull);
    }
    NTPTimestamp getCurrentTimestamp() override { return NTPTimestamp(); }

    std::vector<Pull> pulls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pulls;
    }

private:
    MixerImpl* m_mixer;
    std::mutex m_mutex;
    std::vector<Pull> m_pulls;
};

} // namespace

// Pass n after a restart may not begin before t0 + (n - 2) periods; a loop far behind is re-based
// rather than let run a burst.
TEST(MixPacer, EarliestStartsAndRebase)
{
    qint64 now = 1000000000;
    std::vector<qint64> sleeps;
    MixPacer::Clock clock;
    clock.nowNs = [&] { return now; };
    clock.sleepNs = [&](qint64 ns) {
        sleeps.push_back(ns);
        now += ns;
    };
    MixPacer pacer(clock);
    pacer.restart();
    const qint64 t0 = now;
    // Passes 1 and 2 fill the device's lead, pass 3 waits a period.
    pacer.waitForNextPass();
    pacer.waitForNextPass();
    EXPECT_TRUE(sleeps.empty());
    pacer.waitForNextPass();
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(now, t0 + 21333333);
    // Exact over many periods: 375 periods are 8 s.
    for (int n = 4; n <= 377; ++n)
        pacer.waitForNextPass();
    EXPECT_EQ(now, t0 + 8000000000LL);
    // A stall of a second: the next pass begins at once, and the one after a period later.
    now += 1000000000;
    const size_t before = sleeps.size();
    pacer.waitForNextPass();
    EXPECT_EQ(sleeps.size(), before);
    const qint64 resumed = now;
    pacer.waitForNextPass();
    EXPECT_EQ(now, resumed + 21333333);
}

// With a PCM that takes every write at once ("null") the passes keep one per period and the device
// is never reopened; with a device that does not exist, the passes go on at that rate unwritten,
// "LIVE" follows the wall clock, every retry logs, and shutdown returns within a few periods.
TEST(MixerImpl, PacingWithoutAPacedDevice)
{
    struct Row
    {
        const char* output;
        bool missing;
    };
    const Row rows[] = {
        { "null", false },
        { "zol_no_such_device", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        TestInstallation installation;
        ASSERT_TRUE(useOutput(installation, row.output));
        LogCapture log;
        MixerImpl::Timing timing;
        timing.retryIntervalNs = 300000000;
        QElapsedTimer elapsed;
        elapsed.start();
        auto mixer = std::make_unique<MixerImpl>(false, false, timing);
        QThread::msleep(1500);
        const quint64 passes = mixer->periodCounter();
        const double expected = elapsed.nsecsElapsed() / 1e6 / kPeriodMs;
        EXPECT_LE(double(passes), expected + 3);
        // A loaded machine may starve the thread for a while; it must not stop.
        EXPECT_GE(double(passes), expected * 0.25);

        NTPRange live;
        ASSERT_TRUE(getPresentationInterval(QStringLiteral("LIVE"), &live));
        const double behindMs = (NTPTimestamp::fromCurrentTime() - live.end).toMicroSeconds() / 1000.0;
        EXPECT_GT(behindMs, 60.0);
        EXPECT_LT(behindMs, 400.0);

        QElapsedTimer stopping;
        stopping.start();
        mixer->shutdown();
        EXPECT_LT(stopping.elapsed(), 500);
        const int failures = log.count(QtWarningMsg, QStringLiteral("PcmDevice::open: Failed to open PCM device"));
        // A PCM that holds nothing is no device that stopped playing.
        EXPECT_EQ(log.count(QtWarningMsg, QLatin1String(kPlaysNone)), 0);
        if (row.missing) {
            // The first open and one retry per 300 ms.
            EXPECT_GE(failures, 3);
            EXPECT_LE(failures, 7);
        }
        mixer.reset();
    }
}

// The channel map: an unknown id warns; a channel of a group that does not exist is kept and
// never pulled; a channel added to a new group creates it once, and removing the last channel
// forgets the group and its published interval, while "LIVE" stays, and keeps playing for the
// next live channel.
TEST(MixerImpl, ChannelsAndGroups)
{
    TestInstallation installation;
    ASSERT_TRUE(useOutput(installation, "null"));
    LogCapture log;
    MixerImpl mixer(true, true);
    mixer.removeRtpChannel(12345);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("MixerImpl::removeChannel: Unknown id 12345")), 1);

    auto* stray = new ConstantChannel(100, &mixer);
    stray->setPresentationGroup(QStringLiteral("NOWHERE"));
    const quint64 strayId = mixer.addChannel(stray)->channelId();
    auto* first = new ConstantChannel(100, &mixer);
    auto* second = new ConstantChannel(100, &mixer);
    const quint64 firstId = mixer.addChannel(QStringLiteral("G"), first);
    const quint64 secondId = mixer.addChannel(QStringLiteral("G"), second);
    EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("MixerImpl::addChannel: Creating new presentation group G")), 1);
    ASSERT_TRUE(waitUntil([&] { return first->m_firstClock != 0; }, 5000));
    // The pass publishes the group after mixing it: wait for the end of that pass.
    EXPECT_TRUE(waitUntil([] { return getPresentationInterval(QStringLiteral("G"), nullptr, nullptr); }, 5000));
    EXPECT_EQ(stray->m_firstClock.load(), 0u);

    mixer.removeRtpChannel(firstId);
    EXPECT_TRUE(mixer.hasGroup(QStringLiteral("G")));
    mixer.removeRtpChannel(secondId);
    EXPECT_FALSE(mixer.hasGroup(QStringLiteral("G")));
    EXPECT_FALSE(getPresentationInterval(QStringLiteral("G"), nullptr, nullptr));
    EXPECT_FALSE(mixer.hasChannel(firstId));
    mixer.removeRtpChannel(strayId);
    EXPECT_TRUE(mixer.hasGroup(QStringLiteral("LIVE")));

    // "LIVE" outlives its last channel: the next live channel plays in it, its range moving on a
    // period per pass, and "LIVE" is published on.
    const quint64 toneId = mixer.addChannel(QStringLiteral("LIVE"), new ConstantChannel(100, &mixer));
    mixer.removeRtpChannel(toneId);
    EXPECT_TRUE(mixer.hasGroup(QStringLiteral("LIVE")));
    auto* live = new RangeChannel(&mixer);
    mixer.addChannel(QStringLiteral("LIVE"), live);
    ASSERT_TRUE(waitUntil([&] { return live->pulls().size() >= 4; }, 5000));
    const std::vector<RangeChannel::Pull> pulls = live->pulls();
    for (size_t i = 1; i < pulls.size(); ++i) {
        const qint64 step = qint64(pulls[i].range.begin.toMicroSeconds()) - qint64(pulls[i - 1].range.begin.toMicroSeconds());
        EXPECT_NEAR(step, 21333 * qint64(pulls[i].clock - pulls[i - 1].clock), 2) << "pass " << pulls[i].clock;
        EXPECT_TRUE(pulls[i].hasPublished);
    }
    EXPECT_EQ(mixer.getStreamInfo(QStringLiteral("nothing")), QString());
    EXPECT_EQ(mixer.getPlaybackStreamPosition(QStringLiteral("nothing")), NTPTimestamp());
}

// (dB + 23) / 23 * 100, truncated, within 0..100.
TEST(MixerImpl, AnalogGainPercent)
{
    struct Row
    {
        float dB;
        int percent;
    };
    const Row rows[] = {
        { -30.0f, 0 },
        { -24.0f, 0 },
        { -23.0f, 0 },
        { -11.5f, 50 },
        { -1.0f, 95 },
        { 0.0f, 100 },
        { 40.0f, 100 },
        { 1e30f, 100 },
        { -1e30f, 0 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(int(MixerImpl::analogGainPercent(row.dB)), row.percent) << row.dB;
}

// Recorded from the paced null sink: no channels give exact silence; two channels of 20000 in
// "LIVE" clip to 32767 on both sides; mute state 1 is heard right only; a channel of a group that
// does not exist is never heard.
TEST(MixerImpl, MixRecordedFromAPacedDevice)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    ASSERT_NO_FATAL_FAILURE(startRecordedOutput(pulse, installation));

    auto mixer = std::make_unique<MixerImpl>(false, false);
    QThread::msleep(1000);
    auto* a = new ConstantChannel(20000, mixer.get());
    auto* b = new ConstantChannel(20000, mixer.get());
    auto* stray = new ConstantChannel(1000, mixer.get());
    stray->setPresentationGroup(QStringLiteral("NOWHERE"));
    {
        // Between two passes: no period hears only one of them.
        QMutexLocker lock(mixer->mixerLock());
        mixer->addChannel(QStringLiteral("LIVE"), a);
        mixer->addChannel(QStringLiteral("LIVE"), b);
        mixer->addChannel(stray);
    }
    QThread::msleep(1000);
    {
        QMutexLocker lock(mixer->mixerLock());
        mixer->mute(b->channelId(), BOTH_CHANNELS);
        mixer->mute(a->channelId(), LEFT_CHANNEL);
    }
    QThread::msleep(1000);
    mixer->shutdown();
    mixer.reset();
    QThread::msleep(300);
    const QVector<qint16> recorded = AudioFixtures::samples(pulse.stopCapture());

    // Frame patterns in recording order: silence, both sides clipped, then right only.
    int phase = 0;
    int frames[3] = { 0, 0, 0 };
    int foreign = 0;
    for (int i = 0; i + 1 < recorded.size(); i += 2) {
        const qint16 l = recorded[i];
        const qint16 r = recorded[i + 1];
        int kind = -1;
        if (l == 0 && r == 0)
            kind = phase == 0 ? 0 : 3;
        else if (l == 32767 && r == 32767)
            kind = 1;
        else if (l == 0 && r == 20000)
            kind = 2;
        if (kind == 3)
            continue; // the silence after the end
        if (kind < 0) {
            ++foreign;
            continue;
        }
        if (kind < phase) {
            ++foreign;
            continue;
        }
        phase = kind;
        ++frames[kind];
    }
    EXPECT_EQ(foreign, 0);
    EXPECT_GT(frames[0], 48000 / 2);
    EXPECT_GT(frames[1], 48000 / 2);
    EXPECT_GT(frames[2], 48000 / 2);
}

// A receiver added and removed 200 times while a sender brings a new SSRC with every packet: each
// removal stops a receiver thread that may be announcing a sender at that moment, and nothing it
// announced stays behind in the channel map.
TEST(MixerImpl, ReceiverChurnWithNewSenders)
{
    TestInstallation installation;
    ASSERT_TRUE(useOutput(installation, "null"));
    const quint16 port = FreePort::evenUdpPair();
    ASSERT_NE(port, 0);
    LogCapture log;
    MixerImpl mixer(true, true);

    std::atomic<bool> sending { true };
    std::thread sender([&] {
        QUdpSocket socket;
        QByteArray packet(12 + 160, char(0xD5));
        quint32 ssrc = 1;
        quint16 sequence = 0;
        while (sending) {
            auto* p = reinterpret_cast<uchar*>(packet.data());
            p[0] = 0x80;
            p[1] = 8;
            qToBigEndian<quint16>(sequence++, p + 2);
            qToBigEndian<quint32>(quint32(sequence) * 160, p + 4);
            qToBigEndian<quint32>(ssrc++, p + 8);
            socket.writeDatagram(packet, QHostAddress::LocalHost, port);
            // A new sender or two per cycle: each sub-channel holds a large queue.
            QThread::usleep(1500);
        }
    });
    const QString sdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
    int added = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        quint16 rtpPort = port;
        quint16 rtcpPort = quint16(port + 1);
        QHostAddress interfaceAddress(QHostAddress::LocalHost);
        const quint64 id = mixer.addUnicastRtpChannel(QString(), rtpPort, rtcpPort, sdp, &interfaceAddress, 1.0);
        if (id == 0)
            continue;
        ++added;
        mixer.setSenderAddress(id, QHostAddress(QHostAddress::LocalHost));
        QThread::usleep(2000 + 100 * (cycle % 30));
        mixer.removeRtpChannel(id);
        EXPECT_EQ(mixer.channelCount(), 0) << "cycle " << cycle;
    }
    sending = false;
    sender.join();
    EXPECT_GT(added, 190);
    EXPECT_FALSE(log.contains(QtWarningMsg, QStringLiteral("MixerImpl::removeChannel: Unknown id")));
}

// With a clock whose sleeps pass at once the passes run back to back: the first pass has period
// counter 1, every pass pulls one period that continues the last, the registry holds the range of
// the pass before minus 60 ms, and "LIVE" jumps back to 120 ms behind the wall clock exactly after
// passes 250, 500 and every 250th after.
TEST(MixerImpl, LivePublicationAndResets)
{
    TestInstallation installation;
    ASSERT_TRUE(useOutput(installation, "null"));
    std::atomic<qint64> fakeNow { 0 };
    // The mixing thread reads the clock before its first pass: held there until the channel is in.
    std::atomic<bool> released { false };
    MixerImpl::Timing timing;
    timing.clock.nowNs = [&] {
        while (!released)
            QThread::usleep(200);
        return fakeNow.load();
    };
    timing.clock.sleepNs = [&](qint64 ns) { fakeNow += ns; };
    MixerImpl mixer(true, true, timing);
    auto* channel = new RangeChannel(&mixer);
    {
        QMutexLocker lock(mixer.mixerLock());
        mixer.addChannel(QStringLiteral("LIVE"), channel);
    }
    EXPECT_EQ(mixer.periodCounter(), 0u);
    released = true;
    ASSERT_TRUE(waitUntil([&] { return mixer.periodCounter() >= 560; }, 60000));
    mixer.shutdown();
    const std::vector<RangeChannel::Pull> pulls = channel->pulls();
    ASSERT_GE(pulls.size(), 550u);
    EXPECT_EQ(pulls.front().clock, 1u);
    const NTPTimestamp offset = NTPTimestamp::fromMilliseconds(60);
    std::vector<quint64> jumps;
    for (size_t i = 1; i < pulls.size(); ++i) {
        const RangeChannel::Pull& before = pulls[i - 1];
        const RangeChannel::Pull& pull = pulls[i];
        ASSERT_EQ(pull.clock, before.clock + 1);
        ASSERT_TRUE(pull.hasPublished);
        EXPECT_EQ(pull.published.begin, before.range.begin - offset) << pull.clock;
        EXPECT_EQ(pull.published.end, before.range.end - offset) << pull.clock;
        const qint64 step = qint64(pull.range.begin.toMicroSeconds()) - qint64(before.range.begin.toMicroSeconds());
        if (std::abs(step - 21333) > 2)
            jumps.push_back(before.clock);
    }
    // The passes run on while the test polls: every 250th that came before the last pull resets.
    std::vector<quint64> resets;
    for (quint64 clock = 250; clock < pulls.back().clock; clock += 250)
        resets.push_back(clock);
    EXPECT_EQ(jumps, resets);
    // Each reset puts "LIVE" 120 ms behind the wall clock of that moment, which lies between the
    // pull of the reset's pass and the next: the next pass plays from there plus a period.
    const NTPTimestamp lag = NTPTimestamp::fromMilliseconds(120);
    const NTPTimestamp slack = NTPTimestamp::fromMilliseconds(1);
    for (size_t i = 1; i < pulls.size(); ++i) {
        if (pulls[i - 1].clock % 250 != 0)
            continue;
        SCOPED_TRACE(pulls[i - 1].clock);
        EXPECT_GE(pulls[i].range.begin + slack, pulls[i - 1].wall - lag + MixerUtil::mixPeriod());
        EXPECT_LE(pulls[i].range.begin, pulls[i].wall - lag + MixerUtil::mixPeriod() + slack);
    }
}

// The watch over an output device, one character per period written: 'B' a delay of 1500 frames,
// '0' a delay of 0, '-' a negative delay, '?' a delay ALSA could not tell, 'O' a new device (no
// period). The expectation marks the periods after which the device is to be reopened.
TEST(OutputWatch, ReopensOnlyABufferingDeviceThatHoldsNothing)
{
    struct Row
    {
        const char* periods;
        const char* reopens;
    };
    const Row rows[] = {
        { "0000000000000000", "................" }, // never held anything: a null or file PCM
        { "B00000000", "........R" },
        { "B0000000B0000000", "................" }, // a period held resets the count
        { "B0000???0000", "...........R" }, // unknown delays neither count nor reset
        { "B--------", "........R" },
        { "B0000000000000000", "........R.......R" }, // counted afresh after a reopen
        { "B00000O00000000", "...... .......R" }, // a new device counts afresh, still buffering
        { "B0000000", "........" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.periods);
        ASSERT_EQ(std::strlen(row.periods), std::strlen(row.reopens));
        OutputWatch watch;
        QByteArray seen;
        for (const char* p = row.periods; *p; ++p) {
            if (*p == 'O') {
                watch.deviceOpened();
                seen += ' ';
                continue;
            }
            const long delay = *p == 'B' ? 1500 : *p == '-' ? -64 : 0;
            seen += watch.periodWritten(*p != '?', delay) ? 'R' : '.';
        }
        EXPECT_EQ(seen, QByteArray(row.reopens));
    }
}

// The pulse plug device after the mixer was starved: the test's own process is stopped for 0.3 s
// and let run for 10 ms, for 10 s, while PulseAudio plays on. The plug-in then takes every period
// and plays none (delay 0) for good; the mixer reopens it, so the level recorded from the monitor
// is back within a second and stays (90 % of the next five seconds carry it, each at least half).
// First the same through the seam: a delay
// of 0 on a device that buffered reopens it, each time with the warning.
TEST(MixerImpl, OutputThatPlaysNothingIsReopened)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    ASSERT_NO_FATAL_FAILURE(startRecordedOutput(pulse, installation));
    constexpr qint16 kLevel = 12000;
    constexpr qint64 kWindowBytes = 4800 * 4;
    const auto levelPlays = [&](int windows) {
        const QByteArray tail = pulse.capturedTail(windows * kWindowBytes);
        return tail.size() == windows * kWindowBytes && allFrames(tail, kLevel);
    };

    LogCapture log;
    auto mixer = std::make_unique<MixerImpl>(false, true);
    {
        QMutexLocker lock(mixer->mixerLock());
        mixer->addChannel(QStringLiteral("LIVE"), new ConstantChannel(kLevel));
    }
    ASSERT_TRUE(waitUntil([&] { return levelPlays(10); }, 30000));
    const QString opening = QStringLiteral("PcmDevice::open: Trying to open PCM device with params");
    const auto opens = [&] { return log.messages(QtDebugMsg).filter(opening).size(); };
    const int opensBefore = opens();
    AlsaNative::injectDelay(0);
    const bool warned = waitUntil([&] { return log.count(QtWarningMsg, QLatin1String(kPlaysNone)) > 0; }, 10000);
    AlsaNative::clearFaults();
    ASSERT_TRUE(warned);
    // Every reopening comes with its warning. How many there are depends on how long the fault
    // lasted: on a loaded machine the next eight periods may pass before it is cleared.
    const auto reopenedAfterWarnings = [&] {
        const int reopened = opens() - opensBefore;
        return reopened >= 1 && reopened == log.count(QtWarningMsg, QLatin1String(kPlaysNone));
    };
    EXPECT_TRUE(waitUntil(reopenedAfterWarnings, 10000));
    ASSERT_TRUE(waitUntil([&] { return levelPlays(5); }, 30000)) << "the reopened device plays";

    ASSERT_TRUE(starveThisProcess());
    QElapsedTimer sinceStarved;
    sinceStarved.start();
    ASSERT_TRUE(waitUntil([&] { return levelPlays(2); }, 30000)) << "the level never came back";
    EXPECT_LE(sinceStarved.elapsed(), 1000);
    const qint64 from = pulse.capturedSize();
    ASSERT_TRUE(waitUntil([&] { return pulse.capturedSize() >= from + 5 * 48000 * 4; }, 30000));
    mixer->shutdown();
    // A loaded machine may still cost a short underrun, and a device that stalls again is reopened
    // within a fraction of a second; a device that plays nothing loses seconds.
    const QByteArray after = pulse.stopCapture().mid(int(from), 5 * 48000 * 4);
    for (int second = 0; second < 5; ++second) {
        const QVector<qint16> samples = AudioFixtures::samples(after.mid(second * 48000 * 4, 48000 * 4));
        EXPECT_GE(samples.count(kLevel), samples.size() / 2) << "second " << second;
    }
    const QVector<qint16> samples = AudioFixtures::samples(after);
    EXPECT_GE(samples.count(kLevel), samples.size() * 9 / 10);
}
