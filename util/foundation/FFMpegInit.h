#pragma once

#include <cstdarg>

// Reference-counted start and stop of the process-wide FFmpeg state. initFFMpeg always returns
// true; every shutdownFFMpeg matches an earlier initFFMpeg. Any thread may call them.
bool initFFMpeg();
void shutdownFFMpeg();

// Operations of the lock-manager callback.
enum FFMpegLockOperation
{
    FFMpegLockCreate = 0,
    FFMpegLockObtain = 1,
    FFMpegLockRelease = 2,
    FFMpegLockDestroy = 3
};

// Lock manager on QMutex: creates, locks, unlocks and destroys the mutex in *slot. Returns 0,
// or -1 for an unknown operation (the slot is then left alone).
int FFMpegLockManager(void** slot, int operation);

// An FFmpeg log callback that passes messages up to the debug level on to the process log as
// "ffmpeg[<level>]: <message>", cut to 2047 bytes.
void FFMpegLogCallback(void* context, int level, const char* format, va_list arguments);
