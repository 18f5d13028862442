/*
 * Serialises one recorded unit into the caller's buffer through a QDataStream on a temporary
 * device, after checking the media arguments.
 */
#include "RecordedUnitMessage.h"

#include "DataStreamBuffer.h"
#include "VariableBuffer.h"

#include <QDataStream>

namespace RecordedUnitMessage {

bool write(VariableBuffer* target, quint64 transactionId, const QString& sdp, const NTPTimestamp& begin,
    const NTPTimestamp& end, const char* data, int length)
{
    if (length < 0 || (length > 0 && !data)) {
        qWarning("RecordedUnitMessage::write: invalid media data (length %d)", length);
        return false;
    }
    DataStreamBuffer device(target);
    QDataStream stream(&device);
    stream << quint64(transactionId) << sdp << quint64(begin.toHostByteOrder())
           << quint64(end.toHostByteOrder()) << quint32(length);
    // Raw bytes carry no length of their own, so the count written just before tells a reader
    // where they end.
    if (length > 0)
        stream.writeRawData(data, length);
    return stream.status() == QDataStream::Ok;
}

} // namespace RecordedUnitMessage
