#include "streams/StreamManager.h"

namespace workstation {

StreamManager::StreamManager(StreamMapping* mapping)
    : QObject(nullptr)
    , m_mapping(mapping)
{
}

QStringList StreamManager::deleteVideoProfile(const QString&)
{
    return {};
}

void StreamManager::createDialogs()
{
}

void StreamManager::setEnabled(bool)
{
}

void StreamManager::refreshMuteState()
{
}

} // namespace workstation
