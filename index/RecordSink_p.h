// Private header: only this library and its tests include it.
#pragma once

#include "NTPTimestamp.h"

#include <QString>

#include <functional>

class RECORDSink;

namespace RecordSinkText {

// "dd.MM.yyyy hh:mm:ss.zzz" in UTC, the time format of the sink's log lines.
QString time(const NTPTimestamp& t);
// Milliseconds from earlier to later on the raw values (wrapping as unsigned).
quint64 msBetween(const NTPTimestamp& later, const NTPTimestamp& earlier);

} // namespace RecordSinkText

// Until ring size control exists, RECORDSink::checkAndAdjustRingSize calls this hook (when set)
// with the sink, the ring time and the time passed; tests use it to watch the timing and to free
// space.
namespace RecordSinkRingCheck {

using Hook = std::function<void(RECORDSink* sink, int ringTime, const NTPTimestamp& now)>;
void setHook(Hook hook);

} // namespace RecordSinkRingCheck
