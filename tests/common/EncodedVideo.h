#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// Compressed video made by ffmpeg and cut into packets by libavformat, with ffmpeg's and ffprobe's
// view of it as the oracle of the decoder and encoder tests.
//
//     QTemporaryDir dir;
//     QString error;
//     const QString file = dir.filePath("in.h264");
//     ASSERT_TRUE(EncodedVideo::make(file, EncodedVideo::testSource(QSize(320, 240), 25, 50)
//         + QStringList { "-c:v", "libx264", "-bf", "2" }, &error)) << qPrintable(error);
//     const EncodedVideo::Packets units = EncodedVideo::packets(file, &error);
//     const QStringList md5 = EncodedVideo::frameMd5(file, &error);
namespace EncodedVideo {

// The packets of a file's first video stream, as av_read_frame cuts them. Length-prefixed H.264
// (MP4, Matroska) comes as Annex B without the parameter sets of the stream header.
struct Packets
{
    QList<QByteArray> data;
    QList<qint64> pts; // in the stream's time base; AV_NOPTS_VALUE where none
    QList<bool> key;
    QByteArray extradata;
    int timeBaseNum = 0;
    int timeBaseDen = 1;
};

// Input arguments of the lavfi source "testsrc2" with that many frames.
QStringList testSource(QSize size, int rate, int frames);

// ffmpeg -nostdin -y <arguments> <path>; false with ffmpeg's output in error.
bool make(const QString& path, const QStringList& arguments, QString* error);

// Empty data and the reason in error when the file cannot be read.
Packets packets(const QString& path, QString* error);

// The MD5 of every picture ffmpeg decodes from the file as yuv420p ("-f framemd5"), in order.
QStringList frameMd5(const QString& path, QString* error);

// ffprobe -v error <arguments> -of csv=p=0 <path>, one entry per output line.
QStringList probe(const QString& path, const QStringList& arguments, QString* error);

// The session description of ffmpeg's RTP muxer for the file's video stream (copied, not
// re-encoded), sent towards a free loopback port.
QString rtpSdp(const QString& path, QString* error);

// The JPEG picture with its frame header (the first SOF0, SOF1 or SOF2 segment) saying another
// size; the scan is left as it is. Empty when the picture has no such header.
QByteArray withJpegSize(const QByteArray& jpeg, int width, int height);

} // namespace EncodedVideo
