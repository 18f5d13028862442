// The mixer through its public face, its output played into the harness's null sink and recorded
// from its monitor: signal tones and the group reads of unknown names.
#include "mixer/Mixer.h"
#include "mixer/MixerImpl_p.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "PulseAudioHarness.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QThread>

#include <functional>
#include <memory>

namespace {

constexpr int kRate = 48000;
constexpr int kWindow = 1024;

// Per window of 1024 frames of the left side: which of the two tones plays (0 none, 1 the
// first, 2 the second, -1 both or a broken one), by their Goertzel amplitudes.
QVector<int> toneWindows(const QVector<qint16>& stereo, double first, double second, double amplitude)
{
    QVector<qint16> left;
    for (int i = 0; i + 1 < stereo.size(); i += 2)
        left.append(stereo[i]);
    QVector<int> kinds;
    for (int begin = 0; begin + kWindow <= left.size(); begin += kWindow) {
        const double a = AudioFixtures::toneAmplitude(left, begin, kWindow, first, kRate);
        const double b = AudioFixtures::toneAmplitude(left, begin, kWindow, second, kRate);
        const double rms = AudioFixtures::rms(left.mid(begin, kWindow));
        if (rms < 1.0)
            kinds.append(0);
        else if (a > 0.95 * amplitude && b < 0.05 * amplitude)
            kinds.append(1);
        else if (b > 0.95 * amplitude && a < 0.05 * amplitude)
            kinds.append(2);
        else
            kinds.append(-1);
    }
    return kinds;
}

// The runs of equal kinds: kind and length, in order.
QVector<QPair<int, int>> runs(const QVector<int>& kinds)
{
    QVector<QPair<int, int>> out;
    for (int kind : kinds) {
        if (!out.isEmpty() && out.last().first == kind)
            ++out.last().second;
        else
            out.append({ kind, 1 });
    }
    return out;
}

} // namespace

// A tone loops seamlessly (every window of it at full amplitude), a new tone replaces it without a
// gap, a name without key changes nothing, a file that is not a WAV silences and leaves no tone,
// files at rates the converter refuses (100 Hz, 20 MHz) are refused with a warning naming them while
// the next tone plays, and "NONE" silences. Unknown groups read "" and an unset position.
TEST(Mixer, SignalTones)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    ASSERT_TRUE(installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"),
        "[Mixer]\noutput=zolout\n[Sounds]\nA=sounds/a.wav\nB=sounds/b.wav\nBad=sounds/bad.wav\n"
        "Low=sounds/low.wav\nHigh=sounds/high.wav\n"));
    const QString sounds = installation.path() + QStringLiteral("/data/sounds");
    ASSERT_TRUE(QDir().mkpath(sounds));
    // 0.2 s of 750 Hz and of 1500 Hz: whole periods, so a seamless loop is a steady tone.
    for (const auto& tone : { qMakePair(QStringLiteral("a.wav"), 750), qMakePair(QStringLiteral("b.wav"), 1500) }) {
        ASSERT_TRUE(AudioFixtures::ffmpeg({ "-f", "lavfi", "-i",
                                              QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=0.2")
                                                  .arg(tone.second),
                                              "-fflags", "+bitexact", "-map_metadata", "-1", "-c:a", "pcm_s16le",
                                              "-f", "wav", sounds + QLatin1Char('/') + tone.first },
            &error))
            << qPrintable(error);
    }
    ASSERT_TRUE(AudioFixtures::writeFile(sounds + QStringLiteral("/bad.wav"), "not a wave file"));
    // Rates libsamplerate cannot convert to 48 kHz.
    const QByteArray samples(4000, '\x11');
    ASSERT_TRUE(AudioFixtures::writeFile(sounds + QStringLiteral("/low.wav"), AudioFixtures::canonicalWav(100, 4000, samples)));
    ASSERT_TRUE(
        AudioFixtures::writeFile(sounds + QStringLiteral("/high.wav"), AudioFixtures::canonicalWav(20000000, 4000, samples)));
    ASSERT_TRUE(pulse.startCapture(&error)) << qPrintable(error);
    auto mixer = std::make_unique<Mixer>(false, false);
    QStringList tones = mixer->getAvailableSignalTones();
    tones.sort();
    EXPECT_EQ(tones, (QStringList { "A", "B", "Bad", "High", "Low" }));
    EXPECT_EQ(mixer->getStreamInfo(QStringLiteral("nothing")), QString());
    EXPECT_EQ(mixer->getPlaybackStreamPosition(QStringLiteral("nothing")), NTPTimestamp());

    // Each change is waited for in the output: ten windows of the tone (or silence) at its end.
    const auto playing = [&](int kind) {
        return waitUntil(
            [&] {
                const QVector<qint16> tail
                    = AudioFixtures::samples(pulse.capturedTail(10 * kWindow * 4));
                const QVector<int> kinds = toneWindows(tail, 750, 1500, 32767.0 / 8);
                return kinds.size() == 10 && kinds.count(kind) == 10;
            },
            15000);
    };
    mixer->setSignalTone(QStringLiteral("A"), 1.0);
    EXPECT_TRUE(playing(1));
    mixer->setSignalTone(QStringLiteral("B"), 1.0);
    EXPECT_TRUE(playing(2));
    mixer->setSignalTone(QStringLiteral("NoSuchTone"), 1.0);
    QThread::msleep(300);
    EXPECT_TRUE(playing(2));
    {
        LogCapture log;
        mixer->setSignalTone(QStringLiteral("Bad"), 1.0);
        EXPECT_FALSE(log.messages(QtWarningMsg).isEmpty());
    }
    EXPECT_TRUE(playing(0));
    // Refused when loaded, with the file named; the mixer goes on and plays the next tone.
    for (const QString& name : { QStringLiteral("low"), QStringLiteral("high") }) {
        LogCapture log;
        mixer->setSignalTone(name.left(1).toUpper() + name.mid(1), 1.0);
        const QStringList warnings = log.messages(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 1) << qPrintable(warnings.join(" | "));
        EXPECT_TRUE(warnings[0].endsWith(QStringLiteral("/data/sounds/%1.wav").arg(name))) << qPrintable(warnings[0]);
    }
    mixer->setSignalTone(QStringLiteral("A"), 1.0);
    EXPECT_TRUE(playing(1));
    mixer->setSignalTone(QStringLiteral("NONE"), 1.0);
    EXPECT_TRUE(playing(0));
    mixer.reset();
    const QVector<qint16> recorded = AudioFixtures::samples(pulse.stopCapture());

    // ffmpeg's sine source peaks at 1/8 of full scale.
    const QVector<QPair<int, int>> found = runs(toneWindows(recorded, 750, 1500, 32767.0 / 8));
    QVector<QPair<int, int>> tonal;
    int broken = 0;
    for (const auto& run : found) {
        if (run.first == -1)
            broken += run.second;
        else if (run.first != 0 || !tonal.isEmpty())
            tonal.append(run);
    }
    // A change of tone spoils one window, an underrun of a loaded machine a few more; a loop point
    // that is not seamless would spoil one window in ten of every tone (17 or more here).
    EXPECT_LE(broken, 10);
    // Silence counts where a wait for it left its ten windows (nine here, as these windows need not
    // line up with the wait's); a shorter one is an underrun.
    QVector<int> order;
    for (const auto& run : tonal)
        if (run.second >= (run.first == 0 ? 9 : 6) && run.first >= 0 && (order.isEmpty() || order.last() != run.first))
            order.append(run.first);
    EXPECT_EQ(order, (QVector<int> { 1, 2, 0, 1, 0 }));
}

// The compound controls on a playback group: ctrlStartPlayback stops, sets the speed and plays;
// ctrlSetSpeed with 0 stops the group (state 0), not pauses it; ctrlPause pauses, ctrlStop stops.
TEST(Mixer, ControlCompounds)
{
    TestInstallation installation;
    ASSERT_TRUE(installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=null\n"));
    auto mixer = std::make_unique<Mixer>(false, true);
    QList<int> states;
    QObject::connect(mixer.get(), &Mixer::stateChanged, mixer.get(), [&](QString group, int state, QString) {
        if (group == QLatin1String("PB"))
            states.append(state);
    });
    // No server answers: the group exists and takes its commands all the same.
    ASSERT_NE(mixer->addPlaybackChannel(QStringLiteral("PB"), QStringLiteral("Ctx/S"), QStringLiteral("Radio1"),
                  QStringLiteral("audio:0"), QStringLiteral("127.0.0.1"), FreePort::tcp(), 1.0),
        0u);
    const std::function<void()> steps[] = {
        [&] { mixer->ctrlStartPlayback(QStringLiteral("PB"), 200); },
        [&] { mixer->ctrlSetSpeed(QStringLiteral("PB"), 0); },
        [&] { mixer->ctrlStartPlayback(QStringLiteral("PB"), 100); },
        [&] { mixer->ctrlPause(QStringLiteral("PB")); },
        [&] { mixer->ctrlSetSpeed(QStringLiteral("PB"), -100); },
        [&] { mixer->ctrlStop(QStringLiteral("PB")); },
    };
    const int expected[] = { 2, 0, 2, 1, 1, 0 };
    for (int i = 0; i < int(sizeof(expected) / sizeof(expected[0])); ++i) {
        SCOPED_TRACE(i);
        const int before = states.size();
        steps[i]();
        // A speed change of a paused group is no state change: nothing comes for it.
        if (i == 4) {
            waitUntil([] { return false; }, 200);
            EXPECT_EQ(states.size(), before);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return states.size() > before; }, 5000));
        EXPECT_EQ(states.last(), expected[i]);
    }
}
