#pragma once

// The process-wide pair of playback-server directories, under the names the video side calls.
#include "shell/PlaybackDirectories.h"

using workstation::getPlaybackInfo;
using workstation::releasePlaybackInfo;
