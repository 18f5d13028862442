#pragma once

#include "NTPTimestamp.h"

#include <QtGlobal>

// Maps a media clock running at numerator / denominator ticks per second to
// NTPTimestamp from one reference pair (clock value, time), at a speed in
// percent (100 normal, negative backwards). Integer arithmetic only: this is
// on the path of every audio block and video frame.

// For 32-bit clocks that wrap (RTP timestamps, sample counters).
class ClockToNtpMapper32
{
public:
    explicit ClockToNtpMapper32(unsigned numerator);
    ClockToNtpMapper32(unsigned numerator, unsigned denominator);

    void setClockFrequency(unsigned numerator);
    // A denominator of 0 is refused with a log line and taken as 1.
    void setClockFrequency(unsigned numerator, unsigned denominator);

    void setTimeBase(NTPTimestamp time, unsigned clock);
    bool hasTimeBase() const { return m_hasReference; }

    // 0 without a reference. Differences are taken modulo 2^32 as signed, so
    // a clock that wrapped just after the reference still maps forwards.
    NTPTimestamp clockToNtp(unsigned clock, int speedPercent) const;
    // Clock value of a time at speed 100, rounded to the nearest tick.
    unsigned ntpToClock(NTPTimestamp time) const;

    // Moves the reference to the clock once it has run 2^30 ticks or more
    // away in the direction of play, so the signed difference never overflows.
    // The mapping itself stays the same. Returns true when it moved.
    bool rebaseIfNeeded(unsigned clock, int speedPercent);

private:
    quint32 m_numerator = 0;
    quint32 m_denominator = 1;
    quint32 m_referenceClock = 0;
    NTPTimestamp m_referenceTime;
    bool m_hasReference = false;
};

// For 64-bit clocks that do not wrap in practice (stream time bases).
class ClockToNtpMapper64
{
public:
    explicit ClockToNtpMapper64(quint64 numerator);
    // Only the low 32 bits of the denominator are kept.
    ClockToNtpMapper64(quint64 numerator, quint64 denominator);

    void setClockFrequency(quint64 numerator);
    void setClockFrequency(quint64 numerator, quint64 denominator);

    void setTimeBase(NTPTimestamp time, quint64 clock);
    bool hasTimeBase() const { return m_hasReference; }

    NTPTimestamp clockToNtp(quint64 clock, int speedPercent) const;
    quint64 ntpToClock(NTPTimestamp time) const;

private:
    quint64 m_numerator = 0;
    quint32 m_denominator = 1;
    quint64 m_referenceClock = 0;
    NTPTimestamp m_referenceTime;
    bool m_hasReference = false;
};
