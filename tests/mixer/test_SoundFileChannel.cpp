// Signal tones: canonical WAV files made by ffmpeg, looped and converted to 48 kHz as the mixer
// pulls them; every other file refused with the warning that names its problem.
#include "mixer/SoundFileChannel.h"

#include "AudioFixtures.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

namespace {

constexpr int kRequestBytes = 2048;

class SoundFileChannelTest : public testing::Test
{
protected:
    // A WAV file written by ffmpeg from the lavfi source with the output arguments; canonical
    // unless plain is set (then ffmpeg adds its LIST chunk).
    QString makeWav(const QString& name, const QString& source, const QStringList& outputArguments, bool plain = false)
    {
        const QString path = m_dir.filePath(name);
        QStringList arguments { "-f", "lavfi", "-i", source };
        arguments << outputArguments;
        if (!plain)
            arguments << "-fflags" << "+bitexact" << "-map_metadata" << "-1";
        arguments << "-f" << "wav" << path;
        QString error;
        EXPECT_TRUE(AudioFixtures::ffmpeg(arguments, &error)) << qPrintable(error);
        return path;
    }

    // A canonical header with this data size in front of these sample bytes.
    QString writeWav(const QString& name, quint32 rate, quint32 dataSize, const QByteArray& data)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(AudioFixtures::writeFile(path, AudioFixtures::canonicalWav(rate, dataSize, data)));
        return path;
    }

    static QVector<qint16> pull(SoundFileChannel& channel, int requests)
    {
        QByteArray all;
        for (int i = 0; i < requests; ++i) {
            QByteArray request(kRequestBytes, '\x55');
            channel.getData(reinterpret_cast<uchar*>(request.data()), kRequestBytes);
            all += request;
        }
        return AudioFixtures::samples(all);
    }

    QTemporaryDir m_dir;
    LogCapture m_log;
};

} // namespace

// 1000 samples of noise at 48 kHz, looped: every 2048-byte request is filled and the samples
// repeat every 1000 samples without a gap; at volume 0.5 each comes at half its value. The tone
// channel has no rate code, no time and starts muted.
TEST_F(SoundFileChannelTest, LoopsSeamlessly)
{
    const QString path = makeWav(QStringLiteral("noise.wav"), QStringLiteral("anoisesrc=r=48000:a=0.5:seed=7"),
        { "-af", "atrim=end_sample=1000", "-ac", "1", "-c:a", "pcm_s16le" });
    const QByteArray file = AudioFixtures::readFile(path);
    ASSERT_EQ(file.size(), 44 + 2000) << "ffmpeg's canonical header";
    const QVector<qint16> source = AudioFixtures::samples(file.mid(44));

    SoundFileChannel channel(path, 48000, true, 1.0);
    EXPECT_EQ(channel.getSampleRate(), 0xFFFFFFFFu);
    EXPECT_EQ(channel.getCurrentTimestamp(), NTPTimestamp());
    EXPECT_EQ(channel.getMuteState(), 3);
    const QVector<qint16> played = pull(channel, 12);
    int mismatches = 0;
    for (int i = 0; i < played.size(); ++i)
        mismatches += played[i] != source[i % 1000];
    EXPECT_EQ(mismatches, 0);

    SoundFileChannel half(path, 48000, true, 0.5);
    const QVector<qint16> halved = pull(half, 3);
    int off = 0;
    for (int i = 0; i < halved.size(); ++i)
        off += std::abs(halved[i] - source[i % 1000] / 2) > 1;
    EXPECT_EQ(off, 0);
}

// An 8 kHz file is converted up at the ratio 1/6: one second of a 1 kHz tone, not looped, plays as
// one second at 48 kHz at its level and then silence (less what the resampler still held when the
// data ended).
TEST_F(SoundFileChannelTest, ConvertsEightKilohertzUp)
{
    const QString path = makeWav(
        QStringLiteral("tone8k.wav"), QStringLiteral("sine=f=1000:r=8000:d=1"), { "-ac", "1", "-c:a", "pcm_s16le" });
    SoundFileChannel channel(path, 48000, false, 1.0);
    EXPECT_TRUE(m_log.messages(QtDebugMsg).contains(QStringLiteral("213333")))
        << "1280 * ratio * 1000 with the ratio 1/6";
    const QVector<qint16> played = pull(channel, 60); // 61440 samples
    const double level = AudioFixtures::toneAmplitude(played.mid(4800, 38400), 1000.0, 48000.0);
    EXPECT_NEAR(level, 4096.0, 4096.0 * 0.03);
    int lastSounding = 0;
    for (int i = 0; i < played.size(); ++i)
        if (std::abs(played[i]) > 100)
            lastSounding = i;
    EXPECT_GT(lastSounding, 47700);
    EXPECT_LE(lastSounding, 48000);
    EXPECT_EQ(AudioFixtures::rms(played.mid(48200)), 0.0);
}

// Only the canonical 16-bit mono file passes; each other one throws after its warning.
TEST_F(SoundFileChannelTest, RefusedFiles)
{
    const QStringList mono { "-ac", "1", "-c:a", "pcm_s16le" };
    const QString source = QStringLiteral("sine=f=440:r=48000:d=0.1");
    const QString good = makeWav(QStringLiteral("good.wav"), source, mono);
    const QString mismatch = m_dir.filePath(QStringLiteral("mismatch.wav"));
    AudioFixtures::writeFile(mismatch, AudioFixtures::readFile(good) + QByteArray(1, '\0'));
    const QString shortFile = m_dir.filePath(QStringLiteral("short.wav"));
    AudioFixtures::writeFile(shortFile, AudioFixtures::readFile(good).left(40));
    const QString notRiff = m_dir.filePath(QStringLiteral("notriff.wav"));
    AudioFixtures::writeFile(notRiff, QByteArray("RIFX") + AudioFixtures::readFile(good).mid(4));

    struct Row
    {
        QString path;
        const char* warning;
    };
    const Row rows[] = {
        { makeWav(QStringLiteral("stereo.wav"), source, { "-ac", "2", "-c:a", "pcm_s16le" }), "Only mono files supported" },
        { makeWav(QStringLiteral("u8.wav"), source, { "-ac", "1", "-c:a", "pcm_u8" }), "Only 16bit samples supported" },
        { makeWav(QStringLiteral("plain.wav"), source, mono, true), "No data chunk" },
        { mismatch, "WAV file sizes do not match" },
        { shortFile, "Failed to read Header" },
        { notRiff, "This is not a RIFF file" },
        { m_dir.filePath(QStringLiteral("missing.wav")), "Failed to open WAV file" },
    };
    for (const Row& row : rows) {
        m_log.clear();
        EXPECT_THROW(SoundFileChannel(row.path, 48000, true, 1.0), std::exception) << row.warning;
        const QStringList warnings = m_log.messages(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 1) << row.warning;
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("SoundFileChannel::SoundFileChannel: ") + row.warning))
            << qPrintable(warnings[0]);
    }
    EXPECT_NO_THROW(SoundFileChannel(good, 48000, true, 1.0));
}

// A rate whose ratio to 48 kHz libsamplerate refuses (outside [1/256, 256]) is refused when the
// file is loaded, with a warning that names the file: converted, it would never yield a sample.
// The bounds themselves pass, and such a file plays.
TEST_F(SoundFileChannelTest, SampleRatesTheConverterRefuses)
{
    QByteArray samples;
    for (int i = 0; i < 4000; ++i) {
        const qint16 s = qint16(8000 * std::sin(i * 0.7));
        samples.append(reinterpret_cast<const char*>(&s), 2);
    }
    struct Row
    {
        quint32 rate;
        bool refused;
    };
    const Row rows[] = {
        { 100, true },
        { 187, true }, // 48000 / 187 > 256
        { 188, false },
        { 12288001, true }, // 48000 / 12288001 < 1 / 256
        { 20000000, true },
        { 0, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        const QString path = writeWav(QStringLiteral("rate%1.wav").arg(row.rate), row.rate, quint32(samples.size()), samples);
        m_log.clear();
        if (!row.refused) {
            SoundFileChannel channel(path, 48000, true, 1.0);
            EXPECT_GT(AudioFixtures::rms(pull(channel, 200)), 100.0);
            continue;
        }
        EXPECT_THROW(SoundFileChannel(path, 48000, true, 1.0), std::exception);
        EXPECT_EQ(m_log.messages(QtWarningMsg),
            QStringList { QStringLiteral("SoundFileChannel::SoundFileChannel: Sample rate %1 Hz cannot be converted to "
                                         "48000 Hz: %2")
                              .arg(row.rate)
                              .arg(path) });
    }
}

// An odd data size loses its last byte; an empty data chunk and a file cut short after opening
// play silence and return at once instead of looping for ever.
TEST_F(SoundFileChannelTest, OddEmptyAndVanishingData)
{
    QByteArray samples;
    for (int i = 0; i < 500; ++i) {
        const qint16 s = qint16(i * 37 - 9000);
        samples.append(reinterpret_cast<const char*>(&s), 2);
    }
    {
        SoundFileChannel odd(writeWav(QStringLiteral("odd.wav"), 48000, 1001, samples + 'x'), 48000, true, 1.0);
        const QVector<qint16> played = pull(odd, 2);
        const QVector<qint16> source = AudioFixtures::samples(samples);
        int mismatches = 0;
        for (int i = 0; i < played.size(); ++i)
            mismatches += played[i] != source[i % 500];
        EXPECT_EQ(mismatches, 0) << "500 samples repeat";
    }

    QElapsedTimer timer;
    timer.start();
    {
        SoundFileChannel empty(writeWav(QStringLiteral("empty.wav"), 48000, 0, QByteArray()), 48000, true, 1.0);
        m_log.clear();
        EXPECT_EQ(AudioFixtures::rms(pull(empty, 3)), 0.0);
        EXPECT_EQ(m_log.count(QtWarningMsg, QStringLiteral("SoundFileChannel::getData: the file yields no samples; "
                                                           "playing silence")),
            1);
    }
    {
        // A second of samples, more than the file object buffers when it reads the header.
        QByteArray second;
        for (int i = 0; i < 96; ++i)
            second += samples;
        const QString path = writeWav(QStringLiteral("vanishing.wav"), 48000, quint32(second.size()), second);
        SoundFileChannel vanishing(path, 48000, true, 1.0);
        ASSERT_TRUE(QFile::resize(path, 44));
        const QVector<qint16> played = pull(vanishing, 30);
        EXPECT_EQ(played.size(), 30 * kRequestBytes / 2);
        EXPECT_EQ(AudioFixtures::rms(played.mid(20 * kRequestBytes / 2)), 0.0);
    }
    EXPECT_LT(timer.elapsed(), 5000);
}
