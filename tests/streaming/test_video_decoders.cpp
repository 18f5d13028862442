// The FFmpeg stream decoders against ffmpeg's own decode of the same files ("-f framemd5"): every
// picture bit-exact, in order and count, with its time range and sequence data.
#include "streaming/DecodersWithCallback.h"
#include "streaming/H264DecoderFFmpeg.h"
#include "streaming/Mpeg2DecoderFFmpeg.h"
#include "streaming/Mpeg4DecoderFFmpeg.h"

#include "DecodedPictures.h"
#include "EncodedVideo.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <string>

using namespace DecodedPictures;

namespace {

// Drives five decoder setups through one table of encodes. For each row the test makes a file,
// cuts it into packets, feeds them by index to the decoder its Codec value selects, and flushes.
// The recorded pictures are then compared with ffmpeg's checksums. The packet index is the shared
// thread: it gives the packet's time and travels as the user value, so a picture can be traced
// back to its packet.
enum Codec
{
    H264_PLAYBACK, // frame threads, demuxer-cut packets
    H264_LIVE, // single-threaded, raw chunks
    MPEG2,
    MPEG4_PLAYBACK,
    MPEG4_LIVE // raw chunks
};

struct BitExactCase
{
    const char* name;
    Codec codec;
    // Where the encoder arguments have no "-f", the extension picks ffmpeg's output format, as
    // ".ts" does for the delimited live row.
    const char* file;
    int width;
    int height;
    // Both the length of the source and the number of checksums the reference decode must give.
    int frames;
    // Split at each single space, so an argument can't contain one and a doubled space would pass
    // an empty argument.
    const char* encoder;
};

// Each row has more frames than its "-g", so it spans at least two groups: 60 frames at 25 need
// three.
const BitExactCase kBitExactCases[] = {
    { "h264 playback", H264_PLAYBACK, "in.h264", 320, 240, 60, "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p" },
    { "h264 live", H264_LIVE, "in.h264", 320, 240, 60, "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p" },
    // Access unit delimiters in front of the parameter sets, no session description.
    { "h264 live delimited ts", H264_LIVE, "in.ts", 320, 240, 60, "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p" },
    { "h264 playback delimited", H264_PLAYBACK, "in.h264", 320, 240, 60,
        "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -bsf:v h264_metadata=aud=insert" },
    { "mpeg2 progressive", MPEG2, "in.m2v", 320, 240, 40, "-c:v mpeg2video -bf 2 -g 12" },
    { "mpeg2 interlaced", MPEG2, "in.m2v", 720, 576, 30, "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 12" },
    { "mpeg4 playback", MPEG4_PLAYBACK, "in.m4v", 320, 240, 40, "-c:v mpeg4 -bf 2 -g 12 -f m4v" },
    { "mpeg4 live", MPEG4_LIVE, "in.m4v", 320, 240, 40, "-c:v mpeg4 -g 12 -f m4v" },
};

// The decoder of a case behind two calls: feed one packet, flush.
struct DecoderUnderTest
{
    std::function<bool(const QByteArray&, int)> feed;
    std::function<void()> flush;
    // Points into the Decoders object, as the two calls do, so that object must outlive this one.
    std::vector<Picture>* pictures = nullptr;
};

using H264Recorder = Recorder<H264DecoderFFmpeg>;
using Mpeg2Recorder = Recorder<Mpeg2DecoderFFmpeg>;
using Mpeg4Recorder = Recorder<Mpeg4DecoderFFmpeg>;

const uchar* bytes(const QByteArray& data)
{
    return reinterpret_cast<const uchar*>(data.constData());
}

struct Decoders
{
    H264Recorder h264Playback { true, ZOL_Streaming::DEINTERLACING_NONE, false, false };
    H264Recorder h264Live { true, ZOL_Streaming::DEINTERLACING_NONE, true, true };
    Mpeg2Recorder mpeg2 { true, ZOL_Streaming::DEINTERLACING_NONE };
    Mpeg4Recorder mpeg4Playback { true, false };
    Mpeg4Recorder mpeg4Live { true, true };

    // Serves the decoders whose flushDecoder takes an argument; the MPEG-2 one takes none and gets
    // its own lambdas in of().
    template<typename D>
    static DecoderUnderTest withFps(D& decoder)
    {
        // Capturing the reference binds the caller's decoder, not the parameter, so the lambdas
        // stay valid after the return.
        return { [&decoder](const QByteArray& data, int i) {
                    return decoder.feed(bytes(data), data.size(), packetTime(i), quint64(i), 0, &decoder);
                },
            [&decoder] { decoder.flushDecoder(0); }, &decoder.pictures };
    }

    DecoderUnderTest of(Codec codec)
    {
        switch (codec) {
        case H264_PLAYBACK:
            return withFps(h264Playback);
        case H264_LIVE:
            return withFps(h264Live);
        case MPEG2:
            return { [this](const QByteArray& data, int i) {
                        return mpeg2.feed(bytes(data), data.size(), packetTime(i), quint64(i), 0, &mpeg2);
                    },
                [this] { mpeg2.flushDecoder(); }, &mpeg2.pictures };
        case MPEG4_PLAYBACK:
            // Only a version line: no codec configuration comes from here. It is set before the
            // first packet.
            mpeg4Playback.setSdpFile(QStringLiteral("v=0\r\n"));
            return withFps(mpeg4Playback);
        case MPEG4_LIVE:
            mpeg4Live.setSdpFile(QStringLiteral("v=0\r\n"));
            return withFps(mpeg4Live);
        }
        return {};
    }
};

// One case walks the table: a process start costs about what a row's own work costs.
TEST(VideoDecoders, BitExactAgainstFfmpegWithTimesAndSequence)
{
    for (const BitExactCase& row : kBitExactCases) {
        SCOPED_TRACE(row.name);
        // Rows reuse file names such as "in.h264", so each gets its own directory.
        QTemporaryDir dir;
        QString error;
        const QString file = dir.filePath(QString::fromLatin1(row.file));
        ASSERT_TRUE(EncodedVideo::make(file,
            EncodedVideo::testSource(QSize(row.width, row.height), 25, row.frames)
                + QString::fromLatin1(row.encoder).split(' '),
            &error))
            << qPrintable(error);
        const EncodedVideo::Packets units = EncodedVideo::packets(file, &error);
        ASSERT_FALSE(units.data.isEmpty()) << qPrintable(error);
        const QStringList expected = EncodedVideo::frameMd5(file, &error);
        // Checks the reference itself, so a short encode isn't blamed on the decoder.
        ASSERT_EQ(expected.size(), row.frames) << qPrintable(error);

        Decoders decoders;
        DecoderUnderTest decoder = decoders.of(row.codec);
        for (int i = 0; i < units.data.size(); ++i)
            ASSERT_TRUE(decoder.feed(units.data[i], i)) << "packet " << i;
        // With B pictures the decoder holds pictures back for reordering; without the flush the
        // last ones would be missing.
        decoder.flush();

        const std::vector<Picture>& pictures = *decoder.pictures;
        // Comparing whole lists catches a lost, extra or swapped picture as well as a wrong one.
        EXPECT_EQ(md5s(pictures), toVector(expected));
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Picture& picture = pictures[i];
            SCOPED_TRACE(testing::Message() << "picture " << i);
            EXPECT_EQ(picture.width, row.width);
            EXPECT_EQ(picture.height, row.height);
            EXPECT_EQ(picture.sequence.width, quint32(row.width));
            EXPECT_EQ(picture.sequence.height, quint32(row.height));
            // Cross-multiplied to avoid division: 25/1 and 50/2 both pass as 25 fps.
            EXPECT_EQ(picture.sequence.frameRateNum * 1, picture.sequence.frameRateDen * 25);
            // Must hold before the value is narrowed to int for packetTime below.
            ASSERT_LT(picture.userValue, quint64(units.data.size()));
            EXPECT_EQ(picture.begin, packetTime(int(picture.userValue)));
            // One frame at 25 fps, 40 ms.
            EXPECT_EQ(picture.end, picture.begin + NTPTimestamp::fromDivision(1, 25));
            EXPECT_EQ(picture.picture.pictureNumber == 0,
                picture.picture.pictureType == ZOL_PictureParams::PICTURE_I);
        }
    }
}

} // namespace
