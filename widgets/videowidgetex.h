#pragma once

#include "videopresentation/VideoWidget.h"

#include <QPoint>
#include <QPointF>
#include <QSize>

class QGestureEvent;

// The video view of the workstation's video tiles: a VideoWidget that turns the operator's input
// into signals. A left click is reported 300 ms after its press unless a double click or a pinch
// came in between; a middle-button drag and a two-finger pinch steer a camera (joystickMove,
// joystickMoveScale, joystickStop); every mouse and key event is also reported as text (input).
// GUI thread only.
class VideoWidgetEx : public VideoWidget
{
    Q_OBJECT

public:
    VideoWidgetEx(VideoWidget::DEINTERLACING_MODE mode, ZOP_PAINT_ENGINE engine, QWidget* parent = nullptr);
    // Deinterlacing and paint engine from the running application's own settings file
    // ("General/interlacingMode", "General/videoRenderEngine"): the tile a form names.
    explicit VideoWidgetEx(QWidget* parent = nullptr);
    ~VideoWidgetEx() override;

    void setBackgroundColor(const QColor& colour);
    // The largest 4:3 size inside the widget.
    QSize estimateVideoSize() const;
    int estimateVideoArea() const;
    // The single-click and double-click windows (300 ms each).
    void setClickIntervals(int singleClickMs, int doubleClickMs);

signals:
    void clicked(const QPoint& pos);
    void wheeled(int delta);
    void doubleClicked();
    void rightClicked();
    void joystickStop();
    void joystickMove(const QPoint& offset);
    void joystickMoveScale(const QPoint& offset, double zoom);
    void input(const QString& type, const QString& arguments);
    // Declared for receivers; never emitted.
    void scaled(double scaleFactor);

public slots:
    void enableGrabFocusOnMouseMove();
    void disableGrabFocusOnMouseMove();
    void onSingleClickFalse();
    void onDoubleClickEnd();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void gestureEvent(QGestureEvent* event);
    void emitButtonInput(const QString& type, const QMouseEvent* event);

    qint32 m_dragStartX = 0;
    qint32 m_dragStartY = 0;
    QPoint m_clickPosition; // also the last joystick offset sent during a drag
    QPointF m_pinchStartCentre;
    bool m_dragging = false;
    bool m_singleClickPending = false;
    bool m_doubleClickActive = false;
    bool m_grabFocusOnMouseMove = true;
    bool m_pinchActive = false;
    QPoint m_pinchOffset;
    double m_scaleFactor = 1.0;
    int m_singleClickMs = 300;
    int m_doubleClickMs = 300;
};
