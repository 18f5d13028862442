// Sound after an overloaded machine: a signal tone plays through the pulse plug device "zolout"
// while a busy loop runs on every core for 10 s; once the load ends, the tone recorded from the
// null sink's monitor is back within a second and stays. The case runs alone (RUN_SERIAL): its
// load would disturb every other test.
#include "mixer/Mixer.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "PulseAudioHarness.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kToneHz = 750;
// 0.1 s windows: the tone is a whole number of cycles long in each.
constexpr int kWindow = 4800;
constexpr qint64 kWindowBytes = kWindow * 4;
// ffmpeg's sine level is 1/8 of full scale; a window below half of it is a broken one.
constexpr double kHeard = 4096.0 / 2;

// Per window of the left side: whether the tone plays at its level.
QVector<bool> toneWindows(const QByteArray& stereoBytes)
{
    const QVector<qint16> stereo = AudioFixtures::samples(stereoBytes);
    QVector<bool> heard;
    QVector<qint16> left(kWindow);
    for (int begin = 0; 2 * (begin + kWindow) <= stereo.size(); begin += kWindow) {
        for (int i = 0; i < kWindow; ++i)
            left[i] = stereo[2 * (begin + i)];
        heard.append(AudioFixtures::toneAmplitude(left, 0, kWindow, kToneHz, kRate) >= kHeard);
    }
    return heard;
}

// A busy loop on every core until stopped.
class CpuLoad
{
public:
    ~CpuLoad() { stop(); }

    void start()
    {
        m_run = true;
        for (int i = 0; i < std::max(1, QThread::idealThreadCount()); ++i)
            m_threads.emplace_back([this] {
                volatile quint64 spin = 0;
                while (m_run.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    void stop()
    {
        m_run = false;
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    std::atomic<bool> m_run { false };
    std::vector<std::thread> m_threads;
};

} // namespace

TEST(MixerOverload, ToneComesBackAfterTheLoad)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    ASSERT_TRUE(installation.writeConfigurationFile(
        QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=zolout\n[Sounds]\nA=sounds/a.wav\n"));
    const QString sounds = installation.path() + QStringLiteral("/data/sounds");
    ASSERT_TRUE(QDir().mkpath(sounds));
    ASSERT_TRUE(AudioFixtures::ffmpeg({ "-f", "lavfi", "-i",
                                          QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=0.2").arg(kToneHz),
                                          "-fflags", "+bitexact", "-map_metadata", "-1", "-c:a", "pcm_s16le", "-f",
                                          "wav", sounds + QStringLiteral("/a.wav") },
        &error))
        << qPrintable(error);
    ASSERT_TRUE(pulse.startCapture(&error)) << qPrintable(error);

    auto mixer = std::make_unique<Mixer>(false, true);
    mixer->setSignalTone(QStringLiteral("A"), 1.0);
    const auto tonePlays = [&](int windows) {
        const QVector<bool> tail = toneWindows(pulse.capturedTail(windows * kWindowBytes));
        return tail.size() == windows && !tail.contains(false);
    };
    ASSERT_TRUE(waitUntil([&] { return tonePlays(10); }, 30000)) << "the tone before the load";

    CpuLoad load;
    load.start();
    QThread::msleep(10000);
    load.stop();
    QElapsedTimer sinceLoad;
    sinceLoad.start();

    ASSERT_TRUE(waitUntil([&] { return tonePlays(2); }, 30000)) << "the tone never came back";
    EXPECT_LE(sinceLoad.elapsed(), 1000);
    // And stays: in each of the next five seconds at least half the windows are the tone, and 45 of
    // the 50 in all. A shared, still loaded machine may cost a short underrun, and a device that
    // stalls again is reopened within a few windows; a device lost for good loses them all.
    const qint64 from = pulse.capturedSize();
    ASSERT_TRUE(waitUntil([&] { return pulse.capturedSize() >= from + 5 * kRate * 4; }, 30000));
    mixer.reset();
    const QVector<bool> after = toneWindows(pulse.stopCapture().mid(int(from), int(5 * kRate * 4)));
    ASSERT_EQ(after.size(), 50);
    for (int second = 0; second < 5; ++second)
        EXPECT_GE(after.mid(second * 10, 10).count(true), 5) << "second " << second;
    EXPECT_GE(after.count(true), 45);
}
