#pragma once

#include "ChildProcess.h"
#include "ToolCache.h"

#include <QMap>
#include <QString>
#include <QStringList>

// ffprobe's and ffmpeg's view of an export file. Everything the checks read comes from one
// ffprobe run per file (a start of ffprobe costs more than many an export it checks), kept by
// ToolCache under the file's bytes, so that each question after the first is a cache hit.
namespace ExportProbe {

// The file's entries, keys as ffprobe's flat writer prints them ("streams.stream.0.codec_name",
// "format.duration"), values unquoted; empty when ffprobe fails.
inline QMap<QString, QString> entries(const QString& path)
{
    const ChildResult probe = ToolCache::run("ffprobe",
        { "-v", "error", "-show_entries",
            "format=duration:stream=codec_type,codec_name,sample_rate,channels,start_time,duration", "-of", "flat",
            path });
    QMap<QString, QString> entries;
    if (!probe.finished || probe.exitCode != 0)
        return entries;
    for (const QString& line : probe.output.split('\n', Qt::SkipEmptyParts)) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            entries.insert(line.left(equals), line.mid(equals + 1).remove('"'));
    }
    return entries;
}

// Each stream's entries by name, in file order.
inline QList<QMap<QString, QString>> streams(const QString& path)
{
    const QMap<QString, QString> all = entries(path);
    QList<QMap<QString, QString>> streams;
    for (int i = 0; all.contains(QStringLiteral("streams.stream.%1.codec_type").arg(i)); ++i) {
        const QString prefix = QStringLiteral("streams.stream.%1.").arg(i);
        QMap<QString, QString> stream;
        for (auto it = all.lowerBound(prefix); it != all.end() && it.key().startsWith(prefix); ++it)
            stream.insert(it.key().mid(prefix.size()), it.value());
        streams << stream;
    }
    return streams;
}

// The values of "stream=<name>,..." of the streams the selector ("a" or "v") picks, one a line.
inline QString entry(const QString& path, const QString& selector, const QString& names)
{
    const QString type = selector == QLatin1String("a") ? QStringLiteral("audio") : QStringLiteral("video");
    QStringList values;
    for (const QMap<QString, QString>& stream : streams(path))
        if (stream.value("codec_type") == type)
            for (const QString& name : names.mid(names.indexOf('=') + 1).split(','))
                values << stream.value(name);
    return values.join('\n');
}

// The codec of every stream, in file order.
inline QStringList codecs(const QString& path)
{
    QStringList names;
    for (const QMap<QString, QString>& stream : streams(path))
        names << stream.value("codec_name");
    return names;
}

// The format's duration in seconds; -1 when ffprobe fails.
inline double duration(const QString& path)
{
    const QMap<QString, QString> all = entries(path);
    return all.contains("format.duration") ? all.value("format.duration").toDouble() : -1.0;
}

// What `ffmpeg -v error -i f -f null -` says; empty for a clean file.
inline QString decodeErrors(const QString& path)
{
    const ChildResult run = ToolCache::run("ffmpeg", { "-v", "error", "-i", path, "-f", "null", "-" });
    return run.exitCode == 0 ? run.output.trimmed() : QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.output);
}

} // namespace ExportProbe
