// Private header: only this library and its tests include it.
#pragma once

#include "blinktimer.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QTimer>

// The palette with a solid Base brush of the colour in the Active and Inactive groups: the tint of
// the colour widgets.
inline QPalette withBaseColour(QPalette palette, const QColor& colour)
{
    palette.setBrush(QPalette::Active, QPalette::Base, QBrush(colour));
    palette.setBrush(QPalette::Inactive, QPalette::Base, QBrush(colour));
    return palette;
}

// Connects or disconnects the widget's update to the shared blink timer. One connection however
// often it is asked for: two would give two updates per tick, which cancel.
template <typename Widget>
void followBlinkTimer(Widget* widget, void (Widget::*update)(), bool follow)
{
    QTimer* timer = BlinkTimer::getInstance();
    if (follow)
        QObject::connect(timer, &QTimer::timeout, widget, update, Qt::UniqueConnection);
    else
        QObject::disconnect(timer, &QTimer::timeout, widget, update);
}
