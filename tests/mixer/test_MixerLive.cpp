// Live RTP audio through the whole mixer: ffmpeg and the frame sender send A-law, MPEG audio, AAC
// and AC-3 tones to receivers made with addUnicastRtpChannel, and each change of mute, volume,
// balance, filter and channel set is waited for in the output (the machine may be loaded: nothing
// here trusts a sleep). The output is the pulse plug device "zolout", recorded from the null sink's
// monitor, except where a case measures by pass.
#include "mixer/Mixer.h"
#include "mixer/MixerImpl_p.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "OwnedProcess.h"
#include "PulseAudioHarness.h"
#include "RtpFrameSender.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>

namespace {

const QString kALawSdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n");
const QString kMp2Sdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n");
const QString kAacSdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 AAC/48000\r\n");
const QString kAc3Sdp = QStringLiteral("v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 AC3/48000\r\n");

constexpr int kRate = 48000;
// ffmpeg's sine level: 1/8 of full scale.
constexpr double kSineLevel = 4096.0;
// 0.1 s: every tone below is a whole number of cycles long in it, so none leaks into another.
constexpr int kWindow = 4800;
constexpr qint64 kWindowBytes = kWindow * 4;
// Below this fraction of the sine level a tone counts as not heard (-30 dB).
constexpr double kSilent = 0.0316;

enum Tone
{
    ALaw,
    Mp2,
    Aac,
    Ac3,
    Notched,
    High,
    Foreign,
    ToneCount
};
const double kToneHz[ToneCount] = { 750, 1500, 1000, 2000, 500, 4000, 3000 };
const char* const kToneNames[ToneCount] = { "A-law", "MP2", "AAC", "AC-3", "MP2 500 Hz", "MP2 4 kHz", "foreign" };

struct Levels
{
    double left[ToneCount];
    double right[ToneCount];
};

Levels measure(const QVector<qint16>& stereo, int frame)
{
    QVector<qint16> left(kWindow);
    QVector<qint16> right(kWindow);
    const qint16* const in = stereo.constData() + 2 * frame;
    qint16* const l = left.data();
    qint16* const r = right.data();
    for (int i = 0; i < kWindow; ++i) {
        l[i] = in[2 * i];
        r[i] = in[2 * i + 1];
    }
    Levels levels;
    for (int t = 0; t < ToneCount; ++t) {
        levels.left[t] = AudioFixtures::toneAmplitude(left, 0, kWindow, kToneHz[t], kRate) / kSineLevel;
        levels.right[t] = AudioFixtures::toneAmplitude(right, 0, kWindow, kToneHz[t], kRate) / kSineLevel;
    }
    return levels;
}

QString describe(const Levels& levels)
{
    QString text;
    for (int t = 0; t < ToneCount; ++t)
        text += QStringLiteral("%1 %2/%3; ")
                    .arg(QLatin1String(kToneNames[t]))
                    .arg(levels.left[t], 0, 'f', 3)
                    .arg(levels.right[t], 0, 'f', 3);
    return text;
}

// What a phase sounds like: the fraction of the sine level of each tone per side (NaN: any).
struct Phase
{
    const char* name;
    double left[ToneCount];
    double right[ToneCount];

    bool matches(const Levels& levels) const
    {
        for (int t = 0; t < ToneCount; ++t)
            if (!near(levels.left[t], left[t]) || !near(levels.right[t], right[t]))
                return false;
        return true;
    }

    static bool near(double level, double expected)
    {
        if (std::isnan(expected))
            return true;
        if (expected == 0)
            return level < kSilent;
        return std::abs(level - expected) < 0.12 * expected;
    }
};

// A first-order-section Butterworth low-pass at 2 kHz.
double lowpass(double hz)
{
    return 1.0 / std::sqrt(1.0 + std::pow(hz / 2000.0, 4));
}

Phase steady(const char* name, double left, double right)
{
    Phase phase { name, {}, {} };
    for (int t = 0; t < ToneCount; ++t) {
        phase.left[t] = left;
        phase.right[t] = right;
    }
    phase.left[Foreign] = phase.right[Foreign] = 0;
    return phase;
}

QVector<Phase> phases()
{
    QVector<Phase> list;
    list.append(steady("all tones", 1, 1));
    Phase muted = steady("A-law muted left, MP2 muted right", 1, 1);
    muted.left[ALaw] = 0;
    muted.right[Mp2] = 0;
    list.append(muted);
    list.append(steady("master volume 0.5", 0.5, 0.5));
    list.append(steady("balance 50", 0.5, 1));
    Phase notch = steady("notch 500 Hz", 1, 1);
    notch.left[Notched] = notch.right[Notched] = 0;
    list.append(notch);
    Phase low = steady("low-pass 2 kHz", 1, 1);
    for (int t = 0; t < Foreign; ++t)
        low.left[t] = low.right[t] = lowpass(kToneHz[t]);
    list.append(low);
    Phase removed = steady("A-law removed", 1, 1);
    removed.left[ALaw] = removed.right[ALaw] = 0;
    list.append(removed);
    return list;
}

// ADTS AAC or AC-3 of a sine, cut into the frames that ffprobe finds.
QList<RtpFrameSender::Frame> encodedFrames(const QTemporaryDir& dir, const QString& name, int hz, double seconds,
    const QStringList& encoder, const char* format, const char* probeFormat, quint32 ticks, QString* error)
{
    const QString path = dir.filePath(name);
    if (!AudioFixtures::ffmpeg(QStringList { "-f", "lavfi", "-i",
                                   QStringLiteral("sine=f=%1:r=48000:d=%2").arg(hz).arg(seconds), "-ac", "1" }
                + encoder + QStringList { "-f", format, path },
            error))
        return {};
    QList<QPair<qint64, int>> cuts;
    for (const AudioFixtures::Packet& packet : AudioFixtures::packets(path, { "-f", probeFormat }, error))
        cuts.append({ packet.pos, packet.size });
    return RtpFrameSender::frames(AudioFixtures::readFile(path), cuts, ticks);
}

// The mixer playing into the harness's null sink, whose monitor is recorded, or (m_onFile) into the
// harness's file PCM, paced by the mixer itself, where a case counts passes in the output.
class MixerLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        if (!m_onFile) {
            ASSERT_TRUE(m_pulse.start(&error)) << qPrintable(error);
        }
        ASSERT_TRUE(m_installation.writeConfigurationFile(
            QStringLiteral("ZOL_Mixer.conf"), m_onFile ? "[Mixer]\noutput=zolfile\n" : "[Mixer]\noutput=zolout\n"));
        if (!m_onFile) {
            ASSERT_TRUE(m_pulse.startCapture(&error)) << qPrintable(error);
        }
        m_mixer = std::make_unique<Mixer>(false, false);
        ASSERT_TRUE(waitUntil([&] { return recordedTail(kWindowBytes).size() == kWindowBytes; }, 20000));
    }

    QByteArray recordedTail(qint64 bytes) const
    {
        return m_onFile ? m_pulse.outputFileTail(bytes) : m_pulse.capturedTail(bytes);
    }

    // A receiver on a free even port pair, named, with its description and sender set, unmuted.
    quint64 addReceiver(const QString& name, const QString& sdp, quint16* port)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            quint16 rtpPort = FreePort::evenUdpPair();
            quint16 rtcpPort = quint16(rtpPort + 1);
            QHostAddress interfaceAddress(QHostAddress::LocalHost);
            const quint64 id
                = m_mixer->addUnicastRtpChannel(name, rtpPort, rtcpPort, QString(), &interfaceAddress, 1.0);
            if (id == 0)
                continue; // the pair was taken meanwhile
            m_mixer->setSdpFile(id, sdp);
            m_mixer->setSenderAddress(id, QHostAddress(QHostAddress::LocalHost));
            // A receiver starts muted, and so do the sub-channels it makes.
            m_mixer->unmute(id, BOTH_CHANNELS);
            *port = rtpPort;
            return id;
        }
        return 0;
    }

    // Waits until the last `windows` windows of the recording all satisfy the predicate; the
    // levels of the last window are in *last.
    bool waitForWindows(const std::function<bool(const Levels&)>& predicate, int windows, int timeoutMs, Levels* last)
    {
        return waitUntil(
            [&] {
                const QVector<qint16> tail = AudioFixtures::samples(m_pulse.capturedTail(kWindowBytes * windows));
                if (tail.size() < kWindow * 2 * windows)
                    return false;
                for (int w = windows - 1; w >= 0; --w) {
                    const Levels levels = measure(tail, w * kWindow);
                    if (w == windows - 1)
                        *last = levels;
                    if (!predicate(levels))
                        return false;
                }
                return true;
            },
            timeoutMs);
    }

    QString diagnostics() const
    {
        // The mixer's own output buffer belongs to its running thread: the sink's copy is read.
        int peak = 0;
        for (qint16 sample : AudioFixtures::samples(recordedTail(2048 * 2)))
            peak = std::max(peak, std::abs(int(sample)));
        return QStringLiteral("; channels in the mixer: %1; peak of the last period recorded: %2; passes: %3; warnings: %4")
            .arg(m_mixer->impl()->channelCount())
            .arg(peak)
            .arg(m_mixer->impl()->periodCounter())
            .arg(m_log.messages(QtWarningMsg).join(QStringLiteral(" | ")));
    }

    bool m_onFile = false;
    PulseAudioHarness m_pulse;
    TestInstallation m_installation;
    LogCapture m_log;
    QTemporaryDir m_dir;
    std::unique_ptr<Mixer> m_mixer;
};

// The lag between two sides lies in where each side's first frame fell after a "LIVE" reset, so
// the case finds the resets in the output by pass: the file PCM holds pass n from frame
// (n - 1) * 1024 on, where a recording of the monitor would shift with every underrun of a loaded
// machine.
class MixerLiveByPass : public MixerLive
{
protected:
    MixerLiveByPass() { m_onFile = true; }
};

} // namespace

// Six receivers, named, with their descriptions and sender set: A-law, MP2 (three tones), AAC and
// AC-3 at their senders' level on both sides; per-side mute; master volume 0.5 halves all; balance
// 50 halves the left; the notch (500, 100, 0) takes the 500 Hz tone down 30 dB or more; the 2 kHz
// low-pass takes the 4 kHz tone about 12 dB down; removing a channel silences its tone; the
// 127.0.0.2 sender to the A-law port is never heard. Each phase is waited for in the recording and
// then has to stand in it in order.
TEST_F(MixerLive, TonesThroughTheMixer)
{
    struct Receiver
    {
        Tone tone;
        QString sdp;
        quint64 id = 0;
        quint16 port = 0;
    };
    Receiver receivers[] = {
        { ALaw, kALawSdp },
        { Mp2, kMp2Sdp },
        { Aac, kAacSdp },
        { Ac3, kAc3Sdp },
        { Notched, kMp2Sdp },
        { High, kMp2Sdp },
    };
    for (Receiver& r : receivers) {
        r.id = addReceiver(QLatin1String(kToneNames[r.tone]), r.sdp, &r.port);
        ASSERT_NE(r.id, 0u) << kToneNames[r.tone];
    }

    // Long enough for every wait below on a loaded machine; the senders stop with the test.
    const double seconds = 60;
    QString error;
    const QList<RtpFrameSender::Frame> aacFrames = encodedFrames(m_dir, QStringLiteral("tone.adts"), int(kToneHz[Aac]),
        seconds, { "-c:a", "aac", "-b:a", "96k" }, "adts", "aac", 1024, &error);
    ASSERT_FALSE(aacFrames.isEmpty()) << qPrintable(error);
    const QList<RtpFrameSender::Frame> ac3Frames = encodedFrames(m_dir, QStringLiteral("tone.ac3"), int(kToneHz[Ac3]),
        seconds, { "-c:a", "ac3", "-b:a", "192k" }, "ac3", "ac3", 1536, &error);
    ASSERT_FALSE(ac3Frames.isEmpty()) << qPrintable(error);

    MediaSender senders[4];
    MediaSender::Options options[4];
    const Tone ffmpegTones[4] = { ALaw, Mp2, Notched, High };
    const int ffmpegReceivers[4] = { 0, 1, 4, 5 };
    for (int i = 0; i < 4; ++i) {
        options[i].format = ffmpegTones[i] == ALaw ? MediaSender::G711ALaw : MediaSender::Mp2Audio;
        options[i].toneHz = int(kToneHz[ffmpegTones[i]]);
        options[i].durationSec = seconds;
        options[i].writeSdp = false;
        options[i].port = receivers[ffmpegReceivers[i]].port;
    }
    MediaSender foreign;
    MediaSender::Options foreignOptions = options[0];
    foreignOptions.toneHz = int(kToneHz[Foreign]);
    foreignOptions.localAddress = QStringLiteral("127.0.0.2");
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(senders[i].start(options[i])) << qPrintable(senders[i].errorText());
    ASSERT_TRUE(foreign.start(foreignOptions)) << qPrintable(foreign.errorText());
    RtpFrameSender aacSender;
    RtpFrameSender ac3Sender;
    RtpFrameSender::Options aac;
    aac.rtpPort = receivers[2].port;
    RtpFrameSender::Options ac3 = aac;
    ac3.rtpPort = receivers[3].port;
    ASSERT_TRUE(aacSender.start(aac, aacFrames)) << qPrintable(aacSender.errorText());
    ASSERT_TRUE(ac3Sender.start(ac3, ac3Frames)) << qPrintable(ac3Sender.errorText());

    const quint64 alawId = receivers[0].id;
    const quint64 mp2Id = receivers[1].id;
    const std::function<void()> changes[] = {
        [] {},
        [&] {
            m_mixer->mute(alawId, LEFT_CHANNEL);
            m_mixer->mute(mp2Id, RIGHT_CHANNEL);
        },
        [&] {
            m_mixer->unmute(alawId, BOTH_CHANNELS);
            m_mixer->unmute(mp2Id, BOTH_CHANNELS);
            m_mixer->setMasterVolume(0.5);
        },
        [&] {
            m_mixer->setMasterVolume(1.0);
            m_mixer->setBalance(50);
        },
        [&] {
            m_mixer->setBalance(0);
            m_mixer->setNotchFilter(500, 100, 0);
            m_mixer->enableFilter(Filter::NOTCH, true);
        },
        [&] {
            m_mixer->enableFilter(Filter::NOTCH, false);
            m_mixer->setLowpassFilterFreq(2000, 1);
            m_mixer->enableFilter(Filter::LOWPASS, true);
        },
        [&] {
            m_mixer->removeRtpChannel(alawId);
            m_mixer->enableFilter(Filter::LOWPASS, false);
        },
    };
    const QVector<Phase> expected = phases();
    ASSERT_EQ(expected.size(), int(sizeof(changes) / sizeof(changes[0])));
    for (int p = 0; p < expected.size(); ++p) {
        changes[p]();
        Levels last {};
        // The first phase waits for ffmpeg to start on a loaded machine.
        ASSERT_TRUE(waitForWindows([&](const Levels& l) { return expected[p].matches(l); }, 8, p == 0 ? 25000 : 15000,
            &last))
            << expected[p].name << ": last window " << qPrintable(describe(last)) << qPrintable(diagnostics());
    }
    m_mixer.reset();
    const QVector<qint16> recorded = AudioFixtures::samples(m_pulse.stopCapture());

    // Every phase in order from the first with all tones, each a run of five windows or more, not
    // counting spoilt ones (the waits above saw eight at the end of the output); the foreign sender
    // nowhere.
    QVector<int> order;
    int run = 0;
    int last = -2;
    int foreignWindows = 0;
    QString runs;
    for (int frame = 0; frame + kWindow <= recorded.size() / 2; frame += kWindow) {
        const Levels levels = measure(recorded, frame);
        if (levels.left[Foreign] >= kSilent || levels.right[Foreign] >= kSilent)
            ++foreignWindows;
        int found = -1;
        for (int p = 0; p < expected.size() && found < 0; ++p)
            if (expected[p].matches(levels))
                found = p;
        if (found < 0) {
            // A change, or a late packet of a loaded machine, spoils a window: the run goes on.
            runs += QStringLiteral(" ?[%1] ").arg(describe(levels));
            continue;
        }
        if (found != last)
            runs += QStringLiteral("%1x").arg(found);
        runs += QLatin1Char('.');
        run = found == last ? run + 1 : 1;
        last = found;
        // Until all tones play some senders are not heard yet, which may look like a later phase.
        if (found >= 0 && run == 5 && (order.isEmpty() ? found == 0 : order.last() != found))
            order.append(found);
    }
    EXPECT_EQ(foreignWindows, 0);
    QVector<int> all;
    for (int p = 0; p < expected.size(); ++p)
        all.append(p);
    EXPECT_EQ(order, all) << qPrintable(runs);
    EXPECT_EQ(m_log.count(QtWarningMsg,
                  QStringLiteral("RtpReceiver: dropping RTP and RTCP from 127.0.0.2; the sender is 127.0.0.1")),
        1);
}

// One ffmpeg sends one chirp as A-law (its receiver heard on the left only) and as MPEG audio
// (right only); both outputs date their sender reports from one wall-clock start, which ffmpeg
// reports before its first packet (by default each output dates its stream from its own first
// packet, and the MPEG one starts tens of milliseconds later). The start lies seconds ahead, so the
// audio is queued early and each sub-channel takes its first frame as that frame enters the mix
// range widened by the 60 ms tolerance: 60 to 81.3 ms (a period) ahead of the range, and then
// plays frame after frame at that distance until "LIVE" is put back on the wall clock. Within one
// such stretch of 250 passes the left side therefore lags the right by
//   120 ms (A-law range moved back)
//   - 24 ms (the MPEG decoder opens on its second payload and stamps the first two frames with
//            its time: the side sets its distance on a frame stamped one frame late, and so
//            plays every later frame one frame, 1152 samples, late)
//   - 9.8 ms (MPEG audio layer II coding delay, 469 samples through ffmpeg's coder and decoder)
//   + 2.5 ms (the A-law resampler's start-up shortfall, about 119 samples)
//   +/- 21.3 ms (where each side's first frame fell within its period)
// that is 67.4 to 110 ms. The system's A-law is G.711 with inverted polarity: the left side is the
// negated chirp.
TEST_F(MixerLiveByPass, ALawLagsMpegAudio)
{
    constexpr double kPeriodMs = 1024 * 1000.0 / kRate;
    constexpr int kPeriodFrames = 1024;
    constexpr quint64 kResetPasses = MixerImpl::kLiveResetPasses;
    constexpr double kCentreMs = 120 - 1152 * 1000.0 / kRate - 469 * 1000.0 / kRate + 119 * 1000.0 / kRate;
    // The coder delays above are each known to a fraction of a millisecond.
    constexpr double kSpreadMs = kPeriodMs + 1.5;

    quint16 alawPort = 0;
    quint16 mp2Port = 0;
    const quint64 alawId = addReceiver(QStringLiteral("A-law chirp"), kALawSdp, &alawPort);
    const quint64 mp2Id = addReceiver(QStringLiteral("MP2 chirp"), kMp2Sdp, &mp2Port);
    ASSERT_NE(alawId, 0u);
    ASSERT_NE(mp2Id, 0u);
    m_mixer->mute(alawId, RIGHT_CHANNEL);
    m_mixer->mute(mp2Id, LEFT_CHANNEL);

    // The audio starts a second after a "LIVE" reset that lies at least 1.5 s ahead (ffmpeg's
    // start-up on a loaded machine), so both sides start and stay in one stretch.
    const quint64 counter = m_mixer->impl()->periodCounter();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    quint64 reset = (counter / kResetPasses + 1) * kResetPasses;
    while ((reset - counter) * kPeriodMs < 1500)
        reset += kResetPasses;
    const qint64 startMs = nowMs + qint64((reset - counter) * kPeriodMs) + 1000;
    const QString start = QString::number(startMs * 1000);

    // 200 Hz to 3 kHz in 2 s, over and over: no lag within a second looks like another.
    MediaSender::Options alaw;
    alaw.format = MediaSender::G711ALaw;
    MediaSender::Options mp2;
    mp2.format = MediaSender::Mp2Audio;
    OwnedProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
        QStringList { "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
            "aevalsrc=0.125*sin(2*PI*(200*mod(t\\,2)+700*mod(t\\,2)*mod(t\\,2))):s=48000:d=60", "-map", "0" }
            + MediaSender::encoderArgs(alaw)
            + QStringList { "-start_time_realtime", start, QStringLiteral("rtp://127.0.0.1:%1").arg(alawPort), "-map",
                "0" }
            + MediaSender::encoderArgs(mp2)
            + QStringList { "-start_time_realtime", start, QStringLiteral("rtp://127.0.0.1:%1").arg(mp2Port) });
    ASSERT_TRUE(ffmpeg.waitForStarted(10000)) << qPrintable(ffmpeg.errorString());

    // Pass n is written to the output file as its frames (n - 1) * 1024 onwards; the file plug-in
    // may hold the last pass or two back, and a few passes at either end of the stretch are left
    // out of the measurement.
    const quint64 end = reset + kResetPasses;
    ASSERT_TRUE(waitUntil(
        [&] { return QFileInfo(m_pulse.outputFile()).size() >= qint64(end + 2) * kPeriodFrames * 4; },
        30000))
        << qPrintable(diagnostics());
    const QVector<qint16> recorded = AudioFixtures::samples(AudioFixtures::readFile(m_pulse.outputFile()));
    QVector<qint16> left;
    QVector<qint16> right;
    for (int i = 0; i + 1 < recorded.size(); i += 2) {
        left.append(qint16(-std::max(-32767, int(recorded[i]))));
        right.append(recorded[i + 1]);
    }
    const auto firstSound = [](const QVector<qint16>& side) {
        for (int i = 0; i < side.size(); ++i)
            if (std::abs(side[i]) > 1000)
                return i;
        return -1;
    };
    const int rightStart = firstSound(right);
    const int leftStart = firstSound(left);
    ASSERT_GE(rightStart, 0) << "the MPEG side was never heard" << qPrintable(diagnostics())
                             << qPrintable(QString::fromLocal8Bit(ffmpeg.readAll()));
    ASSERT_GE(leftStart, 0) << "the A-law side was never heard" << qPrintable(diagnostics());
    // Both start after the reset, and a stretch of at least two seconds follows before the next.
    const int stretchBegin = leftStart + kRate / 4;
    const int stretchEnd = int((end - 4) * kPeriodFrames);
    ASSERT_GT(rightStart, int((reset + 4) * kPeriodFrames)) << "the audio started before the reset at pass " << reset;
    ASSERT_GE(stretchEnd - stretchBegin, 2 * kRate) << "the audio started too late: pass " << leftStart / kPeriodFrames;
    left = left.mid(stretchBegin, stretchEnd - stretchBegin);
    right = right.mid(stretchBegin, stretchEnd - stretchBegin);
    for (int s = 0; s + kRate / 10 <= right.size(); s += kRate / 10)
        ASSERT_GT(AudioFixtures::rms(right.mid(s, kRate / 10)), 1000) << "the MPEG side paused at " << s;

    // The lag to the sample: first on every 4th sample (12 kHz holds the chirp) over +/-0.5 s, then
    // on all samples around it; one lag fits the whole stretch.
    QVector<qint16> left4;
    QVector<qint16> right4;
    for (int i = 0; i < left.size(); i += 4) {
        left4.append(left[i]);
        right4.append(right[i]);
    }
    int coarse = 0;
    AudioFixtures::snrDb(right4, left4, kRate / 8, kRate / 8, &coarse);
    const QVector<qint16> shifted = coarse >= 0 ? left.mid(4 * coarse) : QVector<qint16>(-4 * coarse) + left;
    int fine = 0;
    const double snr = AudioFixtures::snrDb(right, shifted, 8, kRate / 2, &fine);
    const double lagMs = (4 * coarse + fine) * 1000.0 / kRate;
    std::cout << "A-law lags MPEG audio by " << lagMs << " ms (expected " << kCentreMs << " +/- " << kSpreadMs
              << "); SNR " << snr << " dB" << std::endl;
    EXPECT_GT(snr, 20.0) << "the two sides are not the same chirp at one lag; lag " << lagMs << " ms";
    EXPECT_NEAR(lagMs, kCentreMs, kSpreadMs);
}
