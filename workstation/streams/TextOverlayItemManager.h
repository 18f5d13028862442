#pragma once

#include "videopresentation/ZopTextOverlayItem.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <vector>

// One overlay text template: where and how a text is drawn, its current text and whether it is
// shown.
struct TextOverlayTemplate
{
    ZopTextOverlayItem item; // id: the template name; text: none until set
    bool visible = false;
};

// The overlay text templates of the settings group "TextOverlayTemplates", loaded once by the
// constructor. Its owner changes texts and visibility, then draws getVisibleItems. GUI thread only.
class TextOverlayItemManager : public QObject
{
    Q_OBJECT

public:
    // defaultFontFamily stands in for the family "Default" (any case) of a template.
    explicit TextOverlayItemManager(const QString& defaultFontFamily);

    bool hasTemplate(const QString& name) const;
    // Replaces the vector's contents with copies of the shown items that have a text, in ascending
    // order of template name.
    void getVisibleItems(std::vector<ZopTextOverlayItem>* items) const;

    // "#" followed by four bytes in hexadecimal (AARRGGBB); anything else gives fallback.
    static ZOL_ArgbColor parseColour(const QString& text, ZOL_ArgbColor fallback);
    // A number in C notation ("0x" hexadecimal, leading "0" octal, else decimal); 0 when it is none.
    static unsigned parseCNumber(const QString& text);

public slots:
    void clearAllTexts();
    // "*" shows or hides every template.
    void showItem(const QString& ovlTemplate);
    void hideItem(const QString& ovlTemplate);
    // An empty text removes the template's text.
    void setItemText(const QString& ovlTemplate, const QString& itemText);

private:
    void load();
    // False when the name is neither "*" nor a template.
    bool setVisible(const QString& ovlTemplate, bool visible);

    QMap<QString, TextOverlayTemplate> m_templates;
    QString m_defaultFontFamily;
};
