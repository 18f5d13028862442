// Private header: only this library and its tests include it.
#pragma once

#include <QtGlobal>

#include <functional>

// Keeps the mixing loop at one pass per mix period of the monotonic clock when nothing else paces
// it (no device, a device that returns at once, output switched off). Pass n after a (re)start at
// t0 may not begin before t0 + (n - 2) * period: two periods are the device buffer's lead, so a
// device that blocks like a card never waits here. A loop that fell far behind (a stalled machine)
// is re-based instead of catching up in a burst.
//
// Used by the mixing thread only; no lock.
class MixPacer
{
public:
    struct Clock
    {
        std::function<qint64()> nowNs; // monotonic nanoseconds
        std::function<void(qint64)> sleepNs;
    };

    // The monotonic clock and nanosleep.
    static Clock systemClock();

    static constexpr int kLeadPeriods = 2;
    static constexpr int kRebaseAfterPeriods = 4;

    explicit MixPacer(Clock clock) : m_clock(std::move(clock)) {}

    // Starts counting again from now: the next pass is pass 1.
    void restart();
    // Sleeps until the next pass may begin.
    void waitForNextPass();

    qint64 nowNs() const { return m_clock.nowNs(); }
    // Start of pass n (from 1) after the restart at t0.
    static qint64 earliestStart(qint64 t0, quint64 n);

private:
    Clock m_clock;
    qint64 m_t0 = 0;
    quint64 m_pass = 0;
};
