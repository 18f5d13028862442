/*
 * Decides which command texts may go out on the control line and renders any text for the log. The
 * character check comes before the word comparison, so a text that classifies as a known command
 * cannot hold a line break that would start a second line. The functions keep no state.
 */
#include "RecordControlCommand.h"

namespace RecordControlCommand {

bool isPrintableAscii(const QString& command)
{
    if (command.isEmpty())
        return false;
    for (const QChar c : command) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7E)
            return false;
    }
    return true;
}

Kind classify(const QString& command)
{
    if (!isPrintableAscii(command))
        return Invalid;
    const QString lower = command.toLower();
    if (lower.startsWith(QLatin1String("start"))) {
        // Skipping one character still leaves the keyword findable at any later place: "start
        // linear" becomes "tart linear", while a bare "start" has no keyword and is Invalid.
        const QStringRef rest = lower.midRef(1);
        if (rest.contains(QLatin1String("linear")) || rest.contains(QLatin1String("prealarm"))
            || rest.contains(QLatin1String("alarm")))
            return Start;
        return Invalid;
    }
    if (lower.startsWith(QLatin1String("stop")))
        return Stop;
    if (lower.startsWith(QLatin1String("info")))
        return Info;
    return Invalid;
}

QByteArray forLog(const QString& command)
{
    QByteArray text;
    text.reserve(command.size());
    for (const QChar c : command) {
        const ushort u = c.unicode();
        // A line feed (10) is logged as \x0a, so it cannot break the log line.
        if (u >= 0x20 && u <= 0x7E)
            text.append(char(u));
        else if (u <= 0xFF)
            text.append("\\x").append(QByteArray::number(u, 16).rightJustified(2, '0'));
        else
            text.append("\\u").append(QByteArray::number(u, 16).rightJustified(4, '0'));
    }
    return text;
}

QString defaultCommand()
{
    return QStringLiteral("start linear");
}

} // namespace RecordControlCommand
