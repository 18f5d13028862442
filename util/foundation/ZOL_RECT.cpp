#include "ZOL_RECT.h"

void ZOL_RECT::moveBy(int dx, int dy)
{
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
}

void ZOL_RECT::moveTopLeftTo(int x, int y)
{
    moveBy(x - left, y - top);
}

ZOL_RECT ZOL_RECT::fromQRect(const QRect& r)
{
    return ZOL_RECT(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
}

QRect ZOL_RECT::toQRect() const
{
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}
