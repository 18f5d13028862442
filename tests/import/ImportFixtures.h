#pragma once

#include "LogCapture.h"
#include "RecordServerSimulator.h"
#include "RecordingSide.h"

#include "import/VideoFileImporterWorker.h"

#include "NTPTimestamp.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

class QWidget;
class VideoFileImporterThread;

// Media files made by ffmpeg for the import tests: 5 s of testsrc2 at 320x240, 25 frames per
// second, a key frame every 25 frames, and a sine tone.
namespace ImportMedia {

struct Kind
{
    const char* name;
    const char* fileName;
    QStringList (*arguments)();
    bool hasAudio;
    const char* audioEncoding; // the name in the audio SDP's rtpmap line
};

// mp4, mkv, mts (H.264 + AAC), mpg (MPEG-2 + MP2), avi (MPEG-4 + MP2), interlaced MPEG-2,
// video-only and audio-only mp4, and an mp4 whose video starts 0.5 s after its audio.
const Kind& kind(const char* name);
// Makes the file of that kind in dir; its path, or empty with the reason in error.
QString make(const QTemporaryDir& dir, const char* name, QString* error);

} // namespace ImportMedia

// One import through VideoFileImporterThread, in the test's main thread.
struct ImportRun
{
    bool started = false;
    QList<int> results; // every sigImportDone, in order
    QList<double> progress;
};
// Starts the import and waits for its result (timeoutMs), then a little more so that a second
// result would show.
ImportRun runImport(const QString& path, const NTPTimestamp& start, const QString& channelName = QStringLiteral("Cam1"),
    int timeoutMs = 120000);

// The units the simulator received for one track, told apart by their SDP's media line; with a
// path, only those of that file's import (its "i=" line).
QList<RecordServerSimulator::ReceivedUnit> unitsOf(
    const RecordServerSimulator& server, const QString& media, const QString& path = QString());
QByteArray concatenated(const QList<RecordServerSimulator::ReceivedUnit>& units);

// ffprobe's view of a stream of a file: "v:0" or "a:0".
struct ProbedStream
{
    bool present = false;
    qint64 startPts = 0; // AV_NOPTS_VALUE-free: N/A gives the format's, as the import takes it
    qint64 durationTs = 0;
    int timeBaseNum = 1;
    int timeBaseDen = 1;
    qint64 frames = 0; // -count_frames

    // Ticks of the stream's time base in nanoseconds, truncated.
    qint64 nanoseconds(qint64 ticks) const;
};
ProbedStream probeStream(const QString& path, const QString& stream, QString* error);
// The packets of a stream, by ffprobe, in file order.
struct ProbedPacket
{
    qint64 pts = 0;
    int size = 0;
};
QList<ProbedPacket> probePackets(const QString& path, const QString& stream, QString* error);
// The time moved by that many nanoseconds (negative: earlier).
NTPTimestamp shifted(const NTPTimestamp& time, qint64 nanoseconds);

// Checks what the simulator stored of one import of the file (its kind, channel name and start)
// against ffmpeg's and ffprobe's view of the file: the video decodes without a complaint to the
// file's frames, progressive, with a key frame where each unit after the first begins; the audio
// is ffmpeg's copy of the track, 15 frames a unit; the units of a track abut and carry the track's
// session description; each track begins as far after the start as its stream begins after the
// file's earliest one. Scratch files go into dir.
void checkStoredUnits(const QTemporaryDir& dir, const QString& path, const ImportMedia::Kind& kind,
    const NTPTimestamp& start, const QString& channelName,
    const QList<RecordServerSimulator::ReceivedUnit>& videoUnits,
    const QList<RecordServerSimulator::ReceivedUnit>& audioUnits);

// Runs a program and returns its standard output as bytes (standard error in error when it fails).
// ffmpeg writing to "-" and ffprobe go through ToolCache.
QByteArray runForBytes(const QString& program, const QStringList& arguments, QString* error);

// Writes bytes into a file of the directory; its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

// The session description the importer sends for a track.
QString expectedVideoSdp(const QString& channelName, const QString& path, const QString& frameRate);
QString expectedAudioSdp(const QString& channelName, const QString& path, const QString& encoding, int sampleRate);

// Cases that import the 5 s mp4 into the simulator: the recording side started, the file made.
class ImportWithFileTest : public ::testing::Test
{
protected:
    void SetUp() override;

    QTemporaryDir m_dir;
    LogCapture m_log;
    RecordingSide m_side;
    QString m_file;
};

// What the screen shows of the widget once its repaint has settled (two equal reads), as RGB888.
// Reads the screen, so OpenGL children show what they drew.
QImage screenOf(QWidget* widget);
