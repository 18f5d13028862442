/*
 * Produces the application's look from colour tables and format strings. setTheme sets the palette
 * and then the style sheet that themeRules puts together from the rule builders, which return text
 * and change nothing themselves. Table rows are found by their selector suffix, and the order of
 * the rows is also the order of the rules in the sheet, which decides between equally specific
 * selectors. Scroll bar sizes are measured from the style in force, so setApplicationStyle belongs
 * before setTheme. Font and splitter sizes depend on the desktop's resolution, so a QApplication
 * must exist first.
 */
#include "shell/ApplicationStyle.h"

#include <QApplication>
#include <QColor>
#include <QDesktopWidget>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace workstation {

namespace {

// One row per selector suffix: dark colours, light colours (and widths where they differ).
struct ButtonColours
{
    const char* suffix;
    // Order in both themes: border, text, background. The tool button tables below use another
    // order.
    const char* dark[3];
    const char* light[3];
    // Border width in pixels, the same in both themes.
    int width;
    // Border style. A double border is two lines with a gap between them, which the 3 pixels of
    // the ":default " rows leave room for.
    const char* style;
};

// Row order matters: selectors with one pseudo-state are equally specific, and then the later rule
// wins. A button that is both hovered and checked therefore takes the ":checked" colours, because
// that row follows ":hover". ":hover:default " names two states and beats the single ones wherever
// it stands. The blank at the end of the ":default " suffixes is part of the key that rowOf
// compares.
const ButtonColours kPushButtons[] = {
    { "", { "#43b0e0", "#ccced3", "#323a4e" }, { "#43b0e0", "#31363b", "#f3f3f3" }, 1, "solid" },
    { ":hover", { "#515660", "#ccced3", "#20609b" }, { "#d1d7dd", "#fcfcff", "#20609b" }, 1, "solid" },
    { ":pressed", { "#013a6f", "#43b0e0", "#323a4e" }, { "#013a6f", "#013a6f", "#fcfcff" }, 1, "solid" },
    { ":checked", { "#013a6f", "#ccced3", "#515660" }, { "#013a6f", "#fcfcff", "#7f9db7" }, 1, "solid" },
    { ":disabled", { "#252c3b", "#858a95", "#252c3b" }, { "#d1d7dd", "#aebac6", "#f3f3f3" }, 1, "solid" },
    { ":default ", { "#43b0e0", "#ccced3", "#323a4e" }, { "#43b0e0", "#31363b", "#f3f3f3" }, 3, "double" },
    { ":hover:default ", { "#43b0e0", "#ccced3", "#20609b" }, { "#43b0e0", "#fcfcff", "#20609b" }, 3, "double" },
};

// The colours of a tool button in the order border, background, text, unlike ButtonColours, where
// text comes before background. Swapping the last two would still give a valid rule, but with the
// wrong colours. The width is held per theme, and the border style is fixed in the format strings.
struct ToolColours
{
    const char* suffix;
    int darkWidth;
    const char* dark[3];
    int lightWidth;
    const char* light[3];
};

const ToolColours kToolButtons[] = {
    { "", 1, { "#2d4162", "#323a4e", "#ccced3" }, 1, { "#2d4162", "#fcfcff", "#013a6f" } },
    { ":hover", 1, { "#013a6f", "#515660", "#ccced3" }, 1, { "#013a6f", "#d1d7dd", "#013a6f" } },
    { ":pressed", 3, { "#013a6f", "#515660", "#20609b" }, 3, { "#013a6f", "#d1d7dd", "#013a6f" } },
    { ":checked", 2, { "#013a6f", "#171e26", "#ccced3" }, 2, { "#013a6f", "#637380", "#013a6f" } },
    { ":disabled", 1, { "#252c3b", "#252c3b", "#858a95" }, 1, { "#d1d7dd", "#fcfcff", "#637380" } },
    { ":default ", 3, { "#43b0e0", "#323a4e", "#ccced3" }, 3, { "#2d4162", "#fcfcff", "#013a6f" } },
};

// Same suffixes as kToolButtons, so that each state of an icon-only button has a rule of its own.
// A suffix missing here would leave that state's colours to the less specific rules.
const ToolColours kRoundToolButtons[] = {
    { "", 1, { "#2d4162", "#323a4e", "#013a6f" }, 1, { "#2d4162", "#fcfcff", "#013a6f" } },
    { ":hover", 1, { "#013a6f", "#515660", "#013a6f" }, 1, { "#013a6f", "#d1d7dd", "#013a6f" } },
    { ":pressed", 3, { "#013a6f", "#515660", "#515660" }, 3, { "#013a6f", "#d1d7dd", "#013a6f" } },
    { ":checked", 2, { "#013a6f", "#3f4654", "#013a6f" }, 2, { "#013a6f", "#d1d7dd", "#013a6f" } },
    { ":disabled", 1, { "#252c3b", "#323a4e", "#858a95" }, 1, { "#d1d7dd", "#fcfcff", "#637380" } },
    { ":default ", 3, { "#43b0e0", "#323a4e", "#ccced3" }, 3, { "#2d4162", "#fcfcff", "#013a6f" } },
};

// A colour as QColor::name() writes it.
QString colour(const char* text)
{
    return QColor(QLatin1String(text)).name();
}

// Only the exact suffix counts. A combination such as ":hover:disabled" gets the enabled colours
// from the builders that ask here.
bool disabled(const QString& suffix)
{
    return suffix == QLatin1String(":disabled");
}

// The array size is deduced, so rows can be added to a table without touching a count. The result
// points into the table itself; an unknown suffix gives null, which the rule builders turn into an
// empty rule. The match is exact: ":default" without its final blank finds nothing.
template <typename Row, size_t N>
const Row* rowOf(const Row (&rows)[N], const QString& suffix)
{
    for (const Row& row : rows) {
        if (suffix == QLatin1String(row.suffix))
            return &row;
    }
    return nullptr;
}

// Fills the format for both kinds of tool button. The format must number its placeholders as
// suffix %1, width %2, border %3, background %4 and text %5; where they stand in the text does not
// matter.
QString toolRule(const QString& format, const ToolColours* row, bool dark, const QString& suffix)
{
    if (!row)
        return QString();
    const char* const* colours = dark ? row->dark : row->light;
    return format.arg(suffix, QString::number(dark ? row->darkWidth : row->lightWidth), colour(colours[0]),
        colour(colours[1]), colour(colours[2]));
}

// Two rules per orientation pair: "horizontal" followed directly by "vertical".
QString bothOrientations(const QString& format, const QString& suffix, const QString& colourName)
{
    return format.arg(QStringLiteral("horizontal"), suffix, colourName)
        + format.arg(QStringLiteral("vertical"), suffix, colourName);
}

void setPalette(bool dark)
{
    // Starts from the palette in force, so a role not listed below keeps its value. Each role
    // listed gets a colour in either theme, so a switch leaves nothing of the other theme behind
    // in them.
    QPalette palette = QGuiApplication::palette();
    // Sets the role in the active, inactive and disabled groups alike.
    const auto all = [&](QPalette::ColorRole role, const char* darkColour, const char* lightColour) {
        palette.setBrush(role, QColor(QLatin1String(dark ? darkColour : lightColour)));
    };
    const auto one = [&](QPalette::ColorGroup group, QPalette::ColorRole role, const char* darkColour,
                         const char* lightColour) {
        palette.setBrush(group, role, QColor(QLatin1String(dark ? darkColour : lightColour)));
    };
    all(QPalette::Base, "#1e2530", "white");
    all(QPalette::Button, "#272e41", "#fcfcfc");
    all(QPalette::Highlight, "#013a6f", "#2681cc");
    all(QPalette::Text, "#ccced3", "#3e3d40");
    all(QPalette::Window, "#272e41", "#fcfcfc");
    all(QPalette::Shadow, "#171e26", "#aebac6");
    all(QPalette::ButtonText, "#ccced3", "#3e3d40");
    all(QPalette::WindowText, "#ccced3", "#3e3d40");
    all(QPalette::ToolTipBase, "#272e41", "#fcfcfc");
    all(QPalette::ToolTipText, "#858a95", "#3e3d40");
    all(QPalette::AlternateBase, "#3f4654", "#f3f3f3");
    all(QPalette::NoRole, "magenta", "magenta");
    all(QPalette::HighlightedText, "white", "white");
    all(QPalette::Link, "#39de32", "#39de32");
    all(QPalette::LinkVisited, "#39de32", "#39de32");
    all(QPalette::Dark, "#323a4e", "#2681cc");
    all(QPalette::Light, "#20609b", "#20609b");
    // The single-group colours have to come after the calls above, which would overwrite them
    // again. In the light theme a selection is thus #2681cc in the active window and #013a6f in an
    // inactive one.
    one(QPalette::Inactive, QPalette::Highlight, "#013a6f", "#013a6f");
    one(QPalette::Disabled, QPalette::ButtonText, "#858a95", "#637380");
    one(QPalette::Disabled, QPalette::Base, "#515660", "#d1d7dd");
    one(QPalette::Disabled, QPalette::Window, "#3f4654", "#f3f3f3");
    one(QPalette::Disabled, QPalette::WindowText, "#858a95", "#aebac6");
    one(QPalette::Disabled, QPalette::Button, "#515660", "white");
    QApplication::setPalette(palette);
}

} // namespace

void setApplicationStyle()
{
    // The application takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

bool isHighDpi()
{
    // The limit itself does not count as high: 120 gives an 11 pt font, 121 gives 12 pt.
    return QApplication::desktop()->physicalDpiX() > 120;
}

QString fontRule()
{
    // The QWidget selector matches every widget class, so this is the base font; a rule with a
    // more specific selector can still replace it.
    return QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2pt; }")
        .arg(QStringLiteral("Noto Sans"), QString::number(isHighDpi() ? 12 : 11));
}

QString pushButtonRule(bool dark, const QString& suffix)
{
    const ButtonColours* row = rowOf(kPushButtons, suffix);
    if (!row)
        return QString();
    const char* const* colours = dark ? row->dark : row->light;
    // The numbers, not the positions, tie arguments to placeholders, so %5 and %6 may stand before
    // %2. border-color has to follow border, a shorthand that covers the colour too. In the dark
    // theme ":hover" gives a 1px solid border in #515660, text in #ccced3 and a background of
    // #20609b.
    return QStringLiteral("QPushButton%1 { padding: 4px; border: %5px %6; border-color: %2; border-radius: 2px; "
                          "color: %3; background-color: %4; outline: none; }")
        .arg(suffix, colour(colours[0]), colour(colours[1]), colour(colours[2]), QString::number(row->width),
            QLatin1String(row->style));
}

QString toolButtonRule(bool dark, const QString& suffix)
{
    // In the light theme ":pressed" gives a 3px border in #013a6f, a background of #d1d7dd and
    // text in #013a6f.
    return toolRule(QStringLiteral("QToolButton%1 { padding: 1px, 3px, 1px, 3px; border-radius: 0px; border: %2px "
                                   "solid; border-color: %3; background-color: %4; color: %5; }"),
        rowOf(kToolButtons, suffix), dark, suffix);
}

QString roundToolButtonRule(bool dark, const QString& suffix)
{
    // Style 0 is Qt::ToolButtonIconOnly. The attribute makes this selector more specific than the
    // plain QToolButton rule with the same suffix, so icon-only buttons take these colours and the
    // 20px corners, while buttons with text keep the plain rule.
    return toolRule(QStringLiteral("QToolButton[toolButtonStyle='0']%1 { padding: 1px, 3px, 1px, 3px; border: %2px "
                                   "solid; border-color: %3; background-color: %4; color: %5; border-radius: 20px; }"),
        rowOf(kRoundToolButtons, suffix), dark, suffix);
}

QString textFieldRule(bool dark, const QString& suffix)
{
    const bool off = disabled(suffix);
    const char* border = dark ? (off ? "#252c3b" : "#76797c") : (off ? "#d1d7dd" : "#76797c");
    const char* back = dark ? (off ? "#3f4654" : "#323a4e") : (off ? "#f3f3f3" : "#fcfcff");
    const char* text = dark ? (off ? "#858a95" : "#ccced3") : (off ? "#aebac6" : "#3e3d40");
    // The suffix is repeated for each class because a pseudo-state in a selector list belongs to
    // its own selector only. One argument fills all three places of %1.
    return QStringLiteral("QLineEdit%1, QTextEdit%1, QPlainTextEdit%1 { border: 1px solid; border-color: %2; "
                          "padding: 4px; border-radius: 2px; background-color: %3; color: %4; }")
        .arg(suffix, colour(border), colour(back), colour(text));
}

// Matches line edits whose dynamic property isSearchLineEdit is true. They match textFieldRule as
// well: this more specific rule wins for border, padding and colours, while what it leaves out,
// such as the 2px border radius, still comes from there. Qt does not re-evaluate the sheet when a
// property changes, so the property has to be set before the widget is polished, or the widget
// polished again.
QString searchFieldRule(bool dark, const QString& suffix)
{
    const bool off = disabled(suffix);
    const char* back = dark ? (off ? "#3f4654" : "#323a4e") : (off ? "#f3f3f3" : "#fcfcff");
    const char* text = dark ? (off ? "#858a95" : "#ccced3") : (off ? "#aebac6" : "#3e3d40");
    // Three arguments for %1, %3 and %4: they go to the placeholders in ascending order.
    return QStringLiteral("QLineEdit[isSearchLineEdit=true]%1 { border: 0px solid; padding: 1px; "
                          "background-color: %3; color: %4; }")
        .arg(suffix, colour(back), colour(text));
}

QString scrollBarRule(bool dark, const QString& suffix)
{
    const bool off = disabled(suffix);
    const char* fill = dark ? (off ? "#3f4654" : "#515660") : (off ? "#f3f3f3" : "#d1d7dd");
    // For ":disabled" in the dark theme this yields QScrollBar:horizontal:disabled and
    // QScrollBar:vertical:disabled, both with the background #3f4654.
    return bothOrientations(QStringLiteral("QScrollBar:%1%2 { border: 0px; border-radius: 5px; background: %3; }"),
        suffix, colour(fill));
}

QString scrollBarHandleRule(bool dark, const QString& suffix)
{
    const bool off = disabled(suffix);
    // The enabled handle has the same colour in both themes; only the disabled one differs.
    const char* fill = dark ? (off ? "#515660" : "#013a6f") : (off ? "#d1d7dd" : "#013a6f");
    return bothOrientations(
        QStringLiteral("QScrollBar::handle:%1%2 { background: %3; border: 0px; border-radius: 5px; }"), suffix,
        colour(fill));
}

QStringList scrollBarSizeRules(int sliderThickness)
{
    const QString thickness = QString::number(sliderThickness);
    // The margins at both ends of the bar reserve the space in which the sub-line and add-line
    // buttons are drawn, so margin and button size must stay equal. With a thickness of 16 a
    // vertical bar keeps 16px free at top and bottom, each button is 16px high and the handle
    // never gets shorter than 16px.
    QStringList rules = {
        QStringLiteral("QScrollBar:vertical { margin: %1px 0 %1px 0; }"),
        QStringLiteral("QScrollBar::handle:vertical { min-height: %1px; }"),
        QStringLiteral("QScrollBar::sub-line:vertical { height: %1px; subcontrol-position: top; subcontrol-origin: "
                       "margin; }"),
        QStringLiteral("QScrollBar::add-line:vertical { height: %1px; subcontrol-position: bottom; subcontrol-origin: "
                       "margin; }"),
        QStringLiteral("QScrollBar:horizontal { margin: 0 %1px 0 %1px; }"),
        QStringLiteral("QScrollBar::handle:horizontal { min-width: %1px; }"),
        QStringLiteral("QScrollBar::sub-line:horizontal { width: %1px; subcontrol-position: left; subcontrol-origin: "
                       "margin; }"),
        QStringLiteral("QScrollBar::add-line:horizontal { width: %1px; subcontrol-position: right; "
                       "subcontrol-origin: margin; }"),
    };
    // Replaces %1 wherever it occurs, twice in the margin rules. The loop variable must be a
    // reference, or the list would keep its placeholders.
    for (QString& rule : rules)
        rule = rule.arg(thickness);
    return rules;
}

QString splitterHandleRule(bool dark, const QString& suffix, int handleSize)
{
    const bool off = disabled(suffix);
    const char* fill = dark ? (off ? "#323a4e" : "#515660") : (off ? "#fcfcff" : "#d1d7dd");
    // The orientation is that of the splitter, not of the handle: a horizontal splitter has an
    // upright handle, whose thickness is its width. That is why %3 is a width in one rule and a
    // height in the other.
    return QStringLiteral("QSplitter::handle%1 { border: none; background-color: %2; } "
                          "QSplitter::handle:horizontal%1 { width: %3px; } "
                          "QSplitter::handle:vertical%1 { height: %3px; }")
        .arg(suffix, colour(fill), QString::number(handleSize));
}

QStringList fixedRules(bool dark)
{
    // The negative margin lets the slider handle stand out of the groove by 12px above and below:
    // 25 + 2 * 12 = 49px, which fits into the slider's minimum height of 60px.
    QStringList rules = {
        QStringLiteral("QSlider {spacing: -2px; min-width: 200px;  min-height: 60px;}"),
        QStringLiteral("QSlider::groove:horizontal { border: 1px solid #999999; height: 25px; margin: 2px 0;  "
                       "border-radius: 7px; }"),
        QStringLiteral("QSlider::handle:horizontal { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 "
                       "#b4b4b4, stop:1 #8f8f8f); border: 1px solid #5c5c5c;  width: 50px; margin: -12px 0; "
                       "border-radius: 3px; }"),
    };
    // The slider's two page colours are the only part of these rules that depends on the theme.
    if (dark) {
        rules << QStringLiteral("QSlider::sub-page { background: #323A4E;  border-radius: 7px;}")
              << QStringLiteral("QSlider::add-page { background: #3F4654;  border-radius: 7px;}");
    } else {
        rules << QStringLiteral("QSlider::sub-page { background: #2d4162;  border-radius: 7px;}")
              << QStringLiteral("QSlider::add-page { background: #f3f3f3;  border-radius: 7px;}");
    }
    const QStringList checkBox = { QStringLiteral("QCheckBox::indicator { width: 40px; height: 40px; }"),
        QStringLiteral("QCheckBox { spacing: 6px; }") };
    rules << checkBox << checkBox;
    // combobox-popup: 0 makes a combo box open a scrollable list instead of the menu-like popup
    // that Fusion would show.
    rules << QStringLiteral("QTableView::indicator { width: 40px; height: 40px; }")
          << QStringLiteral("QTableView::item  { spacing: 6px; height: 40px; }")
          << QStringLiteral("QTreeView::indicator { width: 40px; height: 40px; }")
          << QStringLiteral("QTreeView::item  { spacing: 6px; height: 40px; }")
          << QStringLiteral("QComboBox { combobox-popup: 0; }");
    return rules;
}

QStringList themeRules(int theme)
{
    const bool dark = theme == 1;
    const QString none;
    QStringList rules{ fontRule() };
    // Walking the table itself keeps the row order in the sheet and guarantees that each suffix is
    // found.
    for (const ButtonColours& row : kPushButtons)
        rules << pushButtonRule(dark, QLatin1String(row.suffix));
    for (const ToolColours& row : kToolButtons)
        rules << toolButtonRule(dark, QLatin1String(row.suffix));
    rules << textFieldRule(dark, none) << textFieldRule(dark, QStringLiteral(":disabled"));
    rules << searchFieldRule(dark, none) << searchFieldRule(dark, QStringLiteral(":disabled"));
    for (const ToolColours& row : kRoundToolButtons)
        rules << roundToolButtonRule(dark, QLatin1String(row.suffix));
    rules << scrollBarRule(dark, none) << scrollBarRule(dark, QStringLiteral(":disabled"));
    rules << scrollBarHandleRule(dark, none) << scrollBarHandleRule(dark, QStringLiteral(":disabled"));
    // Measured anew on each call, so after a change of style the theme must be set again for the
    // sizes to follow.
    rules << scrollBarSizeRules(QApplication::style()->pixelMetric(QStyle::PM_SliderThickness));
    const int handleSize = QApplication::desktop()->logicalDpiX() < 1000 ? 10 : 25;
    rules << splitterHandleRule(dark, none, handleSize)
          << splitterHandleRule(dark, QStringLiteral(":disabled"), handleSize);
    rules << fixedRules(dark);
    return rules;
}

void setTheme(int theme)
{
    // The palette supplies the colours of whatever no rule names; where both apply, the style
    // sheet wins.
    setPalette(theme == 1);
    qApp->setStyleSheet(themeRules(theme).join(QLatin1Char(' ')));
}

} // namespace workstation
