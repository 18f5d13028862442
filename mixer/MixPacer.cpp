#include "MixPacer_p.h"

#include <ctime>

namespace {

// One mix period, 1024 / 48000 s, is 64e6 / 3 ns: whole periods are computed exactly.
constexpr qint64 kPeriodNumerator = 64000000;
constexpr qint64 kPeriodDenominator = 3;

qint64 periodsNs(qint64 periods)
{
    return periods * kPeriodNumerator / kPeriodDenominator;
}

} // namespace

MixPacer::Clock MixPacer::systemClock()
{
    Clock clock;
    clock.nowNs = [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    clock.sleepNs = [](qint64 ns) {
        timespec duration { time_t(ns / 1000000000), long(ns % 1000000000) };
        while (nanosleep(&duration, &duration) != 0) {
        }
    };
    return clock;
}

qint64 MixPacer::earliestStart(qint64 t0, quint64 n)
{
    return t0 + periodsNs(qint64(n) - kLeadPeriods);
}

void MixPacer::restart()
{
    m_t0 = m_clock.nowNs();
    m_pass = 0;
}

void MixPacer::waitForNextPass()
{
    ++m_pass;
    const qint64 start = earliestStart(m_t0, m_pass);
    const qint64 now = m_clock.nowNs();
    if (now < start) {
        m_clock.sleepNs(start - now);
        return;
    }
    // Far behind: begin now and count from here, as a device does after an underrun.
    if (now - start > periodsNs(kRebaseAfterPeriods))
        m_t0 = now - periodsNs(qint64(m_pass) - kLeadPeriods);
}
