#include "mixer/AlsaNative_p.h"
#include "mixer/MixPacer_p.h"
#include "mixer/PcmDevice.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "PulseAudioHarness.h"
#include "Starvation.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <memory>
#include <random>
#include <thread>

namespace {

constexpr int kPeriodFrames = 1024;
constexpr int kRate = 48000;

bool useDevices(TestInstallation& installation, const QByteArray& output, const QByteArray& input)
{
    return installation.writeConfigurationFile(
        QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\noutput=" + output + "\ninput=" + input + "\n");
}

std::unique_ptr<PcmDevice> openOutput()
{
    return std::unique_ptr<PcmDevice>(
        PcmDevice::open(PcmDevice::PLAYBACK, 48000, PcmDevice::SAMPLE_WIDTH_16, 2, true));
}

// Stereo frames of noise, distinct on both sides, so that any stretch is found only where it was put.
QVector<qint16> noise(int frames)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    QVector<qint16> samples(frames * 2);
    for (qint16& s : samples)
        s = qint16(sample(random));
    return samples;
}

// alsa-lib alone, set up as the mixer sets up its output (memory-mapped interleaved, S16LE, 48 kHz,
// stereo, 64-frame periods, a 2048-frame buffer) and writing as the mixing loop writes: one period
// of 1024 frames of one level per pass of the mixer's pacer, a short write continued, an error
// recovered, the delay asked after each period.
class BareAlsaWriter
{
public:
    explicit BareAlsaWriter(qint16 level) : m_period(kPeriodFrames * 2, level) {}
    ~BareAlsaWriter() { stop(); }

    bool start(const char* device)
    {
        if (snd_pcm_open(&m_pcm, device, SND_PCM_STREAM_PLAYBACK, 0) < 0)
            return false;
        snd_pcm_hw_params_t* params = nullptr;
        snd_pcm_hw_params_alloca(&params);
        unsigned rate = kRate;
        snd_pcm_uframes_t period = 64;
        if (snd_pcm_hw_params_any(m_pcm, params) < 0
            || snd_pcm_hw_params_set_access(m_pcm, params, SND_PCM_ACCESS_MMAP_INTERLEAVED) < 0
            || snd_pcm_hw_params_set_format(m_pcm, params, SND_PCM_FORMAT_S16_LE) < 0
            || snd_pcm_hw_params_set_rate_near(m_pcm, params, &rate, nullptr) < 0
            || snd_pcm_hw_params_set_channels(m_pcm, params, 2) < 0
            || snd_pcm_hw_params_set_period_size_near(m_pcm, params, &period, nullptr) < 0
            || snd_pcm_hw_params_set_buffer_size(m_pcm, params, 2048) < 0 || snd_pcm_hw_params(m_pcm, params) < 0
            || snd_pcm_prepare(m_pcm) < 0) {
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
            return false;
        }
        m_run = true;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_pcm)
            snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    // Periods in a row, up to the last, that the device took whole while it reported nothing held.
    int periodsHoldingNothing() const { return m_holdingNothing; }

private:
    void run()
    {
        MixPacer pacer(MixPacer::systemClock());
        pacer.restart();
        while (m_run) {
            pacer.waitForNextPass();
            long done = 0;
            for (int attempt = 0; done < kPeriodFrames && attempt < 8; ++attempt) {
                long written = snd_pcm_mmap_writei(m_pcm, m_period.constData() + 2 * done, kPeriodFrames - done);
                if (written < 0)
                    written = snd_pcm_recover(m_pcm, int(written), 1);
                done += std::max(written, 0L);
            }
            snd_pcm_sframes_t delay = 0;
            const bool nothingHeld = done == kPeriodFrames && snd_pcm_delay(m_pcm, &delay) == 0 && delay <= 0;
            m_holdingNothing = nothingHeld ? m_holdingNothing + 1 : 0;
        }
    }

    const QVector<qint16> m_period;
    snd_pcm_t* m_pcm = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_run { false };
    std::atomic<int> m_holdingNothing { 0 };
};

} // namespace

// The plain pulse device lacks memory-mapped access; the plug over it ("zolout") plays: the
// monitor of the null sink receives the written periods bit for bit, and the blocking writes
// keep the pace of the sound (3 s of audio take at least 2.5 s).
TEST(PcmDevice, PulseOutput)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);

    ASSERT_TRUE(useDevices(installation, "pulse", "pulse"));
    {
        LogCapture log;
        EXPECT_EQ(openOutput(), nullptr);
        const QStringList warnings = log.messages(QtWarningMsg);
        ASSERT_EQ(warnings.size(), 2) << qPrintable(warnings.join('\n'));
        EXPECT_TRUE(warnings[0].startsWith(
            QStringLiteral("PcmDevice::PcmDevice: Failed to set playback parameters pulse :")))
            << qPrintable(warnings[0]);
        EXPECT_EQ(warnings[1], QStringLiteral("PcmDevice::open: Failed to open PCM device"));
    }

    ASSERT_TRUE(useDevices(installation, "zolout", "zolin"));
    ASSERT_TRUE(pulse.startCapture(&error)) << qPrintable(error);
    std::unique_ptr<PcmDevice> output = openOutput();
    ASSERT_NE(output, nullptr);
    const int seconds = 3;
    const int totalFrames = seconds * kRate;
    QVector<qint16> written = noise(totalFrames);
    QElapsedTimer timer;
    timer.start();
    // A loaded machine may let the 42 ms buffer run dry: a short write or a recovery (0) is
    // followed by the rest of the period, as the mixing thread does.
    for (int frame = 0; frame < totalFrames;) {
        unsigned out = 7;
        const long result = output->write(reinterpret_cast<uchar*>(written.data() + 2 * frame),
            std::min(kPeriodFrames, totalFrames - frame), &out);
        ASSERT_GE(result, 0);
        EXPECT_EQ(out, 0u);
        frame += int(result);
    }
    const qint64 elapsed = timer.elapsed();
    EXPECT_GE(elapsed, 2500);
    QThread::msleep(500);
    const QVector<qint16> captured = AudioFixtures::samples(pulse.stopCapture());

    // After the first second every period stands in the capture bit for bit and in order (an
    // underrun may put silence between two periods, or split the one it hit).
    int found = 0;
    int periods = 0;
    int from = 0;
    for (int frame = kRate; frame + kPeriodFrames <= totalFrames; frame += kPeriodFrames, ++periods) {
        const QVector<qint16> period = written.mid(2 * frame, 2 * kPeriodFrames);
        const int at = AudioFixtures::indexOf(captured.mid(from), period);
        if (at >= 0) {
            ++found;
            from += at + period.size();
        }
    }
    EXPECT_GE(found, periods * 9 / 10)
        << found << " of " << periods << " periods; captured " << captured.size() / 2 << " frames";

    // After a pause the sink has run dry: a write (the first, or the next after a part written
    // before the underrun showed) reports 0 as ALSA recovers, and the writes after it play on.
    QThread::msleep(300);
    bool recovered = false;
    bool playsOn = false;
    for (int attempt = 0; attempt < 4 && !playsOn; ++attempt) {
        const long result = output->write(reinterpret_cast<uchar*>(written.data()), kPeriodFrames, nullptr);
        ASSERT_GE(result, 0);
        playsOn = recovered && result == kPeriodFrames;
        recovered = recovered || result == 0;
    }
    EXPECT_TRUE(recovered);
    EXPECT_TRUE(playsOn);
}

// Capture from the monitor (one channel, as the microphone path opens it) while another thread
// plays a constant level.
TEST(PcmDevice, PulseCapture)
{
    PulseAudioHarness pulse;
    TestInstallation installation;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    ASSERT_TRUE(useDevices(installation, "zolout", "zolin"));
    std::unique_ptr<PcmDevice> input(
        PcmDevice::open(PcmDevice::CAPTURE, 48000, PcmDevice::SAMPLE_WIDTH_16, 1, true));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->bytesPerFrame(), 2);
    std::atomic<bool> stop { false };
    QThread* player = QThread::create([&stop]() {
        std::unique_ptr<PcmDevice> output = openOutput();
        std::vector<qint16> level(2 * kPeriodFrames, 1234);
        while (output && !stop)
            output->write(reinterpret_cast<uchar*>(level.data()), kPeriodFrames, nullptr);
    });
    player->start();
    int levelFrames = 0;
    std::vector<qint16> block(kPeriodFrames);
    QElapsedTimer timer;
    timer.start();
    while (levelFrames < kRate / 2 && !timer.hasExpired(10000)) {
        const long frames = input->read(reinterpret_cast<uchar*>(block.data()), kPeriodFrames);
        ASSERT_GE(frames, 0);
        for (long i = 0; i < frames; ++i)
            levelFrames += block[size_t(i)] == 1234;
    }
    stop = true;
    player->wait();
    delete player;
    EXPECT_GE(levelFrames, kRate / 2);
}

// Each set-up step that fails ends the construction with its text; a refused period size only
// warns. ALSA's null device stands in for a card, the failures come from the seam.
TEST(PcmDevice, SetUpFailures)
{
    TestInstallation installation;
    ASSERT_TRUE(useDevices(installation, "null", "null"));
    struct Row
    {
        const char* call;
        const char* text; // empty: the device opens
    };
    const Row rows[] = {
        { "snd_pcm_open", "PcmDevice::PcmDevice: Failed to open playback device null :" },
        { "snd_pcm_hw_params_any", "PcmDevice::PcmDevice: Failed to get playback parameters null :" },
        { "snd_pcm_hw_params_set_access", "PcmDevice::PcmDevice: Failed to set playback parameters null :" },
        { "snd_pcm_hw_params_set_format", "PcmDevice::PcmDevice: Failed to set playback format null :" },
        { "snd_pcm_hw_params_set_rate_near", "PcmDevice::PcmDevice: Failed to set playback rate null :" },
        { "snd_pcm_hw_params_set_channels",
            "PcmDevice::PcmDevice: Failed to set number of channels to 2 null :" },
        { "snd_pcm_hw_params_set_buffer_size", "PcmDevice::PcmDevice: Failed to set buffer size null :" },
        { "snd_pcm_hw_params", "PcmDevice::PcmDevice: Failed to apply hardware parameters null :" },
        { "snd_pcm_prepare", "PcmDevice::PcmDevice: Failed to prepare hardware null :" },
        { "snd_pcm_hw_params_set_period_size", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        AlsaNative::injectFault(row.call, -EINVAL);
        LogCapture log;
        std::unique_ptr<PcmDevice> device = openOutput();
        AlsaNative::clearFaults();
        const QStringList warnings = log.messages(QtWarningMsg);
        ASSERT_FALSE(warnings.isEmpty());
        const bool opens = *row.text == 0;
        const QString expected = opens
            ? QStringLiteral("PcmDevice::PcmDevice: Failed to set period size, maybe "
                             "hardware does not support that null :")
            : QString::fromLatin1(row.text);
        EXPECT_TRUE(warnings[0].startsWith(expected)) << qPrintable(warnings[0]);
        EXPECT_EQ(device != nullptr, opens);
        if (!opens) {
            EXPECT_EQ(warnings.last(), QStringLiteral("PcmDevice::open: Failed to open PCM device"));
        }
    }

    LogCapture log;
    EXPECT_EQ(PcmDevice::open(PcmDevice::PLAYBACK, 48000, PcmDevice::eSampleWidth(3), 2, true), nullptr);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("PcmDevice::open: Failed to open PCM device")), 1);
    EXPECT_EQ(log.messages(QtDebugMsg).first(),
        QStringLiteral("PcmDevice::open: Trying to open PCM device with params 1 48000 3 2 true"));
}

// A write error that ALSA cannot recover from is logged and returned; a read error prepares the
// device again and reads nothing.
TEST(PcmDevice, ReadAndWriteErrors)
{
    TestInstallation installation;
    ASSERT_TRUE(useDevices(installation, "null", "null"));
    std::unique_ptr<PcmDevice> output = openOutput();
    ASSERT_NE(output, nullptr);
    std::vector<qint16> period(2 * kPeriodFrames, 0);
    uchar* data = reinterpret_cast<uchar*>(period.data());
    EXPECT_EQ(output->write(data, kPeriodFrames, nullptr), kPeriodFrames);

    LogCapture log;
    AlsaNative::injectFault("snd_pcm_mmap_writei", -EPIPE);
    EXPECT_EQ(output->write(data, kPeriodFrames, nullptr), 0) << "ALSA recovers from an underrun";
    AlsaNative::injectFault("snd_pcm_recover", -EIO);
    EXPECT_EQ(output->write(data, kPeriodFrames, nullptr), -EIO);
    EXPECT_EQ(log.count(QtWarningMsg,
                  QStringLiteral("PcmDevice::write: ==========> Failed to recover from error -5")),
        1);
    AlsaNative::clearFaults();
    EXPECT_EQ(output->write(data, kPeriodFrames, nullptr), kPeriodFrames);

    std::unique_ptr<PcmDevice> input(
        PcmDevice::open(PcmDevice::CAPTURE, 48000, PcmDevice::SAMPLE_WIDTH_16, 1, true));
    ASSERT_NE(input, nullptr);
    AlsaNative::injectFault("snd_pcm_mmap_readi", -EPIPE);
    EXPECT_EQ(input->read(data, kPeriodFrames), 0);
    AlsaNative::clearFaults();
}

// Why the mixer watches its output: the pulse plug device, starved as an overloaded machine starves
// the mixer, ends up taking every period at once, reporting a delay of 0 and playing nothing, for
// good. alsa-lib alone shows it, without PcmDevice or the mixing thread: three seconds after the
// starvation every period still lands nowhere and the null sink's monitor carries none of the
// level; the same writer on a new stream of the same device is heard again within a second.
TEST(PcmDevice, StarvedPlugDeviceStaysSilentUntilReopened)
{
    PulseAudioHarness pulse;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << qPrintable(error);
    ASSERT_TRUE(pulse.startCapture(&error)) << qPrintable(error);
    constexpr qint16 kLevel = 12000;
    // Of the last frames recorded, how many carry the level on both sides.
    const auto levelFrames = [&](qint64 frames) {
        return AudioFixtures::samples(pulse.capturedTail(frames * 4)).count(kLevel) / 2;
    };

    BareAlsaWriter writer(kLevel);
    ASSERT_TRUE(writer.start("zolout"));
    ASSERT_TRUE(waitUntil([&] { return levelFrames(kRate) == kRate; }, 30000)) << "the level before the starvation";

    ASSERT_TRUE(starveThisProcess());
    const qint64 from = pulse.capturedSize();
    ASSERT_TRUE(waitUntil([&] { return pulse.capturedSize() >= from + 3 * kRate * 4; }, 30000));
    EXPECT_GE(writer.periodsHoldingNothing(), 3 * kRate / kPeriodFrames - 10);
    EXPECT_EQ(levelFrames(2 * kRate), 0);

    writer.stop();
    ASSERT_TRUE(writer.start("zolout"));
    QElapsedTimer sinceReopen;
    sinceReopen.start();
    ASSERT_TRUE(waitUntil([&] { return levelFrames(4800) == 4800; }, 30000)) << "the new stream plays";
    EXPECT_LE(sinceReopen.elapsed(), 1000);
}
