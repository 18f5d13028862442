#pragma once

#include <QDateTime>
#include <QtGlobal>

// Static time helpers. The monotonic readings are 32-bit counts that wrap.
class DateTimeExt
{
public:
    using MsClock = quint32 (*)();
    using UsClock = quint32 (*)();

    // CLOCK_MONOTONIC in ms modulo 2^32 (wraps after ~49.7 days); 0 on failure.
    static quint32 getMonotonicTimeMs();
    // CLOCK_MONOTONIC in us modulo 2^32 (wraps after ~71.6 minutes); 0 on failure.
    static quint32 getMonotonicTimeUs();

    // Milliseconds from a to b, both taken in UTC: whole days between the
    // dates plus the milliseconds between the times of day.
    static qint64 DiffMSecs(const QDateTime& a, const QDateTime& b);
    // pts2 - pts1 for presentation times in NTPTimestamp raw units that
    // count modulo 600 s.
    static qint64 DiffPts(qint64 pts1, qint64 pts2);

    // Fixed date and time texts built from the numbers, for names and logs written from any thread:
    // Qt 5.15 formats and parses with a pattern through a calendar registry it fills without a lock,
    // so threads doing that for the first time at once can get empty text. Invalid input gives "".
    static QString dayText(const QDate& date); // "yyyyMMdd"
    // "yyyyMMdd" read back: exactly eight digits of a valid date, an invalid date otherwise.
    static QDate parseDayText(const QString& text);
    static QString clockText(const QTime& time); // "hh:mm:ss.zzz"
    static QString isoText(const QDateTime& t); // "yyyy-MM-ddThh:mm:ss.zzz"
    static QString compactText(const QDateTime& t); // "yyyyMMdd_hhmmsszzz"

    // Sleep the whole time even when a signal interrupts the sleep.
    static void msleep(unsigned ms);
    static void usleep(unsigned us);

    // Extends the 32-bit millisecond clock to 64 bits by counting its wraps.
    // Must be read at least once per wrap period.
    class MonotonicTime64
    {
    public:
        explicit MonotonicTime64(MsClock clock = &DateTimeExt::getMonotonicTimeMs);
        quint64 operator()();

    private:
        MsClock m_clock;
        quint32 m_lastValue = 0;
        quint32 m_wrapCount = 0;
    };

    // Microseconds since start(); wrap-safe below about 35 minutes.
    class TimeDiff
    {
    public:
        explicit TimeDiff(UsClock clock = &DateTimeExt::getMonotonicTimeUs);
        void start();
        // 0 when not started; does not reset.
        qint32 end() const;

    private:
        UsClock m_clock;
        bool m_started = false;
        quint32 m_startTime = 0;
    };
};
