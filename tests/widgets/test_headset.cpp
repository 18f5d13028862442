// The headset panel on its staged form, driving the process-wide mixer on a private PulseAudio
// server: the signals and guards of its controls, forms that lack children, what the mixer's
// output does with a 1050 Hz signal tone, and a missing form ending the process.
#include "widgets/headset.h"
#include "widgets/sumchannel.h"
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "AudioFixtures.h"
#include "LogCapture.h"
#include "MissingForm.h"
#include "PanelForms.h"
#include "PulseAudioHarness.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// The private sound server, a staged installation whose mixer plays into it, and the mixer's end.
class HeadsetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PanelForms::stage();
        ASSERT_TRUE(m_pulse.isValid());
        QString error;
        ASSERT_TRUE(m_pulse.start(&error)) << qPrintable(error);
        m_installation = PanelForms::installation();
        ASSERT_TRUE(m_installation->writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"),
            "[Mixer]\noutput=zolfile\ninput=zolin\n[Sounds]\nTone=sounds/tone.wav\n"));
        SumChannel::getInstance()->side = 2;
    }

    void TearDown() override
    {
        workstation::Mixer::getInstance()->shutdown();
        workstation::Mixer::destroy();
        SumChannel::destroy();
    }

    PulseAudioHarness m_pulse; // before anything opens an ALSA device
    std::unique_ptr<TestInstallation> m_installation;
};

template <class T>
T* child(QWidget* panel, const char* name)
{
    return panel->findChild<T*>(QString::fromLatin1(name));
}

QList<bool> boolsOf(const QSignalSpy& spy)
{
    QList<bool> values;
    for (const QList<QVariant>& call : spy)
        values << call.at(0).toBool();
    return values;
}

QList<int> intsOf(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& call : spy)
        values << call.at(0).toInt();
    return values;
}

} // namespace

TEST_F(HeadsetTest, ControlsSignalsAndGuards)
{
    Headset panel;
    auto* volume = child<QSlider>(&panel, "volumeSlider");
    auto* frequency = child<QSlider>(&panel, "frequencySlider");
    auto* lowpass = child<QPushButton>(&panel, "lowpassButton");
    auto* highpass = child<QPushButton>(&panel, "highpassButton");
    auto* notch = child<QPushButton>(&panel, "notchButton");
    ASSERT_TRUE(volume && frequency && lowpass && highpass && notch);
    EXPECT_EQ(panel.getMinimumMasterVolume(), -60);
    EXPECT_EQ(panel.getMaximumMasterVolume(), 10);
    EXPECT_EQ(child<QSlider>(&panel, "balanceSlider")->minimum(), -100);
    EXPECT_EQ(child<QSlider>(&panel, "balanceSlider")->maximum(), 100);
    EXPECT_EQ(frequency->minimum(), 100);
    EXPECT_EQ(frequency->maximum(), 4000);
    EXPECT_TRUE(lowpass->isCheckable() && highpass->isCheckable() && notch->isCheckable());

    // Volume: a new value moves the slider (the form keeps its label current), the same value is
    // only repeated, a clamped value equal to the current one gives nothing.
    QSignalSpy volumes(&panel, &Headset::volumeChanged);
    panel.setVolume(-6);
    EXPECT_EQ(volume->value(), -6);
    EXPECT_EQ(child<QLabel>(&panel, "volumeValueLabel")->text(), QStringLiteral("-6"));
    panel.setVolume(-6);
    panel.setVolume(10);
    panel.setVolume(99);
    EXPECT_EQ(intsOf(volumes), QList<int>({ -6, -6, 10 }));
    QSignalSpy balances(&panel, &Headset::balanceChanged);
    panel.setBalance(0);
    panel.setBalance(-30);
    EXPECT_EQ(intsOf(balances), QList<int>({ 0, -30 }));
    EXPECT_EQ(child<QLabel>(&panel, "balanceValueLabel")->text(), QStringLiteral("-30"));

    // Filters: all three asked for, the third is refused.
    QSignalSpy lows(&panel, &Headset::lowpassFilterToggled);
    QSignalSpy highs(&panel, &Headset::highpassFilterToggled);
    QSignalSpy notches(&panel, &Headset::notchFilterToggled);
    panel.setFilterState(0, true);
    panel.setFilterState(8, true);
    panel.setFilterState(-1, true);
    EXPECT_EQ(lows.count() + highs.count() + notches.count(), 0);
    panel.setFilterState(7, true);
    EXPECT_EQ(boolsOf(lows), QList<bool>({ true }));
    EXPECT_EQ(boolsOf(highs), QList<bool>({ true }));
    EXPECT_EQ(boolsOf(notches), QList<bool>({ false }));
    EXPECT_FALSE(notch->isChecked());
    EXPECT_FALSE(notch->isEnabled());
    panel.setFilterState(7, false);
    EXPECT_FALSE(lowpass->isChecked() || highpass->isChecked() || notch->isChecked());
    EXPECT_TRUE(lowpass->isEnabled() && highpass->isEnabled() && notch->isEnabled());

    // Low-pass and notch on: the high-pass is greyed and refused.
    lows.clear();
    highs.clear();
    notches.clear();
    panel.toggleLowpassFilter(true);
    panel.toggleNotchFilter(true);
    EXPECT_FALSE(highpass->isEnabled());
    EXPECT_TRUE(frequency->isEnabled());
    panel.toggleHighpassFilter(true);
    EXPECT_EQ(boolsOf(highs), QList<bool>({ false }));
    EXPECT_FALSE(highpass->isChecked());
    panel.toggleLowpassFilter(true); // already on: repeated
    EXPECT_EQ(boolsOf(lows), QList<bool>({ true, true }));

    // Notch off: its frequency controls grey, both other buttons are enabled.
    panel.toggleNotchFilter(false);
    EXPECT_EQ(boolsOf(notches), QList<bool>({ true, false }));
    EXPECT_FALSE(frequency->isEnabled());
    EXPECT_FALSE(child<QLabel>(&panel, "frequencyValueLabel")->isEnabled());
    EXPECT_FALSE(child<QLabel>(&panel, "frequencyUnitLabel")->isEnabled());
    EXPECT_TRUE(highpass->isEnabled() && notch->isEnabled());

    // A profile's notch: the slider shows it, one report.
    QSignalSpy frequencies(&panel, &Headset::frequencyChanged);
    ASSERT_NE(frequency->value(), 1000);
    panel.setupNotchFilter(1000, 50, 20.7);
    EXPECT_EQ(frequency->value(), 1000);
    EXPECT_EQ(child<QLabel>(&panel, "frequencyValueLabel")->text(), QStringLiteral("1000"));
    EXPECT_EQ(intsOf(frequencies), QList<int>({ 1000 }));
    panel.setFrequency(1000);
    panel.setFrequency(1200);
    EXPECT_EQ(intsOf(frequencies), QList<int>({ 1000, 1000, 1200 }));

    // The sum side: right at first, then a click moves it left.
    QSignalSpy status(&panel, &Headset::channelStatusSet);
    QSignalSpy clicked(&panel, &Headset::channelButtonClicked);
    auto* channelButton = child<QPushButton>(&panel, "channelButton");
    EXPECT_EQ(channelButton->text(), QStringLiteral("Rechts"));
    QList<QString> order;
    QObject::connect(&panel, &Headset::channelStatusSet, [&order](int v) { order << QStringLiteral("status %1").arg(v); });
    QObject::connect(&panel, &Headset::channelButtonClicked, [&order] { order << QStringLiteral("clicked"); });
    panel.clickChannelButton();
    EXPECT_EQ(channelButton->text(), QStringLiteral("Links"));
    EXPECT_EQ(SumChannel::getInstance()->side, 1);
    EXPECT_EQ(order, QList<QString>({ "status 2", "clicked" }));
    QTest::mouseClick(channelButton, Qt::LeftButton);
    EXPECT_EQ(channelButton->text(), QStringLiteral("Rechts"));
    EXPECT_EQ(SumChannel::getInstance()->side, 2);
    EXPECT_EQ(order, QList<QString>({ "status 2", "clicked", "status 1", "clicked" }));
    SumChannel::getInstance()->side = 1;
    panel.updateSumChannel();
    EXPECT_EQ(channelButton->text(), QStringLiteral("Links"));
    EXPECT_EQ(intsOf(status).last(), 2);

    // Labels, the push-to-talk indicator and the per-channel button.
    panel.toggleChannelButtonLabel(true);
    EXPECT_EQ(child<QLabel>(&panel, "channelLabel")->text(), QStringLiteral("Video"));
    panel.pedalSwitchPressed();
    EXPECT_EQ(child<QLabel>(&panel, "pttLabel")->text(), QStringLiteral("PTT"));
    panel.pedalSwitchReleased();
    EXPECT_TRUE(child<QLabel>(&panel, "pttLabel")->text().isEmpty());
    QSignalSpy volumesDialog(&panel, &Headset::comChannelVolumesClicked);
    QTest::mouseClick(child<QPushButton>(&panel, "volumePerChannelButton"), Qt::LeftButton);
    EXPECT_EQ(volumesDialog.count(), 1);

    // A language change: the German texts and the sliders' values again.
    child<QLabel>(&panel, "volumeValueLabel")->clear();
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&panel, &change);
    EXPECT_EQ(child<QLabel>(&panel, "channelLabel")->text(), QStringLiteral("Summe"));
    EXPECT_EQ(channelButton->text(), QStringLiteral("Rechts"));
    EXPECT_EQ(child<QLabel>(&panel, "volumeLabel")->text(), QStringLiteral("Lautstärke"));
    EXPECT_EQ(child<QLabel>(&panel, "notchLabel")->text(), QStringLiteral("Sperrfilter"));
    EXPECT_EQ(child<QGroupBox>(&panel, "groupBox")->title(), QStringLiteral("Headset"));
    EXPECT_EQ(child<QLabel>(&panel, "volumeValueLabel")->text(), QStringLiteral("10"));
}

// Without the optional indicator the pedal slots do nothing; without a required child a critical
// line names it and what needs it does nothing.
TEST_F(HeadsetTest, FormsLackingChildren)
{
    ASSERT_TRUE(PanelForms::editForm(*m_installation, QStringLiteral("headset.ui"), "name=\"pttLabel\"", "name=\"otherLabel\""));
    {
        LogCapture log;
        Headset panel;
        EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty()) << qPrintable(log.messages(QtCriticalMsg).join('\n'));
        panel.pedalSwitchPressed();
        EXPECT_TRUE(child<QLabel>(&panel, "otherLabel")->text().isEmpty());
        panel.pedalSwitchReleased();
    }
    ASSERT_TRUE(PanelForms::editForm(*m_installation, QStringLiteral("headset.ui"), "name=\"notchButton\"", "name=\"otherButton\""));
    LogCapture log;
    Headset panel;
    const QStringList critical = log.messages(QtCriticalMsg);
    ASSERT_EQ(critical.size(), 1);
    EXPECT_TRUE(critical.first().contains(QStringLiteral("\"notchButton\""))) << qPrintable(critical.first());
    QSignalSpy notches(&panel, &Headset::notchFilterToggled);
    QSignalSpy lows(&panel, &Headset::lowpassFilterToggled);
    panel.setFilterState(7, true);
    panel.toggleNotchFilter(true);
    EXPECT_EQ(notches.count(), 0);
    EXPECT_EQ(boolsOf(lows), QList<bool>({ true }));
}

namespace {

struct Level
{
    int first = 0; // window index
    int count = 0;
    double left = 0;
    double right = 0;
};

// Runs of at least minimum windows in which both sides' 1050 Hz amplitude stays within tolerance of
// the run's first window; neighbouring runs of one level (split by a glitch) are joined.
QList<Level> levelsOf(const QVector<double>& left, const QVector<double>& right, double tolerance, int minimum)
{
    QList<Level> runs;
    Level current;
    auto close = [&] {
        if (current.count >= minimum) {
            if (!runs.isEmpty() && std::abs(runs.last().left - current.left) < tolerance
                && std::abs(runs.last().right - current.right) < tolerance)
                runs.last().count = current.first + current.count - runs.last().first;
            else
                runs << current;
        }
    };
    for (int w = 0; w < left.size(); ++w) {
        if (current.count > 0 && std::abs(left[w] - current.left) < tolerance
            && std::abs(right[w] - current.right) < tolerance) {
            ++current.count;
            continue;
        }
        close();
        current = Level { w, 1, left[w], right[w] };
    }
    close();
    return runs;
}

} // namespace

// The 1050 Hz tone through the output stage, each side recorded: 0 dB leaves it, the slider's
// minimum is digital silence, -6 dB is 10^(-0.3), balance 50 halves the left, the profile's notch
// (1000 Hz, bandwidth 50, amplification 20: q = 16.2) takes about 1.5 dB and a later slider move
// (bandwidth 100, amplification 0: q = 10) about 3 dB; the high-pass (5600 Hz) leaves little of it.
TEST_F(HeadsetTest, TheMixerOutputFollowsThePanel)
{
    const QString sounds = m_installation->path() + QStringLiteral("/data/sounds");
    ASSERT_TRUE(QDir().mkpath(sounds));
    QString error;
    // 0.2 s: whole periods, so the looped tone is steady.
    ASSERT_TRUE(AudioFixtures::ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=1050:sample_rate=48000:duration=0.2",
                                          "-fflags", "+bitexact", "-map_metadata", "-1", "-c:a", "pcm_s16le", "-f",
                                          "wav", sounds + QStringLiteral("/tone.wav") },
        &error))
        << qPrintable(error);

    Headset panel;
    ::Mixer* mixer = workstation::Mixer::getInstance();
    QTest::qWait(2000);
    mixer->setSignalTone(QStringLiteral("Tone"), 1.0);
    QTest::qWait(1000);
    panel.setVolume(panel.getMinimumMasterVolume());
    QTest::qWait(1000);
    panel.setVolume(-6);
    QTest::qWait(1000);
    panel.setVolume(0);
    panel.setBalance(50);
    QTest::qWait(1000);
    panel.setBalance(0);
    panel.setupNotchFilter(1000, 50, 20.7);
    panel.toggleNotchFilter(true);
    QTest::qWait(1000);
    panel.setFrequency(1010);
    panel.setFrequency(1000);
    QTest::qWait(1000);
    panel.toggleNotchFilter(false);
    panel.toggleHighpassFilter(true);
    QTest::qWait(1000);
    mixer->setSignalTone(QStringLiteral("none"), 1.0);
    QTest::qWait(300);
    // What the mixer wrote, whole: a loaded sound server's dropouts would split the steps.
    const QVector<qint16> recorded = AudioFixtures::samples(AudioFixtures::readFile(m_pulse.outputFile()));

    QVector<qint16> leftSamples, rightSamples;
    for (int i = 0; i + 1 < recorded.size(); i += 2) {
        leftSamples << recorded[i];
        rightSamples << recorded[i + 1];
    }
    // 960 samples are 21 whole periods of 1050 Hz.
    const int window = 960;
    QVector<double> left, right;
    for (int begin = 0; begin + window <= leftSamples.size(); begin += window) {
        left << AudioFixtures::toneAmplitude(leftSamples, begin, window, 1050, 48000);
        right << AudioFixtures::toneAmplitude(rightSamples, begin, window, 1050, 48000);
    }
    QList<Level> levels = levelsOf(left, right, 40, 20);
    while (!levels.isEmpty() && levels.first().left < 40)
        levels.removeFirst(); // before the tone
    ASSERT_GE(levels.size(), 7) << "levels found: " << levels.size();

    // ffmpeg's sine peaks at 1/8 of full scale.
    const double tone = levels[0].left;
    EXPECT_NEAR(tone, 32767.0 / 8, 32767.0 / 8 * 0.02);
    EXPECT_NEAR(levels[0].right, tone, tone * 0.01);

    const Level& silent = levels[1];
    EXPECT_LT(silent.left, 1.0);
    int loudest = 0;
    for (int i = (silent.first + 1) * window; i < (silent.first + silent.count - 1) * window; ++i)
        loudest = std::max({ loudest, std::abs(int(leftSamples[i])), std::abs(int(rightSamples[i])) });
    EXPECT_EQ(loudest, 0) << "digital silence at the slider's minimum";

    const double minus6 = std::pow(10.0, -0.3);
    EXPECT_NEAR(levels[2].left / tone, minus6, 0.01);
    EXPECT_NEAR(levels[2].right / tone, minus6, 0.01);
    EXPECT_NEAR(levels[3].left / tone, 0.5, 0.01);
    EXPECT_NEAR(levels[3].right / tone, 1.0, 0.01);

    const double profileNotch = 20 * std::log10(levels[4].left / tone);
    const double sliderNotch = 20 * std::log10(levels[5].left / tone);
    EXPECT_GT(profileNotch, -2.0) << "the profile's bandwidth and amplification were replaced";
    EXPECT_LT(profileNotch, -1.0);
    EXPECT_NEAR(levels[4].right, levels[4].left, tone * 0.01);
    EXPECT_GT(sliderNotch, -3.8);
    EXPECT_LT(sliderNotch, -2.5);
    // The high-pass at 5600 Hz takes the 1050 Hz tone far down (one at 560 Hz would leave it).
    const double highpass = 20 * std::log10(levels[6].left / tone);
    EXPECT_LT(highpass, -20.0);
    EXPECT_NEAR(levels[6].right, levels[6].left, tone * 0.01);
    std::printf("tone %.1f, notch 1000/50/20: %.2f dB, notch 1000/100/0: %.2f dB, high-pass: %.2f dB\n", tone,
        profileNotch, sliderNotch, highpass);
}

// A missing "headset.ui" ends the process with exit code 1, before the mixer is touched.
TEST(Headset, AMissingFormEndsTheProcess)
{
    if (std::getenv("ZOL_MISSING_HEADSET_FORM")) {
        PanelForms::stage();
        const auto installation = PanelForms::installation(QStringLiteral("headset.ui"));
        Headset panel;
        std::_Exit(0); // not reached while the form is missing
    }
    expectExitWithoutForm(QStringLiteral("Headset.AMissingFormEndsTheProcess"), QStringLiteral("ZOL_MISSING_HEADSET_FORM"),
        QStringLiteral("headset.ui"));
}
