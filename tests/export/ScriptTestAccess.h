#pragma once

#include "export/RcpExportScript.h"

#include <functional>
#include <utility>

// The export script's test seam: a tap on the units of its mixed path, and muxer set-ups that fail.
class RcpExportScriptTestAccess
{
public:
    using Unit = RcpExportScript::_UNIT_ENTRY;

    static void tapMixedUnits(RcpExportScript& script, std::function<void(const Unit&)> tap)
    {
        script.mixedUnitTap_ = std::move(tap);
    }
    // The next count muxer set-ups fail as if the muxer could not be initialised.
    static void failMuxerSetUps(RcpExportScript& script, int count) { script.failingMuxerSetUps_ = count; }
};
