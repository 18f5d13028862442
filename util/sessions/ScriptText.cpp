#include "ScriptText.h"

#include "RcpSocket.h"

#include <QRegularExpression>
#include <QVector>

namespace {

const QRegularExpression& linePattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(?:\\{([^\\}]*)\\} +([0-9]+) +([0-1]) +([0-9\\.]+) +([0-9\\.]+) +([0-1]) ?([0-9\\.]+)?)\\z"));
    return pattern;
}

void warnSyntax(int created, const QString& line)
{
    qWarning("ScriptInterpreter::loadScript() Syntax error in script line %d script: %s", created + 1,
             qUtf8Printable(line));
}

// Strips "(L)" and then "(S)" from the end of the stream name.
QString streamName(QString name, bool* privateServer)
{
    *privateServer = false;
    if (name.endsWith(QLatin1String("(L)"))) {
        name.chop(3);
        *privateServer = true;
    }
    if (name.endsWith(QLatin1String("(S)")))
        name.chop(3);
    return name;
}

} // namespace

namespace ScriptText {

bool parse(const QString& text, QList<ScriptTextLine>* lines)
{
    lines->clear();
    if (text.isEmpty()) {
        qWarning("ScriptInterpreter::loadScript() Empty script");
        return true;
    }
    const QVector<QStringRef> rawLines = text.splitRef(QLatin1Char('\n'));
    for (const QStringRef& raw : rawLines) {
        const QString line = raw.trimmed().toString();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = linePattern().match(line);
        if (!match.hasMatch()) {
            warnSyntax(lines->size(), line);
            continue;
        }
        // Only digits reach here; a speed the 16-bit field cannot hold would turn into another
        // speed (even a reverse one), so the line is refused instead.
        bool ok = false;
        const int speed = match.captured(2).toInt(&ok);
        if (!ok || speed > 32767) {
            warnSyntax(lines->size(), line);
            continue;
        }
        ScriptTextLine entry;
        entry.name = streamName(match.captured(1), &entry.privateServer);
        // The name ends up in quoted server command lines.
        QString quoted;
        if (!RcpSocket::quoteArgument(entry.name, &quoted)) {
            warnSyntax(lines->size(), line);
            continue;
        }
        const double start = match.captured(4).toDouble(&ok);
        if (!ok) {
            qWarning("ScriptInterpreter::loadScript(): Convert start timestamp failed");
            lines->clear();
            return false;
        }
        const double end = match.captured(5).toDouble(&ok);
        if (!ok) {
            qWarning("ScriptInterpreter::loadScript(): Convert end timestamp failed");
            lines->clear();
            return false;
        }
        entry.start = NTPTimestamp::fromUnixTime(start);
        entry.end = NTPTimestamp::fromUnixTime(end);
        // A segment that ends before it starts has no length; its wrapped duration would corrupt
        // every script position after it.
        if (entry.end < entry.start) {
            warnSyntax(lines->size(), line);
            continue;
        }
        entry.speed = static_cast<short>(speed);
        entry.mute = match.captured(3) == QLatin1String("1");
        entry.pint = match.captured(6) == QLatin1String("1");
        entry.volumeFactor = match.captured(7).toDouble(&ok);
        if (!ok) {
            qDebug("ScriptInterpreter::loadScript(): Convert volume factor failed");
            entry.volumeFactor = 1.0;
        }
        lines->append(entry);
    }
    return true;
}

} // namespace ScriptText
