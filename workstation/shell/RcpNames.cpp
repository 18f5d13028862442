/*
 * Decides whether a name from a client may stand as a single path element, for a plain name, a
 * stream id or every relevant line of a script; the latter two reduce their input to the first
 * test.
 */
#include "shell/RcpNames.h"

#include "streams/StreamSource.h"

#include "ScriptText.h"

namespace workstation::rcp {

bool isPathElement(const QString& name)
{
    // A server that trims the element would still see "." or "..".
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return false;
    // This walks the untrimmed name: "a" followed by a line feed passes the test above but is
    // refused here.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isRecordingName(const QString& streamId)
{
    return isPathElement(removeSourceMarkers(streamId));
}

bool scriptNamesRecordings(const QString& script, bool localRecord)
{
    QList<ScriptTextLine> lines;
    ScriptText::parse(script, &lines);
    for (const ScriptTextLine& line : qAsConst(lines)) {
        // Other lines may carry any name; a script without lines passes.
        if ((localRecord || line.privateServer) && !isPathElement(line.name))
            return false;
    }
    return true;
}

} // namespace workstation::rcp
