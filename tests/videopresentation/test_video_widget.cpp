// The video widget on an Xvfb of the suite's own. Live: ffmpeg sends a still H.264 picture as RTP
// from fixed local ports, the widget receives it, and the screen is compared with ffmpeg's decode
// of the same file; then the control operations on the running reception. Playback: recorded
// units served by the playback server simulator, with an overlay text in part of them.
#include "videopresentation/VideoWidget.h"
#include "videopresentation/ZOPWidget.h"

#include "streaming/EventFrame.h"

#include "EncodedVideo.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "PlaybackServerSimulator.h"
#include "ScreenPictures.h"
#include "SegmentedVideo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QSize kSize(352, 288);
const QRgb kStandby = qRgb(0, 0, 128);
const QRgb kBack = qRgb(16, 96, 16);

// The pair was free when chosen, but another test's process may take it before the widget binds
// it: a start that fails is tried again on another pair. The port started on, or 0.
template <typename Start>
quint16 startOnAFreePair(Start start)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = FreePort::evenUdpPair();
        if (port == 0)
            return 0;
        if (start(port))
            return port;
    }
    return 0;
}

class VideoWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A new widget for each part, shown at the screen's origin.
    bool makeWidget()
    {
        m_surface = nullptr;
        m_widget = std::make_unique<VideoWidget>(
            QColor(kStandby), ZOP_PAINT_ENGINE_AUTO, nullptr, ZOL_Streaming::DEINTERLACING_NONE);
        m_widget->setWindowFlags(Qt::FramelessWindowHint);
        m_widget->setFixedSize(kSize);
        m_widget->move(0, 0);
        m_widget->setBackColor(QColor(kBack));
        m_widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_widget.get()));
        m_surface = m_widget->findChild<ZOPWidget*>();
        EXPECT_NE(m_surface, nullptr);
        return m_surface != nullptr;
    }

    // One blurred testsrc2 picture as an H.264 file of 30 s, a key frame every second; lossless, so
    // that every picture of the stream is the one ffmpeg decodes first.
    QString stillFile()
    {
        QString error;
        const QString png = m_dir.filePath(QStringLiteral("still.png"));
        EXPECT_TRUE(EncodedVideo::make(png,
            EncodedVideo::testSource(kSize, 25, 1) + QStringList{ "-vf", "gblur=sigma=3", "-frames:v", "1" }, &error))
            << qPrintable(error);
        const QString h264 = m_dir.filePath(QStringLiteral("still.h264"));
        EXPECT_TRUE(EncodedVideo::make(h264,
            { "-loop", "1", "-framerate", "25", "-i", png, "-t", "30", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                "-qp", "0", "-bf", "0", "-g", "25" },
            &error))
            << qPrintable(error);
        return h264;
    }

    // ffmpeg's decode of the file's first picture, as the screen should show it.
    QByteArray reference(const QString& h264)
    {
        QString error;
        const QString yuvPath = m_dir.filePath(QStringLiteral("ref.yuv"));
        EXPECT_TRUE(EncodedVideo::make(yuvPath, { "-i", h264, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p" },
            &error))
            << qPrintable(error);
        QFile file(yuvPath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray rgb = rgbThroughMatrix(m_dir.path(), file.readAll(), kSize, QStringLiteral("bt601"), &error);
        EXPECT_EQ(rgb.size(), kSize.width() * kSize.height() * 3) << qPrintable(error);
        return rgb;
    }

    // The begin time of the picture the surface holds (0 without one).
    quint64 shownPicture() const
    {
        const FrameBuffer& frame = m_surface->getFrameBuffer();
        return frame.isEmpty() ? 0 : frame.getBegin().toHostByteOrder();
    }

    bool waitForNewPicture(quint64 after, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return shownPicture() != 0 && shownPicture() != after; }, timeoutMs);
    }

public:
    // The parts of the one case below.
    void showsTheStreamAndFollowsTheControls();
    void receivesAMulticastGroupOnTheGivenInterface();
    void plainWidgetBehaviour();
    void playsARecordedStreamWithItsOverlayTexts();

protected:
    QTemporaryDir m_dir;
    std::unique_ptr<VideoWidget> m_widget;
    ZOPWidget* m_surface = nullptr;
};

void VideoWidgetTest::showsTheStreamAndFollowsTheControls()
{
    const QString h264 = stillFile();
    const QByteArray expected = reference(h264);
    QString error;
    const QString sdp = EncodedVideo::rtpSdp(h264, &error);
    ASSERT_FALSE(sdp.isEmpty()) << qPrintable(error);

    // Idle: back colour.
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_NO_STREAM);
    EXPECT_EQ(otherThan(screenOf(*m_widget), kBack, QRect(QPoint(0, 0), kSize)), 0);
    // Ignored before a start: had it reached the session below, its decoder would be a JPEG one and
    // never show the H.264 stream.
    m_widget->setSDPFile(QStringLiteral("v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n"));

    quint16 rtpPort = 0;
    quint16 rtcpPort = 0;
    QHostAddress local(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(m_widget->startUnicastLive(rtpPort, rtcpPort, &local, false));
    EXPECT_NE(rtpPort, 0);
    EXPECT_NE(rtcpPort, 0);
    EXPECT_EQ(local, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_STREAM_ACTIVE);
    // Again on an even pair of our choice (ffmpeg sends RTCP to the RTP port + 1): the start before
    // is stopped first.
    const quint16 receiverRtp = startOnAFreePair([&](quint16 port) {
        rtpPort = port;
        rtcpPort = quint16(port + 1);
        return m_widget->startUnicastLive(rtpPort, rtcpPort, nullptr, false);
    });
    ASSERT_NE(receiverRtp, 0);
    EXPECT_EQ(rtpPort, receiverRtp);
    EXPECT_EQ(rtcpPort, receiverRtp + 1);

    MediaSender sender;
    MediaSender::Options options;
    options.inputFile = h264;
    options.port = rtpPort;
    options.durationSec = 30;
    options.localPortsChosen = [this](quint16 senderRtp) {
        m_widget->setUpstreamAddress(QHostAddress(QStringLiteral("127.0.0.1")), senderRtp, quint16(senderRtp + 1));
    };
    options.writeSdp = false;
    m_widget->setSDPFile(sdp);
    ASSERT_TRUE(sender.start(options)) << qPrintable(sender.errorText());
    ASSERT_TRUE(waitForNewPicture(0)) << qPrintable(sender.errorText());
    const Difference shown = compare(screenOf(*m_widget), expected);
    EXPECT_LE(shown.worstMean(), 1.0);
    EXPECT_LE(shown.percentile99, 6);
    std::printf("live picture: mean %.3f %.3f %.3f, 99th percentile %d\n", shown.meanAbsolute[0],
        shown.meanAbsolute[1], shown.meanAbsolute[2], shown.percentile99);

    // Stopped: standby colour everywhere while pictures still arrive.
    m_widget->ctrlStop();
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_STREAM_STOPPED);
    EXPECT_TRUE(waitForNewPicture(shownPicture())) << "reception goes on";
    EXPECT_EQ(otherThan(screenOf(*m_widget), kStandby, QRect(QPoint(0, 0), kSize)), 0);
    m_widget->ctrlStart();
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_STREAM_ACTIVE);
    EXPECT_LE(compare(screenOf(*m_widget), expected).worstMean(), 1.0) << "the picture is back";

    // Frozen: no new picture reaches the surface; "LIVE" is refused and changes nothing.
    m_widget->ctrlPause();
    const quint64 frozen = shownPicture();
    LogCapture log;
    m_widget->ctrlFollowPresentationGroup(QStringLiteral("LIVE"));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("VideoWidget::ctrlFollowPresentationGroup not yet implemented for \"LIVE\"")), 1);
    QTest::qWait(600);
    EXPECT_EQ(shownPicture(), frozen);
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_STREAM_ACTIVE);
    // Another case is another group's name: followed, the view thaws.
    m_widget->ctrlFollowPresentationGroup(QStringLiteral("live"));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("VideoWidget::ctrlFollowPresentationGroup not yet implemented for \"LIVE\"")), 1);
    EXPECT_TRUE(waitForNewPicture(frozen));

    // Paused, an empty picture still reaches the surface: the view is blanked.
    m_widget->ctrlPause();
    ASSERT_NE(shownPicture(), 0u);
    {
        FrameBuffer empty;
        EventFrame event(empty, nullptr, 0, false);
        m_widget->slotFrameDecoded(&event);
    }
    EXPECT_EQ(shownPicture(), 0u);
    m_widget->ctrlStart();
    ASSERT_TRUE(waitForNewPicture(0));

    // A new start keeps the last picture when asked to (the sender goes on to the old port: nothing
    // new arrives), and blanks the view when not.
    const quint64 last = shownPicture();
    ASSERT_NE(startOnAFreePair([&](quint16 port) {
        rtpPort = port;
        rtcpPort = quint16(port + 1);
        return m_widget->startUnicastLive(rtpPort, rtcpPort, nullptr, true);
    }),
        0);
    EXPECT_EQ(shownPicture(), last);
    ASSERT_NE(startOnAFreePair([&](quint16 port) {
        rtpPort = port;
        rtcpPort = quint16(port + 1);
        return m_widget->startUnicastLive(rtpPort, rtcpPort, nullptr, false);
    }),
        0);
    EXPECT_EQ(shownPicture(), 0u);

    // Stopping blanks the view; the widget drops what still arrives.
    m_widget->stopVideo();
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_NO_STREAM);
    EXPECT_EQ(shownPicture(), 0u);
    QTest::qWait(300);
    EXPECT_EQ(shownPicture(), 0u);
    EXPECT_EQ(otherThan(screenOf(*m_widget), kBack, QRect(QPoint(0, 0), kSize)), 0);
}

void VideoWidgetTest::receivesAMulticastGroupOnTheGivenInterface()
{
    const QString h264 = stillFile();
    QString error;
    const QString sdp = EncodedVideo::rtpSdp(h264, &error);
    ASSERT_FALSE(sdp.isEmpty()) << qPrintable(error);
    const QHostAddress group(QStringLiteral("239.255.43.23"));
    QHostAddress loopback;
    const quint16 receiverRtp = startOnAFreePair([&](quint16 port) {
        loopback = QHostAddress(QStringLiteral("127.0.0.1"));
        return m_widget->startMulticastLive(group, port, quint16(port + 1), &loopback, false);
    });
    ASSERT_NE(receiverRtp, 0);
    EXPECT_EQ(loopback, QHostAddress(QHostAddress::AnyIPv4)) << "the given interface is overwritten";
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_STREAM_ACTIVE);
    m_widget->setSDPFile(sdp);

    MediaSender sender;
    MediaSender::Options options;
    options.inputFile = h264;
    options.host = group.toString();
    options.port = receiverRtp;
    options.durationSec = 30;
    options.localPortsChosen = [this](quint16 senderRtp) {
        m_widget->setUpstreamAddress(QHostAddress(QStringLiteral("127.0.0.1")), senderRtp, quint16(senderRtp + 1));
    };
    options.localAddress = QStringLiteral("127.0.0.1"); // sends on the loopback interface
    options.writeSdp = false;
    ASSERT_TRUE(sender.start(options)) << qPrintable(sender.errorText());
    ASSERT_TRUE(waitForNewPicture(0)) << qPrintable(sender.errorText());
    EXPECT_EQ(m_surface->getFrameBuffer().getWidth(), kSize.width());
    // A new group start keeps the picture when asked to, and blanks it when not.
    const quint64 last = shownPicture();
    const QHostAddress other(QStringLiteral("239.255.43.24"));
    const auto restart = [&](bool keepLastFrame) {
        return startOnAFreePair([&](quint16 port) {
            return m_widget->startMulticastLive(other, port, quint16(port + 1), nullptr, keepLastFrame);
        });
    };
    ASSERT_NE(restart(true), 0);
    EXPECT_EQ(shownPicture(), last);
    ASSERT_NE(restart(false), 0);
    EXPECT_EQ(shownPicture(), 0u);
    m_widget->stopDecoder();
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_NO_STREAM);
}

void VideoWidgetTest::plainWidgetBehaviour()
{
    EXPECT_EQ(m_widget->sizeHint(), QSize(704, 576));
    EXPECT_EQ(m_surface->geometry(), m_widget->contentsRect());
    EXPECT_EQ(m_surface->getStandbyColor() & 0xffffff, kStandby & 0xffffff);
    m_widget->setStandByColor(QColor(1, 2, 3));
    EXPECT_EQ(m_surface->getStandbyColor() & 0xffffff, 0x010203u);
    m_widget->setVideoWidgetMouseTracking(true);
    EXPECT_TRUE(m_widget->hasMouseTracking());
    EXPECT_TRUE(m_surface->hasMouseTracking());
    m_widget->setVideoWidgetMouseTracking(false);
    EXPECT_FALSE(m_surface->hasMouseTracking());
    // Not active: the controls leave the idle look.
    m_widget->ctrlStop();
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_NO_STREAM);
    m_widget->ctrlStart();
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_NO_STREAM);
}

const quint64 kT0 = Q_UINT64_C(3900000000) << 32; // 2023: units never start at 0

NTPTimestamp msAfterT0(int ms)
{
    return NTPTimestamp::fromRawHostByteOrder(kT0) + NTPTimestamp::fromMilliseconds(quint64(ms));
}

QString hexOf(const NTPTimestamp& t)
{
    char digits[16];
    t.toHex(digits);
    return QString::fromLatin1(digits, 16);
}

void VideoWidgetTest::playsARecordedStreamWithItsOverlayTexts()
{
    // 50 pictures at 25/s; the text "Gate 4" is valid from 400 to 800 ms.
    const QString item = QStringLiteral("a=textoverlay:Cam:%1%2%3\r\n")
                             .arg(hexOf(msAfterT0(400)), hexOf(msAfterT0(800)),
                                 QString::fromLatin1(QByteArray("Gate 4").toBase64()));
    const SegmentedVideo video = SegmentedVideo::make(m_dir.path(), SegmentedVideo::H264, kT0, 50,
        { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "0" });
    ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
    QList<SimulatedUnit> units = video.units;
    for (SimulatedUnit& unit : units)
        unit.sdp += item;
    PlaybackServerSimulator server;
    ASSERT_TRUE(server.listen());
    server.addStream(QStringLiteral("Cam1/video:0"), units);

    QSignalSpy sessions(m_widget.get(), &VideoWidget::playbackSessionState);
    // What the overlay texts were whenever they changed, and which picture (its number from the
    // start) was arriving then: the texts are decoded before the picture goes to the surface.
    QList<QPair<QString, int>> overlayChanges;
    int step = 0;
    QObject::connect(m_widget.get(), &VideoWidget::playbackOverlayTextsChanged, [&] {
        overlayChanges.append({ m_widget->getPlaybackOverlayTexts().value(QStringLiteral("Cam")), step });
    });
    m_widget->createPlaybackSession(QStringLiteral("Ctx/S"), QStringLiteral("Cam1"), QStringLiteral("video:0"),
        QStringLiteral("127.0.0.1"), server.controlPort(), false);
    EXPECT_EQ(m_surface->getPainterMode(), ZOPWidget::PAINTER_MODE_STREAM_ACTIVE);
    ASSERT_TRUE(sessions.wait(15000));
    ASSERT_TRUE(sessions.at(0).at(0).toBool());
    EXPECT_TRUE(m_widget->getPlaybackSessionState());

    // Still pictures from the start, one step at a time: the text comes at 400 ms and goes at 800 ms.
    m_widget->ctrlSetAbolutePlaybackPosition(msAfterT0(0));
    ASSERT_TRUE(waitForNewPicture(0));
    for (step = 1; step < 25; ++step) {
        const quint64 before = shownPicture();
        m_widget->ctrlStepForward();
        ASSERT_TRUE(waitForNewPicture(before)) << step;
    }
    QList<QPair<QString, int>> withText;
    for (const auto& change : overlayChanges)
        if (!change.first.isEmpty() || !withText.isEmpty())
            withText.append(change);
    ASSERT_EQ(withText.size(), 2) << "entering and leaving the text's span";
    EXPECT_EQ(withText.at(0).first, QStringLiteral("Gate 4"));
    EXPECT_EQ(withText.at(0).second, 10); // 400 ms
    EXPECT_EQ(m_widget->getPlaybackOverlayTexts().value(QStringLiteral("Cam")), QString());
    EXPECT_TRUE(withText.at(1).first.isEmpty());
    EXPECT_EQ(withText.at(1).second, 20); // 800 ms

    // Playing at normal speed moves the picture on.
    m_widget->ctrlStartPlayback(100);
    EXPECT_EQ(m_widget->getPlaybackSpeed(), 100);
    const quint64 paused = shownPicture();
    ASSERT_TRUE(waitForNewPicture(paused));
    ASSERT_TRUE(waitForNewPicture(shownPicture())) << "one picture after another";

    // A lost server: the view is blank and idle before the widget says so.
    int blankWhenReported = -1;
    QObject::connect(m_widget.get(), &VideoWidget::playbackSessionState, [&](bool up, const QString&) {
        if (!up)
            blankWhenReported = shownPicture() == 0 && m_surface->getPainterMode() == ZOPWidget::PAINTER_MODE_NO_STREAM;
    });
    server.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.size() == 2; }, 15000));
    EXPECT_FALSE(sessions.at(1).at(0).toBool());
    EXPECT_EQ(blankWhenReported, 1);
    EXPECT_FALSE(m_widget->getPlaybackSessionState());
}

// One case, one X server for every part, each part with a new widget: each part of its own
// process started a server and the toolkit again, which cost more than most parts' own work.
TEST_F(VideoWidgetTest, EveryPartOnOneScreen)
{
    const struct
    {
        const char* name;
        void (VideoWidgetTest::*run)();
    } kParts[] = {
        { "ShowsTheStreamAndFollowsTheControls", &VideoWidgetTest::showsTheStreamAndFollowsTheControls },
        { "ReceivesAMulticastGroupOnTheGivenInterface",
            &VideoWidgetTest::receivesAMulticastGroupOnTheGivenInterface },
        { "PlainWidgetBehaviour", &VideoWidgetTest::plainWidgetBehaviour },
        { "PlaysARecordedStreamWithItsOverlayTexts",
            &VideoWidgetTest::playsARecordedStreamWithItsOverlayTexts },
    };
    for (const auto& part : kParts) {
        SCOPED_TRACE(part.name);
        if (makeWidget())
            (this->*part.run)();
        m_widget.reset();
    }
}

} // namespace
