/*
 * Hands both operations to HMatrix2D::transform, which needs the full class.
 */
#include "HVector2D.h"

#include "HMatrix2D.h"

void HVector2D::transformBy(const HMatrix2D& m)
{
    *this = m.transform(*this);
}

HVector2D HVector2D::operator*(const HMatrix2D& m) const
{
    return m.transform(*this);
}
