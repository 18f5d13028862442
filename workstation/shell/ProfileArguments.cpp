/*
 * Parses the list arguments of the profile commands into channels, groups and state entries. A
 * list is cut by splitBraceGroups() and read group by group; the first bad group ends the reading
 * and its refusal text is passed straight up. The channel readers put a placeholder at index 0 and
 * the identity readers search the lists built that way, so the channels must be read before the
 * identities. Index 0 thereby doubles as the answer for an unknown name.
 */
#include "shell/ProfileArguments.h"

#include "shell/RcpListGrammar.h"
#include "shell/RcpReplies.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace workstation::rcp {

namespace {

constexpr size_t kRadioEntries = 8;
constexpr size_t kAnnouncementEntries = 6;
constexpr int kDefaultSplit = 15;

// The pattern in readChannelItem() lets tokens such as "*" or "1-2" through; they become 0 here
// instead of refusing the item.
int numberOrZero(const QString& token)
{
    bool ok = false;
    const int value = token.toInt(&ok);
    return ok ? value : 0;
}

// One state entry per brace group of an identity list, from the lookup of its content, padded
// with {0, 0, 1} to the minimum; the 402 of the first group without exactly one "{".
template <typename Lookup>
QString readIdentities(const QString& argument, size_t minimum, std::vector<ChannelState>* states, Lookup lookup)
{
    // Collected locally, so a refused argument leaves *states untouched.
    std::vector<ChannelState> read;
    for (const QString& item : splitBraceGroups(argument)) {
        QString content;
        if (!braceContent(item, &content))
            return badArguments;
        read.push_back(lookup(content));
    }
    // Three groups with a minimum of 8 get five filler entries; more groups than the minimum are
    // all kept. Entries already in *states do not count.
    while (read.size() < minimum)
        read.push_back(ChannelState{ 0, 0, 1 });
    states->insert(states->end(), read.begin(), read.end());
    return QString();
}

// Appends one channel per brace group.
QString appendChannelItems(const QString& argument, QList<ChannelName>* channels)
{
    // Groups ahead of a refused one are already appended, so after an error the list is partly
    // filled.
    for (const QString& item : splitBraceGroups(argument)) {
        ChannelName channel;
        const QString error = readChannelItem(item, &channel);
        if (!error.isEmpty())
            return error;
        channels->append(channel);
    }
    return QString();
}

// The split before a group's "{": blank means 15.
QString readGroupSplit(const QString& text, int* split)
{
    if (text.trimmed().isEmpty()) {
        *split = kDefaultSplit;
        return QString();
    }
    bool ok = false;
    *split = text.toInt(&ok);
    if (!ok)
        return badArguments;
    return *split >= 0 && *split <= 15 ? QString() : outOfRange;
}

} // namespace

ChannelName placeholderChannel()
{
    return ChannelName{ QString(), kDefaultSplit, 0 };
}

QString readChannelItem(const QString& item, ChannelName* channel)
{
    // The name part is greedy and runs to the last "}", and the dot option lets it contain line
    // breaks.
    static const QRegularExpression pattern(QStringLiteral("\\A([\\d*\\s\\-]*)\\{(.*)\\}\\s*\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(item);
    if (!match.hasMatch())
        return badArguments;
    // For "7 -5 { Tower }" the numbers are "7" and "-5" and the name is "Tower"; a third number
    // would be ignored.
    const QStringList numbers = match.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const int split = numbers.size() > 0 ? numberOrZero(numbers.at(0)) : kDefaultSplit;
    const int volume = numbers.size() > 1 ? numberOrZero(numbers.at(1)) : 0;
    // Checked before *channel is written, so a refused item leaves it unchanged.
    if (split < 0 || split > 15 || volume < -50 || volume > 20)
        return outOfRange;
    *channel = ChannelName{ match.captured(2).trimmed(), split, volume };
    return QString();
}

QString readSumAssignment(const QString& argument, int* side)
{
    if (argument == QLatin1String("-")) {
        *side = 2;
        return QString();
    }
    bool ok = false;
    const int assignment = argument.toInt(&ok);
    if (!ok)
        return badArguments;
    // The argument counts the ears the other way round from *side: 1 becomes 2 and 2 becomes 1.
    if (assignment != 1 && assignment != 2)
        return outOfRange;
    *side = assignment == 1 ? 2 : 1;
    return QString();
}

QString readStateList(const QString& argument, int sumSide, std::vector<ChannelState>* states)
{
    // Empty parts are kept, so a double blank among the tokens read yields one that is no number
    // and refuses the list.
    const QStringList tokens = argument.split(QLatin1Char(' '));
    // With sumSide 2 the codes "1 3 3 4" pass, as only the 4 takes the sum ear; "1 2 4" is refused
    // at the 4, because the 2 already took it.
    const int sumEarCode = sumSide == 1 ? 3 : 2;
    // Surplus tokens are not even parsed, and entries without a token keep their state.
    const size_t count = std::min(size_t(tokens.size()), states->size());
    bool sumTaken = false;
    // States are written as the loop goes, so a refusal at a later token leaves the earlier
    // entries changed.
    for (size_t i = 0; i < count; ++i) {
        bool ok = false;
        const int code = tokens.at(int(i)).toInt(&ok);
        if (!ok)
            return badArguments;
        if (code < 1 || code > 4)
            return outOfRange;
        if (code == sumEarCode || code == 4) {
            // Only one channel may use the sum ear.
            if (sumTaken)
                return badArguments;
            sumTaken = true;
        }
        (*states)[i].earState = code;
    }
    return QString();
}

QString readRadioChannels(const QString& argument, QList<ChannelName>* names)
{
    // Lands at index 0 only if the caller passes an empty list; the real channels then count from
    // 1.
    names->append(placeholderChannel());
    return appendChannelItems(argument, names);
}

QString readRadioIdentities(const QString& argument, const QList<ChannelName>& names,
    std::vector<ChannelState>* states)
{
    return readIdentities(argument, kRadioEntries, states, [&](const QString& identity) {
        for (int i = 0; i < names.size(); ++i) {
            if (names.at(i).name == identity)
                return ChannelState{ i, 0, 1 };
        }
        return ChannelState{ 0, 0, 1 };
    });
}

QString readAnnouncementGroups(const QString& argument, QList<AnnouncementGroup>* groups)
{
    groups->append(AnnouncementGroup{ placeholderChannel(), { placeholderChannel() } });
    for (const QString& item : splitBraceGroups(argument)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        AnnouncementGroup group;
        if (parts.size() == 1) {
            ChannelName channel;
            const QString error = readChannelItem(parts.at(0), &channel);
            if (!error.isEmpty())
                return error;
            // A plain channel becomes entry 0 of a group named by the placeholder, so the identity
            // lookup finds it like any group entry.
            group = AnnouncementGroup{ placeholderChannel(), { channel } };
        } else {
            // For "10{Alerts:{North}{South}}" the head is "10{Alerts" and the body is
            // "{North}{South}}".
            const QString& head = parts.at(0);
            const int open = head.indexOf(QLatin1Char('{'));
            if (open < 0)
                return badArguments;
            int split = kDefaultSplit;
            QString error = readGroupSplit(head.left(open), &split);
            if (!error.isEmpty())
                return error;
            group.name = ChannelName{ head.mid(open + 1), split, 0 };
            // The group is its own entry 0, so its name is found as { g, 0, 1 } and its member
            // channels start at entry 1.
            group.channels.append(group.name);
            const QString& body = parts.at(1);
            // Cuts the closing brace of the outer group, turning "{North}{South}}" into
            // "{North}{South}".
            error = appendChannelItems(body.left(body.size() - 1), &group.channels);
            if (!error.isEmpty())
                return error;
        }
        groups->append(group);
    }
    return QString();
}

QString readAnnouncementIdentities(const QString& argument, const QList<AnnouncementGroup>& groups,
    std::vector<ChannelState>* states)
{
    return readIdentities(argument, kAnnouncementEntries, states, [&](const QString& identity) {
        for (int g = 0; g < groups.size(); ++g) {
            const QList<ChannelName>& entries = groups.at(g).channels;
            for (int e = 0; e < entries.size(); ++e) {
                if (entries.at(e).name == identity)
                    return ChannelState{ g, e, 1 };
            }
        }
        return ChannelState{ 0, 0, 1 };
    });
}

} // namespace workstation::rcp
