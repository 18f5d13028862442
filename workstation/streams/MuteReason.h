#pragma once

namespace workstation {

// Why a stream's audio is muted. User and stream mutes count as "muted by user": a mute for a
// show (another stream's single view, pause, a reconnect) neither overrides nor lifts them.
enum MuteReason
{
    ReasonUnspecified = 0, // treated as ReasonShow
    ReasonUser = 1,
    ReasonStream = 2,
    ReasonShow = 4
};

} // namespace workstation
