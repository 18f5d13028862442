/*
 * Turns operator input on a camera picture into one-line text commands: clicks, drags and pinches
 * become MOVE lines, the wheel a ZOOM line. The functions share no state. In drags and pinches the
 * sign of the raw offset picks the direction word and the amount beside it is unsigned. pinch and
 * scale take a logarithm, so both return an empty text for a factor at or below kEpsilon.
 */
#include "streams/CameraCommands.h"

#include <algorithm>
#include <cmath>

namespace CameraCommands {

namespace {

const double kEpsilon = 1.1920928955078125e-07; // FLT_EPSILON

QString horizontal(int x, int amount)
{
    return x < 0 ? QStringLiteral("left %1").arg(amount) : QStringLiteral("right %1").arg(amount);
}

QString vertical(int y, int amount)
{
    return y < 0 ? QStringLiteral("up %1").arg(amount) : QStringLiteral("down %1").arg(amount);
}

// As QString::arg(double) prints with its defaults: %g, six significant digits.
QString number(double value)
{
    return QStringLiteral("%1").arg(value);
}

} // namespace

QString click(QPoint pos, QSize tile, QSize video)
{
    // Half the difference is the border beside the centred video: a tile 400 wide with a video 320
    // wide has 40, so x 100 becomes 60. A click in the border gives a value below 0 or beyond the
    // video size, passed on unclamped.
    const int cx = pos.x() - (tile.width() - video.width()) / 2;
    const int cy = pos.y() - (tile.height() - video.height()) / 2;
    return QStringLiteral("MOVE centerx %1 centery %2 imagewidth %3 imageheight %4")
        .arg(QString::number(cx), QString::number(cy), QString::number(video.width()),
            QString::number(video.height()));
}

QString wheel(int steps)
{
    return QStringLiteral("ZOOM mode %1 value %2").arg(QStringLiteral("relative"), QString::number(steps * 500));
}

QString drag(QPoint offset)
{
    return QStringLiteral("MOVE %1 %2")
        .arg(horizontal(offset.x(), std::abs(offset.x())), vertical(offset.y(), std::abs(offset.y())));
}

QString pinch(QPoint offset, double scale)
{
    if (scale <= kEpsilon)
        return QString();
    const double v = 288.5390081777927 * std::log(scale); // 200 x log2(scale)
    const double clipped = std::min(std::fabs(v), 100.0);
    // The cube keeps small pinches gentle: scale 1.2 gives v of about 52.6 and a zoom of about
    // 14.6, while the clipped 100 stays 100.
    const double z = clipped * clipped * clipped / 10000;
    const QString zoom = (v >= 0 ? QStringLiteral("zoomin ") : QStringLiteral("zoomout ")) + number(z);
    // Integer division drops small offsets: 4 gives 64 / 100 = 0, 15 gives 900 / 100 = 9. Squaring
    // loses the sign, so the direction comes from the raw offset.
    const int hx = (2 * offset.x()) * (2 * offset.x()) / 100;
    const int vy = (2 * offset.y()) * (2 * offset.y()) / 100;
    return QStringLiteral("MOVE %1 %2 %3").arg(horizontal(offset.x(), hx), vertical(offset.y(), vy), zoom);
}

QString scale(double factor)
{
    if (factor <= kEpsilon)
        return QString();
    const double a = 144.26950408889635 * std::log(factor); // 100 x log2(factor)
    if (a > 100)
        return QStringLiteral("MOVE zoomin 100");
    if (a <= -100)
        return QStringLiteral("MOVE zoomout 100");
    if (a < 0)
        return QStringLiteral("MOVE zoomout ") + number(-a);
    return QStringLiteral("MOVE zoomin ") + number(a);
}

} // namespace CameraCommands
