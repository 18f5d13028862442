#pragma once

// The process-wide Mixer on a private PulseAudio (MixerAudio): it destroys the Mixer before
// PulseAudio ends.
#include "widgets/workstationmixer.h"

#include "MixerAudio.h"

class LiveAudio : public MixerAudio
{
public:
    ~LiveAudio() { workstation::Mixer::destroy(); }
};
