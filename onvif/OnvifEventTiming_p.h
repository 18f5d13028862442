// Private header: only this library and its tests include it.
#pragma once

#include <QString>

// The times of event subscriptions. Test seams: tests shorten them; the defaults are what cameras
// are given and how often the client renews.
namespace OnvifEventTiming {

// The renewal period of a confirmed subscription: 15000 ms.
int renewIntervalMs();
void setRenewIntervalMs(int milliseconds);

// The duration asked for in InitialTerminationTime, TerminationTime and the PullMessages Timeout:
// "PT20S".
QString termination();
void setTermination(const QString& duration);
// The termination in milliseconds ("PT<seconds>S"; 20000 when it has another form).
int terminationMs();

} // namespace OnvifEventTiming
