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

// Tests watch the ring checks: the observer, when set, is called at the start of every
// RECORDSink::checkAndAdjustRingSize with the sink, the ring time and the time passed (on the track
// thread); the ring size control runs only when it returns true.
namespace RecordSinkRingCheck {

using Observer = std::function<bool(RECORDSink* sink, int ringTime, const NTPTimestamp& now)>;
void setObserver(Observer observer);

} // namespace RecordSinkRingCheck
