#pragma once

#include <QHostAddress>
#include <QMap>
#include <QSet>
#include <QString>

// Host-name extensions of the user profile.
extern const QString USER_PROFILE_LIVE_EXTENSION_GL;
extern const QString USER_PROFILE_LIVE_EXTENSION_FL;
extern const QString USER_PROFILE_BEST_EFFORT_EXTENSION_GB;
extern const QString USER_PROFILE_BEST_EFFORT_EXTENSION_FB;

struct AddressContainer_t
{
    QString hostAddress;      // the address chosen for the host
    QString interfaceAddress; // the local address to use towards it
    bool valid = false;
};

// Process-wide registry of the hosts this process talks to: the local interface address to use
// towards each host, and the names of hosts (this machine's included). Results are kept for the
// life of the process. No lock: use it from one thread only. Resolving blocks the caller.
class InterfaceHostManager
{
public:
    static InterfaceHostManager* getInstance();
    // Null until the first getInstance(); never cleared.
    static InterfaceHostManager* instance;

    virtual ~InterfaceHostManager();

    // The local interface address for the host, registering it first; empty when none fits.
    QString getIfaceForHost(const QString& host);
    void addHost(const QString& host);
    void addHostToInfo(const QString& host);
    // Leaves the address alone when the host does not resolve.
    void resolveHostName(const QString& host, QHostAddress& address);
    // The first local address in the peer's /24, else /16, else /8 network; a null string otherwise.
    void getAppropriateIfaceIp(const QHostAddress& peer, QString& interfaceAddress);
    void incrementError(const QString& host);
    // The lower-cased names of the host, computed once.
    QSet<QString> getAliases(const QString& host);
    static bool isAliasOfLocalHostName(const QString& name);
    void addAlias(const QString& alias);

private:
    InterfaceHostManager();
    InterfaceHostManager(const InterfaceHostManager&) = delete;
    InterfaceHostManager& operator=(const InterfaceHostManager&) = delete;

    static QSet<QString> resolveAliases(const QString& host);

    QMap<QString, AddressContainer_t> m_hostRecords;
    QMap<QString, QSet<QString>> m_aliases;
    QMap<QString, qint64> m_errorCounts;
};
