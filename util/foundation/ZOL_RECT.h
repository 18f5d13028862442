#ifndef ZOL_RECT_H
#define ZOL_RECT_H

#include <QRect>

// Integer rectangle; right and bottom are exclusive (width = right - left).
struct ZOL_RECT
{
    ZOL_RECT() = default;
    ZOL_RECT(int l, int t, int r, int b)
        : left(l)
        , top(t)
        , right(r)
        , bottom(b)
    {
    }

    int width() const { return right - left; }
    int height() const { return bottom - top; }

    void moveBy(int dx, int dy);
    // Moves so that the top-left corner is (x, y), keeping the size.
    void moveTopLeftTo(int x, int y);

    bool isEmpty() const { return left >= right || top >= bottom; }

    // QRect has inclusive right and bottom edges.
    static ZOL_RECT fromQRect(const QRect& r);
    QRect toQRect() const;

    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;
};

inline bool operator==(const ZOL_RECT& a, const ZOL_RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline bool operator!=(const ZOL_RECT& a, const ZOL_RECT& b)
{
    return !(a == b);
}

#endif // ZOL_RECT_H
