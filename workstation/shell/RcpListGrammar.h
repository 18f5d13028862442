#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The list arguments that several command families share. Pure functions but knownChannelNames,
// which reads the configuration tree.
namespace workstation::rcp {

// Items of a brace-group list: each runs from the end of the previous item up to a "}" that
// closes depth 1 (or stands at depth 0), trimmed. Text after the last such "}" is ignored.
// "{A} 3{B}{C{D}}" gives "{A}", "3{B}", "{C{D}}".
QStringList splitBraceGroups(const QString& argument);

// The text after the item's first "{" up to its last character; false when the item has no "{"
// or a second one after the first.
bool braceContent(const QString& item, QString* content);

// Whether the stream ids hold both live and recorded ones, which no group may.
bool mixesLiveAndRecorded(const QStringList& streams);

// The sub-key names of "<subtree>/<user context>" in the configuration tree, each in double
// quotes; empty names left out.
QSet<QString> knownChannelNames(const QString& subtree);

// "292 INVALIDNAMELIST", each non-empty name on a line of its own (sorted, so that every client
// sees one order), "299 ENDOFPARAMETERLIST".
QStringList invalidNameReport(const QSet<QString>& names);

} // namespace workstation::rcp
