#include "SegmentedVideo.h"

#include "ChildProcess.h"
#include "EncodedVideo.h"
#include "RecordedMedia.h"
#include "ToolCache.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pictures per group: the video packets between key packets of the transport stream.
QList<int> groupSizes(const QString& source, QString* error)
{
    const ChildResult probed = ToolCache::run(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", source });
    QList<int> sizes;
    if (probed.exitCode != 0) {
        *error = QStringLiteral("ffprobe failed: ") + probed.output;
        return sizes;
    }
    for (const QString& line : probed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('K')) || sizes.isEmpty())
            sizes.append(0);
        ++sizes.last();
    }
    return sizes;
}

} // namespace

QString SegmentedVideo::sdpFor(Codec codec, int frameRate)
{
    return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Recorded\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                          "a=rtpmap:96 %1/90000\r\na=framerate:%2\r\n")
        .arg(QLatin1String(codec == H264 ? "H264" : codec == MPEG2 ? "MP2V" : "MP4V-ES"))
        .arg(frameRate);
}

SegmentedVideo SegmentedVideo::make(const QString& directory, Codec codec, quint64 begin, int frames,
    const QStringList& encoder, int frameRate, QSize size)
{
    const QString source = directory + QStringLiteral("/source.ts");
    QString error;
    if (!EncodedVideo::make(
            source, EncodedVideo::testSource(size, frameRate, frames) + encoder + QStringList { "-f", "mpegts" }, &error)) {
        SegmentedVideo failed;
        failed.error = error;
        return failed;
    }
    return cut(directory, source, codec, begin, frameRate);
}

SegmentedVideo SegmentedVideo::cut(
    const QString& directory, const QString& source, Codec codec, quint64 begin, int frameRate)
{
    SegmentedVideo video;
    video.source = source;
    const QString unitDir = directory + QStringLiteral("/units-%1").arg(begin);
    QDir().mkpath(unitDir);
    const ChildResult segmented = runChild(QStringLiteral("ffmpeg"),
        { "-nostdin", "-v", "error", "-y", "-i", source, "-map", "0:v:0", "-c", "copy", "-f", "segment",
            "-segment_time", "0.01", "-segment_format", codec == H264 ? "h264" : codec == MPEG2 ? "mpeg2video" : "m4v",
            unitDir + QStringLiteral("/u%03d.es") });
    if (segmented.exitCode != 0) {
        video.error = QStringLiteral("ffmpeg segment failed: ") + segmented.output;
        return video;
    }
    video.pictures = groupSizes(source, &video.error);
    if (!video.error.isEmpty())
        return video;
    const QStringList files = QDir(unitDir).entryList({ "u*.es" }, QDir::Files, QDir::Name);
    if (files.size() != video.pictures.size()) {
        video.error = QStringLiteral("%1 segments for %2 groups").arg(files.size()).arg(video.pictures.size());
        return video;
    }
    video.sdp = sdpFor(codec, frameRate);
    int picture = 0;
    for (int i = 0; i < files.size(); ++i) {
        SimulatedUnit unit;
        unit.sdp = video.sdp;
        unit.begin = begin + RecordedMedia::rawDuration(quint64(picture), quint64(frameRate));
        picture += video.pictures[i];
        unit.end = begin + RecordedMedia::rawDuration(quint64(picture), quint64(frameRate));
        unit.data = readAll(unitDir + QLatin1Char('/') + files[i]);
        video.units.append(unit);
    }
    video.md5s = EncodedVideo::frameMd5(source, &video.error);
    return video;
}
