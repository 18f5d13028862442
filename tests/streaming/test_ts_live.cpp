// The transport stream live path end to end: ffmpeg sends an MPEG-2 + MP2 transport stream as
// RTP (seven packets per datagram) to the live front end, which is told the file's PAT and PMT
// in its SDP; with "LIVE" published by the test, the posted pictures are a contiguous run of
// ffmpeg's own decoding of the file (but for a picture the live clock drops after a missed tick),
// each group timed from its key picture 40 ms apart.
//
// The worker maps the stream's own 90 kHz times with the sender reports' RTP base, as cameras
// that stamp RTP with the PTS expect; ffmpeg's RTP timestamps start at a random value, so its
// reports are switched off and the test sends one that puts the first picture at the present.
#include "streaming/EventFrame.h"
#include "streaming/FrameBuffer.h"
#include "streaming/Mp2TsStreamDemuxerFFmpegImp.h"
#include "streaming/RtpMp2TsDepayloader.h"
#include "streaming/RtpVideoDecoder.h"
#include "streaming/Mp2TsStreamDemuxer.h"
#include "streaming/TsStatistics.h"

#include "DecodedPictures.h"
#include "EncodedVideo.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "PacketCapture.h"
#include "TsStreams.h"
#include "UdpRelay.h"

#include "NTPTimestamp.h"
#include "PresentationInterval.h"
#include "RTCPPacket.h"
#include "VariableBuffer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace TsStreams;

const QHostAddress kLoopback(QHostAddress::LocalHost);
constexpr int kLagMs = 1500;

struct Posted
{
    FrameBuffer frame; // hashed after the run: this thread stays free to take the next one
    QString md5;
    NTPTimestamp begin;
    NTPTimestamp end;
};

qint64 millisecondsBetween(NTPTimestamp from, NTPTimestamp to)
{
    return to >= from ? qint64((to - from).toMilliseconds()) : -qint64((from - to).toMilliseconds());
}

// Publishes "LIVE" every 2 ms from a thread of its own, lagging the wall clock by lagMs: the
// live clock posts the pictures whose time that interval reaches. A stale interval that then
// jumps would make the clock drop pictures as late.
class LivePublisher
{
public:
    explicit LivePublisher(int lagMs)
        : m_thread([this, lagMs] {
            while (!m_stop) {
                const NTPTimestamp now
                    = NTPTimestamp::fromCurrentTime() - NTPTimestamp::fromMilliseconds(quint64(lagMs));
                emitPresentationInterval(QStringLiteral("LIVE"), now, now + NTPTimestamp::fromMilliseconds(2));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }
    ~LivePublisher()
    {
        m_stop = true;
        m_thread.join();
        donePresentationGroup(QStringLiteral("LIVE"));
    }

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// MPEG-2 video (groups of 12) and MP2 audio in ffmpeg's transport stream: PMT PID 0x1000, video
// PID 0x100, audio PID 0x101, program 1.
bool makeMpeg2Ts(const QString& file, int frames, QString* error)
{
    return EncodedVideo::make(file,
        QStringList { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000" }
            + EncodedVideo::testSource(QSize(320, 240), 25, frames)
            + QStringList { "-t", QString::number(frames / 25), "-c:v", "mpeg2video", "-g", "12", "-c:a", "mp2", "-f",
                "mpegts" },
        error);
}

// The live SDP of such a file, with its own PAT and PMT packets.
QString liveSdpOf(const QByteArray& ts)
{
    return Mp2TsStreamDemuxerFFmpegImp::liveSdp(0, 0, 0x1000, 0x100, 1, firstPacketOf(ts, 0), firstPacketOf(ts, 0x1000));
}

// ffmpeg sending the file as an RTP transport stream in real time, without sender reports.
MediaSender::Options sendingOf(const QString& file, quint16 port)
{
    MediaSender::Options options;
    options.format = MediaSender::Mpeg2Ts;
    options.inputFile = file;
    options.port = port;
    options.writeSdp = false;
    options.extraOutputArgs = QStringList { "-rtp_muxer_options", "rtpflags=skip_rtcp" };
    return options;
}

// Runs this thread's event loop for that long.
void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    waitUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

} // namespace

TEST(LiveTransportStream, Mpeg2PicturesAreAContiguousRunOfTheFileTimedByGroup)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("in.ts");
    QString error;
    ASSERT_TRUE(makeMpeg2Ts(file, 100, &error)) << qPrintable(error);
    const QStringList expected = EncodedVideo::frameMd5(file, &error);
    ASSERT_EQ(expected.size(), 100) << qPrintable(error);
    quint32 firstPts = 0;
    ASSERT_TRUE(firstVideoPts(file, &firstPts, &error)) << qPrintable(error);
    const QByteArray ts = readFile(file);
    const QString sdp = liveSdpOf(ts);

    LogCapture log;
    LivePublisher live(kLagMs);
    std::vector<Posted> posted;
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    QObject::connect(&decoder, &RtpVideoDecoder::frameDecoded, &decoder, [&posted](EventFrame* event) {
        posted.emplace_back();
        event->takeFrameBuffer(&posted.back().frame);
        posted.back().begin = posted.back().frame.getBegin();
        posted.back().end = posted.back().frame.getEnd();
    });
    const quint16 receiverPort = FreePort::evenUdpPair();
    quint16 rtp = receiverPort;
    quint16 rtcp = quint16(receiverPort + 1);
    ASSERT_TRUE(decoder.startUnicast(rtp, rtcp, kLoopback, true));

    // The first picture's time is when its first datagram passes the relay: the report goes out
    // just before it. The pictures arrive some hundred milliseconds later (the demultiplexer's
    // detection, decoding), which the lag of "LIVE" covers.
    UdpRelay relay;
    UdpRelay::Options relayOptions;
    relayOptions.rule = [firstPts, rtcp](int index, const QByteArray&) {
        if (index == 0) {
            VariableBuffer report(4);
            const RTCPPacket senderReport(&report, 1, firstPts, NTPTimestamp::fromCurrentTime());
            QUdpSocket reporter;
            reporter.writeDatagram(reinterpret_cast<const char*>(senderReport.getRawPacket()),
                senderReport.getRawPacketSize(), kLoopback, rtcp);
        }
        return UdpRelay::forward();
    };
    ASSERT_TRUE(relay.start(kLoopback, receiverPort, relayOptions)) << qPrintable(relay.errorText());
    // The relay forwards from 127.0.0.1 too, from the port it bound.
    decoder.setUpstreamAddress(kLoopback, relay.port(), quint16(relay.port() + 1));
    decoder.setSdpFile(sdp);

    MediaSender sender;
    const MediaSender::Options options = sendingOf(file, relay.port());
    // The receiver thread learns the upstream address through its queue; a report before that
    // would count as foreign.
    processEventsFor(300);
    ASSERT_TRUE(sender.start(options)) << qPrintable(sender.errorText());
    EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000)) << qPrintable(sender.errorText());
    // The last pictures wait for the lagging interval.
    processEventsFor(kLagMs + 500);
    decoder.stop();

    EXPECT_TRUE(log.messages(QtWarningMsg).filter("dropping datagrams").isEmpty());
    ASSERT_GE(posted.size(), 24u);
    for (Posted& picture : posted)
        picture.md5 = DecodedPictures::compactedMd5(picture.frame);
    // A contiguous run of the file's pictures: the live clock drops a picture only when its own
    // thread was held up for a whole tick (it logs the missed tick), as a loaded machine may do.
    std::vector<int> indexes;
    for (const Posted& picture : posted) {
        const int index = expected.indexOf(picture.md5, indexes.empty() ? 0 : indexes.back() + 1);
        ASSERT_GE(index, 0) << "posted picture " << indexes.size() << " is not the file's next one";
        indexes.push_back(index);
    }
    // Decoding starts at a group's key picture (the detection's probing consumed the first group).
    int gaps = indexes.front() % 12;
    for (size_t i = 1; i < indexes.size(); ++i)
        gaps += indexes[i] - indexes[i - 1] - 1;
    int missedTicks = 0;
    static const QRegularExpression missed(QStringLiteral("^ClockTickerThread::run\\(\\) missed (\\d+) ticks$"));
    for (const QString& line : log.messages(QtDebugMsg)) {
        const QRegularExpressionMatch match = missed.match(line);
        if (match.hasMatch())
            missedTicks += match.captured(1).toInt();
    }
    EXPECT_LE(gaps, missedTicks) << "pictures skipped between file pictures " << indexes.front() << " and "
                                 << indexes.back();

    // Every picture lasts 40 ms and lies 40 ms times its place after its group's key picture.
    int wholeGroups = 0;
    for (size_t i = 0; i < posted.size(); ++i) {
        EXPECT_NEAR(millisecondsBetween(posted[i].begin, posted[i].end), 40, 1) << indexes[i];
        const int key = indexes[i] - indexes[i] % 12;
        const auto keyAt = std::find(indexes.begin(), indexes.end(), key);
        if (keyAt == indexes.end())
            continue;
        const Posted& keyPicture = posted[size_t(keyAt - indexes.begin())];
        EXPECT_NEAR(millisecondsBetween(keyPicture.begin, posted[i].begin), 40 * (indexes[i] % 12), 1) << indexes[i];
        if (indexes[i] % 12 == 11 && i >= 11 && indexes[i - 11] == key)
            ++wholeGroups;
    }
    EXPECT_GE(wholeGroups, 2);
}


namespace {

// What a live receiver does with the datagrams up to the demultiplexer, without the start state
// and the decoding: depayload, then demultiplex the program of the tables fed first.
class StatisticsReceiver : public RtpMp2TsDepayloader, public Mp2TsStreamDemuxer
{
public:
    explicit StatisticsReceiver(const QByteArray& ts)
    {
        init(1, 0xFFFFFFFF, true, false);
        const QByteArray pat = firstPacketOf(ts, 0);
        const QByteArray pmt = firstPacketOf(ts, 0x1000);
        Mp2TsStreamDemuxer::feed(reinterpret_cast<const uchar*>(pat.constData()), 1, pat.size());
        Mp2TsStreamDemuxer::feed(reinterpret_cast<const uchar*>(pmt.constData()), 1, pmt.size());
    }
    void onTsPackets(const uchar* data, unsigned packetCount, unsigned packetSize) override
    {
        Mp2TsStreamDemuxer::feed(data, int(packetCount), int(packetSize));
    }
};

// The continuity gaps of one PID in tshark's rows of "mp2t.pid, mp2t.cc" (seven packets a
// datagram, comma-joined): a counter that did not move is a packet without payload or a repeat.
int continuityGaps(const QList<QStringList>& rows, int pid)
{
    int gaps = 0;
    int last = -1;
    for (const QStringList& row : rows) {
        const QStringList pids = row.value(0).split(',');
        const QStringList counters = row.value(1).split(',');
        for (int i = 0; i < pids.size() && i < counters.size(); ++i) {
            if (pids[i].toInt(nullptr, 0) != pid)
                continue;
            const int counter = counters[i].toInt();
            const int step = last < 0 ? 1 : (counter - last + 16) % 16;
            if (step > 1)
                gaps += step - 1;
            last = counter;
        }
    }
    return gaps;
}

// The packets the statistics of the PID logged as lost, summed over their lines.
int loggedLoss(const LogCapture& log, int pid)
{
    static const QRegularExpression lost(QStringLiteral("packets lost = (\\d+)\\("));
    int sum = 0;
    const QString name = QStringLiteral("STATISTICS::MPEG2TS: %1-PID: %2[").arg(pid == 0x100 ? "VID" : "AUD").arg(pid);
    for (const QtMsgType type : { QtDebugMsg, QtWarningMsg })
        for (const QString& line : log.messages(type))
            if (line.startsWith(name))
                sum += lost.match(line).captured(1).toInt();
    return sum;
}

} // namespace

TEST(LiveTransportStream, StatisticsCountTheContinuityGapsThatTsharkSees)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("in.ts");
    QString error;
    ASSERT_TRUE(makeMpeg2Ts(file, 75, &error)) << qPrintable(error);
    const QByteArray ts = readFile(file);
    ASSERT_FALSE(ts.isEmpty());

    LogCapture log;
    StatisticsReceiver receiver(ts);
    HeldUdpPair held;
    ASSERT_TRUE(held.bind());
    QUdpSocket& socket = *held.rtpSocket();
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QByteArray datagram = socket.receiveDatagram().data();
            receiver.RtpMp2TsDepayloader::feed(reinterpret_cast<const uchar*>(datagram.constData()), unsigned(datagram.size()));
        }
    });

    // Single datagrams dropped well after the detection (some four datagrams in), so that the
    // statistics, which start with it, see every gap. At most seven packets of a PID go at once:
    // fifteen would set its counter back by one, which the statistics take for a repeat.
    const QList<int> dropped { 30, 41, 57, 70, 88 };
    UdpRelay relay;
    UdpRelay::Options relayOptions;
    relayOptions.rule = [dropped](int index, const QByteArray&) {
        return dropped.contains(index) ? UdpRelay::drop() : UdpRelay::forward();
    };
    ASSERT_TRUE(relay.start(kLoopback, socket.localPort(), relayOptions)) << qPrintable(relay.errorText());
    PacketCapture capture;
    ASSERT_TRUE(capture.start({ socket.localPort() })) << qPrintable(capture.errorText());

    MediaSender sender;
    const MediaSender::Options options = sendingOf(file, relay.port());
    ASSERT_TRUE(sender.start(options)) << qPrintable(sender.errorText());
    EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000)) << qPrintable(sender.errorText());
    processEventsFor(300);
    capture.stop();
    ASSERT_GT(relay.received(), dropped.last() + 10);
    EXPECT_EQ(relay.dropped(), dropped.size());

    Mp2TsStreamDemuxerFFmpegImp* engine = receiver.engine();
    ASSERT_EQ(engine->state(), Mp2TsStreamDemuxerFFmpegImp::DEMULTIPLEXING);
    const QList<QStringList> rows = capture.fields({ "mp2t.pid", "mp2t.cc" }, "mp2t",
        { QStringLiteral("udp.port==%1,rtp").arg(socket.localPort()) });
    ASSERT_EQ(rows.size(), relay.forwarded());
    QList<int> pids { 0x100 };
    if (engine->audioPid() == 0x101)
        pids << 0x101;
    int lostVideo = 0;
    for (const int pid : pids) {
        TsStatistics* statistics = engine->statistics(pid);
        ASSERT_NE(statistics, nullptr) << pid;
        statistics->slotPrintStats();
        const int gaps = continuityGaps(rows, pid);
        EXPECT_EQ(loggedLoss(log, pid), gaps) << "PID " << pid;
        if (pid == 0x100)
            lostVideo = gaps;
    }
    EXPECT_GT(lostVideo, 0) << "the dropped datagrams held video packets";
    // The loss is a warning.
    EXPECT_FALSE(log.messages(QtWarningMsg).filter("STATISTICS::MPEG2TS: VID-PID: 256[").isEmpty());
    receiver.shutdown();
}

