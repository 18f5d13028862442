#include "export/RcpExportStream.h"

#include "mixer/G711.h"

#include "AudioFixtures.h"
#include "ChildProcess.h"
#include "HeapProbe.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

namespace {

constexpr int kRate = 48000;
constexpr double kAmplitude = 10000.0;

NTPTimestamp at(quint64 ms)
{
    return NTPTimestamp::fromMilliseconds(3900000000000ULL + ms);
}

QString videoSdp(const char* encoding)
{
    return QStringLiteral("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 %1/90000\r\na=framerate:25\r\n")
        .arg(QLatin1String(encoding));
}

QString audioSdp(const char* rtpmap)
{
    return QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 %1\r\n").arg(QLatin1String(rtpmap));
}

const QString kPcmaSdp = audioSdp("PCMA/8000");

// A-law of one tone per span: (frequency, milliseconds) in order, at 8 kHz.
QByteArray alawTones(const QList<QPair<double, int>>& spans)
{
    QByteArray codes;
    for (const auto& span : spans)
        for (int i = 0; i < span.second * 8; ++i)
            codes.append(char(_G711_Linear2ALaw(
                qint16(std::lround(kAmplitude * std::sin(2.0 * M_PI * span.first * codes.size() / 8000.0))))));
    return codes;
}

// The file cut at the demuxer's packets (bytes before the first go with it).
QList<QByteArray> packetUnits(const QString& path, const QStringList& format, QString* error)
{
    const QByteArray file = AudioFixtures::readFile(path);
    const QList<AudioFixtures::Packet> packets = AudioFixtures::packets(path, format, error);
    QList<QByteArray> units;
    qint64 begin = 0;
    for (const AudioFixtures::Packet& packet : packets) {
        units.append(file.mid(int(begin), int(packet.pos + packet.size - begin)));
        begin = packet.pos + packet.size;
    }
    if (!units.isEmpty())
        units.last().append(file.mid(int(begin)));
    return units;
}

// Feeds units of equal duration from a start, returning how many the stream accepted.
int feed(RcpExportStream& stream, const QString& sdp, const QList<QByteArray>& units, quint64 startMs,
    double unitMs)
{
    int accepted = 0;
    for (int i = 0; i < units.size(); ++i) {
        const NTPTimestamp begin = at(startMs) + NTPTimestamp::fromMicroseconds(quint64(i * unitMs * 1000.0));
        const NTPTimestamp end = at(startMs) + NTPTimestamp::fromMicroseconds(quint64((i + 1) * unitMs * 1000.0));
        accepted += stream.onUnit(quint64(i), quint64(units.size()), sdp, begin, end, units[i], false);
    }
    return accepted;
}

QList<QByteArray> chunks(const QByteArray& bytes, int size)
{
    QList<QByteArray> list;
    for (int offset = 0; offset < bytes.size(); offset += size)
        list.append(bytes.mid(offset, size));
    return list;
}

// What ffmpeg decodes from a temporary AAC file, 48 kHz mono.
QVector<qint16> decodeAac(const QString& path, QString* error)
{
    return AudioFixtures::samples(AudioFixtures::ffmpegOutput({ "-i", path, "-f", "s16le", "-ac", "1", "-ar", "48000" }, error));
}

int onset(const QVector<qint16>& decoded, double frequency, int fromMs)
{
    return AudioFixtures::toneOnset(decoded, fromMs * 48, 96, 6, frequency, kRate, 0.5 * kAmplitude);
}

double strongest(const QVector<qint16>& decoded, double frequency, int fromMs, int toMs)
{
    double most = 0.0;
    for (int begin = fromMs * 48; begin + 96 <= std::min(toMs * 48, decoded.size()); begin += 24)
        most = std::max(most, AudioFixtures::toneAmplitude(decoded, begin, 96, frequency, kRate));
    return most;
}

class RcpExportStreamMedia : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString make(const QString& name, const QStringList& arguments)
    {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(AudioFixtures::ffmpeg(arguments + QStringList { path }, &error)) << qPrintable(error);
        return path;
    }
    QTemporaryDir dir;
};

} // namespace

// H.264 access units from ffmpeg give a temporary file equal to the source.
TEST_F(RcpExportStreamMedia, H264AccessUnitsAreCopied)
{
    const QString source = make("src.h264",
        { "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2", "-c:v", "libx264", "-g", "10", "-f", "h264" });
    QString error;
    const QList<QByteArray> units = packetUnits(source, { "-f", "h264" }, &error);
    ASSERT_EQ(units.size(), 50) << qPrintable(error);

    RcpExportStream stream("Job", "video:0", dir.filePath("out"));
    stream.initialize();
    stream.setRange(NTPRange(at(0), at(2000)));
    EXPECT_EQ(feed(stream, videoSdp("H264"), units, 0, 40.0), 50);
    EXPECT_EQ(stream.mediaType_, EXPORT_MEDIA_H264);
    EXPECT_EQ(stream.codecId_, AV_CODEC_ID_H264);
    EXPECT_FLOAT_EQ(stream.frameRate_, 25.0f);
    EXPECT_EQ(stream.clockRate_, 90000u);
    EXPECT_TRUE(stream.hasData_);
    stream.finished();
    const ChildResult cmp = runChild("cmp", { source, stream.tempFilePath_ });
    EXPECT_EQ(cmp.exitCode, 0) << qPrintable(cmp.output);
}

// MPEG-2 units give the source with exactly one byte changed: the first GOP header's broken_link
// bit. Also when the units cut the stream inside that header, wherever the cut lies.
TEST_F(RcpExportStreamMedia, Mpeg2FirstGopMarkedBrokenLink)
{
    const QString source = make("src.m2v", { "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1",
                                               "-c:v", "mpeg2video", "-g", "12", "-f", "mpeg2video" });
    const QByteArray bytes = AudioFixtures::readFile(source);
    const int gop = bytes.indexOf(QByteArray("\x00\x00\x01\xB8", 4));
    ASSERT_GT(gop, 0);
    QString error;
    const QList<QByteArray> demuxed = packetUnits(source, { "-f", "mpegvideo" }, &error);
    ASSERT_GT(demuxed.size(), 20) << qPrintable(error);

    // Demuxer packets, then two units cut at every byte of the GOP start code and its header.
    QList<QList<QByteArray>> cuts { demuxed };
    for (int cut = gop + 1; cut <= gop + 8; ++cut)
        cuts.append({ bytes.left(cut), bytes.mid(cut) });
    int n = 0;
    for (const QList<QByteArray>& units : cuts) {
        SCOPED_TRACE(n);
        RcpExportStream stream("Job", "video:0", dir.filePath(QStringLiteral("out%1").arg(n++)));
        stream.initialize();
        EXPECT_EQ(feed(stream, videoSdp("MP2V"), units, 0, 40.0), units.size());
        EXPECT_FALSE(stream.firstUnit_);
        stream.finished();
        const ChildResult cmp = runChild("cmp", { "-l", source, stream.tempFilePath_ });
        const QStringList lines = cmp.output.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 1) << qPrintable(cmp.output);
        const QStringList fields = lines.first().simplified().split(' ');
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields.at(0).toInt(), gop + 8) << "cmp counts from 1";
        EXPECT_EQ(fields.at(1).toInt(nullptr, 8) ^ fields.at(2).toInt(nullptr, 8), 0x20);
    }
}

// A-law, MPEG audio and ADTS AAC units from ffmpeg become an AAC temporary that holds the tone.
TEST_F(RcpExportStreamMedia, AudioUnitsBecomeAac)
{
    const QString sine = "sine=frequency=1000:sample_rate=48000:duration=2";
    struct Row
    {
        const char* name;
        const char* rtpmap;
        QStringList encode;
        QStringList demux; // empty: 20 ms A-law units
        double unitMs;
    };
    const Row rows[] = {
        { "pcma", "PCMA/8000", { "-ar", "8000", "-f", "alaw" }, {}, 20.0 },
        { "mpa", "MPA/90000", { "-c:a", "mp2", "-f", "mp2" }, { "-f", "mp3" }, 24.0 },
        { "aac", "AAC/48000", { "-c:a", "aac", "-f", "adts" }, { "-f", "aac" }, 1024.0 / 48.0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString source = make(QString::fromLatin1(row.name),
            QStringList { "-f", "lavfi", "-i", sine, "-ac", "1" } + row.encode);
        QString error;
        const QList<QByteArray> units = row.demux.isEmpty() ? chunks(AudioFixtures::readFile(source), 160)
                                                            : packetUnits(source, row.demux, &error);
        ASSERT_GT(units.size(), 50) << qPrintable(error);

        RcpExportStream stream("Job", "audio:0", dir.filePath(QString::fromLatin1(row.name) + "-out"));
        stream.initialize();
        stream.setRange(NTPRange(at(0), at(2000)));
        EXPECT_EQ(feed(stream, audioSdp(row.rtpmap), units, 0, row.unitMs), units.size());
        EXPECT_EQ(stream.codecId_, AV_CODEC_ID_AAC);
        // 48000 while the encoder was made, the SDP's rate again with every later unit.
        EXPECT_EQ(stream.clockRate_, QString::fromLatin1(row.rtpmap).section('/', 1).toUInt());
        EXPECT_TRUE(stream.hasData_);
        stream.finished();
        EXPECT_TRUE(stream.finished_);

        const QVector<qint16> decoded = decodeAac(stream.tempFilePath_, &error);
        ASSERT_GT(decoded.size(), kRate) << qPrintable(error);
        EXPECT_NEAR(decoded.size(), 2 * kRate, 0.1 * kRate);
        // ffmpeg's sine has an eighth of full scale.
        for (int second : { 0, 1 })
            EXPECT_GT(AudioFixtures::toneAmplitude(decoded, second * kRate + 12000, 4800, 1000.0, kRate), 0.1 * 32767)
                << second;
    }
}

// The first unit is placed exactly: one that starts 20 ms after the range gets 1920 bytes of
// silence before it; after a line change a unit that straddles the new range is cut at its begin,
// so the new line's tone starts where the range does. A unit far longer than its span decodes whole.
TEST_F(RcpExportStreamMedia, FirstUnitsAreCutAndPadded)
{
    LogCapture log;
    RcpExportStream stream("Job", "audio:0", dir.filePath("out"));
    stream.initialize();
    stream.setRange(NTPRange(at(0), at(500)));
    // Line one: 1 kHz from 20 ms to 500 ms.
    EXPECT_EQ(feed(stream, kPcmaSdp, chunks(alawTones({ { 1000.0, 480 } }), 160), 20, 20.0), 24);
    QStringList warnings = log.messages(QtWarningMsg);
    ASSERT_EQ(warnings.filter("insert").size(), 1);
    EXPECT_TRUE(warnings.filter("insert").first().endsWith(
        "] RcpExportStream::onUnit<audio:0>() media type 8 insert 1920 bytes silent data"));

    // Line two from 500 ms: its first unit begins 10 ms early with 3 kHz that must go.
    stream.firstUnit_ = true;
    stream.lastBeginSet_ = false;
    stream.setRange(NTPRange(at(500), at(1000)));
    const QByteArray lineTwo = alawTones({ { 3000.0, 10 }, { 1500.0, 510 } });
    EXPECT_EQ(feed(stream, kPcmaSdp, chunks(lineTwo, 160), 490, 20.0), 26);
    EXPECT_EQ(log.messages(QtDebugMsg).filter("media type 8 remove 960 bytes").size(), 1);
    stream.finished();

    QString error;
    const QVector<qint16> decoded = decodeAac(stream.tempFilePath_, &error);
    ASSERT_GT(decoded.size(), kRate * 9 / 10) << qPrintable(error);
    EXPECT_NEAR(onset(decoded, 1000.0, 0), 20 * 48, 48);
    EXPECT_NEAR(onset(decoded, 1500.0, 400), 500 * 48, 48);
    // The decoder's resampler delays everything by a millisecond or two, so that much of the cut
    // tone stands just before the range; none of it after.
    EXPECT_LT(strongest(decoded, 3000.0, 500, 600), 0.1 * kAmplitude);

    // 20000 A-law bytes in a unit of 1 ms: 2.5 s of audio, all of it.
    log.clear();
    RcpExportStream dense("Job", "audio:1", dir.filePath("out"));
    dense.initialize();
    dense.setRange(NTPRange(at(0), at(5000)));
    const QByteArray many = alawTones({ { 1000.0, 2500 } });
    ASSERT_EQ(many.size(), 20000);
    EXPECT_TRUE(dense.onUnit(0, 1, kPcmaSdp, at(0), at(1), many, false));
    dense.finished();
    EXPECT_TRUE(log.messages(QtWarningMsg).filter("overflow").isEmpty());
    const QVector<qint16> whole = decodeAac(dense.tempFilePath_, &error);
    EXPECT_NEAR(whole.size(), 2500 * 48, 1024) << qPrintable(error);
    EXPECT_GT(AudioFixtures::toneAmplitude(whole, 2400 * 48, 960, 1000.0, kRate), 0.8 * kAmplitude);
}

// First units outside the range are skipped (and true), one that overhangs the range's end is
// chopped; one that ends exactly at the range's begin is outdated too, one that begins there is
// taken whole.
TEST_F(RcpExportStreamMedia, FirstUnitOutsideTheRange)
{
    LogCapture log;
    RcpExportStream stream("Job", "audio:0", dir.filePath("out"));
    stream.initialize();
    stream.setRange(NTPRange(at(100), at(200)));
    const QByteArray unit = alawTones({ { 1000.0, 40 } });
    // Begins before and ends before the range: not enough data to cut, skipped.
    EXPECT_TRUE(stream.onUnit(0, 1, kPcmaSdp, at(0), at(40), unit, false));
    EXPECT_TRUE(stream.firstUnit_);
    EXPECT_EQ(log.messages(QtDebugMsg).filter("outdated unit -> skip it").size(), 1);
    EXPECT_FALSE(stream.hasData_);
    // Begins before, ends 30 ms into the range: the first 70 ms would go, but only 40 ms are there.
    EXPECT_TRUE(stream.onUnit(0, 1, kPcmaSdp, at(30), at(130), unit, false));
    EXPECT_EQ(log.messages(QtDebugMsg).filter("want remove 6720 bytes, but have not enough data").size(), 1);
    EXPECT_TRUE(stream.firstUnit_);
    // Ends exactly at the range's begin: wholly before it, skipped as well.
    EXPECT_TRUE(stream.onUnit(0, 1, kPcmaSdp, at(60), at(100), unit, false));
    EXPECT_EQ(log.messages(QtDebugMsg).filter("outdated unit -> skip it").size(), 2);
    EXPECT_TRUE(stream.firstUnit_);
    EXPECT_FALSE(stream.hasData_);
    // Begins exactly at the range's begin: whole, no silence before it.
    EXPECT_TRUE(stream.onUnit(0, 1, kPcmaSdp, at(100), at(140), unit, false));
    EXPECT_FALSE(stream.firstUnit_);
    EXPECT_TRUE(stream.hasData_);
    EXPECT_TRUE(log.messages(QtWarningMsg).filter("silent data").isEmpty());
    stream.finished();
    QString error;
    EXPECT_NEAR(decodeAac(stream.tempFilePath_, &error).size(), 40 * 48, 1024) << qPrintable(error);

    RcpExportStream late("Job", "audio:1", dir.filePath("out"));
    late.initialize();
    late.setRange(NTPRange(at(100), at(200)));
    // lastBegin_ equals lastEnd_ for audio, so a later first unit always gets silence first.
    EXPECT_TRUE(late.onUnit(0, 1, kPcmaSdp, at(190), at(230), unit, false));
    EXPECT_EQ(log.messages(QtWarningMsg).filter("audio:1>() media type 8 insert 8640 bytes silent data").size(), 1);
}

// Unit times from the playback server size memory and the silence before a first unit only within
// the line's range: a unit that begins a day after its 10 s line is refused with a warning and
// puts no silence in; one that claims 3 h takes memory for the 10 s at most.
TEST_F(RcpExportStreamMedia, UnitTimesCountOnlyWithinTheLinesRange)
{
    LogCapture log;
    RcpExportStream stream("Job", "audio:0", dir.filePath("out"));
    stream.initialize();
    stream.setRange(NTPRange(at(0), at(10000)));
    const QByteArray unit = alawTones({ { 1000.0, 40 } });
    const quint64 day = 24 * 3600 * 1000;
    HeapProbe::LargestAllocation largest;
    EXPECT_FALSE(stream.onUnit(0, 1, kPcmaSdp, at(day), at(day + 40), unit, false));
    EXPECT_EQ(log.messages(QtWarningMsg).filter("lies outside its line's range").size(), 1);
    EXPECT_TRUE(log.messages(QtWarningMsg).filter("silent data").isEmpty());
    EXPECT_TRUE(stream.firstUnit_);
    EXPECT_FALSE(stream.hasData_);
    // 1 s of silence first, then the unit's own 40 ms.
    EXPECT_TRUE(stream.onUnit(0, 1, kPcmaSdp, at(1000), at(1000 + 3 * 3600 * 1000), unit, false));
    EXPECT_EQ(log.messages(QtWarningMsg).filter("insert 96000 bytes silent data").size(), 1);
    EXPECT_TRUE(stream.hasData_);
    if (HeapProbe::LargestAllocation::available()) {
        EXPECT_LT(largest.largest(), 8u * 1024 * 1024);
    }
    stream.finished();
    QString error;
    EXPECT_NEAR(decodeAac(stream.tempFilePath_, &error).size(), 1040 * 48, 1024) << qPrintable(error);
}
