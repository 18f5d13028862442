// The process-wide mixer of the workstation, on a private PulseAudio server: made once with sound
// output and input, usable, and made afresh after destroy.
#include "widgets/workstationmixer.h"

#include "mixer/Mixer.h"

#include "PulseAudioHarness.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QHostAddress>

TEST(WorkstationMixer, OneMixerUntilDestroyed)
{
    PulseAudioHarness pulse; // before anything opens an ALSA device
    ASSERT_TRUE(pulse.isValid());
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    TestInstallation installation;
    ASSERT_TRUE(installation.writeConfigurationFile(
        QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=zolout\ninput=zolin\nUnicastInterface=127.0.0.1\n"));

    ::Mixer* mixer = workstation::Mixer::getInstance();
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(workstation::Mixer::getInstance(), mixer);
    quint16 rtpPort = 0;
    quint16 rtcpPort = 0;
    const quint64 channel = mixer->addUnicastRtpChannel(QStringLiteral("c"), rtpPort, rtcpPort, QString(), nullptr, 1.0);
    EXPECT_NE(channel, 0u);
    EXPECT_NE(rtpPort, 0);
    mixer->removeRtpChannel(channel);
    mixer->shutdown();
    workstation::Mixer::destroy();

    ::Mixer* again = workstation::Mixer::getInstance();
    ASSERT_NE(again, nullptr);
    again->shutdown();
    workstation::Mixer::destroy();
}
