#pragma once

#include "HostLookupRunning.h"
#include "TestInstallation.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <chrono>

class ConfigServiceSimulator;

// What a test needs to run this process's configuration client against simulators: a private
// installation directory (KWN_ZOL_QOD_BASE_DIR) holding its own "ZOL_Config.conf", the host
// lookup (names are resolved through it), a short reconnect interval, and an empty local
// configuration tree before and after. The destructor stops the client (ConfigKey::shutdown)
// and restores everything. One per test.
//
//   ConfigServiceSimulator sim;  sim.setContents(...);  sim.start();
//   ConfigClientEnvironment env;
//   env.useServers({&sim});
//   ASSERT_TRUE(env.startClient());   // ConfigKey::init, then waits for the first contents
class ConfigClientEnvironment
{
public:
    explicit ConfigClientEnvironment(
        std::chrono::milliseconds reconnectInterval = std::chrono::milliseconds(50));
    ~ConfigClientEnvironment();

    ConfigClientEnvironment(const ConfigClientEnvironment&) = delete;
    ConfigClientEnvironment& operator=(const ConfigClientEnvironment&) = delete;

    bool isValid() const { return m_valid; }
    QString settingsFileName() const; // .../etc/ZOL_Config.conf

    // Sets keys of "ZOL_Config.conf" (full keys, such as "ConfigClient/Server1").
    void writeSettings(const QList<QPair<QString, QVariant>>& entries);
    QVariant readSetting(const QString& key) const;
    bool hasSetting(const QString& key) const;
    // Static servers "127.0.0.1 <port>" for the simulators, in order, and no announcements.
    void useServers(const QList<const ConfigServiceSimulator*>& servers);

    // ConfigKey::init(); then, when waitForContents, waits until the client holds the
    // configuration. False when either fails.
    bool startClient(bool waitForContents = true, int timeoutMs = 5000);
    static bool isClientConnected();

private:
    TestInstallation m_installation;
    HostLookupRunning m_hostLookup;
    std::chrono::milliseconds m_previousInterval;
    bool m_valid = false;
};
