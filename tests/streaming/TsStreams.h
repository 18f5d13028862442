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

} // namespace TsStreams
