#include "ConfigProtocol_p.h"

#include "DataStreamBuffer.h"
#include "DataStreamListReader.h"

#include <QDataStream>
#include <QDebug>

namespace {
const QString kConnect = QStringLiteral("connect");
const QString kNewValue = QStringLiteral("newValue");
const QString kDeleteValue = QStringLiteral("deleteValue");
const QString kContentsUpdate = QStringLiteral("contentsUpdate");
const QString kDeleteValues = QStringLiteral("deleteValues");
} // namespace

void ConfigProtocol::writeConnect(QDataStream& stream, const QUuid& clientInstanceId)
{
    stream << kConnect << clientInstanceId;
}

void ConfigProtocol::writeNewValue(QDataStream& stream, const QStringList& path, const QString& value, bool bound,
    const QUuid& clientInstanceId, const QUuid& transactionId)
{
    stream << kNewValue << ConfigValueForDataStream(path, value, bound ? clientInstanceId : QUuid()) << bound
           << transactionId;
}

void ConfigProtocol::writeDeleteValue(QDataStream& stream, const QStringList& path, const QUuid& transactionId)
{
    stream << kDeleteValue << path << transactionId;
}

bool ConfigProtocol::readServerMessage(QDataStream& stream, ServerMessage* message)
{
    *message = ServerMessage();
    QString name;
    stream >> name;
    if (stream.status() != QDataStream::Ok) {
        qWarning("ConfigSocket::slotIncomingBuffer(): received invalid data");
        return false;
    }

    ServerMessage::Kind kind = ServerMessage::None;
    if (name == kContentsUpdate) {
        kind = ServerMessage::ContentsUpdate;
        readListFromStream(stream, message->contents);
        readListFromStream(stream, message->keysToBeDeleted);
    } else if (name == kNewValue) {
        kind = ServerMessage::NewValue;
        stream >> message->value;
    } else if (name == kDeleteValues) {
        kind = ServerMessage::DeleteValues;
        readListFromStream(stream, message->values);
    } else {
        qWarning("ConfigSocket::slotIncomingBuffer(): received unknown message %s", name.toUtf8().constData());
        return false;
    }

    if (stream.status() != QDataStream::Ok) {
        qWarning("ConfigSocket::slotIncomingBuffer(): received invalid data for msg %s", name.toUtf8().constData());
        *message = ServerMessage();
        return false;
    }
    message->kind = kind;
    return true;
}

bool ConfigProtocol::readServerMessage(const char* data, int size, ServerMessage* message)
{
    DataStreamBuffer frame(data, size, false);
    QDataStream stream(&frame);
    return readServerMessage(stream, message);
}
