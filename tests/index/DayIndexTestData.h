#pragma once

// Day directories for the per-day index and tag tests: times by day and hour, and the names and
// listings that date(1) and ls(1) give for them.

#include "IndexTestData.h"
#include "OwnedProcess.h"

#include <QStringList>

// A time of day n after the recording day of sec() (2024-02-29, UTC).
inline NTPTimestamp at(int day, int hour, int minute = 0, int second = 0)
{
    return sec(quint64(day) * 86400 + quint64(hour) * 3600 + quint64(minute) * 60 + quint64(second));
}

// The standard output of a program; empty when it did not end successfully.
inline QByteArray programOutput(const QString& program, const QStringList& arguments)
{
    OwnedProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

// The UTC date of the time as date(1) prints it, with the suffix.
inline QString dateName(const NTPTimestamp& time, const char* suffix)
{
    const quint64 unixSeconds = (time.toHostByteOrder() >> 32) - 2208988800ULL;
    return QString::fromLatin1(
               programOutput(QStringLiteral("date"), { "-u", "-d", "@" + QString::number(unixSeconds), "+%Y%m%d" })
                   .trimmed())
        + QLatin1String(suffix);
}

// The names ls(1) shows in the directory that end in the suffix (not a journal beside an open
// transaction), in its order.
inline QStringList lsNames(const QString& directory, const char* suffix = ".idx")
{
    const QString text = QString::fromLocal8Bit(programOutput(QStringLiteral("ls"), { "-1", directory }));
    QStringList names;
    for (const QString& name : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (name.endsWith(QLatin1String(suffix)))
            names << name;
    return names;
}
