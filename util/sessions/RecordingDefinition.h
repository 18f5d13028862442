#pragma once

#include <QString>

// A recording definition: targets "Session@host" joined by '+', optionally followed by a start
// or stop command in square brackets, e.g. "S@host+S2@host2[stop]".
struct RecordingDefinition
{
    QString targets; // the text before the first '['
    QString command; // the bracketed command, or the default "start linear"
    bool commandRefused = false; // a bracketed command was there but is no start or stop command

    // Without a closed final bracket the command is the default. A bracketed text that is not a
    // start or stop command in printable ASCII is refused with a warning and the default is used.
    static RecordingDefinition parse(const QString& definition);

    // Splits one target at '@'; false unless it has exactly two parts.
    static bool splitTarget(const QString& target, QString* sessionName, QString* host);
};
