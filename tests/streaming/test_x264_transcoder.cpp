// X264Transcoder on files made by ffmpeg, read with libavformat; ffprobe and ffmpeg judge the
// H.264 it writes.
#include "streaming/X264Transcoder.h"

#include "ChildProcess.h"
#include "EncodedVideo.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const NTPTimestamp kStart = NTPTimestamp::fromMilliseconds(3900000000000ull);

struct InputCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct PacketFree
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// A transcoder on the first video stream of a file, fed in the importer's calling order.
class Transcoding
{
public:
    bool open(const QString& path, QSize size)
    {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
            return false;
        m_input.reset(context);
        if (avformat_find_stream_info(context, nullptr) < 0)
            return false;
        m_stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_stream < 0)
            return false;
        const AVStream* stream = context->streams[m_stream];
        transcoder = std::make_unique<X264Transcoder>(stream->codecpar, stream->time_base, kStart, size);
        return transcoder->isValid();
    }

    // Every frame, until the transcoder is done; false when a call fails.
    bool run()
    {
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        int index = 0;
        while (av_read_frame(m_input.get(), packet.get()) >= 0) {
            if (packet->stream_index == m_stream) {
                if (alter)
                    alter(index++, packet.get());
                if (!receiveAll() || !put(packet.get()))
                    return false;
            }
            av_packet_unref(packet.get());
        }
        if (!receiveAll() || !put(nullptr))
            return false;
        while (transcoder->state() != X264Transcoder::STATE_DONE)
            if (!receiveAll())
                return false;
        return true;
    }

    bool put(const AVPacket* packet)
    {
        int error = -1;
        const bool accepted = transcoder->putPacket(packet, &error);
        EXPECT_EQ(error, 0);
        return accepted;
    }

    bool receiveAll()
    {
        for (;;) {
            X264Transcoder::TranscodedFrame frame;
            if (!transcoder->receiveTranscodedFrame(&frame))
                return false;
            if (frame.isEmpty())
                return true;
            frames.push_back(frame);
        }
    }

    bool write(const QString& path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        for (const X264Transcoder::TranscodedFrame& frame : frames)
            file.write(frame.data);
        return true;
    }

    std::unique_ptr<X264Transcoder> transcoder;
    std::vector<X264Transcoder::TranscodedFrame> frames;
    // Called with each video packet of the file, counted from 0, before it is put.
    std::function<void(int index, AVPacket* packet)> alter;

private:
    std::unique_ptr<AVFormatContext, InputCloser> m_input;
    int m_stream = -1;
};

class X264TranscoderTest : public testing::Test
{
protected:
    QString makeInput(const QString& name, const QStringList& encoder, int frames)
    {
        QString error;
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(EncodedVideo::make(path, EncodedVideo::testSource(QSize(720, 576), 25, frames) + encoder, &error))
            << qPrintable(error);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(X264TranscoderTest, InterlacedMpeg2BecomesProgressiveH264WithAKeyFrameEvery25)
{
    // Three key frames (0, 25, 50) show the period; a fourth group adds nothing but encoding.
    const std::size_t kFrames = 60;
    const QString input = makeInput(
        "interlaced.mkv", { "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1" }, int(kFrames));
    Transcoding transcoding;
    ASSERT_TRUE(transcoding.open(input, QSize(0, 0)));
    EXPECT_EQ(transcoding.transcoder->outputSize(), QSize(720, 576));

    // Nothing comes out before the decoder has a picture and x264 a second frame.
    X264Transcoder::TranscodedFrame first;
    EXPECT_TRUE(transcoding.transcoder->receiveTranscodedFrame(&first));
    EXPECT_TRUE(first.isEmpty());
    ASSERT_TRUE(transcoding.run());

    // Done: empty frames with true, and a further packet is refused without an FFmpeg error.
    X264Transcoder::TranscodedFrame after;
    EXPECT_TRUE(transcoding.transcoder->receiveTranscodedFrame(&after));
    EXPECT_TRUE(after.isEmpty());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    int error = -1;
    EXPECT_FALSE(transcoding.transcoder->putPacket(packet.get(), &error));
    EXPECT_EQ(error, 0);

    const std::vector<X264Transcoder::TranscodedFrame>& frames = transcoding.frames;
    ASSERT_EQ(frames.size(), kFrames);
    // Stream time i x 40 ms after the start, not a sum of rounded steps.
    const auto frameBegin = [](std::size_t i) { return kStart + NTPTimestamp::fromDivision(i * 40, 1000); };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(frames[i].keyFrame, i % 25 == 0);
        EXPECT_EQ(frames[i].range.begin, frameBegin(i));
        EXPECT_EQ(
            frames[i].range.end, i + 1 < frames.size() ? frames[i + 1].range.begin : frameBegin(kFrames));
    }

    const QString output = m_dir.filePath("out.h264");
    ASSERT_TRUE(transcoding.write(output));
    QString probeError;
    const QStringList probed = EncodedVideo::probe(output,
        { "-show_frames", "-show_entries", "frame=key_frame,pict_type,interlaced_frame,width,height" },
        &probeError);
    ASSERT_EQ(probed.size(), int(kFrames)) << qPrintable(probeError);
    for (int i = 0; i < probed.size(); ++i) {
        // key_frame, width, height, pict_type, interlaced_frame in ffprobe's order
        const QStringList fields = probed[i].split(',');
        ASSERT_GE(fields.size(), 5) << qPrintable(probed[i]);
        EXPECT_EQ(fields[0], i % 25 == 0 ? "1" : "0") << i;
        EXPECT_EQ(fields[1], "720") << i;
        EXPECT_EQ(fields[2], "576") << i;
        EXPECT_NE(fields[3], "B") << i;
        EXPECT_EQ(fields[4], "0") << i;
    }
    const ChildResult check
        = runChild(QStringLiteral("ffmpeg"), { "-v", "error", "-i", output, "-f", "null", "-" });
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_TRUE(check.output.trimmed().isEmpty()) << qPrintable(check.output);
}

struct SizeCase
{
    const char* name;
    int requestedWidth;
    int requestedHeight;
    const char* sar; // of the input
    const char* expected; // ffprobe's width,height,sample_aspect_ratio of the output
};

const SizeCase kSizeCases[] = {
    { "stream size", 0, 0, "1/1", "720,576,1:1" },
    { "rounded up; the display aspect stays 5:4", 1366, 575, "1/1", "1376,576,45:86" },
    { "negative keeps the stream", -1, 100, "1/1", "720,576,1:1" },
    { "16:9 scaled to square samples", 1024, 576, "64/45", "1024,576,1:1" },
    { "16:9 kept", 0, 0, "64/45", "720,576,64:45" },
};

// One case walks the table: each row is one short encode, cheaper than a process of its own.
TEST_F(X264TranscoderTest, OutputSizeAndSampleAspect)
{
    for (const SizeCase& row : kSizeCases) {
        SCOPED_TRACE(row.name);
        const QString input = makeInput(QStringLiteral("in.mkv"),
            { "-vf", QStringLiteral("setsar=%1").arg(QLatin1String(row.sar)), "-c:v", "mpeg2video" }, 5);
        Transcoding transcoding;
        ASSERT_TRUE(transcoding.open(input, QSize(row.requestedWidth, row.requestedHeight)));
        ASSERT_TRUE(transcoding.run());
        EXPECT_EQ(transcoding.frames.size(), 5u);
        const QString output = m_dir.filePath("sized.h264");
        ASSERT_TRUE(transcoding.write(output));
        QString error;
        const QStringList probed = EncodedVideo::probe(
            output, { "-show_streams", "-show_entries", "stream=width,height,sample_aspect_ratio" }, &error);
        ASSERT_FALSE(probed.isEmpty()) << qPrintable(error);
        EXPECT_EQ(probed.front().section(',', 0, 2).toStdString(), std::string(row.expected));
    }
}

// The settings x264 records in the SEI unit in front of its first frame ("options: name=value
// ..."): preset medium with the transcoder's rate control, groups and frame types.
TEST_F(X264TranscoderTest, EncoderSettingsAsX264RecordsThem)
{
    const QString input = makeInput(QStringLiteral("settings.mkv"), { "-c:v", "mpeg2video" }, 5);
    Transcoding transcoding;
    ASSERT_TRUE(transcoding.open(input, QSize(0, 0)));
    ASSERT_TRUE(transcoding.run());
    ASSERT_FALSE(transcoding.frames.empty());
    const QByteArray& first = transcoding.frames.front().data;
    const int at = first.indexOf("options: ");
    ASSERT_GE(at, 0) << "x264's SEI unit";
    QMap<QString, QString> options;
    const QByteArray line = first.mid(at + 9, first.indexOf('\0', at) - at - 9);
    for (const QByteArray& option : line.split(' ')) {
        const int equals = option.indexOf('=');
        if (equals > 0)
            options[QString::fromLatin1(option.left(equals))] = QString::fromLatin1(option.mid(equals + 1));
    }
    const std::pair<const char*, const char*> kExpected[] = {
        { "rc", "crf" },
        { "crf", "23.0" },
        { "bframes", "0" },
        { "keyint", "25" },
        { "keyint_min", "13" }, // 25 asked; x264 takes at most half the key interval plus one
        { "interlaced", "0" },
        { "ref", "3" }, // medium
        { "subme", "7" }, // medium
        { "me", "hex" }, // medium
    };
    for (const auto& [name, value] : kExpected)
        EXPECT_EQ(options.value(QLatin1String(name)).toStdString(), value) << name;
}

struct UntimedCase
{
    const char* name;
    QStringList encoder; // of the input
    int untimed; // the packet whose times are taken away
    std::vector<int> frames; // the input frames that come out, by their times
    int warnings;
};

// A picture the decoder gives without a time (its packet had neither PTS nor DTS) is skipped with
// a warning while packets still come.
// The decoder's last picture given back after the end of the input (as a program stream leaves
// it) follows the one before, one frame later.
const UntimedCase kUntimedCases[] = {
    { "mid-stream", { "-c:v", "rawvideo", "-pix_fmt", "yuv420p" }, 4, { 0, 1, 2, 3, 5, 6, 7, 8, 9 }, 1 },
    { "last, before the end of the input", { "-c:v", "rawvideo", "-pix_fmt", "yuv420p" }, 9,
        { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, 1 },
    { "last, given back after the end of the input", { "-c:v", "mpeg2video", "-bf", "0" }, 9,
        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 0 },
};

TEST_F(X264TranscoderTest, PicturesWithoutTime)
{
    for (const UntimedCase& row : kUntimedCases) {
        SCOPED_TRACE(row.name);
        const QString input = makeInput(QStringLiteral("untimed.nut"), row.encoder, 10);
        Transcoding transcoding;
        ASSERT_TRUE(transcoding.open(input, QSize(0, 0)));
        transcoding.alter = [&row](int index, AVPacket* packet) {
            if (index == row.untimed)
                packet->pts = packet->dts = AV_NOPTS_VALUE;
        };
        LogCapture log;
        ASSERT_TRUE(transcoding.run());
        // By their distance from the first, which is the input's first frame.
        ASSERT_FALSE(transcoding.frames.empty());
        std::vector<int> frames;
        for (const X264Transcoder::TranscodedFrame& frame : transcoding.frames)
            frames.push_back(int((frame.range.begin - transcoding.frames.front().range.begin).toMilliseconds() / 40));
        EXPECT_EQ(frames, row.frames);
        EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("X264Transcoder::receiveTranscodedFrame(): not timestamp for frame")),
            row.warnings);
    }
}

TEST_F(X264TranscoderTest, UnknownCodecLeavesItInvalid)
{
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_NONE;
    parameters->width = 320;
    parameters->height = 240;
    X264Transcoder transcoder(parameters, AVRational { 1, 25 }, kStart, QSize(0, 0));
    avcodec_parameters_free(&parameters);
    EXPECT_FALSE(transcoder.isValid());
    X264Transcoder::TranscodedFrame frame;
    EXPECT_FALSE(transcoder.receiveTranscodedFrame(&frame));
    int error = -1;
    EXPECT_FALSE(transcoder.putPacket(nullptr, &error));
    EXPECT_EQ(error, 0);
}

TEST(TranscodedFrame, ExchangeGivesTheEndOfTheFollowingFrame)
{
    X264Transcoder::TranscodedFrame pending;
    X264Transcoder::TranscodedFrame next;
    next.range = NTPRange(kStart, kStart + NTPTimestamp::fromMilliseconds(40));
    next.data = "a";
    next.keyFrame = true;
    EXPECT_TRUE(pending.exchangeWithFollwingFrame(next).isEmpty());
    EXPECT_EQ(pending.data, QByteArray("a"));

    X264Transcoder::TranscodedFrame third;
    third.range = NTPRange(kStart + NTPTimestamp::fromMilliseconds(50), kStart + NTPTimestamp::fromMilliseconds(90));
    third.data = "b";
    const X264Transcoder::TranscodedFrame out = pending.exchangeWithFollwingFrame(third);
    EXPECT_EQ(out.range.begin, kStart);
    EXPECT_EQ(out.range.end, third.range.begin);
    EXPECT_TRUE(out.keyFrame);
    EXPECT_EQ(pending.data, QByteArray("b"));
    pending.clear();
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_FALSE(pending.keyFrame);
    EXPECT_EQ(pending.range.end, NTPTimestamp());
}

} // namespace
