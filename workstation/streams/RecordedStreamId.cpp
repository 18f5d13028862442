#include "streams/RecordedStreamId.h"

#include <QRegExp>

bool matchRecordedStreamId(const QString& streamId, QString* base, QChar* source)
{
    // GUI thread only: the pattern object keeps its captures.
    static QRegExp pattern(QStringLiteral("(.*)\\(([sSlL])\\).*"));
    if (!pattern.exactMatch(streamId))
        return false;
    if (base)
        *base = pattern.cap(1);
    if (source)
        *source = pattern.cap(2).at(0);
    return true;
}
