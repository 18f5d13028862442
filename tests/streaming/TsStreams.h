#pragma once

#include "streaming/TsParseUtils.h"

#include "EncodedVideo.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Transport stream files of the tests, read whole, and their table packets.
namespace TsStreams {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first packet of the PID in the stream; empty when there is none.
inline QByteArray firstPacketOf(const QByteArray& ts, int pid)
{
    for (int at = 0; at + 188 <= ts.size(); at += 188)
        if (TsParseUtils::pid(reinterpret_cast<const uchar*>(ts.constData()) + at, 188) == pid)
            return ts.mid(at, 188);
    return QByteArray();
}

// The first video picture's PTS in 90 kHz units as ffprobe reads it; false with the reason in
// error.
inline bool firstVideoPts(const QString& path, quint32* pts, QString* error)
{
    const QStringList startTimes
        = EncodedVideo::probe(path, { "-select_streams", "v:0", "-show_entries", "stream=start_time" }, error);
    // Listed once for the stream and once in its program.
    if (startTimes.isEmpty())
        return false;
    *pts = quint32(qRound64(startTimes[0].section(',', 0, 0).toDouble() * 90000));
    return true;
}

// An MPEG-2 picture: picture header (type 1 I, 2 P, 3 B; temporal reference), picture coding
// extension (structure 1 top field, 2 bottom field, 3 frame), one slice of that many more bytes;
// the headers go in front.
inline QByteArray mpeg2Picture(
    int type, int structure, int reference, const QByteArray& headers = QByteArray(), int sliceBytes = 0)
{
    QByteArray out = headers;
    out += QByteArray::fromHex("00000100");
    out += char(reference >> 2);
    out += char(((reference & 3) << 6) | (type << 3));
    out += QByteArray::fromHex("FFF8");
    if (type != 1)
        out += char(0x80);
    out += QByteArray::fromHex("000001B5");
    out += char(0x8F);
    out += char(0xFF);
    out += char(0xF0 | structure);
    out += QByteArray::fromHex("80");
    out += QByteArray::fromHex("00000101AABBCCDDEEFF");
    out += char(reference);
    out += QByteArray(sliceBytes, char(0x55));
    return out;
}

// An MPEG-2 video elementary stream of field pictures, 320x240 at 25 frames a second, top field
// first: every keyInterval-th frame an I/P field pair behind a GOP header (the first behind the
// sequence header and its extension too), the others P/P. The top field of frame droppedTop is
// left out (-1: none), as when a field is lost: from there on a parser that pairs the fields it
// sees cuts every packet between the second field of one frame and the first of the next.
inline QByteArray fieldPictureStream(int frames, int keyInterval, int droppedTop)
{
    const QByteArray sequence = QByteArray::fromHex("000001B31400F023FFFFE018" "000001B5148200010000");
    const QByteArray gop = QByteArray::fromHex("000001B80008000000");
    QByteArray out;
    for (int f = 0; f < frames; ++f) {
        const bool key = f % keyInterval == 0;
        const int reference = f % keyInterval;
        const QByteArray headers = f == 0 ? sequence + gop : key ? gop : QByteArray();
        if (f != droppedTop)
            out += mpeg2Picture(key ? 1 : 2, 1, reference, headers, 200);
        out += mpeg2Picture(2, 2, reference, QByteArray(), 200);
    }
    return out;
}

} // namespace TsStreams
