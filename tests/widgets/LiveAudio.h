#pragma once

// The process-wide Mixer on a private PulseAudio: output into the null sink "S" (recorded through
// its monitor), capture from the microphone stand-in "M", unicast receivers on 127.0.0.1. Build it
// after the test's installation; it destroys the Mixer before PulseAudio ends.
#include "widgets/workstationmixer.h"

#include "PulseAudioHarness.h"
#include "TestInstallation.h"

#include <QString>

class LiveAudio
{
public:
    ~LiveAudio() { workstation::Mixer::destroy(); }

    bool start(const TestInstallation& installation, QString* error)
    {
        return pulse.start(error) && pulse.addMicrophoneSink(error)
            && installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"),
                "[Mixer]\noutput=zolout\ninput=zolmic\nUnicastInterface=127.0.0.1\n");
    }

    PulseAudioHarness pulse;
};
