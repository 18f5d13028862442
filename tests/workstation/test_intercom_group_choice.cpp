// The intercom's conference group: the range from its two settings (refused or warned about where
// it leaves the multicast block or meets the source-specific one), the port and the address drawn
// from rand() byte by byte, and the test of an invitation's group against the range.
#include "intercom/MulticastRange.h"

#include "LogCapture.h"
#include "TableRows.h"

#include "QStringPrinter.h"

#include <gtest/gtest.h>

#include <QHostAddress>

#include <cstdlib>

using intercom::MulticastRange;

namespace {

// A draw equal to this makes the fraction r / max exactly 1, the one case in which a byte reaches
// its upper bound instead of stopping one below it.
constexpr int kMax = 2147483647; // RAND_MAX of the system's generator
// Integer division leaves this just under one half, so the floor drops: a bound of 15 gives 7 and
// a bound of 200 gives 99, not 100.
constexpr int kHalf = kMax / 2;

QString text(quint32 address)
{
    // The integer is in host order with the first octet in the high byte, so comparing and
    // subtracting these values follows the dotted order.
    return QHostAddress(address).toString();
}

} // namespace

// The range from the two texts; a configured one that reaches outside 224.0.0.0/4 is refused for
// the defaults, and one that shares an address with 232.0.0.0/8 is warned about. The defaults
// themselves are not judged.
TEST(GroupChoice, RangeFromTheSettingsTexts)
{
    const char* const refused = "reaches outside 224.0.0.0/4: refused, 224.0.1.2 to 239.255.255.255 used";
    // Unlike the refusal, this warning leaves the range in force: the rows carrying it expect the
    // bounds they were given.
    const char* const sourceSpecific
        = "includes 232.0.0.0/8, where groups joined without a source are not routed";
    struct Case
    {
        const char* name;
        const char* begin;
        const char* end;
        const char* base;
        const char* top;
        // The bounds appear here after defaults are filled in and a reversed pair is swapped, but
        // before a refusal replaces them.
        const char* warning; // the range as given, then the text; null: none
        const char* warningText;
    };
    const Case cases[] = {
        { "unset", "", "", "224.0.1.2", "239.255.255.255", nullptr, nullptr },
        { "as given", "239.1.0.0", "239.1.255.255", "239.1.0.0", "239.1.255.255", nullptr, nullptr },
        { "reversed", "239.1.1.1", "239.1.1.0", "239.1.1.0", "239.1.1.1", nullptr, nullptr },
        { "begin equal to end", "239.7.7.7", "239.7.7.7", "239.7.7.7", "239.7.7.7", nullptr, nullptr },
        { "0.0.0.0 bounds", "0.0.0.0", "0.0.0.0", "224.0.1.2", "239.255.255.255", nullptr, nullptr },
        { "unparsable begin", "239.1.x.1", "239.3.0.0", "224.0.1.2", "239.3.0.0", "224.0.1.2 to 239.3.0.0",
            sourceSpecific },
        { "IPv6 end", "238.0.0.0", "ff02::1", "238.0.0.0", "239.255.255.255", nullptr, nullptr },
        { "end below the default begin", "", "223.0.0.1", "224.0.1.2", "239.255.255.255",
            "223.0.0.1 to 224.0.1.2", refused },
        { "begin below the block", "10.0.0.0", "239.0.0.0", "224.0.1.2", "239.255.255.255",
            "10.0.0.0 to 239.0.0.0", refused },
        { "end above the block", "239.0.0.0", "240.0.0.0", "224.0.1.2", "239.255.255.255",
            "239.0.0.0 to 240.0.0.0", refused },
        { "the whole block", "224.0.0.0", "239.255.255.255", "224.0.0.0", "239.255.255.255",
            "224.0.0.0 to 239.255.255.255", sourceSpecific },
        { "ending below 232", "224.0.0.0", "231.255.255.255", "224.0.0.0", "231.255.255.255", nullptr,
            nullptr },
        { "starting above 232", "233.0.0.0", "239.255.255.255", "233.0.0.0", "239.255.255.255", nullptr,
            nullptr },
        { "inside 232", "232.1.0.0", "232.1.0.255", "232.1.0.0", "232.1.0.255", "232.1.0.0 to 232.1.0.255",
            sourceSpecific },
        { "ending at 232's first", "230.0.0.0", "232.0.0.0", "230.0.0.0", "232.0.0.0",
            "230.0.0.0 to 232.0.0.0", sourceSpecific },
        { "starting at 232's last", "232.255.255.255", "233.0.0.0", "232.255.255.255", "233.0.0.0",
            "232.255.255.255 to 233.0.0.0", sourceSpecific },
    };
    forEachRow(cases, [](const Case& c) {
        // A new capture for each row, in place before the range is built, so the count below
        // concerns this row's warnings.
        LogCapture log;
        const MulticastRange range = MulticastRange::fromTexts(QString::fromLatin1(c.begin), QString::fromLatin1(c.end));
        EXPECT_EQ(text(range.base), QString::fromLatin1(c.base));
        EXPECT_EQ(text(range.top), QString::fromLatin1(c.top));
        const QStringList warnings = log.messages(QtWarningMsg);
        if (!c.warning) {
            EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
            return;
        }
        // This must stop the row on a wrong count, because first() below needs a non-empty list.
        ASSERT_EQ(warnings.size(), 1) << qPrintable(warnings.join('\n'));
        // Comparing the end of the message leaves whatever stands before the range free to vary.
        EXPECT_TRUE(
            warnings.first().endsWith(QStringLiteral(" multicast range %1 %2").arg(c.warning, c.warningText)))
            << qPrintable(warnings.first());
    });
}

// Fixed draws make the byte arithmetic exact: the first two choose the port's high and low byte,
// the other four the address offset from its highest byte down.
TEST(GroupChoice, PortAndAddressFromChosenDraws)
{
    EXPECT_EQ(intercom::chooseGroupPort(0, 0), 4096);
    EXPECT_EQ(intercom::chooseGroupPort(kMax, kMax), 65535);
    // 16 + floor(239 × r1 / max), floor(255 × r2 / max)
    EXPECT_EQ(intercom::chooseGroupPort(kHalf, kHalf), (16 + 119) * 256 + 127);
    // The two bytes are independent: a full high byte does not limit the low one, and the result
    // is 65280.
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
    // A fixed seed makes a failure repeatable with the same C library. The ranges share one
    // sequence, so inserting one changes the draws of those after it.
    std::srand(4711);
    // The third range is given reversed and holds two addresses; the fourth has bounds that differ
    // in all four bytes, so its span needs borrows.
    const MulticastRange ranges[] = {
        MulticastRange::fromTexts(QString(), QString()),
        MulticastRange::fromTexts(QStringLiteral("239.0.0.0"), QStringLiteral("239.1.0.5")),
        MulticastRange::fromTexts(QStringLiteral("239.1.1.1"), QStringLiteral("239.1.1.0")),
        MulticastRange::fromTexts(QStringLiteral("230.17.200.3"), QStringLiteral("233.4.1.250")),
    };
    for (const MulticastRange& range : ranges) {
        SCOPED_TRACE(text(range.base).toStdString() + " - " + text(range.top).toStdString());
        // Both start at the opposite end, so the first draw inside the range sets them.
        quint32 lowest = range.top;
        quint32 highest = range.base;
        int outside = 0;
        for (int draw = 0; draw < 10000; ++draw) {
            // Each draw gets its own statement because C++ leaves the evaluation order of function
            // arguments unspecified, which would make the seeded run depend on the compiler.
            const int r1 = std::rand();
            const int r2 = std::rand();
            const quint16 port = intercom::chooseGroupPort(r1, r2);
            const int r3 = std::rand();
            const int r4 = std::rand();
            const int r5 = std::rand();
            const int r6 = std::rand();
            const quint32 address = range.chooseAddress(r3, r4, r5, r6).toIPv4Address();
            // Counts a draw once even if port and address are both off. The port needs no upper
            // check, as its type ends at 65535.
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
    // A configured range reaching below the multicast block is refused for the default one.
    const MulticastRange wide = MulticastRange::fromTexts(QStringLiteral("10.0.0.0"), QStringLiteral("239.0.0.0"));
    struct Case
    {
        const char* name;
        // Points to one of the three ranges above, which outlive the table.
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
        { "unicast in a refused range", &wide, "10.0.0.5", false },
        { "multicast of the default range above it", &wide, "239.100.0.1", true },
        { "IPv6 multicast", &standard, "ff02::1", false },
        { "null", &standard, "", false },
    };
    forEachRow(cases, [](const Case& c) {
        EXPECT_EQ(c.range->contains(QHostAddress(QString::fromLatin1(c.address))), c.inside);
    });
}
