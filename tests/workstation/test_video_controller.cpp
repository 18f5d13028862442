// The video controller against the media-server peer: the session request byte for byte (unicast
// on ports pinned in a network namespace, multicast with a group answer received through the
// loopback route), every session reply shape with the shortened retry, keepalive and watchdog
// timers, camera lines, the session id across reconnects and the overlay texts the server pushes.
#include "streams/TextOverlayItemManager.h"
#include "streams/VideoController.h"

#include "videopresentation/VideoWidget.h"
#include "videopresentation/ZOPWidget.h"

#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "MediaSender.h"
#include "MediaServerPeer.h"
#include "NetworkNamespace.h"
#include "ProcessPorts.h"
#include "TableRows.h"
#include "TestInstallation.h"

#include "ConnectionExtensions.h"
#include "UserContext.h"
#include "widgets/workstationhelpers.h"

#include "OverlayItems.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QUdpSocket>

#include <memory>

namespace {

const char kTemplates[] = "[TextOverlayTemplates]\nbottomcenter/initiallyVisible=true\ntop/initiallyVisible=false\n";

bool prepareNamespace(NetworkNamespace& ns)
{
    return ns.routeMulticastToLoopback();
}

#define RUN_IN_TEST_NAMESPACE()                                                                              \
    if (runCurrentTestInNamespace(&prepareNamespace))                                                        \
    return

class VideoControllerTest : public testing::Test
{
protected:
    void TearDown() override
    {
        m_controller.reset();
        VideoController::setTuning(VideoController::Tuning());
    }

    // The settings file (read once per process), the peer, a shown view and the templates.
    void start(const QByteArray& settings = QByteArray())
    {
        *UserContext::getInstance() = QStringLiteral("alice");
        ASSERT_TRUE(m_installation.writeConfigurationFile(
            QCoreApplication::applicationName() + QStringLiteral(".conf"), QByteArray(kTemplates) + settings));
        ASSERT_TRUE(m_peer.start()) << qPrintable(m_peer.errorText());
        m_view = std::make_unique<VideoWidget>(
            QColor(0, 0, 128), ZOP_PAINT_ENGINE_AUTO, nullptr, ZOL_Streaming::DEINTERLACING_NONE);
        m_view->resize(320, 240);
        m_view->show();
        m_templates = std::make_unique<TextOverlayItemManager>(QStringLiteral("Sans"));
    }

    static void tune(int keepaliveMs, int watchdogMs, int retryMs, quint16 rtpPort = 0, quint16 rtcpPort = 0)
    {
        VideoController::Tuning tuning;
        tuning.keepaliveMs = keepaliveMs;
        tuning.watchdogMs = watchdogMs;
        tuning.retryMs = retryMs;
        tuning.rtpPort = rtpPort;
        tuning.rtcpPort = rtcpPort;
        VideoController::setTuning(tuning);
    }

    void make(const QString& stream = QStringLiteral("cam7"), const QString& presentation = QStringLiteral("P"),
        const QString& host = QStringLiteral("127.0.0.1"))
    {
        m_controller = std::make_unique<VideoController>(m_view.get(), m_templates.get(), stream, host,
            m_peer.port(), presentation);
    }

    // The next line at the peer other than "keepalive", as sent.
    QByteArray nextCommand(int timeoutMs = 10000)
    {
        MediaServerPeer::Line line;
        if (!m_peer.waitForLine(
                [](const MediaServerPeer::Line& l) { return l.text() != QLatin1String("keepalive"); }, &line,
                timeoutMs))
            return QByteArray("<nothing>");
        return line.bytes;
    }

    static void wait(int ms)
    {
        waitUntil([] { return false; }, ms);
    }

    bool shownPicture() const
    {
        const auto* surface = m_view->findChild<ZOPWidget*>();
        return surface && !surface->getFrameBuffer().isEmpty();
    }

    TestInstallation m_installation;
    MediaServerPeer m_peer;
    std::unique_ptr<VideoWidget> m_view;
    std::unique_ptr<TextOverlayItemManager> m_templates;
    std::unique_ptr<VideoController> m_controller;
};

// In a namespace of its own, where the ports 5000 and 5001 are free: the view binds exactly the
// ports asked for and the request names them.
TEST_F(VideoControllerTest, UnicastRequestNamesTheViewsBoundPorts)
{
    RUN_IN_TEST_NAMESPACE();
    start();
    tune(300, 20000, 20000, 5000, 5001);
    make();
    EXPECT_EQ(nextCommand(), QByteArray("session 0.0.0.0 \"5000-5001\" \"alice/cam7\" video P\r\n"));
    const QList<quint16> bound = ProcessPorts::boundUdp(QCoreApplication::applicationPid());
    EXPECT_TRUE(bound.contains(5000) && bound.contains(5001));
    // Keepalives at the shortened interval, whatever the session.
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("keepalive")));
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("keepalive")));
    EXPECT_EQ(m_peer.acceptedCount(), 1);

    // An empty presentation id leaves the last word empty.
    m_controller.reset();
    tune(300, 20000, 20000, 5002, 5003);
    make(QStringLiteral("cam 8"), QString());
    EXPECT_EQ(nextCommand(), QByteArray("session 0.0.0.0 \"5002-5003\" \"alice/cam 8\" video \r\n"));

    // A stream name that would break out of its quotes is never sent.
    m_controller.reset();
    LogCapture log;
    make(QStringLiteral("cam\"9"));
    ASSERT_TRUE(m_peer.waitForAccepted(3));
    wait(500);
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("alice/cam\"9: the stream name cannot be sent")));
    EXPECT_EQ(m_peer.commandTexts().filter(QStringLiteral("session")).size(), 2);
}

// Multicast: the request carries the placeholder; an ok answer with a one-number ports field
// joins the group on that port and the next, and the upstream ports take the I-frame request.
TEST_F(VideoControllerTest, MulticastAnswerJoinsTheGroup)
{
    RUN_IN_TEST_NAMESPACE();
    start("[ZOL_Interface]\nvideoAddressType=MULTICAST\n");
    tune(300, 20000, 20000);
    QUdpSocket upstream;
    ASSERT_TRUE(upstream.bind(QHostAddress(QStringLiteral("127.0.0.1")), 7001));
    // The answer names another upstream host: the requests still go to the server itself.
    QUdpSocket named;
    ASSERT_TRUE(named.bind(QHostAddress(QStringLiteral("127.0.0.2")), 7001));
    LogCapture log;

    MediaSender sender;
    MediaSender::Options options;
    options.host = QStringLiteral("239.1.1.1");
    options.port = 6000;
    options.durationSec = 60;
    options.localAddress = QStringLiteral("127.0.0.1");
    options.extraOutputArgs = QStringList{ "-pix_fmt", "yuv420p" };
    ASSERT_TRUE(sender.start(options)) << qPrintable(sender.errorText());
    const QString sdp = sender.sdpText();
    ASSERT_TRUE(sdp.contains(QLatin1String("\r\n"))) << qPrintable(sdp);
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "S1", "239.1.1.1", "6000", "127.0.0.2", "7000-7001", sdp }));

    make();
    EXPECT_EQ(nextCommand(), QByteArray("session 224.0.0.0 \"0-0\" \"alice/cam7\" video P\r\n"));
    ASSERT_TRUE(waitUntil([this] { return shownPicture(); })) << qPrintable(sender.errorText());
    const QList<quint16> bound = ProcessPorts::boundUdp(QCoreApplication::applicationPid());
    EXPECT_TRUE(bound.contains(6000) && bound.contains(6001));
    ASSERT_TRUE(waitUntil([&] { return upstream.hasPendingDatagrams(); }));
    QByteArray request(int(upstream.pendingDatagramSize()), 0);
    upstream.readDatagram(request.data(), request.size());
    ASSERT_EQ(request.size(), 8);
    EXPECT_EQ(quint8(request.at(1)), 192) << "a full intra request";
    EXPECT_FALSE(named.hasPendingDatagrams()) << "nothing to the host the answer names";
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("names the upstream 127.0.0.2")));
    // The interface comes from the address the connection reached: no name is resolved here.
    for (QtMsgType type : { QtDebugMsg, QtWarningMsg, QtCriticalMsg })
        EXPECT_TRUE(log.messages(type).filter(QStringLiteral("InterfaceHostManager")).isEmpty())
            << qPrintable(log.messages(type).filter(QStringLiteral("InterfaceHostManager")).join('\n'));

    m_controller->sendControl(QStringLiteral("MOVE autotracking on"));
    EXPECT_EQ(nextCommand(), QByteArray("control S1 MOVE autotracking on\r\n"));
}

TEST_F(VideoControllerTest, SessionRepliesAndRetries)
{
    start();
    tune(200, 30000, 1500);
    // Not ready: nothing happens, no session.
    ASSERT_TRUE(m_peer.setSessionReply({ "wait", "sdp" }));
    make();
    QSignalSpy failures(m_controller.get(), &VideoController::sessionFailed);
    QSignalSpy errors(m_controller.get(), &VideoController::error);
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session ")));
    wait(400);
    m_controller->sendControl(QStringLiteral("MOVE stop"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), QStringLiteral("The controller is either not connected or has no valid session"));
    EXPECT_EQ(m_peer.commandTexts().size(), 1);
    EXPECT_EQ(failures.count(), 0);
    EXPECT_EQ(m_peer.acceptedCount(), 1);

    // Six fields are a failure: a debug line, the signal, a new connection after the retry time.
    LogCapture log;
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "S1", "0.0.0.0", "0", "127.0.0.1", "7000-7001" }));
    m_controller->reconnect();
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session ")));
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }));
    EXPECT_EQ(failures.at(0).at(0).value<VideoController*>(), m_controller.get());
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("alice/cam7 session failed")));
    EXPECT_EQ(m_controller->sessionId(), QStringLiteral("invalid"));
    const int failedAt = m_peer.acceptedCount();
    wait(700);
    EXPECT_EQ(m_peer.acceptedCount(), failedAt) << "not before the retry time";
    ASSERT_TRUE(m_peer.setSessionReply({ "x", "video", "closed" }));
    ASSERT_TRUE(m_peer.waitForAccepted(failedAt + 1, 5000));
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session ")));

    // "closed" as the third of three: a retry the same way, without the failure signal.
    const int closedAt = m_peer.acceptedCount();
    wait(700);
    EXPECT_EQ(m_peer.acceptedCount(), closedAt);
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "S9", "0.0.0.0", "0", "127.0.0.1", "7000-7001", "v=0" }));
    ASSERT_TRUE(m_peer.waitForAccepted(closedAt + 1, 5000));
    ASSERT_TRUE(waitUntil([this] { return m_controller->sessionId() == QLatin1String("S9"); }));
    EXPECT_EQ(failures.count(), 1);

    // A reconnect in between cancels a pending retry: it cannot cut the session made meanwhile.
    ASSERT_TRUE(m_peer.setSessionReply({ "x", "video", "closed" }));
    m_controller->reconnect();
    ASSERT_TRUE(waitUntil([this] { return m_controller->sessionId() == QLatin1String("invalid"); }));
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session ")));
    wait(200);
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "S10", "0.0.0.0", "0", "127.0.0.1", "7000-7001", "v=0" }));
    m_controller->reconnect();
    ASSERT_TRUE(waitUntil([this] { return m_controller->sessionId() == QLatin1String("S10"); }));
    const int settled = m_peer.acceptedCount();
    wait(2500);
    EXPECT_EQ(m_peer.acceptedCount(), settled);
    EXPECT_EQ(m_controller->sessionId(), QStringLiteral("S10"));
    EXPECT_EQ(failures.count(), 1);
}

TEST_F(VideoControllerTest, SilenceReconnectsAndAnyLinePostponesIt)
{
    start();
    // A watchdog span of 3 s leaves a loaded machine room between the 200 ms answers.
    tune(200, 3000, 60000);
    make();
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session ")));
    // Keepalive answers arrive every 200 ms: two watchdog spans pass without a reconnect.
    wait(6000);
    EXPECT_EQ(m_peer.acceptedCount(), 1);
    // Unknown lines count as well.
    ASSERT_TRUE(m_peer.setKeepaliveReply(QString()));
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(m_peer.sendLine(QByteArray("whatever: 1")));
        wait(500);
    }
    EXPECT_EQ(m_peer.acceptedCount(), 1);
    // Silence: a new connection and a new request after the watchdog time.
    QElapsedTimer silence;
    silence.start();
    ASSERT_TRUE(m_peer.waitForAccepted(2, 10000));
    EXPECT_GE(silence.elapsed(), 1000);
    ASSERT_TRUE(m_peer.waitForLine([](const MediaServerPeer::Line& l) {
        return l.connection == 1 && l.text().startsWith(QLatin1String("session "));
    }));
}

// The session id is that of the current connection only; the overlay texts of other sessions are
// dropped, and every session reply clears the texts.
TEST_F(VideoControllerTest, SessionIdsAndOverlayTexts)
{
    start();
    tune(200, 30000, 30000);
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "S{n}", "0.0.0.0", "0", "127.0.0.1", "7000-7001", "v=0" }));
    make();
    ASSERT_TRUE(waitUntil([this] { return m_controller->sessionId() == QLatin1String("S1"); }));
    m_controller->sendControl(QStringLiteral("MOVE left 10 down 5"));
    MediaServerPeer::Line line;
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("control "), &line));
    EXPECT_EQ(line.bytes, QByteArray("control S1 MOVE left 10 down 5\r\n"));

    ASSERT_TRUE(m_peer.sendOverlayText(QStringLiteral("S1"), QStringLiteral("bottomcenter"), QStringLiteral("Tor 4 – Süd")));
    ASSERT_TRUE(waitUntil([this] { return !overlayItemTexts(*m_view).isEmpty(); }));
    EXPECT_EQ(overlayItemTexts(*m_view), QStringList{ QStringLiteral("bottomcenter=Tor 4 – Süd") });
    // Another session's text, a hidden template's text and a malformed line change nothing drawn.
    LogCapture log;
    ASSERT_TRUE(m_peer.sendOverlayText(QStringLiteral("S2"), QStringLiteral("bottomcenter"), QStringLiteral("other")));
    ASSERT_TRUE(m_peer.sendOverlayText(QStringLiteral("s1"), QStringLiteral("bottomcenter"), QStringLiteral("case")));
    ASSERT_TRUE(m_peer.sendOverlayText(QStringLiteral("S1"), QStringLiteral("top"), QStringLiteral("hidden")));
    ASSERT_TRUE(m_peer.sendLine(QByteArray("OVERLAYTEXT: 1 S1 bottomcenter")));
    ASSERT_TRUE(m_peer.sendLine(QByteArray("overlaytext: 1 S1 bottomcenter ") + QByteArray("ab\0cd", 5).toBase64()));
    ASSERT_TRUE(waitUntil([this] { return overlayItemTexts(*m_view) == QStringList{ "bottomcenter=ab" }; }))
        << qPrintable(overlayItemTexts(*m_view).join('|'));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("VideoController::parseOverlayTextMsg: wrong nunber of arguments")), 1);

    // A new connection: the old session's id is gone at once, so no camera line can carry it there;
    // the new session's reply clears the texts.
    ASSERT_TRUE(m_peer.clearSessionReply());
    QSignalSpy errors(m_controller.get(), &VideoController::error);
    m_controller->reconnect();
    ASSERT_TRUE(m_peer.waitForLine([](const MediaServerPeer::Line& l) {
        return l.connection == 1 && l.text().startsWith(QLatin1String("session "));
    }));
    EXPECT_EQ(m_controller->sessionId(), QStringLiteral("invalid"));
    EXPECT_TRUE(overlayItemTexts(*m_view).isEmpty()) << "cleared at the connection";
    m_controller->sendControl(QStringLiteral("MOVE autotracking on"));
    EXPECT_EQ(errors.count(), 1);
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "S{n}", "0.0.0.0", "0", "127.0.0.1", "7000-7001", "v=0" }));
    m_controller->reconnect();
    ASSERT_TRUE(waitUntil([this] { return m_controller->sessionId() == QLatin1String("S2"); }));
    m_controller->sendControl(QStringLiteral("MOVE autotracking on"));
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("control "), &line));
    EXPECT_EQ(line.bytes, QByteArray("control S2 MOVE autotracking on\r\n"));
    EXPECT_EQ(line.connection, 2);
    EXPECT_TRUE(m_peer.commandTexts().filter(QStringLiteral("control S1")).size() == 1);
}

// An "ok" answer that the view cannot take is a failed session: the failure signal, no session id
// and a new attempt after the retry time. Multicast: a group field that is no group address, group
// ports out of range (70000, or a single 65535 whose RTCP port would wrap to 0); unicast: an answer
// to a request whose view could not bind its ports. Upstream ports out of range only lose the
// intra requests.
TEST_F(VideoControllerTest, AnswersTheViewCannotTakeAreFailedSessions)
{
    start();
    tune(5000, 30000, 300);
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    struct Row
    {
        const char* name;
        bool multicast;
        quint16 heldPort; // the unicast RTP port asked of the view
        QStringList reply;
        bool established;
        const char* warning;
    };
    const QString sdp = QStringLiteral("v=0");
    const Row rows[] = {
        { "multicast ok naming a unicast address", true, 0, { "ok", "S1", "127.0.0.1", "6000", "127.0.0.1", "7000-7001", sdp },
            false, "no multicast group in the answer: 127.0.0.1 6000" },
        { "multicast group port above the range", true, 0, { "ok", "S1", "239.1.1.1", "70000", "127.0.0.1", "7000-7001", sdp },
            false, "no multicast group in the answer: 239.1.1.1 70000" },
        { "multicast RTCP port past 65535", true, 0, { "ok", "S1", "239.1.1.1", "65535", "127.0.0.1", "7000-7001", sdp },
            false, "no multicast group in the answer: 239.1.1.1 65535" },
        { "multicast negative port", true, 0, { "ok", "S1", "239.1.1.1", "-1", "127.0.0.1", "7000-7001", sdp },
            false, "no multicast group in the answer: 239.1.1.1 -1" },
        { "unicast view without its ports", false, holder.localPort(),
            { "ok", "S1", "0.0.0.0", "0", "127.0.0.1", "7000-7001", sdp }, false, "the view holds no receiving ports" },
        { "unicast upstream ports above the range", false, 0, { "ok", "S1", "0.0.0.0", "0", "127.0.0.1", "70000", sdp },
            true, "no upstream ports in the answer (70000)" },
    };
    forEachRow(rows, [&](const Row& row) {
        getSettings()->setValue(QStringLiteral("ZOL_Interface/videoAddressType"),
            row.multicast ? QStringLiteral("multicast") : QStringLiteral("unicast"));
        tune(5000, 30000, 300, row.heldPort, row.heldPort ? quint16(row.heldPort + 1) : 0);
        ASSERT_TRUE(m_peer.setSessionReply(row.reply));
        LogCapture log;
        const int accepted = m_peer.acceptedCount();
        make();
        QSignalSpy failures(m_controller.get(), &VideoController::sessionFailed);
        if (row.established) {
            ASSERT_TRUE(waitUntil([this] { return m_controller->sessionId() == QLatin1String("S1"); }));
            wait(700);
            EXPECT_EQ(m_peer.acceptedCount(), accepted + 1) << "no retry";
        } else {
            ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }));
            EXPECT_EQ(m_controller->sessionId(), QStringLiteral("invalid"));
            EXPECT_TRUE(waitUntil([&] { return m_peer.acceptedCount() >= accepted + 2; }, 5000)) << "a retry";
        }
        EXPECT_TRUE(log.contains(QtWarningMsg, QString::fromLatin1(row.warning)))
            << qPrintable(log.messages(QtWarningMsg).join('\n'));
        m_controller.reset();
    });
}

// A receiver of the failure signal may delete the controller, also while more lines of the same
// read wait in its socket: nothing of the controller is used after, and its connection closes.
TEST_F(VideoControllerTest, AReceiverMayDeleteTheController)
{
    start();
    tune(5000, 30000, 300);
    ASSERT_TRUE(m_peer.clearSessionReply());
    make();
    QObject::connect(m_controller.get(), &VideoController::sessionFailed, [this] { m_controller.reset(); });
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("session ")));
    ASSERT_TRUE(m_peer.sendLine(QByteArray("session: failed\r\noverlaytext: 1 S1 bottomcenter QQ==\r\nsession: failed")));
    ASSERT_TRUE(waitUntil([this] { return !m_controller; }));
    ASSERT_TRUE(m_peer.waitForOpen(0));
    wait(700);
    EXPECT_EQ(m_peer.acceptedCount(), 1) << "no retry of a deleted controller";
}

// An overlay text is cut at its bound with one warning, also a flood of texts of about 285 000
// characters (380 KB of Base64) every 100 ms; the zero byte still ends a text early.
TEST_F(VideoControllerTest, OverlayTextsAreCutAtTheirBound)
{
    start();
    tune(200, 30000, 30000);
    ASSERT_TRUE(m_peer.setSessionReply({ "ok", "S1", "0.0.0.0", "0", "127.0.0.1", "7000-7001", "v=0" }));
    make();
    ASSERT_TRUE(waitUntil([this] { return m_controller->sessionId() == QLatin1String("S1"); }));
    const int bound = VideoController::kMaxOverlayTextLength;
    const auto shown = [this] { return overlayItemTexts(*m_view).value(0); };
    const QString prefix = QStringLiteral("bottomcenter=");
    LogCapture log;
    struct Row
    {
        const char* name;
        QString text;
        QString kept;
    };
    const QString exact(bound, QLatin1Char('e'));
    const QString pairs = QString(bound / 2 - 1, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    const Row rows[] = {
        { "at the bound", exact, exact },
        { "one more", exact + QLatin1Char('f'), exact },
        { "no half of a surrogate pair", pairs, pairs.left(bound - 1) },
        { "umlauts count as characters", QString(bound + 5, QChar(0xFC)), QString(bound, QChar(0xFC)) },
    };
    forEachRow(rows, [&](const Row& row) {
        ASSERT_TRUE(m_peer.sendOverlayText(QStringLiteral("S1"), QStringLiteral("bottomcenter"), row.text));
        ASSERT_TRUE(waitUntil([&] { return shown() == prefix + row.kept; })) << shown().size();
    });
    const QString big1(285000, QLatin1Char('A'));
    const QString big2(285000, QLatin1Char('B'));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(m_peer.sendOverlayText(QStringLiteral("S1"), QStringLiteral("bottomcenter"), i % 2 ? big2 : big1));
        wait(100);
    }
    ASSERT_TRUE(waitUntil([&] { return shown() == prefix + QString(bound, QLatin1Char('B')); }));
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("an overlay text longer than 400 characters is cut there")).size(), 1);
    ASSERT_TRUE(m_peer.sendLine(QByteArray("overlaytext: 1 S1 bottomcenter ")
        + (QByteArray("short") + QByteArray(1, '\0') + QByteArray(3000, 'z')).toBase64()));
    ASSERT_TRUE(waitUntil([&] { return shown() == prefix + QStringLiteral("short"); }));
}

// The controller connects to the host with the live extension appended, and a server that is down
// at the first connection is tried again every watchdog span until it answers.
TEST_F(VideoControllerTest, TheLiveNameIsTriedUntilTheServerListens)
{
    start();
    tune(200, 1000, 30000);
    QString& extension = ConnectionExtensions::getInstance()->m_liveExtension;
    extension = QStringLiteral("1");
    ASSERT_TRUE(m_peer.stopListening());
    make(QStringLiteral("cam7"), QStringLiteral("P"), QStringLiteral("127.0.0."));
    wait(1500);
    EXPECT_EQ(m_peer.acceptedCount(), 0);
    ASSERT_TRUE(m_peer.restart());
    EXPECT_TRUE(m_peer.waitForAccepted(1, 5000));
    EXPECT_TRUE(m_peer.waitForLine(QStringLiteral("session ")));
    extension.clear();
}

} // namespace
