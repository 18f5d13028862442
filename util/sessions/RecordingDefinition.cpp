/*
 * Splits a recording definition into targets and command, and a single target into session name
 * and host. Parsing starts from the default command and replaces it only with a text that
 * classifies as start or stop.
 */
#include "RecordingDefinition.h"

#include "RecordControlCommand.h"

#include <QStringList>

RecordingDefinition RecordingDefinition::parse(const QString& definition)
{
    RecordingDefinition result;
    const QStringList parts = definition.split(QLatin1Char('['), Qt::KeepEmptyParts);
    result.targets = parts.first();
    result.command = RecordControlCommand::defaultCommand();
    // "S@host[stop]" splits into "S@host" and "stop]", and dropping the last character gives
    // "stop".
    if (parts.size() >= 2 && parts.last().endsWith(QLatin1Char(']'))) {
        const QString command = parts.last().left(parts.last().size() - 1);
        if (RecordControlCommand::isStartOrStop(RecordControlCommand::classify(command))) {
            result.command = command;
        } else {
            result.commandRefused = true;
            qWarning("RecordingDefinition::parse: refused record control \"%s\"; using \"%s\"",
                RecordControlCommand::forLog(command).constData(), qPrintable(result.command));
        }
    }
    return result;
}

bool RecordingDefinition::splitTarget(const QString& target, QString* sessionName, QString* host)
{
    const QStringList parts = target.split(QLatin1Char('@'), Qt::KeepEmptyParts);
    // "a@b@c" has three parts and leaves both outputs untouched; "@host" passes with an empty
    // session name.
    if (parts.size() != 2)
        return false;
    *sessionName = parts.at(0);
    *host = parts.at(1);
    return true;
}
