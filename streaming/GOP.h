#pragma once

#include "NTPTimestamp.h"
#include "SharedPoolBuffer.h"

#include <QString>

// One recorded unit (a group of pictures) as the playback server delivers it: its session
// description, time range and bytes, and whether decoding it completely needs a neighbouring unit.
// A value type; copies share the bytes.
class GOP
{
public:
    GOP() = default;

    // Empty text, times 0, no bytes, both flags false.
    void clear();
    bool hasData() const { return !data.isEmpty(); }

    enum CODEC
    {
        CODEC_OTHER,
        CODEC_H264, // "H264"
        CODEC_MPEG2, // "MP2V", "MPEG2VIDEO"
        CODEC_MPEG4, // "MP4V", "MPEG4", "MP4V-ES"
        CODEC_JPEG // "JPEG"
    };

    // The encoding name of the description's "a=rtpmap:" line (case kept); empty without one.
    static QString encodingName(const QString& sdp);
    // The encoding by its name, compared case-sensitively.
    static CODEC codecOf(const QString& encodingName);

    QString sdp;
    NTPTimestamp begin;
    NTPTimestamp end;
    SharedPoolBuffer data;
    bool incomplete = false; // needs a neighbouring unit
    bool needsPrevious = false; // the neighbour needed is the previous unit, else the following one
};
