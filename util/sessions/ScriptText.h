#pragma once

#include "NTPTimestamp.h"

#include <QList>
#include <QString>

// One line of a playback script as written: the stream, the recorded segment and how to play it.
struct ScriptTextLine
{
    QString name;          // without a trailing "(L)" or "(S)"
    short speed = 100;     // percent
    bool mute = false;
    NTPTimestamp start;
    NTPTimestamp end;
    bool pint = false;     // interpret pauses
    double volumeFactor = 1.0;
    bool privateServer = false; // "(L)": the private local record server
};

// Reads the text format of playback scripts: one line per segment,
//     {stream} speed mute start end pint [volume]
// times in Unix seconds with an optional fraction. Lines that do not fit are skipped with a
// warning and take no number.
namespace ScriptText {

// False when a start or end time cannot be converted; *lines is then empty. True otherwise, also
// for an empty text or one without a single valid line.
bool parse(const QString& text, QList<ScriptTextLine>* lines);

} // namespace ScriptText
