#include "FFMpegInit.h"

#include <QDebug>
#include <QMutex>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

// FFmpeg 5 registers its formats by itself and has no lock manager any more: the counting stays,
// so start and stop keep their pairing, and the lock manager remains available as a function.

namespace {
QMutex s_ffmpegMutex;
int s_ffmpegCount = 0;

constexpr int kLogBufferSize = 2048;
} // namespace

bool initFFMpeg()
{
    QMutexLocker locker(&s_ffmpegMutex);
    ++s_ffmpegCount;
    return true;
}

void shutdownFFMpeg()
{
    QMutexLocker locker(&s_ffmpegMutex);
    if (s_ffmpegCount <= 0) {
        qWarning("shutdownFFMpeg: FFmpeg is not started");
        return;
    }
    --s_ffmpegCount;
}

int FFMpegLockManager(void** slot, int operation)
{
    switch (operation) {
    case FFMpegLockCreate:
        *slot = new QMutex;
        return 0;
    case FFMpegLockObtain:
        static_cast<QMutex*>(*slot)->lock();
        return 0;
    case FFMpegLockRelease:
        static_cast<QMutex*>(*slot)->unlock();
        return 0;
    case FFMpegLockDestroy:
        delete static_cast<QMutex*>(*slot);
        return 0;
    default:
        return -1;
    }
}

void FFMpegLogCallback(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_DEBUG)
        return;
    char line[kLogBufferSize];
    int used = std::snprintf(line, sizeof(line), "ffmpeg[%d]: ", level);
    if (used < 0)
        return;
    std::vsnprintf(line + used, sizeof(line) - size_t(used), format, arguments);
    // FFmpeg ends its messages in a newline; the log ends lines itself.
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';

    if (level <= AV_LOG_ERROR)
        qCritical("%s", line);
    else if (level <= AV_LOG_WARNING)
        qWarning("%s", line);
    else
        qDebug("%s", line);
}
