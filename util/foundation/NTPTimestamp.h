#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

class QDataStream;

// The system's time value: unsigned 32.32 fixed point seconds since
// 1900-01-01 00:00:00 UTC. Raw value 0 means "no time set".
// Arithmetic and comparison work on the raw value and wrap modulo 2^64.
class NTPTimestamp
{
public:
    // 1970-01-01 minus 1900-01-01.
    static constexpr quint64 kUnixEpochOffsetSecs = 2208988800ULL;
    static constexpr quint64 kUnixEpochOffsetUs = 2208988800000000ULL;

    constexpr NTPTimestamp() = default;

    static constexpr NTPTimestamp fromRawHostByteOrder(quint64 raw) { return NTPTimestamp(raw); }
    constexpr quint64 toHostByteOrder() const { return m_raw; }
    static NTPTimestamp fromRawNetByteOrder(quint64 netOrder);
    quint64 toNetByteOrder() const;

    // a / b seconds, fraction truncated to 2^-32 s; b == 0 gives 0.
    static NTPTimestamp fromDivision(quint64 a, quint64 b);
    static NTPTimestamp fromMilliseconds(quint64 ms);
    static NTPTimestamp fromMicroseconds(quint64 us);

    // The value in units of 1/n s, rounded to the nearest unit (halves up).
    quint64 MultiplyWith(quint64 n) const;
    quint64 toMilliseconds() const;
    quint64 toMicroSeconds() const;

    // 0 for times at or before the Unix epoch.
    double toUnixTime() const;
    quint64 toUnixTimeMilliSeconds() const;
    // Nearest microsecond; negative values are times before 1970.
    static NTPTimestamp fromUnixTime(double seconds);
    static NTPTimestamp fromCurrentTime();

    QDateTime toDateTime() const;
    static NTPTimestamp fromDateTime(const QDateTime& dateTime);
    // "yyyy-MM-ddThh:mm:ss.zzz" in UTC, or in local time when local is true.
    QString toString(bool local) const;

    // Exactly 16 upper-case hex digits, no terminating zero.
    void toHex(char* out) const;
    // Reads exactly 16 characters; only '0'-'9' and 'A'-'F' are meaningful.
    static NTPTimestamp fromHex(const unsigned char* in);

    NTPTimestamp operator+(const NTPTimestamp& other) const { return NTPTimestamp(m_raw + other.m_raw); }
    NTPTimestamp operator-(const NTPTimestamp& other) const { return NTPTimestamp(m_raw - other.m_raw); }
    NTPTimestamp& operator+=(const NTPTimestamp& other)
    {
        m_raw += other.m_raw;
        return *this;
    }
    NTPTimestamp& operator-=(const NTPTimestamp& other)
    {
        m_raw -= other.m_raw;
        return *this;
    }
    NTPTimestamp operator*(quint64 n) const { return NTPTimestamp(m_raw * n); }
    NTPTimestamp& operator*=(quint64 n)
    {
        m_raw *= n;
        return *this;
    }
    // Division by 0 is refused with a log line and gives 0.
    NTPTimestamp operator/(quint64 n) const;
    NTPTimestamp& operator/=(quint64 n);

    bool operator<(const NTPTimestamp& other) const { return m_raw < other.m_raw; }
    bool operator<=(const NTPTimestamp& other) const { return m_raw <= other.m_raw; }
    bool operator>(const NTPTimestamp& other) const { return m_raw > other.m_raw; }
    bool operator>=(const NTPTimestamp& other) const { return m_raw >= other.m_raw; }
    bool operator==(const NTPTimestamp& other) const { return m_raw == other.m_raw; }
    bool operator!=(const NTPTimestamp& other) const { return m_raw != other.m_raw; }

private:
    constexpr explicit NTPTimestamp(quint64 raw) : m_raw(raw) {}

    quint64 m_raw = 0;
};

inline NTPTimestamp operator*(quint64 n, const NTPTimestamp& t)
{
    return t * n;
}

// The raw value as one quint64 in the stream's byte order.
QDataStream& operator<<(QDataStream& stream, const NTPTimestamp& t);
QDataStream& operator>>(QDataStream& stream, NTPTimestamp& t);

Q_DECLARE_METATYPE(NTPTimestamp)
