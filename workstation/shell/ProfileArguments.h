#pragma once

#include "widgets/channeltypes.h"

#include <QList>
#include <QString>

#include <vector>

// The list arguments of the radio and announcement profile commands. Each reader returns the
// reply that refuses the argument ("402 BAD ARGUMENTS" or "401 ARGUMENT OUT OF RANGE"), or an
// empty text when it was read; nothing is written anywhere else.
namespace workstation::rcp {

// The channel name of index 0 of every list: empty, split 15, volume 0.
ChannelName placeholderChannel();

// One brace group "([\d*\s\-]*)\{(.*)\}\s*": up to two numbers before the braces (split 0..15,
// default 15; volume -50..20 dB, default 0; a token that is no number counts as 0), the trimmed
// name inside.
QString readChannelItem(const QString& item, ChannelName* channel);

// The sum channel assignment: "-" or 1 the right ear, 2 the left; *side in SumChannel's
// numbering (1 left, 2 right).
QString readSumAssignment(const QString& argument, int* side);

// The state list over the entries: blank-separated codes 1..4 for the first entries; at most one
// of them on the sum ear of the side (3 on the left, 2 on the right, 4 on both).
QString readStateList(const QString& argument, int sumSide, std::vector<ChannelState>* states);

// The radio channel list: the placeholder, then one channel per brace group.
QString readRadioChannels(const QString& argument, QList<ChannelName>* names);
// One entry per brace group of the identity list, the first equal name selected (0 when none),
// padded to 8 entries.
QString readRadioIdentities(const QString& argument, const QList<ChannelName>& names,
    std::vector<ChannelState>* states);

// The announcement channel list: the placeholder group, then per brace group a plain channel or a
// group "[split]{name:{channel}...}" whose first entry is the group itself.
QString readAnnouncementGroups(const QString& argument, QList<AnnouncementGroup>* groups);
// One entry per brace group of the identity list: the first group and entry of that name (0, 0
// when none), padded to 6 entries.
QString readAnnouncementIdentities(const QString& argument, const QList<AnnouncementGroup>& groups,
    std::vector<ChannelState>* states);

} // namespace workstation::rcp
