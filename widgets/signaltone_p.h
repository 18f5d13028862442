// Private header: only this library and its tests include it.
#pragma once

#include <QString>

#include <functional>

// The panels' state machines name their signal tones here and nowhere else: the tone goes to the
// process-wide Mixer with the factor "ZOL_Mixer/signalToneFactor" of the workstation's settings
// (default 1.0), read again at every call. "None" stops the tone. GUI thread only.
void playSignalTone(const QString& name);

// A test seam: while set, the hook gets the name and factor instead of the Mixer (which is then
// never created). An empty function restores the Mixer.
using SignalToneHook = std::function<void(const QString& name, double factor)>;
void setSignalToneHook(SignalToneHook hook);
