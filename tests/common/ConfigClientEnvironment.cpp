/*
 * Prepares a private installation directory and an empty configuration tree for one test, and
 * undoes this at the end. The settings file in that directory tells the client which servers to
 * use, so tests write it first and start the client afterwards.
 */
#include "ConfigClientEnvironment.h"

#include "ConfigKey.h"
#include "ConfigServiceSimulator.h"
#include "ConfigSocket.h"
#include "ConfigTreeNode.h"
#include "Configuration.h"
#include "EventLoopHelpers.h"

#include <QDir>
#include <QSettings>

ConfigClientEnvironment::ConfigClientEnvironment(std::chrono::milliseconds reconnectInterval)
    : m_previousInterval(ConfigSocket::getReconnectInterval())
{
    m_valid = m_installation.isValid() && QDir(m_installation.path()).mkpath(QStringLiteral("etc"));
    ConfigSocket::setReconnectInterval(reconnectInterval);
    ConfigTreeNode::getRootNode()->clear();
}

ConfigClientEnvironment::~ConfigClientEnvironment()
{
    // The client stops before the tree is cleared; one still connected could fill the tree again.
    ConfigKey::shutdown();
    ConfigTreeNode::getRootNode()->clear();
    ConfigSocket::setReconnectInterval(m_previousInterval);
}

QString ConfigClientEnvironment::settingsFileName() const
{
    return Configuration::makeDirectory(
        m_installation.configurationDirectory(), QStringLiteral("ZOL_Config.conf"));
}

void ConfigClientEnvironment::writeSettings(const QList<QPair<QString, QVariant>>& entries)
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    for (const auto& entry : entries)
        settings.setValue(entry.first, entry.second);
    settings.sync();
}

QVariant ConfigClientEnvironment::readSetting(const QString& key) const
{
    return QSettings(settingsFileName(), QSettings::IniFormat).value(key);
}

bool ConfigClientEnvironment::hasSetting(const QString& key) const
{
    return QSettings(settingsFileName(), QSettings::IniFormat).contains(key);
}

void ConfigClientEnvironment::useServers(const QList<const ConfigServiceSimulator*>& servers)
{
    QList<QPair<QString, QVariant>> entries { { QStringLiteral("ConfigClient/ListenToAnnouncements"),
        false } };
    for (int i = 0; i < servers.size(); ++i)
        entries.append({ QStringLiteral("ConfigClient/Server%1").arg(i + 1),
            QStringLiteral("%1 %2").arg(servers.at(i)->address().toString()).arg(servers.at(i)->port()) });
    writeSettings(entries);
}

bool ConfigClientEnvironment::startClient(bool waitForContents, int timeoutMs)
{
    if (!ConfigKey::init())
        return false;
    // Without waitForContents this returns true right after init, possibly before any connection
    // exists.
    return !waitForContents || waitUntil(&ConfigClientEnvironment::isClientConnected, timeoutMs);
}

bool ConfigClientEnvironment::isClientConnected()
{
    return ConfigKey(QString()).isConnectedToServer();
}
