// Private header: only this library and its tests include it.
#pragma once

#include <QString>

// The five strings s1..s5 that name a recorded track come from recording clients and the
// configuration; they become directory levels below the storage root s2. One check decides for
// every path builder and every class taking them whether they stay below that root.
namespace TrackIdentity {

// Empty when the identity is acceptable, else why not. Refused: a NUL in any string; a "." or
// ".." component in s1, s3, s4 or s5; a "/" in s1, s3 or s5 (s4 may nest directories, s2 is the
// root itself). Empty strings are accepted: they only give empty path elements.
QString refusal(const QString& s1, const QString& s2, const QString& s3, const QString& s4, const QString& s5);

// Whether path, taken lexically, names something strictly below root.
bool liesBelow(const QString& path, const QString& root);

// The track's text in log lines: s3 followed by s1/s4/s5 in square brackets.
QString logName(const QString& s1, const QString& s3, const QString& s4, const QString& s5);

// The thread map key: every string length-prefixed, so no two identities share one key.
QString key(const QString& s1, const QString& s2, const QString& s3, const QString& s4, const QString& s5);

} // namespace TrackIdentity
