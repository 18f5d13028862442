#pragma once

#include <QString>
#include <QStringList>

class PlaybackInfo;

namespace workstation {

// Where a stream's material comes from, by the suffix of its id.
enum StreamSource
{
    SourceLive = 0,
    SourceCentral = 1, // "(S)": the central recording servers
    SourceLocal = 2, // "(L)": the private local record server
};

// Splits a stream id into its bare id and its source: "cam7(S)" gives cam7 and SourceCentral,
// "cam7 (l)" cam7 and SourceLocal, "cam7" itself and SourceLive.
int parseStreamSource(const QString& id, QString* bareId);

// The id without any "(S)" and "(L)" in either case, trimmed.
QString removeSourceMarkers(const QString& stream);

// The track numbers of a recorded stream, as its directory lists them.
struct StreamTracks
{
    QStringList video;
    QStringList audio;
};

// The tracks of the bare id among the directory's entries ("name/kind:number").
StreamTracks getStreamTracks(const PlaybackInfo* info, const QString& bareId);

} // namespace workstation
