// The overlay text templates, read from the workstation's settings file as the INI text gives them:
// every key with its default and its conversions, the order of the drawn items, visibility against
// text, and the warnings for unknown names.
#include "streams/TextOverlayItemManager.h"

#include "LogCapture.h"
#include "TableRows.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <iterator>
#include <string>

namespace {

// A null pointer becomes the visible text "<null>", so a missing id or text stays distinct from an
// empty one in a comparison instead of being read through.
QString wide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QStringLiteral("<null>");
}

// One process per case: the settings file is written before the first read binds it.
class OverlayTemplatesTest : public testing::Test
{
protected:
    // Has to run before a test builds its TextOverlayItemManager. The file name comes from the
    // application name.
    void writeSettings(const QByteArray& ini)
    {
        ASSERT_TRUE(m_installation.writeConfigurationFile(
            QCoreApplication::applicationName() + QStringLiteral(".conf"), ini));
    }

    // Every template shown with a text, as drawn; keyed by id.
    static QMap<QString, ZopTextOverlayItem> allItems(TextOverlayItemManager& manager, const QStringList& names)
    {
        // Drawing needs both the visible flag and a text. The wildcard sets the flag on every
        // template and the loop gives a text to the given names only, so a template left out of
        // the names is missing from the map unless it already had a text. This overwrites the
        // manager's state, so checks of the initial state have to come first.
        manager.showItem(QStringLiteral("*"));
        for (const QString& name : names)
            manager.setItemText(name, QStringLiteral("x"));
        std::vector<ZopTextOverlayItem> items;
        manager.getVisibleItems(&items);
        QMap<QString, ZopTextOverlayItem> byId;
        // A repeated id would replace the earlier entry, so the callers' size checks also fail
        // when two items share one id.
        for (const ZopTextOverlayItem& item : items)
            byId.insert(wide(item.getId()), item);
        return byId;
    }

    // Keeps the order in which the manager returned the items, so a single list comparison checks
    // selection, order and text together, as in "a=alpha", "c=gamma".
    static QStringList drawnIds(const TextOverlayItemManager& manager)
    {
        std::vector<ZopTextOverlayItem> items;
        manager.getVisibleItems(&items);
        QStringList ids;
        for (const ZopTextOverlayItem& item : items)
            ids << wide(item.getId()) + QLatin1Char('=') + wide(item.getText());
        return ids;
    }

    // The test framework builds a new fixture object for each test, so each test writes its
    // settings through its own installation object.
    TestInstallation m_installation;
};

TEST_F(OverlayTemplatesTest, DefaultsAndEveryKey)
{
    // The part before the first slash is the template's name, the rest its key. No check reads
    // "note"; it only makes "bare" exist, so that all its attributes are defaults, while "full"
    // sets each key to a value that differs from its default.
    writeSettings("[TextOverlayTemplates]\n"
                  "bare/note=1\n"
                  "full/margin/top=1\nfull/margin/left=2\nfull/margin/right=3\nfull/margin/bottom=4\n"
                  "full/posX=0.25\nfull/posY=0.75\nfull/width=0.5\n"
                  "full/clrText=#ff00ff00\nfull/clrBack=#40102030\nfull/wordbreak=false\nfull/alignFlags=0x24\n"
                  "full/font/family=DejaVu Sans\nfull/font/weight=Bold\nfull/font/relHeight=0.05\n"
                  "full/font/ptSize=12\nfull/font/shadowWidth=2\nfull/font/italic=true\n"
                  "full/font/underline=true\nfull/initiallyVisible=true\n");
    TextOverlayItemManager manager(QStringLiteral("Tile Sans"));
    ASSERT_TRUE(manager.hasTemplate(QStringLiteral("bare")));
    ASSERT_TRUE(manager.hasTemplate(QStringLiteral("full")));
    // Template names are case-sensitive, unlike the font weight words and the family word
    // "default".
    EXPECT_FALSE(manager.hasTemplate(QStringLiteral("Full")));

    // Only "full" starts visible; a text makes it drawn.
    manager.setItemText(QStringLiteral("full"), QStringLiteral("Gate 4"));
    // A text alone does not make a template drawn: "bare" has no initiallyVisible key and so
    // starts hidden.
    manager.setItemText(QStringLiteral("bare"), QStringLiteral("hidden"));
    EXPECT_EQ(drawnIds(manager), QStringList{ "full=Gate 4" });

    // Comes after the drawn check because it shows "bare" and replaces both texts with "x".
    const QMap<QString, ZopTextOverlayItem> items = allItems(manager, { "bare", "full" });
    ASSERT_EQ(items.size(), 2);
    // value() returns a temporary; binding it to a const reference keeps it alive to the end of
    // the test.
    const ZopTextOverlayItem& bare = items.value(QStringLiteral("bare"));
    EXPECT_EQ(bare.x, 0.0);
    EXPECT_EQ(bare.y, 0.0);
    EXPECT_EQ(bare.width, 1.0);
    EXPECT_EQ(bare.textColor, 0xFFFFFFFFu);
    // Colours are ARGB: alpha 0x80 is 128 of 255, so the default background is about half
    // transparent black.
    EXPECT_EQ(bare.backColor, 0x80000000u);
    EXPECT_EQ(bare.shadowWidth, 0);
    EXPECT_TRUE(bare.wordWrap);
    EXPECT_EQ(bare.alignment, 9);
    EXPECT_EQ(bare.margin, ZOP_MARGIN());
    // Without a family key the font is the one given to the manager's constructor.
    EXPECT_EQ(wide(bare.font.getName()), QStringLiteral("Tile Sans"));
    EXPECT_EQ(bare.font.getWeight(), ZOP_FONT_WEIGHT_NORMAL);
    EXPECT_EQ(bare.font.getRelativeHeight(), 0.1);
    EXPECT_EQ(bare.font.getPointSize(), 0.0);
    EXPECT_FALSE(bare.font.isItalic());
    EXPECT_FALSE(bare.font.isUnderline());

    const ZopTextOverlayItem& full = items.value(QStringLiteral("full"));
    EXPECT_EQ(full.margin.top, 1);
    EXPECT_EQ(full.margin.left, 2);
    EXPECT_EQ(full.margin.right, 3);
    EXPECT_EQ(full.margin.bottom, 4);
    EXPECT_EQ(full.x, 0.25);
    EXPECT_EQ(full.y, 0.75);
    EXPECT_EQ(full.width, 0.5);
    EXPECT_EQ(full.textColor, 0xFF00FF00u);
    EXPECT_EQ(full.backColor, 0x40102030u);
    EXPECT_FALSE(full.wordWrap);
    // The hexadecimal prefix is honoured: 0x24 is 2 * 16 + 4 = 36.
    EXPECT_EQ(full.alignment, 36);
    EXPECT_EQ(wide(full.font.getName()), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(full.font.getWeight(), ZOP_FONT_WEIGHT_BOLD);
    // The relative height stays as configured although a point size is set too; neither value
    // clears the other.
    EXPECT_EQ(full.font.getRelativeHeight(), 0.05);
    EXPECT_EQ(full.font.getPointSize(), 12.0);
    EXPECT_EQ(full.shadowWidth, 2);
    EXPECT_TRUE(full.font.isItalic());
    EXPECT_TRUE(full.font.isUnderline());
}

// One conversion case. Each row gets a template of its own, and its reader turns the one attribute
// under test into text, so attributes of different types fit in one table.
struct ConversionRow
{
    const char* name;
    const char* key; // below the template group
    const char* text; // nullptr: key absent
    QString (*read)(const ZopTextOverlayItem&);
    // Must be in the exact format that the row's reader produces.
    const char* expected;
};

// The hexadecimal text has no leading zeros, so 0x0f00ff00 reads "f00ff00" with seven digits.
QString textColour(const ZopTextOverlayItem& item)
{
    return QString::number(item.textColor, 16);
}
QString backColour(const ZopTextOverlayItem& item)
{
    return QString::number(item.backColor, 16);
}
QString alignment(const ZopTextOverlayItem& item)
{
    return QString::number(item.alignment);
}
// Gives the enumerator's number, so the expected weights in the table depend on the numeric values
// of that enum.
QString weight(const ZopTextOverlayItem& item)
{
    return QString::number(int(item.font.getWeight()));
}
QString family(const ZopTextOverlayItem& item)
{
    return wide(item.font.getName());
}
// The order is top, left, right, bottom.
QString margins(const ZopTextOverlayItem& item)
{
    return QStringLiteral("%1 %2 %3 %4").arg(item.margin.top).arg(item.margin.left).arg(item.margin.right).arg(
        item.margin.bottom);
}
// Reads both sizes so that each row also shows the relative height keeping its default 0.1,
// whatever the point size is.
QString pointOrRelative(const ZopTextOverlayItem& item)
{
    return QStringLiteral("%1 %2").arg(item.font.getPointSize()).arg(item.font.getRelativeHeight());
}
QString wrap(const ZopTextOverlayItem& item)
{
    return item.wordWrap ? QStringLiteral("wrap") : QStringLiteral("nowrap");
}

// A colour needs a leading hash and exactly four bytes, otherwise the default stays: "#00ff00" has
// three bytes and gives ffffffff. An odd digit count pads the front, so "#f00ff00" is the bytes 0f
// 00 ff 00. Alignment follows C prefixes: "012" is 8 + 2 = 10. Text that does not parse, such as
// "09", gives 0, whereas an absent key gives the default 9. Point sizes of 0 or below leave 0.
const ConversionRow kConversions[] = {
    { "text colour ARGB", "clrText", "#ff00ff00", textColour, "ff00ff00" },
    { "text colour three bytes", "clrText", "#00ff00", textColour, "ffffffff" },
    { "text colour word", "clrText", "green", textColour, "ffffffff" },
    { "text colour without hash", "clrText", "ff00ff00", textColour, "ffffffff" },
    { "text colour five bytes", "clrText", "#ff00ff00ff", textColour, "ffffffff" },
    { "text colour odd digits: the first byte from one digit", "clrText", "#f00ff00", textColour, "f00ff00" },
    { "text colour blanks skipped", "clrText", "\"#ff 00 ff 01\"", textColour, "ff00ff01" },
    { "text colour empty", "clrText", "", textColour, "ffffffff" },
    { "back colour default", "clrBack", nullptr, backColour, "80000000" },
    { "back colour ARGB", "clrBack", "#00112233", backColour, "112233" },
    { "back colour word", "clrBack", "black", backColour, "80000000" },
    { "alignment hexadecimal", "alignFlags", "0x12", alignment, "18" },
    { "alignment upper-case prefix", "alignFlags", "0X1f", alignment, "31" },
    { "alignment octal", "alignFlags", "012", alignment, "10" },
    { "alignment decimal", "alignFlags", "18", alignment, "18" },
    { "alignment letters", "alignFlags", "letters", alignment, "0" },
    { "alignment not octal", "alignFlags", "09", alignment, "0" },
    { "alignment default", "alignFlags", nullptr, alignment, "9" },
    { "weight bold", "font/weight", "bold", weight, "4" },
    { "weight BOLD", "font/weight", "BOLD", weight, "4" },
    { "weight light", "font/weight", "Light", weight, "1" },
    { "weight demibold", "font/weight", "demibold", weight, "3" },
    { "weight black", "font/weight", "black", weight, "5" },
    { "weight outside the list", "font/weight", "heavy", weight, "2" },
    { "family default lower case", "font/family", "default", family, "Tile Sans" },
    { "family DEFAULT", "font/family", "DEFAULT", family, "Tile Sans" },
    { "family named", "font/family", "Courier", family, "Courier" },
    { "margin not a number", "margin/left", "wide", margins, "0 0 0 0" },
    { "point size replaces nothing at 0", "font/ptSize", "0", pointOrRelative, "0 0.1" },
    { "point size negative", "font/ptSize", "-3", pointOrRelative, "0 0.1" },
    { "point size set", "font/ptSize", "9.5", pointOrRelative, "9.5 0.1" },
    { "word wrap off by 0", "wordbreak", "0", wrap, "nowrap" },
    { "word wrap on by any other word", "wordbreak", "yes", wrap, "wrap" },
};

// All rows share one settings file and one manager, because the file is bound at the first read
// and cannot be swapped between rows.
TEST_F(OverlayTemplatesTest, KeyConversions)
{
    QByteArray ini("[TextOverlayTemplates]\n");
    QStringList names;
    int index = 0;
    for (const ConversionRow& row : kConversions) {
        // Zero-padded to two digits, so row 7 becomes "t07". Items are looked up by this name
        // later, not by their position.
        const QString name = QStringLiteral("t%1").arg(index++, 2, 10, QLatin1Char('0'));
        names << name;
        // Makes the template exist even when the row leaves its key out; without it the default
        // rows would have nothing to read.
        ini += name.toLatin1() + "/note=1\n";
        // A null text writes no line at all, while an empty text writes "clrText=", a key that is
        // present without a value.
        if (row.text)
            ini += name.toLatin1() + '/' + row.key + '=' + row.text + '\n';
    }
    writeSettings(ini);
    TextOverlayItemManager manager(QStringLiteral("Tile Sans"));
    const QMap<QString, ZopTextOverlayItem> items = allItems(manager, names);
    // Catches a missing template here; the lookup below would otherwise quietly return a
    // default-constructed item.
    ASSERT_EQ(items.size(), int(std::size(kConversions)));
    // Restarted so that the names advance in step with the rows. The pairing relies on the rows
    // being visited once each, in table order.
    index = 0;
    forEachRow(kConversions, [&](const ConversionRow& row) {
        EXPECT_EQ(row.read(items.value(names.at(index++))), QString::fromLatin1(row.expected));
    });
}

// Calls the static parsers directly, so no settings file is needed. The second argument of
// parseColour is the fallback.
TEST(OverlayColourTest, ParsedLikeHexBytes)
{
    EXPECT_EQ(TextOverlayItemManager::parseColour(QStringLiteral("#80000000"), 1), 0x80000000u);
    // A character that is no hexadecimal digit is skipped: without the "g" the eight digits
    // 80000000 remain.
    EXPECT_EQ(TextOverlayItemManager::parseColour(QStringLiteral("#8000000g0"), 1), 0x80000000u);
    // No digits means no bytes, so the fallback 7 comes back.
    EXPECT_EQ(TextOverlayItemManager::parseColour(QStringLiteral("#"), 7), 7u);
    EXPECT_EQ(TextOverlayItemManager::parseCNumber(QStringLiteral("0x")), 0u);
    EXPECT_EQ(TextOverlayItemManager::parseCNumber(QStringLiteral("0")), 0u);
    // A leading zero means octal: 1 * 8 + 7 = 15.
    EXPECT_EQ(TextOverlayItemManager::parseCNumber(QStringLiteral("017")), 15u);
}

TEST_F(OverlayTemplatesTest, DrawnInNameOrderWhenShownWithText)
{
    // The templates are written out of order on purpose: the drawn order has to come from the
    // names, not from the file.
    writeSettings("[TextOverlayTemplates]\nb/posX=0.2\nc/posX=0.3\na/posX=0.1\nbottomcenter/initiallyVisible=true\n");
    TextOverlayItemManager manager(QStringLiteral("dummy"));
    EXPECT_TRUE(drawnIds(manager).isEmpty()) << "shown but without text";

    manager.setItemText(QStringLiteral("c"), QStringLiteral("gamma"));
    manager.setItemText(QStringLiteral("a"), QStringLiteral("alpha"));
    EXPECT_TRUE(drawnIds(manager).isEmpty()) << "texts on hidden templates";
    manager.showItem(QStringLiteral("c"));
    manager.showItem(QStringLiteral("a"));
    manager.showItem(QStringLiteral("b"));
    // "b" is shown as well but has no text yet, so it is left out.
    EXPECT_EQ(drawnIds(manager), QStringList({ "a=alpha", "c=gamma" }));

    manager.setItemText(QStringLiteral("b"), QStringLiteral("beta"));
    manager.setItemText(QStringLiteral("bottomcenter"), QStringLiteral("caption"));
    // "b" sorts before "bottomcenter" because a name that is a prefix of another comes first.
    EXPECT_EQ(drawnIds(manager), QStringList({ "a=alpha", "b=beta", "bottomcenter=caption", "c=gamma" }));

    // An empty text takes the item off although the template stays shown.
    manager.setItemText(QStringLiteral("b"), QString());
    EXPECT_EQ(drawnIds(manager), QStringList({ "a=alpha", "bottomcenter=caption", "c=gamma" }));
    manager.hideItem(QStringLiteral("a"));
    EXPECT_EQ(drawnIds(manager), QStringList({ "bottomcenter=caption", "c=gamma" }));
    manager.hideItem(QStringLiteral("*"));
    EXPECT_TRUE(drawnIds(manager).isEmpty());
    // Hiding kept the texts, so "a" returns with "alpha" without being set again; "b" stays away
    // because its text is still empty.
    manager.showItem(QStringLiteral("*"));
    EXPECT_EQ(drawnIds(manager), QStringList({ "a=alpha", "bottomcenter=caption", "c=gamma" }));

    // Clearing keeps the visible flags.
    manager.clearAllTexts();
    EXPECT_TRUE(drawnIds(manager).isEmpty());
    // No showItem call is needed: the text alone brings "c" back, which proves that its flag
    // outlived the clearing.
    manager.setItemText(QStringLiteral("c"), QStringLiteral("again"));
    EXPECT_EQ(drawnIds(manager), QStringList{ "c=again" });

    // The vector's old contents go.
    std::vector<ZopTextOverlayItem> items(3);
    // The vector starts with three elements and must end with exactly one, so the call replaces
    // the contents rather than appending.
    manager.getVisibleItems(&items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(wide(items.front().getText()), QStringLiteral("again"));
}

TEST_F(OverlayTemplatesTest, UnknownNamesOnlyWarn)
{
    writeSettings("[TextOverlayTemplates]\nknown/initiallyVisible=true\n[Other]\nkey=1\n");
    TextOverlayItemManager manager(QStringLiteral("dummy"));
    manager.setItemText(QStringLiteral("known"), QStringLiteral("k"));
    // Capturing starts after construction and the valid text, so the list below holds only what
    // the four following calls log.
    LogCapture log;
    manager.showItem(QStringLiteral("Known"));
    manager.hideItem(QStringLiteral("nope"));
    manager.setItemText(QStringLiteral("nope"), QStringLiteral("text"));
    // The wildcard works for showing and hiding only; here "*" is taken as an ordinary, undefined
    // name.
    manager.setItemText(QStringLiteral("*"), QStringLiteral("text"));
    // Whole messages are compared in call order, so a change of wording in the manager has to be
    // repeated here.
    EXPECT_EQ(log.messages(QtWarningMsg),
        QStringList({ "TextOverlayItemManager::showItem(): no such template defined: Known",
            "TextOverlayItemManager::hideItem(): nosuch template defined: nope",
            "TextOverlayItemManager::setItemText(): no such template defined: nope",
            "TextOverlayItemManager::setItemText(): no such template defined: *" }));
    // The rejected calls changed nothing: "known" is still shown and keeps "k", even after the
    // text sent to "*".
    EXPECT_EQ(drawnIds(manager), QStringList{ "known=k" });
}

TEST_F(OverlayTemplatesTest, WithoutTheGroupTheTableIsEmpty)
{
    // The group name has to match in full; "TextOverlay" is only the beginning of it, so its keys
    // define no template.
    writeSettings("[TextOverlay]\nbottomcenter/initiallyVisible=true\n");
    TextOverlayItemManager manager(QStringLiteral("dummy"));
    EXPECT_FALSE(manager.hasTemplate(QStringLiteral("bottomcenter")));
    EXPECT_FALSE(manager.hasTemplate(QString()));
    LogCapture log;
    // On an empty table the wildcard matches nothing and stays silent, unlike an unknown name,
    // which warns.
    manager.showItem(QStringLiteral("*"));
    manager.hideItem(QStringLiteral("*"));
    manager.clearAllTexts();
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty());
    EXPECT_TRUE(drawnIds(manager).isEmpty());
}

} // namespace
