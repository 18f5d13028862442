#pragma once

#include "PulseAudioHarness.h"

#include <QByteArray>
#include <QString>

// A private PulseAudio for a Mixer of this process, and the "ZOL_Mixer.conf" it reads: output into
// the null sink (or, with output "zolfile", into the harness's output file, paced by the mixer
// itself: a pulse stream behind ALSA's plug was seen to go silent for good on a loaded machine),
// capture from the microphone stand-in, unicast receivers on the given interface. Build it after
// the test's installation and before anything opens an ALSA device; end the Mixer before it.
class MixerAudio
{
public:
    // Starts PulseAudio and writes ZOL_Mixer.conf into the settings directory of the installation
    // in use.
    bool start(QString* error, const QByteArray& output = QByteArrayLiteral("zolout"));
    // Rewrites ZOL_Mixer.conf; the mixer reads it afresh for every receiver it makes.
    bool writeSettings(const QByteArray& unicastInterface, QString* error) const;

    PulseAudioHarness pulse;

private:
    QByteArray m_output;
};
