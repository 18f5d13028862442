#pragma once

// The process-wide Mixer on a private PulseAudio: output into the null sink "S" (recorded through
// its monitor) or, with output "zolfile", into the harness's output file, paced by the mixer itself
// (a pulse stream behind ALSA's plug was seen to go silent for good on a loaded machine); capture
// from the microphone stand-in "M", unicast receivers on 127.0.0.1. Build it after the test's
// installation; it destroys the Mixer before PulseAudio ends.
#include "widgets/workstationmixer.h"

#include "PulseAudioHarness.h"

#include "Configuration.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

class LiveAudio
{
public:
    ~LiveAudio() { workstation::Mixer::destroy(); }

    // Writes ZOL_Mixer.conf into the settings directory of the installation in use.
    bool start(QString* error, const QByteArray& output = QByteArrayLiteral("zolout"))
    {
        if (!pulse.start(error) || !pulse.addMicrophoneSink(error))
            return false;
        QDir().mkpath(Configuration::getConfigurationDirectory());
        QFile file(Configuration::getConfigurationDirectory() + QStringLiteral("/ZOL_Mixer.conf"));
        if (!file.open(QIODevice::WriteOnly)
            || file.write("[Mixer]\noutput=" + output + "\ninput=zolmic\nUnicastInterface=127.0.0.1\n") < 0) {
            *error = file.errorString();
            return false;
        }
        return true;
    }

    PulseAudioHarness pulse;
};
