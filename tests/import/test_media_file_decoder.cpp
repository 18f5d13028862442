// The preview decoder against ffmpeg and ffprobe: the key-frame index, the frame and packet
// counts, the frame rate, the open states, and pictures byte for byte.
#include "EventLoopHelpers.h"
#include "EncodedVideo.h"
#include "ImportFixtures.h"
#include "LogCapture.h"

#include "import/MediaFileDecoderFFMpeg.h"

#include "streaming/Deinterlace.h"

#include <QMap>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using IndexEntry = MediaFileDecoderFFMpeg::IndexEntry;

// ffprobe's key packets of the video stream and its packet counts.
struct ProbedIndex
{
    QList<IndexEntry> keys; // frame numbers as counted over the video packets
    // Also serves as the running frame number while the packets are read, so each key's number is
    // the count of packets before it.
    int videoPackets = 0;
    int audioPackets = 0;
    double frameRate = 0;
};

// Splits one line of ffprobe's compact output at the bars, so "pts=512|dts=0|flags=K__" gives
// three entries. The value is everything after the first equals sign, and a pair without one is
// stored with an empty value.
QMap<QString, QString> fields(const QString& line)
{
    QMap<QString, QString> values;
    for (const QString& pair : line.trimmed().split(QLatin1Char('|')))
        values.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return values;
}

// The fallback covers both "N/A" and the empty text of an absent field, as neither parses as a
// number. If the other text does not parse either, the result is 0.
qint64 timeOr(const QString& text, const QString& other)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : other.toLongLong();
}

// Builds the reference values from three ffprobe runs: the video packets with their key flags, the
// number of audio packets, and the average frame rate. All runs report into the same error string,
// which the caller checks once at the end.
ProbedIndex probeIndex(const QString& path, QString* error)
{
    ProbedIndex probed;
    // With p=0 the compact writer leaves out the section name, so each line consists of name=value
    // pairs only, as fields() expects.
    const QStringList video = QString::fromUtf8(runForBytes(QStringLiteral("ffprobe"),
                                                    { "-v", "error", "-select_streams", "v:0", "-show_packets",
                                                        "-show_entries", "packet=pts,dts,pos,flags", "-of",
                                                        "compact=p=0", path },
                                                    error))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : video) {
        const QMap<QString, QString> v = fields(line);
        // A line without flags describes no packet. Counting it would shift the frame number of
        // every key after it.
        if (!v.contains(QStringLiteral("flags")))
            continue;
        // ffprobe puts the key mark first in the flags, as in "K__"; other packets have an
        // underscore there.
        if (v.value("flags").startsWith(QLatin1Char('K'))) {
            // ffprobe writes an unknown position (-1) as N/A.
            const IndexEntry entry { timeOr(v.value("pos"), QStringLiteral("-1")), timeOr(v.value("pts"), v.value("dts")),
                timeOr(v.value("dts"), v.value("pts")), probed.videoPackets };
            probed.keys.append(entry);
        }
        // Raised after the key is stored, so the first packet has number 0. Packets that are not
        // keys count as well.
        ++probed.videoPackets;
    }
    // The packets are printed one per line, so the number of non-empty lines is the packet count.
    // A file without audio gives 0.
    probed.audioPackets = QString::fromUtf8(runForBytes(QStringLiteral("ffprobe"),
                                                { "-v", "error", "-select_streams", "a:0", "-show_entries",
                                                    "packet=pts", "-of", "csv=p=0", path },
                                                error))
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                              .size();
    const QString rate = QString::fromUtf8(runForBytes(QStringLiteral("ffprobe"),
                                               { "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=avg_frame_rate", "-of", "csv=p=0", path },
                                               error))
                             .section(QLatin1Char('\n'), 0, 0) // MPEG-TS lists the stream under its program too
                             .section(QLatin1Char(','), 0, 0)
                             .trimmed();
    // The rate comes as a fraction: "25/1" gives 25 and "30000/1001" about 29.97. Empty output
    // gives 0/0, a NaN that equals no frame rate, so the comparison in the test fails.
    probed.frameRate = rate.section('/', 0, 0).toDouble() / rate.section('/', 1, 1).toDouble();
    return probed;
}

// The decoder opened in the test's thread, its states along the way.
struct Opened
{
    std::unique_ptr<MediaFileDecoderFFMpeg> decoder;
    // Holds three readings in this order: before open(), right after it, and after the outcome was
    // reported. The tests expect 0, 1, 2 for success and 0, 1, 3 for failure.
    QList<int> states;
    // Set last-minute by the queued handler and polled by the wait in openDecoder(); it stays
    // false if no report arrives in time.
    bool reported = false;
    bool success = false;
    QString reportedPath;
};

// Opens the file and spins the event loop until the outcome is reported. The result lives on the
// heap because the connected handler keeps a plain pointer to it, which must stay valid after this
// function has returned.
std::unique_ptr<Opened> openDecoder(const QString& path)
{
    auto opened = std::make_unique<Opened>();
    opened->decoder = std::make_unique<MediaFileDecoderFFMpeg>(path);
    Opened* o = opened.get();
    o->states.append(o->decoder->getOpenState());
    // The queued connection lets the handler run only from the event loop, so the report cannot be
    // handled inside open() and the second state is read before it.
    QObject::connect(o->decoder.get(), &MediaFileDecoder::signalOpened, o->decoder.get(),
        [o](const QString& file, bool success) {
            o->reported = true;
            o->success = success;
            o->reportedPath = file;
        },
        Qt::QueuedConnection);
    o->decoder->open();
    o->states.append(o->decoder->getOpenState());
    // A function that returns a value cannot use ASSERT_TRUE. After a timeout the test is marked
    // as failed but goes on with the state reached so far.
    EXPECT_TRUE(waitUntil([o] { return o->reported; }, 120000));
    o->states.append(o->decoder->getOpenState());
    return opened;
}

// One decoded picture as its three planes without padding.
struct Planes
{
    // The size of the planes as stored, which can exceed the display size: a 1366 wide video is
    // delivered in planes 1376 wide.
    int width = 0;
    int height = 0;
    int displayWidth = 0;
    int displayHeight = 0;
    QByteArray y, u, v;
    // Counts the signals, so a test can tell no picture from one, and one from several.
    int pictures = 0;
};

// Copies a plane row by row, because the pitch can be larger than the width. With a pitch of 384
// and a width of 320, row 2 starts at byte 768 and the last 64 bytes of each row are left out.
QByteArray rows(const FrameBuffer& frame, int plane, int width, int height)
{
    QByteArray out;
    for (int row = 0; row < height; ++row)
        out.append(reinterpret_cast<const char*>(frame.getPlane(plane)) + row * frame.getPlanePitch(plane), width);
    return out;
}

// Collects the pictures that arrive while getFrame() runs. The planes are copied inside the
// handler, so nothing here depends on how long the decoder keeps the frame buffer.
Planes decodeFrame(MediaFileDecoder* decoder, int frameNumber)
{
    Planes planes;
    QObject::connect(decoder, &MediaFileDecoder::frameDecoded, decoder, [&planes](FrameBuffer* frame) {
        ++planes.pictures;
        planes.width = frame->getWidth();
        planes.height = frame->getHeight();
        planes.displayWidth = frame->getDisplayWidth();
        planes.displayHeight = frame->getDisplayHeight();
        planes.y = rows(*frame, 0, planes.width, planes.height);
        // In 4:2:0 the chroma planes have half the size both ways: for 320x240 they are 160x120,
        // which is 19200 bytes each.
        planes.u = rows(*frame, 1, planes.width / 2, planes.height / 2);
        planes.v = rows(*frame, 2, planes.width / 2, planes.height / 2);
    });
    decoder->getFrame(frameNumber);
    // The handler refers to the local planes, so it must be gone before this function returns.
    // Without this, the next decoded picture would also be written to a destroyed object.
    QObject::disconnect(decoder, &MediaFileDecoder::frameDecoded, decoder, nullptr);
    return planes;
}

// ffmpeg's decode of picture n as yuv420p (after the filters given), split into planes.
Planes ffmpegFrame(const QString& path, int n, QSize size, const QString& extraFilter, QString* error)
{
    // The comma inside eq() is escaped because ffmpeg would otherwise take it as the start of the
    // next filter. Pictures are numbered from 0.
    QString filter = QStringLiteral("select=eq(n\\,%1)").arg(n);
    if (!extraFilter.isEmpty())
        filter += QLatin1Char(',') + extraFilter;
    const QByteArray raw = runForBytes(QStringLiteral("ffmpeg"),
        { "-v", "error", "-nostdin", "-i", path, "-vf", filter, "-frames:v", "1", "-pix_fmt", "yuv420p", "-f",
            "rawvideo", "-" },
        error);
    Planes planes;
    planes.width = size.width();
    planes.height = size.height();
    // The raw output holds the planes back to back. For 320x240, Y takes bytes 0 to 76799, U the
    // 19200 bytes from 76800 and V the 19200 bytes from 96000. The size passed in must be the one
    // after the extra filter.
    const int luma = size.width() * size.height();
    planes.y = raw.left(luma);
    planes.u = raw.mid(luma, luma / 4);
    planes.v = raw.mid(luma + luma / 4, luma / 4);
    return planes;
}

// Planes of different sizes or without data give a huge error instead of 0, so a failed decode
// cannot pass a check against an upper limit.
double meanAbsoluteError(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 1e9;
    double sum = 0;
    // The bytes go through quint8 because char can be signed: a sample of 200 would otherwise be
    // read as -56.
    for (int i = 0; i < a.size(); ++i)
        sum += std::abs(int(quint8(a[i])) - int(quint8(b[i])));
    return sum / a.size();
}

// Each container has its own way of storing positions, time stamps and key marks, so the same
// comparison is repeated for every kind of file.
TEST(MediaFileDecoderTest, IndexAndCountsEqualFfprobe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* kind : { "mp4", "mts", "mkv", "avi", "mpg", "interlaced" }) {
        SCOPED_TRACE(kind);
        QString error;
        const QString path = ImportMedia::make(dir, kind, &error);
        ASSERT_FALSE(path.isEmpty()) << qPrintable(error);
        const ProbedIndex probed = probeIndex(path, &error);
        ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
        ASSERT_FALSE(probed.keys.isEmpty());

        const auto opened = openDecoder(path);
        EXPECT_EQ(opened->states, (QList<int> { 0, 1, 2 }));
        EXPECT_TRUE(opened->success);
        EXPECT_EQ(opened->reportedPath, path);
        MediaFileDecoderFFMpeg* decoder = opened->decoder.get();
        const QList<IndexEntry>& index = decoder->getIndex();
        // Must end the test on a mismatch, as the loop below uses the same row number for both
        // lists.
        ASSERT_EQ(index.size(), probed.keys.size());
        for (int i = 0; i < index.size(); ++i) {
            EXPECT_EQ(index[i].position, probed.keys[i].position) << i;
            EXPECT_EQ(index[i].pts, probed.keys[i].pts) << i;
            EXPECT_EQ(index[i].dts, probed.keys[i].dts) << i;
            EXPECT_EQ(index[i].frameNumber, probed.keys[i].frameNumber) << i;
        }
        EXPECT_EQ(decoder->getTotalFrames(), probed.videoPackets);
        EXPECT_EQ(decoder->getTotalSamples(), probed.audioPackets);
        EXPECT_DOUBLE_EQ(decoder->getFrameRate(), probed.frameRate);
        EXPECT_EQ(decoder->getAudioRate(), 48000);

        // Releasing takes the decoder back to state 0 and clears its file. The index above is held
        // by reference, so it is compared before this call.
        decoder->release();
        EXPECT_EQ(decoder->getOpenState(), 0);
        EXPECT_TRUE(decoder->getFileInfo().filePath().isEmpty());
    }
}

// A failed opening must still be reported, with the path and false, and must end in state 3. The
// three files fail at two points: one opens but has no video stream, the other two cannot be
// opened at all.
TEST(MediaFileDecoderTest, OpeningFailuresAreReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const QString audioOnly = ImportMedia::make(dir, "audioonly", &error);
    ASSERT_FALSE(audioOnly.isEmpty()) << qPrintable(error);
    const QString missing = dir.filePath(QStringLiteral("missing.mp4"));
    const QString garbage = writeFile(dir, QStringLiteral("garbage.mkv"), QByteArray(4096, 'x'));
    const struct
    {
        QString path;
        QString critical;
    } cases[] = {
        { audioOnly, QStringLiteral("MediaFileDecoderFFMpeg::initialize() : Could not find video stream in file: ") + audioOnly },
        { missing, QStringLiteral("MediaFileDecoderFFMpeg::initialize() : Could not open file: ") + missing },
        { garbage, QStringLiteral("MediaFileDecoderFFMpeg::initialize() : Could not open file: ") + garbage },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        // A new capture for each case, so the count of one below covers this opening alone.
        LogCapture log;
        const auto opened = openDecoder(c.path);
        EXPECT_EQ(opened->states, (QList<int> { 0, 1, 3 }));
        EXPECT_FALSE(opened->success);
        EXPECT_EQ(opened->reportedPath, c.path);
        EXPECT_EQ(log.count(QtCriticalMsg, c.critical), 1) << qPrintable(log.messages(QtCriticalMsg).join('\n'));
    }
}

TEST(MediaFileDecoderTest, PicturesEqualFfmpegsKeyFrames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const QString mp4 = ImportMedia::make(dir, "mp4", &error);
    ASSERT_FALSE(mp4.isEmpty()) << qPrintable(error);
    const auto opened = openDecoder(mp4);
    ASSERT_EQ(opened->decoder->getOpenState(), 2);

    // The key frame at or before the frame asked for (key frames every 25 frames), the first one
    // for frames before it, the last one past the end.
    const struct
    {
        int frame;
        int shown;
    } cases[] = {
        { 42, 25 },
        { 25, 25 },
        { 24, 0 },
        { 0, 0 },
        { -3, 0 },
        { 124, 100 },
        { 5000, 100 },
    };
    // One decoder serves all cases in turn, so the requests go backwards as well as forwards:
    // after frame 0 and -3 comes 124, which must show key frame 100.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const Planes got = decodeFrame(opened->decoder.get(), c.frame);
        const Planes expected = ffmpegFrame(mp4, c.shown, QSize(320, 240), QString(), &error);
        ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
        EXPECT_EQ(got.pictures, 1);
        EXPECT_EQ(got.width, 320);
        EXPECT_EQ(got.height, 240);
        EXPECT_EQ(got.displayWidth, 320);
        EXPECT_EQ(got.displayHeight, 240);
        // Comparing inside EXPECT_TRUE keeps a failure from printing all 76800 bytes of the plane.
        EXPECT_TRUE(got.y == expected.y);
        EXPECT_TRUE(got.u == expected.u);
        EXPECT_TRUE(got.v == expected.v);
    }
}

TEST(MediaFileDecoderTest, InterlacedAndOddWidthPictures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;

    // Interlaced: ffmpeg's decode, smoothed by the same deinterlacer.
    const QString interlaced = ImportMedia::make(dir, "interlaced", &error);
    ASSERT_FALSE(interlaced.isEmpty()) << qPrintable(error);
    {
        const auto opened = openDecoder(interlaced);
        // Frame 30 lies between the keys 25 and 50, so picture 25 is the one to compare with.
        const Planes got = decodeFrame(opened->decoder.get(), 30);
        Planes expected = ffmpegFrame(interlaced, 25, QSize(320, 240), QString(), &error);
        ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
        // Points into the arrays of expected, without copying. The line sizes equal the plane
        // widths, as ffmpeg's raw output has no padding.
        PicturePlanes picture;
        picture.data[0] = reinterpret_cast<uint8_t*>(expected.y.data());
        picture.data[1] = reinterpret_cast<uint8_t*>(expected.u.data());
        picture.data[2] = reinterpret_cast<uint8_t*>(expected.v.data());
        picture.linesize[0] = 320;
        picture.linesize[1] = picture.linesize[2] = 160;
        // Source and destination are the same picture, so expected holds the smoothed planes from
        // here on.
        pmDeinterlace(&picture, &picture, AV_PIX_FMT_YUV420P, 320, 240);
        ASSERT_EQ(got.pictures, 1);
        EXPECT_TRUE(got.y == expected.y);
        EXPECT_TRUE(got.u == expected.u);
        EXPECT_TRUE(got.v == expected.v);
        // Not smoothed, the picture would differ.
        const Planes raw = ffmpegFrame(interlaced, 25, QSize(320, 240), QString(), &error);
        EXPECT_FALSE(got.y == raw.y);
    }

    // 1366 wide: stretched to the next multiple of 16 by bilinear scaling.
    const QString wide = dir.filePath(QStringLiteral("wide.mp4"));
    ASSERT_TRUE(EncodedVideo::make(wide,
        EncodedVideo::testSource(QSize(1366, 240), 25, 50) + QStringList { "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p" },
        &error))
        << qPrintable(error);
    const auto opened = openDecoder(wide);
    const Planes got = decodeFrame(opened->decoder.get(), 30);
    // 1366 / 16 is 85.4, and 86 * 16 gives 1376. The display size keeps the 1366 of the file.
    EXPECT_EQ(got.width, 1376);
    EXPECT_EQ(got.height, 240);
    EXPECT_EQ(got.displayWidth, 1366);
    EXPECT_EQ(got.displayHeight, 240);
    const Planes expected = ffmpegFrame(wide, 25, QSize(1376, 240), QStringLiteral("scale=1376:240:flags=bilinear"), &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    // Two scalers may round differently, so a mean difference of up to 2 of 255 levels is accepted
    // here instead of equal bytes.
    EXPECT_LE(meanAbsoluteError(got.y, expected.y), 2.0);
    EXPECT_LE(meanAbsoluteError(got.u, expected.u), 2.0);
    EXPECT_LE(meanAbsoluteError(got.v, expected.v), 2.0);
}

// Asking for a frame without an open file must give no picture, both before open() and after
// release(). In between, a file without sound shows the values used for a missing audio stream.
TEST(MediaFileDecoderTest, NothingBeforeOpeningAndAfterRelease)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    const QString mp4 = ImportMedia::make(dir, "videoonly", &error);
    ASSERT_FALSE(mp4.isEmpty()) << qPrintable(error);
    MediaFileDecoderFFMpeg unopened(mp4);
    EXPECT_EQ(decodeFrame(&unopened, 0).pictures, 0);
    EXPECT_EQ(unopened.getTotalFrames(), 0);
    EXPECT_EQ(unopened.getAudioRate(), 0);

    const auto opened = openDecoder(mp4);
    EXPECT_EQ(opened->decoder->getAudioRate(), 0);
    EXPECT_EQ(opened->decoder->getTotalSamples(), 0);
    EXPECT_EQ(decodeFrame(opened->decoder.get(), 60).pictures, 1);
    const MediaFileDecoderFFMpeg::FFMpegInfo info = opened->decoder->getFFMpegInfo();
    EXPECT_NE(info.format, nullptr);
    EXPECT_EQ(info.videoIndex, 0);
    // -1 stands for no audio stream; the audio rate, the samples and the audio time base are then
    // 0.
    EXPECT_EQ(info.audioIndex, -1);
    EXPECT_EQ(info.audioTimeBaseRate, 0);
    EXPECT_GT(info.videoTimeBaseRate, 0);
    opened->decoder->release();
    EXPECT_EQ(decodeFrame(opened->decoder.get(), 60).pictures, 0);
}

} // namespace
