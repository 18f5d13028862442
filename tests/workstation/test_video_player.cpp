// The video tile on an Xvfb of the suite's own, with its form and the Designer plug-in from the
// staged tree. Live: the configuration simulator names the media-server peer, which answers the
// session with ffmpeg's SMPTE bars; the screen is compared with ffmpeg's own picture, and the tile
// follows server values, auto-tracking values and the configuration connection. Recorded: the
// playback-server simulators serve H.264 units of a known time. Then the volume popup, the mute
// button, the operator input, and what the tile does without its form.
#include "shell/PlaybackDirectories.h"
#include "shell/VolumeControl.h"
#include "streams/VideoController.h"
#include "streams/VideoPlayer.h"

#include "videopresentation/ZOPWidget.h"
#include "widgets/streammapping.h"
#include "widgets/timezone.h"
#include "widgets/videowidgetex.h"
#include "widgets/workstationhelpers.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EncodedVideo.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "MediaServerPeer.h"
#include "PanelForms.h"
#include "PlaybackServerSimulator.h"
#include "SegmentedVideo.h"
#include "TableRows.h"
#include "gui/SettledScreen.h"

#include "Configuration.h"
#include "PlaybackInfo.h"
#include "UserContext.h"

#include "OverlayItems.h"
#include "VideoWorld.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Two colours far apart, so that stand-by cannot be mistaken for the background around the
// picture.
const QRgb kStandby = qRgb(0, 0, 160);
const QRgb kBack = qRgb(16, 96, 16);

// The mean colour of a 7 x 7 square around the point.
QRgb meanAround(const QImage& image, QPoint centre)
{
    // Averaging 49 pixels evens out the noise of the lossy codec. The centre has to lie at least
    // three pixels inside the image, since QImage::pixel has no defined result outside it.
    int sum[3] = {};
    for (int y = -3; y <= 3; ++y)
        for (int x = -3; x <= 3; ++x) {
            const QRgb p = image.pixel(centre + QPoint(x, y));
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
        }
    return qRgb(sum[0] / 49, sum[1] / 49, sum[2] / 49);
}

// The largest of the three differences counts, not their sum, so a tolerance holds for each
// channel by itself. For the two colours above the differences are 16, 96 and 144, and the result
// is 144.
int largestChannelDifference(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

// The centres of the seven upper bars of SMPTE bars of that size.
QList<QPoint> barCentres(QSize size)
{
    // At 640 x 480 a bar is about 91 pixels wide, and the points run from x 45 to x 594 at y 160.
    // That is halfway down the upper bars, which fill two thirds of the height, so a 7 x 7 square
    // around a point stays inside one bar.
    QList<QPoint> centres;
    for (int i = 0; i < 7; ++i)
        centres << QPoint(int((i + 0.5) * size.width() / 7), size.height() / 3);
    return centres;
}

// Shared ground of the tile tests. A test fills and starts m_sim where it needs a configuration
// server, calls install(), starts the client, and only then makes tiles. The tiles are locals of
// the test, so they are gone before the members they use, above all m_mapping, whose address each
// tile receives.
class VideoPlayerTest : public testing::Test
{
protected:
    // The user context and the time zone are process-wide, so they are set anew before each test.
    // "Default" is the context part of the configuration paths below, and zone Z without an offset
    // makes the expected time texts independent of the machine.
    void SetUp() override
    {
        PanelForms::stage();
        *UserContext::getInstance() = QStringLiteral("Default");
        TimeZone::getInstance()->zone = QLatin1Char('Z');
        TimeZone::getInstance()->offsetSeconds = 0;
    }

    // The tuning is static, so a test that changed it would otherwise pass it on to the next one.
    void TearDown() override { VideoController::setTuning(VideoController::Tuning()); }

    // This process's installation: the staged forms, settings, the configuration client's file.
    void install(const QByteArray& settings = QByteArray())
    {
        // The extra settings are appended behind the overlay template section, so they belong to
        // it unless they open a section of their own. The template puts bottomcenter at 0.9 for
        // the overlay texts of the live test.
        QString error;
        m_env = videoInstallation(m_sim, "[TextOverlayTemplates]\nbottomcenter/posY=0.9\n" + settings, &error);
        ASSERT_TRUE(m_env) << qPrintable(error);
    }

    // Makes a shown tile that the caller owns. The time format is 0 for the ordinary time and 1
    // for the date-time group.
    std::unique_ptr<VideoPlayer> tile(const QString& stream, int timeFormat = 0)
    {
        // The presentation id "P" given here returns as the last field of the session requests.
        // The mapping is passed by address, so later changes to m_mapping reach the tile.
        auto player = std::make_unique<VideoPlayer>(stream, QStringLiteral("Dlg"), QStringLiteral("P"), false, &m_mapping);
        player->setWindowFlags(Qt::FramelessWindowHint);
        player->setTimeFormat(timeFormat);
        player->setStandByColor(QColor(kStandby));
        player->setBackgroundColor(QColor(kBack));
        // A fixed view of 640 x 480 shows the test pictures pixel for pixel, which lets one list
        // of points serve both the screen and the reference.
        if (auto* view = viewOf(*player))
            view->setFixedSize(640, 480);
        player->move(0, 0);
        player->show();
        // The function returns a value, so a fatal ASSERT cannot be used here; a tile that is not
        // exposed in time is reported and still returned.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(player.get()));
        return player;
    }

    // Null for a tile whose form gave it no such child. The other helpers and the tests
    // dereference the result, so they need a tile with its form.
    static VideoWidgetEx* viewOf(const VideoPlayer& player)
    {
        return player.findChild<VideoWidgetEx*>(QStringLiteral("videoWidget"));
    }

    static bool showsPicture(const VideoPlayer& player)
    {
        // The surface is looked up on each call, because it need not exist yet; until it does, and
        // until it holds a frame, the answer is false. That makes the function usable as a wait
        // condition.
        const auto* surface = viewOf(player)->findChild<ZOPWidget*>();
        return surface && !surface->getFrameBuffer().isEmpty();
    }

    // Both the type and the object name have to match, else the result is null.
    template <class T>
    static T* child(const VideoPlayer& player, const char* name)
    {
        return player.findChild<T*>(QString::fromLatin1(name));
    }

    // Members are destroyed from the last to the first, so the client environment goes before the
    // simulator it was set up with.
    ConfigServiceSimulator m_sim;
    std::unique_ptr<ConfigClientEnvironment> m_env;
    StreamMapping m_mapping;
    MediaServerPeer m_peer;
    QTemporaryDir m_dir;
};

// The moment is given in UTC; zone and offsetSeconds describe the display zone, and format selects
// the kind of text.
struct TimeTextRow
{
    const char* name;
    const char* utc; // ISO 8601
    int format;
    char zone;
    int offsetSeconds;
    const char* expected;
};

// The offset is added before the text is split into date and time: 23:59:59 on 31 December plus
// 7200 s is 01:59:59 on 1 January, so day, month and year change too. The date-time group drops
// the milliseconds and shows the zone letter; the ordinary text keeps the milliseconds and applies
// the offset without naming the zone.
const TimeTextRow kTimeTexts[] = {
    { "date-time group", "2021-03-07T14:30:05.250", 1, 'Z', 0, "07 143005 Z Mar 21" },
    { "zone letter and offset", "2021-03-07T14:30:05.000", 1, 'A', 3600, "07 153005 A Mar 21" },
    { "offset over midnight and the year", "2021-12-31T23:59:59.000", 1, 'B', 7200, "01 015959 B Jan 22" },
    { "negative offset", "2021-03-07T00:10:00.000", 1, 'N', -3600, "06 231000 N Mar 21" },
    { "ordinary", "2021-03-07T14:30:05.250", 0, 'Z', 0, "07.03.2021 / 14:30:05.250" },
    { "ordinary with the offset", "2021-03-07T14:30:05.004", 0, 'A', 3600, "07.03.2021 / 15:30:05.004" },
    { "any other format is ordinary", "2021-03-07T14:30:05.000", 2, 'Z', 0, "07.03.2021 / 14:30:05.000" },
};

TEST(VideoPlayerTimeTest, DateTimeGroupAndOrdinaryTime)
{
    forEachRow(kTimeTexts, [](const TimeTextRow& row) {
        // A zone object of the row's own leaves the process-wide one untouched.
        TimeZone zone;
        zone.zone = QLatin1Char(row.zone);
        zone.offsetSeconds = row.offsetSeconds;
        QDateTime utc = QDateTime::fromString(QString::fromLatin1(row.utc), Qt::ISODateWithMs);
        // The text carries no zone, so Qt reads it as local time. Setting the time spec only
        // relabels the same clock reading as UTC, whereas a conversion would shift it by the
        // machine's offset.
        utc.setTimeSpec(Qt::UTC);
        EXPECT_EQ(VideoPlayer::timeText(NTPTimestamp::fromDateTime(utc), row.format, zone),
            QString::fromLatin1(row.expected));
    });
}

TEST_F(VideoPlayerTest, LiveTileShowsTheCameraAndFollowsTheConfiguration)
{
    // ffmpeg's first picture of the source, as the screen should show it.
    QString error;
    // Raw rgb24 has no header and takes three bytes a pixel, so the file has to be exactly 640 x
    // 480 x 3 = 921600 bytes long.
    const QString rgbFile = m_dir.filePath(QStringLiteral("bars.rgb"));
    ASSERT_TRUE(EncodedVideo::make(rgbFile,
        { "-f", "lavfi", "-i", "smptebars=size=640x480:rate=25", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24" },
        &error))
        << qPrintable(error);
    QFile rgb(rgbFile);
    ASSERT_TRUE(rgb.open(QIODevice::ReadOnly));
    const QByteArray rgbBytes = rgb.readAll();
    ASSERT_EQ(rgbBytes.size(), 640 * 480 * 3);
    // The image uses the bytes in place without copying them, so rgbBytes has to live as long as
    // the reference. The line length is given because QImage otherwise expects lines padded to
    // four bytes.
    const QImage reference(reinterpret_cast<const uchar*>(rgbBytes.constData()), 640, 480, 640 * 3, QImage::Format_RGB888);

    ASSERT_TRUE(m_peer.start()) << qPrintable(m_peer.errorText());
    ASSERT_TRUE(m_peer.serveVideo(MediaServerPeer::smpteBarsH264()));
    // At the start only cam8 has a server value. That the tile of cam7 gets no controller shows
    // that the stream id in the path is matched.
    m_sim.setContents({ configValue("ActiveAutoTrackingCameras/Default/cam7/autotracking", "stopped"),
        configValue("ActiveVideoChannels/Default/cam8/127.0.0.1", "1") });
    ASSERT_TRUE(m_sim.start()) << qPrintable(m_sim.errorString());
    install();
    ASSERT_TRUE(m_env->startClient());

    auto player = tile(QStringLiteral("cam7"));
    auto* autoTracking = child<QPushButton>(*player, "autotrackingButton");
    ASSERT_NE(autoTracking, nullptr);
    EXPECT_EQ(player->mode(), 0);
    EXPECT_EQ(player->controller(), nullptr) << "no server for the stream yet";
    EXPECT_EQ(player->playState(), 0);
    EXPECT_EQ(child<QLabel>(*player, "label")->text(), QStringLiteral("Live:"));
    EXPECT_FALSE(child<QLineEdit>(*player, "position")->isVisible());
    EXPECT_EQ(child<QLineEdit>(*player, "name")->text(), QStringLiteral("cam7"));
    EXPECT_TRUE(autoTracking->isVisible());
    EXPECT_TRUE(autoTracking->isChecked()) << "\"stopped\"";

    // Values that are not the stream's server change nothing.
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam7/ZOL_MG_Origin"), QString::number(m_peer.port()));
    // This path differs from the right one only in the user context, the next one only in the
    // channel kind. Both carry the peer's real port, so a wrong match would open a session and
    // break the count of one checked further down.
    m_sim.setValue(configPath("ActiveVideoChannels/Other/cam7/127.0.0.1"), QString::number(m_peer.port()));
    m_sim.setValue(configPath("ActiveAudioChannels/Default/cam7/127.0.0.1"), QString::number(m_peer.port()));
    // The server's value: a session, and the picture within 5 s.
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam7/127.0.0.1"), QString::number(m_peer.port()));
    ASSERT_TRUE(waitUntil([&] { return player->controller() != nullptr; }));
    ASSERT_TRUE(m_peer.waitForVideoSessions(1));
    // The first two request fields are left out of the list comparison; field 0 gets a check of
    // its own.
    const MediaServerPeer::VideoSession first = m_peer.videoSessions().front();
    EXPECT_EQ(first.request.mid(2), QStringList({ "Default/cam7", "video", "P" }));
    EXPECT_EQ(first.request.value(0), QStringLiteral("0.0.0.0"));
    // The decoder may show pictures of a stream joined between key pictures before the next one.
    auto barsDifference = [&] {
        const QImage screen = settledScreenOf(*viewOf(*player));
        int worst = 0;
        for (const QPoint& centre : barCentres(QSize(640, 480)))
            worst = std::max(worst, largestChannelDifference(meanAround(screen, centre), meanAround(reference, centre)));
        return worst;
    };
    // The variable stands outside the condition so that a failure prints the last difference
    // measured. Up to 16 of 255 is allowed per channel, since H.264 and the colour conversion do
    // not return exact values.
    int worst = 255;
    EXPECT_TRUE(waitUntil([&] { return (worst = barsDifference()) <= 16; }, 5000)) << worst;
    EXPECT_EQ(m_peer.videoSessions().size(), 1);

    // Server overlay texts in the template the overlay button shows.
    ASSERT_TRUE(m_peer.sendOverlayText(first.id, QStringLiteral("bottomcenter"), QStringLiteral("Gate 4")));
    ASSERT_TRUE(waitUntil([&] { return !overlayItemTexts(*viewOf(*player)).isEmpty(); }));
    EXPECT_EQ(overlayItemTexts(*viewOf(*player)), QStringList{ "bottomcenter=Gate 4" });
    // Hiding does not discard the text: after showTextOverlay it is back, although the peer sends
    // nothing again.
    player->hideTextOverlay(QStringLiteral("*"));
    EXPECT_TRUE(overlayItemTexts(*viewOf(*player)).isEmpty());
    player->showTextOverlay(QStringLiteral("bottomcenter"));
    EXPECT_EQ(overlayItemTexts(*viewOf(*player)), QStringList{ "bottomcenter=Gate 4" });

    // Auto-tracking: the button steers; after a reconnect only the new session's id is sent.
    autoTracking->click();
    // A checked button means that tracking is off. The tile began checked through "stopped", so
    // the first click sends "on" and leaves it unchecked. After the restart the next click sends
    // "off" and the one after it "on" again, both under the second session's id v2.
    MediaServerPeer::Line line;
    ASSERT_TRUE(m_peer.waitForLine(QStringLiteral("control "), &line));
    EXPECT_EQ(line.text(), QStringLiteral("control v1 MOVE autotracking on"));
    player->restart();
    ASSERT_TRUE(m_peer.waitForVideoSessions(2));
    autoTracking->click();
    autoTracking->click();
    player->adjustCamera(QStringLiteral("ZOOM mode relative value 500"));
    QStringList controls;
    ASSERT_TRUE(waitUntil([&] {
        // The peer records other commands as well, so only lines that begin with "control " are
        // counted.
        controls = m_peer.commandTexts().filter(QRegularExpression(QStringLiteral("^control ")));
        return controls.size() == 4;
    }));
    EXPECT_EQ(controls,
        QStringList({ "control v1 MOVE autotracking on", "control v2 MOVE autotracking off",
            "control v2 MOVE autotracking on", "control v2 ZOOM mode relative value 500" }));
    // In this table only "running" clears the check mark, and only "unsupported" and the empty
    // value hide the button. An unknown word is treated like "stopped".
    const struct
    {
        const char* value;
        bool visible;
        bool checked;
    } kStates[] = { { "running", true, false }, { "unsupported", false, true }, { "stopped", true, true },
        { "odd", true, true }, { "", false, true } };
    for (const auto& state : kStates) {
        SCOPED_TRACE(state.value);
        m_sim.setValue(configPath("ActiveAutoTrackingCameras/Default/cam7/autotracking"), QString::fromLatin1(state.value));
        ASSERT_TRUE(waitUntil([&] { return autoTracking->isVisible() == state.visible; }));
        EXPECT_EQ(autoTracking->isChecked(), state.checked);
    }
    // Still the four commands from the clicks and adjustCamera. A command sent for a value from
    // the configuration would go back to the camera that the value describes.
    EXPECT_EQ(m_peer.commandTexts().filter(QRegularExpression(QStringLiteral("^control "))).size(), 4)
        << "values set the button without a command";

    // The value deleted: no controller, the session ends, the stand-by colour instead of a frozen picture.
    m_sim.deleteValues({ configPath("ActiveVideoChannels/Default/cam7/127.0.0.1") });
    ASSERT_TRUE(waitUntil([&] { return player->controller() == nullptr; }));
    // The session numbers given to the peer count from the start of the test, so 2 covers the
    // session before the restart and the one after it.
    ASSERT_TRUE(m_peer.waitForVideoSessionsEnded(2));
    EXPECT_EQ(m_peer.runningVideoSenders(), 0);
    // No codec lies between the stand-by colour and the screen, so the pixels are compared
    // exactly. The mask removes the alpha byte, which is no part of the colour.
    const QImage standby = settledScreenOf(*viewOf(*player));
    for (const QPoint& centre : barCentres(standby.size()))
        EXPECT_EQ(standby.pixel(centre) & 0xffffff, kStandby & 0xffffff);

    // The configuration connection lost: the tile stops; back: the scan finds the server again.
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam7/127.0.0.1"), QString::number(m_peer.port()));
    ASSERT_TRUE(m_peer.waitForVideoSessions(3));
    player->play();
    EXPECT_EQ(player->playState(), 3);
    // Nobody calls stop() on the tile here: the lost connection alone takes the controller away
    // and brings the play state from 3 to 0.
    m_sim.stop();
    ASSERT_TRUE(waitUntil([&] { return player->controller() == nullptr; }));
    EXPECT_EQ(player->playState(), 0);
    ASSERT_TRUE(m_peer.waitForVideoSessionsEnded(3));
    // The test sets no value after the restart, so the server found now comes from the values the
    // simulator kept. It opens the fourth session.
    ASSERT_TRUE(m_sim.restart());
    ASSERT_TRUE(waitUntil([&] { return player->controller() != nullptr; }));
    ASSERT_TRUE(m_peer.waitForVideoSessions(4));
    ASSERT_TRUE(waitUntil([&] { return showsPicture(*player); }));

    // Bound to another stream: its server, with the presentation id and auto-tracking key of cam7.
    m_mapping.defineMapping({ { QStringLiteral("cam8"), QStringLiteral("Gate 8") } });
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam8/127.0.0.1"), QString::number(m_peer.port()));
    // Only the stream and the dialog id change. The request still ends in "P", and the name field
    // shows the mapped text of cam8.
    player->setStream(QStringLiteral("cam8"), QStringLiteral("Dlg2"), false);
    ASSERT_TRUE(m_peer.waitForVideoSessions(5));
    EXPECT_EQ(m_peer.videoSessions().at(4).request.mid(2), QStringList({ "Default/cam8", "video", "P" }));
    EXPECT_EQ(child<QLineEdit>(*player, "name")->text(), QStringLiteral("Gate 8"));
    EXPECT_EQ(player->playState(), 3);
    // The value goes to the key of cam7 although the tile now shows cam8. The empty value above
    // left the button hidden and checked, so both properties have to change for the wait to end.
    m_sim.setValue(configPath("ActiveAutoTrackingCameras/Default/cam7/autotracking"), QStringLiteral("running"));
    ASSERT_TRUE(waitUntil([&] { return autoTracking->isVisible() && !autoTracking->isChecked(); }));
}

// Server values steer a live tile only while it plays: the last server of a stream key is the one,
// pause freezes the live picture, a stopped live tile takes no controller from a value (it listens
// again once it plays), a recorded tile none ever; a port value that is no port is refused with a
// warning, in the scan and as a change.
TEST_F(VideoPlayerTest, ServerValuesSteerOnlyAPlayingLiveTile)
{
    ASSERT_TRUE(m_peer.start()) << qPrintable(m_peer.errorText());
    // The SMPTE bars stand still, so a paused picture would look like a playing one. The testsrc
    // picture moves, and each new frame brings a new time.
    MediaServerPeer::VideoService moving = MediaServerPeer::smpteBarsH264();
    moving.sender.videoSource = QStringLiteral("testsrc");
    ASSERT_TRUE(m_peer.serveVideo(moving));
    const QString port = QString::number(m_peer.port());
    // Two hosts under the key of cam7: the first has port 1, the second the peer's port, so a
    // session at the peer shows which one was taken. The value of cam9 is above the highest port,
    // 65535.
    m_sim.setContents({ configValue("ActiveVideoChannels/Default/cam7/127.0.0.0", "1"),
        configValue("ActiveVideoChannels/Default/cam7/127.0.0.1", port),
        configValue("ActiveVideoChannels/Default/cam9/127.0.0.1", "70000") });
    ASSERT_TRUE(m_sim.start()) << qPrintable(m_sim.errorString());
    install();
    ASSERT_TRUE(m_env->startClient());
    // The capture starts before the first tile, so that it also holds what a tile logs while it
    // scans the values at its creation.
    LogCapture log;

    auto live = tile(QStringLiteral("cam7"));
    ASSERT_TRUE(m_peer.waitForVideoSessions(1)) << "the last host of the key";
    // The begin time of the frame on the surface identifies the picture. The surface is
    // dereferenced unchecked, so this is called only once showsPicture has been true.
    const auto shownAt = [&] { return viewOf(*live)->findChild<ZOPWidget*>()->getFrameBuffer().getBegin(); };
    ASSERT_TRUE(waitUntil([&] { return showsPicture(*live); }));
    const NTPTimestamp first = shownAt();
    ASSERT_TRUE(waitUntil([&] { return shownAt() != first; })) << "a moving picture";
    live->pause();
    EXPECT_EQ(live->playState(), 2);
    // A condition that is never true makes this a plain wait, and its result is ignored on
    // purpose. Frames already on their way at the pause get 300 ms to arrive; after that the time
    // shown must stay the same for a whole second.
    waitUntil([] { return false; }, 300);
    const NTPTimestamp paused = shownAt();
    waitUntil([] { return false; }, 1000);
    EXPECT_TRUE(shownAt() == paused) << "frozen";
    live->play();
    EXPECT_TRUE(waitUntil([&] { return shownAt() != paused; }));

    // Stopped: the server's value gone and back leaves it stopped; playing finds the server.
    live->stop();
    ASSERT_TRUE(m_peer.waitForVideoSessionsEnded(1));
    // The stopped tile gives no sign that a value has reached the client. The probe does: once its
    // controller has gone and come back, the missing controller of the stopped tile is a real
    // result and not just an early look.
    auto probe = tile(QStringLiteral("cam7")); // a playing tile, to see the values arrive
    ASSERT_NE(probe->controller(), nullptr);
    m_sim.deleteValues({ configPath("ActiveVideoChannels/Default/cam7/127.0.0.1") });
    ASSERT_TRUE(waitUntil([&] { return probe->controller() == nullptr; }));
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam7/127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return probe->controller() != nullptr; }));
    EXPECT_EQ(live->controller(), nullptr);
    EXPECT_EQ(live->playState(), 0);
    // Without the probe, live is the only tile of cam7 left, and the controller checked below is
    // its own.
    probe.reset();
    live->play();
    // Checked without a wait: play() itself looks up the server among the values already known.
    EXPECT_NE(live->controller(), nullptr);
    const int sessions = m_peer.videoSessions().size();
    EXPECT_TRUE(waitUntil([&] { return m_peer.videoSessions().size() > sessions; })) << "a new request";

    // A recorded tile: a value under its id builds nothing.
    auto recorded = tile(QStringLiteral("cam7(S)"));
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam7(S)/127.0.0.1"), port);
    // The value for cam8 is set after the one for cam7(S). When the witness has its controller,
    // the earlier value has had its turn, and the recorded tile can be checked for having ignored
    // it.
    auto witness = tile(QStringLiteral("cam8"));
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam8/127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return witness->controller() != nullptr; })) << "the value arrived";
    EXPECT_EQ(recorded->controller(), nullptr);
    EXPECT_EQ(recorded->mode(), 1);
    EXPECT_EQ(child<QLabel>(*recorded, "label")->text(), QStringLiteral("Playback:"));
    witness.reset();

    // Ports: from the scan and from changes, only 1..65535.
    auto other = tile(QStringLiteral("cam9"));
    // The warning is expected at once, because the tile meets the value in its own scan and not as
    // a change.
    EXPECT_EQ(other->controller(), nullptr);
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("cam9: the media server 127.0.0.1 has no port in the configuration (\"70000\")")));
    // The values just outside the range on both sides, a negative number and a text that is no
    // number. Each warning quotes its value, so each wait finds the line of its own round and not
    // an earlier one.
    for (const char* value : { "0", "65536", "-1", "x" }) {
        SCOPED_TRACE(value);
        m_sim.setValue(configPath("ActiveVideoChannels/Default/cam9/127.0.0.1"), QString::fromLatin1(value));
        EXPECT_TRUE(waitUntil([&] {
            return log.contains(QtWarningMsg, QStringLiteral("no port in the configuration (\"%1\")").arg(QLatin1String(value)));
        }));
        EXPECT_EQ(other->controller(), nullptr);
    }
    // The highest valid port. Only the controller is expected, not a session, as the peer is not
    // asked for one.
    m_sim.setValue(configPath("ActiveVideoChannels/Default/cam9/127.0.0.1"), QStringLiteral("65535"));
    EXPECT_TRUE(waitUntil([&] { return other->controller() != nullptr; }));
}

TEST_F(VideoPlayerTest, RecordedTilesPlayTheFirstVideoTrack)
{
    const QDateTime begin(QDate(2021, 3, 7), QTime(14, 30, 5), Qt::UTC);
    // An NTP time as one 64-bit number, with the seconds in the upper half and the fraction in the
    // lower. The expected session texts below are built from this raw value.
    const quint64 t0 = NTPTimestamp::fromDateTime(begin).toHostByteOrder();
    // The encoder options put a key picture at every 25th frame, with no extra ones at scene
    // changes and no B-frames, so pictures are decoded in the order in which they are shown.
    const SegmentedVideo video = SegmentedVideo::make(m_dir.path(), SegmentedVideo::H264, t0, 50,
        { "-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-bf", "0" });
    ASSERT_TRUE(video.error.isEmpty()) << qPrintable(video.error);
    PlaybackServerSimulator central;
    PlaybackServerSimulator local;
    // Both servers offer the same stream, so only the lines they receive tell which one a tile
    // used. The list begins with an audio entry and has video:2 before video:1: taking the first
    // entry or the lowest number would open the wrong track.
    for (PlaybackServerSimulator* server : { &central, &local }) {
        ASSERT_TRUE(server->listen());
        server->addStream(QStringLiteral("cam7/video:2"), video.units);
        server->setStreamList({ "cam7/audio:0", "cam7/video:2", "cam7/video:1", "cam9/audio:0" });
        server->setPlaybackUsage(0);
    }
    local.setStreamInfo(QStringLiteral("cam7/video:2"), QStringLiteral("garbage"));
    // The central server is announced through the configuration values, the local one through the
    // settings file written below.
    m_sim.setContents({ configValue("ActivePlaybackSessions/Default/Arch1/127.0.0.1", QString::number(central.controlPort())) });
    ASSERT_TRUE(m_sim.start()) << qPrintable(m_sim.errorString());
    install();
    {
        // The inner block ends the life of the QSettings object, which writes the file before the
        // client starts. It comes after install(), which sets up the installation whose
        // configuration directory is used here.
        QSettings server(Configuration::getConfigurationDirectory() + QStringLiteral("/ZOL_Server.conf"), QSettings::IniFormat);
        server.setValue(QStringLiteral("General/PrivateServer"), true);
        server.setValue(QStringLiteral("PLAYBACK/OperatorTCPPort"), local.controlPort());
    }
    ASSERT_TRUE(m_env->startClient());
    // Both servers have to deliver their four list entries first, because a tile picks its track
    // from these lists.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitForTrackList(i, 4));
    }

    // Central: the first video entry of the list, cam7/video:2; the time of its first picture.
    m_mapping.defineMapping({ { QStringLiteral("cam7"), QStringLiteral("Gate") } });
    auto central7 = tile(QStringLiteral("cam7(S)"), 1);
    QSignalSpy states(central7.get(), &VideoPlayer::sessionState);
    EXPECT_EQ(central7->mode(), 1);
    EXPECT_EQ(central7->playState(), 1);
    EXPECT_EQ(central7->controller(), nullptr);
    EXPECT_EQ(child<QLabel>(*central7, "label")->text(), QStringLiteral("Playback:"));
    EXPECT_EQ(child<QLineEdit>(*central7, "name")->text(), QStringLiteral("Gate(S)"));
    EXPECT_TRUE(child<QLineEdit>(*central7, "position")->isVisible());
    EXPECT_FALSE(child<QPushButton>(*central7, "autotrackingButton")->isVisible());
    ASSERT_TRUE(states.wait(15000));
    EXPECT_TRUE(states.at(0).at(0).toBool());
    // The stream information is the begin and the end as raw 64-bit numbers joined by a hyphen.
    // The local server's "garbage" further down breaks just this form.
    EXPECT_EQ(states.at(0).at(1).toString(), QStringLiteral("%1-%2").arg(t0).arg(video.units.last().end));
    EXPECT_TRUE(central.receivedLines().filter(QStringLiteral("session ")).first().endsWith(
        QStringLiteral("\"cam7\" \"video:2\"")))
        << qPrintable(central.receivedLines().join('\n'));
    ASSERT_TRUE(waitUntil([&] { return showsPicture(*central7); }));
    ASSERT_TRUE(waitUntil(
        [&] { return child<QLineEdit>(*central7, "position")->text() == QLatin1String("07 143005 Z Mar 21"); }))
        << qPrintable(child<QLineEdit>(*central7, "position")->text());
    // The same two limits again, this time as Unix seconds; the current position is the begin,
    // since the tile has been placed on the first picture.
    double first = 0;
    double last = 0;
    central7->getStreamInfo(&first, &last);
    EXPECT_EQ(first, NTPTimestamp::fromRawHostByteOrder(t0).toUnixTime());
    EXPECT_EQ(last, NTPTimestamp::fromRawHostByteOrder(video.units.last().end).toUnixTime());
    EXPECT_EQ(central7->currentPosition().toHostByteOrder(), t0);
    // The suffix (S) leads to the central server only; no session line has reached the local one.
    EXPECT_EQ(local.receivedLines().filter(QStringLiteral("session ")).size(), 0);

    // Local, any letter case; a stream information text of another form makes no jump.
    LogCapture log;
    auto local7 = tile(QStringLiteral("cam7(l)"));
    QSignalSpy localStates(local7.get(), &VideoPlayer::sessionState);
    // The session itself is valid in spite of the unreadable information text, so the state is
    // still true; what is missing is the jump to a position.
    ASSERT_TRUE(localStates.wait(15000));
    EXPECT_TRUE(localStates.at(0).at(0).toBool());
    EXPECT_TRUE(local.receivedLines().filter(QStringLiteral("session ")).first().endsWith(
        QStringLiteral("\"cam7\" \"video:2\"")));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("cam7(l) StreamInfo has wrong format! garbage")));
    EXPECT_FALSE(log.contains(QtDebugMsg, QStringLiteral("positionAbsolute")));
    // Two different start values that are no real times show whether an output was written. In
    // "12-x" the first number could be read, yet begin stays -1 too: both limits are set or
    // neither.
    double keptBegin = -1;
    double keptEnd = -2;
    local7->getStreamInfo(QStringLiteral("12-x"), &keptBegin, &keptEnd);
    EXPECT_EQ(keptBegin, -1);
    EXPECT_EQ(keptEnd, -2);
    EXPECT_EQ(local7->playState(), 1);

    // A recorded stream without a video track opens nothing.
    auto audioOnly = tile(QStringLiteral("cam9(S)"));
    EXPECT_EQ(audioOnly->mode(), 1);
    EXPECT_EQ(central.receivedLines().filter(QStringLiteral("cam9")).size(), 0);

    // The server goes: the session state turns invalid and the tile stops.
    central.close();
    // The spy has counted since the tile was made: the first signal was the valid session, the
    // second comes from the closed server.
    ASSERT_TRUE(waitUntil([&] { return states.size() == 2; }));
    EXPECT_FALSE(states.at(1).at(0).toBool());
    EXPECT_EQ(central7->playState(), 0);
}

TEST_F(VideoPlayerTest, VolumePopupMuteAndOperatorInput)
{
    // The simulator is not started and the client neither, so this tile has no configuration
    // connection. That is why the auto-tracking button stays hidden later on.
    install();
    auto player = tile(QStringLiteral("cam7"));
    player->activateWindow();
    // QApplication::focusWidget() reports a widget only while its window is active, so the focus
    // checks depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(player.get()));
    VideoWidgetEx* view = viewOf(*player);
    auto* volumeButton = child<QPushButton>(*player, "volumeButton");
    VolumeControl* popup = player->volumePopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->parentWidget(), view);
    EXPECT_TRUE(volumeButton->isVisible());
    EXPECT_FALSE(child<QPushButton>(*player, "overlayButton")->isVisible());
    EXPECT_TRUE(child<QPushButton>(*player, "overlayButton")->isChecked());
    EXPECT_FALSE(popup->isVisible());

    // The button opens the popup with the focus on the mute button and closes it again.
    QSignalSpy hidden(popup, &VolumeControl::gotHidden);
    volumeButton->click();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), popup->muteButton());
    // The popup lies along the lower edge of the view, as wide as the view and as high as its size
    // hint. It follows a resize at once, without a turn of the event loop.
    const int height = popup->sizeHint().height();
    EXPECT_EQ(popup->geometry(), QRect(0, 480 - height, 640, height));
    view->setFixedSize(480, 360);
    EXPECT_EQ(popup->geometry(), QRect(0, 360 - height, 480, height));
    // Moving the focus to the button must not close the popup. If it did, the click that follows
    // would find it closed and open it again.
    volumeButton->setFocus();
    EXPECT_TRUE(popup->isVisible()) << "the volume button is a focus partner";
    volumeButton->click();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(hidden.count(), 1);
    volumeButton->click();
    player->onEscape();
    EXPECT_FALSE(popup->isVisible());

    // The slider: every value reported at once, a final one when not held or released elsewhere.
    QSignalSpy changed(player.get(), &VideoPlayer::volumeSliderChanged);
    QSignalSpy reported(player.get(), &VideoPlayer::reportVolumeSliderChanged);
    QSignalSpy muted(player.get(), &VideoPlayer::muteStateToggled);
    // The value -10 is set without holding the slider and is reported at once. The first hold goes
    // from -10 to -12 and reports -12 on release. The second starts at -12, visits -13 and
    // returns, so its release reports nothing, while volumeSliderChanged still lists both steps.
    QSlider* slider = popup->volumeSlider();
    slider->setValue(-10);
    slider->setSliderDown(true);
    slider->setValue(-11);
    slider->setValue(-12);
    slider->setSliderDown(false);
    slider->setSliderDown(true);
    slider->setValue(-13);
    slider->setValue(-12);
    slider->setSliderDown(false);
    auto values = [](const QSignalSpy& spy) {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << QStringLiteral("%1 %2").arg(args.at(0).toInt()).arg(args.at(1).toString());
        return out;
    };
    EXPECT_EQ(values(changed), QStringList({ "-10 cam7", "-11 cam7", "-12 cam7", "-13 cam7", "-12 cam7" }));
    EXPECT_EQ(values(reported), QStringList({ "-10 cam7", "-12 cam7" }));
    EXPECT_EQ(muted.count(), 0);

    // The minimum mutes, with the mute icon; any other value unmutes.
    const QImage muteIcon = QIcon(QStringLiteral(":/mute.svg")).pixmap(16).toImage();
    const QImage unmuteIcon = QIcon(QStringLiteral(":/unmute.svg")).pixmap(16).toImage();
    ASSERT_FALSE(muteIcon.isNull());
    ASSERT_NE(muteIcon, unmuteIcon);
    slider->setValue(slider->minimum());
    ASSERT_EQ(muted.count(), 1);
    EXPECT_EQ(muted.at(0), QList<QVariant>({ true, QStringLiteral("cam7") }));
    EXPECT_TRUE(popup->muteButton()->isChecked());
    EXPECT_EQ(volumeButton->icon().pixmap(16).toImage(), muteIcon);
    // One step above the minimum is enough to unmute.
    slider->setValue(slider->minimum() + 1);
    ASSERT_EQ(muted.count(), 2);
    EXPECT_FALSE(muted.at(1).at(0).toBool());
    EXPECT_EQ(volumeButton->icon().pixmap(16).toImage(), unmuteIcon);
    // The second call changes nothing and emits nothing, so the count goes from 2 to 3 and not to
    // 4.
    player->setMuted(true);
    player->setMuted(true);
    EXPECT_EQ(muted.count(), 3);
    EXPECT_EQ(volumeButton->icon().pixmap(16).toImage(), muteIcon);

    // The view's input, relayed with the stream id between BEL characters.
    QSignalSpy viewInput(view, &VideoWidgetEx::input);
    QSignalSpy input(player.get(), &VideoPlayer::input);
    QSignalSpy right(player.get(), &VideoPlayer::rightClicked);
    QSignalSpy wheeled(player.get(), &VideoPlayer::wheeled);
    QTest::keyClick(view, Qt::Key_A);
    QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    // A wheel notch is 120 units of angle delta, so -240 arrives as -2 notches.
    QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, -240), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    // At least three, since a mouse click is a press and a release and may give more than one
    // message. The relay has to keep their number and order.
    ASSERT_GE(viewInput.count(), 3);
    ASSERT_EQ(input.count(), viewInput.count());
    for (int i = 0; i < input.count(); ++i)
        EXPECT_EQ(input.at(i).at(0).toString(),
            viewInput.at(i).at(0).toString() + QStringLiteral("\acam7\a") + viewInput.at(i).at(1).toString());
    EXPECT_EQ(right.count(), 1);
    ASSERT_EQ(wheeled.count(), 1);
    EXPECT_EQ(wheeled.at(0).at(0).toInt(), -2);

    // The status line and the palettes.
    player->setStatusLineVisible(false);
    EXPECT_FALSE(child<QLabel>(*player, "label")->isVisible());
    EXPECT_FALSE(child<QLineEdit>(*player, "name")->isVisible());
    EXPECT_FALSE(volumeButton->isVisible());
    player->setStatusLineVisible(true);
    EXPECT_TRUE(volumeButton->isVisible());
    EXPECT_FALSE(child<QPushButton>(*player, "autotrackingButton")->isVisible()) << "no configuration connection";
    QPalette red;
    red.setColor(QPalette::Window, QColor(200, 0, 0));
    // A tile uses only the palette of its own mode, so the playback palette leaves this live tile
    // as it was.
    player->setPlaybackPalette(red);
    EXPECT_NE(player->palette().color(QPalette::Window), QColor(200, 0, 0)) << "a live tile";
    player->setLivePalette(red);
    EXPECT_EQ(player->palette().color(QPalette::Window), QColor(200, 0, 0));
    // The popup takes the window colour with an alpha of 200 out of 255, in all three groups, so
    // it looks the same when the window loses the focus.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        EXPECT_EQ(popup->palette().color(group, QPalette::Window), QColor(200, 0, 0, 200));
    m_mapping.defineMapping({ { QStringLiteral("cam7"), QStringLiteral("Gate") } });
    EXPECT_EQ(child<QLineEdit>(*player, "name")->text(), QStringLiteral("Gate"));
}

// Every operation of a tile without its children does nothing.
void exerciseInertTile(VideoPlayer& tile, StreamMapping& mapping)
{
    // The caller has to check the tile pointer first. A crash in one of these calls is the failure
    // looked for; the values are compared only at the end.
    tile.play();
    tile.pause();
    tile.standBy();
    tile.updateTime();
    tile.setSpeed(200);
    tile.positionAbsolute(NTPTimestamp::fromCurrentTime());
    tile.setRange(true, 1, 2);
    tile.interpretBreaks(false);
    tile.stepForward();
    tile.stepBackward();
    tile.showTextOverlay(QStringLiteral("*"));
    tile.hideTextOverlay(QStringLiteral("*"));
    tile.setMuted(true);
    tile.setStatusLineVisible(true);
    tile.setLivePalette(QPalette());
    tile.setPlaybackPalette(QPalette());
    tile.setBackgroundColor(Qt::red);
    tile.setStandByColor(Qt::red);
    tile.followPresentationGroup();
    tile.adjustCamera(QStringLiteral("MOVE stop"));
    tile.onEscape();
    tile.restart();
    double begin = 0;
    double end = 0;
    tile.getStreamInfo(&begin, &end);
    // The stream id is stored even without children, which the check of streamId() shows. The
    // mapping change after it reaches the tile as well and must not touch a missing name field.
    tile.setStream(QStringLiteral("cam8(S)"), QStringLiteral("Dlg2"), false);
    mapping.defineMapping({});
    tile.stop();
    EXPECT_EQ(tile.streamId(), QStringLiteral("cam8(S)"));
    // Mode 2 is neither the live mode 0 nor the recorded mode 1, although the id ends in (S).
    EXPECT_EQ(tile.mode(), 2);
    EXPECT_EQ(tile.controller(), nullptr);
    EXPECT_EQ(tile.volumePopup(), nullptr);
    EXPECT_EQ(tile.estimateVideoSize(), QSize());
    EXPECT_EQ(tile.currentPosition(), NTPTimestamp());
}

// The tile made inside the event loop, as the workstation makes it; the loop's exit code, 7 when
// nothing ended it within the time.
int runLoopBuildingTile(std::unique_ptr<VideoPlayer>* player, StreamMapping* mapping, int timeoutMs)
{
    // A quit of the application ends the running loops of the thread with code 0, so 0 and 7 tell
    // a quit from a timeout.
    QEventLoop loop;
    // The zero timer fires only once the loop runs. A quit asked for before that would have no
    // loop to end.
    QTimer::singleShot(0, &loop, [&] {
        *player = std::make_unique<VideoPlayer>(QStringLiteral("cam7"), QStringLiteral("Dlg"), QStringLiteral("P"),
            false, mapping);
    });
    // The loop is the context object of the timer, so a timer still pending when the function
    // returns is dropped with it and cannot call into a destroyed loop.
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(7); });
    return loop.exec();
}

// The application quits when the form cannot be opened; the tile stays without children.
TEST_F(VideoPlayerTest, WithoutItsFormTheApplicationQuits)
{
    const auto installation = PanelForms::installation(QStringLiteral("videoplayer.ui"));
    LogCapture log;
    std::unique_ptr<VideoPlayer> player;
    // The long limit costs nothing when the test passes, since the quit ends the loop early.
    EXPECT_EQ(runLoopBuildingTile(&player, &m_mapping, 10000), 0) << "quit";
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("/data/ui/videoplayer.ui: ")));
    // Not even a partly built set of children may remain, as the operations called next rely on
    // finding none.
    EXPECT_TRUE(player->findChildren<QObject*>().isEmpty());
    exerciseInertTile(*player, m_mapping);
}

// A form that lacks one of the children: a critical line naming it, an inert tile, no quit.
TEST_F(VideoPlayerTest, AFormWithoutAChildLeavesTheTileInert)
{
    const auto installation = PanelForms::installation();
    // The form still loads, but its line edit now has another name, so the lookup of "position"
    // fails and not the opening of the file.
    ASSERT_TRUE(PanelForms::editForm(*installation, QStringLiteral("videoplayer.ui"), "name=\"position\"",
        "name=\"clock\""));
    LogCapture log;
    std::unique_ptr<VideoPlayer> player;
    // This loop runs its full 1000 ms when the test passes, so the limit is short; a quit within
    // that time would give 0.
    EXPECT_EQ(runLoopBuildingTile(&player, &m_mapping, 1000), 7) << "no quit";
    ASSERT_NE(player, nullptr);
    const QStringList critical = log.messages(QtCriticalMsg);
    // One missing child gives exactly one line, and the tile does not go on to log follow-up
    // errors.
    ASSERT_EQ(critical.size(), 1) << qPrintable(critical.join('\n'));
    EXPECT_TRUE(critical.front().endsWith(QStringLiteral("VideoPlayer: the form has no QLineEdit named \"position\"")));
    // The form itself was loaded here, so the tile may have other children; it is the volume popup
    // that must not have been made.
    EXPECT_EQ(player->findChildren<VolumeControl*>().size(), 0);
    exerciseInertTile(*player, m_mapping);
}

} // namespace
