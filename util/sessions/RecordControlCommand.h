#pragma once

#include <QByteArray>
#include <QString>

// The commands a recording client may send to a recording server on the control connection
// ("control <id> <command>"). The command travels unquoted on a text line, so only the known
// command words in printable ASCII are let through.
namespace RecordControlCommand {

enum Kind
{
    Invalid = 0,
    Start, // "start" with "linear", "prealarm" or "alarm" after its first character
    Stop, // "stop…"
    Info // "info…"
};

// The kind of the command, tested in lower case; Invalid for anything else, also for a command
// holding a character outside printable ASCII.
Kind classify(const QString& command);

// Start and stop commands: the ones that may be remembered and sent again on reconnect.
inline bool isStartOrStop(Kind kind)
{
    return kind == Start || kind == Stop;
}

// Every character is printable ASCII (0x20 to 0x7E) and the text is not empty.
bool isPrintableAscii(const QString& command);

// The command recording starts with when a definition names none.
QString defaultCommand();

// The command for a log line: characters outside printable ASCII as "\\xNN" / "\\uNNNN".
QByteArray forLog(const QString& command);

} // namespace RecordControlCommand
