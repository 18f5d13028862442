#pragma once

#include "streaming/TsParseUtils.h"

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

} // namespace TsStreams
