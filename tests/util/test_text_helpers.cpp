#include "TextHelpers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <QUrl>

#include <cmath>
#include <cstring>

namespace {

const QString kQuote = QStringLiteral("\"");
const QString kBackslash = QStringLiteral("\\");

QString describe(const QStringList& list)
{
    QStringList quoted;
    for (const QString& s : list)
        quoted << QLatin1Char('[') + s + QLatin1Char(']');
    return quoted.join(QLatin1Char(' '));
}

// ---------------------------------------------------------------------------------------
// parseSubStrings

struct SplitCase
{
    const char* name;
    QString text;
    QString separators;
    bool strip;
    QStringList expected;
};

TEST(ParseSubStrings, Table)
{
    const QString ws = getWhitespaceChars();
    const QString sp = QStringLiteral(" ");
    const QString comma = QStringLiteral(",");

    const SplitCase cases[] = {
        { "whitespace set trims and splits", "  a  b ", ws, true, { "a", "b" } },
        { "comma keeps inner blanks", "  a  b ", comma, true, { "a  b" } },
        { "quoted section with blank", "x " + kQuote + "a b" + kQuote + " y", sp, true, { "x", "a b", "y" } },
        { "quoted section no strip", "x " + kQuote + "a b" + kQuote + " y", sp, false,
            { "x", kQuote + "a b" + kQuote, "y" } },
        { "empty quoted section", "x " + kQuote + kQuote + " y", sp, true, { "x", "", "y" } },
        { "empty quoted section no strip", "x " + kQuote + kQuote + " y", sp, false,
            { "x", kQuote + kQuote, "y" } },
        { "escaped separator", "a" + kBackslash + ",b", comma, true, { "a,b" } },
        { "escaped separator no strip", "a" + kBackslash + ",b", comma, false, { "a" + kBackslash + ",b" } },
        { "escape tab translated", "say" + kBackslash + "tit", comma, true, { "say\tit" } },
        { "escape tab verbatim", "say" + kBackslash + "tit", comma, false, { "say" + kBackslash + "tit" } },
        { "escapes r and n in quotes", kQuote + "a" + kBackslash + "r" + kBackslash + "nb" + kQuote, comma,
            true, { "a\r\nb" } },
        { "other escaped letter kept", "a" + kBackslash + "qb", comma, true, { "aqb" } },
        { "escaped quote is ordinary", "a" + kBackslash + kQuote + "b c", sp, true, { "a\"b", "c" } },
        { "escaped quote in quotes", kQuote + "a" + kBackslash + kQuote + " b" + kQuote, sp, true,
            { "a\" b" } },
        { "escaped backslash", "a" + kBackslash + kBackslash + "b", sp, true, { "a\\b" } },
        { "unterminated quote", "a " + kQuote + "b c", sp, true, { "a", "b c" } },
        { "quotes inside a token", "ab" + kQuote + "c d" + kQuote + "e", sp, true, { "abc de" } },
        { "quotes inside a token no strip", "ab" + kQuote + "c d" + kQuote + "e", sp, false,
            { "ab" + kQuote + "c d" + kQuote + "e" } },
        { "blank inside quotes at token edge is trimmed", kQuote + " a " + kQuote, comma, true, { "a" } },
        { "runs of separators count as one", ",,a,,,b,,", comma, true, { "a", "b" } },
        { "empty text", "", comma, true, {} },
        { "separators only", " \t\r\n ", ws, true, {} },
        { "separator compare is case sensitive", "aXbxc", "x", true, { "aXb", "c" } },
        { "separator wins over quote", "a\"b", kQuote, true, { "a", "b" } },
        { "NUL is a whitespace separator", QString::fromLatin1("a\0b", 3), ws, true, { "a", "b" } },
        { "trailing backslash ends token", "a" + kBackslash, sp, true, { "a" } },
        { "trailing backslash no strip", "a" + kBackslash, sp, false, { "a" + kBackslash } },
        { "leading escape starts token", kBackslash + "x y", sp, true, { "x", "y" } },
        { "unicode blank trimmed",
            QString::fromUtf8("\xC2\xA0"
                              "a"
                              "\xC2\xA0")
                + ",b",
            comma, true, { "a", "b" } },
        { "separator in quotes kept", kQuote + "a,b" + kQuote + ",c", comma, true, { "a,b", "c" } },
        { "escaped separator in quotes", kQuote + "a" + kBackslash + ",b" + kQuote, comma, true, { "a,b" } },
        { "escaped backslash in quotes", kQuote + "a" + kBackslash + kBackslash + "b" + kQuote, sp, true,
            { "a\\b" } },
        { "escaped backslash in quotes no strip", kQuote + "a" + kBackslash + kBackslash + "b" + kQuote, sp, false,
            { kQuote + "a" + kBackslash + kBackslash + "b" + kQuote } },
        // The escaped backslash escapes nothing more: the quote after it closes the section.
        { "escaped backslash before the closing quote", kQuote + "a" + kBackslash + kBackslash + kQuote + " b", sp,
            true, { "a\\", "b" } },
    };

    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList out;
        parseSubStrings(c.text, &out, c.separators, c.strip);
        EXPECT_EQ(out, c.expected) << "got " << describe(out).toStdString();
    }
}

TEST(ParseSubStrings, AppendsToExistingEntries)
{
    QStringList list { "keep" };
    parseSubStrings(QString(), &list, getWhitespaceChars(), true);
    parseSubStrings(QStringLiteral("   "), &list, getWhitespaceChars(), true);
    EXPECT_EQ(list, QStringList { "keep" });

    parseSubStrings(QStringLiteral("a b"), &list, getWhitespaceChars(), true);
    EXPECT_EQ(list, (QStringList { "keep", "a", "b" }));
}

TEST(TextHelperCharacterSets, Contents)
{
    EXPECT_EQ(getWhitespaceChars(), QString::fromLatin1("\t\n\v\f\r \0", 7));
    EXPECT_EQ(getDefaultEscapeChars(), QString::fromLatin1("\"\r\n\t\\", 5));
}

// ---------------------------------------------------------------------------------------
// parseDefinition

TEST(ParseDefinitionMap, Table)
{
    struct Case
    {
        const char* name;
        QString text;
        QMap<QString, QVariant> expected;
    };
    const Case cases[] = {
        { "spec example", "a=1; b = x=y ;c",
            { { "a", QVariant(QStringLiteral("1")) }, { "b", QVariant(QStringLiteral("x=y")) },
                { "c", QVariant() } } },
        { "later replaces earlier", "a=1;a=2", { { "a", QVariant(QStringLiteral("2")) } } },
        { "names are case sensitive", "A=1;a=2",
            { { "A", QVariant(QStringLiteral("1")) }, { "a", QVariant(QStringLiteral("2")) } } },
        { "quoted value keeps separators", "k=" + kQuote + "x;y" + kQuote,
            { { "k", QVariant(QStringLiteral("x;y")) } } },
        { "runs of = are lost", "k=a==b", { { "k", QVariant(QStringLiteral("a=b")) } } },
        { "empty text", "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QVariant> map { { "stale", QVariant(1) } };
        EXPECT_TRUE(parseDefinition(c.text, map));
        EXPECT_EQ(map.keys(), c.expected.keys());
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            EXPECT_EQ(map.value(it.key()).isValid(), it.value().isValid());
            if (it.value().isValid()) {
                EXPECT_EQ(map.value(it.key()).userType(), QMetaType::QString);
                EXPECT_EQ(map.value(it.key()).toString(), it.value().toString());
            }
        }
    }
}

TEST(ParseDefinitionVector, Table)
{
    struct Case
    {
        const char* name;
        QString text;
        bool ok;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        { "spec example", "name=value;b=" + kQuote + "x y" + kQuote + ";c=1", true,
            { "name", "value", "b", "x y", "c", "1" } },
        { "quoted value with ;", "a=" + kQuote + "x;y" + kQuote + ";b=2", true, { "a", "x;y", "b", "2" } },
        { "trailing ;", "a=1;", true, { "a", "1", "" } },
        { "empty text", "", true, { "" } },
        { "double ;", "a;;b", true, { "a", "", "b" } },
        { "blanks are ordinary", "k = v", true, { "k ", " v" } },
        { "control chars separate", "a\tb\r\nc", true, { "a", "b", "c" } },
        { "empty quoted value", "a=" + kQuote + kQuote + ";b=1", true, { "a", "", "b", "1" } },
        { "quoted value runs to last quote", "a=" + kQuote + "x" + kQuote + "y" + kQuote, true,
            { "a", "x\"y" } },
        { "quoted value with =", "a=" + kQuote + "p=q" + kQuote, true, { "a", "p=q" } },
        { "value after quoted value", "a=" + kQuote + "x" + kQuote + "=y", true, { "a", "x", "y" } },
        { "utf-8 text", QString::fromUtf8("gr\xC3\xBC\xC3\x9F=\xE2\x82\xAC"), true,
            { QString::fromUtf8("gr\xC3\xBC\xC3\x9F"), QString::fromUtf8("\xE2\x82\xAC") } },
        { "unterminated quote", "a=" + kQuote + "x", false, { "a" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QString> items { "stale" };
        EXPECT_EQ(parseDefinition(c.text, items), c.ok);
        EXPECT_EQ(items, c.expected);
    }
}

TEST(DefinitionLookup, Table)
{
    struct Case
    {
        const char* name;
        QString key;
        std::vector<QString> items;
        bool found;
        QString text;
        int integer;
        double real;
    };
    const int untouchedInt = -77;
    const double untouchedReal = -7.5;
    const QString untouchedText = QStringLiteral("untouched");
    const Case cases[] = {
        { "numeric prefix", "A", { "a", "12x" }, true, "12x", 12, 12.0 },
        { "name without value", "A", { "a" }, true, "", 0, 0.0 },
        { "no match leaves output", "a", { "b", "1" }, false, untouchedText, untouchedInt, untouchedReal },
        { "first match wins", "k", { "k", "1", "k", "2" }, true, "1", 1, 1.0 },
        { "values are compared too", "1", { "k", "1", "2" }, true, "2", 2, 2.0 },
        { "float", "f", { "F", "2.5e1" }, true, "2.5e1", 2, 25.0 },
        { "not a number", "n", { "n", "abc" }, true, "abc", 0, 0.0 },
        { "negative", "n", { "n", "-42" }, true, "-42", -42, -42.0 },
        { "empty list", "n", {}, false, untouchedText, untouchedInt, untouchedReal },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = untouchedText;
        int integer = untouchedInt;
        double real = untouchedReal;
        EXPECT_EQ(getStringValue(c.key, c.items, text), c.found);
        EXPECT_EQ(getIntValue(c.key, c.items, integer), c.found);
        EXPECT_EQ(getFloatValue(c.key, c.items, real), c.found);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(integer, c.integer);
        EXPECT_DOUBLE_EQ(real, c.real);
    }
}

TEST(DefinitionLookup, WorksOnParsedDefinitions)
{
    std::vector<QString> items;
    ASSERT_TRUE(parseDefinition(QStringLiteral("Width=640;height=480;Rate=29.97;label=\"a;b\""), items));
    int width = 0, height = 0;
    double rate = 0;
    QString label;
    EXPECT_TRUE(getIntValue(QStringLiteral("width"), items, width));
    EXPECT_TRUE(getIntValue(QStringLiteral("HEIGHT"), items, height));
    EXPECT_TRUE(getFloatValue(QStringLiteral("rate"), items, rate));
    EXPECT_TRUE(getStringValue(QStringLiteral("label"), items, label));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_DOUBLE_EQ(rate, 29.97);
    EXPECT_EQ(label, QStringLiteral("a;b"));
}

// ---------------------------------------------------------------------------------------
// parseURL

TEST(ParseURL, Table)
{
    struct Case
    {
        QString url;
        QString user, password, host, port, path;
    };
    const Case cases[] = {
        { "http://u:p@h:8080/dir/file", "u", "p", "h", "8080", "dir/file" },
        { "http://h", "", "", "h", "", "" },
        { "http://h/", "", "", "h", "", "" },
        { "rtsp://cam.example:554/stream1?x=1", "", "", "cam.example", "554", "stream1?x=1" },
        { "http://user@h/x", "user", "", "h", "", "x" },
        { "http://u:@h", "u", "", "h", "", "" },
        { "http://:p@h", "", "p", "h", "", "" },
        { "h:80", "", "", "h", "80", "" },
        { "http:\\\\h", "", "", "http", "", "\\h" },
        { "h:80\\a\\b", "", "", "h", "80", "a\\b" },
        { "file:///etc/x", "", "", "etc", "", "x" },
        { "", "", "", "", "", "" },
        { "http://10.1.2.3:8000/onvif/device_service", "", "", "10.1.2.3", "8000", "onvif/device_service" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QString user = "x", password = "x", host = "x", port = "x", path = "x";
        parseURL(c.url, user, password, host, port, path);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
    }
}

// Qt's URL parser as oracle for well-formed URLs without encoded characters.
TEST(ParseURL, AgreesWithQUrl)
{
    const char* urls[] = {
        "http://admin:secret@192.168.0.10:8080/onvif/device_service",
        "https://host.example/a/b/c",
        "rtsp://u@cam:554/live",
        "http://localhost:1/",
        "ftp://a:b@c:21/d",
    };
    for (const char* text : urls) {
        SCOPED_TRACE(text);
        const QUrl url(QString::fromLatin1(text));
        ASSERT_TRUE(url.isValid());
        QString user, password, host, port, path;
        parseURL(QString::fromLatin1(text), user, password, host, port, path);
        EXPECT_EQ(user, url.userName());
        EXPECT_EQ(password, url.password());
        EXPECT_EQ(host, url.host());
        EXPECT_EQ(port.isEmpty() ? -1 : port.toInt(), url.port());
        EXPECT_EQ(QLatin1Char('/') + path, url.path().isEmpty() ? QStringLiteral("/") : url.path());
    }
}

// ---------------------------------------------------------------------------------------
// parseHEX

TEST(ParseHEX, Table)
{
    struct Case
    {
        QString hex;
        int capacity;
        bool ok;
        QByteArray bytes; // expected bytes (prefix written on failure)
        int lengthAfter;
    };
    const Case cases[] = {
        { "0aFF", 2, true, QByteArray("\x0a\xff", 2), 2 },
        { "0aFF", 1, false, QByteArray(), 1 },
        { "0aFF", 8, true, QByteArray("\x0a\xff", 2), 2 },
        { "0g", 4, false, QByteArray(), 4 },
        { "abc", 4, false, QByteArray(), 4 },
        { "", 0, true, QByteArray(), 0 },
        { "0123456789abcdefABCDEF", 11, true, QByteArray("\x01\x23\x45\x67\x89\xab\xcd\xef\xab\xcd\xef", 11),
            11 },
        { "12zz", 2, false, QByteArray("\x12", 1), 2 },
        { QString::fromUtf8("1\xC4\x80"), 1, false, QByteArray(), 1 }, // U+0100
        { QString::fromUtf8("\xC3\xBF"
                            "0"),
            1, false, QByteArray(), 1 }, // U+00FF
        { " 1", 1, false, QByteArray(), 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex.toStdString());
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof(out));
        int length = c.capacity;
        EXPECT_EQ(parseHEX(c.hex, out, length), c.ok);
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), c.bytes.size()), c.bytes);
        if (c.ok) {
            EXPECT_EQ(out[c.bytes.size()], 0xEE) << "wrote past the converted bytes";
        }
    }
}

TEST(ParseHEX, AgreesWithQtOnRandomBytes)
{
    QRandomGenerator rng(1234);
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes(int(rng.bounded(64)), Qt::Uninitialized);
        for (char& b : bytes)
            b = char(rng.bounded(256));
        const QString lower = QString::fromLatin1(bytes.toHex());
        const QString upper = lower.toUpper();
        for (const QString& text : { lower, upper }) {
            QByteArray out(bytes.size() + 1, '\0');
            int length = bytes.size();
            ASSERT_TRUE(parseHEX(text, reinterpret_cast<unsigned char*>(out.data()), length));
            ASSERT_EQ(length, bytes.size());
            EXPECT_EQ(out.left(length), QByteArray::fromHex(text.toLatin1()));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Wide strings

TEST(WideStrings, AgreeWithQtAndRoundTrip)
{
    const QString texts[] = {
        QString(), QStringLiteral("plain"),
        QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                          "e \xE2\x82\xAC"),
        QString::fromUtf8("pre \xF0\x9F\x8E\xA5 mid \xF0\x9D\x84\x9E post"), // two non-BMP characters
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::wstring wide = QStringToStd(text);
        EXPECT_EQ(wide, text.toStdWString());
        EXPECT_EQ(wide.size(), size_t(text.toUcs4().size()));
        EXPECT_EQ(QStringFromWChar(wide.data(), int(wide.size())), text);
    }

    const std::wstring music = QStringToStd(QString::fromUtf8("\xF0\x9F\x8E\xB5"));
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(uint32_t(music[0]), 0x1F3B5u);
    EXPECT_EQ(QStringFromWChar(nullptr, 0), QString());
}

TEST(WideStrings, ListConversionReplacesOutput)
{
    std::vector<std::wstring> out { L"stale" };
    QStringListToStd(QStringList { "a", "", QString::fromUtf8("\xC3\xA4") }, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], L"a");
    EXPECT_EQ(out[1], L"");
    EXPECT_EQ(out[2], std::wstring(1, wchar_t(0xE4)));

    QStringListToStd(QStringList(), out);
    EXPECT_TRUE(out.empty());
}

} // namespace

// ---------------------------------------------------------------------------------------
// parsePort

TEST(ParsePort, Table)
{
    struct Case
    {
        const char* text;
        bool ok;
        quint16 port; // what port holds afterwards; 7 is the untouched start value
    };
    const Case cases[] = {
        { "1", true, 1 },
        { "554", true, 554 },
        { "65535", true, 65535 },
        { "0", false, 7 },
        { "65536", false, 7 },
        { "70000", false, 7 },
        { "-1", false, 7 },
        { "abc", false, 7 },
        { "12ab", false, 7 },
        { "", false, 7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        quint16 port = 7;
        EXPECT_EQ(parsePort(QString::fromLatin1(c.text), &port), c.ok);
        EXPECT_EQ(port, c.port);
    }
}
