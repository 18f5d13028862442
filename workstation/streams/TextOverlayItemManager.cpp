/*
 * Turns the settings' template groups into overlay items and keeps them in a map by name, each
 * with a visible flag and a text that starts out unset. Text and visibility are changed
 * independently, and getVisibleItems joins the two: a template is drawn once it has both. Nothing
 * here redraws, so whoever changes a template must fetch the visible items again and hand them to
 * the view.
 */
#include "streams/TextOverlayItemManager.h"

#include "widgets/workstationhelpers.h"

#include <QSettings>

#include <string>

namespace {

const QString kGroup = QStringLiteral("TextOverlayTemplates");

// A weight that is not in the table, a misspelt one included, counts as normal.
ZOP_FONT_WEIGHT fontWeight(const QString& text)
{
    static const struct
    {
        const char* name;
        ZOP_FONT_WEIGHT weight;
    } kWeights[] = {
        { "light", ZOP_FONT_WEIGHT_LIGHT },
        { "demibold", ZOP_FONT_WEIGHT_DEMIBOLD },
        { "bold", ZOP_FONT_WEIGHT_BOLD },
        { "black", ZOP_FONT_WEIGHT_BLACK },
    };
    for (const auto& entry : kWeights)
        if (text.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.weight;
    return ZOP_FONT_WEIGHT_NORMAL;
}

// Reads one template group (the current group of settings) into an item named name.
TextOverlayTemplate readTemplate(QSettings* settings, const QString& name, const QString& defaultFamily)
{
    TextOverlayTemplate entry;
    ZopTextOverlayItem& item = entry.item;
    item.setId(name.toStdWString().c_str());
    item.margin.top = settings->value(QStringLiteral("margin/top"), 0).toInt();
    item.margin.left = settings->value(QStringLiteral("margin/left"), 0).toInt();
    item.margin.right = settings->value(QStringLiteral("margin/right"), 0).toInt();
    item.margin.bottom = settings->value(QStringLiteral("margin/bottom"), 0).toInt();
    item.x = settings->value(QStringLiteral("posX"), 0.0).toDouble();
    item.y = settings->value(QStringLiteral("posY"), 0.0).toDouble();
    item.width = settings->value(QStringLiteral("width"), 1.0).toDouble();
    // Two defaults work together: the text "#ffffffff" stands in for a missing key, the numeric
    // fallback for a value that is there but malformed. They should stay the same colour; the same
    // holds for the background below.
    item.textColor = TextOverlayItemManager::parseColour(
        settings->value(QStringLiteral("clrText"), QStringLiteral("#ffffffff")).toString(), 0xFFFFFFFFu);
    item.backColor = TextOverlayItemManager::parseColour(
        settings->value(QStringLiteral("clrBack"), QStringLiteral("#80000000")).toString(), 0x80000000u);
    item.wordWrap = settings->value(QStringLiteral("wordbreak"), true).toBool();
    item.alignment = qint32(
        TextOverlayItemManager::parseCNumber(settings->value(QStringLiteral("alignFlags"), QStringLiteral("0x9")).toString()));
    QString family = settings->value(QStringLiteral("font/family"), QStringLiteral("Default")).toString();
    if (family.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0)
        family = defaultFamily;
    const ZOP_FONT_WEIGHT weight = fontWeight(settings->value(QStringLiteral("font/weight"), QStringLiteral("normal")).toString());
    const double relHeight = settings->value(QStringLiteral("font/relHeight"), 0.1).toDouble();
    const double pointSize = settings->value(QStringLiteral("font/ptSize"), 0.0).toDouble();
    item.shadowWidth = settings->value(QStringLiteral("font/shadowWidth"), 0).toInt();
    const bool italic = settings->value(QStringLiteral("font/italic"), false).toBool();
    const bool underline = settings->value(QStringLiteral("font/underline"), false).toBool();
    item.font = ZopFontDescr(family.toStdWString().c_str(), relHeight, weight, italic, underline);
    // The relative height given to the font above stays in force unless the settings hold a
    // positive point size; the default of 0 means none was set.
    if (pointSize > 0)
        item.font.setPointSize(pointSize);
    entry.visible = settings->value(QStringLiteral("initiallyVisible"), false).toBool();
    return entry;
}

} // namespace

TextOverlayItemManager::TextOverlayItemManager(const QString& defaultFontFamily)
    : m_defaultFontFamily(defaultFontFamily)
{
    load();
}

void TextOverlayItemManager::load()
{
    m_templates.clear();
    QSettings* settings = getSettings();
    // Each beginGroup needs its endGroup, as the keys are resolved against the current group.
    // childGroups is read here, before a template's own group is entered, so it lists the template
    // names.
    settings->beginGroup(kGroup);
    const QStringList names = settings->childGroups();
    for (const QString& name : names) {
        settings->beginGroup(name);
        m_templates.insert(name, readTemplate(settings, name, m_defaultFontFamily));
        settings->endGroup();
    }
    settings->endGroup();
}

ZOL_ArgbColor TextOverlayItemManager::parseColour(const QString& text, ZOL_ArgbColor fallback)
{
    if (!text.startsWith(QLatin1Char('#')))
        return fallback;
    // The check is on the decoded size: "#80000000" gives four bytes and passes, "#ff0000" gives
    // three and takes the fallback.
    const QByteArray bytes = QByteArray::fromHex(text.mid(1).toLatin1());
    if (bytes.size() != 4)
        return fallback;
    ZOL_ArgbColor colour = 0;
    // The first byte ends up highest: 80 00 00 00 becomes 0x80000000. Without the quint8 cast a
    // byte from 0x80 up would be sign-extended where char is signed, and would set all the bits
    // above it.
    for (const char byte : bytes)
        colour = (colour << 8) | quint8(byte);
    return colour;
}

unsigned TextOverlayItemManager::parseCNumber(const QString& text)
{
    bool ok = false;
    // Base 0 lets the prefix choose the base: "0x9" gives 9, "010" gives 8 and "10" gives 10. A
    // negative or too large number fails the conversion and ends as 0.
    const unsigned value = text.toUInt(&ok, 0);
    return ok ? value : 0;
}

bool TextOverlayItemManager::hasTemplate(const QString& name) const
{
    return m_templates.contains(name);
}

void TextOverlayItemManager::clearAllTexts()
{
    // The visible flags stay as they are, so a shown template is drawn again as soon as it gets a
    // new text.
    for (TextOverlayTemplate& entry : m_templates)
        entry.item.setText(nullptr);
}

bool TextOverlayItemManager::setVisible(const QString& ovlTemplate, bool visible)
{
    // Succeeds even when no template is loaded, so showItem and hideItem do not warn about "*".
    if (ovlTemplate == QLatin1String("*")) {
        for (TextOverlayTemplate& entry : m_templates)
            entry.visible = visible;
        return true;
    }
    const auto found = m_templates.find(ovlTemplate);
    if (found == m_templates.end())
        return false;
    found->visible = visible;
    return true;
}

void TextOverlayItemManager::showItem(const QString& ovlTemplate)
{
    if (!setVisible(ovlTemplate, true))
        qWarning("TextOverlayItemManager::showItem(): no such template defined: %s", ovlTemplate.toLocal8Bit().constData());
}

void TextOverlayItemManager::hideItem(const QString& ovlTemplate)
{
    if (!setVisible(ovlTemplate, false))
        qWarning("TextOverlayItemManager::hideItem(): nosuch template defined: %s", ovlTemplate.toLocal8Bit().constData());
}

void TextOverlayItemManager::setItemText(const QString& ovlTemplate, const QString& itemText)
{
    const auto found = m_templates.find(ovlTemplate);
    if (found == m_templates.end()) {
        qWarning("TextOverlayItemManager::setItemText(): no such template defined: %s",
            ovlTemplate.toLocal8Bit().constData());
        return;
    }
    // An empty text is stored as null because getVisibleItems takes a null text as the sign to
    // leave the item out. The temporary wide string lives until the call returns.
    found->item.setText(itemText.isEmpty() ? nullptr : itemText.toStdWString().c_str());
}

void TextOverlayItemManager::getVisibleItems(std::vector<ZopTextOverlayItem>* items) const
{
    items->clear();
    for (const TextOverlayTemplate& entry : m_templates)
        if (entry.visible && entry.item.getText())
            items->push_back(entry.item);
}
