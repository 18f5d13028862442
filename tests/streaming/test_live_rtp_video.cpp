// The live video front end against ffmpeg's RTP senders on loopback: the pictures of an H.264
// session equal ffmpeg's framemd5, a foreign sender on the same ports changes nothing, the
// I-frame request goes out once per session description (tshark), sessions never show each
// other's pictures, and MPEG-4 and the own JPEG payload decode.
#include "streaming/EventFrame.h"
#include "streaming/FrameBuffer.h"
#include "streaming/RtpVideoDecoder.h"

#include "DecodedPictures.h"
#include "EncodedVideo.h"
#include "EventLoopHelpers.h"
#include "FramePictures.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "NetworkNamespace.h"
#include "PacketCapture.h"
#include "TableRows.h"
#include "UdpRelay.h"

#include "RTPPacket.h"
#include "VariableBuffer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);
const QString kForeign = QStringLiteral("127.0.0.2");

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// What the front end emitted.
struct Received
{
    std::vector<std::string> md5s;
    std::vector<qint64> lengthsMs;
    int emitted = 0;
};

void collect(RtpVideoDecoder* decoder, Received* received)
{
    QObject::connect(decoder, &RtpVideoDecoder::frameDecoded, decoder, [received](EventFrame* event) {
        FrameBuffer frame;
        event->takeFrameBuffer(&frame);
        ++received->emitted;
        received->md5s.push_back(DecodedPictures::compactedMd5(frame).toStdString());
        received->lengthsMs.push_back(qint64((frame.getEnd() - frame.getBegin()).toMilliseconds()));
    });
}

// Starts reception on the receiver's even port pair and names the sender's ports as upstream
// (once a sender has chosen them, see upstreamTo).
bool startFrom(RtpVideoDecoder* decoder, quint16 receiverPort, quint16 senderPort)
{
    quint16 rtp = receiverPort;
    quint16 rtcp = quint16(receiverPort + 1);
    if (!decoder->startUnicast(rtp, rtcp, kLoopback, true) || rtp != receiverPort)
        return false;
    if (senderPort != 0)
        decoder->setUpstreamAddress(kLoopback, senderPort, quint16(senderPort + 1));
    return true;
}

// Names the ports that a sender chose upstream to the decoder before the sender starts, and
// keeps them in *senderPort when given.
std::function<void(quint16)> upstreamTo(RtpVideoDecoder* decoder, quint16* senderPort = nullptr)
{
    return [decoder, senderPort](quint16 port) {
        if (senderPort)
            *senderPort = port;
        decoder->setUpstreamAddress(kLoopback, port, quint16(port + 1));
    };
}

// The full intra requests sent to the sender's RTCP port: "udp length, type, ssrc" rows.
QList<QStringList> intraRequests(const PacketCapture& capture, quint16 senderRtcpPort)
{
    return capture.fields({ "udp.length", "rtcp.pt", "rtcp.ssrc.identifier" },
        QStringLiteral("ip.dst==127.0.0.1 && udp.dstport==%1").arg(senderRtcpPort),
        { QStringLiteral("udp.port==%1,rtcp").arg(senderRtcpPort) });
}

// The SSRCs of the RTP packets that a source address sent to the port.
QStringList ssrcsFrom(const PacketCapture& capture, const QString& source, quint16 rtpPort)
{
    QStringList ssrcs;
    for (const QStringList& row : capture.fields({ "rtp.ssrc" },
             QStringLiteral("ip.src==%1 && udp.dstport==%2").arg(source).arg(rtpPort),
             { QStringLiteral("udp.port==%1,rtp").arg(rtpPort) }))
        if (!row.isEmpty() && !ssrcs.contains(row[0]))
            ssrcs << row[0];
    return ssrcs;
}

// Runs this thread's event loop for that long.
void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    waitUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

using DecodedPictures::inOrderWithin;

quint32 number(const QString& text)
{
    return text.toUInt(nullptr, 0);
}

class LiveRtpVideo : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_h264 = m_dir.filePath("in.h264");
        QString error;
        // Annex B keeps the parameter sets in band: ffmpeg sends them in STAP-A.
        ASSERT_TRUE(EncodedVideo::make(m_h264,
            EncodedVideo::testSource(QSize(320, 240), 25, 50)
                + QStringList { "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p" },
            &error))
            << qPrintable(error);
        m_h264Md5 = EncodedVideo::frameMd5(m_h264, &error);
        ASSERT_EQ(m_h264Md5.size(), 50) << qPrintable(error);
    }

    // From 127.0.0.1 (the foreign sender binds the same ports of another address), on ports of
    // the sender's choice that the decoder is told as upstream.
    MediaSender::Options copyOf(
        const QString& file, quint16 receiverPort, RtpVideoDecoder* decoder, quint16* senderPort = nullptr) const
    {
        MediaSender::Options o;
        o.inputFile = file;
        o.port = receiverPort;
        o.localPortsChosen = upstreamTo(decoder, senderPort);
        o.localAddress = QStringLiteral("127.0.0.1");
        o.writeSdp = false;
        return o;
    }

    QTemporaryDir m_dir;
    QString m_h264;
    QStringList m_h264Md5;
    LogCapture m_log;
};

TEST_F(LiveRtpVideo, H264PicturesAreFfmpegsInOrderAndAForeignSenderChangesNothing)
{
    QString error;
    const QString sdp = EncodedVideo::rtpSdp(m_h264, &error);
    ASSERT_TRUE(sdp.contains("H264/90000")) << qPrintable(sdp + error);

    const quint16 receiverPort = FreePort::evenUdpPair();
    Received received;
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    collect(&decoder, &received);
    ASSERT_TRUE(startFrom(&decoder, receiverPort, 0));
    decoder.setSdpFile(sdp);

    // The foreign sender speaks from the same ports of another address, with pictures of its own;
    // the capture waits for the ports it chooses.
    quint16 senderPort = 0;
    PacketCapture capture;
    MediaSender foreign;
    MediaSender::Options f;
    f.port = receiverPort;
    f.localAddress = kForeign;
    f.localPortsChosen = [&](quint16 port) {
        upstreamTo(&decoder, &senderPort)(port);
        capture.stop(0);
        if (!capture.start({ receiverPort, quint16(senderPort + 1) }))
            ADD_FAILURE() << qPrintable(capture.errorText());
    };
    f.durationSec = 2;
    f.writeSdp = false;
    ASSERT_TRUE(foreign.start(f)) << qPrintable(foreign.errorText());
    MediaSender sender;
    MediaSender::Options o = copyOf(m_h264, receiverPort, &decoder);
    o.localPortsChosen = nullptr;
    o.localRtpPort = senderPort;
    o.localRtcpPort = quint16(senderPort + 1);
    ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());

    EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000));
    processEventsFor(500);
    foreign.stop();
    capture.stop();
    decoder.stop();

    ASSERT_FALSE(received.md5s.empty());
    EXPECT_EQ(received.md5s.front(), m_h264Md5.front().toStdString());
    EXPECT_TRUE(inOrderWithin(received.md5s, toStd(m_h264Md5)));
    EXPECT_GE(received.md5s.size(), 10u) << "pictures dropped only while this thread lags";
    EXPECT_EQ(m_log.count(QtWarningMsg,
                  QStringLiteral("RtpStreamReceiver: dropping datagrams from %1, not from the stream's sender 127.0.0.1")
                      .arg(kForeign)),
        1);

    const QStringList senderSsrcs = ssrcsFrom(capture, "127.0.0.1", receiverPort);
    const QStringList foreignSsrcs = ssrcsFrom(capture, kForeign, receiverPort);
    ASSERT_EQ(senderSsrcs.size(), 1);
    ASSERT_FALSE(foreignSsrcs.isEmpty()) << "the foreign sender did send";
    const QList<QStringList> requests = intraRequests(capture, quint16(senderPort + 1));
    ASSERT_EQ(requests.size(), 1);
    ASSERT_EQ(requests[0].size(), 3);
    EXPECT_EQ(requests[0][0], "16") << "8 bytes of RTCP";
    EXPECT_EQ(requests[0][1], "192");
    EXPECT_EQ(number(requests[0][2]), number(senderSsrcs[0]));
}

// The mean Y, U and V of each horizontal quarter of a packed yuv420p picture.
std::vector<double> quarterMeans(const QByteArray& yuv, int width, int height)
{
    std::vector<double> means;
    const int planeWidths[3] = { width, width / 2, width / 2 };
    const int planeHeights[3] = { height, height / 2, height / 2 };
    const uchar* plane = reinterpret_cast<const uchar*>(yuv.constData());
    for (int p = 0; p < 3; ++p) {
        const int rows = planeHeights[p] / 4;
        for (int band = 0; band < 4; ++band) {
            double sum = 0;
            for (int y = band * rows; y < (band + 1) * rows; ++y)
                for (int x = 0; x < planeWidths[p]; ++x)
                    sum += plane[y * planeWidths[p] + x];
            means.push_back(sum / (rows * planeWidths[p]));
        }
        plane += planeWidths[p] * planeHeights[p];
    }
    return means;
}

// The most slice NAL units (types 1 and 5) in one packet of the file.
int slicesPerPicture(const QString& file, QString* error)
{
    int most = 0;
    for (const QByteArray& packet : EncodedVideo::packets(file, error).data) {
        int slices = 0;
        for (int at = packet.indexOf(QByteArray("\0\0\1", 3)); at >= 0 && at + 3 < packet.size();
             at = packet.indexOf(QByteArray("\0\0\1", 3), at + 3)) {
            const int type = packet[at + 3] & 0x1F;
            slices += type == 1 || type == 5;
        }
        most = std::max(most, slices);
    }
    return most;
}

// Colour bars coded as one and as four slices per picture: every quarter of every picture shown
// has the source's colours, and the pictures are ffmpeg's own decoding of the stream.
TEST_F(LiveRtpVideo, H264PicturesOfSeveralSlicesAreWhole)
{
    const QSize size(320, 240);
    const QStringList bars { "-f", "lavfi", "-i", "smptebars=size=320x240:rate=25" };
    QString error;
    const QString rawPath = m_dir.filePath("bars.yuv");
    ASSERT_TRUE(EncodedVideo::make(
        rawPath, bars + QStringList { "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo" }, &error))
        << qPrintable(error);
    QFile raw(rawPath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const std::vector<double> source = quarterMeans(raw.readAll(), size.width(), size.height());

    struct Row
    {
        const char* name;
        int slices;
    };
    const Row rows[] = { { "one slice", 1 }, { "four slices", 4 } };
    forEachRow(rows, [&](const Row& row) {
        const QString file = m_dir.filePath(QStringLiteral("bars%1.h264").arg(row.slices));
        QString error;
        ASSERT_TRUE(EncodedVideo::make(file,
            bars
                + QStringList { "-frames:v", "50", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p",
                    "-x264-params", QStringLiteral("slices=%1").arg(row.slices) },
            &error))
            << qPrintable(error);
        ASSERT_EQ(slicesPerPicture(file, &error), row.slices) << qPrintable(error);
        const QStringList expected = EncodedVideo::frameMd5(file, &error);
        ASSERT_EQ(expected.size(), 50) << qPrintable(error);

        const quint16 receiverPort = FreePort::evenUdpPair();
        std::vector<std::string> md5s;
        std::vector<std::vector<double>> means;
        RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
        QObject::connect(&decoder, &RtpVideoDecoder::frameDecoded, &decoder, [&](EventFrame* event) {
            FrameBuffer frame;
            event->takeFrameBuffer(&frame);
            md5s.push_back(DecodedPictures::compactedMd5(frame).toStdString());
            FrameBuffer compact;
            frame.deepCopy(&compact);
            if (compact.getWidth() == size.width() && compact.getHeight() == size.height() && compact.compactLayout())
                means.push_back(quarterMeans(FramePictures::yuv420Bytes(compact), size.width(), size.height()));
        });
        ASSERT_TRUE(startFrom(&decoder, receiverPort, 0));
        decoder.setSdpFile(EncodedVideo::rtpSdp(file, &error));
        MediaSender sender;
        ASSERT_TRUE(sender.start(copyOf(file, receiverPort, &decoder))) << qPrintable(sender.errorText());
        EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000));
        processEventsFor(500);
        decoder.stop();

        EXPECT_GE(md5s.size(), 10u) << "pictures dropped only while this thread lags";
        EXPECT_TRUE(inOrderWithin(md5s, toStd(expected)));
        ASSERT_EQ(means.size(), md5s.size()) << "every picture 320 x 240";
        for (size_t i = 0; i < means.size(); ++i) {
            for (size_t m = 0; m < source.size(); ++m) {
                ASSERT_NEAR(means[i][m], source[m], 3.0)
                    << "picture " << i << ", plane " << m / 4 << ", quarter " << m % 4 << " from the top";
            }
        }
    });
}

TEST_F(LiveRtpVideo, PayloadType35WithoutSdpAndSessionsApart)
{
    const quint16 receiverPort = FreePort::evenUdpPair();
    Received received;
    auto* decoder = new RtpVideoDecoder(ZOL_Streaming::DEINTERLACING_NONE);
    collect(decoder, &received);
    ASSERT_TRUE(startFrom(decoder, receiverPort, 0));

    // No session description: payload type 35 is taken for H.264. The capture waits for the
    // ports the sender chooses.
    quint16 senderPort = 0;
    PacketCapture capture;
    MediaSender::Options o = copyOf(m_h264, receiverPort, decoder, &senderPort);
    o.localPortsChosen = [&](quint16 port) {
        upstreamTo(decoder, &senderPort)(port);
        capture.stop(0);
        if (!capture.start({ receiverPort, quint16(senderPort + 1) }))
            ADD_FAILURE() << qPrintable(capture.errorText());
    };
    o.payloadType = 35;
    o.writeSdp = true;
    {
        MediaSender sender;
        ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());
        EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000));
        processEventsFor(500);
        ASSERT_FALSE(received.md5s.empty());
        EXPECT_EQ(received.md5s.front(), m_h264Md5.front().toStdString());
        EXPECT_TRUE(inOrderWithin(received.md5s, toStd(m_h264Md5)));
        EXPECT_GE(received.md5s.size(), 10u) << "pictures dropped only while this thread lags";
        // The description comes last: now the request goes out, once.
        const QString sdp = sender.sdpText();
        ASSERT_TRUE(sdp.contains("a=rtpmap:35 H264/90000")) << qPrintable(sdp);
        decoder->setSdpFile(sdp);
        processEventsFor(500);
    }
    capture.stop();
    const QList<QStringList> requests = intraRequests(capture, quint16(senderPort + 1));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].mid(0, 2), QStringList({ "16", "192" }));
    EXPECT_EQ(number(requests[0][2]), number(ssrcsFrom(capture, "127.0.0.1", receiverPort).value(0)));

    // Two starts: the pictures of the first session wait unseen while the second starts.
    o.localPortsChosen = upstreamTo(decoder, &senderPort);
    o.realTime = false;
    o.writeSdp = false;
    received = Received();
    ASSERT_TRUE(startFrom(decoder, receiverPort, senderPort));
    {
        MediaSender sender;
        ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());
        EXPECT_TRUE(sender.waitForFinished(10000));
    }
    // The receiver thread takes the upstream address and decodes without this thread's loop.
    QThread::msleep(1000);
    ASSERT_TRUE(startFrom(decoder, receiverPort, senderPort));
    processEventsFor(300);
    EXPECT_EQ(received.emitted, 0) << "no picture of the first session";

    // Destroyed with pictures queued: nothing emitted; the last event frees the counter (ASan
    // reports a leak or a use after free otherwise).
    QThread::msleep(200);
    {
        MediaSender sender;
        ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());
        EXPECT_TRUE(sender.waitForFinished(10000));
    }
    QThread::msleep(1000);
    decoder->stop();
    delete decoder;
    processEventsFor(300);
    EXPECT_EQ(received.emitted, 0);
}

TEST_F(LiveRtpVideo, SessionDescriptionChoosesTheWorker)
{
    QString error;
    const QString sdp35 = EncodedVideo::rtpSdp(m_h264, &error).replace("a=rtpmap:96", "a=rtpmap:35");
    struct Case
    {
        const char* name;
        QString sdp;
        const char* warning;
    };
    const Case kCases[] = {
        { "96 refuses 35", QString(sdp35).replace("a=rtpmap:35", "a=rtpmap:96"),
            "RtpStreamReceiver::onRtpPacket() invalid payload type 35; requested 96" },
        { "lower case", QString(sdp35).replace("a=rtpmap:35 H264", "a=rtpmap:96 h264"),
            "RtpStreamReceiver::slotSetSdpFile: Unknown encoder in SDP file: \"h264\"" },
    };
    const quint16 receiverPort = FreePort::evenUdpPair();
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        Received received;
        RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
        collect(&decoder, &received);
        ASSERT_TRUE(startFrom(&decoder, receiverPort, 0));
        decoder.setSdpFile(row.sdp);
        MediaSender::Options o = copyOf(m_h264, receiverPort, &decoder);
        o.payloadType = 35;
        o.realTime = false;
        MediaSender sender;
        ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());
        EXPECT_TRUE(sender.waitForFinished(10000));
        EXPECT_TRUE(waitUntil([&] { return m_log.contains(QtWarningMsg, row.warning); }, 5000));
        processEventsFor(300);
        decoder.stop();
        EXPECT_EQ(received.emitted, 0);
    }
}

TEST_F(LiveRtpVideo, Mpeg4PicturesFromTheFirstIntraFrameAfterTheFirstMarker)
{
    const QString file = m_dir.filePath("in.mkv");
    QString error;
    ASSERT_TRUE(EncodedVideo::make(file,
        EncodedVideo::testSource(QSize(320, 240), 25, 50)
            + QStringList { "-c:v", "mpeg4", "-g", "10", "-bf", "0", "-flags", "+global_header" },
        &error))
        << qPrintable(error);
    const QStringList expected = EncodedVideo::frameMd5(file, &error);
    ASSERT_EQ(expected.size(), 50) << qPrintable(error);
    const QString sdp = EncodedVideo::rtpSdp(file, &error);
    ASSERT_TRUE(sdp.contains("MP4V-ES/90000")) << qPrintable(sdp + error);

    const quint16 receiverPort = FreePort::evenUdpPair();
    Received received;
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    collect(&decoder, &received);
    ASSERT_TRUE(startFrom(&decoder, receiverPort, 0));
    decoder.setSdpFile(sdp);
    MediaSender sender;
    ASSERT_TRUE(sender.start(copyOf(file, receiverPort, &decoder))) << qPrintable(sender.errorText());
    EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000));
    processEventsFor(500);
    decoder.stop();

    // The first frame goes by with the sync wait; the decoder starts at the next intra frame.
    ASSERT_FALSE(received.md5s.empty());
    const std::vector<std::string> all = toStd(expected);
    const auto first = std::find(all.begin(), all.end(), received.md5s.front());
    ASSERT_NE(first, all.end()) << "the first picture is one of ffmpeg's";
    EXPECT_EQ((first - all.begin()) % 10, 0) << "an intra frame";
    EXPECT_TRUE(inOrderWithin(received.md5s, std::vector<std::string>(first, all.end())));
    EXPECT_GE(received.md5s.size(), 10u);
}

// The first FU-A middle fragment is lost on the way: that NAL unit (a piece of the first intra
// picture) is dropped, and decoding is whole again from the next intra picture (picture 25) on.
TEST_F(LiveRtpVideo, ALostFragmentCostsPicturesUpToTheNextIntraPicture)
{
    const quint16 receiverPort = FreePort::evenUdpPair();
    UdpRelay relay;
    UdpRelay::Options r;
    r.listenPort = FreePort::evenUdpPair();
    bool lost = false;
    r.rule = [&lost](int, const QByteArray& d) {
        const RTPPacket packet(reinterpret_cast<const uchar*>(d.constData()), ulong(d.size()));
        const bool middle = packet.isHeaderValid() && packet.getPayloadSize() > 2
            && (packet.getPayload()[0] & 0x1F) == 28 && (packet.getPayload()[1] & 0xC0) == 0;
        if (!middle || lost)
            return UdpRelay::forward();
        lost = true;
        return UdpRelay::drop();
    };
    ASSERT_TRUE(relay.start(kLoopback, receiverPort, r)) << qPrintable(relay.errorText());

    Received received;
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    collect(&decoder, &received);
    // The relay forwards from its own port of 127.0.0.1, the address named as upstream.
    ASSERT_TRUE(startFrom(&decoder, receiverPort, relay.port()));
    QString error;
    decoder.setSdpFile(EncodedVideo::rtpSdp(m_h264, &error));
    MediaSender sender;
    MediaSender::Options o = copyOf(m_h264, relay.port(), &decoder);
    o.localPortsChosen = nullptr; // any port: the decoder hears the relay
    ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());
    EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000));
    processEventsFor(500);
    decoder.stop();
    relay.stop();
    EXPECT_EQ(relay.dropped(), 1);

    const std::vector<std::string> all = toStd(m_h264Md5);
    const std::vector<std::string> secondGop(all.begin() + 25, all.end());
    auto resumed = received.md5s.begin();
    while (resumed != received.md5s.end() && std::find(secondGop.begin(), secondGop.end(), *resumed) == secondGop.end())
        ++resumed;
    ASSERT_NE(resumed, received.md5s.end()) << "decoding resumed";
    EXPECT_TRUE(inOrderWithin(std::vector<std::string>(resumed, received.md5s.end()), secondGop));
    EXPECT_EQ(std::find(received.md5s.begin(), received.md5s.end(), all.front()), received.md5s.end())
        << "the damaged intra picture is not shown as ffmpeg's";
}

// A multicast session in a namespace of its own, whose multicast route leaves on lo with source
// 127.0.0.1 (without it the packets would carry source 0.0.0.0 and fail the sender check).
TEST_F(LiveRtpVideo, MulticastSessionFromTheNamedSender)
{
    if (runCurrentTestInNamespace([](NetworkNamespace& ns) {
            return ns.ip({ "route", "add", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1" });
        }))
        return;

    const QHostAddress group(QStringLiteral("239.255.43.22"));
    const quint16 receiverPort = FreePort::evenUdpPair();
    Received received;
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    collect(&decoder, &received);
    ASSERT_TRUE(decoder.startMulticast(group, receiverPort, quint16(receiverPort + 1), kLoopback, true));
    QString error;
    decoder.setSdpFile(EncodedVideo::rtpSdp(m_h264, &error));

    MediaSender::Options o = copyOf(m_h264, receiverPort, &decoder);
    o.host = group.toString();
    MediaSender sender;
    ASSERT_TRUE(sender.start(o)) << qPrintable(sender.errorText());
    EXPECT_TRUE(waitUntil([&] { return sender.waitForFinished(1); }, 30000));
    processEventsFor(500);
    decoder.stop();
    ASSERT_FALSE(received.md5s.empty());
    EXPECT_EQ(received.md5s.front(), m_h264Md5.front().toStdString());
    EXPECT_TRUE(inOrderWithin(received.md5s, toStd(m_h264Md5)));
    EXPECT_GE(received.md5s.size(), 10u);
}

// The own JPEG payload: four-byte flags (bit 0 first, bit 1 last) before each piece of a JPEG file.
QList<QByteArray> jpegPackets(const QByteArray& picture, quint16* seq, quint32 timestamp, int pieceBytes)
{
    QList<QByteArray> packets;
    for (int at = 0; at < picture.size(); at += pieceBytes) {
        const bool first = at == 0;
        const bool last = at + pieceBytes >= picture.size();
        QByteArray payload(4, '\0');
        payload[3] = char((first ? 1 : 0) | (last ? 2 : 0));
        payload += picture.mid(at, pieceBytes);
        VariableBuffer buffer(16);
        const RTPPacket packet(&buffer, 0x4A504547, (*seq)++, timestamp, rtp_payload_t(96),
            reinterpret_cast<const uchar*>(payload.constData()), unsigned(payload.size()), 0);
        packets << QByteArray(reinterpret_cast<const char*>(packet.getRawPacket()), int(packet.getRawPacketSize()));
    }
    return packets;
}

// A session of the own JPEG payload on a free even port pair, its pictures collected, its sender
// the socket (bound here and named upstream); the receiver's port, or 0.
quint16 startJpegSession(RtpVideoDecoder* decoder, Received* received, QUdpSocket* socket)
{
    collect(decoder, received);
    const quint16 port = FreePort::evenUdpPair();
    quint16 rtp = port;
    quint16 rtcp = quint16(port + 1);
    if (!decoder->startUnicast(rtp, rtcp, kLoopback, true) || !socket->bind(kLoopback, 0))
        return 0;
    decoder->setUpstreamAddress(kLoopback, socket->localPort(), quint16(socket->localPort() + 1));
    decoder->setSdpFile("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 JPEG/90000\r\n");
    processEventsFor(200);
    return port;
}

TEST_F(LiveRtpVideo, OwnJpegPayloadGivesOne40MsPicturePerCompletedPicture)
{
    QString error;
    // A file pattern: make cannot check the output, the loop below does.
    EncodedVideo::make(m_dir.filePath("p%02d.jpg"),
        EncodedVideo::testSource(QSize(320, 240), 25, 6)
            + QStringList { "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3" },
        &error);

    Received received;
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    QUdpSocket socket;
    const quint16 receiverPort = startJpegSession(&decoder, &received, &socket);
    ASSERT_NE(receiverPort, 0);

    quint16 seq = 7;
    int sent = 0;
    for (int i = 1; i <= 6; ++i) {
        QFile file(m_dir.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QList<QByteArray> packets = jpegPackets(file.readAll(), &seq, quint32(i * 3600), 1000);
        ASSERT_GT(packets.size(), 2);
        if (i == 3)
            packets.removeFirst(); // lost: that picture only is skipped
        else
            ++sent;
        for (const QByteArray& p : packets)
            ASSERT_EQ(socket.writeDatagram(p, kLoopback, receiverPort), p.size());
        processEventsFor(40);
    }
    EXPECT_TRUE(waitUntil([&] { return received.emitted >= sent; }, 10000));
    processEventsFor(300);
    decoder.stop();
    EXPECT_EQ(received.emitted, 5);
    for (qint64 length : received.lengthsMs)
        EXPECT_EQ(length, 40);
}

// Own JPEG payloads whose pictures' headers say 65500 x 43728 and 30000 x 30000: each is refused
// with a warning before anything is allocated, and the picture after each decodes.
TEST_F(LiveRtpVideo, OversizedJpegHeadersAreRefused)
{
    QString error;
    const QString path = m_dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(EncodedVideo::make(path,
        EncodedVideo::testSource(QSize(320, 240), 25, 1)
            + QStringList { "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3", "-f", "image2" },
        &error))
        << qPrintable(error);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    const QByteArray pictures[] = {
        EncodedVideo::withJpegSize(good, 65500, 43728),
        good,
        EncodedVideo::withJpegSize(good, 30000, 30000),
        good,
    };

    m_log.clear();
    Received received;
    RtpVideoDecoder decoder(ZOL_Streaming::DEINTERLACING_NONE);
    QUdpSocket socket;
    const quint16 receiverPort = startJpegSession(&decoder, &received, &socket);
    ASSERT_NE(receiverPort, 0);
    quint16 seq = 1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(pictures[i].isEmpty());
        for (const QByteArray& p : jpegPackets(pictures[i], &seq, quint32((i + 1) * 3600), 1000))
            ASSERT_EQ(socket.writeDatagram(p, kLoopback, receiverPort), p.size());
        if (i % 2 == 1) {
            EXPECT_TRUE(waitUntil([&] { return received.emitted == (i + 1) / 2; }, 10000)) << "picture " << i;
        }
    }
    processEventsFor(300);
    decoder.stop();
    EXPECT_EQ(received.emitted, 2);
    for (const char* size : { "65500x43728", "30000x30000" })
        EXPECT_EQ(m_log.count(QtWarningMsg,
                      QStringLiteral("JpegDecoder::feed(): picture of %1 exceeds 8192x8192; dropped").arg(QLatin1String(size))),
            1);
}

} // namespace
