#pragma once

#include "NTPTimestamp.h"

#include <QString>
#include <QStringList>

// Small helpers of the playback script tests.

// The raw NTP value of a Unix time.
inline quint64 rawAt(double unixSeconds)
{
    return NTPTimestamp::fromUnixTime(unixSeconds).toHostByteOrder();
}

// One script line: the stream at normal speed with audio, from start to end (Unix seconds).
inline QString scriptLine(const char* stream, double start, double end)
{
    return QStringLiteral("{%1} 100 0 %2 %3 0\n").arg(QLatin1String(stream)).arg(start, 0, 'f', 3).arg(end, 0, 'f', 3);
}

// How many of the lines start with the prefix.
inline int countStartingWith(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}
