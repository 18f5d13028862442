// The two colour themes on an Xvfb of 96 dpi: palettes, the style sheet and its rule texts.
#include "shell/ApplicationStyle.h"

#include "TableRows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QStyle>

using namespace workstation;

// Each row switches the theme and reads the application palette back, so the test covers what
// widgets receive and not just what a helper returns. Checks with a column in the table vary by
// theme; the ones written out in the loop hold for both themes or pick their value from the theme
// number.
TEST(ApplicationStyle, ThemesSetThePalette)
{
    // The style name is checked before any theme is set. It is lowered first, so the check does
    // not depend on how Qt spells the style's object name.
    setApplicationStyle();
    EXPECT_EQ(QApplication::style()->objectName().toLower(), QStringLiteral("fusion"));
    const struct
    {
        const char* name;
        // Only 1 gives the dark palette. The rows with 2 and -1 expect the same colours as 0, so a
        // number outside the known pair falls back to light.
        int theme;
        const char* window;
        const char* base;
        const char* disabledButtonText;
        // The two highlight columns are apart because light tells them apart: #013a6f in an
        // inactive window, #2681cc in the active one. Dark uses #013a6f for both.
        const char* inactiveHighlight;
        const char* activeHighlight;
    } rows[] = {
        { "dark", 1, "#272e41", "#1e2530", "#858a95", "#013a6f", "#013a6f" },
        { "light", 0, "#fcfcfc", "#ffffff", "#637380", "#013a6f", "#2681cc" },
        { "2 is light", 2, "#fcfcfc", "#ffffff", "#637380", "#013a6f", "#2681cc" },
        { "-1 is light", -1, "#fcfcfc", "#ffffff", "#637380", "#013a6f", "#2681cc" },
    };
    forEachRow(rows, [](const auto& row) {
        setTheme(row.theme);
        // The palette belongs to the whole application, so it has to be fetched after setTheme; a
        // copy taken earlier would still hold the previous row's colours.
        const QPalette palette = QApplication::palette();
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window).name(), row.window);
        EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Window).name(), row.window);
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Base).name(), row.base);
        EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText).name(), row.disabledButtonText);
        EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight).name(), row.inactiveHighlight);
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight).name(), row.activeHighlight);
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::NoRole), QColor(Qt::magenta));
        // The comparison is with 1 and not with "not 0", so the rows 2 and -1 expect the light
        // #ffffff here as well.
        EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Button).name(), row.theme == 1 ? "#515660" : "#ffffff");
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Light).name(), "#20609b");
    });
}

// Setting a theme must replace the sheet and never add to it. The sheet has to equal the list from
// themeRules, which both themes fill with 52 rules.
TEST(ApplicationStyle, TheSheetIsTheRulesJoinedAndTheSameTwice)
{
    for (const int theme : { 0, 1 }) {
        setTheme(theme);
        // Kept as a copy, so that the second setTheme with the same number can be compared with
        // it; a sheet that grew with each call would differ.
        const QString first = qApp->styleSheet();
        setTheme(theme);
        EXPECT_EQ(qApp->styleSheet(), first) << theme;
        // One space joins the rules, so their order in the list is their order in the sheet. That
        // matters in a style sheet, where the later of two equally specific rules wins.
        EXPECT_EQ(first, themeRules(theme).join(' ')) << theme;
        // Font, 7 push-button, 6 tool-button, 2 text, 2 search, 6 round, 2 + 2 scroll bar, 8 sizes,
        // 2 splitter and 14 fixed rules.
        EXPECT_EQ(themeRules(theme).size(), 1 + 7 + 6 + 2 + 2 + 6 + 2 + 2 + 8 + 2 + 14) << theme;
    }
    // A style sheet of the application's own is gone after the next theme.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: red; }"));
    // The loop ended with theme 1, so this call has to replace both the foreign sheet and the dark
    // theme.
    setTheme(0);
    EXPECT_EQ(qApp->styleSheet(), themeRules(0).join(' '));
}

// Pins the exact text of single rules, spaces included. The builders get the dark flag and the
// state as arguments, so no theme has to be set first.
TEST(ApplicationStyle, RuleTexts)
{
    // Precondition of the next check: the font rule takes no argument, and 11pt is its size only
    // while the desktop does not count as high dpi.
    EXPECT_FALSE(isHighDpi());
    EXPECT_EQ(fontRule(), "QWidget { font-family: \"Noto Sans\"; font-size: 11pt; }");
    const struct
    {
        const char* name;
        // Built while the table is initialised. The state is put behind each selector unchanged:
        // ":hover:default " keeps its trailing space, which gives two spaces before the brace, and
        // ":disabled" appears three times in the text field rule, once per widget class.
        QString rule;
        const char* text;
    } rows[] = {
        { "push dark", pushButtonRule(true, ""),
            "QPushButton { padding: 4px; border: 1px solid; border-color: #43b0e0; border-radius: 2px; color: #ccced3; "
            "background-color: #323a4e; outline: none; }" },
        { "push light hover default", pushButtonRule(false, ":hover:default "),
            "QPushButton:hover:default  { padding: 4px; border: 3px double; border-color: #43b0e0; border-radius: 2px; "
            "color: #fcfcff; background-color: #20609b; outline: none; }" },
        { "tool light checked", toolButtonRule(false, ":checked"),
            "QToolButton:checked { padding: 1px, 3px, 1px, 3px; border-radius: 0px; border: 2px solid; border-color: "
            "#013a6f; background-color: #637380; color: #013a6f; }" },
        { "tool dark pressed", toolButtonRule(true, ":pressed"),
            "QToolButton:pressed { padding: 1px, 3px, 1px, 3px; border-radius: 0px; border: 3px solid; border-color: "
            "#013a6f; background-color: #515660; color: #20609b; }" },
        { "text dark disabled", textFieldRule(true, ":disabled"),
            "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled { border: 1px solid; border-color: "
            "#252c3b; padding: 4px; border-radius: 2px; background-color: #3f4654; color: #858a95; }" },
        { "search light", searchFieldRule(false, ""),
            "QLineEdit[isSearchLineEdit=true] { border: 0px solid; padding: 1px; background-color: #fcfcff; color: "
            "#3e3d40; }" },
        { "round dark default", roundToolButtonRule(true, ":default "),
            "QToolButton[toolButtonStyle='0']:default  { padding: 1px, 3px, 1px, 3px; border: 3px solid; border-color: "
            "#43b0e0; background-color: #323a4e; color: #ccced3; border-radius: 20px; }" },
        { "scroll bar light disabled", scrollBarRule(false, ":disabled"),
            "QScrollBar:horizontal:disabled { border: 0px; border-radius: 5px; background: #f3f3f3; }"
            "QScrollBar:vertical:disabled { border: 0px; border-radius: 5px; background: #f3f3f3; }" },
        { "handle dark", scrollBarHandleRule(true, ""),
            "QScrollBar::handle:horizontal { background: #013a6f; border: 0px; border-radius: 5px; }"
            "QScrollBar::handle:vertical { background: #013a6f; border: 0px; border-radius: 5px; }" },
        { "splitter dark disabled", splitterHandleRule(true, ":disabled", 10),
            "QSplitter::handle:disabled { border: none; background-color: #323a4e; } "
            "QSplitter::handle:horizontal:disabled { width: 10px; } "
            "QSplitter::handle:vertical:disabled { height: 10px; }" },
        { "scroll bar size", scrollBarSizeRules(16).first(), "QScrollBar:vertical { margin: 16px 0 16px 0; }" },
        { "sub-page dark", fixedRules(true).at(3), "QSlider::sub-page { background: #323A4E;  border-radius: 7px;}" },
        { "add-page light", fixedRules(false).at(4), "QSlider::add-page { background: #f3f3f3;  border-radius: 7px;}" },
        { "last fixed", fixedRules(false).last(), "QComboBox { combobox-popup: 0; }" },
    };
    // The whole string is compared, so a changed space or letter case fails too; "#323A4E" in the
    // sub-page rule is upper case, unlike the other colours.
    forEachRow(rows, [](const auto& row) { EXPECT_EQ(row.rule, QString::fromLatin1(row.text)); });
    EXPECT_EQ(fixedRules(true).size(), 14);
    EXPECT_EQ(fixedRules(true).at(5), fixedRules(true).at(7)) << "the check-box rules stand twice";
    // The splitter handle takes 10 px below 1000 logical dpi.
    EXPECT_TRUE(themeRules(1).contains(splitterHandleRule(true, "", 10)));
    // contains on a string list matches a whole rule, not a part of one. The size comes from the
    // running style instead of a fixed number, because the sheet is expected to follow the slider
    // thickness of that style.
    EXPECT_TRUE(themeRules(1).contains(scrollBarSizeRules(QApplication::style()->pixelMetric(QStyle::PM_SliderThickness)).last()));
}
