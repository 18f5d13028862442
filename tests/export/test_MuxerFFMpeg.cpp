#include "export/AACEncoderFFMpeg.h"
#include "export/MuxerFFMpeg.h"

#include "AudioFixtures.h"
#include "ChildProcess.h"
#include "EncodedVideo.h"
#include "FFmpegLogToQt.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

constexpr int kRate = 48000;
constexpr double kFrame = 0.04; // s at 25 fps
constexpr double kAacFrame = 1024.0 / kRate;

NTPTimestamp exampleBegin()
{
    return NTPTimestamp::fromDateTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
}

struct MuxOutcome
{
    bool finished = false;
    bool success = false;
    QStringList transcodedFiles;
    bool finalFinish = false;
    QList<double> progress;
};

// Starts the muxer and waits for its finished signal and the end of its thread. The signal comes
// on the muxer's thread: it is taken there under a lock (QSignalSpy's own record is not
// thread-safe, and its wake-up could be lost).
MuxOutcome runMuxer(MuxerFFMpeg& muxer)
{
    MuxOutcome outcome;
    std::mutex lock;
    std::condition_variable done;
    const QMetaObject::Connection progress = QObject::connect(
        &muxer, &MuxerFFMpeg::progress, &muxer,
        [&](double percent) {
            std::lock_guard<std::mutex> locker(lock);
            outcome.progress.append(percent);
        },
        Qt::DirectConnection);
    const QMetaObject::Connection finished = QObject::connect(
        &muxer, &MuxerFFMpeg::finished, &muxer,
        [&](const QStringList& transcodedFiles, bool finalFinish, bool success) {
            std::lock_guard<std::mutex> locker(lock);
            outcome.transcodedFiles = transcodedFiles;
            outcome.finalFinish = finalFinish;
            outcome.success = success;
            outcome.finished = true;
            done.notify_all();
        },
        Qt::DirectConnection);
    muxer.startMuxer({ "t1", "t2" }, true);
    bool ended = false;
    {
        std::unique_lock<std::mutex> locker(lock);
        ended = done.wait_for(locker, std::chrono::minutes(2), [&] { return outcome.finished; });
    }
    if (!ended) {
        // The lambdas refer to this frame; the muxer may still signal after it is gone.
        QObject::disconnect(progress);
        QObject::disconnect(finished);
        std::lock_guard<std::mutex> locker(lock);
        return outcome;
    }
    muxer.wait();
    return outcome;
}

QStringList filesIn(const QString& directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList probe(const QString& path, const QStringList& arguments)
{
    QString error;
    QStringList lines = EncodedVideo::probe(path, arguments, &error);
    EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
    for (QString& line : lines) {
        while (line.endsWith(',')) // empty sections of some formats
            line.chop(1);
    }
    return lines;
}

struct PacketInfo
{
    double pts = NAN; // s
    qint64 dts = 0; // stream time base
    bool key = false;
};

// The packets of one stream of a file, in file order.
QList<PacketInfo> packetsOf(const QString& path, const QString& stream)
{
    QList<PacketInfo> packets;
    for (const QString& line : probe(path, { "-select_streams", stream, "-show_entries", "packet=pts_time,dts,flags" })) {
        const QStringList fields = line.split(',');
        if (fields.size() < 3)
            continue;
        PacketInfo packet;
        bool ok = false;
        packet.pts = fields.at(0).toDouble(&ok);
        if (!ok)
            packet.pts = NAN;
        packet.dts = fields.at(1).toLongLong();
        packet.key = fields.at(2).startsWith('K');
        packets.append(packet);
    }
    return packets;
}

double streamValue(const QString& path, const QString& stream, const QString& entry)
{
    const QStringList lines = probe(path, { "-select_streams", stream, "-show_entries", "stream=" + entry });
    if (lines.isEmpty())
        return NAN;
    const QStringList fraction = lines.first().split('/'); // rates come as fractions
    return fraction.size() == 2 ? fraction.at(0).toDouble() / fraction.at(1).toDouble() : fraction.at(0).toDouble();
}

// ffmpeg decoding the file with errors on: what it had to say (empty when silent), without the
// addresses of its contexts.
std::string decodeComplaints(const QString& path)
{
    const ChildResult result = runChild("ffmpeg", { "-hide_banner", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-" });
    QString output = result.output.trimmed();
    output.replace(QRegularExpression(" @ 0x[0-9a-f]+"), QString());
    return (result.finished && result.exitCode == 0 ? output : "ffmpeg failed: " + output).toStdString();
}

// Raw video in the form of a temporary stream file: 2 s at 25 fps, a key frame every second.
QString makeVideo(const QTemporaryDir& dir, const QString& name, const QStringList& codecAndFormat)
{
    const QString path = dir.filePath(name);
    QString error;
    EXPECT_TRUE(EncodedVideo::make(path, EncodedVideo::testSource(QSize(320, 240), 25, 50) + codecAndFormat, &error))
        << qPrintable(error);
    return path;
}

QString makeH264(const QTemporaryDir& dir)
{
    return makeVideo(dir, "00000000-job.video-0",
        { "-c:v", "libx264", "-g", "25", "-bf", "2", "-bsf:v", "h264_mp4toannexb", "-f", "h264" });
}

// The temporary audio form: AAC in MP4 made by the stream files' own encoder, 2 s of a tone.
QString makeAacMp4(const QTemporaryDir& dir)
{
    QString path = dir.filePath("00000000-job.audio-0");
    QVector<qint16> samples(2 * kRate);
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = qint16(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
    const QByteArray pcm = AudioFixtures::bytes(samples);
    AACEncoderFFMpeg encoder(kRate, 128000, 1, 1);
    EXPECT_TRUE(encoder.openAACFileFortranscodingPCMS16(path));
    EXPECT_TRUE(encoder.transcodePCMS16AndWriteToAACFile(pcm.constData(), unsigned(pcm.size())));
    EXPECT_TRUE(encoder.closeAACFileFortranscodingPCMS16());
    return path;
}

QString makeAdts(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("00000000-job.audio-1");
    QString error;
    EXPECT_TRUE(AudioFixtures::ffmpeg({ "-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-ac", "1", "-c:a", "aac",
                                          "-f", "adts", path },
        &error))
        << qPrintable(error);
    return path;
}

struct InputSpec
{
    QString path;
    AVCodecID codec;
    float frameRate;
};

// One remux into the directory "job" below output; the path of the output file (empty on failure).
QString remux(const QString& output, const QString& format, const QList<InputSpec>& inputs, MuxOutcome* outcome)
{
    MuxerFFMpeg muxer;
    EXPECT_TRUE(muxer.initialize(format, "job", output, 2000, "L", exampleBegin()));
    for (const InputSpec& input : inputs)
        EXPECT_TRUE(muxer.addFile(input.path, input.codec, input.frameRate)) << qPrintable(input.path);
    *outcome = runMuxer(muxer);
    EXPECT_TRUE(outcome->finished);
    const QStringList files = filesIn(output + "/job");
    return files.size() == 1 ? output + "/job/" + files.first() : QString();
}

void expectDtsStrictlyRising(const QList<PacketInfo>& packets, const char* what)
{
    for (int i = 1; i < packets.size(); ++i)
        ASSERT_LT(packets.at(i - 1).dts, packets.at(i).dts) << what << " packet " << i;
}

} // namespace

// The common export: H.264 at a forced 25 fps and the AAC temporary into MP4, held against
// ffmpeg's own stream copy of the same inputs.
TEST(MuxerFFMpeg, H264AndAacMatchFfmpegStreamCopy)
{
    QTemporaryDir dir;
    const QString video = makeH264(dir);
    const QString audio = makeAacMp4(dir);
    const QString output = dir.filePath("out");
    MuxOutcome outcome;
    const QString path = remux(output, "mp4", { { video, AV_CODEC_ID_H264, 25.0f }, { audio, AV_CODEC_ID_AAC, 0.0f } },
        &outcome);
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(outcome.transcodedFiles, QStringList({ "t1", "t2" }));
    EXPECT_TRUE(outcome.finalFinish);
    EXPECT_EQ(path, output + "/job/0000-00002000-20210304_050607089-L.mp4");

    // Progress rises by whole percents, never past 100.
    ASSERT_FALSE(outcome.progress.isEmpty());
    for (int i = 0; i < outcome.progress.size(); ++i) {
        EXPECT_LE(outcome.progress.at(i), 100.0);
        if (i > 0) {
            EXPECT_GT(int(outcome.progress.at(i)), int(outcome.progress.at(i - 1)));
        }
    }
    EXPECT_GE(outcome.progress.last(), 90.0);

    EXPECT_EQ(probe(path, { "-show_entries", "stream=codec_name" }), QStringList({ "h264", "aac" }));
    EXPECT_EQ(probe(path, { "-select_streams", "a", "-show_entries", "stream=sample_rate,channels" }),
        QStringList { "48000,1" });
    EXPECT_EQ(probe(path, { "-select_streams", "v", "-show_entries", "stream=avg_frame_rate" }), QStringList { "25/1" });
    const QList<PacketInfo> videoPackets = packetsOf(path, "v");
    const QList<PacketInfo> audioPackets = packetsOf(path, "a");
    ASSERT_FALSE(videoPackets.isEmpty());
    ASSERT_FALSE(audioPackets.isEmpty());
    EXPECT_TRUE(videoPackets.first().key);
    for (const PacketInfo& packet : videoPackets) {
        ASSERT_FALSE(std::isnan(packet.pts));
        EXPECT_NEAR(packet.pts / kFrame, std::round(packet.pts / kFrame), 1e-3) << packet.pts;
    }
    expectDtsStrictlyRising(videoPackets, "video");
    expectDtsStrictlyRising(audioPackets, "audio");
    EXPECT_LE(std::fabs(streamValue(path, "v", "start_time") - streamValue(path, "a", "start_time")), kAacFrame);

    const QString reference = dir.filePath("ref.mp4");
    QString error;
    ASSERT_TRUE(AudioFixtures::ffmpeg(
        { "-framerate", "25", "-f", "h264", "-i", video, "-i", audio, "-map", "0", "-map", "1", "-c", "copy", reference },
        &error))
        << qPrintable(error);
    EXPECT_EQ(videoPackets.size(), packetsOf(reference, "v").size());
    EXPECT_EQ(audioPackets.size(), packetsOf(reference, "a").size());
    EXPECT_NEAR(streamValue(path, "v", "duration"), streamValue(reference, "v", "duration"), kFrame);
    EXPECT_NEAR(streamValue(path, "a", "duration"), streamValue(reference, "a", "duration"), kAacFrame);
    // Raw H.264 carries no PTS: with B-frames the copy's PTS are its DTS, as in ffmpeg's own copy,
    // whose decoding of the last reordered frames complains just the same.
    const std::string complaints = decodeComplaints(path);
    EXPECT_EQ(complaints.find("ffmpeg failed"), std::string::npos) << complaints;
    EXPECT_EQ(complaints, decodeComplaints(reference));
}

// A frame rate other than 25 given with raw H.264 sets the stream's rate and its time grid.
TEST(MuxerFFMpeg, H264AtAnotherFrameRate)
{
    QTemporaryDir dir;
    const QString video = dir.filePath("00000000-job.video-0");
    QString error;
    ASSERT_TRUE(EncodedVideo::make(video,
        EncodedVideo::testSource(QSize(320, 240), 30, 60)
            + QStringList { "-c:v", "libx264", "-g", "30", "-bf", "2", "-bsf:v", "h264_mp4toannexb", "-f", "h264" },
        &error))
        << qPrintable(error);
    MuxOutcome outcome;
    const QString path = remux(dir.filePath("out"), "mp4", { { video, AV_CODEC_ID_H264, 29.97f } }, &outcome);
    ASSERT_TRUE(outcome.success);
    // The demuxer estimates the average from its 1/1200000 durations: 29.97 to a few thousandths.
    EXPECT_NEAR(streamValue(path, "v", "avg_frame_rate"), 29.97, 0.02);
    const QList<PacketInfo> packets = packetsOf(path, "v");
    ASSERT_EQ(packets.size(), 60);
    // On the 1/29.97 grid to a tick of the MP4 time base (1/11988 s).
    for (const PacketInfo& packet : packets)
        EXPECT_NEAR(packet.pts * 29.97, std::round(packet.pts * 29.97), 0.005) << packet.pts;
    EXPECT_NEAR(streamValue(path, "v", "duration"), 60 / 29.97, 3 / 29.97);
}

// ADTS input loses its headers to the MP4 header's configuration and gets them back unchanged;
// MPEG-2 video alone goes to an MPEG program stream, MPEG-4 visual with AAC to MP4.
TEST(MuxerFFMpeg, AdtsMpeg2AndMpeg4Inputs)
{
    QTemporaryDir dir;
    QString error;
    MuxOutcome outcome;

    const QString adts = makeAdts(dir);
    const QString adtsOut = remux(dir.filePath("adts"), "mp4", { { adts, AV_CODEC_ID_AAC, 0.0f } }, &outcome);
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(probe(adtsOut, { "-show_entries", "stream=codec_name,extradata_size" }), QStringList { "aac,2" });
    const QByteArray back = AudioFixtures::ffmpegOutput({ "-i", adtsOut, "-map", "0:a", "-c", "copy", "-f", "adts" }, &error);
    ASSERT_FALSE(back.isEmpty()) << qPrintable(error);
    EXPECT_TRUE(back == AudioFixtures::readFile(adts)) << back.size() << " bytes back";

    const QString mpeg2 = makeVideo(dir, "00000000-job.video-2", { "-c:v", "mpeg2video", "-f", "mpeg2video" });
    const QString mpeg2Out = remux(dir.filePath("mpeg2"), "mpeg", { { mpeg2, AV_CODEC_ID_MPEG2VIDEO, 25.0f } }, &outcome);
    ASSERT_TRUE(outcome.success);
    EXPECT_TRUE(mpeg2Out.endsWith("-L.mpeg")) << qPrintable(mpeg2Out);
    EXPECT_EQ(probe(mpeg2Out, { "-show_entries", "format=format_name:stream=codec_name" }),
        QStringList({ "mpeg2video", "mpeg" }));
    EXPECT_EQ(decodeComplaints(mpeg2Out), "");
    const QStringList countArguments { "-count_frames", "-show_entries", "stream=nb_read_frames" };
    EXPECT_EQ(probe(mpeg2Out, countArguments), probe(mpeg2, countArguments));
    EXPECT_EQ(probe(mpeg2Out, countArguments), QStringList { "50" });

    const QString mpeg4 = makeVideo(dir, "00000000-job.video-4", { "-c:v", "mpeg4", "-f", "m4v" });
    const QString audio = makeAacMp4(dir);
    const QString mpeg4Out = remux(dir.filePath("mpeg4"), "mp4",
        { { mpeg4, AV_CODEC_ID_MPEG4, 25.0f }, { audio, AV_CODEC_ID_AAC, 0.0f } }, &outcome);
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(probe(mpeg4Out, { "-show_entries", "stream=codec_name" }), QStringList({ "mpeg4", "aac" }));
    EXPECT_EQ(probe(mpeg4Out, { "-select_streams", "v", "-count_frames", "-show_entries", "stream=nb_read_frames" }),
        QStringList { "50" });
    EXPECT_EQ(decodeComplaints(mpeg4Out), "");
}

// A source cut to begin inside a GOP starts at its next key frame; a repeated DTS is raised by one
// tick with the warning of a non-monotonous DTS.
TEST(MuxerFFMpeg, StartsAtKeyFrameAndRaisesRepeatedDts)
{
    QTemporaryDir dir;
    QString error;
    MuxOutcome outcome;

    const QString whole = makeH264(dir);
    const QList<AudioFixtures::Packet> packets = AudioFixtures::packets(whole, { "-f", "h264" }, &error);
    ASSERT_EQ(packets.size(), 50) << qPrintable(error);
    const QString cut = dir.filePath("00000001-job.video-0");
    ASSERT_TRUE(AudioFixtures::writeFile(cut, AudioFixtures::readFile(whole).mid(int(packets.at(3).pos))));
    const QString cutOut = remux(dir.filePath("cut"), "mp4", { { cut, AV_CODEC_ID_H264, 25.0f } }, &outcome);
    ASSERT_TRUE(outcome.success);
    const QList<PacketInfo> video = packetsOf(cutOut, "v");
    ASSERT_EQ(video.size(), 25); // from the second key frame on
    EXPECT_TRUE(video.first().key);
    expectDtsStrictlyRising(video, "video");

    const QString repeated = dir.filePath("00000000-job.video-5");
    ASSERT_TRUE(AudioFixtures::ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "libx264",
                                          "-bf", "0", "-g", "5", "-bsf:v", "setts=ts=if(eq(N\\,5)\\,PREV_INPTS\\,PTS)",
                                          "-f", "matroska", repeated },
        &error))
        << qPrintable(error);
    FFmpegLogToQt ffmpegLog(AV_LOG_WARNING);
    LogCapture log;
    const QString repeatedOut = remux(dir.filePath("repeated"), "mp4", { { repeated, AV_CODEC_ID_NONE, 0.0f } }, &outcome);
    ASSERT_TRUE(outcome.success);
    const QList<PacketInfo> raised = packetsOf(repeatedOut, "v");
    ASSERT_EQ(raised.size(), 25);
    expectDtsStrictlyRising(raised, "video");
    EXPECT_EQ(raised.at(5).dts, raised.at(4).dts + 1);
    const QString previous = QString::number(raised.at(4).dts);
    EXPECT_EQ(log.count(QtWarningMsg,
                  QStringLiteral("ffmpeg[24]: Non-monotonous DTS in output stream 0:0; previous: %1, current: %1; ").arg(previous)),
        1)
        << qPrintable(log.messages(QtWarningMsg).join('\n'));
    EXPECT_EQ(log.count(QtWarningMsg,
                  QStringLiteral("ffmpeg[24]: changing to %1. This may result in incorrect timestamps in the output file.")
                      .arg(raised.at(5).dts)),
        1);
}

struct NameCase
{
    const char* what;
    const char* baseName;
    const char* label;
    QStringList existing; // in the export directory, created before
    const char* expected; // below the output directory
};

// Names after the running number of the export directory; an existing file or link of the chosen
// name is never written to, and no name reaches outside the output directory.
TEST(MuxerFFMpeg, OutputNames)
{
    const QString begin = "-00000042-20210304_050607089-";
    const NameCase cases[] = {
        { "example", "ab:c", "L", {}, "ab-c/0000-00000042-20210304_050607089-L.mp4" },
        { "last by name", "job", "L", { "0007-x.mp4", "0012-y.mp4", "00-z.mp4" }, "job/0013-00000042-20210304_050607089-L.mp4" },
        { "dash too early", "job", "L", { "0007-x.mp4", "ab-z.mp4" }, "job/0000-00000042-20210304_050607089-L.mp4" },
        { "name taken", "job", "L", { "0000" + begin + "L.mp4", "zz.txt" }, "job/0001-00000042-20210304_050607089-L.mp4" },
        { "label with slash", "job", "a/b", {}, "job/0000-00000042-20210304_050607089-a_b.mp4" },
        { "label with control", "job", "a\\b\nc", {}, "job/0000-00000042-20210304_050607089-a_b_c.mp4" },
        { "base name dot dot", "..", "L", {}, "_/0000-00000042-20210304_050607089-L.mp4" },
        { "base name empty", "", "..", {}, "Export/0000-00000042-20210304_050607089-_.mp4" },
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString output = dir.filePath("out");
        const QString exportDir = output + "/" + QString(row.expected).section('/', 0, 0);
        ASSERT_TRUE(QDir().mkpath(exportDir));
        for (const QString& name : row.existing)
            ASSERT_TRUE(AudioFixtures::writeFile(exportDir + "/" + name, name.toUtf8()));
        {
            MuxerFFMpeg muxer;
            ASSERT_TRUE(muxer.initialize("mp4", row.baseName, output, 42, row.label, exampleBegin()));
            EXPECT_FALSE(muxer.initialize("mp4", row.baseName, output, 42, row.label, exampleBegin()));
            EXPECT_TRUE(QFileInfo(output + "/" + row.expected).isFile());
            EXPECT_EQ(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QString(row.expected).section('/', 0, 0) });
        }
        // Never started: the empty output is gone, every other file is as it was.
        EXPECT_FALSE(QFileInfo::exists(output + "/" + row.expected));
        for (const QString& name : row.existing)
            EXPECT_EQ(AudioFixtures::readFile(exportDir + "/" + name), name.toUtf8()) << qPrintable(name);
    }

    // A link in the place of the next name is left alone, and so is what it points to.
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    ASSERT_TRUE(AudioFixtures::writeFile(target, "target"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("out/job")));
    const QString link = dir.filePath("out/job/0000" + begin + "L.mp4");
    ASSERT_TRUE(QFile::link(target, link));
    MuxerFFMpeg muxer;
    ASSERT_TRUE(muxer.initialize("mp4", "job", dir.filePath("out"), 42, "L", exampleBegin()));
    EXPECT_TRUE(QFileInfo(dir.filePath("out/job/0001" + begin + "L.mp4")).isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(AudioFixtures::readFile(target), QByteArray("target"));

    QString fileName;
    MuxerFFMpeg::createFilePathName("ab@c", fileName, dir.filePath("names"), 7, "S", exampleBegin(), "mpeg");
    EXPECT_EQ(fileName, dir.filePath("names/ab_c/0000-00000007-20210304_050607089-S.mpeg"));
}

// Deleting the muxer while it copies ends the copy after its current step, with the trailer
// written before the destructor returns.
TEST(MuxerFFMpeg, DeletingARunningMuxerEndsWithTrailer)
{
    QTemporaryDir dir;
    const QString video = makeH264(dir);
    const QString audio = makeAacMp4(dir);
    const QString output = dir.filePath("out");
    auto* muxer = new MuxerFFMpeg;
    ASSERT_TRUE(muxer->initialize("mp4", "job", output, 2000, "L", exampleBegin()));
    ASSERT_TRUE(muxer->addFile(video, AV_CODEC_ID_H264, 25.0f));
    ASSERT_TRUE(muxer->addFile(audio, AV_CODEC_ID_AAC, 0.0f));
    std::atomic<int> steps { 0 };
    std::atomic<bool> finished { false };
    std::atomic<bool> success { false };
    // Slow copy: every percent takes a while, so the deletion finds it running.
    QObject::connect(
        muxer, &MuxerFFMpeg::progress, muxer,
        [&](double) {
            ++steps;
            QThread::msleep(30);
        },
        Qt::DirectConnection);
    QObject::connect(
        muxer, &MuxerFFMpeg::finished, muxer,
        [&](const QStringList&, bool, bool ok) {
            success = ok;
            finished = true;
        },
        Qt::DirectConnection);
    muxer->startMuxer({}, false);
    for (int i = 0; i < 1000 && steps < 3; ++i)
        QThread::msleep(5);
    ASSERT_GE(steps, 3);
    delete muxer;
    EXPECT_TRUE(finished);
    EXPECT_TRUE(success);
    EXPECT_LT(steps, 60);

    const QStringList files = filesIn(output + "/job");
    ASSERT_EQ(files.size(), 1);
    const QString path = output + "/job/" + files.first();
    EXPECT_EQ(decodeComplaints(path), "");
    const int written = packetsOf(path, "v").size() + packetsOf(path, "a").size();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 50 + 95);
}

// A header the muxer refuses (16-bit PCM has no place in MP4) fails the remux and leaves no file;
// so does an input that cannot be opened.
TEST(MuxerFFMpeg, RefusedHeaderLeavesNoFile)
{
    QTemporaryDir dir;
    QString error;
    const QString pcm = dir.filePath("00000000-job.audio-9");
    ASSERT_TRUE(AudioFixtures::ffmpeg(
        { "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-ac", "1", "-ar", "48000", "-f", "s16be", pcm }, &error))
        << qPrintable(error);
    const QString output = dir.filePath("out");
    {
        MuxerFFMpeg muxer;
        ASSERT_TRUE(muxer.initialize("mp4", "job", output, 1000, "L", exampleBegin()));
        EXPECT_FALSE(muxer.addFile(dir.filePath("missing"), AV_CODEC_ID_H264, 25.0f));
        ASSERT_TRUE(muxer.addFile(pcm, AV_CODEC_ID_PCM_S16BE, 0.0f));
        FFmpegLogToQt ffmpegLog;
        LogCapture log;
        const MuxOutcome outcome = runMuxer(muxer);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(log.contains(QtCriticalMsg, "ffmpeg[16]: Could not write header for output file #0 "))
            << qPrintable(log.messages(QtCriticalMsg).join('\n'));
    }
    EXPECT_EQ(filesIn(output + "/job"), QStringList());

    // Nothing to copy at all: no stream, no file.
    {
        MuxerFFMpeg muxer;
        ASSERT_TRUE(muxer.initialize("mp4", "empty", output, 1000, "L", exampleBegin()));
        const MuxOutcome outcome = runMuxer(muxer);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.success);
    }
    EXPECT_EQ(filesIn(output + "/empty"), QStringList());
}
