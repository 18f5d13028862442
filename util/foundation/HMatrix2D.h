#ifndef ZOL_HMATRIX2D_H
#define ZOL_HMATRIX2D_H

#include "HVector2D.h"

// A 2-D affine transform with the row-vector convention of QTransform:
// (x, y) maps to (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy).
// "Append" means: map as this does, then as the other transform does.
class HMatrix2D
{
public:
    HMatrix2D() = default;
    HMatrix2D(double sx, double sy, double tx, double ty);

    static HMatrix2D identity();
    static HMatrix2D fromScaleAndTranslation(double sx, double sy, double tx, double ty);
    static HMatrix2D fromScale(double sx, double sy);
    static HMatrix2D fromTranslation(double tx, double ty);

    void append(const HMatrix2D& other);
    void prepend(const HMatrix2D& other);
    HMatrix2D operator*(const HMatrix2D& other) const;

    void translate(double tx, double ty);
    void translatePrepend(double tx, double ty);
    void scale(double sx, double sy);
    void scalePrepend(double sx, double sy);
    // Scaling about the point (cx, cy).
    void scaleAt(double sx, double sy, double cx, double cy);
    void scaleAtPrepend(double sx, double sy, double cx, double cy);

    double determinant() const;
    // False, and the transform unchanged, when it is (nearly) singular.
    bool invert();

    HVector2D transform(const HVector2D& v) const;

    // Relative comparison of each field: |a - b| <= 1e-8 * min(|a|, |b|).
    static bool fuzzyCompare(const HMatrix2D& a, const HMatrix2D& b);

    double m11 = 1.0;
    double m12 = 0.0;
    double m21 = 0.0;
    double m22 = 1.0;
    double dx = 0.0;
    double dy = 0.0;
};

bool operator==(const HMatrix2D& a, const HMatrix2D& b);
bool operator!=(const HMatrix2D& a, const HMatrix2D& b);

#endif // ZOL_HMATRIX2D_H
