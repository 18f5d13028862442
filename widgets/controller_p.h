// Private header: only this library and its tests include it.
#pragma once

// The timers of a Controller. Tests shorten them; the workstation keeps the defaults.
struct ControllerIntervals
{
    int keepaliveMs = 5000; // repeating "keepalive"
    int watchdogMs = 10000; // silence from the server before a reconnect
    int closedReconnectMs = 2000; // after "session: ... closed"
    int failedReconnectMs = 15000; // after a session reply that fails
};

// The intervals of the controllers made from now on. GUI thread only.
void setControllerIntervals(const ControllerIntervals& intervals);
ControllerIntervals controllerIntervals();
