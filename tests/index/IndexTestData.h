#pragma once

// Times and stream descriptions shared by the index tests.

#include "NTPRange.h"
#include "NTPTimestamp.h"

#include <QString>

// Whole seconds after a fixed day of recording (2024-02-29 00:00:00 UTC).
inline NTPTimestamp sec(quint64 seconds)
{
    return NTPTimestamp::fromRawHostByteOrder((3918153600ULL + seconds) << 32);
}

// The 16 upper-case hex digits of the big-endian time, as SQLite's hex() shows the stored blob.
inline QByteArray timeHex(const NTPTimestamp& time)
{
    return QByteArray::number(time.toHostByteOrder(), 16).rightJustified(16, '0').toUpper();
}

// A recorded stream's description with the system's own attributes; name varies the text.
inline QString streamSdp(const QString& name, const QString& merge = QStringLiteral("1"))
{
    return QStringLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=%1\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                          "a=rtpmap:96 H264/90000\r\na=tesrum-name:%1\r\na=tesrum-merge:%2\r\n")
        .arg(name, merge);
}
