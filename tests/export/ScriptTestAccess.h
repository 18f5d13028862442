#pragma once

#include "export/RcpExportScript.h"
#include "export/RcpExportStream.h"

#include <functional>
#include <utility>

// The export script's test seam: taps on the units of its mixed path and on the silence it writes,
// its downloader, its streams, remux reports, and muxer set-ups that fail.
class RcpExportScriptTestAccess
{
public:
    using Unit = RcpExportScript::_UNIT_ENTRY;

    static void tapMixedUnits(RcpExportScript& script, std::function<void(const Unit&)> tap)
    {
        script.mixedUnitTap_ = std::move(tap);
    }
    // Every silence the unit path writes: its span, milliseconds and whether it is the filler.
    static void tapSilence(RcpExportScript& script,
        std::function<void(const NTPTimestamp&, const NTPTimestamp&, quint64, bool)> tap)
    {
        script.silenceTap_ = std::move(tap);
    }
    static ScriptUnitDownloader& downloader(RcpExportScript& script) { return script.downloader_; }
    // A remux report of the given percentage, as the muxer thread's progress signal brings it.
    static void muxerProgress(RcpExportScript& script, double percent) { script.muxerProgress(percent); }
    // Whether a remux of the script runs (or has its finish still to come).
    static bool remuxing(const RcpExportScript& script) { return script.muxer_ != nullptr; }
    // The script's stream of a sub-stream; null when it has none.
    static RcpExportStream* stream(RcpExportScript& script, const QString& subStreamId)
    {
        return script.streams_.value(subStreamId);
    }
    // The next count muxer set-ups fail as if the muxer could not be initialised.
    static void failMuxerSetUps(RcpExportScript& script, int count) { script.failingMuxerSetUps_ = count; }
};
