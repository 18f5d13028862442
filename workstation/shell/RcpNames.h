#pragma once

#include <QString>

// Names a client sends that end up as one element of a configuration key or of a path on a
// server: user contexts, user identities and the names of private recordings. Pure functions.
namespace workstation::rcp {

// Not empty, neither "." nor ".." (blanks around them ignored), without "/" and without a control
// character.
bool isPathElement(const QString& name);

// A stream id of a private recording: the id without its source marks ("(S)", "(L)", either
// case), trimmed, is a path element.
bool isRecordingName(const QString& streamId);

// Whether every line of a playback script that names a private recording does so by a path
// element: the "(L)" lines, and with localRecord (a script copied into the private recording
// session) every line. Lines the script reader skips name nothing.
bool scriptNamesRecordings(const QString& script, bool localRecord);

} // namespace workstation::rcp
