#pragma once

#include "ConfigConnectionAliveMonitor.h"
#include "ConfigValueForDataStream.h"
#include "ZOL_UdpReceiver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>

class ConfigSocket;

// The process's one configuration client: a connection to every known configuration server
// (static ones from the settings file and those that announce themselves by multicast), their
// contents merged into the local tree, and every change of a key sent to all of them.
// Lives in, and is used only from, the thread that created it.
class ConfigConnection : public QObject
{
    Q_OBJECT

public:
    using AliveMonitor = ConfigConnectionAliveMonitor;

    ConfigConnection();
    ~ConfigConnection() override;

    // Listens for announcements on the given local interface; does nothing when already started.
    void start(const QHostAddress& multicastInterface);
    bool isStarted() const { return m_started; }
    // Whether start() could listen to the servers' announcements.
    bool isListening() const { return m_listening; }
    bool isConnectedToServer() const { return m_connectedToServer; }

    void addStaticServer(const QString& hostName, const QList<QHostAddress>& addresses, quint16 port);
    // A server already known under "<host name>:<port>" is left as it is.
    void addServer(
        const QString& hostName, const QList<QHostAddress>& addresses, quint16 port, bool announced);

    // One transaction id for all servers; only connected servers get the change.
    void setValue(const QStringList& path, const QString& value, bool bound);
    void deleteValue(const QStringList& path);

    void checkConnection();
    // Whole seconds in normal use; the first value goes out after one interval. A non-positive
    // interval is refused with a warning.
    void startAlive(std::chrono::milliseconds interval);

    void announcementReceivedCallback(const ZOL_UdpReceiver::Datagram* datagram);
    static void announcementReceivedCallbackStatic(
        const ZOL_UdpReceiver::Datagram* datagram, void* connection);

    // The sockets by "<host name>:<port>".
    const QMap<QString, ConfigSocket*>& getServers() const { return m_servers; }
    const QUuid& getClientInstanceId() const { return m_clientInstanceId; }

public slots:
    void slotServerRemove();
    void slotServerConnectionLost();
    void slotServerContentsUpdate(
        const QList<ConfigValueForDataStream>& contents, const QList<QStringList>& keysToBeDeleted);
    void slotNewValueFromServer(const ConfigValueForDataStream& value);
    void slotDeletedValuesFromServer(const QList<QStringList>& values);

private slots:
    void slotAnnouncedHostResolved(const QHostInfo& info);

private:
    // An announcement whose sender is checked against what the announced name resolves to.
    struct PendingAnnouncement
    {
        QString hostName;
        QList<QHostAddress> addresses;
        quint16 port;
        QHostAddress source;
    };

    static QString serverKey(const QString& hostName, quint16 port);
    void acceptAnnouncement(const QString& hostName, const QList<QHostAddress>& addresses, quint16 port,
        const QHostAddress& source);

    AliveMonitor* m_aliveMonitor = nullptr;
    bool m_connectedToServer = false;
    QMap<QString, ConfigSocket*> m_servers;
    ZOL_UdpReceiver m_announcementReceiver;
    bool m_started = false;
    bool m_listening = false;
    QUuid m_clientInstanceId;
    QMap<int, PendingAnnouncement> m_pendingLookups; // by lookup id
};
