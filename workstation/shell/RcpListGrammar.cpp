/*
 * Takes apart the list arguments of commands and checks the names in them. Text is cut into brace
 * groups, each group can be opened for its content, and stream ids or channel names are then
 * judged as whole sets. An unknown name comes back to the client in a report built from the reply
 * constants.
 */
#include "shell/RcpListGrammar.h"

#include "shell/RcpReplies.h"
#include "streams/RecordedStreamId.h"

#include "ConfigKey.h"
#include "UserContext.h"

#include <QList>

#include <algorithm>

namespace workstation::rcp {

QStringList splitBraceGroups(const QString& argument)
{
    QStringList items;
    int depth = 0;
    int start = 0;
    for (int i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            // Depth 0 and 1 both end the item, so a stray "}" cannot make depth negative. In
            // "{C{D}}" the first "}" meets depth 2 and only lowers it; the second ends the item.
            if (depth < 2) {
                items.append(argument.mid(start, i + 1 - start).trimmed());
                start = i + 1;
                depth = 0;
            } else {
                --depth;
            }
        }
    }
    return items;
}

bool braceContent(const QString& item, QString* content)
{
    const int open = item.indexOf(QLatin1Char('{'));
    // A false return leaves *content untouched. For "3{B}" open is 1, and the mid() below takes
    // one character from index 2: "B".
    if (open < 0 || item.indexOf(QLatin1Char('{'), open + 1) >= 0)
        return false;
    *content = item.mid(open + 1, item.size() - 1 - (open + 1));
    return true;
}

bool mixesLiveAndRecorded(const QStringList& streams)
{
    bool recorded = false;
    bool live = false;
    for (const QString& stream : streams)
        (matchRecordedStreamId(stream) ? recorded : live) = true;
    return recorded && live;
}

QSet<QString> knownChannelNames(const QString& subtree)
{
    QList<ConfigKey> keys;
    ConfigKey(subtree + QLatin1Char('/') + *UserContext::getInstance()).getSubKeys(&keys);
    QSet<QString> names;
    for (const ConfigKey& key : qAsConst(keys)) {
        const QString name = key.getName();
        // The added quotes are part of each entry, so a name looked up in this set must carry them
        // too.
        if (!name.isEmpty())
            names.insert(QLatin1Char('"') + name + QLatin1Char('"'));
    }
    return names;
}

QStringList invalidNameReport(const QSet<QString>& names)
{
    QStringList sorted;
    for (const QString& name : names) {
        if (!name.isEmpty())
            sorted.append(name);
    }
    // QSet iterates in no defined order. The sort compares code units, so "B" comes before "a".
    std::sort(sorted.begin(), sorted.end());
    return QStringList{ invalidNameList } + sorted + QStringList{ endOfList };
}

} // namespace workstation::rcp
