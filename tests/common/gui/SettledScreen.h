#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QScreen>
#include <QTest>
#include <QWidget>

// What the screen shows of widget once a repaint the caller asked for has settled (two equal reads
// after the first few), as RGB888; the last read when it never settles within a second.
inline QImage settledScreenOf(const QWidget& widget)
{
    QImage last;
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(25);
        const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
        const QImage now = QGuiApplication::primaryScreen()
                               ->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB888);
        if (i > 2 && now == last)
            return now;
        last = now;
    }
    return last;
}
