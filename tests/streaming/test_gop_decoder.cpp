// The GOP decoder on units that ffmpeg made and its segment muxer cut, completed with their
// neighbour as the unit requester classifies them: the pictures against ffmpeg's framemd5 of the
// source, their times contiguous from each unit's begin; JPEG units of three records; the
// warnings for unknown encodings and broken JPEG layouts.
#include "streaming/GOPDecoder.h"
#include "streaming/PlaybackUnitRequester.h"

#include "ChildProcess.h"
#include "DecodedPictures.h"
#include "LogCapture.h"
#include "PlaybackFixtures.h"
#include "SegmentedVideo.h"


#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <vector>

namespace {

using namespace PlaybackFixtures;


GOP gopOf(const SimulatedUnit& unit)
{
    GOP gop;
    gop.sdp = unit.sdp;
    gop.begin = raw(unit.begin);
    gop.end = raw(unit.end);
    gop.data = bytes(unit.data);
    PlaybackUnitRequester::classifyGOP(&gop);
    return gop;
}

struct Emitted
{
    QString md5;
    NTPTimestamp begin;
    NTPTimestamp end;
    bool key = false;
    quint64 transactionId = 0;
};

// Feeds units to a GOP decoder and keeps what it emits, per unit.
class Collector
{
public:
    explicit Collector(GOPDecoder* decoder)
        : m_decoder(decoder)
    {
        QObject::connect(decoder, &GOPDecoder::frameDecoded, [this](FrameBuffer& frame, quint64 id) {
            m_current.push_back({ DecodedPictures::compactedMd5(frame), frame.getBegin(), frame.getEnd(),
                frame.isKey(), id });
        });
    }

    std::vector<Emitted> feed(const GOP* unit, const GOP* neighbour, quint64 id = 1)
    {
        m_current.clear();
        m_decoder->feedGOP(unit, neighbour, id);
        return m_current;
    }

    // Every unit of the video with the neighbour it needs.
    std::vector<std::vector<Emitted>> feedAll(const SegmentedVideo& video)
    {
        std::vector<std::vector<Emitted>> units;
        for (int i = 0; i < video.units.size(); ++i) {
            const GOP unit = gopOf(video.units[i]);
            GOP neighbour;
            const int other = unit.needsPrevious ? i - 1 : i + 1;
            const bool hasNeighbour = unit.incomplete && other >= 0 && other < video.units.size();
            if (hasNeighbour)
                neighbour = gopOf(video.units[other]);
            units.push_back(feed(&unit, hasNeighbour ? &neighbour : nullptr, quint64(100 + i)));
        }
        return units;
    }

private:
    GOPDecoder* m_decoder;
    std::vector<Emitted> m_current;
};

QStringList md5sOf(const std::vector<std::vector<Emitted>>& units)
{
    QStringList md5s;
    for (const auto& unit : units)
        for (const Emitted& picture : unit)
            md5s.append(picture.md5);
    return md5s;
}

// Pictures of a unit: contiguous from the unit's begin, ids of the call, the first one key.
void expectUnitTimes(const std::vector<Emitted>& pictures, const SimulatedUnit& unit, quint64 id, bool endsAtUnitEnd)
{
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures.front().begin, raw(unit.begin));
    EXPECT_TRUE(pictures.front().key);
    for (size_t k = 0; k < pictures.size(); ++k) {
        EXPECT_EQ(pictures[k].transactionId, id);
        const qint64 lengthUs = qint64((pictures[k].end - pictures[k].begin).toMicroSeconds());
        EXPECT_NEAR(lengthUs, 40000, 1) << k;
        if (k > 0) {
            EXPECT_EQ(pictures[k].begin, pictures[k - 1].end) << k;
        }
    }
    if (endsAtUnitEnd) {
        EXPECT_EQ(pictures.back().end, raw(unit.end));
    }
}

// Where each picture stands in the source ("-" for none), for readable failures.
std::string positions(const QStringList& md5s, const QStringList& source)
{
    std::string text;
    for (const QString& md5 : md5s)
        text += (source.contains(md5) ? std::to_string(source.indexOf(md5)) : std::string("-")) + " ";
    return text;
}

const QStringList kX264 = { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0" };

} // namespace

// Every unit with the neighbour it needs, against ffmpeg's framemd5 of the source: each unit
// gives a contiguous run of the source's pictures, the runs follow each other in order, and the
// only pictures missing are the leading pictures (before the key picture) of a unit that is not
// preceded by one completed with it: an H.264 unit decoded behind its previous unit, or the first
// open MPEG-2 group after the closed first one (ffmpeg's MPEG-4 groups lose none). Times run contiguously from each unit's begin.
TEST(GOPDecoder, UnitsWithTheirNeighboursGiveTheSourcePictures)
{
    struct Row
    {
        const char* name;
        SegmentedVideo::Codec codec;
        QStringList encoder;
        int maxLead; // leading pictures a unit may lose
        int lossyGaps; // how many units may lose them (-1: any)
    };
    const Row kRows[] = {
        { "H.264 without B pictures", SegmentedVideo::H264, kX264 + QStringList { "-bf", "0", "-x264-params", "aud=1" },
            0, 0 },
        { "H.264 closed groups with B pictures", SegmentedVideo::H264, kX264 + QStringList { "-bf", "2" }, 0, 0 },
        { "H.264 open groups", SegmentedVideo::H264, kX264 + QStringList { "-bf", "2", "-x264-params", "open-gop=1" },
            2, -1 },
        { "MPEG-2 open groups", SegmentedVideo::MPEG2, { "-c:v", "mpeg2video", "-g", "12", "-bf", "2" }, 2, 1 },
        { "MPEG-2 closed groups", SegmentedVideo::MPEG2,
            { "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000" }, 0,
            0 },
        { "MPEG-4 visual open groups", SegmentedVideo::MPEG4, { "-c:v", "mpeg4", "-g", "12", "-bf", "2" }, 0, 0 },
        { "MPEG-4 visual closed groups", SegmentedVideo::MPEG4,
            { "-c:v", "mpeg4", "-g", "12", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000" }, 0, 0 },
    };
    QTemporaryDir dir;
    GOPDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    Collector collector(&decoder);
    int made = 0;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const QString sub = dir.filePath(QString::number(made++));
        QDir().mkpath(sub);
        const SegmentedVideo video = SegmentedVideo::make(sub, row.codec, kT0, 75, row.encoder);
        ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
        const auto units = collector.feedAll(video);
        const std::string where = positions(md5sOf(units), video.md5s);
        int next = 0; // the source position the next picture should have
        int gaps = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_FALSE(units[i].empty()) << where;
            const int first = video.md5s.indexOf(units[i].front().md5);
            ASSERT_GE(first, next) << where;
            ASSERT_LE(first - next, row.maxLead) << where;
            gaps += first > next ? 1 : 0;
            for (size_t k = 0; k < units[i].size(); ++k)
                ASSERT_EQ(video.md5s.value(first + int(k)), units[i][k].md5) << where;
            next = first + int(units[i].size());
            const bool steady = units[i].size() == size_t(video.pictures[int(i)]);
            expectUnitTimes(units[i], video.units[int(i)], quint64(100 + i), steady);
        }
        EXPECT_EQ(next, video.md5s.size()) << where;
        if (row.lossyGaps >= 0)
            EXPECT_EQ(gaps, row.lossyGaps) << where;
        else
            EXPECT_EQ(gaps, video.units.size() - 2) << "every unit after the second: " << where;
    }
}

TEST(GOPDecoder, NeighbourOfAnotherEncodingAndUnknownEncodings)
{
    QTemporaryDir dir;
    const SegmentedVideo video = SegmentedVideo::make(
        dir.path(), SegmentedVideo::MPEG2, kT0, 36, { "-c:v", "mpeg2video", "-g", "12", "-bf", "2" });
    ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
    GOPDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    Collector collector(&decoder);
    const GOP unit = gopOf(video.units[1]);
    ASSERT_TRUE(unit.incomplete);
    const GOP following = gopOf(video.units[2]);
    const std::vector<Emitted> completed = collector.feed(&unit, &following);
    GOP foreign = following;
    foreign.sdp.replace(QStringLiteral("MP2V"), QStringLiteral("H264"));
    const std::vector<Emitted> alone = collector.feed(&unit, &foreign);
    EXPECT_EQ(completed.size(), 12u);
    EXPECT_EQ(alone.size(), completed.size() - 2) << "without the following unit's leading B pictures";

    LogCapture log;
    GOP other = unit;
    other.sdp.replace(QStringLiteral("MP2V"), QStringLiteral("L16"));
    EXPECT_TRUE(collector.feed(&other, nullptr).empty());
    EXPECT_EQ(log.count(QtWarningMsg, "GOPDecoder::feedGOP() unknown codec: L16"), 1);
    other.sdp = QStringLiteral("v=0\r\n");
    EXPECT_TRUE(collector.feed(&other, nullptr).empty());
    EXPECT_EQ(log.count(QtWarningMsg, "GOPDecoder::feedGOP() unknown codec: "), 1);
}

namespace {

QByteArray jpegRecord(quint64 time, const QByteArray& picture, qint32 length)
{
    QByteArray record(12, 0);
    qToBigEndian<quint64>(time, reinterpret_cast<uchar*>(record.data()));
    qToBigEndian<qint32>(length, reinterpret_cast<uchar*>(record.data()) + 8);
    return record + picture;
}

} // namespace

TEST(GOPDecoder, JpegUnitsOfRecords)
{
    QTemporaryDir dir;
    const ChildResult made = runChild(QStringLiteral("ffmpeg"),
        { "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "3", "-c:v",
            "mjpeg", "-pix_fmt", "yuvj420p", "-f", "image2", dir.filePath("j%d.jpg") });
    ASSERT_EQ(made.exitCode, 0) << qPrintable(made.output);
    QList<QByteArray> jpegs;
    for (int i = 1; i <= 3; ++i) {
        QFile file(dir.filePath(QStringLiteral("j%1.jpg").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        jpegs.append(file.readAll());
    }
    const quint64 second = Q_UINT64_C(1) << 32;
    const quint64 times[] = { kT0, kT0 + second / 10, kT0 + second / 4 };
    GOP unit;
    unit.sdp = QStringLiteral("v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n");
    unit.begin = raw(kT0);
    unit.end = raw(kT0 + second);
    QByteArray data;
    for (int i = 0; i < 3; ++i)
        data += jpegRecord(times[i], jpegs[i], jpegs[i].size());
    unit.data = bytes(data);

    GOPDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    Collector collector(&decoder);
    const std::vector<Emitted> pictures = collector.feed(&unit, nullptr, 9);
    ASSERT_EQ(pictures.size(), 3u);
    const quint64 ends[] = { times[1], times[2], kT0 + second };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pictures[size_t(i)].begin, raw(times[i])) << i;
        EXPECT_EQ(pictures[size_t(i)].end, raw(ends[i])) << i;
        EXPECT_EQ(pictures[size_t(i)].transactionId, 9u);
        EXPECT_FALSE(pictures[size_t(i)].md5.isEmpty());
    }
    EXPECT_NE(pictures[0].md5, pictures[1].md5);
    EXPECT_NE(pictures[1].md5, pictures[2].md5);

    // Layout errors end the unit; a decoded picture waits for the next unit's first record.
    struct Broken
    {
        const char* name;
        QByteArray data;
        const char* warning;
        size_t emitted; // pictures out of this unit
        size_t carried; // emitted by the next (good) unit in front of its own three
    };
    const QByteArray one = jpegRecord(times[0], jpegs[0], jpegs[0].size());
    const Broken kBroken[] = {
        { "shorter than a header", QByteArray(11, 0), "JpegDecoderAU::feedGOP(): invalid GOP data received", 0, 0 },
        { "length 0", jpegRecord(times[0], QByteArray(), 0), "JpegDecoderAU::feedGOP(): invalid jpeg size 0 in GOP", 0,
            0 },
        { "length past the data", jpegRecord(times[0], jpegs[0], jpegs[0].size() + 1),
            "JpegDecoderAU::feedGOP(): invalid jpeg size in GOP", 0, 0 },
        { "a few bytes behind a record", one + QByteArray(5, 0), "JpegDecoderAU::feedGOP(): invalid GOP data received",
            0, 1 },
        { "negative length behind a record", one + jpegRecord(times[1], QByteArray(), -3),
            "JpegDecoderAU::feedGOP(): invalid jpeg size -3 in GOP", 0, 1 },
    };
    // Records whose pictures' headers say 65500 x 43728 and 30000 x 30000 are refused with a
    // warning; the picture before each lasts until the refused record's time, the one after plays.
    {
        LogCapture log;
        GOP oversized = unit;
        oversized.data = bytes(jpegRecord(times[0], jpegs[0], jpegs[0].size())
            + jpegRecord(times[1], EncodedVideo::withJpegSize(jpegs[1], 65500, 43728), jpegs[1].size())
            + jpegRecord(times[2], EncodedVideo::withJpegSize(jpegs[2], 30000, 30000), jpegs[2].size())
            + jpegRecord(kT0 + second / 2, jpegs[2], jpegs[2].size()));
        const std::vector<Emitted> kept = collector.feed(&oversized, nullptr);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0].begin, raw(times[0]));
        EXPECT_EQ(kept[0].end, raw(times[1]));
        EXPECT_EQ(kept[1].begin, raw(kT0 + second / 2));
        EXPECT_EQ(kept[1].md5, pictures[2].md5);
        EXPECT_EQ(log.messages(QtWarningMsg),
            (QStringList { "JpegDecoder::feed(): picture of 65500x43728 exceeds 8192x8192; dropped",
                "JpegDecoder::feed(): picture of 30000x30000 exceeds 8192x8192; dropped" }));
    }

    for (const Broken& row : kBroken) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        GOP broken = unit;
        broken.data = bytes(row.data);
        EXPECT_EQ(collector.feed(&broken, nullptr).size(), row.emitted);
        EXPECT_EQ(log.count(QtWarningMsg, row.warning), 1) << qPrintable(log.messages(QtWarningMsg).join('\n'));
        const std::vector<Emitted> next = collector.feed(&unit, nullptr);
        EXPECT_EQ(next.size(), 3 + row.carried);
        if (row.carried) {
            EXPECT_EQ(next.front().end, raw(times[0])) << "ends at the next unit's first record";
        }
    }
}
