// The microphone sender against real peers: a private PulseAudio whose second null sink "M" is fed a
// tone by paplay and captured through "zolmic" as "Mixer/input"; tshark sees the packets, ffmpeg
// decodes them. The tone is 1 kHz with its second harmonic, so that its polarity shows at any delay.
#include "mixer/G711.h"
#include "mixer/RtpSink.h"

#include "AudioFixtures.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "NetworkNamespace.h"
#include "PacketCapture.h"
#include "PulseAudioHarness.h"
#include "RtpAudioReceiver.h"
#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);
const QString kTone = QStringLiteral("aevalsrc=0.25*sin(2*PI*1000*t)+0.15*sin(2*PI*2000*t+1):s=48000:d=40");
// The sender's two high-pass sections at "Mixer/HighPassFilterFrequency" 500, as ffmpeg's biquads.
const QString kHighPass = QStringLiteral("highpass=f=500:t=q:w=0.7071067811865476:a=tdii:r=f64");

// The packets of in-process destinations, as the capture thread hands them over.
class PacketCollector : public QObject
{
public:
    explicit PacketCollector(RtpSink* sink)
    {
        connect(sink, &RtpSink::inprocRtpPacket, this, &PacketCollector::onPacket, Qt::DirectConnection);
    }

    QList<QByteArray> packets()
    {
        QMutexLocker lock(&m_mutex);
        return m_packets;
    }

    int count()
    {
        QMutexLocker lock(&m_mutex);
        return m_packets.size();
    }

private:
    void onPacket(SharedPoolBuffer packet)
    {
        QMutexLocker lock(&m_mutex);
        m_packets.append(QByteArray(packet.getBuffer(), packet.getBufferSize()));
    }

    QMutex m_mutex;
    QList<QByteArray> m_packets;
};

struct Header
{
    int payloadType;
    quint16 sequence;
    quint32 timestamp;
    QByteArray payload; // without padding
};

Header parse(const QByteArray& packet)
{
    const uchar* p = reinterpret_cast<const uchar*>(packet.constData());
    int size = packet.size();
    if (p[0] & 0x20)
        size -= p[size - 1];
    return Header { p[1] & 0x7F, qFromBigEndian<quint16>(p + 2), qFromBigEndian<quint32>(p + 4),
        packet.mid(12, size - 12) };
}

class RtpSinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The mixer's A-law, as the mixer sets it up before its sender runs.
        _G711_SetALawMode(false, false, 0x55, 0x55);
        QString error;
        ASSERT_TRUE(m_pulse.start(&error)) << qPrintable(error);
        ASSERT_TRUE(m_pulse.addMicrophoneSink(&error)) << qPrintable(error);
        m_toneFile = m_dir.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(AudioFixtures::ffmpeg(
            { "-f", "lavfi", "-i", kTone, "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav", m_toneFile }, &error))
            << qPrintable(error);
        ASSERT_TRUE(m_pulse.startPlayback(m_toneFile, QStringLiteral("M"), &error)) << qPrintable(error);
        ASSERT_TRUE(m_installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\ninput=zolmic\n"));
    }

    static void wait(int ms) { waitUntil([] { return false; }, ms); }

    // The tone as the sender should hand it on, through ffmpeg: high-passed twice, at 8 kHz, and
    // back at 48 kHz for a fine comparison.
    QVector<qint16> reference(int seconds)
    {
        QString error;
        const QByteArray bytes = AudioFixtures::ffmpegOutput({ "-i", m_toneFile, "-t", QString::number(seconds), "-af",
                                                                 kHighPass + "," + kHighPass, "-ar", "8000", "-ac", "1",
                                                                 "-f", "s16le" },
            &error);
        EXPECT_FALSE(bytes.isEmpty()) << qPrintable(error);
        return resampled(bytes, 8000, 48000);
    }

    // 16-bit mono bytes at one rate as ffmpeg resamples them to another.
    QVector<qint16> resampled(const QByteArray& bytes, int from, int to)
    {
        const QString in = m_dir.filePath(QStringLiteral("in.raw"));
        AudioFixtures::writeFile(in, bytes);
        QString error;
        const QByteArray out = AudioFixtures::ffmpegOutput({ "-f", "s16le", "-ar", QString::number(from), "-ac", "1",
                                                               "-i", in, "-ar", QString::number(to), "-f", "s16le" },
            &error);
        EXPECT_FALSE(out.isEmpty()) << qPrintable(error);
        return AudioFixtures::samples(out);
    }

    // A-law bytes at 8 kHz as ffmpeg decodes them (with the standard polarity).
    QVector<qint16> decodeALaw(const QByteArray& alaw)
    {
        const QString in = m_dir.filePath(QStringLiteral("in.al"));
        AudioFixtures::writeFile(in, alaw);
        QString error;
        const QByteArray out = AudioFixtures::ffmpegOutput(
            { "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", in, "-f", "s16le" }, &error);
        EXPECT_FALSE(out.isEmpty()) << qPrintable(error);
        return AudioFixtures::samples(out);
    }

    PulseAudioHarness m_pulse;
    TestInstallation m_installation;
    QTemporaryDir m_dir;
    QString m_toneFile;
    LogCapture m_log;
};

// The correlation of two windows of the same length, normalised; over the shifts of test by 0..47
// samples (one period of the 1 kHz tone at 48 kHz), the one of the largest magnitude.
double strongestCorrelation(const QVector<qint16>& reference, const QVector<qint16>& test, int length)
{
    double best = 0.0;
    for (int lag = 0; lag < 48; ++lag) {
        double rt = 0.0;
        double rr = 0.0;
        double tt = 0.0;
        for (int i = 0; i < length; ++i) {
            const double r = reference[i];
            const double t = test[i + lag];
            rt += r * t;
            rr += r * r;
            tt += t * t;
        }
        const double c = rt / std::sqrt(rr * tt);
        if (std::abs(c) > std::abs(best))
            best = c;
    }
    return best;
}

} // namespace

// Two destinations at 8 kHz, one at 16 kHz and one in process. tshark: payload type 8 with 170 or
// 171 bytes (170.67 on average), padded to a multiple of 4, sequence + 1 and timestamp + payload per
// packet; payload type 97 with 341 or 342 bytes (341.33); the first packet of a start is shorter by
// the resampler's delay; the same packet to both 8 kHz destinations and the
// same sequence numbers in both rates; nothing to port 0, whose packets come through
// inprocRtpPacket. ffmpeg decodes the tone from a description: high-passed, at the tone's level,
// with inverted polarity (the mixer's A-law).
TEST_F(RtpSinkTest, SendsTheMicrophone)
{
    // ffmpeg decodes the first destination; the two others are held here, so that no other test's
    // packets land in the capture.
    RtpAudioReceiver decoder;
    ASSERT_TRUE(decoder.start(m_dir.filePath(QStringLiteral("decoded.raw")), 2.5)) << qPrintable(decoder.errorText());
    const QString decodedFile = m_dir.filePath(QStringLiteral("decoded.raw"));
    HeldUdpPair held[2];
    for (HeldUdpPair& pair : held)
        ASSERT_TRUE(pair.bind()) << "no free even port pair";
    const quint16 ports[3] = { decoder.port(), held[0].port(), held[1].port() };
    PacketCapture capture;
    ASSERT_TRUE(capture.start({ ports[0], ports[1], ports[2], 0 })) << qPrintable(capture.errorText());

    RtpSink sink;
    PacketCollector inProcess(&sink);
    sink.addDestination(kLoopback, ports[0], SAMPLE_RATE_8KHZ, QHostAddress());
    sink.addDestination(kLoopback, ports[1], SAMPLE_RATE_8KHZ, QHostAddress());
    sink.addDestination(kLoopback, ports[2], SAMPLE_RATE_16KHZ, QHostAddress());
    sink.addDestination(kLoopback, 0, SAMPLE_RATE_8KHZ, QHostAddress());
    sink.init();
    EXPECT_TRUE(decoder.process().waitForFinished(30000)) << qPrintable(decoder.errorText());
    sink.shutdown();
    EXPECT_FALSE(sink.isRunning());
    capture.stop();

    // One pass of tshark over the capture: every datagram with its RTP fields and bytes.
    QStringList decodeAs;
    for (const quint16 port : ports)
        decodeAs << PacketCapture::decodeAsRtp(port);
    const QList<QStringList> rows = capture.fields({ "udp.dstport", "rtp.p_type", "rtp.seq", "rtp.timestamp",
                                                       "udp.length", "rtp.padding.count", "udp.payload" },
        "udp", decodeAs);
    QMap<quint16, QList<QStringList>> byPort;
    for (const QStringList& row : rows)
        byPort[quint16(row[0].toUInt())].append(row);
    EXPECT_FALSE(byPort.contains(0)) << "nothing goes to port 0";

    struct Expected
    {
        quint16 port;
        int payloadType;
        int shorter; // the two payload sizes
        double mean; // 1024 frames at 48 kHz, at the rate
    };
    const Expected expected[] = {
        { ports[0], 8, 170, 1024.0 / 6 },
        { ports[1], 8, 170, 1024.0 / 6 },
        { ports[2], 97, 341, 1024.0 / 3 },
    };
    QSet<quint16> sequences[3];
    for (int d = 0; d < 3; ++d) {
        const Expected& e = expected[d];
        SCOPED_TRACE(e.payloadType);
        const QList<QStringList>& packets = byPort[e.port];
        ASSERT_GE(packets.size(), 60);
        qint64 total = 0;
        for (int i = 0; i < packets.size(); ++i) {
            const QStringList& p = packets[i];
            const int padding = p[5].toInt();
            const int payload = p[4].toInt() - 8 - 12 - padding;
            EXPECT_EQ(p[1].toInt(), e.payloadType);
            // The first packet is shorter by what the resampler's filter holds back.
            if (i > 0) {
                EXPECT_TRUE(payload == e.shorter || payload == e.shorter + 1) << payload;
                total += payload;
            }
            EXPECT_EQ((payload + padding) % 4, 0);
            EXPECT_LT(padding, 4);
            sequences[d].insert(quint16(p[2].toUInt()));
            if (i > 0) {
                const QStringList& before = packets[i - 1];
                EXPECT_EQ(quint16(p[2].toUInt()), quint16(before[2].toUInt() + 1));
                const int beforePayload = before[4].toInt() - 20 - before[5].toInt();
                EXPECT_EQ(quint32(p[3].toUInt()), quint32(before[3].toUInt() + quint32(beforePayload)));
            }
        }
        EXPECT_NEAR(double(total) / (packets.size() - 1), e.mean, 0.05);
    }
    EXPECT_EQ(sequences[0], sequences[1]);
    EXPECT_GE((sequences[0] & sequences[2]).size(), sequences[2].size() - 2) << "one sequence number per block";

    // Both 8 kHz destinations get the same bytes.
    QMap<quint16, QByteArray> firstBySequence;
    for (const QStringList& p : byPort[ports[0]])
        firstBySequence.insert(quint16(p[2].toUInt()), QByteArray::fromHex(p[6].toLatin1()));
    int same = 0;
    for (const QStringList& p : byPort[ports[1]])
        same += firstBySequence.value(quint16(p[2].toUInt())) == QByteArray::fromHex(p[6].toLatin1());
    EXPECT_GE(same, byPort[ports[1]].size() - 1);

    // In process: one packet per block, the same as on the network.
    QSet<quint16> inProcessSequences;
    for (const QByteArray& packet : inProcess.packets()) {
        const Header h = parse(packet);
        EXPECT_EQ(h.payloadType, 8);
        inProcessSequences.insert(h.sequence);
        if (firstBySequence.contains(h.sequence)) {
            EXPECT_EQ(firstBySequence.value(h.sequence), packet);
        }
    }
    EXPECT_TRUE(sequences[0].contains(inProcessSequences) || inProcessSequences.contains(sequences[0]));

    // ffmpeg's decoding against the high-passed tone: the level of the 1 kHz part, and the polarity.
    // Medians over ten windows of 0.1 s, so that a dropout of a loaded machine does not count.
    const QVector<qint16> decoded = AudioFixtures::samples(AudioFixtures::readFile(decodedFile));
    ASSERT_GE(decoded.size(), 48000 * 2);
    const QVector<qint16> referenceWindow = reference(1).mid(24000, 4800);
    const double referenceLevel = AudioFixtures::toneAmplitude(referenceWindow, 1000.0, 48000.0);
    QVector<double> levels;
    QVector<double> correlations;
    for (int w = 0; w < 10; ++w) {
        const QVector<qint16> window = decoded.mid(48000 + w * 4800, 4800 + 48);
        levels << AudioFixtures::toneAmplitude(window.mid(0, 4800), 1000.0, 48000.0);
        correlations << strongestCorrelation(referenceWindow, window, referenceWindow.size());
    }
    std::sort(levels.begin(), levels.end());
    std::sort(correlations.begin(), correlations.end());
    EXPECT_NEAR(levels[5], referenceLevel, referenceLevel * 0.1);
    EXPECT_LT(correlations[5], -0.9) << "inverted polarity; upright it would be near +1";
}

// setGain(3) doubles the amplitude, setGain(-3) halves it; a restart is at unity again. Blocks
// captured while no destination is listed advance the sequence number but not the timestamp. A
// shutdown right after the start ends the thread.
TEST_F(RtpSinkTest, GainRestartAndSequence)
{
    RtpSink sink;
    PacketCollector inProcess(&sink);
    sink.addDestination(kLoopback, 0, SAMPLE_RATE_8KHZ, QHostAddress());
    sink.init();
    // Marks in packets: each level is measured over the second (47 packets) before its mark, a
    // quarter of a second after the change.
    auto waitForMore = [&](int more) {
        const int target = inProcess.count() + more;
        EXPECT_TRUE(waitUntil([&] { return inProcess.count() >= target; })) << target;
        return inProcess.count();
    };
    QList<int> marks;
    marks << waitForMore(60);
    sink.setGain(3.0f);
    marks << waitForMore(60);
    sink.setGain(-3.0f);
    marks << waitForMore(60);
    sink.shutdown();
    const int beforeRestart = inProcess.count();

    // The device takes a moment to deliver after it opens.
    sink.init();
    wait(3000);
    sink.addDestination(kLoopback, 0, SAMPLE_RATE_8KHZ, QHostAddress());
    marks << waitForMore(60);
    sink.shutdown();

    // Started as the mixer starts it and stopped at once, before the thread has set its flags.
    sink.start();
    sink.shutdown();
    EXPECT_FALSE(sink.isRunning());

    const QList<QByteArray> packets = inProcess.packets();
    ASSERT_GT(packets.size(), beforeRestart);
    QByteArray alaw;
    QList<int> offsets; // the first sample of each packet
    for (const QByteArray& packet : packets) {
        offsets << alaw.size();
        alaw += parse(packet).payload;
    }
    offsets << alaw.size();
    const QVector<qint16> samples = decodeALaw(alaw);
    ASSERT_EQ(samples.size(), alaw.size());
    // The median of ten 100 ms windows: a loaded machine can starve paplay, and a gap of silence
    // would pull a whole-second level down.
    QList<double> levels;
    for (const int mark : marks) {
        ASSERT_GE(mark, 60);
        const int end = offsets[mark];
        QList<double> windows;
        for (int w = 0; w < 10; ++w)
            windows << AudioFixtures::toneAmplitude(samples.mid(end - 8000 + w * 800, 800), 1000.0, 8000.0);
        std::sort(windows.begin(), windows.end());
        levels << windows[5];
    }
    ASSERT_GT(levels[0], 1000.0);
    EXPECT_NEAR(levels[1] / levels[0], 2.0, 0.1);
    EXPECT_NEAR(levels[2] / levels[0], 0.5, 0.025);
    EXPECT_NEAR(levels[3] / levels[0], 1.0, 0.05) << "a restart is at unity";

    const Header last = parse(packets[beforeRestart - 1]);
    const Header next = parse(packets[beforeRestart]);
    EXPECT_GT(quint16(next.sequence - last.sequence), 1) << "blocks without destinations";
    EXPECT_EQ(next.timestamp, last.timestamp + quint32(last.payload.size()));
}

// A capture PCM that reads interleaved 16-bit samples from a file, as fast as it is read. With
// stereo set, a multi PCM of two channels under it refuses mono; the format conversion between
// gives the memory-mapped interleaved access that the multi PCM lacks.
QByteArray fileCapture(const QString& name, const QString& path, bool stereo)
{
    const QByteArray slave = stereo
        ? QByteArray("{ type linear slave { format S32_LE pcm { type multi slaves.a { pcm \"null\" channels 1 } "
                     "slaves.b { pcm \"null\" channels 1 } bindings.0 { slave a channel 0 } "
                     "bindings.1 { slave b channel 0 } } } }")
        : QByteArray("\"null\"");
    return "pcm." + name.toLatin1() + " { type file slave.pcm " + slave + " infile \"" + path.toLocal8Bit()
        + "\" file \"/dev/null\" format \"raw\" }";
}

// Interleaved 16-bit samples at 48 kHz: a sine per channel at its frequency and amplitude.
QByteArray sines(const QList<QPair<double, double>>& channels, double seconds)
{
    QVector<qint16> samples;
    for (int i = 0; i < int(seconds * 48000); ++i)
        for (const auto& channel : channels)
            samples.append(qint16(channel.second * std::sin(2 * M_PI * channel.first * i / 48000.0)));
    return AudioFixtures::bytes(samples);
}

// The payloads of RTP packets decoded with the mixer's A-law, after the first packet (the
// resampler's start).
QVector<qint16> decodedPayloads(const QList<QByteArray>& packets)
{
    QVector<qint16> samples;
    for (int i = 1; i < packets.size(); ++i)
        for (const char byte : parse(packets[i]).payload)
            samples.append(_G711_ALaw2Linear(uchar(byte)));
    return samples;
}

// A capture device that refuses mono: the sender opens it with two channels and each packet carries
// the first channel only, at the size a mono device gives (170 or 171 samples at 8 kHz). The left
// channel holds 1 kHz, the right 3 kHz: the payloads decode to the 1 kHz tone and nothing of 3 kHz.
TEST(RtpSinkStereoDevice, PacketsCarryTheFirstChannel)
{
    _G711_SetALawMode(false, false, 0x55, 0x55);
    PulseAudioHarness alsa;
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("stereo.raw"));
    ASSERT_TRUE(AudioFixtures::writeFile(input, sines({ { 1000.0, 8000.0 }, { 3000.0, 8000.0 } }, 3.0)));
    ASSERT_TRUE(alsa.appendAlsaConfiguration(fileCapture(QStringLiteral("zolstereo"), input, true)));
    TestInstallation installation;
    ASSERT_TRUE(installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\ninput=zolstereo\n"));
    LogCapture log;
    RtpSink sink;
    PacketCollector inProcess(&sink);
    sink.addDestination(kLoopback, 0, SAMPLE_RATE_8KHZ, QHostAddress());
    sink.init();
    ASSERT_TRUE(waitUntil([&] { return inProcess.count() >= 48; })) << qPrintable(log.messages(QtWarningMsg).join(" | "));
    sink.shutdown();
    EXPECT_EQ(log.count(QtWarningMsg,
                  QStringLiteral("RtpSink::run: could not open PCM device with one channel - trying with two channels")),
        1);
    const QList<QByteArray> packets = inProcess.packets().mid(0, 48);
    for (int i = 1; i < packets.size(); ++i) {
        const int size = parse(packets[i]).payload.size();
        EXPECT_TRUE(size == 170 || size == 171) << "packet " << i << ": " << size;
    }
    const QVector<qint16> decoded = decodedPayloads(packets);
    const double left = AudioFixtures::toneAmplitude(decoded, 1000.0, 8000.0);
    const double right = AudioFixtures::toneAmplitude(decoded, 3000.0, 8000.0);
    // The two high-pass sections at 500 Hz take about 1 dB off 1 kHz.
    EXPECT_NEAR(left, 8000.0 * 0.89, 8000.0 * 0.06);
    EXPECT_LT(right, 0.02 * left);
}

// The sender's multicast leaves with loop-back off: a socket of this host joined to the group on the
// sending interface (one end of a veth pair inside a namespace of the test; what leaves it arrives
// on the other end, where no one joined) receives none of it, while a unicast destination of the
// same sender gets every block. The group receiver of a multicast
// intercom thus never takes the operator's own voice.
TEST(RtpSinkMulticast, OwnVoiceIsNotLoopedBack)
{
    if (runCurrentTestInNamespace([](NetworkNamespace& ns) {
            return ns.ip({ "link", "add", "zolmc0", "type", "veth", "peer", "name", "zolmc1" })
                && ns.ip({ "addr", "add", "10.62.0.1/24", "dev", "zolmc0" })
                && ns.ip({ "link", "set", "zolmc0", "up" }) && ns.ip({ "link", "set", "zolmc1", "up" });
        }))
        return;
    _G711_SetALawMode(false, false, 0x55, 0x55);
    PulseAudioHarness alsa;
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("mono.raw"));
    ASSERT_TRUE(AudioFixtures::writeFile(input, sines({ { 1000.0, 8000.0 } }, 3.0)));
    ASSERT_TRUE(alsa.appendAlsaConfiguration(fileCapture(QStringLiteral("zolfilemic"), input, false)));
    TestInstallation installation;
    ASSERT_TRUE(installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\ninput=zolfilemic\n"));

    const QHostAddress group(QStringLiteral("239.255.62.1"));
    const QHostAddress sendingInterface(QStringLiteral("10.62.0.1"));
    QUdpSocket groupSocket;
    ASSERT_TRUE(groupSocket.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    ASSERT_TRUE(groupSocket.joinMulticastGroup(group, QNetworkInterface::interfaceFromName(QStringLiteral("zolmc0"))));
    QUdpSocket unicastSocket;
    ASSERT_TRUE(unicastSocket.bind(kLoopback, 0));

    RtpSink sink;
    sink.addDestination(group, groupSocket.localPort(), SAMPLE_RATE_8KHZ, sendingInterface);
    sink.addDestination(kLoopback, unicastSocket.localPort(), SAMPLE_RATE_8KHZ, QHostAddress());
    sink.init();
    int unicast = 0;
    ASSERT_TRUE(waitUntil([&] {
        while (unicastSocket.hasPendingDatagrams()) {
            unicastSocket.receiveDatagram();
            ++unicast;
        }
        return unicast >= 50;
    }));
    waitUntil([] { return false; }, 200);
    sink.shutdown();
    int looped = 0;
    while (groupSocket.hasPendingDatagrams()) {
        groupSocket.receiveDatagram();
        ++looped;
    }
    EXPECT_EQ(looped, 0);
}

// setGain makes its converters before it takes the converter mutex: no allocation of the call
// happens while the mutex is held, so the capture thread never waits for one.
TEST(RtpSinkGain, ConvertersAreMadeOutsideTheMutex)
{
    if (!HeapProbe::AllocationObserver::available())
        GTEST_SKIP() << "needs AddressSanitizer's allocation hooks";
    TestInstallation installation;
    RtpSink sink;
    int allocations = 0;
    int underTheMutex = 0;
    {
        HeapProbe::AllocationObserver observer([&](std::size_t) {
            ++allocations;
            if (sink.converterMutex().tryLock())
                sink.converterMutex().unlock();
            else
                ++underTheMutex;
        });
        sink.setGain(3.0f);
        sink.setGain(-3.0f);
    }
    EXPECT_GT(allocations, 4);
    EXPECT_EQ(underTheMutex, 0);
}

// Without a capture device the thread ends after its three warnings; the next init starts it again.
TEST(RtpSinkWithoutDevice, EndsAfterThreeWarnings)
{
    TestInstallation installation;
    ASSERT_TRUE(installation.writeConfigurationFile(QStringLiteral("ZOL_Mixer.conf"), "[Mixer]\ninput=nonexistent\n"));
    LogCapture log;
    RtpSink sink;
    const QStringList warnings { QStringLiteral(
                                     "RtpSink::run: could not open PCM device with one channel - trying with two "
                                     "channels"),
        QStringLiteral("RtpSink::run: Unable to open PCM device"), QStringLiteral("RtpSink::run: No PCM device available.") };
    for (int start = 1; start <= 2; ++start) {
        sink.init();
        ASSERT_TRUE(waitUntil([&] { return sink.isFinished(); }));
        for (const QString& warning : warnings)
            EXPECT_EQ(log.count(QtWarningMsg, warning), start) << qPrintable(warning);
    }
    sink.shutdown();
}
