// Private header: only this library and its tests include it.
#pragma once

// Tells an output device that takes every period and plays none from one that plays. The pulse
// plug device can end up there after an overloaded machine starved the mixer: PulseAudio's read
// position ran on through the underrun, the plug-in let the underrun notice pass as stale, and from
// then on every period lands behind the read position and is dropped, while the device stays
// running, takes each write at once and reports a delay of 0 for good. A mixer that writes in real
// time never catches up; only a new stream plays again.
//
// A device that has held written frames once (a delay above 0) is one that buffers; when such a
// device reports nothing held right after taking a period, kSilentPeriods times in a row, it is to
// be reopened. Devices that never hold anything (ALSA's null and file PCMs) are left alone. The
// knowledge that the output buffers outlives a reopening.
//
// Used by the mixing thread only; no lock.
class OutputWatch
{
public:
    // About a sixth of a second of periods.
    static constexpr int kSilentPeriods = 8;

    // After a period went to the device: whether ALSA told the delay, and the delay in frames.
    // True when the device is to be reopened (the count starts again).
    bool periodWritten(bool known, long delayFrames);
    // A new device: the count starts again.
    void deviceOpened() { m_silent = 0; }
    bool outputBuffers() const { return m_buffers; }

private:
    bool m_buffers = false;
    int m_silent = 0;
};
