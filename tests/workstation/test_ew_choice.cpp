// The EW signal choice against the configuration simulator and media-server peers on 127.0.0.1 to
// 127.0.0.3: a session of its own per server of the channel, the choose command once the session
// is up, the connection dropped at the confirmation or at the deadline for an unconfirmed choice.
#include "intercom/ChooseEwInterface.h"

#include "widgets/workstationhelpers.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "MediaServerPeer.h"
#include "QStringPrinter.h"
#include "TableRows.h"

#include "UserContext.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <memory>

namespace {

const QStringList kSession = { "ok", "s{n}", "224.0.0.0", "0", "127.0.0.1", "5004", "v=0" };

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

ConfigValueForDataStream server(const char* subtree, const char* channel, const char* host, const QString& port)
{
    return ConfigValueForDataStream(
        { QString::fromLatin1(subtree), QStringLiteral("Default"), QString::fromLatin1(channel), QString::fromLatin1(host) },
        port);
}

class EwChoice : public testing::Test
{
protected:
    void SetUp() override
    {
        *UserContext::getInstance() = QStringLiteral("Default");
        ASSERT_TRUE(m_env.isValid());
    }

    // The first count of the three peers (127.0.0.1 to 127.0.0.3), started side by side, each
    // granting sessions and confirming choices.
    bool startPeers(int count)
    {
        const char* hosts[] = { "127.0.0.1", "127.0.0.2", "127.0.0.3" };
        bool ok = true;
        for (int i = 0; i < count; ++i)
            ok = m_peers[i].launch(0, QString::fromLatin1(hosts[i])) && ok;
        for (int i = 0; i < count; ++i)
            ok = m_peers[i].waitForListening() && m_peers[i].setSessionReply(kSession) && m_peers[i].answerEwChoice() && ok;
        return ok;
    }

    void start(const QList<ConfigValueForDataStream>& tree, int deadlineMs = 30000)
    {
        getSettings()->setValue(QStringLiteral("ZOL_Interface/ewChoiceTimeoutMs"), deadlineMs);
        m_sim.setContents(tree);
        ASSERT_TRUE(m_sim.start());
        m_env.useServers({ &m_sim });
        ASSERT_TRUE(m_env.startClient());
        m_choice = std::make_unique<ChooseEwInterface>();
        QObject::connect(m_choice.get(), &ChooseEwInterface::ewSelected,
            [this](const QString& channel, const QString& stream) { m_signals << "selected " + channel + " " + stream; });
        QObject::connect(m_choice.get(), &ChooseEwInterface::ewReleased,
            [this](const QString& channel, const QString& stream) { m_signals << "released " + channel + " " + stream; });
    }

    QString port(int i) const { return QString::number(m_peers[i].port()); }

    ConfigServiceSimulator m_sim;
    ConfigClientEnvironment m_env;
    LogCapture m_log;
    MediaServerPeer m_peers[3];
    std::unique_ptr<ChooseEwInterface> m_choice;
    QStringList m_signals;
};

} // namespace

// Three servers: each gets its session and then the command, and is dropped after its own
// confirmation; the signal comes before any server answers.
TEST_F(EwChoice, ThreeServersEachConfirm)
{
    ASSERT_TRUE(startPeers(3));
    start({ server("ActiveRtChannels", "radio1", "127.0.0.1", port(0)),
        server("ActiveRtChannels", "radio1", "127.0.0.2", port(1)),
        server("ActiveRtChannels", "radio1", "127.0.0.3", port(2)),
        server("ActiveRtChannels", "radio1", "ZOL_MG_Origin", port(0)) });
    m_choice->setPriority(7);
    m_choice->choose(QStringLiteral("radio1"), QStringLiteral("sig 1"), 1);
    EXPECT_EQ(m_signals, QStringList({ "selected radio1 sig 1" }));
    m_choice->setPriority(9); // counts for later choices only
    for (MediaServerPeer& peer : m_peers) {
        ASSERT_TRUE(peer.waitForAccepted(1));
        ASSERT_TRUE(peer.waitForOpen(0)) << "dropped after the confirmation";
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The origin value names no server: the first peer sees one connection.
        EXPECT_EQ(m_peers[i].acceptedCount(), 1);
        QByteArray bytes;
        for (const MediaServerPeer::Line& line : m_peers[i].lines())
            if (line.text() != QLatin1String("keepalive"))
                bytes += line.bytes;
        EXPECT_EQ(bytes, QByteArray("session 0 1 \"Default/radio1\" udp\r\n"
                                    "control s1 SPEECHREQOP 7 eloka \"sig 1 noloop\"\r\n"));
    }
}

struct LookupCase
{
    const char* name;
    QList<ConfigValueForDataStream> tree; // ports: 0, 1, 2 stand for the peers
    const char* channel;
    int mode;
    const char* signal;
    QList<int> asked; // peers that get the command
    QByteArray command;
};

// Where the channel is looked up and what the servers get.
TEST_F(EwChoice, ChannelLookup)
{
    ASSERT_TRUE(startPeers(3));
    const LookupCase cases[] = {
        { "radio before announcement",
            { server("ActiveRtChannels", "ch", "127.0.0.1", "P0"), server("ActiveAnnouncementChannels", "ch", "127.0.0.2", "P1") },
            "ch", 0, "selected ch sig", { 0 }, "control s1 SPEECHREQOP 0 eloka \"sig\"\r\n" },
        { "announcement only", { server("ActiveAnnouncementChannels", "ch", "127.0.0.2", "P1") }, "ch", 1,
            "selected ch sig", { 1 }, "control s1 SPEECHREQOP 0 eloka \"sig noloop\"\r\n" },
        { "absent channel", { server("ActiveRtChannels", "other", "127.0.0.1", "P0") }, "ch", 0, "released ch sig", {},
            {} },
        { "another context", { ConfigValueForDataStream({ "ActiveRtChannels", "Ctx2", "ch", "127.0.0.1" }, "P0") },
            "ch", 0, "released ch sig", {}, {} },
        { "video channel", { server("ActiveVideoChannels", "ch", "127.0.0.1", "P0") }, "ch", 0, "released ch sig", {},
            {} },
        // The channel is there but names no usable server: nothing was chosen.
        { "no usable server",
            { server("ActiveRtChannels", "ch", "127.0.0.1", "0"), server("ActiveRtChannels", "ch", "127.0.0.2", "x"),
                server("ActiveRtChannels", "ch", "ZOL_MG_Origin", "P2"), server("ActiveAnnouncementChannels", "ch", "127.0.0.3", "P2") },
            "ch", 0, "released ch sig", {}, {} },
    };
    start({});
    forEachRow(cases, [&](const LookupCase& c) {
        // Each row on a tree of its own, under a context of its own name.
        const QString context = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        *UserContext::getInstance() = context;
        for (ConfigValueForDataStream value : c.tree) {
            if (value.name().at(1) == QLatin1String("Default"))
                value.name()[1] = context;
            for (int i = 0; i < 3; ++i)
                value.value().replace(QStringLiteral("P%1").arg(i), port(i));
            m_sim.setValue(value.name(), value.value());
        }
        wait(200);
        int before[3];
        for (int i = 0; i < 3; ++i) {
            before[i] = m_peers[i].acceptedCount();
            m_peers[i].clearLines();
        }
        m_signals.clear();
        m_log.clear();
        m_choice->choose(QString::fromLatin1(c.channel), QStringLiteral("sig"), c.mode);
        EXPECT_EQ(m_signals, QStringList({ QString::fromLatin1(c.signal) }));
        for (int i : c.asked) {
            ASSERT_TRUE(m_peers[i].waitForLine(QStringLiteral("control")));
            EXPECT_EQ(m_peers[i].lines().last().bytes,
                QByteArray(c.command).replace("s1", "s" + QByteArray::number(m_peers[i].acceptedCount())));
            EXPECT_EQ(m_peers[i].lines().first().bytes,
                "session 0 1 \"" + context.toUtf8() + "/ch\" udp\r\n");
        }
        wait(200);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m_peers[i].acceptedCount() - before[i], c.asked.contains(i) ? 1 : 0) << i;
        if (QByteArray(c.name) == "no usable server") {
            EXPECT_EQ(m_log.messages(QtWarningMsg).filter(QStringLiteral("port 0 is ivalid")).size(), 2);
        }
    });
}

// Choosing twice before the confirmation: two sets of connections, each sends its command. A
// server that never confirms keeps its choice until the deadline, which ends it with a warning.
TEST_F(EwChoice, PendingChoicesAndTheDeadline)
{
    ASSERT_TRUE(startPeers(2));
    start({ server("ActiveRtChannels", "radio1", "127.0.0.1", port(0)),
              server("ActiveRtChannels", "radio1", "127.0.0.2", port(1)) },
        600);
    ASSERT_TRUE(m_peers[1].setAnswer(QStringLiteral("control"), {}));
    m_choice->choose(QStringLiteral("radio1"), QStringLiteral("a"), 0);
    m_choice->choose(QStringLiteral("radio1"), QStringLiteral("b"), 0);
    ASSERT_TRUE(m_peers[0].waitForAccepted(2));
    ASSERT_TRUE(m_peers[0].waitForOpen(0));
    ASSERT_TRUE(m_peers[1].waitForAccepted(2));
    ASSERT_TRUE(waitUntil([&] { return m_peers[1].commandTexts().filter(QStringLiteral("control")).size() == 2; }));
    EXPECT_EQ(m_peers[1].openCount(), 2);
    ASSERT_TRUE(m_peers[1].waitForOpen(0));
    const QStringList warnings = m_log.messages(QtWarningMsg).filter(QStringLiteral("choice dropped"));
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings.at(0).contains(QStringLiteral("no confirmation of a for channel radio1 within 600 ms")))
        << qPrintable(warnings.at(0));
    EXPECT_TRUE(warnings.at(1).contains(QStringLiteral("of b for")));
    for (int i = 0; i < 2; ++i) {
        const QStringList controls = m_peers[i].commandTexts().filter(QStringLiteral(" SPEECHREQOP 0 eloka "));
        EXPECT_EQ(controls.size(), 2);
        EXPECT_EQ(controls.filter(QStringLiteral("eloka \"a\"")).size(), 1);
        EXPECT_EQ(controls.filter(QStringLiteral("eloka \"b\"")).size(), 1);
    }
}

// A stream that would break out of its quotes is not sent; the choice waits for its deadline.
TEST_F(EwChoice, UnquotableStreamIsNotSent)
{
    ASSERT_TRUE(startPeers(1));
    start({ server("ActiveRtChannels", "radio1", "127.0.0.1", port(0)) }, 500);
    m_choice->choose(QStringLiteral("radio1"), QStringLiteral("x\" noloop \"y"), 0);
    ASSERT_TRUE(m_peers[0].waitForLine(QStringLiteral("session")));
    ASSERT_TRUE(m_peers[0].waitForOpen(0));
    EXPECT_TRUE(m_peers[0].commandTexts().filter(QStringLiteral("control")).isEmpty());
    EXPECT_EQ(m_log.messages(QtWarningMsg).filter(QStringLiteral("choice dropped")).size(), 1);
}
