#pragma once

class PlaybackInfo;

namespace workstation {

// The process-wide pair of playback-server directories: element 0 the central servers, element 1
// the private local record server (initialised only when one is configured). Made on first call.
PlaybackInfo* getPlaybackInfo();
// Destroys element 1, then element 0 (making the pair first if nobody did); the pair must not be
// used afterwards.
void releasePlaybackInfo();

} // namespace workstation
