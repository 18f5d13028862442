/*
 * Separates a stream id from the suffix that names its source, and uses the bare id to pick the
 * stream's tracks from the playback directory's list.
 */
#include "streams/StreamSource.h"

#include "PlaybackInfo.h"

#include <QRegularExpression>

#include <utility>

namespace workstation {

int parseStreamSource(const QString& id, QString* bareId)
{
    // Whole-text matches; the marker may be followed by anything.
    static const QRegularExpression central(QRegularExpression::anchoredPattern(QStringLiteral("(.*)\\(([sS])\\).*")),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression local(QRegularExpression::anchoredPattern(QStringLiteral("(.*)\\(([lL])\\).*")),
        QRegularExpression::DotMatchesEverythingOption);
    // Central is tried first, so an id with both markers counts as central: "a(L)(S)" gives
    // SourceCentral and the bare id "a(L)".
    for (const auto& [pattern, source] : { std::make_pair(&central, SourceCentral), std::make_pair(&local, SourceLocal) }) {
        const QRegularExpressionMatch match = pattern->match(id);
        if (match.hasMatch()) {
            *bareId = match.captured(1).trimmed();
            return source;
        }
    }
    *bareId = id;
    return SourceLive;
}

QString removeSourceMarkers(const QString& stream)
{
    QString bare = stream;
    // Cuts the marker out wherever it stands and keeps the text behind it: "a(S)b" becomes "ab",
    // where parseStreamSource gives "a".
    bare.remove(QStringLiteral("(S)"), Qt::CaseInsensitive);
    bare.remove(QStringLiteral("(L)"), Qt::CaseInsensitive);
    return bare.trimmed();
}

StreamTracks getStreamTracks(const PlaybackInfo* info, const QString& bareId)
{
    StreamTracks tracks;
    QStringList entries;
    info->getStreamList(entries);
    for (const QString& entry : qAsConst(entries)) {
        const QStringList parts = entry.split(QLatin1Char('/'));
        // The entry's name is trimmed but bareId is compared as given, so it has to come in
        // trimmed. "cam7/video:3" passes for "cam7" and adds "3" to the video tracks.
        if (parts.size() < 2 || parts.first().trimmed() != bareId)
            continue;
        const QStringList track = parts.at(1).split(QLatin1Char(':'));
        if (track.size() < 2)
            continue;
        if (track.first().contains(QLatin1String("audio"), Qt::CaseInsensitive))
            tracks.audio.append(track.at(1));
        else if (track.first().contains(QLatin1String("video"), Qt::CaseInsensitive))
            tracks.video.append(track.at(1));
    }
    return tracks;
}

} // namespace workstation
