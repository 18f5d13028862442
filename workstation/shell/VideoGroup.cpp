/*
 * Builds a video group's record and its random unique ids, one per distinct stream, or one under
 * the group's name when it has no streams.
 */
#include "VideoGroup.h"

#include <QUuid>

namespace workstation {

VideoGroup::VideoGroup(const QString& name_, const QStringList& streams_, bool mute_)
    : name(name_)
    , streams(streams_)
    , mute(mute_)
{
    if (streams.isEmpty()) {
        uniqueIds.insert(name, QUuid::createUuid().toString());
        return;
    }
    for (const QString& stream : streams) {
        if (!uniqueIds.contains(stream))
            uniqueIds.insert(stream, QUuid::createUuid().toString());
    }
}

} // namespace workstation
