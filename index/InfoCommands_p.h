// Private header: only this library and its tests include it.
#pragma once

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QDateTime>

#include <QString>
#include <QStringList>

// The information and protection commands of a playback client: their words, the error text of
// each failure and the arguments as they arrive (raw NTP values as unsigned decimal text, flags as
// Qt variant booleans, descriptions as Base64 of UTF-8).
namespace InfoCommands {

enum Command { GetStreamInfo, GetTimeline, GetProtectionList, SetProtection, DelProtection, DelTimespan, Unknown };

// The command of a word in any case.
Command command(const QString& word);
// The error text of a failed command; "unknown control command" for Unknown.
QString failureText(Command command);
// The debug line logged when a known command is served, with %1 and %2 open.
QString requestLog(Command command);

// Argument i as a raw NTP value; 0 when missing or not a number.
NTPTimestamp timeArgument(const QStringList& arguments, int i);
// Argument i as a Qt variant boolean; false when missing.
bool flagArgument(const QStringList& arguments, int i);
// The third argument decoded from Base64 and UTF-8 up to its first zero byte; null without it.
QString descriptionArgument(const QStringList& arguments);

// The part of [begin, end] that a "setprotection" stores: clipped to DayFiles::protectableDays of
// the track's index directory (logged when clipped); a span wholly outside becomes empty. A
// reversed range stays as it is, to be refused.
NTPRange protectionSpan(const QString& indexDirectory, const NTPTimestamp& begin, const NTPTimestamp& end,
    const QDateTime& nowUtc = QDateTime::currentDateTimeUtc());

} // namespace InfoCommands
