#pragma once

class PlaybackInfo;

// The process-wide pair of playback-server directories, created on the first call: element 0 for
// the central playback servers, element 1 for the private local record server (initialised only
// when one is configured). GUI thread only.
PlaybackInfo* getPlaybackInfo();
// Destroys element 1, then element 0 (creating the pair first if nobody did); the pair must not be
// used afterwards.
void releasePlaybackInfo();
