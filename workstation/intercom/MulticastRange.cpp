/*
 * Turns two configured texts into an ordered pair of IPv4 bounds and maps rand() draws onto group
 * addresses and ports. fromSettings feeds fromTexts, which parses each bound on its own, sorts the
 * two and only then judges the range, so swapped settings behave like ordered ones. The choosing
 * functions draw nothing themselves and keep no state: the same draws give the same address and
 * port.
 */
#include "intercom/MulticastRange.h"

#include "widgets/workstationhelpers.h"

#include <QSettings>

namespace intercom {

namespace {

constexpr quint64 kRandMax = 2147483647;
const char* const kDefaultBegin = "224.0.1.2";
const char* const kDefaultEnd = "239.255.255.255";

// 224.0.0.0/4, every IPv4 multicast address, and 232.0.0.0/8 in it, the source-specific block.
constexpr quint32 kMulticastFirst = 0xe0000000;
constexpr quint32 kMulticastLast = 0xefffffff;
constexpr quint32 kSourceSpecificFirst = 0xe8000000;
constexpr quint32 kSourceSpecificLast = 0xe8ffffff;

// The bound the text gives, else the fallback; *given tells which.
quint32 parseBound(const QString& text, const char* fallback, bool* given)
{
    QHostAddress address;
    bool ok = false;
    // An IPv6 text such as ff02::1 parses but leaves ok false, so it falls back just like text
    // that does not parse.
    if (address.setAddress(text))
        address.toIPv4Address(&ok);
    *given = ok && address.toIPv4Address() != 0;
    if (!*given)
        address.setAddress(QLatin1String(fallback));
    return address.toIPv4Address();
}

// floor(limit × r / RAND_MAX): 0 to limit.
quint32 scaled(quint32 limit, int r)
{
    // The product needs 64 bits. A limit above 0 is reached only by the largest draw: scaled(239,
    // 1073741824) is 119. A negative draw would turn into a large unsigned value and could exceed
    // limit.
    return quint32(quint64(limit) * quint64(quint32(r)) / kRandMax);
}

MulticastRange between(quint32 first, quint32 last)
{
    MulticastRange range;
    range.base = qMin(first, last);
    range.top = qMax(first, last);
    return range;
}

} // namespace

MulticastRange MulticastRange::fromTexts(const QString& begin, const QString& end)
{
    bool beginGiven = false;
    bool endGiven = false;
    const MulticastRange range
        = between(parseBound(begin, kDefaultBegin, &beginGiven), parseBound(end, kDefaultEnd, &endGiven));
    // The defaults are the system's own; only a range the site chose is judged.
    if (!beginGiven && !endGiven)
        return range;
    if (range.base < kMulticastFirst || range.top > kMulticastLast) {
        qWarning("%s multicast range %s to %s reaches outside 224.0.0.0/4: refused, %s to %s used",
            ZOL_CODE_POSITION, qUtf8Printable(QHostAddress(range.base).toString()),
            qUtf8Printable(QHostAddress(range.top).toString()), kDefaultBegin, kDefaultEnd);
        // Without texts no bound counts as given, so the nested call returns before this check and
        // the recursion ends there.
        return fromTexts(QString(), QString());
    }
    if (range.base <= kSourceSpecificLast && range.top >= kSourceSpecificFirst)
        qWarning(
            "%s multicast range %s to %s includes 232.0.0.0/8, where groups joined without a source are not "
            "routed",
            ZOL_CODE_POSITION, qUtf8Printable(QHostAddress(range.base).toString()),
            qUtf8Printable(QHostAddress(range.top).toString()));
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
        // Keeps offset at or below span, so the sum cannot pass top. With a span of 0x0105 the
        // third byte is 0 or 1; after 1 the last byte stops at 5, after 0 it may go up to 255.
        const quint32 byte = scaled(belowSpan ? 255 : spanByte, draws[i]);
        belowSpan = belowSpan || byte != spanByte;
        offset |= byte << shift;
    }
    return QHostAddress(base + offset);
}

quint16 chooseGroupPort(int r1, int r2)
{
    // The high byte runs from 16 to 255, which gives 16 * 256 = 4096 at least and 255 * 256 + 255
    // = 65535 at most.
    const quint32 high = 16 + scaled(239, r1);
    const quint32 low = scaled(255, r2);
    return quint16(high * 256 + low);
}

} // namespace intercom
