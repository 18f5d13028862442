/*
 * Checks the two steps that turn received bytes into commands: a buffer that gathers blocks and
 * cuts them into lines, and a tokenizer that splits one line into a command and its arguments. The
 * buffer tests follow the order append(), findLine(), line(), consumeLine(), since a line is read
 * in place and then dropped to make room. The bytes and the quote state of an unfinished line
 * carry over from one append() to the next until clear() resets them.
 */
#include "RcpLineBuffer.h"
#include "RcpTokenCases.h"
#include "RcpTokenizer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <cstring>
#include <vector>

namespace {

QStringList asList(const QString& command, const std::vector<QString>& args)
{
    QStringList all{command};
    for (const QString& arg : args)
        all << arg;
    return all;
}

// ---------------------------------------------------------------------------------------
// Tokenizer

TEST(RcpTokenizer, Table)
{
    for (const RcpTokenCase& c : rcpTokenCases()) {
        // Both outputs start with old content, so a case passes only if tokenize() replaces it
        // instead of adding to it.
        QString command = QStringLiteral("stale");
        std::vector<QString> args{QStringLiteral("stale")};
        RcpTokenizer::tokenize(c.line.constData(), c.line.size(), c.separatorsOrdinary, &command, &args);
        EXPECT_EQ(asList(command, args), c.expected) << c.name;
        // QString counts null and empty as equal, so the comparison above cannot tell them apart;
        // an empty command must still be a non-null string.
        EXPECT_FALSE(command.isNull()) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Line buffer

// Feeds the stream in blocks of blockSize bytes (0: one block) and collects each line's text up
// to its first NUL.
QList<QByteArray> cutLines(const QByteArray& stream, int blockSize, int maximum = 0x80000)
{
    RcpLineBuffer buffer(maximum);
    QList<QByteArray> lines;
    const int step = blockSize > 0 ? blockSize : stream.size();
    for (int offset = 0; offset < stream.size(); offset += step) {
        const QByteArray block = stream.mid(offset, step);
        EXPECT_TRUE(buffer.append(block.constData(), block.size()));
        // One block can complete several lines, so they are drained before the next append(). What
        // is left is an unfinished line and stays held.
        while (buffer.bytesHeld() != 0 && buffer.findLine()) {
            lines << QByteArray(buffer.line());
            buffer.consumeLine();
        }
    }
    return lines;
}

TEST(RcpLineBuffer, CutsLinesWhateverTheBlocks)
{
    const QByteArray stream = "abc\r\n"
                              "abc\n"
                              "abc\r\r\n"
                              "\n"
                              "\r\n"
                              "x \"a\nb\" c\r\n"
                              "y a\"\n\"b\n"
                              "unfinished";
    // One CR before the line feed belongs to the line end, so "abc\r\r\n" keeps its first CR. A
    // line feed between quotes is text, and the tail without a line feed is not reported.
    const QList<QByteArray> expected{"abc", "abc", "abc\r", "", "", "x \"a\nb\" c", "y a\"\n\"b"};
    for (int blockSize : {0, 1, 2, 3, 5, 7, 11}) {
        EXPECT_EQ(cutLines(stream, blockSize), expected) << "block size " << blockSize;
    }
}

TEST(RcpLineBuffer, QuoteStateCarriesOverBlocks)
{
    RcpLineBuffer buffer(1024);
    ASSERT_TRUE(buffer.append("x \"a", 4));
    EXPECT_FALSE(buffer.findLine());
    EXPECT_TRUE(buffer.isInsideQuotes());
    ASSERT_TRUE(buffer.append("\n", 1));
    EXPECT_FALSE(buffer.findLine()) << "a line feed inside quotes does not end the line";
    ASSERT_TRUE(buffer.append("b\"\r\nnext", 8));
    ASSERT_TRUE(buffer.findLine());
    EXPECT_FALSE(buffer.isInsideQuotes());
    EXPECT_EQ(QByteArray(buffer.line()), QByteArray("x \"a\nb\""));
    // The length counts the line end as well: 7 bytes of text plus CR LF make 9, while line()
    // shows just the text.
    EXPECT_EQ(buffer.lineLength(), 9);
    buffer.consumeLine();
    EXPECT_EQ(buffer.bytesHeld(), 4);
    EXPECT_FALSE(buffer.findLine());
}

TEST(RcpLineBuffer, GrowthIsBoundedByTheMaximum)
{
    struct Step
    {
        int size;
        bool accepted;
        int capacity;
        int held;
    };
    struct Case
    {
        const char* name;
        int maximum;
        std::vector<Step> steps;
    };
    // With 100 bytes held, 10 more need 110 and doubling gives 200; 300 more need 400, which
    // doubling misses. Under a maximum of 150 the doubled 200 is cut to 150.
    const Case cases[] = {
        {"first allocation is the first block, then doubling", 1000, {{100, true, 100, 100}, {10, true, 200, 110}}},
        {"grows to what is needed when doubling is too little", 1000, {{100, true, 100, 100}, {300, true, 400, 400}}},
        {"doubling stops at the maximum", 150, {{100, true, 100, 100}, {10, true, 150, 110}}},
        {"exactly the maximum is accepted", 150, {{100, true, 100, 100}, {50, true, 150, 150}}},
        {"one byte over is refused and nothing appended", 150, {{100, true, 100, 100}, {51, false, 100, 100}}},
        {"the pending line plus the block counts", 0x80000, {{0x7FF00, true, 0x7FF00, 0x7FF00}, {0x200, false, 0x7FF00, 0x7FF00}}},
    };
    for (const Case& c : cases) {
        RcpLineBuffer buffer(c.maximum);
        for (const Step& step : c.steps) {
            const QByteArray block(step.size, 'a');
            EXPECT_EQ(buffer.append(block.constData(), block.size()), step.accepted) << c.name;
            EXPECT_EQ(buffer.capacity(), step.capacity) << c.name;
            EXPECT_EQ(buffer.bytesHeld(), step.held) << c.name;
        }
    }
}

TEST(RcpLineBuffer, ConsumedLinesFreeRoomForTheNextBlock)
{
    RcpLineBuffer buffer(16);
    ASSERT_TRUE(buffer.append("0123456789ab\ncd", 15));
    ASSERT_TRUE(buffer.findLine());
    buffer.consumeLine();
    ASSERT_EQ(buffer.bytesHeld(), 2);
    // 2 held + 14 new = 16: fits only if the consumed line no longer counts.
    ASSERT_TRUE(buffer.append("efghijklmnopq\n", 14));
    ASSERT_TRUE(buffer.findLine());
    EXPECT_EQ(QByteArray(buffer.line()), QByteArray("cdefghijklmnopq"));
}

TEST(RcpLineBuffer, ClearForgetsAllButTheMaximum)
{
    RcpLineBuffer buffer(64);
    ASSERT_TRUE(buffer.append("a \"b", 4));
    EXPECT_FALSE(buffer.findLine());
    buffer.clear();
    EXPECT_EQ(buffer.bytesHeld(), 0);
    EXPECT_EQ(buffer.capacity(), 0);
    EXPECT_EQ(buffer.lineLength(), 0);
    EXPECT_FALSE(buffer.isInsideQuotes());
    EXPECT_EQ(buffer.maximum(), 64);
    // This line would not be found if the open quote from before clear() still counted.
    ASSERT_TRUE(buffer.append("c\n", 2));
    ASSERT_TRUE(buffer.findLine());
    EXPECT_EQ(QByteArray(buffer.line()), QByteArray("c"));
}

} // namespace
