// The microphone through the mixer's public face: a private PulseAudio whose null sink "M" is fed a
// tone by paplay and captured through "zolmic"; ffmpeg decodes what the mixer sends, and the pulse
// control of "zolout" carries the analog gain to the server's default source.
#include "mixer/Mixer.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "PulseAudioHarness.h"
#include "RtpAudioReceiver.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <memory>

namespace {

// The ids of this process's threads of that name: Qt names a thread after its class.
QList<pid_t> threadsNamed(const QByteArray& name)
{
    QList<pid_t> threads;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            threads.append(pid_t(task.toInt()));
    }
    return threads;
}

// The calling thread's scheduling policy while it lives.
class SchedulingPolicy
{
public:
    explicit SchedulingPolicy(int policy)
    {
        pthread_getschedparam(pthread_self(), &m_policy, &m_parameters);
        const sched_param none {};
        m_set = pthread_setschedparam(pthread_self(), policy, &none) == 0;
    }
    ~SchedulingPolicy() { pthread_setschedparam(pthread_self(), m_policy, &m_parameters); }
    bool isSet() const { return m_set; }

private:
    int m_policy = SCHED_OTHER;
    sched_param m_parameters {};
    bool m_set = false;
};

// ffmpeg receiving A-law at 8 kHz for the given seconds, into a raw 48 kHz file.
class Decoder
{
public:
    Decoder(const QTemporaryDir& dir, const QString& name, double seconds)
        : m_output(dir.filePath(name + QStringLiteral(".raw")))
    {
        m_started = m_receiver.start(m_output, seconds);
    }

    bool started() const { return m_started; }
    quint16 port() const { return m_receiver.port(); }
    QString errorText() { return m_receiver.errorText(); }

    // The 1 kHz level that 3 in 4 of the 0.1 s windows of what ffmpeg wrote reach, once it has
    // ended: a loaded machine may leave gaps in the paced tone or its capture.
    double level()
    {
        EXPECT_TRUE(m_receiver.process().waitForFinished(30000)) << qPrintable(m_receiver.errorText());
        const QVector<qint16> decoded = AudioFixtures::samples(AudioFixtures::readFile(m_output));
        QVector<double> levels;
        for (int begin = 0; begin + 4800 <= decoded.size(); begin += 4800)
            levels << AudioFixtures::toneAmplitude(decoded.mid(begin, 4800), 1000.0, 48000.0);
        if (levels.size() < 10)
            return 0.0;
        std::sort(levels.begin(), levels.end());
        return levels[levels.size() / 4];
    }

private:
    QString m_output;
    RtpAudioReceiver m_receiver;
    bool m_started = false;
};

} // namespace

// A first destination gets the microphone as ffmpeg decodes it, from a capture thread started at the
// caller's priority; a second call adds a destination beside it (both decode the tone) without a
// second capture thread. The analog gain in dB shows as
// the default source's volume in percent.
TEST(MixerMicrophone, SinkDestinationsAndAnalogGain)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    ASSERT_TRUE(pulse.addMicrophoneSink(&error)) << qPrintable(error);
    // 1 kHz at a quarter of full scale (8192).
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(AudioFixtures::ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=40",
                                          "-af", "volume=2", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav", tone },
        &error))
        << qPrintable(error);
    ASSERT_TRUE(pulse.startPlayback(tone, QStringLiteral("M"), &error)) << qPrintable(error);
    ASSERT_TRUE(installation.writeConfigurationFile(
        QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=zolout\ninput=zolmic\n"));

    auto mixer = std::make_unique<Mixer>(true, false);
    const QHostAddress loopback(QHostAddress::LocalHost);
    Decoder firstDecoder(dir, QStringLiteral("first"), 4.0);
    ASSERT_TRUE(firstDecoder.started()) << qPrintable(firstDecoder.errorText());
    {
        // The sender's thread starts at the caller's priority: it takes the caller's policy.
        SchedulingPolicy batch(SCHED_BATCH);
        ASSERT_TRUE(batch.isSet());
        mixer->enableRtpSink(loopback, firstDecoder.port(), SAMPLE_RATE_8KHZ, QHostAddress(), 0);
    }
    waitUntil([] { return false; }, 1000);
    // Taken once the sender has opened its device: threads started from it (the sound server's
    // client) carry its name and its policy too.
    const QList<pid_t> senders = threadsNamed("RtpSink");
    ASSERT_FALSE(senders.isEmpty());
    for (const pid_t sender : senders)
        EXPECT_EQ(sched_getscheduler(sender), SCHED_BATCH);
    Decoder secondDecoder(dir, QStringLiteral("second"), 2.0);
    ASSERT_TRUE(secondDecoder.started()) << qPrintable(secondDecoder.errorText());
    mixer->enableRtpSink(loopback, secondDecoder.port(), SAMPLE_RATE_8KHZ, QHostAddress(), 0);
    EXPECT_EQ(threadsNamed("RtpSink"), senders) << "a second destination, not a second sender";
    // The sender's high-pass at 500 Hz takes a little off 1 kHz; a missing stream decodes to nothing.
    for (Decoder* decoder : { &firstDecoder, &secondDecoder }) {
        const double level = decoder->level();
        EXPECT_GT(level, 8192 * 0.7);
        EXPECT_LT(level, 8192 * 1.1);
    }
    mixer->disableRtpSink();
    // The thread has finished; its task may linger a moment longer.
    EXPECT_TRUE(waitUntil([] { return threadsNamed("RtpSink").isEmpty(); }, 5000));

    struct Row
    {
        float dB;
        int percent;
    };
    const Row rows[] = { { -30.0f, 0 }, { -11.5f, 50 }, { 40.0f, 100 } };
    for (const Row& row : rows) {
        mixer->setAnalogMicGain(row.dB);
        EXPECT_EQ(pulse.sourceVolume(), (QList<int> { row.percent, row.percent })) << row.dB;
    }
}
