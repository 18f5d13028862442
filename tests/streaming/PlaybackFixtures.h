#pragma once

#include "NTPTimestamp.h"
#include "SharedBufferPool.h"
#include "SharedPoolBuffer.h"

#include <QByteArray>

// Times and unit bytes shared by the recorded-video suites.
namespace PlaybackFixtures {

// An NTP time in 2023, so that units never start at 0.
const quint64 kT0 = Q_UINT64_C(3900000000) << 32;
const quint64 kSecond = Q_UINT64_C(1) << 32;

inline NTPTimestamp raw(quint64 value)
{
    return NTPTimestamp::fromRawHostByteOrder(value);
}

inline NTPTimestamp ms(quint64 value)
{
    return NTPTimestamp::fromMilliseconds(value);
}

// A pooled buffer holding the bytes (the pool lives as long as the process).
inline SharedPoolBuffer bytes(const QByteArray& data)
{
    static SharedBufferPool* pool = new SharedBufferPool;
    SharedPoolBuffer buffer = pool->getBuffer();
    buffer.setData(data.constData(), data.size());
    return buffer;
}

} // namespace PlaybackFixtures
