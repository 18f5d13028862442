/*
 * Checks how script text is parsed into lines, and how a position in the joined recording maps to
 * a recording time and back. The format tests feed text to ScriptText::parse and compare both the
 * returned lines and the warnings caught by a LogCapture, because rejected lines are visible only
 * through the log. The timeline tests use the two ranges from twoLines(), which lie apart in
 * recording time but follow each other without a gap in position. Most of the cases sit in tables
 * whose rows mark the exact borders: field syntax, number ranges, and the first and last
 * millisecond of a range.
 */
#include "LogCapture.h"
#include "NTPTimestamp.h"
#include "ScriptText.h"
#include "ScriptTimeline.h"

#include <gtest/gtest.h>

namespace {

NTPTimestamp unix(double seconds)
{
    return NTPTimestamp::fromUnixTime(seconds);
}

// ---- the text format -------------------------------------------------------------------------

struct LineCase
{
    const char* name;
    QString text;
    bool parses; // one line expected, else none
    // Stays default-built in rows that do not parse, as checkLine() returns before reading it.
    ScriptTextLine expected;
};

// Builds the expected result by hand, with the name already stripped of its suffix: the text
// "{Hall 3(L)}" corresponds to the name "Hall 3" with privateServer set.
ScriptTextLine line(const char* name, short speed, bool mute, double start, double end, bool pint,
    double volume, bool privateServer)
{
    ScriptTextLine l;
    l.name = QString::fromUtf8(name);
    l.speed = speed;
    l.mute = mute;
    l.start = unix(start);
    l.end = unix(end);
    l.pint = pint;
    l.volumeFactor = volume;
    l.privateServer = privateServer;
    return l;
}

// One row; ASSERTs end the row, not the walk over the table.
void checkLine(const LineCase& c)
{
    // Created before parse() and anew for each row, so the counts below cover the messages of this
    // row alone.
    LogCapture log;
    QList<ScriptTextLine> lines;
    // Parsing succeeds even for rows with a bad line: a syntax error skips the line and does not
    // fail the text.
    ASSERT_TRUE(ScriptText::parse(c.text, &lines));
    if (!c.parses) {
        EXPECT_TRUE(lines.isEmpty());
        EXPECT_EQ(
            log.count(QtWarningMsg,
                "ScriptInterpreter::loadScript() Syntax error in script line 1 script: " + c.text.trimmed()),
            1);
        return;
    }
    // Must be an ASSERT, since first() on an empty list is invalid.
    ASSERT_EQ(lines.size(), 1);
    const ScriptTextLine& l = lines.first();
    const ScriptTextLine& e = c.expected;
    EXPECT_EQ(l.name, e.name);
    EXPECT_EQ(l.speed, e.speed);
    EXPECT_EQ(l.mute, e.mute);
    EXPECT_EQ(l.start.toHostByteOrder(), e.start.toHostByteOrder());
    EXPECT_EQ(l.end.toHostByteOrder(), e.end.toHostByteOrder());
    EXPECT_EQ(l.pint, e.pint);
    EXPECT_DOUBLE_EQ(l.volumeFactor, e.volumeFactor);
    EXPECT_EQ(l.privateServer, e.privateServer);
    // Also holds for the row with volume "1.2.3": that volume falls back to 1.0 without a warning.
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());
}

// The pint flag is a single digit and the volume may follow directly, so "10.5" reads as pint 1
// and volume 0.5, while two blanks before the volume reject the line. Suffixes come off the end in
// one fixed order, (L) before (S): "Cam(S)(L)" becomes "Cam" on the private server, but
// "Cam(L)(S)" loses only its (S) and remains "Cam(L)", not private.
TEST(ScriptLineFormat, ReadsOrSkipsEveryLineOfTheTable)
{
    // Speed has to fit a signed 16-bit value, so 32767 passes and 32768 does not. The value 65636
    // is 65536 + 100 and would turn into the normal speed 100 if it were cut to 16 bits, so the
    // range has to be checked before narrowing.
    const LineCase cases[] = {
        // A stream of the private server, normal speed, with audio, 59.5 s, pauses interpreted, 0.8 volume.
        { "example", "{Hall 3(L)} 100 0 1700000000.5 1700000060 1 0.8", true,
            line("Hall 3", 100, false, 1700000000.5, 1700000060, true, 0.8, true) },
        { "several_blanks_between_fields", "{A}   50    1  10    20   0", true,
            line("A", 50, true, 10, 20, false, 1.0, false) },
        { "volume_after_one_blank", "{A} 100 0 10 20 1 0.5", true,
            line("A", 100, false, 10, 20, true, 0.5, false) },
        { "volume_without_blank", "{A} 100 0 10 20 10.5", true,
            line("A", 100, false, 10, 20, true, 0.5, false) },
        { "volume_after_two_blanks", "{A} 100 0 10 20 1  0.5", false, {} },
        { "volume_not_a_number", "{A} 100 0 10 20 1 1.2.3", true,
            line("A", 100, false, 10, 20, true, 1.0, false) },
        { "white_space_and_cr_around", "  \t{A} 100 0 10 20 0\r", true,
            line("A", 100, false, 10, 20, false, 1.0, false) },
        { "central_suffix", "{Cam(S)} 100 0 10 20 0", true,
            line("Cam", 100, false, 10, 20, false, 1.0, false) },
        { "central_then_private_suffix", "{Cam(S)(L)} 100 0 10 20 0", true,
            line("Cam", 100, false, 10, 20, false, 1.0, true) },
        { "private_then_central_suffix", "{Cam(L)(S)} 100 0 10 20 0", true,
            line("Cam(L)", 100, false, 10, 20, false, 1.0, false) },
        { "start_equals_end", "{A} 100 0 10 10 0", true, line("A", 100, false, 10, 10, false, 1.0, false) },
        { "largest_speed", "{A} 32767 0 10 20 0", true, line("A", 32767, false, 10, 20, false, 1.0, false) },
        { "speed_beyond_16_bits", "{A} 32768 0 10 20 0", false, {} },
        { "speed_that_wraps_to_normal", "{A} 65636 0 10 20 0", false, {} },
        { "huge_speed", "{A} 99999999999 0 10 20 0", false, {} },
        { "negative_speed", "{A} -100 0 10 20 0", false, {} }, { "mute_two", "{A} 100 2 10 20 0", false, {} },
        { "missing_pint", "{A} 100 0 10 20", false, {} }, { "no_braces", "A 100 0 10 20 0", false, {} },
        { "trailing_text", "{A} 100 0 10 20 0 0.5 x", false, {} },
        { "name_with_quote", "{A\"B} 100 0 10 20 0", false, {} },
        { "name_with_carriage_return", "{A\rB} 100 0 10 20 0", false, {} },
        { "end_before_start", "{A} 100 0 20 10 0", false, {} }
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        checkLine(c);
    }
}

TEST(ScriptText, EmptyTextAndBlankLines)
{
    LogCapture log;
    QList<ScriptTextLine> lines;
    EXPECT_TRUE(ScriptText::parse(QString(), &lines));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(log.count(QtWarningMsg, "ScriptInterpreter::loadScript() Empty script"), 1);

    // Removes the "Empty script" warning of the first half; text made only of blank lines is not
    // empty text and must log nothing.
    log.clear();
    EXPECT_TRUE(ScriptText::parse("\n \r\n\t\n", &lines));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());
}

TEST(ScriptText, LinesAreNumberedWithoutTheSkippedOnes)
{
    LogCapture log;
    QList<ScriptTextLine> lines;
    const QString text = "garbage one\r\n"
                         "{A} 100 0 10 20 0\r\n"
                         "\r\n"
                         "garbage two\r\n"
                         "{B} 200 1 20 50 1 0.25\r\n";
    ASSERT_TRUE(ScriptText::parse(text, &lines));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0).name, "A");
    EXPECT_EQ(lines.at(1).name, "B");
    EXPECT_EQ(lines.at(1).speed, 200);
    EXPECT_EQ(log.messages(QtWarningMsg),
        QStringList({ "ScriptInterpreter::loadScript() Syntax error in script line 1 script: garbage one",
            "ScriptInterpreter::loadScript() Syntax error in script line 2 script: garbage two" }));
}

TEST(ScriptText, OnlySyntaxErrorsIsNoFailure)
{
    QList<ScriptTextLine> lines;
    EXPECT_TRUE(ScriptText::parse("{A}\n{B} fast 0 1 2 0\nnothing", &lines));
    EXPECT_TRUE(lines.isEmpty());
}

// A time such as "1.2.3" or "." has acceptable syntax but cannot be converted. Unlike a syntax
// error, this makes parse() return false, and even the good {A} line before it is not delivered.
TEST(ScriptText, UnconvertibleTimeFailsTheWholeText)
{
    struct
    {
        const char* text;
        const char* warning;
    } cases[] = {
        { "{A} 100 0 10 20 0\n{B} 100 0 1.2.3 20 0\n{C} 100 0 30 40 0",
            "ScriptInterpreter::loadScript(): Convert start timestamp failed" },
        { "{A} 100 0 10 20 0\n{B} 100 0 10 . 0",
            "ScriptInterpreter::loadScript(): Convert end timestamp failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        QList<ScriptTextLine> lines;
        EXPECT_FALSE(ScriptText::parse(QString::fromUtf8(c.text), &lines));
        EXPECT_TRUE(lines.isEmpty());
        EXPECT_EQ(log.count(QtWarningMsg, c.warning), 1);
    }
}

// ---- positions -------------------------------------------------------------------------------

const NTPTimestamp kT0 = unix(1700000000);
// One hour after kT0, so 3540 s of recording time lie between the end of the first range and the
// start of the second. Positions skip this gap.
const NTPTimestamp kT1 = unix(1700003600);

// 60 s and 30 s.
QList<NTPRange> twoLines()
{
    return { NTPRange(kT0, kT0 + NTPTimestamp::fromMilliseconds(60000)),
        NTPRange(kT1, kT1 + NTPTimestamp::fromMilliseconds(30000)) };
}

TEST(ScriptTimeline, TotalLengthIsTheSumOfTheLines)
{
    EXPECT_EQ(ScriptTimeline::totalLength(twoLines()).toMilliseconds(), 90000u);
    EXPECT_EQ(ScriptTimeline::totalLength({}).toMilliseconds(), 0u);
}

TEST(ScriptTimeline, RecordingTimeOfAPosition)
{
    struct
    {
        quint64 position;
        bool inside;
        int line;
        NTPTimestamp time;
    } cases[] = {
        { 0, true, 0, kT0 },
        { 1, true, 0, kT0 + NTPTimestamp::fromMilliseconds(1) },
        { 60000, true, 0, kT0 + NTPTimestamp::fromMilliseconds(60000) }, // end of line 0
        { 60001, true, 1, kT1 + NTPTimestamp::fromMilliseconds(1) },
        { 89999, true, 1, kT1 + NTPTimestamp::fromMilliseconds(29999) },
        { 90000, false, 0, NTPTimestamp() },
        { 500000, false, 0, NTPTimestamp() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        int line = -1;
        NTPTimestamp time;
        ASSERT_EQ(ScriptTimeline::streamTimeAt(twoLines(), c.position, &line, &time), c.inside);
        // Outside the script only the return value counts; the line and time in those rows are
        // fillers.
        if (!c.inside)
            continue;
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(time.toHostByteOrder(), c.time.toHostByteOrder());
    }
    int line = -1;
    NTPTimestamp time;
    EXPECT_FALSE(ScriptTimeline::streamTimeAt({}, 0, &line, &time));
}

TEST(ScriptTimeline, PositionOfARecordingTime)
{
    struct
    {
        int line;
        NTPTimestamp time;
        quint64 position;
    } cases[] = {
        { 0, kT0, 0 },
        { 0, kT0 + NTPTimestamp::fromMilliseconds(59999), 59999 },
        { 0, kT0 + NTPTimestamp::fromMilliseconds(60000), 0 }, // outside: the line's start
        { 1, kT1, 60000 },
        { 1, kT1 + NTPTimestamp::fromMilliseconds(1), 60001 },
        { 1, kT0, 60000 },
        { 2, kT1, 0 },
        { -1, kT1, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ScriptTimeline::positionOf(twoLines(), c.line, c.time), c.position);
    }
}

// The segment is half open. With a segment from 0 to 10 s, a unit from 9 to 10 belongs and one
// from 10 to 11 does not. An empty unit is treated as a point, so 0 to 0 belongs although -1 to 0
// does not, and 10 to 10 is outside.
TEST(ScriptTimeline, UnitsThatBelongToASegment)
{
    const NTPTimestamp s = NTPTimestamp::fromMilliseconds(1000);
    const NTPTimestamp rb = kT0;
    const NTPTimestamp re = kT0 + NTPTimestamp::fromMilliseconds(10000);
    const NTPRange segment(rb, re);
    struct
    {
        const char* name;
        NTPTimestamp begin;
        NTPTimestamp end;
        bool belongs;
    } cases[] = {
        { "straddles_the_begin", rb - s, rb + s, true },
        { "starts_at_the_begin", rb, rb + s, true },
        { "inside", rb + s, rb + s + s, true },
        { "ends_exactly_at_the_end", re - s, re, true },
        { "covers_the_segment_exactly", rb, re, true },
        { "straddles_the_end", re - s, re + s, true },
        { "covers_more", rb - s, re + s, true },
        { "ends_at_the_begin", rb - s, rb, false },
        { "starts_at_the_end", re, re + s, false },
        { "wholly_before", rb - s - s, rb - s, false },
        { "wholly_after", re + s, re + s + s, false },
        { "empty_at_the_begin", rb, rb, true },
        { "empty_inside", rb + s, rb + s, true },
        { "empty_at_the_end", re, re, false },
        { "empty_before", rb - s, rb - s, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScriptTimeline::unitOverlaps(segment, c.begin, c.end), c.belongs);
    }
}

} // namespace
