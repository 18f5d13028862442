#pragma once

// What the video suites share: configuration paths and values, the installation with the staged
// forms and this program's settings file, and the live video the media-server peer serves.
#include "shell/PlaybackDirectories.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "MediaServerPeer.h"
#include "PanelForms.h"

#include "PlaybackInfo.h"

#include "Configuration.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <memory>

inline QStringList configPath(const QString& text)
{
    return text.split(QLatin1Char('/'));
}

inline ConfigValueForDataStream configValue(const QString& path, const QString& text)
{
    return ConfigValueForDataStream(configPath(path), text);
}

// The configuration client's installation (towards the simulator) with the staged forms, the
// Designer plug-in on the library paths and this program's settings file. Call PanelForms::stage()
// before, while the variable still names the staged tree.
inline std::unique_ptr<ConfigClientEnvironment> videoInstallation(
    const ConfigServiceSimulator& sim, const QByteArray& settings, QString* error)
{
    auto env = std::make_unique<ConfigClientEnvironment>();
    if (!env->isValid()) {
        *error = QStringLiteral("no installation");
        return nullptr;
    }
    PanelForms::copyForms();
    env->useServers({ &sim });
    QFile file(Configuration::getConfigurationDirectory() + QLatin1Char('/') + QCoreApplication::applicationName()
        + QStringLiteral(".conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) {
        *error = file.errorString();
        return nullptr;
    }
    return env;
}

// Waits until the playback-server directory (0 central, 1 local) lists that many tracks.
inline bool waitForTrackList(int directory, int count)
{
    return waitUntil([directory, count] {
        QStringList list;
        workstation::getPlaybackInfo()[directory].getStreamList(list);
        return list.size() == count;
    });
}
