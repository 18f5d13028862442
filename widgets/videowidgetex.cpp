/*
 * Turns the mouse, wheel, key and pinch events of a video widget into signals for clicks,
 * joystick-like movement and textual input reports. A left press is not a click at once: a timer
 * decides later, and a double click or pinch in the meantime cancels it. Dragging with the middle
 * button and pinching give offsets in percent of the estimated picture width. m_clickPosition
 * serves two purposes, the place of a pending click and the last drag offset sent.
 */
#include "videowidgetex.h"

#include "workstationhelpers.h"

#include "Configuration.h"

#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPinchGesture>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

constexpr double kAspect = 1.3333333333333333;

int roundAway(double value)
{
    return int(std::lround(value));
}

// Both coordinates x 100 / width, rounded half away from zero.
QPoint percentOf(double dx, double dy, int width)
{
    // A widget without width yields no movement instead of a division by zero. Dividing both
    // coordinates by the width keeps the direction: (64, -32) at width 640 gives (10, -5).
    if (width <= 0)
        return QPoint();
    return QPoint(roundAway(dx * 100 / width), roundAway(dy * 100 / width));
}

std::unique_ptr<QSettings> applicationSettings()
{
    // Takes ownership of the settings object; in the callers below the temporary deletes it at the
    // end of the statement.
    return std::unique_ptr<QSettings>(Configuration::getConfigurationFromApplicationName());
}

// Case counts: "VerticalSmoothing" is no known word and means none.
VideoWidget::DEINTERLACING_MODE applicationDeinterlacing()
{
    return ZOL_Streaming::deinterlacingModeFromWord(
        applicationSettings()->value(QStringLiteral("General/interlacingMode"), QStringLiteral("none")).toString());
}

ZOP_PAINT_ENGINE applicationPaintEngine()
{
    const QString word =
        applicationSettings()->value(QStringLiteral("General/videoRenderEngine"), QStringLiteral("opengl")).toString();
    // Only the exact word "auto" selects the automatic engine; any other text, "Auto" included,
    // means OpenGL.
    return word == QLatin1String("auto") ? ZOP_PAINT_ENGINE_AUTO : ZOP_PAINT_ENGINE_OPENGL;
}

} // namespace

VideoWidgetEx::VideoWidgetEx(VideoWidget::DEINTERLACING_MODE mode, ZOP_PAINT_ENGINE engine, QWidget* parent)
    : VideoWidget(QColor(0, 0, 255), engine, parent, mode)
{
    setAutoFillBackground(true);
    // Replaces the blue handed to the base class with the configured standby colour.
    setBackColor(QColor(
        getSettings()->value(QStringLiteral("VideoWindows/videoStandByColor"), QStringLiteral("#0000FF")).toString()));
    setVideoWidgetMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
    // Without this Qt delivers no pinch gestures to event().
    grabGesture(Qt::PinchGesture);
}

VideoWidgetEx::VideoWidgetEx(QWidget* parent)
    : VideoWidgetEx(applicationDeinterlacing(), applicationPaintEngine(), parent)
{
}

VideoWidgetEx::~VideoWidgetEx() = default;

void VideoWidgetEx::setBackgroundColor(const QColor& colour)
{
    setBackColor(colour);
}

// The largest 4:3 area that fits the widget, worked out from the widget's size and not from the
// stream. 1000x600 is wider than 4:3 and gives 800x600; 800x800 is limited by its width and also
// gives 800x600. The height test avoids a division by zero.
QSize VideoWidgetEx::estimateVideoSize() const
{
    const int w = width();
    const int h = height();
    if (h > 0 && double(w) / h > kAspect)
        return QSize(int(h * kAspect), h);
    return QSize(w, int(w / kAspect));
}

int VideoWidgetEx::estimateVideoArea() const
{
    const QSize size = estimateVideoSize();
    return size.width() * size.height();
}

void VideoWidgetEx::setClickIntervals(int singleClickMs, int doubleClickMs)
{
    // Timers already running keep their old interval. The double-click time should outlast the
    // single-click time, see mouseDoubleClickEvent.
    m_singleClickMs = singleClickMs;
    m_doubleClickMs = doubleClickMs;
}

void VideoWidgetEx::enableGrabFocusOnMouseMove()
{
    m_grabFocusOnMouseMove = true;
}

void VideoWidgetEx::disableGrabFocusOnMouseMove()
{
    m_grabFocusOnMouseMove = false;
}

// Runs when the single-click time after a left press is over and decides whether that press was a
// click. The release plays no part, so a button still held down counts too.
void VideoWidgetEx::onSingleClickFalse()
{
    if (m_singleClickPending && !m_doubleClickActive && !m_pinchActive)
        emit clicked(m_clickPosition);
    m_singleClickPending = false;
    m_clickPosition = QPoint(0, 0);
}

void VideoWidgetEx::onDoubleClickEnd()
{
    m_doubleClickActive = false;
}

void VideoWidgetEx::emitButtonInput(const QString& type, const QMouseEvent* event)
{
    // The button concerned, then the mask of buttons held: pressing left alone gives "1 1" and
    // releasing it "1 0".
    emit input(type, QStringLiteral("%1 %2").arg(int(event->button())).arg(int(event->buttons())));
}

void VideoWidgetEx::mousePressEvent(QMouseEvent* event)
{
    switch (event->button()) {
    case Qt::LeftButton:
        m_singleClickPending = true;
        m_clickPosition = event->pos();
        // A pinch leaves this flag set even after it ends, which suppresses the click of a press
        // made before it. Only a new left press clears it.
        m_pinchActive = false;
        QTimer::singleShot(m_singleClickMs, this, &VideoWidgetEx::onSingleClickFalse);
        break;
    case Qt::RightButton:
        emit rightClicked();
        break;
    case Qt::MiddleButton:
        m_dragStartX = event->pos().x();
        m_dragStartY = event->pos().y();
        // Keeps moves and the release coming to this widget when the pointer leaves it during the
        // drag.
        grabMouse();
        m_dragging = true;
        break;
    default:
        break;
    }
    emitButtonInput(QStringLiteral("MouseButtonPressed"), event);
    VideoWidget::mousePressEvent(event);
}

void VideoWidgetEx::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_singleClickPending = false;
    // The press handling that the base class calls below run sets m_singleClickPending again and
    // starts new click timers. This flag keeps them from emitting clicked, provided it is still
    // set when they expire.
    m_doubleClickActive = true;
    emit doubleClicked();
    QTimer::singleShot(m_doubleClickMs, this, &VideoWidgetEx::onDoubleClickEnd);
    // The toolkit's handler takes a double click as a press: both calls run the press handling.
    VideoWidget::mouseDoubleClickEvent(event);
    emitButtonInput(QStringLiteral("MouseButtonDoubleClicked"), event);
    VideoWidget::mouseDoubleClickEvent(event);
}

void VideoWidgetEx::mouseReleaseEvent(QMouseEvent* event)
{
    // Ends the drag begun in mousePressEvent. Without releaseMouse this widget would go on
    // receiving all mouse input.
    if (event->button() == Qt::MiddleButton) {
        m_dragging = false;
        releaseMouse();
        emit joystickStop();
    }
    emitButtonInput(QStringLiteral("MouseButtonReleased"), event);
    VideoWidget::mouseReleaseEvent(event);
}

void VideoWidgetEx::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        const QPoint p = event->pos();
        // Measured from where the middle button went down, not from the previous move.
        const QPoint offset = percentOf(p.x() - m_dragStartX, p.y() - m_dragStartY, estimateVideoSize().width());
        // Sent only when the whole percentage changes. At a picture width of 640, 3 pixels round
        // to 0 and 4 pixels to 1.
        if (offset != m_clickPosition) {
            m_clickPosition = offset;
            emit joystickMove(offset);
        }
    }
    const QPointF screen = event->screenPos();
    const QPointF local = event->localPos();
    emit input(QStringLiteral("MouseMoved"),
        QStringLiteral("%1 %2 %3 %4")
            .arg(roundAway(screen.x()))
            .arg(roundAway(screen.y()))
            .arg(roundAway(local.x()))
            .arg(roundAway(local.y())));
    if (m_grabFocusOnMouseMove)
        setFocus(Qt::MouseFocusReason);
    VideoWidget::mouseMoveEvent(event);
}

void VideoWidgetEx::wheelEvent(QWheelEvent* event)
{
    // One wheel notch is 120 units, so -240 is reported as -2; a step smaller than a notch gives
    // 0.
    const QPoint delta = event->angleDelta();
    // The toolkit's orientation: horizontal when x outweighs y.
    if (qAbs(delta.x()) <= qAbs(delta.y()))
        emit wheeled(delta.y() / 120);
    VideoWidget::wheelEvent(event);
}

void VideoWidgetEx::keyPressEvent(QKeyEvent* event)
{
    emit input(QStringLiteral("KeyPressed"), event->text());
    VideoWidget::keyPressEvent(event);
}

void VideoWidgetEx::keyReleaseEvent(QKeyEvent* event)
{
    emit input(QStringLiteral("KeyReleased "), event->text());
    VideoWidget::keyReleaseEvent(event);
}

bool VideoWidgetEx::event(QEvent* event)
{
    // QWidget has no separate handler for gestures, so they are picked out here and reported as
    // handled.
    if (event->type() == QEvent::Gesture) {
        gestureEvent(static_cast<QGestureEvent*>(event));
        return true;
    }
    return VideoWidget::event(event);
}

// Turns a two-finger pinch into joystick movement with a scale. One event can emit twice: first
// the new scale with the previous offset, then the new offset with that scale.
void VideoWidgetEx::gestureEvent(QGestureEvent* event)
{
    auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
    if (!pinch)
        return;
    m_pinchActive = true;
    if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled) {
        qDebug("%s **************** pinch gesture stop", ZOL_CODE_POSITION);
        // Back to the neutral values, so that the next pinch does not start with the offset or
        // scale of this one.
        m_pinchStartCentre = QPointF(0, 0);
        m_pinchOffset = QPoint(0, 0);
        m_scaleFactor = 1.0;
        emit joystickStop();
        return;
    }
    if (pinch->state() == Qt::GestureStarted) {
        qDebug("%s **************** pinch gesture start", ZOL_CODE_POSITION);
        m_pinchStartCentre = pinch->centerPoint();
    }
    const QPinchGesture::ChangeFlags changes = pinch->changeFlags();
    if (changes & QPinchGesture::ScaleFactorChanged) {
        // The total factor since the gesture began, not the step since the last event.
        m_scaleFactor = pinch->totalScaleFactor();
        emit joystickMoveScale(m_pinchOffset, m_scaleFactor);
    }
    if (changes & QPinchGesture::CenterPointChanged) {
        const QPointF d = pinch->centerPoint() - m_pinchStartCentre;
        // The offset sent has the opposite sign to the finger movement: 64 pixels to the right at
        // a picture width of 640 give 10 here and -10 in the signal.
        const QPoint o = percentOf(roundAway(d.x()), roundAway(d.y()), estimateVideoSize().width());
        // Neither a zero offset nor a repeat of the last one is sent.
        if (o.isNull() || -o == m_pinchOffset)
            return;
        m_pinchOffset = -o;
        emit joystickMoveScale(m_pinchOffset, m_scaleFactor);
    }
}
