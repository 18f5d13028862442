#ifndef ZOL_SIZE_H
#define ZOL_SIZE_H

#include "ZOL_RECT.h"

#include <QRect>
#include <QSize>

// Integer width and height.
struct ZOL_SIZE
{
    ZOL_SIZE() = default;
    ZOL_SIZE(int w, int h)
        : width(w)
        , height(h)
    {
    }

    static ZOL_SIZE fromRect(const ZOL_RECT& r) { return ZOL_SIZE(r.width(), r.height()); }
    static ZOL_SIZE fromQRect(const QRect& r)
    {
        return ZOL_SIZE(r.right() - r.left() + 1, r.bottom() - r.top() + 1);
    }
    static ZOL_SIZE fromQSize(const QSize& s) { return ZOL_SIZE(s.width(), s.height()); }
    QSize toQSize() const { return QSize(width, height); }

    // Negative sizes do not count as empty.
    bool isEmpty() const { return width == 0 || height == 0; }

    qint32 width = 0;
    qint32 height = 0;
};

inline bool operator==(const ZOL_SIZE& a, const ZOL_SIZE& b)
{
    return a.width == b.width && a.height == b.height;
}

inline bool operator!=(const ZOL_SIZE& a, const ZOL_SIZE& b)
{
    return !(a == b);
}

#endif // ZOL_SIZE_H
