#pragma once

#include <QString>
#include <QStringList>

// The look of every window: Qt's "Fusion" style and one of two colour themes (1 dark, any other
// value light), each a palette and one application style sheet. GUI thread only.
namespace workstation {

void setApplicationStyle();
// Replaces the application palette and the whole style sheet (also one read from a file).
void setTheme(int theme);
// Whether the desktop's physical horizontal resolution is above 120 dots per inch.
bool isHighDpi();

// The style sheet of a theme as setTheme sets it: its rules in order, joined by one blank.
QStringList themeRules(int theme);

// The rule builders; suffix is a selector suffix such as ":hover", or empty.
QString fontRule();
QString pushButtonRule(bool dark, const QString& suffix);
QString toolButtonRule(bool dark, const QString& suffix);
QString textFieldRule(bool dark, const QString& suffix);
QString searchFieldRule(bool dark, const QString& suffix);
QString roundToolButtonRule(bool dark, const QString& suffix);
QString scrollBarRule(bool dark, const QString& suffix);
QString scrollBarHandleRule(bool dark, const QString& suffix);
QStringList scrollBarSizeRules(int sliderThickness);
QString splitterHandleRule(bool dark, const QString& suffix, int handleSize);
QStringList fixedRules(bool dark);

} // namespace workstation
