/*
 * Keeps the one TimeZone of the process in a file-local ProcessObject.
 */
#include "timezone.h"

#include "processobject_p.h"

namespace {
ProcessObject<TimeZone> s_zone;
}

TimeZone* TimeZone::getInstance()
{
    return s_zone.get();
}

void TimeZone::destroy()
{
    s_zone.destroy();
}
