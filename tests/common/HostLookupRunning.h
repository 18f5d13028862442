#pragma once

#include "HostLookup.h"

// Host lookup runs for the lifetime of this object (tests that connect by name).
struct HostLookupRunning
{
    HostLookupRunning() { ZOL_initHostLookup(); }
    ~HostLookupRunning() { ZOL_cleanupHostLookup(); }
    HostLookupRunning(const HostLookupRunning&) = delete;
    HostLookupRunning& operator=(const HostLookupRunning&) = delete;
};
