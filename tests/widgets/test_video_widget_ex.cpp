// The video view's operator input, driven by QTest and posted toolkit events: clicks kept apart
// from double clicks, the wheel, the middle-button joystick, key texts and a two-finger pinch.
#include "widgets/videowidgetex.h"

#include "videopresentation/ZOPWidget.h"

#include "TestInstallation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTouchDevice>
#include <QWheelEvent>

#include <memory>

namespace {

// The workstation's settings file of this process, written before the first widget reads it.
class SettingsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The installation must exist before the file is written into it, and it stays alive for
        // the whole run because widgets are built in every test.
        m_installation = std::make_unique<TestInstallation>();
        ASSERT_TRUE(m_installation->writeConfigurationFile(QCoreApplication::applicationName() + QStringLiteral(".conf"),
            "[VideoWindows]\nvideoStandByColor=#102030\n"));
    }
    void TearDown() override { m_installation.reset(); }

private:
    std::unique_ptr<TestInstallation> m_installation;
};

// Registration has to happen before the tests start, which this static initialiser ensures.
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// Short windows keep the tests quick: settle() waits 4 * 40 = 160 ms, longer than both windows one
// after the other.
constexpr int kClickMs = 40;

class VideoWidgetExTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_widget = std::make_unique<VideoWidgetEx>(ZOL_Streaming::DEINTERLACING_NONE, ZOP_PAINT_ENGINE_OPENGL);
        m_widget->setClickIntervals(kClickMs, kClickMs);
        m_widget->resize(800, 600);
    }

    // Joins the first two arguments of each recorded signal as "type|text", for example
    // "KeyPressed|a", so order and content are compared in one list.
    QStringList inputs(const QSignalSpy& spy) const
    {
        QStringList lines;
        for (const QList<QVariant>& args : spy)
            lines << args.at(0).toString() + QLatin1Char('|') + args.at(1).toString();
        return lines;
    }

    // Delivers the event synchronously, so its direct effects can be checked on return. button is
    // the one that caused the event and buttons those held afterwards: a left release passes
    // LeftButton and NoButton, a drag passes NoButton and the held button.
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, m_widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(m_widget.get(), &event);
    }

    // Lets every click timer run out.
    static void settle() { QTest::qWait(4 * kClickMs); }

    std::unique_ptr<VideoWidgetEx> m_widget;
};

TEST_F(VideoWidgetExTest, ConstructionFollowsTheWorkstationSettings)
{
    const auto* surface = m_widget->findChild<ZOPWidget*>();
    ASSERT_NE(surface, nullptr);
    // The videoStandByColor from the settings file arrives as the surface's back colour, not as
    // its standby colour. The mask leaves the top byte out of the comparison.
    EXPECT_EQ(surface->getBackColor() & 0xffffff, 0x102030u);
    EXPECT_EQ(surface->getStandbyColor() & 0xffffff, 0x0000ffu);
    EXPECT_TRUE(m_widget->hasMouseTracking());
    EXPECT_TRUE(surface->hasMouseTracking());
    EXPECT_EQ(m_widget->focusPolicy(), Qt::WheelFocus);
    EXPECT_TRUE(m_widget->autoFillBackground());
    EXPECT_EQ(m_widget->sizeHint(), QSize(704, 576));
    m_widget->setBackgroundColor(QColor(1, 2, 3));
    EXPECT_EQ(surface->getBackColor() & 0xffffff, 0x010203u);
}

TEST_F(VideoWidgetExTest, ASingleClickIsReportedAfterItsWindow)
{
    QSignalSpy input(m_widget.get(), &VideoWidgetEx::input);
    QSignalSpy clicked(m_widget.get(), &VideoWidgetEx::clicked);
    QTest::mouseClick(m_widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    // The text holds the button and the buttons still held as numbers: left is 1, so a press gives
    // "1 1" and the release "1 0".
    EXPECT_EQ(inputs(input), QStringList({ "MouseButtonPressed|1 1", "MouseButtonReleased|1 0" }));
    EXPECT_EQ(clicked.count(), 0) << "not before its window ends";
    ASSERT_TRUE(clicked.wait(2000));
    EXPECT_EQ(clicked.at(0).at(0).toPoint(), QPoint(10, 20));
    // Waiting on after the first report shows that the click is not reported a second time.
    settle();
    EXPECT_EQ(clicked.count(), 1);

    // Right clicks are reported at once, never as clicks.
    QSignalSpy right(m_widget.get(), &VideoWidgetEx::rightClicked);
    QTest::mouseClick(m_widget.get(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(right.count(), 1);
    settle();
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(VideoWidgetExTest, ADoubleClickIsNoClick)
{
    QSignalSpy input(m_widget.get(), &VideoWidgetEx::input);
    QSignalSpy clicked(m_widget.get(), &VideoWidgetEx::clicked);
    QSignalSpy doubleClicked(m_widget.get(), &VideoWidgetEx::doubleClicked);
    // The toolkit's order for a double click.
    const QPoint at(30, 40);
    // The second press of a double click arrives as MouseButtonDblClick, so only one
    // MouseButtonPress is sent.
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(doubleClicked.count(), 1);
    // Four events give six reports, because the double-click event alone accounts for three:
    // pressed, double clicked, pressed.
    EXPECT_EQ(inputs(input),
        QStringList({ "MouseButtonPressed|1 1", "MouseButtonReleased|1 0", "MouseButtonPressed|1 1",
            "MouseButtonDoubleClicked|1 1", "MouseButtonPressed|1 1", "MouseButtonReleased|1 0" }));
    settle();
    EXPECT_EQ(clicked.count(), 0);

    // After the window a click counts again.
    QTest::mouseClick(m_widget.get(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
    EXPECT_EQ(clicked.count(), 1);
}

// With the workstation's own windows (300 ms each): a double click is never followed by a click,
// and a click is reported no sooner than its window allows.
TEST(VideoWidgetExDefaults, ClicksAndDoubleClicksKeptApartWith300msWindows)
{
    // Built without the fixture, so setClickIntervals is not called and the widget's own windows
    // apply.
    VideoWidgetEx widget(ZOL_Streaming::DEINTERLACING_NONE, ZOP_PAINT_ENGINE_OPENGL);
    widget.resize(800, 600);
    QSignalSpy clicked(&widget, &VideoWidgetEx::clicked);
    QSignalSpy doubleClicked(&widget, &VideoWidgetEx::doubleClicked);
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        const QPoint at(30, 40);
        QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(doubleClicked.count(), 1);
    // Three times the 300 ms window, so a late click would have shown up.
    QTest::qWait(900);
    EXPECT_EQ(clicked.count(), 0);

    QElapsedTimer clock;
    // Started before the click, so the measured time cannot come out shorter than the real wait.
    // The bound of 290 below leaves 10 ms of timer tolerance under the 300 ms window.
    clock.start();
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    QTest::qWait(150);
    EXPECT_EQ(clicked.count(), 0) << "not within the first half of the window";
    ASSERT_TRUE(clicked.wait(2000));
    EXPECT_GE(clock.elapsed(), 290);
}

struct WheelCase
{
    QPoint angle;
    // The marker lies outside the real results because 0 is one of them: a turn of 60 still emits
    // the signal, with 0 steps.
    int expected; // -1000: nothing
};

// One step is 120 units and the fraction is cut towards zero, so -119 gives 0 and -240 gives -2.
// All cases run on one widget: if the 60 and -119 were simply added up, the following 360 would
// become 301 and report 2 instead of 3. A purely horizontal turn emits nothing.
const WheelCase kWheels[] = {
    { { 0, 120 }, 1 },
    { { 0, -240 }, -2 },
    { { 0, 60 }, 0 },
    { { 0, -119 }, 0 },
    { { 0, 360 }, 3 },
    { { 120, 0 }, -1000 },
    { { -240, 0 }, -1000 },
};

TEST_F(VideoWidgetExTest, TheWheelReportsWholeVerticalSteps)
{
    for (const WheelCase& c : kWheels) {
        QSignalSpy wheeled(m_widget.get(), &VideoWidgetEx::wheeled);
        const QPointF at(50, 50);
        QWheelEvent event(at, m_widget->mapToGlobal(at.toPoint()), QPoint(), c.angle, Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_widget.get(), &event);
        if (c.expected == -1000) {
            EXPECT_EQ(wheeled.count(), 0) << c.angle.x();
        } else {
            ASSERT_EQ(wheeled.count(), 1) << c.angle.y();
            EXPECT_EQ(wheeled.at(0).at(0).toInt(), c.expected) << c.angle.y();
        }
    }
}

TEST_F(VideoWidgetExTest, AMiddleDragSteersTheJoystickInPercentOfTheVideoWidth)
{
    QSignalSpy move(m_widget.get(), &VideoWidgetEx::joystickMove);
    QSignalSpy stop(m_widget.get(), &VideoWidgetEx::joystickStop);
    QSignalSpy input(m_widget.get(), &VideoWidgetEx::input);
    // The percentages below rest on this width: 40 pixels of 800 are 5.
    ASSERT_EQ(m_widget->estimateVideoSize().width(), 800);
    send(QEvent::MouseButtonPress, QPoint(100, 100), Qt::MiddleButton, Qt::MiddleButton);
    send(QEvent::MouseMove, QPoint(140, 100), Qt::NoButton, Qt::MiddleButton);
    send(QEvent::MouseMove, QPoint(141, 100), Qt::NoButton, Qt::MiddleButton); // 5.125: still 5
    send(QEvent::MouseMove, QPoint(143, 101), Qt::NoButton, Qt::MiddleButton); // 5.375, 0.125
    // Three moves but one signal, since all three round to (5, 0) and an unchanged value is not
    // sent again.
    ASSERT_EQ(move.count(), 1);
    EXPECT_EQ(move.at(0).at(0).toPoint(), QPoint(5, 0));
    // Offsets count from the press at (100, 100), not from the previous move: -4 / 800 is -0.5 %
    // and -20 / 800 is -2.5 %, which round to -1 and -3.
    send(QEvent::MouseMove, QPoint(96, 80), Qt::NoButton, Qt::MiddleButton); // -0.5, -2.5: away from zero
    ASSERT_EQ(move.count(), 2);
    EXPECT_EQ(move.at(1).at(0).toPoint(), QPoint(-1, -3));
    EXPECT_EQ(stop.count(), 0);
    send(QEvent::MouseButtonRelease, QPoint(96, 80), Qt::MiddleButton, Qt::NoButton);
    EXPECT_EQ(stop.count(), 1);
    send(QEvent::MouseMove, QPoint(300, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(move.count(), 2) << "no drag after the release";

    const QStringList lines = inputs(input);
    EXPECT_EQ(lines.first(), QStringLiteral("MouseButtonPressed|4 4"));
    // A move reports the global position first, then the local one. Mapping it here keeps the test
    // independent of where the window sits.
    const QPoint global = m_widget->mapToGlobal(QPoint(140, 100));
    EXPECT_EQ(lines.at(1), QStringLiteral("MouseMoved|%1 %2 140 100").arg(global.x()).arg(global.y()));
    EXPECT_TRUE(lines.contains(QStringLiteral("MouseButtonReleased|4 0")));
}

struct SizeCase
{
    QSize widget;
    QSize estimated;
};

// The tighter side decides: a height of 600 allows a width of 800, and a width of 800 allows a
// height of 600. The spare pixel of 801 is dropped. With a height of 0 the width alone counts,
// giving 100 * 3 / 4 = 75.
const SizeCase kSizes[] = {
    { { 1000, 600 }, { 800, 600 } },
    { { 800, 1000 }, { 800, 600 } },
    { { 800, 600 }, { 800, 600 } },
    { { 801, 600 }, { 800, 600 } },
    { { 100, 0 }, { 100, 75 } },
    { { 0, 0 }, { 0, 0 } },
};

TEST_F(VideoWidgetExTest, TheEstimatedVideoIsTheLargest4By3Inside)
{
    for (const SizeCase& c : kSizes) {
        m_widget->resize(c.widget);
        // Makes sure the widget really took the size, as the estimate is derived from it.
        ASSERT_EQ(m_widget->size(), c.widget);
        EXPECT_EQ(m_widget->estimateVideoSize(), c.estimated) << c.widget.width() << "x" << c.widget.height();
        EXPECT_EQ(m_widget->estimateVideoArea(), c.estimated.width() * c.estimated.height());
    }
}

TEST_F(VideoWidgetExTest, KeysAreReportedWithTheirTexts)
{
    QSignalSpy input(m_widget.get(), &VideoWidgetEx::input);
    QTest::keyClick(m_widget.get(), Qt::Key_A);
    QTest::keyClick(m_widget.get(), Qt::Key_5);
    // The blank after "KeyReleased" belongs to the reported text and must stay.
    EXPECT_EQ(inputs(input), QStringList({ "KeyPressed|a", "KeyReleased |a", "KeyPressed|5", "KeyReleased |5" }));
}

TEST_F(VideoWidgetExTest, APinchZoomsAndEndsWithAStop)
{
    m_widget->show();
    // The touch points are aimed at a window on screen, so the test goes no further until it is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_widget.get()));
    QTouchDevice* device = QTest::createTouchDevice();
    QSignalSpy scale(m_widget.get(), &VideoWidgetEx::joystickMoveScale);
    QSignalSpy stop(m_widget.get(), &VideoWidgetEx::joystickStop);
    QSignalSpy clicked(m_widget.get(), &VideoWidgetEx::clicked);

    // A click pending while the pinch runs is not reported.
    QTest::mouseClick(m_widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    const QPoint centre(400, 300);
    QWidget* w = m_widget.get();
    // Each touchEvent sequence is sent when its temporary object ends with the statement, so both
    // fingers must be set in one statement to form one event.
    QTest::touchEvent(w, device).press(0, centre - QPoint(100, 0), w).press(1, centre + QPoint(100, 0), w);
    QTest::touchEvent(w, device).move(0, centre - QPoint(150, 0), w).move(1, centre + QPoint(150, 0), w);
    QTest::touchEvent(w, device).release(0, centre - QPoint(150, 0), w).release(1, centre + QPoint(150, 0), w);
    QApplication::processEvents();
    // The number of intermediate reports is left open; only the last one is checked. The fingers
    // go from 200 to 300 pixels apart, a scale of 1.5, and their centre stays put, so the movement
    // is (0, 0).
    ASSERT_GE(scale.count(), 1);
    EXPECT_EQ(scale.last().at(0).toPoint(), QPoint(0, 0));
    EXPECT_DOUBLE_EQ(scale.last().at(1).toDouble(), 1.5);
    EXPECT_EQ(stop.count(), 1);
    // Outlasts the click window, so the click made before the pinch would have been reported by
    // now if it were still pending.
    settle();
    EXPECT_EQ(clicked.count(), 0);

    // A click after the pinch counts again.
    QTest::mouseClick(m_widget.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    settle();
    EXPECT_EQ(clicked.count(), 1);
}

} // namespace
