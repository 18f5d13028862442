/*
 * Builds a two-element PlaybackInfo array on the first request and hands out that same array until
 * it is released.
 */
#include "shell/PlaybackInfoPair.h"

#include "widgets/workstationhelpers.h"

#include "PlaybackInfo.h"

namespace {

PlaybackInfo*& pairStorage()
{
    static PlaybackInfo* pair = nullptr;
    return pair;
}

} // namespace

PlaybackInfo* getPlaybackInfo()
{
    PlaybackInfo*& pair = pairStorage();
    if (!pair) {
        pair = new PlaybackInfo[2];
        // Element 1 is initialised before element 0, and stays as constructed without a private
        // server.
        if (isPrivateServerConfigured())
            pair[1].init(QStringLiteral("Default"), QStringLiteral("LOCAL@localhost"));
        pair[0].init(QStringLiteral("Default"), QString());
    }
    return pair;
}

void releasePlaybackInfo()
{
    // An array's elements are destroyed last first: element 1, then element 0.
    delete[] getPlaybackInfo();
    pairStorage() = nullptr;
}
