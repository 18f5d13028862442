// The intercom's conference group: the range from its two settings, the port and the address drawn
// from rand() byte by byte, and the test of an invitation's group against the range.
#include "intercom/MulticastRange.h"

#include "TableRows.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

#include <QHostAddress>

#include <cstdlib>

using intercom::MulticastRange;

namespace {

constexpr int kMax = 2147483647; // RAND_MAX of the system's generator
constexpr int kHalf = kMax / 2;

QString text(quint32 address)
{
    return QHostAddress(address).toString();
}

} // namespace

TEST(GroupChoice, RangeFromTheSettingsTexts)
{
    struct Case
    {
        const char* name;
        const char* begin;
        const char* end;
        const char* base;
        const char* top;
    };
    const Case cases[] = {
        { "unset", "", "", "224.0.1.2", "239.255.255.255" },
        { "as given", "239.1.0.0", "239.1.255.255", "239.1.0.0", "239.1.255.255" },
        { "reversed", "239.1.1.1", "239.1.1.0", "239.1.1.0", "239.1.1.1" },
        { "begin equal to end", "239.7.7.7", "239.7.7.7", "239.7.7.7", "239.7.7.7" },
        { "0.0.0.0 bounds", "0.0.0.0", "0.0.0.0", "224.0.1.2", "239.255.255.255" },
        { "unparsable begin", "239.1.x.1", "239.3.0.0", "224.0.1.2", "239.3.0.0" },
        { "IPv6 end", "238.0.0.0", "ff02::1", "238.0.0.0", "239.255.255.255" },
        { "end below the default begin", "", "223.0.0.1", "223.0.0.1", "224.0.1.2" },
    };
    forEachRow(cases, [](const Case& c) {
        const MulticastRange range = MulticastRange::fromTexts(QString::fromLatin1(c.begin), QString::fromLatin1(c.end));
        EXPECT_EQ(text(range.base), QString::fromLatin1(c.base));
        EXPECT_EQ(text(range.top), QString::fromLatin1(c.top));
    });
}

TEST(GroupChoice, PortAndAddressFromChosenDraws)
{
    EXPECT_EQ(intercom::chooseGroupPort(0, 0), 4096);
    EXPECT_EQ(intercom::chooseGroupPort(kMax, kMax), 65535);
    // 16 + floor(239 × r1 / max), floor(255 × r2 / max)
    EXPECT_EQ(intercom::chooseGroupPort(kHalf, kHalf), (16 + 119) * 256 + 127);
    EXPECT_EQ(intercom::chooseGroupPort(kMax, 0), 255 * 256);

    struct Case
    {
        const char* name;
        const char* begin;
        const char* end;
        int r3, r4, r5, r6;
        const char* address;
    };
    const Case cases[] = {
        { "lowest draws give the base", "", "", 0, 0, 0, 0, "224.0.1.2" },
        { "highest draws give the top", "", "", kMax, kMax, kMax, kMax, "239.255.255.255" },
        // span 0f.ff.fe.fd: a first byte of 7 (below 15) frees the others up to 255.
        { "a smaller first byte frees the rest", "", "", kHalf, kMax, kMax, kMax, "232.0.1.1" },
        // span 00.01.00.05: while the bytes equal the span's, each is bounded by it.
        { "bytes bounded by the span's", "239.0.0.0", "239.1.0.5", kMax, kMax, kMax, kMax, "239.1.0.5" },
        { "below the span in the second byte", "239.0.0.0", "239.1.0.5", kMax, 0, kMax, kMax, "239.0.255.255" },
        { "span in the last byte only", "239.1.1.0", "239.1.1.200", kMax, kMax, kMax, kHalf, "239.1.1.99" },
        { "one address", "239.7.7.7", "239.7.7.7", kMax, kMax, kMax, kMax, "239.7.7.7" },
    };
    forEachRow(cases, [](const Case& c) {
        const MulticastRange range = MulticastRange::fromTexts(QString::fromLatin1(c.begin), QString::fromLatin1(c.end));
        EXPECT_EQ(range.chooseAddress(c.r3, c.r4, c.r5, c.r6).toString(), QString::fromLatin1(c.address));
    });
}

TEST(GroupChoice, TenThousandDrawsStayInsideTheRange)
{
    std::srand(4711);
    const MulticastRange ranges[] = {
        MulticastRange::fromTexts(QString(), QString()),
        MulticastRange::fromTexts(QStringLiteral("239.0.0.0"), QStringLiteral("239.1.0.5")),
        MulticastRange::fromTexts(QStringLiteral("239.1.1.1"), QStringLiteral("239.1.1.0")),
        MulticastRange::fromTexts(QStringLiteral("230.17.200.3"), QStringLiteral("233.4.1.250")),
    };
    for (const MulticastRange& range : ranges) {
        SCOPED_TRACE(text(range.base).toStdString() + " - " + text(range.top).toStdString());
        quint32 lowest = range.top;
        quint32 highest = range.base;
        int outside = 0;
        for (int draw = 0; draw < 10000; ++draw) {
            const int r1 = std::rand();
            const int r2 = std::rand();
            const quint16 port = intercom::chooseGroupPort(r1, r2);
            const int r3 = std::rand();
            const int r4 = std::rand();
            const int r5 = std::rand();
            const int r6 = std::rand();
            const quint32 address = range.chooseAddress(r3, r4, r5, r6).toIPv4Address();
            outside += port < 4096 || address < range.base || address > range.top ? 1 : 0;
            lowest = qMin(lowest, address);
            highest = qMax(highest, address);
        }
        EXPECT_EQ(outside, 0);
        // The draws spread over the range rather than sticking to one end (the floor of each byte
        // makes the very top rare).
        if (range.top - range.base > 1000) {
            EXPECT_LT(lowest - range.base, (range.top - range.base) / 10);
            EXPECT_GT(highest - range.base, (range.top - range.base) / 2);
        }
    }
}

TEST(GroupChoice, InvitationGroupsAgainstTheRange)
{
    const MulticastRange standard = MulticastRange::fromTexts(QString(), QString());
    const MulticastRange narrow = MulticastRange::fromTexts(QStringLiteral("239.1.0.0"), QStringLiteral("239.1.255.255"));
    // A configured range reaching below the multicast block takes only its multicast part.
    const MulticastRange wide = MulticastRange::fromTexts(QStringLiteral("10.0.0.0"), QStringLiteral("239.0.0.0"));
    struct Case
    {
        const char* name;
        const MulticastRange* range;
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        { "first of the default range", &standard, "224.0.1.2", true },
        { "below the default range", &standard, "224.0.1.1", false },
        { "last of the default range", &standard, "239.255.255.255", true },
        { "unicast", &standard, "10.0.0.5", false },
        { "broadcast", &standard, "255.255.255.255", false },
        { "inside a configured range", &narrow, "239.1.2.3", true },
        { "outside a configured range", &narrow, "239.2.0.1", false },
        { "unicast in a range that reaches below the block", &wide, "10.0.0.5", false },
        { "multicast in that range", &wide, "230.0.0.1", true },
        { "IPv6 multicast", &standard, "ff02::1", false },
        { "null", &standard, "", false },
    };
    forEachRow(cases, [](const Case& c) {
        EXPECT_EQ(c.range->contains(QHostAddress(QString::fromLatin1(c.address))), c.inside);
    });
}
