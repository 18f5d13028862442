#pragma once

#include "DateTimeExt.h"

#include <QHostInfo>
#include <QString>

class QObject;

namespace ZOL_Util {

// Asynchronous lookup of IPv4 addresses (an IPv6 address literal excepted). Returns the lookup id at
// once, and later invokes the receiver's slot (SLOT(name(QHostInfo))) through the receiver's event
// loop, never from within this call, with a QHostInfo that carries that id. Returns 0 and delivers
// nothing when host lookup is not running or receiver or slot is null. Successful results are
// cached for 60 s; concurrent requests for one name share one resolution.
int lookupHost(const QString& name, QObject* receiver, const char* slot);

// Blocking lookup in the calling thread; reads and fills the cache of lookupHost while it runs.
QHostInfo hostInfoFromName(const QString& name);

} // namespace ZOL_Util

// Start and stop of the host-lookup thread. Both return once the thread runs, respectively has ended.
// Not thread-safe against each other: the library start and stop serialise them.
void ZOL_initHostLookup();
void ZOL_cleanupHostLookup();

// The cache's clock (wrapping 32-bit milliseconds); null restores DateTimeExt::getMonotonicTimeMs.
void ZOL_setHostLookupClock(DateTimeExt::MsClock clock);
