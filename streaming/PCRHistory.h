#pragma once

#include "MonotonicClock.h"

#include "ClockToNtpMapper.h"
#include "NTPTimestamp.h"

#include <QObject>

#include <functional>
#include <vector>

// Maps the program clock of a received transport stream (PCR, 27 MHz) to wall-clock time. Each
// PCR's lateness against the PCR's own progress is sampled; every slot of a ring keeps its least
// delayed sample and, once the ring is full, the least delayed of all gives the mapping, so that
// network jitter does not bend it. Jumps of more than 5 s clear it. One thread.
class PCRHistory : public QObject
{
    Q_OBJECT

public:
    using NtpNow = std::function<NTPTimestamp()>;

    static constexpr quint64 kJumpLimitMs = 5000;
    static constexpr quint32 kBaseResetIntervalMs = 3600000;

    PCRHistory(int samplesPerSlot, int slotCount, QObject* parent = nullptr);
    ~PCRHistory() override;

    // Tests give synthetic clocks (monotonic ms, arrival time).
    void setClocks(ZOL_Streaming::MonotonicNow now, NtpNow ntpNow);

    void clear();
    void putPCR27(quint64 pcr);
    int getNumberOfSamples() const;
    // The 90 kHz PCR and arrival time of the least delayed sample; false without any.
    bool getBestMapping(quint64* pcr90kHz, NTPTimestamp* time) const;
    bool ptsToNtp(quint64 pts27MHz, NTPTimestamp* time) const;
    bool ntpToPts(NTPTimestamp time, quint64* pts27MHz) const;
    bool getCurrentMapping(quint64* pcr27MHz, NTPTimestamp* time) const;
    void setOffset(NTPTimestamp offset) { m_offset = offset; }
    void resetBase(quint64 pcr90kHz);

    bool isMappingValid() const { return m_mappingValid; }

signals:
    void mappingNew(long long pcr, NTPTimestamp time);
    void mappingLost();

private:
    struct Slot
    {
        int count = 0;
        qint64 smallestDelay = kNoDelay;
        quint64 pcr90kHz = 0;
        NTPTimestamp time;
    };
    static constexpr qint64 kNoDelay = 0x7FFFFFFFFFFFFFFFLL;

    const int m_samplesPerSlot;
    std::vector<Slot> m_slots;
    int m_current = 0;

    quint32 m_baseTimeMs = 0;
    quint64 m_basePcr90kHz = 0;
    quint32 m_baseResetMs = 0;
    ClockToNtpMapper64 m_mapper { 27000000 };

    bool m_ringFull = false;
    bool m_mappingValid = false;
    quint64 m_lastPcr = 0;
    NTPTimestamp m_offset;

    ZOL_Streaming::MonotonicNow m_now = ZOL_Streaming::defaultMonotonicNow();
    NtpNow m_ntpNow = &NTPTimestamp::fromCurrentTime;
};
