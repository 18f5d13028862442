#pragma once

#include "RawVideo.h"
#include "SettledScreen.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// What a widget painted on the suite's own screen, against ffmpeg's pictures.

struct Difference
{
    double meanAbsolute[3] = {}; // per channel R, G, B
    int percentile99 = 0;
    double worstMean() const { return *std::max_element(meanAbsolute, meanAbsolute + 3); }
};

// The screen against packed RGB24 bytes of the same size.
inline Difference compare(const QImage& screen, const QByteArray& rgb)
{
    Difference d;
    std::vector<int> histogram(256, 0);
    const int w = screen.width();
    const int h = screen.height();
    for (int y = 0; y < h; ++y) {
        const uchar* line = screen.constScanLine(y);
        const uchar* ref = reinterpret_cast<const uchar*>(rgb.constData()) + std::ptrdiff_t(y) * w * 3;
        for (int i = 0; i < 3 * w; ++i) {
            const int diff = std::abs(int(line[i]) - int(ref[i]));
            d.meanAbsolute[i % 3] += diff;
            ++histogram[diff];
        }
    }
    const double samples = double(w) * h;
    for (double& m : d.meanAbsolute)
        m /= samples;
    long long seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (seen >= 0.99 * 3 * samples) {
            d.percentile99 = v;
            break;
        }
    }
    return d;
}

// Pixels of a rectangle of the screen that differ from the colour.
inline int otherThan(const QImage& screen, QRgb colour, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += (screen.pixel(x, y) & 0xffffff) != (colour & 0xffffff);
    return count;
}

// What the screen shows of the widget once its repaint has settled (two equal reads), as RGB888.
// A template, so that a surface's own update() (which reaches its render child) is the one called.
template <typename Widget>
QImage screenOf(Widget& widget)
{
    widget.update();
    return settledScreenOf(widget);
}

// ffmpeg's full-range RGB24 of a yuv420p picture through the given studio-range matrix ("bt601",
// "bt709"); empty with ffmpeg's output in error on failure.
inline QByteArray rgbThroughMatrix(
    const QString& directory, const QByteArray& yuv, QSize size, const QString& matrix, QString* error)
{
    return RawVideo::filter(directory, yuv, size, "yuv420p",
        { "-sws_flags", "bilinear+full_chroma_int+accurate_rnd", "-vf",
            QStringLiteral("scale=in_color_matrix=%1:in_range=limited:out_range=full,format=rgb24").arg(matrix) },
        error);
}
