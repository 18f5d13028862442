#include "InterfaceHostManager.h"
#include "MessageCapture.h"
#include "NetworkNamespace.h"

#include <gmock/gmock.h>

#include <QHostInfo>
#include <QNetworkInterface>

// Every test runs its body in a child process inside a network namespace of its own: there the
// local addresses and the host names are the ones below, and no name lookup leaves the machine.
// The manager is process-wide and keeps what it learns, so the checks of one test use host names
// of their own, and run in an order where interface changes come last.
namespace {

// Added to the namespace's loopback in this order, each as a host address of its own (/32), so
// that the interface list holds them in this order after 127.0.0.1.
const char* const ExtraAddresses[] = {"10.1.9.5", "10.1.2.5", "10.1.2.6", "172.16.40.1"};

QByteArray hostsFile()
{
    return QByteArray("127.0.0.1 localhost\n"
                      "10.1.2.77 peer24 Peer-Alias\n"
                      "10.1.3.1 peer16\n"
                      "198.51.100.7 farpeer\n"
                      "127.0.0.1 twohome\n"
                      "10.1.2.3 twohome\n"
                      "127.0.0.1 loonly\n"
                      "127.0.0.2 loother\n"
                      "10.1.2.78 keptpeer\n"
                      "10.1.3.2 countedpeer\n"
                      "198.51.100.8 laterpeer\n"
                      "127.0.1.1 ")
        + QHostInfo::localHostName().toLocal8Bit() + " zolalias-one ZolAlias-Two\n";
}

bool prepareNamespace(NetworkNamespace& ns)
{
    for (const char* address : ExtraAddresses)
        if (!ns.ip({"addr", "add", QString::fromLatin1(address) + "/32", "dev", "lo"}))
            return false;
    // Names come from the hosts file only.
    return ns.writeEtcFile("hosts", hostsFile()) && ns.writeEtcFile("host.conf", "multi on\n")
        && ns.writeEtcFile("nsswitch.conf", "hosts: files\n")
        && ns.writeEtcFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
}

#define RUN_IN_TEST_NAMESPACE()                                                                                        \
    if (runCurrentTestInNamespace(&prepareNamespace))                                                                  \
    return

void changeLoopbackAddress(const char* verb, const char* address)
{
    QString error;
    ASSERT_TRUE(NetworkNamespace::ipInside({"addr", verb, QString::fromLatin1(address) + "/32", "dev", "lo"}, &error))
        << error.toStdString();
}

QString criticalLine(const QString& host)
{
    return "InterfaceHostManager::addHostToInfo() : Could not find an appropriate local interface for host: " + host;
}

QString resolveFailure(const QString& host)
{
    return "InterfaceHostManager::resolveHostName() : Could not resolve hostname: " + host + "\n";
}

QString resolvedLine(const QString& host)
{
    return "InterfaceHostManager::resolveHostName() : Resolved IPs for " + host + ":\n";
}

void checkPrefixPreference()
{
    // The expectations below rely on this order of the local addresses.
    QStringList listed;
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            listed << address.toString();
    ASSERT_EQ(listed, QStringList({"127.0.0.1", "10.1.9.5", "10.1.2.5", "10.1.2.6", "172.16.40.1"}));

    struct Case
    {
        QHostAddress peer;
        QString expected; // null: no interface
    };
    const Case cases[] = {
        // Same /24 beats an earlier address of the same /16; of two in the /24 the first listed wins.
        {QHostAddress("10.1.2.77"), "10.1.2.5"},
        {QHostAddress("10.1.9.200"), "10.1.9.5"},
        // Only /16 matches: the first listed of the three.
        {QHostAddress("10.1.3.1"), "10.1.9.5"},
        {QHostAddress("172.16.99.1"), "172.16.40.1"},
        // Only /8.
        {QHostAddress("10.44.0.1"), "10.1.9.5"},
        {QHostAddress("172.17.0.1"), "172.16.40.1"},
        // Loopback is an address like any other.
        {QHostAddress("127.5.5.5"), "127.0.0.1"},
        {QHostAddress(QHostAddress::LocalHostIPv6), "::1"},
        // Outside every local /8, and no peer at all.
        {QHostAddress("198.51.100.7"), QString()},
        {QHostAddress(), QString()},
    };

    InterfaceHostManager* manager = InterfaceHostManager::getInstance();
    for (const Case& c : cases) {
        QString chosen = QStringLiteral("stale");
        manager->getAppropriateIfaceIp(c.peer, chosen);
        EXPECT_EQ(chosen, c.expected) << c.peer.toString().toStdString();
        EXPECT_EQ(chosen.isNull(), c.expected.isNull()) << c.peer.toString().toStdString();
    }
}

void checkRegistration()
{
    struct Case
    {
        QString host;
        QString expected; // empty: no interface, critical line
    };
    const Case cases[] = {
        {"peer24", "10.1.2.5"},
        {"peer16", "10.1.9.5"},
        // 127.0.0.1 first: the second address counts.
        {"twohome", "10.1.2.5"},
        // Another loopback address is used as it is.
        {"loother", "127.0.0.1"},
        // 127.0.0.1 alone: no address, and that is no resolution failure.
        {"loonly", ""},
        {"farpeer", ""},
    };

    InterfaceHostManager* manager = InterfaceHostManager::getInstance();
    for (const Case& c : cases) {
        MessageCapture log;
        EXPECT_EQ(manager->getIfaceForHost(c.host), c.expected) << c.host.toStdString();
        EXPECT_EQ(log.count(QtCriticalMsg, criticalLine(c.host)), c.expected.isEmpty() ? 1 : 0) << c.host.toStdString();
        EXPECT_EQ(log.count(QtWarningMsg, resolveFailure(c.host)), 0) << c.host.toStdString();
        EXPECT_EQ(log.count(QtDebugMsg, resolvedLine(c.host)), 1) << c.host.toStdString();
    }

    MessageCapture log;
    QHostAddress address;
    manager->resolveHostName("twohome", address);
    EXPECT_EQ(address, QHostAddress("10.1.2.3"));
    EXPECT_EQ(log.count(QtDebugMsg, "InterfaceHostManager::resolveHostName() : Ip: 127.0.0.1\n"), 1);
    EXPECT_EQ(log.count(QtDebugMsg, "InterfaceHostManager::resolveHostName() : Ip: 10.1.2.3\n"), 1);

    address = QHostAddress("192.0.2.99");
    manager->resolveHostName("loonly", address);
    EXPECT_TRUE(address.isNull());
}

void checkResolutionStopsAfterThreeFailures()
{
    InterfaceHostManager* manager = InterfaceHostManager::getInstance();
    const QString dead = "no-such-host.invalid";
    MessageCapture log;
    for (int call = 1; call <= 5; ++call) {
        EXPECT_EQ(manager->getIfaceForHost(dead), QString()) << call;
        EXPECT_EQ(log.count(QtWarningMsg, resolveFailure(dead)), qMin(call, 3)) << call;
        EXPECT_EQ(log.count(QtCriticalMsg, criticalLine(dead)), call) << call;
    }

    // The count belongs to the exact name.
    const QString otherSpelling = "No-Such-Host.invalid";
    EXPECT_EQ(manager->getIfaceForHost(otherSpelling), QString());
    EXPECT_EQ(log.count(QtWarningMsg, resolveFailure(otherSpelling)), 1);

    // Counting directly has the same effect on a name that would resolve.
    const QString counted = "countedpeer";
    for (int i = 0; i < 3; ++i)
        manager->incrementError(counted);
    EXPECT_EQ(manager->getIfaceForHost(counted), QString());
    EXPECT_EQ(log.count(QtDebugMsg, resolvedLine(counted)), 0);
    EXPECT_EQ(log.count(QtCriticalMsg, criticalLine(counted)), 1);
}

void checkHostWithoutInterfaceIsTriedAgain()
{
    InterfaceHostManager* manager = InterfaceHostManager::getInstance();
    MessageCapture log;
    EXPECT_EQ(manager->getIfaceForHost("laterpeer"), QString());
    manager->addHost("laterpeer");
    EXPECT_EQ(log.count(QtCriticalMsg, criticalLine("laterpeer")), 2);
    // Nothing was stored, so each call resolved again.
    EXPECT_EQ(log.count(QtDebugMsg, resolvedLine("laterpeer")), 2);

    changeLoopbackAddress("add", "198.51.100.1");
    EXPECT_EQ(manager->getIfaceForHost("laterpeer"), "198.51.100.1");
    EXPECT_EQ(log.count(QtCriticalMsg, criticalLine("laterpeer")), 2);
}

void checkRecordIsKept()
{
    InterfaceHostManager* manager = InterfaceHostManager::getInstance();
    manager->addHost("keptpeer");

    changeLoopbackAddress("del", "10.1.2.5");
    MessageCapture log;
    // Answered from the record, without a new resolution, although the address is gone.
    EXPECT_EQ(manager->getIfaceForHost("keptpeer"), "10.1.2.5");
    EXPECT_EQ(log.count(QtDebugMsg, resolvedLine("keptpeer")), 0);
    manager->addHost("keptpeer");
    EXPECT_EQ(log.count(QtDebugMsg, resolvedLine("keptpeer")), 0);

    // Names are compared exactly: another spelling is another host, chosen now.
    EXPECT_EQ(manager->getIfaceForHost("KEPTPEER"), "10.1.2.6");
    EXPECT_EQ(log.count(QtDebugMsg, resolvedLine("KEPTPEER")), 1);
}

} // namespace

TEST(InterfaceHostManager, ChoosesInterfacesAndRegistersHosts)
{
    RUN_IN_TEST_NAMESPACE();

    {
        SCOPED_TRACE("prefix preference");
        checkPrefixPreference();
    }
    {
        SCOPED_TRACE("registration");
        checkRegistration();
    }
    {
        SCOPED_TRACE("three failures");
        checkResolutionStopsAfterThreeFailures();
    }
    // These change the namespace's addresses.
    {
        SCOPED_TRACE("tried again");
        checkHostWithoutInterfaceIsTriedAgain();
    }
    {
        SCOPED_TRACE("record kept");
        checkRecordIsKept();
    }
}

TEST(InterfaceHostManager, KnowsTheNamesOfHosts)
{
    RUN_IN_TEST_NAMESPACE();

    const QString localName = QHostInfo::localHostName();
    struct LocalCase
    {
        QString name;
        bool alias;
    };
    const LocalCase localCases[] = {
        {localName, true},
        {localName.toUpper(), true},
        {"zolalias-one", true},
        {"ZOLALIAS-ONE", true},
        {"zolalias-two", true},
        {"localhost", false},
        {"peer24", false},
        {"", false},
    };
    for (const LocalCase& c : localCases)
        EXPECT_EQ(InterfaceHostManager::isAliasOfLocalHostName(c.name), c.alias) << c.name.toStdString();

    // Added names join the set that was resolved.
    InterfaceHostManager* manager = InterfaceHostManager::getInstance();
    manager->addAlias("Console-7");
    EXPECT_TRUE(InterfaceHostManager::isAliasOfLocalHostName("console-7"));
    EXPECT_TRUE(InterfaceHostManager::isAliasOfLocalHostName("zolalias-two"));

    struct HostCase
    {
        QString host;
        QSet<QString> aliases;
    };
    const HostCase hostCases[] = {
        // The reverse answer's names, lower-cased, plus the name asked for.
        {"peer24", {"peer24", "peer-alias"}},
        {"PEER-ALIAS", {"peer24", "peer-alias"}},
        // A name that does not resolve is its own only alias.
        {"No-Such-Host.invalid", {"no-such-host.invalid"}},
    };
    for (const HostCase& c : hostCases) {
        EXPECT_EQ(manager->getAliases(c.host), c.aliases) << c.host.toStdString();
        // Computed once: the same set again.
        EXPECT_EQ(manager->getAliases(c.host), c.aliases) << c.host.toStdString();
    }
}

TEST(InterfaceHostManager, AliasAddedBeforeResolutionPreventsIt)
{
    RUN_IN_TEST_NAMESPACE();

    // A fresh process: the instance comes with the first request.
    EXPECT_EQ(InterfaceHostManager::instance, nullptr);
    InterfaceHostManager* manager = InterfaceHostManager::getInstance();
    EXPECT_EQ(InterfaceHostManager::instance, manager);
    EXPECT_EQ(InterfaceHostManager::getInstance(), manager);

    manager->addAlias("Console-7");
    const QString localName = QHostInfo::localHostName();
    EXPECT_EQ(manager->getAliases(localName), QSet<QString>({localName.toLower(), "console-7"}));
    EXPECT_TRUE(InterfaceHostManager::isAliasOfLocalHostName("CONSOLE-7"));
    EXPECT_FALSE(InterfaceHostManager::isAliasOfLocalHostName("zolalias-one"));
}
