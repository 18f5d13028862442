#pragma once

#include "NTPTimestamp.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

class MuxerFFMpegPrivate;

// Combines the temporary stream files of one export file into one output file (normally MP4) by
// stream copy: every packet goes unchanged from its input file to an output stream, with its
// timestamps rescaled. The output file is created at initialize, exclusively and with its
// directory's owner and group (a taken name moves on to the next number), and FFmpeg writes it
// through that descriptor. A failed remux leaves no output file behind.
//
// initialize, addFile and startMuxer are called from the owner's thread before the copy starts;
// the copy runs in the muxer's own thread, and progress and finished come from there (queued to a
// receiver in another thread). Deleting the object while the copy runs stops it after the current
// step, writes the trailer and waits for the thread. No locks.
//
//   auto* muxer = new MuxerFFMpeg;
//   connect(muxer, &MuxerFFMpeg::finished, ...);      // then deleteLater the muxer
//   muxer->initialize("mp4", baseName, directory, lengthMs, streamName, start);
//   muxer->addFile(videoTemporary, AV_CODEC_ID_H264, 25.0f);
//   muxer->addFile(audioTemporary, AV_CODEC_ID_AAC, 0.0f);
//   muxer->startMuxer(QStringList(), true);
class MuxerFFMpeg : public QThread
{
    Q_OBJECT

public:
    MuxerFFMpeg();
    // Stops a running copy after its current step and waits for it without limit; an output that
    // was created but never muxed into is removed.
    ~MuxerFFMpeg() override;

    MuxerFFMpeg(const MuxerFFMpeg&) = delete;
    MuxerFFMpeg& operator=(const MuxerFFMpeg&) = delete;

    // Names the output (createFilePathName with format as the extension) and creates it for the
    // FFmpeg muxer named format ("mp4", "mpeg"; "mkv" chooses by the file name). False when the object
    // was initialised before, or the muxer or the file cannot be created.
    bool initialize(const QString& format, const QString& baseName, const QString& path, quint64 number,
        const QString& label, NTPTimestamp begin);
    // Opens one input: codecId AV_CODEC_ID_H264 and AV_CODEC_ID_PCM_S16BE force the raw demuxers
    // "h264" and "s16be", any other is probed. A frame rate other than 0 on a file whose only stream
    // is video forces that rate (to 1/100). False when the file cannot be opened or analysed.
    bool addFile(const QString& path, AVCodecID codecId, float frameRate);
    // Starts the copy in the muxer's thread; finished returns both arguments.
    void startMuxer(QStringList transcodedFiles, bool finalFinish);
    // Does nothing; the copy stops only when the object is deleted.
    bool stopMuxing();
    // The output file this muxer created; empty before initialize or when creating it failed.
    QString outputFileName() const;

    // The output file path: "%1-%2-%3-%4.%5" of a 4-digit running number (the last numbered file in
    // the directory plus 1), number as 8 digits, begin in UTC as "yyyyMMdd_hhmmsszzz", label and
    // extension, in the directory named after the base name ("Export" when empty) below path (or
    // "export" in the data directory when empty). Base name and label keep ordinary names as they
    // are, but can never reach outside that directory ('/' and '\\' become '_', ".." becomes "_").
    // A missing directory is created with its parent's owner. Stores the absolute path in fileName
    // and returns it.
    static QString& createFilePathName(const QString& baseName, QString& fileName, const QString& path,
        quint64 number, const QString& label, NTPTimestamp begin, const QString& extension);

signals:
    // Percent of the input bytes read, whenever its whole part grows; at most 100.
    void progress(double percent);
    // The copy has ended. success is false when the output could not be created, mapping, the
    // header, an input read, a write or the trailer failed, or no packet was written; the output
    // file is then removed. (QThread::finished() without arguments is emitted as well.)
    void finished(QStringList transcodedFiles, bool finalFinish, bool success);

protected:
    void run() override;

private:
    void releaseMuxer();

    std::unique_ptr<MuxerFFMpegPrivate> d;
    bool m_initialised = false;
    bool m_started = false;
    std::atomic<bool> m_stopRequested { false };
    bool m_finalFinish = false;
    QStringList m_transcodedFiles;
};
