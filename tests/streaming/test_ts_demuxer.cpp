// The transport stream demultiplexer on files ffmpeg made: stream detection (live attempts with
// growing data, the final give-up, the program chosen among several, a non-live engine against
// ffprobe's view of programs, PIDs and codecs), the live SDP's tables against the file's own PAT
// and PMT packets, and the chunks: every chunk of a group stamped with its key picture's time.
// Stopping an engine at any point, its thread waiting in the read callback included, returns.
#include "streaming/Mp2TsStreamDemuxer.h"
#include "streaming/Mp2TsStreamDemuxerFFmpegImp.h"
#include "streaming/TsParseUtils.h"

#include "EncodedVideo.h"
#include "TsStreams.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

using namespace TsStreams;

struct Chunk
{
    int size;
    qint64 time;
    int flags;
};

class ChunkRecorder : public Mp2TsStreamDemuxer
{
public:
    void onVideoChunk(const uchar*, int size, qint64 time, int flags) override { video.push_back({ size, time, flags }); }
    void onAudioChunk(const uchar*, int size, qint64 time, int flags) override { audio.push_back({ size, time, flags }); }
    std::vector<Chunk> video;
    std::vector<Chunk> audio;
};

// Feeds the file in groups of seven packets, as the depayloader hands them on.
bool feedAll(Mp2TsStreamDemuxer& demuxer, const QByteArray& ts, int from = 0)
{
    bool ok = true;
    for (int at = from; at + 188 <= ts.size(); at += 7 * 188) {
        const int count = qMin(7, (ts.size() - at) / 188);
        ok = demuxer.feed(reinterpret_cast<const uchar*>(ts.constData()) + at, count, 188) && ok;
    }
    return ok;
}

// The tone input goes first: the test pictures' frame count is an output option.
const QStringList kSine { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000" };

// Each case runs in a process of its own, so each makes only the files it reads.
class TsFiles : public ::testing::Test
{
protected:
    // MPEG-2 video and MP2 audio, ffmpeg's muxer: PMT PID 0x1000, video 0x100, audio 0x101.
    QString mpeg2File()
    {
        return make("mpeg2.ts",
            kSine + EncodedVideo::testSource(QSize(320, 240), 25, 75)
                + QStringList { "-t", "3", "-c:v", "mpeg2video", "-g", "12", "-bf", "0", "-c:a", "mp2", "-f",
                      "mpegts" });
    }
    // Large enough for a non-live engine's detection threshold.
    QString bigFile(bool audio)
    {
        QStringList arguments = (audio ? kSine : QStringList()) + EncodedVideo::testSource(QSize(720, 576), 25, 100);
        if (audio)
            arguments += QStringList { "-t", "4", "-c:a", "mp2" };
        arguments += QStringList { "-c:v", "mpeg2video", "-g", "12", "-b:v", "20M", "-minrate", "20M", "-maxrate",
            "20M", "-bufsize", "2M", "-f", "mpegts" };
        return make(audio ? "big.ts" : "videoonly.ts", arguments);
    }

    QString make(const QString& name, const QStringList& arguments)
    {
        const QString path = m_dir.filePath(name);
        QString error;
        if (!EncodedVideo::make(path, arguments, &error))
            ADD_FAILURE() << qPrintable(error);
        return path;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(TsFiles, LiveEngineDetectsFromTheTablesAndStampsChunksWithTheKeyTime)
{
    const QByteArray ts = readFile(mpeg2File());
    ASSERT_GT(ts.size(), 100 * 188);
    const QByteArray pat = firstPacketOf(ts, 0);
    const QByteArray pmt = firstPacketOf(ts, 0x1000);
    ASSERT_EQ(pat.size(), 188);
    ASSERT_EQ(pmt.size(), 188);

    LogCapture log;
    ChunkRecorder demuxer;
    demuxer.init(1, 0xFFFFFFFF, true, false);
    EXPECT_TRUE(demuxer.feed(reinterpret_cast<const uchar*>(pat.constData()), 1, 188));
    EXPECT_TRUE(demuxer.feed(reinterpret_cast<const uchar*>(pmt.constData()), 1, 188));
    EXPECT_TRUE(feedAll(demuxer, ts));
    Mp2TsStreamDemuxerFFmpegImp* engine = demuxer.engine();
    ASSERT_EQ(engine->state(), Mp2TsStreamDemuxerFFmpegImp::DEMULTIPLEXING) << qPrintable(log.messages(QtDebugMsg).join('\n'));
    EXPECT_EQ(demuxer.getVideoDecoderType(), Mp2TsStreamDemuxer::VIDEO_DECODER_MPEG2);
    EXPECT_EQ(engine->videoPid(), 0x100);
    // The audio stream counts only once its layer is known from its data; a live engine takes
    // the program without it.
    EXPECT_TRUE(engine->audioPid() == 0x101 || engine->audioPid() == -1) << engine->audioPid();
    EXPECT_EQ(engine->programNumber(), 1);
    // A live engine never sees the tables through its extractor.
    EXPECT_EQ(engine->pmtPid(), -1);
    QString sdp;
    EXPECT_FALSE(demuxer.getLiveVideoSdp(&sdp));
    const QStringList attempts = log.messages(QtDebugMsg).filter("detectStream attempt with");
    ASSERT_FALSE(attempts.isEmpty());
    EXPECT_EQ(attempts.first(), QStringLiteral("Mp2TsStreamDemuxerFFmpegImp::feed(): detectStream attempt with %1 bytes")
                                     .arg(2 * 188 + 3 * 1316));
    EXPECT_NE(engine->statistics(0x100), nullptr);
    if (engine->audioPid() == 0x101) {
        EXPECT_NE(engine->statistics(0x101), nullptr);
    }

    // Chunks come in groups of 12 that share their key picture's time, 480 ms apart.
    ASSERT_GT(demuxer.video.size(), 24u);
    EXPECT_EQ(demuxer.video.front().flags, 13);
    int keys = 0;
    qint64 keyTime = -1;
    for (const Chunk& chunk : demuxer.video) {
        if (chunk.flags == 13) {
            if (keyTime >= 0) {
                EXPECT_EQ(chunk.time - keyTime, 12 * 40 * 27000);
            }
            keyTime = chunk.time;
            ++keys;
        } else {
            EXPECT_EQ(chunk.flags, 5);
            EXPECT_EQ(chunk.time, keyTime);
        }
    }
    EXPECT_GE(keys, 3);
    EXPECT_EQ(demuxer.audio.empty(), engine->audioPid() == -1);
    for (const Chunk& chunk : demuxer.audio)
        EXPECT_EQ(chunk.flags, 5);
    demuxer.shutdown(); // stops the running engine
}

TEST_F(TsFiles, LiveDetectionRetriesWithMoreDataThenGivesUp)
{
    // Null packets only: no programs at any size.
    QByteArray nulls;
    for (int i = 0; i < 7; ++i) {
        QByteArray packet(188, char(0xFF));
        packet[0] = char(0x47);
        packet[1] = char(0x1F);
        packet[2] = char(0xFF);
        packet[3] = char(0x10);
        nulls += packet;
    }
    LogCapture log;
    Mp2TsStreamDemuxer demuxer;
    demuxer.init(-1, 0, true, false);
    std::vector<int> thresholds { demuxer.engine()->detectionThreshold() };
    bool ok = true;
    int feeds = 0;
    while (ok && feeds < 10000) {
        ok = demuxer.feed(reinterpret_cast<const uchar*>(nulls.constData()), 7, 188);
        ++feeds;
        if (ok && demuxer.engine()->detectionThreshold() != thresholds.back())
            thresholds.push_back(demuxer.engine()->detectionThreshold());
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(log.count(QtWarningMsg, "Mp2TsStreamDemuxerFFmpegImp::feed(): stream detection failed finally; giving up"),
        1);
    ASSERT_GE(thresholds.size(), 4u);
    EXPECT_EQ(thresholds[0], 4096);
    EXPECT_EQ(thresholds[1], 6144);
    EXPECT_EQ(thresholds[2], 9216);
    EXPECT_EQ(thresholds.back(), 4194304);
    // Stopped for good.
    EXPECT_FALSE(demuxer.feed(reinterpret_cast<const uchar*>(nulls.constData()), 7, 188));
}

TEST_F(TsFiles, NonLiveEngineReportsWhatFfprobeSees)
{
    const QString file = bigFile(true);
    const QByteArray ts = readFile(file);
    ASSERT_GT(ts.size(), 5242880) << "the file must pass the detection threshold";
    QString error;
    const QStringList streams = EncodedVideo::probe(file, { "-show_entries", "stream=id,codec_name" }, &error);
    ASSERT_FALSE(streams.isEmpty()) << qPrintable(error);

    LogCapture log;
    ChunkRecorder demuxer;
    demuxer.init(-1, 0x1234, false, false);
    feedAll(demuxer, ts);
    Mp2TsStreamDemuxerFFmpegImp* engine = demuxer.engine();
    ASSERT_EQ(engine->state(), Mp2TsStreamDemuxerFFmpegImp::DEMULTIPLEXING);
    EXPECT_EQ(engine->pmtPid(), 0x1000);
    EXPECT_EQ(engine->pcrPid(), 0x100);
    EXPECT_EQ(engine->audioPid(), 0x101);
    EXPECT_FALSE(demuxer.audio.empty());

    // Every stream ffprobe lists appears with its PID in the stream list.
    const QString info = engine->streamInfo();
    EXPECT_TRUE(info.startsWith("Mp2StreamDemuxerImp::streamInfo:\nprogram #1\n   +-stream 0x100, ")) << qPrintable(info);
    for (const QString& line : streams) {
        // ffprobe lists the streams of each program too, with a trailing comma.
        const QStringList fields = line.split(',');
        if (line.trimmed().isEmpty())
            continue;
        ASSERT_GE(fields.size(), 2) << qPrintable(line);
        const int pid = fields[1].toInt(nullptr, 0);
        EXPECT_TRUE(info.contains(QStringLiteral("+-stream 0x%1, ").arg(pid, 0, 16))) << qPrintable(info);
    }
    EXPECT_TRUE(info.endsWith("\nMp2StreamDemuxerFFmpegImp::streamInfo done"));

    QString sdp;
    ASSERT_TRUE(demuxer.getLiveVideoSdp(&sdp));
    const QStringList lines = sdp.split("\r\n");
    ASSERT_EQ(lines.size(), 5) << qPrintable(sdp);
    EXPECT_EQ(lines.mid(0, 4), QStringList({ "v=0", "o=ZOL_Interface", "s=G711-Stream", "a=rtpmap:33 MP2T/90000" }));
    EXPECT_TRUE(lines[4].startsWith("a=fmtp:33 title-idx:0; stream-idx:0; title-pid:4096; stream-pid:256; program:1; ts-pat:"))
        << qPrintable(lines[4]);
    const QRegularExpressionMatch pat = QRegularExpression("ts-pat\\:([A-Za-z0-9\\+/=]+)").match(sdp);
    const QRegularExpressionMatch pmt = QRegularExpression("ts-pmt\\:([A-Za-z0-9\\+/=]+)").match(sdp);
    ASSERT_TRUE(pat.hasMatch() && pmt.hasMatch());
    // ffmpeg repeats its tables; the last one seen differs from the first only in the
    // continuity counter.
    const QByteArray patPacket = QByteArray::fromBase64(pat.captured(1).toLatin1());
    const QByteArray pmtPacket = QByteArray::fromBase64(pmt.captured(1).toLatin1());
    const QByteArray filePat = firstPacketOf(ts, 0);
    const QByteArray filePmt = firstPacketOf(ts, 0x1000);
    EXPECT_EQ(patPacket.left(3), filePat.left(3));
    EXPECT_EQ(patPacket.mid(4), filePat.mid(4));
    EXPECT_EQ(pmtPacket.left(3), filePmt.left(3));
    EXPECT_EQ(pmtPacket.mid(4), filePmt.mid(4));
    EXPECT_FALSE(demuxer.video.empty());
}

TEST_F(TsFiles, NonLiveEngineRefusesVideoWithoutAudio)
{
    const QByteArray ts = readFile(bigFile(false));
    ASSERT_GT(ts.size(), 5242880);
    LogCapture log;
    Mp2TsStreamDemuxer demuxer;
    demuxer.init(-1, 0, false, false);
    EXPECT_FALSE(feedAll(demuxer, ts));
    EXPECT_EQ(log.count(QtWarningMsg,
                  "Mp2TsStreamDemuxerFFmpegImp::detectStream(): detecting MPEG2/H.264 video but faild detecting MPEG "
                  "audio program for program number -1 -> try configure faststreamdetect=1 in definition string"),
        1);

    // Fast detection assumes the audio stream after the video stream.
    Mp2TsStreamDemuxer fast;
    fast.init(-1, 0, false, true);
    feedAll(fast, ts);
    ASSERT_EQ(fast.engine()->state(), Mp2TsStreamDemuxerFFmpegImp::DEMULTIPLEXING);
    EXPECT_EQ(fast.engine()->audioPid(), 0x101);
    EXPECT_EQ(fast.engine()->audioCodecId(), int(AV_CODEC_ID_MP1));
}

TEST_F(TsFiles, H264GroupLengthsReachTheVideoStatistics)
{
    const QString path = make("h264.ts",
        EncodedVideo::testSource(QSize(320, 240), 25, 125)
            + QStringList { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-f", "mpegts" });
    const QByteArray ts = readFile(path);
    ASSERT_FALSE(ts.isEmpty());
    ChunkRecorder demuxer;
    demuxer.init(-1, 0, true, false);
    EXPECT_TRUE(feedAll(demuxer, ts));
    ASSERT_EQ(demuxer.getVideoDecoderType(), Mp2TsStreamDemuxer::VIDEO_DECODER_H264);
    TsStatistics* statistics = demuxer.engine()->statistics(0x100);
    ASSERT_NE(statistics, nullptr);
    // Counting starts at the first key chunk; each following key picture closes a group of 25.
    int keys = 0;
    for (const Chunk& chunk : demuxer.video)
        keys += chunk.flags == 13 ? 1 : 0;
    ASSERT_GE(keys, 2);
    EXPECT_EQ(statistics->gopText(), QStringLiteral("25[%1]").arg(keys - 1));
    demuxer.resetStatistics();
    EXPECT_EQ(statistics->gopText(), "");
}

// A lost field leaves the packets that libavformat cuts holding the second field of one frame and
// the first of the next; the re-cut frames whose first field is an I picture are key, and every
// chunk carries the time of the last key chunk.
TEST_F(TsFiles, FieldPairsTornAcrossPacketsAreKeyByTheirFirstField)
{
    const QString es = m_dir.filePath("fields.m2v");
    {
        QFile file(es);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fieldPictureStream(60, 6, 3));
    }
    const QByteArray ts
        = readFile(make("fields.ts", { "-fflags", "+genpts", "-f", "mpegvideo", "-i", es, "-c", "copy", "-f", "mpegts" }));
    ASSERT_FALSE(ts.isEmpty());
    ChunkRecorder demuxer;
    demuxer.init(-1, 0, true, false);
    EXPECT_TRUE(feedAll(demuxer, ts));
    ASSERT_EQ(demuxer.getVideoDecoderType(), Mp2TsStreamDemuxer::VIDEO_DECODER_MPEG2);
    // From the first key chunk on (detection took the first ones): groups of six whole frames,
    // each group stamped 240 ms after the one before.
    const int pField = mpeg2Picture(2, 2, 0, QByteArray(), 200).size();
    const int keyFrame = 9 + mpeg2Picture(1, 1, 0, QByteArray(), 200).size() + pField; // behind its GOP header
    ASSERT_GE(demuxer.video.size(), 24u);
    const qint64 firstKeyTime = demuxer.video.front().time;
    for (std::size_t i = 0; i < demuxer.video.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "chunk " << i);
        const Chunk& chunk = demuxer.video[i];
        EXPECT_EQ(chunk.flags, i % 6 == 0 ? 13 : 5);
        EXPECT_EQ(chunk.size, i % 6 == 0 ? keyFrame : 2 * pField);
        EXPECT_EQ(chunk.time, firstKeyTime + qint64(i / 6) * 6 * 40 * 27000);
    }
    demuxer.shutdown();
}

TEST_F(TsFiles, SeveralProgramsGiveTheLastSuitableOneOrTheConfiguredOne)
{
    // Programs 1 and 2 with a video stream each (PIDs 0x100, 0x101), program 3 with audio only.
    const QByteArray ts = readFile(make("programs.ts",
        QStringList { "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
            "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-map",
            "0:v", "-map", "1:v", "-map", "2:a", "-t", "3", "-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2",
            "-program", "program_num=1:st=0", "-program", "program_num=2:st=1", "-program", "program_num=3:st=2",
            "-f", "mpegts" }));
    ASSERT_FALSE(ts.isEmpty());
    struct Row
    {
        int configured;
        bool taken;
        int program; // the configured one stays when none is taken
        int videoPid;
    };
    const Row rows[] = { { -1, true, 2, 0x101 }, { 1, true, 1, 0x100 }, { 2, true, 2, 0x101 }, { 3, false, 3, -1 } };
    for (const Row& row : rows) {
        LogCapture log;
        ChunkRecorder demuxer;
        demuxer.init(row.configured, 0, true, false);
        feedAll(demuxer, ts);
        Mp2TsStreamDemuxerFFmpegImp* engine = demuxer.engine();
        EXPECT_EQ(engine->programNumber(), row.program) << row.configured;
        EXPECT_EQ(engine->videoPid(), row.videoPid) << row.configured;
        if (!row.taken) {
            EXPECT_NE(engine->state(), Mp2TsStreamDemuxerFFmpegImp::DEMULTIPLEXING) << row.configured;
            EXPECT_TRUE(demuxer.video.empty()) << row.configured;
        } else {
            EXPECT_EQ(engine->state(), Mp2TsStreamDemuxerFFmpegImp::DEMULTIPLEXING) << row.configured;
            EXPECT_FALSE(demuxer.video.empty()) << row.configured;
        }
        demuxer.shutdown();
    }
}

TEST_F(TsFiles, StoppingARunningEngineNeverHangs)
{
    const QByteArray ts = readFile(mpeg2File());
    ASSERT_GT(ts.size(), 100 * 188);
    const QByteArray pat = firstPacketOf(ts, 0);
    const QByteArray pmt = firstPacketOf(ts, 0x1000);
    const int groups = (ts.size() / 188 + 6) / 7;
    // How many groups of seven packets go in before the stop: none, the detection's first
    // attempt, half, all; then the stop by shutdown, by a new init or by the destructor.
    enum Stop { Shutdown, Reinit, Destroy };
    for (const int fed : { 0, 3, groups / 2, groups }) {
        for (const Stop stop : { Shutdown, Reinit, Destroy }) {
            LogCapture log;
            auto demuxer = std::make_unique<ChunkRecorder>();
            demuxer->init(1, 0xFFFFFFFF, true, false);
            demuxer->feed(reinterpret_cast<const uchar*>(pat.constData()), 1, 188);
            demuxer->feed(reinterpret_cast<const uchar*>(pmt.constData()), 1, 188);
            feedAll(*demuxer, ts.left(qMin(ts.size(), fed * 7 * 188)));
            if (fed == groups) {
                // The engine's thread now waits in the read callback for more data.
                ASSERT_EQ(demuxer->engine()->state(), Mp2TsStreamDemuxerFFmpegImp::DEMULTIPLEXING);
            }
            // A stop that hangs never finishes: the guard ends the process instead of the test's
            // time-out.
            auto stopping = std::async(std::launch::async, [&] {
                if (stop == Shutdown)
                    demuxer->shutdown();
                else if (stop == Reinit)
                    demuxer->init(1, 0xFFFFFFFF, true, false);
                else
                    demuxer.reset();
            });
            if (stopping.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "stop " << int(stop) << " after " << fed << " groups hangs";
                std::_Exit(1);
            }
            if (demuxer && stop == Shutdown) {
                // Without an engine every call fails.
                EXPECT_FALSE(demuxer->feed(reinterpret_cast<const uchar*>(ts.constData()), 7, 188));
            }
        }
    }
}
