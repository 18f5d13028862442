/*
 * Looks up display names by the id without its mark, and signals every change of the map.
 */
#include "streammapping.h"

// The first group is greedy, so only the last mark is split off: "cam(S)(L)" gives "cam(S)" and
// "(L)".
StreamMapping::StreamMapping()
    : m_idPattern(QStringLiteral("(.*)(\\([SL]\\))"), Qt::CaseInsensitive, QRegExp::RegExp)
{
}

QString StreamMapping::displayName(const QString& id) const
{
    if (id.isEmpty())
        return id;
    // exactMatch keeps the captures on the pattern, so a copy keeps this call const.
    QRegExp pattern(m_idPattern);
    QString base = id;
    QString suffix;
    if (pattern.exactMatch(id)) {
        base = pattern.cap(1);
        suffix = pattern.cap(2);
    }
    const auto found = m_mapping.constFind(base);
    if (found == m_mapping.constEnd())
        return id;
    // With "cam1" mapped to "North", "cam1(s)" becomes "North(s)".
    return found.value() + suffix;
}

void StreamMapping::defineMapping(const std::vector<std::pair<QString, QString>>& pairs)
{
    for (const auto& pair : pairs)
        m_mapping.insert(pair.first, pair.second);
    emit changed();
}

void StreamMapping::clear()
{
    m_mapping.clear();
    emit changed();
}
