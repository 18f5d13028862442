#include "RcpLineBuffer.h"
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

struct TokenCase
{
    const char* name;
    QByteArray line;
    bool separatorsOrdinary;
    QStringList expected; // command word first
};

TEST(RcpTokenizer, Table)
{
    const TokenCase cases[] = {
        {"empty line", "", false, {""}},
        {"only whitespace", " \t\x0b\x0c\r ", false, {""}},
        {"leading blanks", "  keepalive", false, {"keepalive"}},
        {"trailing blank", "keepalive ", false, {"keepalive"}},
        {"quoted argument with blank", "session \"a b\" c", false, {"session", "a b", "c"}},
        {"empty quoted argument", "x \"\"", false, {"x", ""}},
        {"empty quoted argument in the middle", "x \"\" y", false, {"x", "", "y"}},
        {"comma separates", "x a,b", false, {"x", "a", "b"}},
        {"two commas give an empty argument", "x a,,b", false, {"x", "a", "", "b"}},
        {"trailing comma", "x a,", false, {"x", "a", ""}},
        {"comma after a blank", "x ,a", false, {"x", "a"}},
        {"comma right after the command", "x,a", false, {"x", "a"}},
        {"semicolon separates", "x a;b", false, {"x", "a", "b"}},
        {"quotes inside a token split it", "x ab\"cd\"ef", false, {"x", "ab", "cd", "ef"}},
        {"comma after a quoted argument", "x \"a\",b", false, {"x", "a", "b"}},
        {"tabs separate", "x\ta\tb", false, {"x", "a", "b"}},
        {"quoted line feed and CR kept", "x \"a\r\nb\"", false, {"x", "a\r\nb"}},
        {"quoted commas kept", "x \"a,b;c\"", false, {"x", "a,b;c"}},
        {"ordinary comma inside a token", "x a,b", true, {"x", "a,b"}},
        {"ordinary comma where a token starts", "x ,a", true, {"x", "a"}},
        {"ordinary semicolon and comma run", "x ;,a;b", true, {"x", "a;b"}},
        {"ordinary comma alone", "x ,", true, {"x"}},
        {"NUL ends the text", QByteArray("x a\0b c", 7), false, {"x", "a"}},
        {"unclosed quote drops the rest", "x a \"b c", false, {"x", "a"}},
        {"unclosed quote alone gives no command word", "\"abc", false, {""}},
        {"UTF-8", "sag \"gr\xc3\xbc\xc3\x9f dich\"", false, {"sag", QString::fromUtf8("gr\xc3\xbc\xc3\x9f dich")}},
    };
    for (const TokenCase& c : cases) {
        QString command = QStringLiteral("stale");
        std::vector<QString> args{QStringLiteral("stale")};
        RcpTokenizer::tokenize(c.line.constData(), c.line.size(), c.separatorsOrdinary, &command, &args);
        EXPECT_EQ(asList(command, args), c.expected) << c.name;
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
    ASSERT_TRUE(buffer.append("c\n", 2));
    ASSERT_TRUE(buffer.findLine());
    EXPECT_EQ(QByteArray(buffer.line()), QByteArray("c"));
}

} // namespace
