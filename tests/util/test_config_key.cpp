// Configuration keys on a running configuration client: reading, changing, start and stop from
// "ZOL_Config.conf", alive values and the record session directory, against simulated servers.
#include "ActiveRecordSessionProvider.h"
#include "ConfigClientEnvironment.h"
#include "ConfigKey.h"
#include "ConfigKeyRecorder.h"
#include "ConfigServiceSimulator.h"
#include "ConfigTreeNode.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHostInfo>

#include <functional>

namespace {

QStringList P(const char* path)
{
    return QString::fromUtf8(path).split(QLatin1Char('/'));
}

// An empty text stays a real value: fromUtf8("") is empty but not null, and the reading tests tell
// the two apart.
ConfigValueForDataStream V(const char* path, const char* text)
{
    return ConfigValueForDataStream(P(path), QString::fromUtf8(text));
}

// Waits out the full time, as its condition never becomes true. Used before checking that
// something did not happen.
void settle(int ms = 150)
{
    waitUntil([] { return false; }, ms);
}

// Makes a missing value, which reads as a null string, distinguishable from a stored value with
// empty text.
QString shown(const QString& text)
{
    return text.isNull() ? QStringLiteral("<null>") : text;
}

QString pathsOf(const QList<ConfigKey>& keys)
{
    QStringList paths;
    for (const ConfigKey& key : keys)
        paths.append(key.getAbsolutePath());
    return paths.join(QLatin1Char(','));
}

// Offers each situation the reading table needs: values directly on the root and on a node, nodes
// with several values or just one, and a value whose text is empty.
const QList<ConfigValueForDataStream> Tree
    = { V("a/x", "1"), V("a/b/c", "2"), V("a/b/d", "3"), V("a/e/f", "4"), V("z", "5"), V("a/b/empty", "") };

class ConfigKeyClient : public ::testing::Test
{
protected:
    // The client is not started here, so that a test can first add settings, change the contents
    // or look at keys that have no connection yet.
    void SetUp() override
    {
        ASSERT_TRUE(m_env.isValid());
        m_sim.setContents(Tree);
        ASSERT_TRUE(m_sim.start());
        m_env.useServers({ &m_sim });
    }

    // Declared first and therefore destroyed last, after the simulated server and the log capture.
    ConfigClientEnvironment m_env;
    LogCapture m_log;
    ConfigServiceSimulator m_sim;
};

// What one reading operation gives, as text: values shown with <null>, lists joined with ','.
struct ReadCase
{
    const char* keyPath;
    const char* what;
    // Gets a key freshly made from keyPath, so one entry can be read before the start, while
    // connected and after the shutdown.
    std::function<QString(const ConfigKey&)> read;
    const char* connected; // expected while connected
};

// The list starts with an entry that is in no tree. A listing that appends, or returns early
// without clearing the list, shows up as "stale" in the result.
QString names(const std::function<void(QStringList*)>& list)
{
    QStringList result { QStringLiteral("stale") };
    list(&result);
    return result.join(QLatin1Char(','));
}

// The bar after the empty text keeps two results apart: "|" means found and empty, "<null>|" means
// not found. Without it, an empty text read while disconnected would pass the isEmpty() checks as
// nothing read. Names and paths are relative to the key, so "b/c" read from "a" finds a/b/c.
const ReadCase ReadCases[] = {
    { "a", "getValue x", [](const ConfigKey& k) { return shown(k.getValue("x")); }, "1" },
    { "a", "getValue b/c", [](const ConfigKey& k) { return shown(k.getValue("b/c")); }, "2" },
    { "a", "getValue of an empty text", [](const ConfigKey& k) { return shown(k.getValue("b/empty")) + "|"; },
        "|" },
    { "a", "getValue missing", [](const ConfigKey& k) { return shown(k.getValue("missing")); }, "<null>" },
    { "a", "getValue of a node", [](const ConfigKey& k) { return shown(k.getValue("b")); }, "<null>" },
    { "a", "getValue empty name", [](const ConfigKey& k) { return shown(k.getValue("")); }, "<null>" },
    { "", "root getValue a/b/c", [](const ConfigKey& k) { return shown(k.getValue("a/b/c")); }, "2" },
    { "a/", "trailing '/' reads nothing", [](const ConfigKey& k) { return shown(k.getValue("x")); },
        "<null>" },
    { "/a", "leading '/' reads nothing", [](const ConfigKey& k) { return shown(k.getValue("x")); },
        "<null>" },
    { "a//b", "double '/' reads nothing", [](const ConfigKey& k) { return shown(k.getValue("c")); },
        "<null>" },
    { "a", "getValueNames",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getValueNames(l); }); }, "x" },
    { "a", "getValueNames b",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getValueNames(P("b"), l); }); },
        "c,d,empty" },
    { "a", "getValueNames missing",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getValueNames(P("q"), l); }); }, "" },
    { "", "root getValueNames",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getValueNames(l); }); }, "z" },
    { "a", "getSubKeyNames",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getSubKeyNames(l); }); }, "b,e" },
    { "", "root getSubKeyNames",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getSubKeyNames(l); }); }, "a" },
    { "", "getSubKeyNames a/e",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getSubKeyNames(P("a/e"), l); }); },
        "" },
    { "a/b", "getSubKeyNames of a leaf node",
        [](const ConfigKey& k) { return names([&](QStringList* l) { k.getSubKeyNames(l); }); }, "" },
    { "a", "getSubKeys",
        [](const ConfigKey& k) {
            // Serves the same purpose as the stale entry in names(): getSubKeys() has to replace
            // the contents of the list.
            QList<ConfigKey> keys { ConfigKey(QStringLiteral("stale")) };
            k.getSubKeys(&keys);
            return pathsOf(keys);
        },
        "a/b,a/e" },
};

TEST_F(ConfigKeyClient, ReadersSeeTheLocalTreeOnlyWhileConnected)
{
    for (const ReadCase& c : ReadCases) {
        SCOPED_TRACE(std::string(c.keyPath) + ": " + c.what);
        // Keys made before the client starts read nothing, and their lists are emptied.
        const QString before = c.read(ConfigKey(QString::fromUtf8(c.keyPath)));
        EXPECT_TRUE(before == "<null>" || before == "<null>|" || before.isEmpty()) << before.toStdString();
    }
    ConfigKey early(QStringLiteral("a"));
    EXPECT_FALSE(early.isConnectedToServer());

    ASSERT_TRUE(m_env.startClient());
    // The key was made before the client started; it follows the client's state and does not have
    // to be made again.
    EXPECT_TRUE(early.isConnectedToServer());
    // Sub-nodes with nothing below them are left out of every listing.
    ASSERT_NE(ConfigTreeNode::getNode(P("a/hollow/deeper"), true), nullptr);
    // The expected results take no account of the node just created: "a" still lists b and e,
    // without "hollow".
    for (const ReadCase& c : ReadCases) {
        SCOPED_TRACE(std::string(c.keyPath) + ": " + c.what);
        EXPECT_EQ(c.read(ConfigKey(QString::fromUtf8(c.keyPath))), QString::fromUtf8(c.connected));
    }
    // A returned reference is the stored text.
    EXPECT_EQ(&early.getValue("x"), &ConfigTreeNode::getRootNode()->getValue(P("a/x")));

    ConfigKey::shutdown();
    EXPECT_FALSE(early.isConnectedToServer());
    // Reading while connected must leave nothing behind that a key could still return once the
    // client is down.
    for (const ReadCase& c : ReadCases) {
        SCOPED_TRACE(std::string(c.keyPath) + ": " + c.what + " after shutdown");
        const QString after = c.read(ConfigKey(QString::fromUtf8(c.keyPath)));
        EXPECT_TRUE(after == "<null>" || after == "<null>|" || after.isEmpty()) << after.toStdString();
    }
}

TEST_F(ConfigKeyClient, ChangesGoToTheServersAndReturnThroughThem)
{
    ASSERT_TRUE(m_env.startClient());
    // The id the client introduced itself with. It comes back below as the owner of values bound
    // to this client.
    const QUuid id = m_sim.receivedMessages("connect").first().clientId;
    ConfigKey a(QStringLiteral("a"));
    ConfigKeyRecorder recorder;
    recorder.listen(&a);

    // A server that does not echo: the tree stays as it is.
    m_sim.setApplyClientChanges(false);
    a.setValue("b/new", "v", true);
    a.deleteValue("x");
    // The deletion was sent last, so once it has arrived the new value must be there too and can
    // be checked without a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return m_sim.receivedMessages("deleteValue").size() == 1; }));
    ASSERT_EQ(m_sim.receivedMessages("newValue").size(), 1);
    const auto sent = m_sim.receivedMessages("newValue").first();
    // The name sent is the full path: key "a" and name "b/new" become a/b/new. The owner is the
    // client's id because the value is bound.
    EXPECT_EQ(sent.value, ConfigValueForDataStream(P("a/b/new"), "v", id));
    EXPECT_TRUE(sent.bound);
    EXPECT_EQ(m_sim.receivedMessages("deleteValue").first().path, P("a/x"));
    // Leaves time for an echo that should not come; the tree and the recorder are checked after
    // it.
    settle(50);
    EXPECT_TRUE(a.getValue("b/new").isNull());
    EXPECT_EQ(a.getValue("x"), "1");
    EXPECT_TRUE(recorder.m_lines.isEmpty());
    EXPECT_EQ(m_log.count(QtDebugMsg,
                  "ConfigKey::setValue(): name = \"a/b/new\", value = \"v\", bBoundToThisInstance = true"),
        1);

    // A server that passes changes on: the keys hear them.
    m_sim.setApplyClientChanges(true);
    a.setValue("b/new", "w", false);
    a.deleteValue("x");
    ASSERT_TRUE(waitUntil([&] { return recorder.m_lines.size() >= 2; }));
    // b/new counts as new (0) because the first round never entered it into the tree. The deletion
    // (2) carries a null value.
    EXPECT_EQ(recorder.m_lines, QStringList({ "a: b/new w 0", "a: x <null> 2" }));
    EXPECT_EQ(a.getValue("b/new"), "w");
    // A value that is not bound has the null id as its owner.
    EXPECT_EQ(m_sim.receivedMessages("newValue").last().value.owner(), QUuid());

    // Not connected: nothing is sent.
    ConfigKey::shutdown();
    // Removes the messages of the two earlier rounds, so that whatever is found below was sent
    // after the shutdown.
    m_sim.clearReceived();
    a.setValue("late", "1", false);
    a.deleteValue("b/new");
    settle(50);
    EXPECT_TRUE(m_sim.receivedMessages().isEmpty());
    EXPECT_EQ(m_log.count(QtDebugMsg,
                  "ConfigKey::setValue(): name = a/late, value = 1, bBoundToThisInstance = false failed; not "
                  "connected"),
        1);
}

TEST_F(ConfigKeyClient, ATcpConnectionWithoutContentsIsNotYetConnected)
{
    m_sim.setSendContentsOnConnect(false);
    ConfigKey a(QStringLiteral("a"));
    // With false the start does not wait for the connection, which cannot complete while the
    // server holds back its contents.
    ASSERT_TRUE(m_env.startClient(false));
    ASSERT_TRUE(waitUntil([&] { return m_sim.receivedMessages("connect").size() == 1; }));
    // The server has already accepted the client and read its "connect" message, yet keys report a
    // connection only after the first contents.
    EXPECT_FALSE(a.isConnectedToServer());
    a.setValue("x", "2", false);
    settle(50);
    // The change is dropped, not kept for later.
    EXPECT_TRUE(m_sim.receivedMessages("newValue").isEmpty());
    // An empty contents update is enough.
    m_sim.setContents({});
    // What counts is that an update arrives, not that it holds values; the list of names below is
    // then empty.
    m_sim.sendContentsUpdate();
    ASSERT_TRUE(waitUntil([&] { return a.isConnectedToServer(); }));
    QStringList list;
    a.getValueNames(&list);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(ConfigKeyClient, InitOnceShutdownAndInitAnew)
{
    ConfigKey root(QStringLiteral(""));
    ConfigKeyRecorder recorder;
    recorder.listen(&root);
    ASSERT_TRUE(m_env.startClient());
    EXPECT_NE(ActiveRecordSessionProvider::instance(), nullptr);

    // A second init reads nothing again.
    ConfigServiceSimulator later;
    ASSERT_TRUE(later.start());
    // Written while the client is running. The entry must have no effect until the client has been
    // shut down and started again.
    m_env.writeSettings({ { "ConfigClient/Server2", QStringLiteral("127.0.0.1 %1").arg(later.port()) } });
    EXPECT_TRUE(ConfigKey::init());
    settle(150);
    EXPECT_EQ(later.acceptedCount(), 0);
    EXPECT_EQ(m_sim.acceptedCount(), 1);

    ConfigKey::shutdown();
    // The second call must change nothing; the recorder below shows a single "connected 0".
    ConfigKey::shutdown();
    EXPECT_TRUE(waitUntil([&] { return m_sim.openConnectionCount() == 0; }));
    EXPECT_TRUE(ConfigTreeNode::getRootNode()->isOrphaned());
    // The root key would hear any value in the tree, so the absence of value lines also shows that
    // the first contents are taken over without signals.
    EXPECT_EQ(recorder.m_lines, QStringList({ ": connected 1", ": connected 0" }));

    // Started anew: new settings, a new connection with a new client id, silent first contents.
    ASSERT_TRUE(m_env.startClient());
    // The second server is contacted now, since this start reads the settings again.
    ASSERT_TRUE(waitUntil([&] { return later.receivedMessages("connect").size() == 1; }));
    const auto connects = m_sim.receivedMessages("connect");
    // The simulator kept running throughout, so it holds one "connect" message from each of the
    // two starts.
    ASSERT_EQ(connects.size(), 2);
    EXPECT_NE(connects.at(0).clientId, connects.at(1).clientId);
    // Within one run the client uses the same id for all its servers.
    EXPECT_EQ(later.receivedMessages("connect").first().clientId, connects.at(1).clientId);
    EXPECT_EQ(recorder.m_lines, QStringList({ ": connected 1", ": connected 0", ": connected 1" }));
}

TEST_F(ConfigKeyClient, StaticServerEntries)
{
    ConfigServiceSimulator quoted;
    ConfigServiceSimulator afterGap;
    ASSERT_TRUE(quoted.start());
    ASSERT_TRUE(afterGap.start());
    // The number 5 is left out on purpose. An empty entry (2) or one without a port (3) is passed
    // over, but the search ends at the first number that does not exist, so entry 6 is never
    // reached. For the modulo, a port of 40000 is written as 105536 and must come out as 40000
    // again.
    m_env.writeSettings({
        { "ConfigClient/Server2", QString("") },
        { "ConfigClient/Server3", QString("onlyoneword") },
        // Quotes are dropped; the port is kept modulo 65536; a further word is an address.
        { "ConfigClient/Server4", QStringLiteral("\"127.0.0.1\" %1 127.0.0.9").arg(quoted.port() + 65536) },
        { "ConfigClient/Server6", QStringLiteral("127.0.0.1 %1").arg(afterGap.port()) },
    });
    ASSERT_TRUE(m_env.startClient());
    ASSERT_TRUE(waitUntil([&] { return quoted.receivedMessages("connect").size() == 1; }));
    settle(150);
    // The server set up by the fixture is still in use; the entries written here were added to its
    // entry.
    EXPECT_EQ(m_sim.acceptedCount(), 1);
    EXPECT_EQ(afterGap.acceptedCount(), 0);
    EXPECT_EQ(m_log.count(QtWarningMsg,
                  "ConfigKey::init(): server entry ConfigClient/Server3 = \"onlyoneword\" skipped: no port"),
        1);
    // The message shows the address without quotes and the port already reduced.
    EXPECT_EQ(m_log.count(QtDebugMsg,
                  QStringLiteral("ConfigSocket::start(): Connecting to 127.0.0.1:%1").arg(quoted.port())),
        1);
}

TEST(ConfigKeyInit, MissingAnnouncementKeysAreWrittenAliveKeysAreNot)
{
    // One of the two announcement settings is given and the other is the one that init() has to
    // write, with its default in value.
    struct Case
    {
        const char* name;
        QList<QPair<QString, QVariant>> given;
        const char* written;
        QVariant value;
    };
    // The multicast interface stays loopback or unused: no group is joined elsewhere.
    const Case cases[] = {
        { "listen flag", { { "ConfigClient/MulticastInterface", "127.0.0.1" } },
            "ConfigClient/ListenToAnnouncements", true },
        { "interface", { { "ConfigClient/ListenToAnnouncements", false } }, "ConfigClient/MulticastInterface",
            "0.0.0.0" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigClientEnvironment env;
        env.writeSettings(c.given);
        // Makes sure that the setting found afterwards was written by init() and did not come with
        // the environment.
        ASSERT_FALSE(env.hasSetting(c.written));
        EXPECT_TRUE(ConfigKey::init());
        // Compared as text, because the flag is a bool in the table but may be read back from the
        // file as the string "true".
        EXPECT_EQ(env.readSetting(c.written).toString(), c.value.toString());
        EXPECT_FALSE(env.hasSetting("ConfigClient/AliveEnabled"));
        EXPECT_FALSE(env.hasSetting("ConfigClient/AliveInterval"));
        // Needed within the loop: init() on a running client reads nothing again, so the next case
        // would find its setting unwritten.
        ConfigKey::shutdown();
    }
}

TEST_F(ConfigKeyClient, AliveValuesAreBoundAndCarryTheUtcTime)
{
    m_env.writeSettings({ { "ConfigClient/AliveEnabled", true }, { "ConfigClient/AliveInterval", 1 } });
    ASSERT_TRUE(m_env.startClient());
    m_sim.setApplyClientChanges(false);
    // Not at once.
    EXPECT_TRUE(m_sim.receivedMessages("newValue").isEmpty());
    ASSERT_TRUE(waitUntil([&] { return m_sim.receivedMessages("newValue").size() == 1; }, 5000));

    const auto alive = m_sim.receivedMessages("newValue").first();
    // Host name and process id are part of the path, which keeps clients on different machines, or
    // several on one machine, from overwriting each other's value.
    const QStringList path { "Monitoring", "ConfigClient", QHostInfo::localHostName(),
        QString::number(QCoreApplication::applicationPid()) };
    EXPECT_EQ(alive.value.name(), path);
    EXPECT_TRUE(alive.bound);
    EXPECT_EQ(alive.value.owner(), m_sim.receivedMessages("connect").first().clientId);
    QDateTime sent = QDateTime::fromString(alive.value.value(), Qt::TextDate);
    ASSERT_TRUE(sent.isValid()) << alive.value.value().toStdString();
    // The text carries no time zone, so it was parsed as local time. This relabels the same clock
    // reading as UTC without converting it; in a zone two hours away from UTC the comparison would
    // otherwise be off by 7200 seconds.
    sent.setTimeSpec(Qt::UTC);
    // Two minutes of tolerance absorb a slow run while still exposing a time sent in local time,
    // as zones differ from UTC by far more.
    EXPECT_LT(qAbs(sent.secsTo(QDateTime::currentDateTimeUtc())), 120) << alive.value.value().toStdString();
}

TEST(ConfigKeyAlive, AnIntervalThatIsNoPositiveNumberSendsNothing)
{
    // Zero, a negative number and a text that is no number at all.
    for (const char* interval : { "0", "-5", "soon" }) {
        SCOPED_TRACE(interval);
        ConfigClientEnvironment env;
        ConfigServiceSimulator sim;
        LogCapture log;
        ASSERT_TRUE(sim.start());
        env.useServers({ &sim });
        env.writeSettings(
            { { "ConfigClient/AliveEnabled", true }, { "ConfigClient/AliveInterval", interval } });
        ASSERT_TRUE(env.startClient());
        settle(200);
        EXPECT_TRUE(sim.receivedMessages("newValue").isEmpty());
        // The warning shows that the interval was looked at and refused. Silence alone could also
        // mean that the first value was not due yet.
        EXPECT_TRUE(log.contains(QtWarningMsg, "ConfigConnection::startAlive(): interval of "));
    }
}

TEST_F(ConfigKeyClient, RecordSessionDirectoryFollowsTheTree)
{
    // The levels below ActiveRecordSessions are context, session and host, and the value is the
    // port. Ports from 1 to 65535 make a session: 65535 is the last one accepted, while "abc", "0"
    // and "65536" are left out.
    m_sim.setContents({ V("ActiveRecordSessions/ctx1/sessA/host1", "4000"),
        V("ActiveRecordSessions/ctx1/sessA/host2", "4001"), V("ActiveRecordSessions/ctx1/sessB/bad", "abc"),
        V("ActiveRecordSessions/ctx2/sessC/h", "65535"), V("ActiveRecordSessions/ctx3/sessD/zero", "0"),
        V("ActiveRecordSessions/ctx3/sessD/big", "65536") });
    // Does not wait for the connection, so that the receivers below are connected before the first
    // contents arrive and no signal is missed.
    ASSERT_TRUE(m_env.startClient(false));
    ActiveRecordSessionProvider* provider = ActiveRecordSessionProvider::instance();
    ASSERT_NE(provider, nullptr);
    QObject context;
    QStringList heard;
    QObject::connect(
        provider, &ActiveRecordSessionProvider::available, &context, [&](bool connected, qulonglong id) {
            heard.append(QStringLiteral("available %1 %2").arg(connected).arg(id));
        });
    QObject::connect(provider, &ActiveRecordSessionProvider::changed, &context,
        [&](const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type) {
            heard.append(QStringLiteral("changed %1 %2 %3").arg(name, value).arg(int(type)));
        });
    ASSERT_TRUE(waitUntil(&ConfigClientEnvironment::isClientConnected));
    // The first contents are announced by one "available" signal, not by a "changed" signal for
    // each value.
    EXPECT_EQ(heard, QStringList({ "available 1 0" }));

    auto sessions = [](const QString& context) {
        QList<ActiveRecordSession> records;
        ActiveRecordSessionProvider::getRecordingSessions(context, &records);
        QStringList lines;
        for (const ActiveRecordSession& r : records)
            lines.append(QStringLiteral("%1/%2/%3:%4").arg(r.context, r.sessionName, r.host).arg(r.port));
        return lines;
    };
    EXPECT_EQ(sessions("ctx1"), QStringList({ "ctx1/sessA/host1:4000", "ctx1/sessA/host2:4001" }));
    // An empty context stands for all contexts. sessB and ctx3 are missing because none of their
    // values is a usable port.
    EXPECT_EQ(sessions(""),
        QStringList({ "ctx1/sessA/host1:4000", "ctx1/sessA/host2:4001", "ctx2/sessC/h:65535" }));
    EXPECT_TRUE(sessions("ctx3").isEmpty());
    // Context names are compared with regard to case.
    EXPECT_TRUE(sessions("CTX1").isEmpty());

    m_sim.setValue(P("ActiveRecordSessions/ctx3/sessD/zero"), "4100");
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    // The type is 1, changed, and not 0, new: the value "0" was in the tree all along, even though
    // it gave no session. The name starts below ActiveRecordSessions.
    EXPECT_EQ(heard.last(), "changed ctx3/sessD/zero 4100 1");
    // The host becomes a session once its port is valid, while "big" in the same session is still
    // left out.
    EXPECT_EQ(sessions("ctx3"), QStringList({ "ctx3/sessD/zero:4100" }));
}

} // namespace
