#pragma once

#include "ExportMediaType.h"

#include "NTPRange.h"
#include "NTPTimestamp.h"
#include "VariableBuffer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

class AACEncoderThread;
class Decoder;
class QFile;

// One stream of an export file: writes the units of one sub-stream into a temporary file in the
// directory "tmp" below the export directory. Video units are appended unchanged (the first
// MPEG-2 GOP marked as a broken link); audio units are decoded to 48 kHz 16-bit mono and encoded
// into an MP4 file with one AAC track, the first unit cut or preceded by silence so that the audio
// starts exactly at the range. The temporary file takes its directory's owner and group, is created
// exclusively (a taken name moves to the next counter) and is removed by release.
//
// Used only in the thread that runs the export scripts; takes no locks.
//
//   stream.initialize();                 // names the temporary file, creates "tmp"
//   stream.setRange(range);              // before the units of each script line
//   stream.onUnit(...);                  // every unit
//   stream.finished();                   // closes the file for the remuxer
//   stream.release();                    // removes the file and an empty "tmp"
class RcpExportStream : public QObject
{
    Q_OBJECT

public:
    RcpExportStream(const QString& baseName, const QString& streamId, const QString& exportPath,
        QObject* parent = nullptr);
    // Calls release.
    ~RcpExportStream() override;

    // Reads the first rtpmap line (and a=framerate). Media type, audio flag and clock rate start at
    // 0; codec id and frame rate stay unchanged where the SDP gives nothing. False, logged, only when
    // no rtpmap line is found.
    static bool analyseSDP(const QString& sdp, ZOL_EXPORT_MEDIA_TYPE& mediaType, bool& isAudio,
        AVCodecID& codecId, unsigned& clockRate, float& frameRate);

    // Releases an open file first, then names the temporary file (nothing is written yet).
    bool initialize();
    void setRange(NTPRange range);
    // Writes one unit; true when written or skipped as outside the range, false when refused
    // (logged). position / total feed the progress only; a filler does not set hasData_.
    bool onUnit(quint64 position, quint64 total, const QString& sdp, const NTPTimestamp& begin,
        const NTPTimestamp& end, const QByteArray& data, bool filler);
    // Closes the temporary file (kept for the remuxer) and reports 100 %.
    int finished();
    // Closes and removes the temporary file this stream created, and "tmp" when that is empty.
    int release();
    // Computes, stores in tempFilePath_ and returns the temporary path; creates a missing "tmp".
    const QString& createFilePathName();
    // The decoder of the codec name, replaced when the type changes; null when unsupported.
    Decoder* getDecoder(const QString& codecName);
    // Sets broken_link in the first GOP header of an MPEG-2 unit; the start-code scan continues
    // across units, and a header whose flag byte lies beyond this unit is marked in the next one.
    // True when a GOP header was found; never writes outside [begin, end).
    bool markBrokenLink(uchar* begin, uchar* end);
    // Percent rounded half away from zero, reduced to 8 bits; emits signalProgress when it grows.
    void updateProgress(quint64 position, quint64 total);

    // Read (and partly set) by the export script.
    QString tempFilePath_;
    quint64 unitBegin_ = 0; // ms
    quint64 unitEnd_ = 0; // ms
    QString lastSdp_;
    bool lastBeginSet_ = false;
    bool hasData_ = false;
    bool firstUnit_ = true; // set again by the script at a line change inside one export file
    bool finished_ = false;
    ZOL_EXPORT_MEDIA_TYPE mediaType_ = EXPORT_MEDIA_NONE;
    AVCodecID codecId_ = AV_CODEC_ID_NONE;
    bool ignored_ = false;
    quint32 clockRate_ = 0;
    float frameRate_ = 0.0f;

signals:
    void signalProgress(ushort percent);

private:
    bool onVideoUnit(quint64 position, quint64 total, const NTPTimestamp& begin, const NTPTimestamp& end,
        const QByteArray& data, bool filler);
    bool onAudioUnit(const QString& sdp, const NTPTimestamp& begin, const NTPTimestamp& end,
        const QByteArray& data, bool filler);
    bool encodeFirstUnit(const NTPTimestamp& begin, const NTPTimestamp& end, qint64 decoded, bool* skipped);
    bool encodeSilence(quint64 bytes);
    bool openVideoFile();
    void removeOwnFile();
    QString logPrefix(const char* function) const;

    QString streamId_;
    std::unique_ptr<QFile> file_;
    QString baseName_;
    QString exportPath_;
    quint64 lastBegin_ = 0; // ms
    quint64 lastEnd_ = 0; // ms
    NTPRange range_;
    quint16 progress_ = 0;
    VariableBuffer pcmBuffer_ { 16 };
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<AACEncoderThread> aacEncoder_;
    // The tail of the last scanned unit that may begin a GOP start code.
    uchar startCodeCarry_[3] = {};
    int startCodeCarryLength_ = 0;
    // Bytes into the coming units where the flag byte of a found GOP header lies; -1 for none.
    qint64 brokenLinkPending_ = -1;
    // Whether tempFilePath_ names a file this stream created: only that one is ever removed.
    bool ownsFile_ = false;
};
