#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

// The camera command texts of the operator's input on a live video tile, sent to the tile's media
// server. An empty text means nothing is sent.
namespace CameraCommands {

// A click at pos (in the view) of a tile of that size whose video takes the estimated size: the
// point relative to the centred video, with the video's size.
QString click(QPoint pos, QSize tile, QSize video);
// Wheel steps: a relative zoom of 500 per step.
QString wheel(int steps);
// A middle-button drag, in percent of the video width.
QString drag(QPoint offset);
// A pinch: the doubled offset squared, and a zoom growing with the cube of the scale's
// logarithm (at most 100); nothing for a scale not above the float epsilon.
QString pinch(QPoint offset, double scale);
// A scale factor: zoom in or out by 100 x log2 of the factor, at most 100.
QString scale(double factor);

} // namespace CameraCommands
