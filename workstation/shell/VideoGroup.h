#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace workstation {

// One entry of a video profile: a single stream (name is the stream id, streams empty) or a named
// group of streams. Every stream id gets its own random unique id when the record is built; copies
// keep them, a record built anew from the same ids gets new ones.
struct VideoGroup
{
    VideoGroup() = default;
    VideoGroup(const QString& name, const QStringList& streams, bool mute);

    QString name;
    QStringList streams;
    QHash<QString, QString> uniqueIds;
    bool mute = false;
};

} // namespace workstation
