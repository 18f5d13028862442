/*
 * Holds a coordinate pair and its component-wise arithmetic, and declares the products with a
 * matrix.
 */
#ifndef ZOL_HVECTOR2D_H
#define ZOL_HVECTOR2D_H

// HMatrix2D.h includes this header, so a declaration stands in for an include that would be
// circular.
class HMatrix2D;

// A 2-D point or vector of doubles.
class HVector2D
{
public:
    HVector2D() = default;
    HVector2D(double vx, double vy)
        : x(vx)
        , y(vy)
    {
    }

    // Replaces the vector by its image under m.
    void transformBy(const HMatrix2D& m);
    // Returns the image under m and leaves this vector unchanged, unlike transformBy.
    HVector2D operator*(const HMatrix2D& m) const;

    HVector2D operator+(const HVector2D& other) const { return HVector2D(x + other.x, y + other.y); }
    HVector2D operator-(const HVector2D& other) const { return HVector2D(x - other.x, y - other.y); }
    HVector2D& operator+=(const HVector2D& other)
    {
        x += other.x;
        y += other.y;
        return *this;
    }
    HVector2D& operator-=(const HVector2D& other)
    {
        x -= other.x;
        y -= other.y;
        return *this;
    }
    HVector2D operator*(double f) const { return HVector2D(x * f, y * f); }
    // A zero f yields infinities or NaN.
    HVector2D operator/(double f) const { return HVector2D(x / f, y / f); }

    double x = 0.0;
    double y = 0.0;
};

// Exact, without tolerance: 0.1 + 0.2 does not equal 0.3, and NaN equals nothing.
inline bool operator==(const HVector2D& a, const HVector2D& b)
{
    return a.x == b.x && a.y == b.y;
}

inline bool operator!=(const HVector2D& a, const HVector2D& b)
{
    return !(a == b);
}

#endif // ZOL_HVECTOR2D_H
