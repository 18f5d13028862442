#include "mixer/Decoder.h"
#include "mixer/DecoderFFMpeg.h"

#include "AudioFixtures.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

struct Format
{
    const char* codecName; // as a session description names it
    const char* file;
    QStringList encode; // ffmpeg output arguments
    QStringList rawInput; // how ffmpeg and ffprobe read the file back
    const char* configuration;
};

const QStringList kRawStereo { "-f", "s16be", "-sample_rate", "44100", "-ch_layout", "stereo" };

const Format kFormats[] = {
    { "MP2", "t.mp2", { "-c:a", "mp2" }, {}, "" },
    { "MP3", "t.mp3", { "-c:a", "libmp3lame", "-write_xing", "0" }, {}, "" },
    { "AAC", "t.aac", { "-c:a", "aac", "-f", "adts" }, {}, "" },
    { "AC3", "t.ac3", { "-c:a", "ac3" }, {}, "" },
    { "PCM_S16BE", "t.raw", { "-f", "s16be" }, kRawStereo, "samplerate=44100;channels=2" },
};

// A stereo 44.1 kHz sine of the given seconds in the format, its packets as the demuxer cuts
// them, and what ffmpeg itself decodes from it at 48 kHz mono.
struct Material
{
    QByteArray file;
    QList<AudioFixtures::Packet> packets;
    QVector<qint16> reference;
    QString error;
};

Material make(const QTemporaryDir& dir, const Format& format, double seconds)
{
    Material m;
    const QString path = dir.filePath(QString::fromLatin1(format.file));
    if (!AudioFixtures::ffmpeg(
            QStringList { "-f", "lavfi", "-i",
                QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds), "-ac", "2" }
                + format.encode + QStringList { path },
            &m.error))
        return m;
    m.file = AudioFixtures::readFile(path);
    m.packets = AudioFixtures::packets(path, format.rawInput, &m.error);
    m.reference = AudioFixtures::samples(AudioFixtures::ffmpegOutput(
        format.rawInput + QStringList { "-i", path, "-ar", "48000", "-ac", "1", "-f", "s16le" }, &m.error));
    return m;
}

// The file cut into payloads at packet boundaries, n packets each; bytes before the first packet
// (a tag) go with the first payload.
QList<QByteArray> payloads(const Material& m, int packetsPerPayload)
{
    QList<QByteArray> list;
    qint64 begin = 0;
    for (int i = 0; i < m.packets.size(); i += packetsPerPayload) {
        const int last = std::min(i + packetsPerPayload, int(m.packets.size())) - 1;
        const qint64 end = m.packets[last].pos + m.packets[last].size;
        list.append(m.file.mid(int(begin), int(end - begin)));
        begin = end;
    }
    return list;
}

QVector<qint16> decodeAll(Decoder& decoder, const QList<QByteArray>& payloads, qint64 capacity = 1 << 20)
{
    QByteArray all;
    QByteArray out(int(capacity), '\0');
    for (const QByteArray& payload : payloads) {
        qint64 length = capacity;
        decoder.decode(reinterpret_cast<const unsigned char*>(payload.constData()), payload.size(),
            reinterpret_cast<unsigned char*>(out.data()), length);
        all.append(out.constData(), int(length));
    }
    return AudioFixtures::samples(all);
}

} // namespace

// Every FFmpeg-decoded format, fed frame by frame, gives 48 kHz mono within 40 dB of ffmpeg's
// own decoding and resampling.
TEST(DecoderFFMpeg, FormatsAgainstFFmpeg)
{
    QTemporaryDir dir;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.codecName);
        const Material m = make(dir, format, 2.0);
        ASSERT_TRUE(m.error.isEmpty()) << qPrintable(m.error);
        ASSERT_GT(m.packets.size(), 10);
        std::unique_ptr<Decoder> decoder(
            Decoder::getDecoderByName(QString::fromLatin1(format.codecName), 1.0));
        ASSERT_NE(decoder, nullptr);
        decoder->configure(QString::fromLatin1(format.configuration));
        LogCapture log;
        const QVector<qint16> decoded = decodeAll(*decoder, payloads(m, 1));
        // A demuxer may need more than one frame before it opens (tried again with every payload).
        EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty())
            << qPrintable(log.messages(QtWarningMsg).join('\n'));
        for (const QString& critical : log.messages(QtCriticalMsg))
            EXPECT_EQ(critical, QStringLiteral("DecoderFFMpeg::decode: avformat_open_input failed"));
        int lag = 0;
        const double snr = AudioFixtures::snrDb(m.reference, decoded, 1200, 2048, &lag);
        EXPECT_GE(snr, 40.0) << "lag " << lag;
        // Only the resampler's delay may be missing at the end.
        EXPECT_GE(decoded.size(), m.reference.size() - 200);
        EXPECT_LE(decoded.size(), m.reference.size() + 200);
    }
}

// Too little room: the buffer is filled, each further frame is dropped with a warning.
TEST(DecoderFFMpeg, CapacityOverflow)
{
    QTemporaryDir dir;
    const Material m = make(dir, kFormats[0], 1.0);
    ASSERT_TRUE(m.error.isEmpty()) << qPrintable(m.error);
    const QList<QByteArray> tenFrames = payloads(m, 10);
    DecoderFFMpeg decoder(1.0, Decoder::MPEG_AUDIO);
    LogCapture log;
    QByteArray out(1100, '\x5A');
    qint64 length = 1000;
    decoder.decode(reinterpret_cast<const unsigned char*>(tenFrames[0].constData()), tenFrames[0].size(),
        reinterpret_cast<unsigned char*>(out.data()), length);
    EXPECT_EQ(length, 1000);
    EXPECT_EQ(out.mid(1000), QByteArray(100, '\x5A'));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("DecoderFFMpeg::decode: buffer overflow")), 9);
    const QVector<qint16> decoded = AudioFixtures::samples(out.left(1000));
    EXPECT_GE(AudioFixtures::snrDb(m.reference.mid(0, 500), decoded, 0, 0), 40.0);

    // The next payload decodes normally again.
    const QVector<qint16> more = decodeAll(decoder, { tenFrames[1] });
    EXPECT_GT(more.size(), 10 * 1200);
}

// The gain applies to every produced sample, truncated and clamped to 16 bits.
TEST(DecoderFFMpeg, VolumeFactor)
{
    QTemporaryDir dir;
    const Material m = make(dir, kFormats[0], 0.5);
    ASSERT_TRUE(m.error.isEmpty()) << qPrintable(m.error);
    DecoderFFMpeg plain(1.0, Decoder::MPEG_AUDIO);
    DecoderFFMpeg loud(1.0, Decoder::MPEG_AUDIO);
    loud.changeVolumeFactor(20.0);
    DecoderFFMpeg quiet(0.5, Decoder::MPEG_AUDIO);
    const QVector<qint16> a = decodeAll(plain, payloads(m, 1));
    const QVector<qint16> b = decodeAll(loud, payloads(m, 1));
    const QVector<qint16> c = decodeAll(quiet, payloads(m, 1));
    ASSERT_GT(a.size(), 20000);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    int clamped = 0;
    for (int i = 0; i < a.size(); ++i) {
        const int expected = std::max(-32768, std::min(32767, a[i] * 20));
        clamped += expected != a[i] * 20;
        ASSERT_EQ(b[i], expected) << i;
        ASSERT_EQ(c[i], a[i] / 2) << i;
    }
    EXPECT_GT(clamped, 0);
}

// Raw PCM without its parameters is taken as 48 kHz mono, with a warning for each guess: the
// samples then pass unchanged but for the byte order.
TEST(DecoderFFMpeg, RawPcmGuesses)
{
    QTemporaryDir dir;
    const Material m = make(dir, kFormats[4], 0.5);
    ASSERT_TRUE(m.error.isEmpty()) << qPrintable(m.error);
    DecoderFFMpeg decoder(1.0, Decoder::PCM_S16BE);
    LogCapture log;
    const QVector<qint16> decoded = decodeAll(decoder, payloads(m, 1));
    EXPECT_EQ(
        log.count(QtWarningMsg, QStringLiteral("DecoderFFMpeg::decode: guessing audio sample rate of 48000")),
        1);
    EXPECT_EQ(log.count(QtWarningMsg,
                  QStringLiteral("DecoderFFMpeg::decode: guessing number of audio channels to 1")),
        1);
    ASSERT_EQ(decoded.size(), m.file.size() / 2);
    for (int i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], qint16(quint8(m.file[2 * i]) << 8 | quint8(m.file[2 * i + 1]))) << i;
}

// MP3's demuxer opens only once it sees two frames: the failed first try keeps the bytes it read,
// so the stream loses nothing.
TEST(DecoderFFMpeg, SetUpRetriesWithTheBytesSoFar)
{
    QTemporaryDir dir;
    const Material m = make(dir, kFormats[1], 1.0);
    ASSERT_TRUE(m.error.isEmpty()) << qPrintable(m.error);
    QList<QByteArray> parts = payloads(m, 1);
    DecoderFFMpeg decoder(1.0, Decoder::MPEG_AUDIO);
    LogCapture log;
    const QVector<qint16> first = decodeAll(decoder, { parts.takeFirst() });
    EXPECT_TRUE(first.isEmpty());
    EXPECT_FALSE(decoder.isSetUp());
    EXPECT_EQ(
        log.count(QtCriticalMsg, QStringLiteral("DecoderFFMpeg::decode: avformat_open_input failed")), 1);
    const QVector<qint16> decoded = decodeAll(decoder, parts);
    EXPECT_TRUE(decoder.isSetUp());
    EXPECT_GE(AudioFixtures::snrDb(m.reference, decoded, 1200, 2048), 40.0);
    EXPECT_GE(decoded.size(), m.reference.size() - 200);
}

// 5 MB of payloads that set up no MPEG audio stream, then an MP2 stream from the same sender: the
// tries are bounded (8 payloads or 64 KiB, then what is kept is dropped and the tries start
// afresh), so the stream sets up and plays; one warning for the dropping and one critical line for
// the first failed try, not one per payload.
TEST(DecoderFFMpeg, StreamThatNeverSetsUpStartsAfresh)
{
    QTemporaryDir dir;
    const Material m = make(dir, kFormats[0], 2.0);
    ASSERT_TRUE(m.error.isEmpty()) << qPrintable(m.error);
    DecoderFFMpeg decoder(1.0, Decoder::MPEG_AUDIO);
    LogCapture log;
    QList<QByteArray> junk;
    for (int i = 0; i < 5000; ++i)
        junk.append(QByteArray(1000, char(i * 7)));
    EXPECT_TRUE(decodeAll(decoder, junk).isEmpty());
    EXPECT_FALSE(decoder.isSetUp());
    const QVector<qint16> decoded = decodeAll(decoder, payloads(m, 1));
    EXPECT_TRUE(decoder.isSetUp());
    EXPECT_GE(AudioFixtures::snrDb(m.reference, decoded, 1200, 2048), 40.0);
    EXPECT_EQ(log.messages(QtWarningMsg),
        QStringList { "DecoderFFMpeg::decode: 8000 bytes in 8 payloads set up no mp3 stream; dropped, starting afresh" });
    EXPECT_EQ(log.messages(QtCriticalMsg).size(), 1) << qPrintable(log.messages(QtCriticalMsg).join(" | "));
}

// A rate change inside the stream rebuilds the resampler: the first frame at the new rate is lost
// (FFmpeg's parser may hold back a little more at the change), and the rest plays at the new rate
// as the second part alone does.
TEST(DecoderFFMpeg, RateChangeRebuildsTheResampler)
{
    QTemporaryDir dir;
    QString error;
    QByteArray joined;
    QVector<qint16> apart;
    QVector<qint16> second;
    for (int rate : { 44100, 32000 }) {
        const QString path = dir.filePath(QStringLiteral("part%1.mp3").arg(rate));
        ASSERT_TRUE(AudioFixtures::ffmpeg(
            { "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=%1:duration=1").arg(rate),
                "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", path },
            &error))
            << qPrintable(error);
        Material part;
        part.file = AudioFixtures::readFile(path);
        part.packets = AudioFixtures::packets(path, {}, &error);
        ASSERT_GT(part.packets.size(), 20) << qPrintable(error);
        DecoderFFMpeg decoder(1.0, Decoder::MPEG_AUDIO);
        second = decodeAll(decoder, payloads(part, 1));
        apart += second;
        joined += part.file;
    }
    const QString path = dir.filePath(QStringLiteral("joined.mp3"));
    ASSERT_TRUE(AudioFixtures::writeFile(path, joined));
    Material m;
    m.file = joined;
    m.packets = AudioFixtures::packets(path, {}, &error);
    ASSERT_GT(m.packets.size(), 60) << qPrintable(error);
    DecoderFFMpeg decoder(1.0, Decoder::MPEG_AUDIO);
    LogCapture log;
    const QVector<qint16> decoded = decodeAll(decoder, payloads(m, 1));
    EXPECT_TRUE(log.messages(QtWarningMsg).isEmpty()) << qPrintable(log.messages(QtWarningMsg).join('\n'));
    const int frameAt48k = 1152 * 48000 / 32000;
    EXPECT_LE(decoded.size(), apart.size() - frameAt48k + 64);
    EXPECT_GE(decoded.size(), apart.size() - 3 * frameAt48k);
    const int tail = 24000;
    EXPECT_GE(AudioFixtures::snrDb(
                  second.mid(second.size() - tail), decoded.mid(decoded.size() - tail - 200), 400, 0),
        40.0);
}
