#pragma once

#include "PlaybackServerSimulator.h"

#include <QSize>

// Recorded material for the playback simulator, made by ffmpeg from its test sources and cut into
// units the way a recording server stores them. Unit times are raw NTP values counted from begin.
//
//     QTemporaryDir dir;
//     const RecordedMedia video = RecordedMedia::h264(dir.path(), t0, 2.0);
//     ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
//     server.addStream("Cam1/video:0", video.units);
struct RecordedMedia
{
    QString sdp; // the description every unit carries
    QList<SimulatedUnit> units; // in time order; their bytes joined are the file
    QByteArray file; // what ffmpeg wrote
    QString error; // empty on success

    // H.264 (Annex B, no B-frames, a key frame every keyInterval pictures) of a test picture.
    // One unit per access unit, as ffprobe delimits them, or per group of pictures when wholeGops.
    static RecordedMedia h264(const QString& directory, quint64 begin, double seconds, int frameRate = 25,
        int keyInterval = 25, bool wholeGops = false, QSize size = QSize(160, 120));
    // MPEG-4 visual ("mpeg4", SDP "MP4V-ES") or MPEG-2 video ("mpeg2video", SDP "MP2V") elementary
    // stream of a test picture, one unit per frame, with a=framerate in the description.
    static RecordedMedia elementaryVideo(const QString& directory, quint64 begin, double seconds,
        const QString& codec, int frameRate = 25, int keyInterval = 25);
    // G.711 A-law at 8 kHz of a tone (440 Hz unless given), in blocks of blockMs milliseconds.
    static RecordedMedia alaw(
        const QString& directory, quint64 begin, double seconds, int blockMs = 200, int frequency = 440);
    // MPEG-1 layer 2 at 48 kHz mono of a tone, in units of whole frames (1152 samples, 24 ms) that
    // last about unitMs milliseconds each; the description names it "MPA/90000".
    static RecordedMedia mp2(const QString& directory, quint64 begin, double seconds, int unitMs, int frequency);
    // AAC (ADTS) at 48 kHz mono of a tone, in units of whole frames (1024 samples) that last about
    // unitMs milliseconds each; the description names it "AAC/48000".
    static RecordedMedia aac(const QString& directory, quint64 begin, double seconds, int unitMs, int frequency = 440);

    // Raw NTP duration of n / d seconds.
    static quint64 rawDuration(quint64 n, quint64 d);
};
