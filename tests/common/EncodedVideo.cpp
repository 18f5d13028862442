/*
 * Makes test video by running ffmpeg and reads it back through libavformat for the packets, and
 * through the text output of ffmpeg and ffprobe for the expected values. Tool runs go through
 * ToolCache::run, except in rtpSdp(), which starts ffmpeg directly. The functions that take an
 * error string write it only on failure and do not clear it on success. withJpegSize() stands
 * apart: it patches bytes in memory and runs no tool.
 */
#include "EncodedVideo.h"

#include "ChildProcess.h"
#include "ToolCache.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QUdpSocket>

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>

namespace {

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// An empty list alone does not prove a failure, since a successful run that prints nothing gives
// one too; only error tells them apart.
QStringList runTool(const QString& program, const QStringList& arguments, QString* error)
{
    const ChildResult run = ToolCache::run(program, arguments);
    if (!run.finished || run.exitCode != 0) {
        *error = QStringLiteral("%1 %2 failed: %3").arg(program, arguments.join(' '), run.output);
        return {};
    }
    return run.output.split('\n', Qt::SkipEmptyParts);
}

// avcC: the length of the NAL length fields is in the low two bits of byte 4.
int nalLengthSize(const QByteArray& extradata)
{
    // 0 means that this is no avcC record (its first byte, the version, is 1), and packets() then
    // leaves the packet bytes as they are.
    if (extradata.size() < 7 || extradata.at(0) != 1)
        return 0;
    // The field holds the length minus one: a byte 4 of 0xFF has 3 in its low bits, so the length
    // fields take 4 bytes.
    return (extradata.at(4) & 3) + 1;
}

// Replaces each big-endian length field by a four-byte start code: with lengthSize 4, 00 00 00 02
// 65 88 becomes 00 00 00 01 65 88. lengthSize must be above 0, or the loop would not advance on an
// empty packet; packets() checks that before the call.
QByteArray toAnnexB(const QByteArray& packet, int lengthSize)
{
    QByteArray out;
    int at = 0;
    while (at + lengthSize <= packet.size()) {
        quint32 length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = length << 8 | quint8(packet.at(at + i));
        at += lengthSize;
        out.append("\x00\x00\x00\x01", 4);
        out.append(packet.mid(at, int(length)));
        at += int(length);
    }
    return out;
}

struct FormatCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

} // namespace

namespace EncodedVideo {

QStringList testSource(QSize size, int rate, int frames)
{
    return { "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=%2").arg(sizeText(size)).arg(rate),
        "-frames:v", QString::number(frames) };
}

bool make(const QString& path, const QStringList& arguments, QString* error)
{
    // A file left from an earlier run would otherwise pass the isFile() check below.
    QFile::remove(path);
    const ChildResult run = ToolCache::run(QStringLiteral("ffmpeg"),
        QStringList { "-nostdin", "-hide_banner", "-loglevel", "error", "-y" } + arguments + QStringList { path }, path);
    if (run.exitCode != 0 || !QFileInfo(path).isFile()) {
        *error = QStringLiteral("ffmpeg %1 %2 failed: %3").arg(arguments.join(' '), path, run.output);
        return false;
    }
    return true;
}

Packets packets(const QString& path, QString* error)
{
    Packets result;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        *error = "libavformat cannot open " + path;
        return result;
    }
    // Ownership starts only here, because avformat_open_input frees the context itself when it
    // fails.
    std::unique_ptr<AVFormatContext, FormatCloser> context(opened);
    // A failed stream analysis becomes -1, so that it shares the error branch with a file that has
    // no video stream.
    const int stream = avformat_find_stream_info(context.get(), nullptr) < 0
        ? -1
        : av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        *error = "no video stream in " + path;
        return result;
    }
    const AVStream* video = context->streams[stream];
    result.extradata = QByteArray(reinterpret_cast<const char*>(video->codecpar->extradata),
        video->codecpar->extradata_size);
    result.timeBaseNum = video->time_base.num;
    result.timeBaseDen = video->time_base.den;
    const int lengthSize = video->codecpar->codec_id == AV_CODEC_ID_H264 ? nalLengthSize(result.extradata) : 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context.get(), packet) >= 0) {
        if (packet->stream_index == stream) {
            // A deep copy: the packet's own buffer is gone after av_packet_unref below.
            const QByteArray data(reinterpret_cast<const char*>(packet->data), packet->size);
            result.data << (lengthSize > 0 ? toAnnexB(data, lengthSize) : data);
            result.pts << packet->pts;
            result.key << ((packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
        // Needed for packets of other streams too, since av_read_frame hands over a new reference
        // on each success.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}

QStringList frameMd5(const QString& path, QString* error)
{
    QStringList md5;
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the frame rate,
    // which would change the number of sums.
    const QStringList lines = runTool(QStringLiteral("ffmpeg"),
        { "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
            "-pix_fmt", "yuv420p", "-f", "framemd5", "-" },
        error);
    // Header lines start with '#'. In the others the sum is the last comma-separated field, padded
    // with a space that trimmed() removes.
    for (const QString& line : lines)
        if (!line.startsWith('#'))
            md5 << line.section(',', -1).trimmed();
    return md5;
}

QStringList probe(const QString& path, const QStringList& arguments, QString* error)
{
    return runTool(QStringLiteral("ffprobe"), QStringList { "-v", "error" } + arguments + QStringList { "-of", "csv=p=0", path },
        error);
}

QString rtpSdp(const QString& path, QString* error)
{
    const QString sdpPath = path + ".sdp";
    // The description is read below even after a failed run, so an old file would be taken for the
    // new one.
    QFile::remove(sdpPath);
    // The one packet goes to a socket held here, not to a port another test may have bound since.
    QUdpSocket sink;
    if (!sink.bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        *error = QStringLiteral("no loopback port for the packet");
        return QString();
    }
    const QString url = QStringLiteral("rtp://127.0.0.1:%1").arg(sink.localPort());
    // Not through the cache: the description is a second output, and the packet goes out.
    const ChildResult run = runChild(QStringLiteral("ffmpeg"),
        { "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-map", "0:v:0", "-c", "copy", "-frames:v",
            "1", "-f", "rtp", "-sdp_file", sdpPath, url });
    if (!run.finished || run.exitCode != 0)
        *error = QStringLiteral("ffmpeg failed: ") + run.output;
    QFile file(sdpPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error += " no session description";
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace EncodedVideo

QByteArray EncodedVideo::withJpegSize(const QByteArray& jpeg, int width, int height)
{
    // Segments after SOI: FF, the marker, a big-endian length that counts itself; a frame header
    // holds the precision, then the height and the width, 16 bits each.
    int at = 2;
    // The 9 bytes reach to the end of the width in a frame header: marker 2, length 2, precision
    // 1, height 2, width 2.
    while (at + 9 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            QByteArray patched = jpeg;
            uchar* header = reinterpret_cast<uchar*>(patched.data()) + at + 5;
            qToBigEndian<quint16>(quint16(height), header);
            qToBigEndian<quint16>(quint16(width), header + 2);
            return patched;
        }
        // The length leaves out the two marker bytes, hence the extra 2: a segment at offset 2
        // with length 16 is followed by one at offset 20.
        at += 2 + qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(jpeg.constData()) + at + 2);
    }
    return QByteArray();
}
