#pragma once

#include "NTPTimestamp.h"

#include <QString>

class VariableBuffer;

// The unit message a recording client sends as one frame of its data connection: transaction id,
// SDP text, begin and end (raw NTP values) and the media bytes with their 32-bit count, written
// with QDataStream in big-endian order.
namespace RecordedUnitMessage {

// Replaces the buffer's contents with the message; false, with a warning, for a negative length
// or null data with a positive length.
bool write(VariableBuffer* target, quint64 transactionId, const QString& sdp, const NTPTimestamp& begin,
    const NTPTimestamp& end, const char* data, int length);

} // namespace RecordedUnitMessage
