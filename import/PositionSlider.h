#pragma once

#include <QColor>
#include <QSlider>

// A slider that can mark a start and an end point (fractions of its width) with green strokes
// and join them with a line. GUI thread only.
class PositionSlider : public QSlider
{
    Q_OBJECT

public:
    explicit PositionSlider(QWidget* parent = nullptr);

    // Both marks unset, range and position 0.
    void reset();
    void setStartPoint(double point);
    void setEndPoint(double point);
    void drawArea();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_startPoint = 0.0;
    bool m_startSet = false;
    double m_endPoint = 0.0;
    bool m_endSet = false;
    QColor m_markColor { 0, 255, 0, 100 };
};
