// The colour and blink widgets under the Fusion style, with the shared blink timer started by the
// test as the workstation starts it.
#include "widgets/blinktimer.h"
#include "widgets/colorbutton.h"
#include "widgets/colorcombobox.h"
#include "widgets/colorlineedit.h"
#include "widgets/plaintextedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

namespace {

// Gives each test the same style and a blink timer of its own. The widgets are locals of the test
// bodies and are gone before the timer is destroyed.
class ColorWidgetsTest : public ::testing::Test
{
protected:
    void SetUp() override { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    // The timer is shared by the whole process. Without this a later test would find it running,
    // and a widget could blink before the test asks for a tick.
    void TearDown() override { BlinkTimer::destroy(); }

    // Starts the shared timer and returns once one more tick has been handled by every widget
    // connected before the spy.
    static void tick()
    {
        // A timer that already runs is not started again, since that would begin its interval
        // anew.
        QTimer* timer = BlinkTimer::getInstance();
        if (!timer->isActive())
            timer->start(5);
        // Directly connected slots run in the order of connection, and the spy is made anew in
        // each call, so it comes after the widgets that blink already. When it sees the tick, they
        // have handled it. The tests process no events between two calls, so each call counts as
        // one change of phase.
        QSignalSpy spy(timer, &QTimer::timeout);
        ASSERT_TRUE(spy.wait(2000));
    }
};

const QString kIdle = QStringLiteral("disableIdle");
const QString kNotSelected = QStringLiteral("disableNotSelected");

// One call of setEnabledForReason() and the state it must leave. With enable false the reason is
// added, with true it is removed, and the button is enabled when no reason is left.
struct ReasonStep
{
    bool enable;
    const QString* reason;
    bool enabledAfter;
};

// The steps act on one button and build on each other. After the first two, both reasons are held;
// removing kIdle leaves kNotSelected, adding that again changes nothing, and a single removal then
// enables the button.
const ReasonStep kReasonSteps[] = {
    { false, &kIdle, false },
    { false, &kNotSelected, false },
    { true, &kIdle, false },
    { false, &kNotSelected, false }, // the same reason twice is one reason
    { true, &kNotSelected, true },
    { true, &kIdle, true }, // never added: an empty set stays enabled
    { false, &kIdle, false },
    { true, &kIdle, true },
};

TEST_F(ColorWidgetsTest, ButtonIsEnabledOnlyWithoutReasons)
{
    // One button for the whole table, because the reasons collected by earlier steps are what the
    // later ones test.
    ColorButton button(nullptr);
    for (const ReasonStep& step : kReasonSteps) {
        button.setEnabledForReason(step.enable, *step.reason);
        EXPECT_EQ(button.isEnabled(), step.enabledAfter) << step.enable << " " << qPrintable(*step.reason);
    }
}

TEST_F(ColorWidgetsTest, DisablingACheckedButtonUnchecksItAndReportsTwice)
{
    ColorButton button(nullptr);
    // Needed first: a button that is not checkable ignores setChecked(true). The connections
    // follow after it, so the initial toggled(1) is not recorded.
    button.setCheckable(true);
    button.setChecked(true);
    QStringList order;
    QObject::connect(&button, &QPushButton::toggled, [&order](bool on) { order << QStringLiteral("toggled(%1)").arg(on); });
    QObject::connect(&button, &QPushButton::clicked, [&order](bool on) { order << QStringLiteral("clicked(%1)").arg(on); });
    button.setEnabledForReason(false, kIdle);
    EXPECT_FALSE(button.isChecked());
    EXPECT_FALSE(button.isEnabled());
    // Switching a button off in code emits toggled once and no clicked. The clicked and the second
    // toggled come on top of that, and listeners see them in this order.
    EXPECT_EQ(order, QStringList({ "toggled(0)", "clicked(0)", "toggled(0)" }));

    order.clear();
    button.setEnabledForReason(true, kIdle);
    // The reason was removed just before, so this really disables the button again; with nothing
    // to uncheck it must stay silent.
    button.setEnabledForReason(false, kIdle); // unchecked now
    EXPECT_TRUE(order.isEmpty()) << qPrintable(order.join(' '));
}

TEST_F(ColorWidgetsTest, ButtonColoursAndBlinking)
{
    ColorButton button(nullptr);
    // With an argument the colour setters only store; without one they put the stored colour into
    // the style sheet.
    button.setBlinkColor(QColor(255, 255, 0));
    button.setAirtimeColor(QColor(255, 0, 0));
    button.setDeniedColor(QColor(0, 0, 255));
    button.setOverrideColor(QColor(0, 128, 0));
    button.setDeniedColor();
    EXPECT_EQ(button.styleSheet(), QStringLiteral("background-color: #0000ff;"));
    button.setOverrideColor();
    EXPECT_EQ(button.styleSheet(), QStringLiteral("background-color: #008000;"));
    button.restoreColor();
    EXPECT_TRUE(button.styleSheet().isEmpty());

    // A button blinking before the timer runs shows no change.
    button.blink(true);
    EXPECT_TRUE(button.isBlinking());
    // Runs the event loop for a moment, so a timer started by blink() itself would have shown its
    // colour.
    QTest::qWait(20);
    EXPECT_TRUE(button.styleSheet().isEmpty());

    tick();
    EXPECT_EQ(button.styleSheet(), QStringLiteral("background-color: #ffff00;"));
    tick();
    EXPECT_TRUE(button.styleSheet().isEmpty());
    // A slot's colour holds until the next tick, which clears it.
    button.setAirtimeColor();
    EXPECT_EQ(button.styleSheet(), QStringLiteral("background-color: #ff0000;"));
    tick();
    EXPECT_TRUE(button.styleSheet().isEmpty());
    // A second blink(true) keeps one connection: the phase still changes at every tick.
    button.blink(true);
    // With two connections one tick would switch the colour on and off again and the sheet would
    // be empty here.
    tick();
    EXPECT_EQ(button.styleSheet(), QStringLiteral("background-color: #ffff00;"));
    // Stopping clears the colour at once, in the middle of the lit phase; the tick after it shows
    // that the button no longer follows the timer.
    button.blink(false);
    EXPECT_FALSE(button.isBlinking());
    EXPECT_TRUE(button.styleSheet().isEmpty());
    tick();
    EXPECT_TRUE(button.styleSheet().isEmpty());
}

TEST_F(ColorWidgetsTest, SwapMovesBlinkingColoursAndStatesButNotReasons)
{
    ColorButton first(nullptr);
    ColorButton second(nullptr);
    first.setCheckable(true);
    second.setCheckable(true);
    first.setBlinkColor(QColor(255, 255, 0));
    second.setBlinkColor(QColor(0, 255, 255));
    first.setChecked(true);
    // This makes the two buttons differ in everything the swap touches: one is checked, enabled
    // and blinking, the other unchecked and disabled for a reason.
    second.setEnabledForReason(false, kNotSelected);
    first.blink(true);
    tick();
    ASSERT_EQ(first.styleSheet(), QStringLiteral("background-color: #ffff00;"));

    first.swap(second);
    EXPECT_FALSE(first.isBlinking());
    EXPECT_TRUE(second.isBlinking());
    EXPECT_TRUE(first.styleSheet().isEmpty());
    EXPECT_EQ(second.styleSheet(), QStringLiteral("background-color: #ffff00;"));
    // The enabled state has moved without its reason: the first is disabled with no reason held,
    // the second enabled while it still holds kNotSelected.
    EXPECT_FALSE(first.isEnabled());
    EXPECT_TRUE(second.isEnabled());
    EXPECT_TRUE(second.isChecked());
    tick();
    EXPECT_TRUE(first.styleSheet().isEmpty());
    EXPECT_TRUE(second.styleSheet().isEmpty());
    // The first tick after the swap ended the lit phase, this one starts the next. Yellow instead
    // of the second button's own cyan shows that the stored colour went along.
    tick();
    EXPECT_TRUE(first.styleSheet().isEmpty());
    EXPECT_EQ(second.styleSheet(), QStringLiteral("background-color: #ffff00;")) << "the blink colour moved";
    // The reasons stayed: the first has none, so one enable brings it back.
    first.setEnabledForReason(true, QStringLiteral("other"));
    EXPECT_TRUE(first.isEnabled());
    second.setEnabledForReason(true, kNotSelected);
    EXPECT_TRUE(second.isEnabled());

    // Two blinking buttons still blink after a swap.
    first.blink(true);
    first.swap(second);
    ASSERT_TRUE(first.isBlinking() && second.isBlinking());
    // Both are brought to the unlit phase, as one of them may be lit from before the swap. They
    // keep blinking, so the next tick lights both together.
    first.restoreColor();
    second.restoreColor();
    tick();
    EXPECT_FALSE(first.styleSheet().isEmpty());
    EXPECT_FALSE(second.styleSheet().isEmpty());
    tick();
    EXPECT_TRUE(first.styleSheet().isEmpty());
    EXPECT_TRUE(second.styleSheet().isEmpty());
}

TEST_F(ColorWidgetsTest, LineEditBlinksItsBase)
{
    ColorLineEdit edit(nullptr);
    // A copy taken before the first change, the reference for checking that blinking leaves
    // nothing behind in the palette.
    const QPalette normal = edit.palette();
    edit.setBlinkColor(QColor(255, 0, 255));
    edit.blink(true);
    // The repeated call must not connect twice, or each tick would light the base and restore it
    // again.
    edit.blink(true);
    EXPECT_TRUE(edit.isBlinking());
    tick();
    EXPECT_EQ(edit.palette().color(QPalette::Active, QPalette::Base), QColor(255, 0, 255));
    EXPECT_EQ(edit.palette().color(QPalette::Inactive, QPalette::Base), QColor(255, 0, 255));
    // The disabled group keeps its colour; only the active and inactive groups are tinted.
    EXPECT_EQ(edit.palette().color(QPalette::Disabled, QPalette::Base), normal.color(QPalette::Disabled, QPalette::Base));
    tick();
    EXPECT_TRUE(edit.palette() == normal);
    tick();
    edit.blink(false);
    EXPECT_FALSE(edit.isBlinking());
    EXPECT_TRUE(edit.palette() == normal);
    tick();
    EXPECT_TRUE(edit.palette() == normal);
}

// Sends one wheel step to the middle of the widget and returns after it has been handled. The
// delta is in eighths of a degree, so 120 is one notch of a usual wheel and a negative value turns
// it towards the user.
void sendWheel(QWidget* widget, int delta)
{
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(centre, widget->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

TEST_F(ColorWidgetsTest, TheWheelChangesNeitherSelectionNorText)
{
    ColorComboBox box(nullptr);
    box.addItems({ QStringLiteral("Kanal 1"), QStringLiteral("Kanal 2"), QStringLiteral("Kanal 3") });
    // The middle entry leaves room for a change in both directions.
    box.setCurrentIndex(1);
    box.resize(200, 50);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    sendWheel(&box, -120);
    sendWheel(&box, 240);
    // The overlay lies on top of the box and gets wheel events of its own, so it is tested
    // separately.
    sendWheel(box.overlay(), -120);
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(box.overlay()->toPlainText(), QStringLiteral("Kanal 2"));

    PlainTextEdit text(nullptr);
    // Twelve lines do not fit into a height of 40 pixels, so there is something to scroll and a
    // value of 0 means that the wheel was ignored.
    text.setPlainText(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl"));
    text.resize(100, 40);
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    sendWheel(&text, -360);
    EXPECT_EQ(text.verticalScrollBar()->value(), 0);
}

// Rows of the rectangle that hold a dark pixel (every channel below 100), counted as runs.
int darkRuns(const QImage& image, const QRect& rect)
{
    int runs = 0;
    // A run is counted where it begins: rows light, dark, dark, light, dark give 2. A fully light
    // row inside a line of text would split it into two runs.
    bool inRun = false;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        bool dark = false;
        for (int x = rect.left(); x <= rect.right() && !dark; ++x)
        {
            const QRgb pixel = image.pixel(x, y);
            dark = qRed(pixel) < 100 && qGreen(pixel) < 100 && qBlue(pixel) < 100;
        }
        if (dark && !inRun)
            ++runs;
        inRun = dark;
    }
    return runs;
}

int pixelsOf(const QImage& image, const QRect& rect, QRgb colour)
{
    // Compares red, green and blue exactly and ignores alpha, so blended pixels at the edge of a
    // letter do not count. The rectangle must lie within the image.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return count;
}

TEST_F(ColorWidgetsTest, ComboBoxShowsTwoLinesAndTintsOnlyTheOverlayBase)
{
    ColorComboBox box(nullptr);
    // Taken before a colour is set; restoreColor() has to bring the overlay back to exactly this
    // palette.
    const QPalette construction = box.palette();
    box.addItem(QStringLiteral("Kanal\n Nord"));
    box.addItem(QStringLiteral("Süd"));
    box.setFixedSize(220, 56);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.overlay()->toPlainText(), QStringLiteral("Kanal\n Nord"));
    EXPECT_EQ(box.overlay()->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(box.isEditable());

    const QRgb red = qRgb(255, 0, 0);
    box.setTrafficColor(QColor(red));
    EXPECT_NE(box.overlay()->palette().color(QPalette::Base), QColor(red)) << "storing does not tint";
    box.setTrafficColor();
    EXPECT_EQ(box.overlay()->palette().color(QPalette::Active, QPalette::Base), QColor(red));
    EXPECT_EQ(box.palette().color(QPalette::Active, QPalette::Base), construction.color(QPalette::Active, QPalette::Base));

    QApplication::processEvents();
    // A fixed format makes the pixel values comparable. The positions used below are widget
    // coordinates, which match the image at a device pixel ratio of 1.
    const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect overlay = box.overlay()->geometry();
    // Fatal, because the pixel functions below read and write at the overlay's coordinates without
    // a check of their own.
    ASSERT_TRUE(box.rect().contains(overlay));
    // A third leaves room for text and frame: an overlay of 210 by 48 would need more than 3360
    // red pixels.
    EXPECT_GT(pixelsOf(shot, overlay, red), overlay.width() * overlay.height() / 3) << "the overlay's base is red";
    // The overlay is painted white in a copy, so red that is still found must lie outside it; the
    // shot itself is needed for the text below.
    QImage outside = shot;
    for (int y = overlay.top(); y <= overlay.bottom(); ++y)
        for (int x = overlay.left(); x <= overlay.right(); ++x)
            outside.setPixel(x, y, qRgb(255, 255, 255));
    EXPECT_EQ(pixelsOf(outside, outside.rect(), red), 0) << "red outside the overlay";
    // Inside the frame: the lines of text are the only dark rows.
    EXPECT_EQ(darkRuns(shot, overlay.adjusted(3, 3, -3, -3)), 2) << "two lines of text";

    box.setEwColor(QColor(0, 0, 255));
    box.setEwColor();
    // The second colour replaces the first tint without a restoreColor() in between.
    EXPECT_EQ(box.overlay()->palette().color(QPalette::Inactive, QPalette::Base), QColor(0, 0, 255));
    box.restoreColor();
    EXPECT_TRUE(box.overlay()->palette() == construction);
}

TEST_F(ColorWidgetsTest, ComboBoxSwapKeepsTheOverlays)
{
    ColorComboBox first(nullptr);
    ColorComboBox second(nullptr);
    // Both lists have three entries, so an index taken over from the other box is valid.
    first.addItems({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
    second.addItems({ QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z") });
    first.setCurrentIndex(1);
    second.setCurrentIndex(2);
    second.setEnabled(false);
    // Stored but not applied, so the swap has to move the stored value and not just a visible
    // tint.
    first.setTrafficColor(QColor(255, 0, 0));
    PlainTextEdit* firstOverlay = first.overlay();
    first.swap(second);
    EXPECT_EQ(first.overlay(), firstOverlay);
    EXPECT_EQ(first.currentIndex(), 2);
    EXPECT_EQ(second.currentIndex(), 1);
    EXPECT_FALSE(first.isEnabled());
    EXPECT_TRUE(second.isEnabled());
    // Applies the colour stored in the second box, which now is the red given to the first; the
    // first box then applies the second's former one, which is not red.
    second.setTrafficColor();
    EXPECT_EQ(second.overlay()->palette().color(QPalette::Base), QColor(255, 0, 0));
    first.setTrafficColor();
    EXPECT_NE(first.overlay()->palette().color(QPalette::Base), QColor(255, 0, 0));
}

} // namespace
