/*
 * Synthesizes small media clips with ffmpeg, imports them through the importer thread and compares
 * the units a simulated record server received with what ffmpeg and ffprobe say about the same
 * clip. A test makes a clip, passes its path to runImport, picks the received units per track with
 * unitsOf and hands both tracks to checkStoredUnits, which probes the source and then checks
 * video, audio and times in turn. The expected values come from running the tools on the source
 * file, apart from the session descriptions, which are built as text here. Tool failures come back
 * as an empty result plus a message in the error argument.
 */
#include "ImportFixtures.h"

#include "ChildProcess.h"
#include "EncodedVideo.h"
#include "EventLoopHelpers.h"
#include "OwnedProcess.h"
#include "SettledScreen.h"
#include "ToolCache.h"

#include "import/VideoFileImporterThread.h"

#include <QFile>
#include <QWidget>
#include <QFileInfo>
#include <QHostInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const QStringList kVideoInput { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=5" };
const QStringList kAudioInput { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5" };
// Fixing the pixel format keeps ffmpeg from choosing one to suit the test source. With 25 frames
// per second, a group of 25 puts key frames at most one second apart.
const QStringList kH264 { "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p" };

// ffmpeg applies options to the next file named, so both inputs come before the codec options,
// which then belong to the output file.
QStringList mp4() { return kVideoInput + kAudioInput + kH264 + QStringList { "-c:a", "aac" }; }
// The same arguments as mp4; the container differs through the extension of the file name in
// kKinds.
QStringList mkv() { return mp4(); }
QStringList mts() { return mp4() + QStringList { "-f", "mpegts" }; }
QStringList mpg() { return kVideoInput + kAudioInput + QStringList { "-c:v", "mpeg2video", "-g", "25", "-c:a", "mp2" }; }
QStringList avi() { return kVideoInput + kAudioInput + QStringList { "-c:v", "mpeg4", "-g", "25", "-c:a", "mp2" }; }
// Codes the pictures with interlaced motion estimation and DCT, top field first. checkVideo still
// expects progressive pictures from this clip after the import.
QStringList interlaced()
{
    return kVideoInput + kAudioInput
        + QStringList { "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-g", "25", "-c:a", "mp2" };
}
QStringList videoOnly() { return kVideoInput + kH264; }
QStringList audioOnly() { return kAudioInput + QStringList { "-c:a", "aac" }; }
QStringList videoDelayed()
{
    // The offset applies to the input that follows it, so it has to stand before the video input;
    // placed after it, it would delay the audio instead.
    return QStringList { "-itsoffset", "0.5" } + kVideoInput + kAudioInput + kH264 + QStringList { "-c:a", "aac" };
}

// The file name's extension matters beyond the name: ffmpeg derives the container from it where no
// format is given, and checkAudio uses it to decide how the audio is expected to be framed. An
// entry without audio has an empty encoding, which is not read because checkAudio is skipped for
// it.
const ImportMedia::Kind kKinds[] = {
    { "mp4", "h264aac.mp4", mp4, true, "AAC" },
    { "mkv", "h264aac.mkv", mkv, true, "AAC" },
    { "mts", "h264aac.mts", mts, true, "AAC" },
    { "mpg", "mpeg2mp2.mpg", mpg, true, "MPA" },
    { "avi", "mpeg4mp2.avi", avi, true, "MPA" },
    { "interlaced", "interlaced.mpg", interlaced, true, "MPA" },
    { "videoonly", "videoonly.mp4", videoOnly, false, "" },
    { "audioonly", "audioonly.mp4", audioOnly, true, "AAC" },
    { "videodelayed", "videodelayed.mp4", videoDelayed, true, "AAC" },
};

// "1.400000" seconds (ffprobe prints microseconds) as microseconds.
qint64 microseconds(const QString& seconds)
{
    const QStringList parts = seconds.split(QLatin1Char('.'));
    // The sign is taken from the text because "-0" parses to plain 0. "-0.021333" gives whole 0
    // and fraction 21333, and the flag turns the result into -21333.
    const bool negative = seconds.startsWith(QLatin1Char('-'));
    qint64 whole = parts.value(0).toLongLong();
    // Padding on the right makes the digits count as microseconds: "4" becomes "400000". Digits
    // past the sixth are cut off, and a missing fraction gives 0.
    const qint64 fraction = parts.value(1).leftJustified(6, QLatin1Char('0')).left(6).toLongLong();
    if (negative)
        whole = -whole;
    const qint64 magnitude = whole * 1000000 + fraction;
    return negative ? -magnitude : magnitude;
}

} // namespace

namespace ImportMedia {

// Finds the entry by exact name. The reference points into a static table and stays valid for the
// whole run.
const Kind& kind(const char* name)
{
    for (const Kind& k : kKinds)
        if (std::strcmp(k.name, name) == 0)
            return k;
    // Ends the test program, so callers need not handle an unknown name and no return value is
    // needed here.
    qFatal("no media kind %s", name);
}

QString make(const QTemporaryDir& dir, const char* name, QString* error)
{
    const Kind& k = kind(name);
    const QString path = dir.filePath(QString::fromLatin1(k.fileName));
    return EncodedVideo::make(path, k.arguments(), error) ? path : QString();
}

} // namespace ImportMedia

ImportRun runImport(const QString& path, const NTPTimestamp& start, const QString& channelName, int timeoutMs)
{
    ImportRun run;
    // Declared after run, so it is destroyed first: the connected lambdas hold a reference to run.
    VideoFileImporterThread thread(RecordingSide::context(), RecordingSide::recording(), channelName, start, path);
    QObject::connect(&thread, &VideoFileImporterThread::sigImportDone,
        [&run](VideoFileImporterWorker::IMPORT_RESULT result, quint64) { run.results.append(int(result)); });
    QObject::connect(&thread, &VideoFileImporterThread::sigProgress,
        [&run](double progress, quint64) { run.progress.append(progress); });
    // The signals are connected before the start, so a result reported at once is still recorded.
    run.started = thread.startThread();
    // Failures are told apart by the fields: started false means no wait took place, while started
    // true with empty results means the timeout passed. The second wait has a condition that is
    // never met, so it lasts its full 100 ms.
    if (run.started && waitUntil([&] { return !run.results.isEmpty(); }, timeoutMs))
        waitUntil([] { return false; }, 100);
    return run;
}

QList<RecordServerSimulator::ReceivedUnit> unitsOf(
    const RecordServerSimulator& server, const QString& media, const QString& path)
{
    QList<RecordServerSimulator::ReceivedUnit> out;
    // The line break before "m=" and the space after the media name tie the match to a whole media
    // type at the start of a line. The path is likewise closed by its line break, so a path that
    // merely begins the same does not match.
    for (const RecordServerSimulator::ReceivedUnit& unit : server.receivedUnits())
        if (unit.sdp.contains(QStringLiteral("\r\nm=") + media + QLatin1Char(' '))
            && (path.isEmpty() || unit.sdp.contains(QStringLiteral("i=Import from ") + path + QStringLiteral("\r\n"))))
            out.append(unit);
    return out;
}

QByteArray concatenated(const QList<RecordServerSimulator::ReceivedUnit>& units)
{
    QByteArray out;
    for (const RecordServerSimulator::ReceivedUnit& unit : units)
        out.append(unit.data);
    return out;
}

ProbedStream probeStream(const QString& path, const QString& stream, QString* error)
{
    // Returned with present false when ffprobe fails or the file has no such stream.
    ProbedStream result;
    const QStringList lines = QString::fromUtf8(runForBytes(QStringLiteral("ffprobe"),
                                                    { "-v", "error", "-count_frames", "-select_streams", stream,
                                                        "-show_entries",
                                                        "stream=start_pts,duration_ts,time_base,nb_read_frames:format="
                                                        "start_time,duration",
                                                        "-of", "default=noprint_wrappers=1", path },
                                                    error))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QMap<QString, QString> values;
    // ffprobe prints key=value lines for the stream and the format together. They can share one
    // map because the requested stream and format keys have different names. Only the first equals
    // sign splits, so a value may contain more.
    for (const QString& line : lines)
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    // The format's lines appear even if no stream was selected, so the presence of a stream is
    // judged by a key that only streams have.
    if (!values.contains(QStringLiteral("time_base")))
        return result;
    result.present = true;
    result.timeBaseNum = values.value("time_base").section('/', 0, 0).toInt();
    result.timeBaseDen = values.value("time_base").section('/', 1, 1).toInt();
    const AVRational base { result.timeBaseNum, result.timeBaseDen };
    const AVRational micro { 1, 1000000 };
    bool ok = false;
    // A start_pts of "N/A" does not parse as a number, which leads to the format's start_time,
    // converted into stream ticks. For "1.400000" and a time base of 1/90000 that is 1400000
    // microseconds, or 126000 ticks.
    result.startPts = values.value("start_pts").toLongLong(&ok);
    if (!ok)
        result.startPts = values.value("start_time") == QLatin1String("N/A")
            ? 0
            : av_rescale_q(microseconds(values.value("start_time")), micro, base);
    // Same fallback as for the start: the container's duration stands in when the stream has none
    // of its own.
    result.durationTs = values.value("duration_ts").toLongLong(&ok);
    if (!ok)
        result.durationTs = values.value("duration") == QLatin1String("N/A")
            ? 0
            : av_rescale_q(microseconds(values.value("duration")), micro, base);
    result.frames = values.value("nb_read_frames").toLongLong();
    return result;
}

QList<ProbedPacket> probePackets(const QString& path, const QString& stream, QString* error)
{
    QList<ProbedPacket> packets;
    const QStringList lines = EncodedVideo::probe(
        path, { "-select_streams", stream, "-show_entries", "packet=pts,size", "-of", "csv=p=0" }, error);
    // Packets with side data are followed by an empty line.
    for (const QString& line : lines) {
        // A line needs both pts and size to count as a packet. A pts that is not a number becomes
        // 0.
        const QStringList fields = line.trimmed().split(QLatin1Char(','));
        if (fields.size() < 2)
            continue;
        packets.append({ fields.at(0).toLongLong(), fields.at(1).toInt() });
    }
    return packets;
}

qint64 ProbedStream::nanoseconds(qint64 ticks) const
{
    // Multiplying first keeps the precision: 126000 ticks of 1/90000 give 1400000000 ns, whereas
    // dividing first would give 0 ticks per nanosecond step. The product must fit into 64 bits, so
    // ticks times numerator may reach about 9.2 billion.
    return ticks * timeBaseNum * 1000000000LL / timeBaseDen;
}

NTPTimestamp shifted(const NTPTimestamp& time, qint64 nanoseconds)
{
    // The division takes unsigned numbers, so the magnitude is converted and the sign picks
    // addition or subtraction afterwards.
    const NTPTimestamp offset = NTPTimestamp::fromDivision(quint64(std::llabs(nanoseconds)), 1000000000ULL);
    return nanoseconds < 0 ? time - offset : time + offset;
}

QByteArray runForBytes(const QString& program, const QStringList& arguments, QString* error)
{
    // For an empty argument list value() gets the index -1 and returns an empty string, so the
    // test is simply false.
    const bool ffmpeg = program == QLatin1String("ffmpeg") && arguments.value(arguments.size() - 1) == QLatin1String("-");
    if (ffmpeg || program == QLatin1String("ffprobe")) {
        // The output of ffmpeg and ffprobe is a function of their arguments and input files: the
        // cache keeps it for every test of the build. The standard output goes through a file.
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("output"));
        // ffmpeg's final "-" is replaced by the file's path, while ffprobe gets the path through
        // its own option. The file name has no extension to derive a format from, so ffmpeg
        // callers must pass "-f".
        const QStringList redirected = ffmpeg ? arguments.mid(0, arguments.size() - 1) + QStringList { output }
                                              : arguments + QStringList { "-o", output };
        const ChildResult run = ToolCache::run(program, redirected, output);
        QFile file(output);
        if (!run.finished || run.exitCode != 0 || !file.open(QIODevice::ReadOnly)) {
            *error = program + QLatin1Char(' ') + arguments.join(' ') + QStringLiteral(": ") + run.output;
            return QByteArray();
        }
        // The bytes are read before the temporary directory goes out of scope and removes the
        // file.
        return file.readAll();
    }
    OwnedProcess process;
    process.start(program, arguments);
    // Also false when the program could not be started, so that case takes the same error path as
    // a timeout or a nonzero exit code.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + arguments.join(' ') + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAllStandardError());
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// The lines common to both tracks, up to the "i=" line by which unitsOf recognizes a file's
// import. The caller appends the media line directly, so the text must end with a line break.
static QString sessionPart(const QString& channelName, const QString& path)
{
    return QStringLiteral("v=0\r\no=") + QHostInfo::localHostName().toLower() + QStringLiteral(" ? ? IN IP4 0.0.0.0\r\n")
        + QStringLiteral("s=") + channelName + QStringLiteral("\r\ni=Import from ") + path + QStringLiteral("\r\n");
}

QString expectedVideoSdp(const QString& channelName, const QString& path, const QString& frameRate)
{
    return sessionPart(channelName, path) + QStringLiteral("m=video 0 RTP/AVP 96\r\na=framerate:") + frameRate
        + QStringLiteral("\r\na=rtpmap:96 H264/90000\r\n");
}

// The trailing "/1" is the channel count, matching the mono sine tone of the clips.
QString expectedAudioSdp(const QString& channelName, const QString& path, const QString& encoding, int sampleRate)
{
    return sessionPart(channelName, path) + QStringLiteral("m=audio 0 RTP/AVP 97\r\nb=AS:64\r\na=rtpmap:97 ")
        + encoding + QLatin1Char('/') + QString::number(sampleRate) + QStringLiteral("/1\r\n");
}

namespace {

// Times computed along different roundings agree to well under a microsecond.
constexpr quint64 kTolerance = 1u << 12;

::testing::AssertionResult near(const NTPTimestamp& actual, const NTPTimestamp& expected)
{
    // Compares the raw 64-bit values, whose low 32 bits are the fraction of a second, so the
    // tolerance of 4096 is about 0.95 microseconds. The smaller is subtracted from the larger
    // because an unsigned difference would wrap around.
    const quint64 a = actual.toHostByteOrder();
    const quint64 e = expected.toHostByteOrder();
    if ((a > e ? a - e : e - a) <= kTolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toString(false).toStdString() << " instead of "
                                         << expected.toString(false).toStdString();
}

// Joins the units into one H.264 file and examines that, so a byte lost or added at a unit
// boundary shows up as a decoder message, a wrong frame count or a key frame at the wrong offset.
void checkVideo(const QTemporaryDir& dir, const QString& path, const ProbedStream& source, const QString& channelName,
    const QList<RecordServerSimulator::ReceivedUnit>& units)
{
    QString error;
    const QString stream = writeFile(dir, QFileInfo(path).fileName() + ".h264", concatenated(units));
    const ChildResult decode
        = ToolCache::run("ffmpeg", { "-nostdin", "-v", "error", "-i", stream, "-f", "null", "-" });
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, QString()) << "ffmpeg decodes the stream without a complaint";
    const ProbedStream imported = probeStream(stream, "v:0", &error);
    EXPECT_EQ(imported.frames, source.frames) << qPrintable(error);

    // Every unit after the first starts with a key frame: its offset is where ffprobe finds one.
    QSet<qint64> keyPositions;
    QStringList interlacing;
    // pkt_pos is the byte offset of the frame's packet in the joined file, which makes it
    // comparable with the summed unit sizes below.
    for (const QString& line : EncodedVideo::probe(stream,
             { "-show_entries", "frame=key_frame,pkt_pos,interlaced_frame", "-of", "csv=p=0" }, &error)) {
        const QStringList fields = line.split(',');
        if (fields.value(0) == QLatin1String("1"))
            keyPositions.insert(fields.value(1).toLongLong());
        interlacing.append(fields.value(2));
    }
    // Counting the zeros against the source's frame count catches interlaced pictures and missing
    // ones alike.
    EXPECT_EQ(interlacing.count("0"), int(source.frames)) << "progressive pictures only";
    // Where unit i begins in the joined file, advanced only after the check. With units of 1000
    // and 900 bytes, unit 1 is looked up at 1000 and unit 2 at 1900.
    qint64 offset = 0;
    for (int i = 0; i < units.size(); ++i) {
        if (i > 0) {
            EXPECT_TRUE(keyPositions.contains(offset)) << "unit " << i << " at byte " << offset;
        }
        offset += units[i].data.size();
        if (i + 1 < units.size()) {
            // Must be exactly equal, without the tolerance used for the start times; a gap or
            // overlap of the smallest step fails.
            EXPECT_EQ(units[i].end, units[i + 1].begin) << "units abut, " << i;
        }
        EXPECT_EQ(units[i].sdp, expectedVideoSdp(channelName, path, "25")) << "unit " << i;
    }
}

void checkAudio(const QString& path, const ImportMedia::Kind& kind, const QString& channelName,
    const QList<RecordServerSimulator::ReceivedUnit>& units)
{
    QString error;
    // MP4 and Matroska store AAC frames without ADTS headers, so ffmpeg is told to add them for
    // the comparison. The AAC in a transport stream already carries them and MP2 frames have
    // headers of their own, so those packets are copied unchanged.
    const bool rawAac = QByteArray(kind.fileName).endsWith(".mp4") || QByteArray(kind.fileName).endsWith(".mkv");
    const QByteArray expected = runForBytes("ffmpeg",
        { "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", rawAac ? "adts" : "data", "-" },
        &error);
    ASSERT_FALSE(expected.isEmpty()) << qPrintable(error);
    // Compared as a plain condition so that a failure does not print the whole track.
    EXPECT_TRUE(concatenated(units) == expected) << "the audio bytes as ffmpeg copies them";

    // 15 frames a unit, the last one at most 15: the unit sizes follow the packet sizes.
    QList<int> frameSizes;
    for (const ProbedPacket& packet : probePackets(path, "a:0", &error))
        frameSizes.append(packet.size + (rawAac ? 7 : 0)); // the ADTS header in front of each raw frame
    // Rounds up: 31 packets give 45 / 15 = 3 units, holding 15, 15 and 1. The loop below relies on
    // this count, since it works out the packets of a unit from its index alone.
    ASSERT_EQ(units.size(), (frameSizes.size() + 14) / 15);
    for (int i = 0; i < units.size(); ++i) {
        int bytes = 0;
        for (int f = i * 15; f < std::min<int>(frameSizes.size(), i * 15 + 15); ++f)
            bytes += frameSizes[f];
        EXPECT_EQ(units[i].data.size(), bytes) << "unit " << i;
        if (i + 1 < units.size()) {
            EXPECT_EQ(units[i].end, units[i + 1].begin) << "units abut, " << i;
        }
        EXPECT_EQ(units[i].sdp, expectedAudioSdp(channelName, path, kind.audioEncoding, 48000)) << "unit " << i;
    }
}

// The earlier stream start (start_time) lands on the import's start, every packet as far from it
// as in the file. MP4's AAC priming packet lies before the stream start and is recorded there.
void checkTimes(const QString& path, const NTPTimestamp& start, const ProbedStream& video, const ProbedStream& audio,
    const QList<RecordServerSimulator::ReceivedUnit>& videoUnits,
    const QList<RecordServerSimulator::ReceivedUnit>& audioUnits)
{
    // The streams have different time bases, so their starts are compared in nanoseconds. If the
    // video starts at 0.5 s and the audio at 0, the earliest is 0 and the video is expected 0.5 s
    // after the import's start.
    qint64 earliest = video.nanoseconds(video.startPts);
    if (audio.present)
        earliest = std::min(earliest, audio.nanoseconds(audio.startPts));
    // Needs at least one video unit, which checkStoredUnits has asserted before the call.
    const NTPTimestamp videoBegin = NTPTimestamp::fromRawHostByteOrder(videoUnits.first().begin);
    EXPECT_TRUE(near(videoBegin, shifted(start, video.nanoseconds(video.startPts) - earliest)));
    if (!audio.present)
        return;
    QString error;
    const QList<ProbedPacket> packets = probePackets(path, "a:0", &error);
    ASSERT_FALSE(packets.isEmpty()) << qPrintable(error);
    ASSERT_FALSE(audioUnits.isEmpty());
    const NTPTimestamp audioBegin = NTPTimestamp::fromRawHostByteOrder(audioUnits.first().begin);
    // Uses the first packet's pts rather than the stream's start. A packet at -1024 ticks of
    // 1/48000 in a stream starting at 0, with no earlier video, is expected about 21.3 ms before
    // the import's start.
    EXPECT_TRUE(near(audioBegin, shifted(start, audio.nanoseconds(packets.first().pts) - earliest)));
    // With a packet ahead of the stream start the audio begins before the import's start, so this
    // check applies only when the two coincide.
    if (packets.first().pts == audio.startPts) {
        EXPECT_TRUE(near(std::min(videoBegin, audioBegin), start)) << "the first begin is the start";
    }
}

} // namespace

// A fatal assertion inside one of the helpers ends just that helper, so the remaining checks still
// run and report their own findings.
void checkStoredUnits(const QTemporaryDir& dir, const QString& path, const ImportMedia::Kind& kind,
    const NTPTimestamp& start, const QString& channelName,
    const QList<RecordServerSimulator::ReceivedUnit>& videoUnits,
    const QList<RecordServerSimulator::ReceivedUnit>& audioUnits)
{
    QString error;
    const ProbedStream video = probeStream(path, "v:0", &error);
    const ProbedStream audio = probeStream(path, "a:0", &error);
    // The file must have a video stream, so the audio-only kind cannot be checked here.
    ASSERT_TRUE(video.present) << qPrintable(error);
    // Makes the table and the file agree, since checkAudio is chosen by the kind and checkTimes by
    // the probed stream.
    ASSERT_EQ(audio.present, kind.hasAudio);
    ASSERT_FALSE(videoUnits.isEmpty());
    checkVideo(dir, path, video, channelName, videoUnits);
    if (kind.hasAudio)
        checkAudio(path, kind, channelName, audioUnits);
    else
        EXPECT_TRUE(audioUnits.isEmpty());
    checkTimes(path, start, video, audio, videoUnits, audioUnits);
}

// Each step needs the one before to have worked, and a fatal failure here makes googletest skip
// the test body. Tests can therefore rely on m_file naming an existing clip.
void ImportWithFileTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    QString error;
    ASSERT_TRUE(m_side.start(&error)) << qPrintable(error);
    m_file = ImportMedia::make(m_dir, "mp4", &error);
    ASSERT_FALSE(m_file.isEmpty()) << qPrintable(error);
}

QImage screenOf(QWidget* widget)
{
    // Only schedules a repaint, which happens once events are processed; the read that follows
    // waits for the picture to settle. The widget must not be null.
    widget->update();
    return settledScreenOf(*widget);
}
