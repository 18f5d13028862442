#pragma once

#include <QByteArray>
#include <QString>

// A name or line from a peer or the configuration tree for a log line, in UTF-8: control
// characters (C0, DEL and C1) as "\xNN" and the backslash doubled, so that a name cannot start a
// line of its own or hide what follows it.
QByteArray logText(const QString& text);
