#pragma once

#include "PlaybackServerSimulator.h"

#include <QSize>
#include <QString>
#include <QStringList>

// Recorded video as the playback server serves it: one unit per group of pictures. ffmpeg
// encodes a test source into an MPEG-2 transport stream; its packets, read with libavformat, are
// cut at every key packet as ffmpeg's segment muxer cuts them (-c copy -segment_time 0.01). Each
// unit spans its pictures at the frame rate; unit times are raw NTP values counted from begin.
//
//     QTemporaryDir dir;
//     const SegmentedVideo video = SegmentedVideo::make(dir.path(), SegmentedVideo::H264, t0, 3 * 25,
//         { "-c:v", "libx264", "-g", "25", "-bf", "2" });
//     ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
//     server.addStream("Cam1/video:0", video.units);
//     video.md5s: ffmpeg's framemd5 of the transport stream, in display order.
struct SegmentedVideo
{
    enum Codec
    {
        H264, // "a=rtpmap:96 H264/90000", segment format h264
        MPEG2, // "a=rtpmap:96 MP2V/90000", segment format mpeg2video
        MPEG4 // "a=rtpmap:96 MP4V-ES/90000", segment format m4v
    };

    QString sdp; // every unit's description (with "a=framerate:<rate>")
    QList<SimulatedUnit> units;
    QList<int> pictures; // pictures per unit
    QStringList md5s; // ffmpeg's framemd5 of the source, display order
    QString source; // the transport stream
    QString error; // empty on success

    // encoder: the video codec arguments (-c:v ... -g ...); frames of testsrc2 at the rate.
    static SegmentedVideo make(const QString& directory, Codec codec, quint64 begin, int frames,
        const QStringList& encoder, int frameRate = 25, QSize size = QSize(160, 120));
    // The transport stream of make, cut again (another begin, or after editing the file).
    static SegmentedVideo cut(const QString& source, Codec codec, quint64 begin, int frameRate = 25);
    static QString sdpFor(Codec codec, int frameRate);
};
