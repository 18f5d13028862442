// Start and stop of the configuration client: it reads "ZOL_Config.conf" and starts the record
// session provider of the layer above it, so it lives here beside the library start.

#include "ConfigKey.h"

#include "ActiveRecordSessionProvider.h"
#include "ConfigClient_p.h"
#include "ConfigConnection.h"
#include "ConfigKeySignalDispatcher.h"
#include "ConfigTreeNode.h"
#include "Configuration.h"
#include "TextHelpers.h"

#include <QDebug>
#include <QSettings>

#include <memory>

namespace {
bool s_started = false;

const char kConfigFile[] = "ZOL_Config.conf";
const QString kListenToAnnouncements = QStringLiteral("ConfigClient/ListenToAnnouncements");
const QString kMulticastInterface = QStringLiteral("ConfigClient/MulticastInterface");
const QString kServer = QStringLiteral("ConfigClient/Server%1");
const QString kAliveEnabled = QStringLiteral("ConfigClient/AliveEnabled");
const QString kAliveInterval = QStringLiteral("ConfigClient/AliveInterval");
} // namespace

bool ConfigKey::init()
{
    if (s_started)
        return true;
    ConfigConnection* connection = new ConfigConnection;
    ConfigClient::setConnection(connection);
    s_started = true;

    std::unique_ptr<QSettings> settings(Configuration::getConfigurationFile(QLatin1String(kConfigFile)));
    if (!settings->contains(kListenToAnnouncements))
        settings->setValue(kListenToAnnouncements, true);
    const bool listen = settings->value(kListenToAnnouncements, true).toBool();
    if (!settings->contains(kMulticastInterface))
        settings->setValue(kMulticastInterface, QStringLiteral("0.0.0.0"));
    const QHostAddress multicastInterface(settings->value(kMulticastInterface).toString());

    bool result = true;
    if (listen) {
        connection->start(multicastInterface);
        result = connection->isListening();
    }
    settings->sync();

    addStaticServers(settings.get());

    if (settings->value(kAliveEnabled, false).toBool())
        connection->startAlive(std::chrono::seconds(settings->value(kAliveInterval, 10).toInt()));

    // Static servers may serve the directory even when the announcement socket failed.
    initRecordSessionProvider();
    return result;
}

void ConfigKey::addStaticServers(QSettings* settings)
{
    for (int n = 1;; ++n) {
        const QString key = kServer.arg(n);
        if (!settings->contains(key))
            return;
        const QString entry = settings->value(key).toString();
        if (entry.isEmpty())
            continue;
        QStringList words;
        parseSubStrings(entry, &words, getWhitespaceChars(), true);
        if (words.size() < 2) {
            qWarning("ConfigKey::init(): server entry %s = \"%s\" skipped: no port", qPrintable(key),
                qPrintable(entry));
            continue;
        }
        const quint16 port = quint16(words.at(1).toUInt() % 65536);
        QList<QHostAddress> addresses;
        for (int i = 2; i < words.size(); ++i)
            addresses.append(QHostAddress(words.at(i)));
        ConfigClient::connection()->addStaticServer(words.at(0), addresses, port);
    }
}

void ConfigKey::shutdown()
{
    if (!s_started)
        return;
    ConfigConnection* connection = ConfigClient::connection();
    const bool wasConnected = connection->isConnectedToServer();
    ConfigClient::setConnection(nullptr);
    s_started = false;
    delete connection;
    // Like losing the last server: a later init must not find this session's values, and the
    // keys learn that the configuration is gone.
    if (wasConnected) {
        ConfigTreeNode::getRootNode()->clearAllValues();
        ConfigTreeNode::removeOrphanedNodes();
        ConfigKeySignalDispatcher::emitConnectionToServerChanged(false);
    }
}
