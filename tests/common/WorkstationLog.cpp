/*
 * Joins an installation's log files into one string and picks port numbers out of such text;
 * nothing is cached, so a caller that polls sees new lines.
 */
#include "WorkstationLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace WorkstationLog {

QString text(const QString& installation)
{
    const QDir directory(installation + QStringLiteral("/log"));
    QString text;
    for (const QString& name : directory.entryList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name)) {
        QFile file(directory.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QList<quint16> listeningPorts(const QString& logText)
{
    static const QRegularExpression listening(QStringLiteral("Server listening on [^:\\s]+:(\\d+)"));
    QList<quint16> ports;
    QRegularExpressionMatchIterator matches = listening.globalMatch(logText);
    while (matches.hasNext())
        ports.append(quint16(matches.next().captured(1).toUInt()));
    return ports;
}

} // namespace WorkstationLog
