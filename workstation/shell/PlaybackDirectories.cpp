/*
 * Keeps one lazily built two-element array behind a function-local static pointer, which creation
 * and release both reach through pair().
 */
#include "shell/PlaybackDirectories.h"

#include "widgets/workstationhelpers.h"

#include "PlaybackInfo.h"

namespace workstation {

namespace {

PlaybackInfo*& pair()
{
    static PlaybackInfo* directories = nullptr;
    return directories;
}

} // namespace

PlaybackInfo* getPlaybackInfo()
{
    // A reference, so the assignment below fills the static itself.
    PlaybackInfo*& directories = pair();
    if (!directories) {
        directories = new PlaybackInfo[2];
        if (isPrivateServerConfigured())
            directories[1].init(QStringLiteral("Default"), QStringLiteral("LOCAL@localhost"));
        directories[0].init(QStringLiteral("Default"), QString());
    }
    return directories;
}

void releasePlaybackInfo()
{
    PlaybackInfo* directories = getPlaybackInfo();
    // delete[] ends the elements from the last to the first.
    delete[] directories;
    // Null again, so a later getPlaybackInfo() builds a new pair instead of returning freed
    // memory.
    pair() = nullptr;
}

} // namespace workstation
