#include "intercom/MulticastRange.h"

#include <QSettings>

namespace intercom {

namespace {

constexpr quint64 kRandMax = 2147483647;

quint32 parseBound(const QString& text, const char* fallback)
{
    QHostAddress address;
    bool ok = false;
    if (address.setAddress(text))
        address.toIPv4Address(&ok);
    if (!ok || address.toIPv4Address() == 0)
        address.setAddress(QLatin1String(fallback));
    return address.toIPv4Address();
}

// floor(limit × r / RAND_MAX): 0 to limit.
quint32 scaled(quint32 limit, int r)
{
    return quint32(quint64(limit) * quint64(quint32(r)) / kRandMax);
}

} // namespace

MulticastRange MulticastRange::fromTexts(const QString& begin, const QString& end)
{
    const quint32 first = parseBound(begin, "224.0.1.2");
    const quint32 last = parseBound(end, "239.255.255.255");
    MulticastRange range;
    range.base = qMin(first, last);
    range.top = qMax(first, last);
    return range;
}

MulticastRange MulticastRange::fromSettings(QSettings* settings)
{
    return fromTexts(settings->value(QStringLiteral("Intercom/MulticastAddressRangeBegin")).toString(),
        settings->value(QStringLiteral("Intercom/MulticastAddressRangeEnd")).toString());
}

bool MulticastRange::contains(const QHostAddress& address) const
{
    bool ipv4 = false;
    const quint32 value = address.toIPv4Address(&ipv4);
    return ipv4 && address.isMulticast() && value >= base && value <= top;
}

QHostAddress MulticastRange::chooseAddress(int r3, int r4, int r5, int r6) const
{
    const quint32 span = top - base;
    const int draws[4] = { r3, r4, r5, r6 };
    quint32 offset = 0;
    bool belowSpan = false; // a byte chosen so far is smaller than span's
    for (int i = 0; i < 4; ++i) {
        const int shift = 24 - 8 * i;
        const quint32 spanByte = (span >> shift) & 0xff;
        const quint32 byte = scaled(belowSpan ? 255 : spanByte, draws[i]);
        belowSpan = belowSpan || byte != spanByte;
        offset |= byte << shift;
    }
    return QHostAddress(base + offset);
}

quint16 chooseGroupPort(int r1, int r2)
{
    const quint32 high = 16 + scaled(239, r1);
    const quint32 low = scaled(255, r2);
    return quint16(high * 256 + low);
}

} // namespace intercom
