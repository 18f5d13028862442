// The controller links against the configuration simulator and media-server peers on 127.0.0.1 to
// 127.0.0.3: one controller per host and port of the user's channel subtrees, kept in step with the
// tree and its connection, and the requests and answers that pass through them.
#include "intercom/Interface.h"

#include "widgets/controller.h"

#include "ConfigClientEnvironment.h"
#include "ConfigServiceSimulator.h"
#include "EventLoopHelpers.h"
#include "LogCapture.h"
#include "MediaServerPeer.h"
#include "NetworkNamespace.h"
#include "QStringPrinter.h"
#include "TableRows.h"

#include "InterfaceHostManager.h"
#include "UserContext.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

namespace {

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Every signal of an Interface as one line, in emission order.
class InterfaceEvents : public QObject
{
public:
    explicit InterfaceEvents(Interface* links)
    {
        connect(links, QOverload<>::of(&Interface::ewReleased), this, [this] { lines << "ewReleased"; });
        connect(links, QOverload<const QString&, const QString&>::of(&Interface::ewReleased), this,
            [this](const QString& channel, const QString& stream) { lines << "ewReleased " + channel + " " + stream; });
        connect(links, &Interface::ewSelected, this,
            [this](bool eloka) { lines << QStringLiteral("ewSelected %1").arg(eloka ? "true" : "false"); });
        connect(links, &Interface::ewSignalList, this,
            [this](const QStringList& list) { lines << "ewSignalList " + list.join(QLatin1Char('|')); });
        connect(links, &Interface::ewSignalStateList, this,
            [this](const QStringList& list) { lines << "ewSignalStateList " + list.join(QLatin1Char('|')); });
        connect(links, &Interface::ewError, this, [this](const QString& msg) { lines << "ewError " + msg; });
        connect(links, &Interface::channelActivityChanged, this, [this](const QString& channel, ChannelActivity state) {
            lines << QStringLiteral("activity %1 %2").arg(channel).arg(int(state));
        });
        connect(links, &Interface::eventList, this,
            [this](const QStringList& list) { lines << "eventList " + list.join(QLatin1Char('|')); });
        connect(links, &Interface::ptzPositionUpdate, this, [this](const QString& pos) { lines << "ptz " + pos; });
        connect(links, &Interface::recordInfo, this, [this](const QString& info) { lines << "record " + info; });
        connect(links, &Interface::deviceControlInfo, this, [this](const QString& info) { lines << "device " + info; });
    }

    // The lines other than ewError (a request to a controller that is not connected reports one).
    QStringList withoutErrors() const
    {
        QStringList out;
        for (const QString& line : lines)
            if (!line.startsWith(QLatin1String("ewError")))
                out << line;
        return out;
    }

    QStringList lines;
};

ConfigValueForDataStream server(const char* subtree, const char* context, const char* channel, const char* host,
    const QString& port)
{
    return ConfigValueForDataStream({ QString::fromLatin1(subtree), QString::fromLatin1(context),
                                        QString::fromLatin1(channel), QString::fromLatin1(host) },
        port);
}

QString portText(const MediaServerPeer& peer)
{
    return QString::number(peer.port());
}

// A name server on 127.0.0.1:53 for a test run inside a network namespace, served by the test's
// own thread: it answers A queries for names whose first label is the given one with the given
// address, other A and AAAA queries with no address, and records each name asked for.
class NameServer : public QObject
{
public:
    NameServer(const QByteArray& label, const QHostAddress& address)
        : m_label(label)
        , m_address(address.toIPv4Address())
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, &NameServer::answer);
    }
    bool start() { return m_socket.bind(QHostAddress(QHostAddress::LocalHost), 53); }
    QStringList asked;

private:
    void answer()
    {
        while (m_socket.hasPendingDatagrams()) {
            QHostAddress peer;
            quint16 port = 0;
            QByteArray query(int(m_socket.pendingDatagramSize()), '\0');
            query.resize(int(m_socket.readDatagram(query.data(), query.size(), &peer, &port)));
            // Header, then the labels of the one question, its type and class.
            int at = 12;
            QByteArrayList labels;
            while (at < query.size() && quint8(query[at]) != 0) {
                labels << query.mid(at + 1, quint8(query[at]));
                at += 1 + quint8(query[at]);
            }
            if (query.size() < at + 5)
                continue;
            const quint16 type = qFromBigEndian<quint16>(query.constData() + at + 1);
            asked << QString::fromLatin1(labels.join('.'));
            const bool ours = labels.value(0) == m_label;
            QByteArray reply = query.left(at + 5);
            reply[2] = char(0x81);
            reply[3] = char(ours ? 0x80 : 0x83); // NXDOMAIN for other names
            reply[6] = 0;
            reply[7] = char(ours && type == 1 ? 1 : 0);
            reply.replace(8, 4, QByteArray(4, '\0'));
            if (ours && type == 1) {
                uchar record[16] = { 0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4 };
                qToBigEndian(m_address, record + 12);
                reply.append(reinterpret_cast<const char*>(record), sizeof(record));
            }
            m_socket.writeDatagram(reply, peer, port);
        }
    }

    QByteArray m_label;
    quint32 m_address;
    QUdpSocket m_socket;
};

class ControllerLinks : public testing::Test
{
protected:
    void SetUp() override
    {
        *UserContext::getInstance() = QStringLiteral("Default");
        ASSERT_TRUE(m_env.isValid());
    }

    // The first count of the peers a (127.0.0.1), b (127.0.0.2) and c (127.0.0.3), started side
    // by side.
    bool startPeers(int count)
    {
        MediaServerPeer* peers[] = { &m_a, &m_b, &m_c };
        const char* hosts[] = { "127.0.0.1", "127.0.0.2", "127.0.0.3" };
        bool ok = true;
        for (int i = 0; i < count; ++i)
            ok = peers[i]->launch(0, QString::fromLatin1(hosts[i])) && ok;
        for (int i = 0; i < count; ++i)
            ok = peers[i]->waitForListening() && ok;
        return ok;
    }

    // The links are made before the configuration client starts, as in the program.
    void start(const QList<ConfigValueForDataStream>& tree)
    {
        m_sim.setContents(tree);
        ASSERT_TRUE(m_sim.start());
        m_env.useServers({ &m_sim });
        m_links = std::make_unique<Interface>();
        m_events = std::make_unique<InterfaceEvents>(m_links.get());
        ASSERT_TRUE(m_env.startClient());
    }

    static QStringList commands(const MediaServerPeer& peer) { return peer.commandTexts(); }

    ConfigServiceSimulator m_sim;
    ConfigClientEnvironment m_env;
    LogCapture m_log;
    MediaServerPeer m_a;
    MediaServerPeer m_b;
    MediaServerPeer m_c;
    std::unique_ptr<Interface> m_links;
    std::unique_ptr<InterfaceEvents> m_events;
};

} // namespace

// A radio channel and a video stream on one host and port share a controller with the radio's
// flags; "ZOL_MG_Origin", port 0, other contexts and the test subtree are treated as the tree
// says; the configuration connection's loss drops every controller and its return rebuilds them.
TEST_F(ControllerLinks, ControllerTableFromTheTree)
{
    ASSERT_TRUE(startPeers(3));
    start({
        server("ActiveRtChannels", "Default", "R", "127.0.0.1", portText(m_a)),
        server("ActiveRtChannels", "Default", "R", "ZOL_MG_Origin", portText(m_c)),
        server("ActiveVideoChannels", "Default", "V", "127.0.0.1", portText(m_a)),
        server("ActiveAVChannels", "Default", "C", "127.0.0.2", portText(m_b)),
        server("ActiveAnnouncementChannels", "Default", "P0", "127.0.0.3", QStringLiteral("0")),
        server("ActiveAnnouncementChannels", "Default", "PX", "127.0.0.3", QStringLiteral("x1")),
        server("ActiveTestChannels", "Default", "T", "127.0.0.3", portText(m_c)),
        server("ActiveRtChannels", "Other", "R9", "127.0.0.2", portText(m_b)),
    });
    ASSERT_TRUE(m_a.waitForOpen(1));
    ASSERT_TRUE(m_b.waitForOpen(1));
    ASSERT_TRUE(m_c.waitForOpen(1));
    wait(200);
    EXPECT_EQ(m_a.acceptedCount(), 1);
    EXPECT_EQ(m_b.acceptedCount(), 1);
    EXPECT_EQ(m_c.acceptedCount(), 1);
    EXPECT_EQ(m_log.messages(QtWarningMsg).filter(QStringLiteral("port 0 is invalid")).size(), 2);
    EXPECT_TRUE(m_log.messages(QtDebugMsg).filter(QStringLiteral("ZOL_MG_Origin")).isEmpty());
    // No session is asked for.
    EXPECT_TRUE(commands(m_a).isEmpty());

    // Overlay texts and position queries go only to entries made for video.
    EXPECT_FALSE(m_links->setOverlayText(QStringLiteral("V"), QStringLiteral("tmpl"), "hello"));
    EXPECT_FALSE(m_links->setOverlayText(QStringLiteral("T"), QStringLiteral("tmpl"), "hello"));
    EXPECT_TRUE(m_links->setOverlayText(QStringLiteral("C"), QStringLiteral("tmpl"), QByteArray("hi\0junk", 7)));
    m_links->queryAbsolutePtz(QStringLiteral("V"), 1);
    ASSERT_TRUE(m_b.waitForLine(QStringLiteral("setstreamoverlaytext")));
    EXPECT_EQ(m_b.lines().last().bytes, QByteArray("setstreamoverlaytext \"Default/C\" \"tmpl\" 1 \"hi\"\r\n"));

    // Release goes to every controller holding the channel, with the priority.
    m_links->setPriority(5);
    m_links->releaseEwSignals(QStringLiteral("R"));
    ASSERT_TRUE(m_a.waitForLine(QStringLiteral("releaseeloka")));
    EXPECT_EQ(m_a.lines().last().bytes, QByteArray("releaseeloka \"Default/R\" 5\r\n"));
    // Above 127 the priority goes out as a signed byte.
    m_links->setPriority(200);
    m_links->releaseEwSignals(QStringLiteral("R"));
    ASSERT_TRUE(m_a.waitForLine(QStringLiteral("releaseeloka \"Default/R\" -56")));

    // Recording and device control go to every controller; the answers come back as lines.
    for (MediaServerPeer* peer : { &m_a, &m_b, &m_c }) {
        ASSERT_TRUE(peer->answerRecording(QStringLiteral("set on")));
        ASSERT_TRUE(peer->answerDeviceControl(QStringLiteral("\"1=home:2=door\"")));
    }
    m_links->controlRecord(QStringLiteral("cam1"), QStringLiteral("set 1 2 "));
    for (MediaServerPeer* peer : { &m_a, &m_b, &m_c }) {
        MediaServerPeer::Line line;
        ASSERT_TRUE(peer->waitForLine(QStringLiteral("recording"), &line));
        EXPECT_EQ(line.bytes, QByteArray("recording \"Default/cam1\" set 1 2 \r\n"));
    }
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.filter(QStringLiteral("record ")).size() == 3; }));
    QStringList records = m_events->lines.filter(QStringLiteral("record "));
    records.removeDuplicates();
    EXPECT_EQ(records, QStringList({ "record 245 \"cam1\" \"ON\" RECORDINFO" }));
    m_events->lines.clear();
    m_links->controlDevice(QStringLiteral("ptz1"), QStringLiteral("presets"));
    ASSERT_TRUE(m_a.waitForLine(QStringLiteral("devicecontrol \"Default/ptz1\" presets")));
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.size() == 12; }));
    EXPECT_EQ(m_events->lines.mid(0, 4),
        QStringList({ "device 296 PRESETLIST", "device 1 \"home\" \"ptz1\"", "device 2 \"door\" \"ptz1\"",
            "device 299 ENDOFPARAMETERLIST" }));

    // Losing the configuration drops every controller; its return makes them again.
    m_sim.stop();
    ASSERT_TRUE(m_a.waitForOpen(0));
    ASSERT_TRUE(m_b.waitForOpen(0));
    ASSERT_TRUE(m_c.waitForOpen(0));
    EXPECT_TRUE(m_log.contains(QtDebugMsg, QStringLiteral("offline")));
    ASSERT_TRUE(m_sim.restart());
    ASSERT_TRUE(m_a.waitForAccepted(2));
    ASSERT_TRUE(m_b.waitForAccepted(2));
    ASSERT_TRUE(m_c.waitForAccepted(2));
    wait(200);
    EXPECT_EQ(m_a.openCount() + m_b.openCount() + m_c.openCount(), 3);
}

// Changes of the tree while connected: added, moved and deleted servers, a channel held twice.
TEST_F(ControllerLinks, FollowsTheTree)
{
    ASSERT_TRUE(startPeers(3));
    MediaServerPeer moved;
    ASSERT_TRUE(moved.start(0, QStringLiteral("127.0.0.1")));
    start({ server("ActiveRtChannels", "Default", "R", "127.0.0.1", portText(m_a)) });
    ASSERT_TRUE(m_a.waitForOpen(1));

    auto path = [](const char* subtree, const char* context, const char* channel, const char* host) {
        return QStringList { QString::fromLatin1(subtree), QString::fromLatin1(context), QString::fromLatin1(channel),
            QString::fromLatin1(host) };
    };
    // Ignored: another context, the origin, a path of other length.
    m_sim.setValue(path("ActiveRtChannels", "Other", "X", "127.0.0.3"), portText(m_c));
    m_sim.setValue(path("ActiveRtChannels", "Default", "X", "ZOL_MG_Origin"), portText(m_c));
    m_sim.setValue({ "ActiveRtChannels", "Default", "X", "Y", "127.0.0.3" }, portText(m_c));
    m_sim.setValue(path("OtherChannels", "Default", "X", "127.0.0.3"), portText(m_c));
    // Added: a video stream, and the same stream again under the radio subtree.
    m_sim.setValue(path("ActiveVideoChannels", "Default", "V", "127.0.0.2"), portText(m_b));
    ASSERT_TRUE(m_b.waitForOpen(1));
    m_sim.setValue(path("ActiveRtChannels", "Default", "V", "127.0.0.2"), portText(m_b));
    wait(300);
    EXPECT_EQ(m_c.acceptedCount(), 0);
    EXPECT_EQ(m_b.acceptedCount(), 1);
    EXPECT_TRUE(m_links->setOverlayText(QStringLiteral("V"), QStringLiteral("t"), "x"));

    // Moved to another port of the host: the old controller goes, a new one comes.
    m_sim.setValue(path("ActiveRtChannels", "Default", "R", "127.0.0.1"), portText(moved));
    ASSERT_TRUE(moved.waitForOpen(1));
    ASSERT_TRUE(m_a.waitForOpen(0));

    // One deletion takes the stream held twice off its entry, and the entry goes.
    m_sim.deleteValues({ path("ActiveVideoChannels", "Default", "V", "127.0.0.2") });
    ASSERT_TRUE(m_b.waitForOpen(0));
    EXPECT_FALSE(m_links->setOverlayText(QStringLiteral("V"), QStringLiteral("t"), "x"));

    // A deleted value takes its channel off every port of that host, whatever port it named.
    m_sim.setValue(path("ActiveAnnouncementChannels", "Default", "R", "127.0.0.1"), portText(m_a));
    ASSERT_TRUE(m_a.waitForOpen(1));
    m_sim.deleteValues({ path("ActiveAnnouncementChannels", "Default", "R", "127.0.0.1") });
    ASSERT_TRUE(m_a.waitForOpen(0));
    ASSERT_TRUE(moved.waitForOpen(0));

    // stop: nothing is followed any more.
    m_links->stop();
    m_sim.setValue(path("ActiveRtChannels", "Default", "N", "127.0.0.3"), portText(m_c));
    wait(300);
    EXPECT_EQ(m_c.acceptedCount(), 0);
    // start: the table is read again under the current context.
    *UserContext::getInstance() = QStringLiteral("Other");
    m_links->start();
    ASSERT_TRUE(m_c.waitForOpen(1));
    EXPECT_EQ(m_a.openCount() + m_b.openCount() + moved.openCount(), 0);
}

// The relayed signals of the controllers.
TEST_F(ControllerLinks, RelaysControllerSignals)
{
    ASSERT_TRUE(startPeers(1));
    start({ server("ActiveRtChannels", "Default", "R", "127.0.0.1", portText(m_a)) });
    ASSERT_TRUE(m_a.waitForOpen(1));
    struct Case
    {
        const char* name;
        const char* line;
        const char* event;
    };
    const Case cases[] = {
        { "EW selected", "control: msg invalid SPEECHGRANTOP eloka", "ewSelected true" },
        { "normal selected", "control: msg invalid SPEECHGRANTOP normal", "ewSelected false" },
        { "EW released", "control: msg invalid SPEECHREQOPWD eloka", "ewReleased" },
        { "EW released on a channel", "releaseeloka: ok \"Default/R\" radio1", "ewReleased radio1 Default/R" },
        { "activity", "x y z SPEECHGRANT eloka", "activity Default/R 2" },
        { "list refused", "listeloka: fail x", "ewError GETELOKALIST failed" },
    };
    forEachRow(cases, [&](const Case& c) {
        m_events->lines.clear();
        ASSERT_TRUE(m_a.sendLine(QString::fromLatin1(c.line)));
        ASSERT_TRUE(waitUntil([&] { return !m_events->lines.isEmpty(); }));
        wait(30);
        EXPECT_EQ(m_events->lines, QStringList({ QString::fromLatin1(c.event) }));
    });
}

// GetEloKaList: the first voice controller holding the channel is asked; none gives an empty list
// at once.
TEST_F(ControllerLinks, EwSignalLists)
{
    ASSERT_TRUE(startPeers(3));
    start({});
    m_links->getEwSignalList();
    m_links->getEwSignalList(QStringLiteral("R"));
    EXPECT_EQ(m_events->lines, QStringList({ "ewSignalList ", "ewSignalList " }));
    m_events->lines.clear();

    m_sim.setValue({ "ActiveVideoChannels", "Default", "V", "127.0.0.2" }, portText(m_b));
    m_sim.setValue({ "ActiveTestChannels", "Default", "T", "127.0.0.3" }, portText(m_c));
    ASSERT_TRUE(m_b.waitForOpen(1));
    ASSERT_TRUE(m_c.waitForOpen(1));
    m_links->getEwSignalList();
    m_links->getEwSignalList(QStringLiteral("V"));
    EXPECT_EQ(m_events->lines, QStringList({ "ewSignalList ", "ewSignalList " }));
    m_events->lines.clear();

    ASSERT_TRUE(m_a.answerEwSignalList({ "sigA", "sig B" }));
    m_sim.setValue({ "ActiveRtChannels", "Default", "R", "127.0.0.1" }, portText(m_a));
    ASSERT_TRUE(m_a.waitForOpen(1));
    m_links->getEwSignalList(QStringLiteral("nope"));
    EXPECT_EQ(m_events->lines, QStringList({ "ewSignalList " }));
    m_events->lines.clear();
    m_links->getEwSignalList(QStringLiteral("R"));
    ASSERT_TRUE(waitUntil([&] { return !m_events->lines.isEmpty(); }));
    EXPECT_EQ(m_events->lines, QStringList({ "ewSignalList \"sigA\"|\"sig B\"" }));
    m_events->lines.clear();
    m_links->getEwSignalList();
    ASSERT_TRUE(waitUntil([&] { return !m_events->lines.isEmpty(); }));
    EXPECT_EQ(m_events->lines, QStringList({ "ewSignalList \"sigA\"|\"sig B\"" }));
    EXPECT_EQ(commands(m_a), QStringList({ "listeloka", "listeloka" }));
    EXPECT_TRUE(commands(m_b).isEmpty());
}

// QueryEloKa over two servers: an empty list at once, then one list 100 ms after the last
// server's answer, rows from the servers in table order; an equal list is not emitted again.
TEST_F(ControllerLinks, EwSignalStates)
{
    ASSERT_TRUE(startPeers(2));
    start({ server("ActiveRtChannels", "Default", "R", "127.0.0.1", portText(m_a)),
        server("ActiveRtChannels", "Default", "R", "127.0.0.2", portText(m_b)) });
    ASSERT_TRUE(m_a.waitForOpen(1));
    ASSERT_TRUE(m_b.waitForOpen(1));
    m_links->queryEwSignals(1);
    EXPECT_EQ(m_events->lines, QStringList({ "ewSignalStateList " }));
    ASSERT_TRUE(m_a.waitForLine(QStringLiteral("queryeloka 1")));
    ASSERT_TRUE(m_b.waitForLine(QStringLiteral("queryeloka 1")));

    auto block = [](MediaServerPeer& peer, const QStringList& rows) {
        QByteArray lines = "queryeloka: msg {\r\n";
        for (const QString& row : rows)
            lines += row.toUtf8() + "\r\n";
        return peer.sendLine(lines + "}");
    };
    ASSERT_TRUE(block(m_b, { "EW \"Default/R\" sig2 off" }));
    wait(50);
    // Timed from before the send: the answer may arrive while the send still waits for the peer.
    QElapsedTimer sinceLast;
    sinceLast.start();
    ASSERT_TRUE(block(m_a, { "EW \"Default/R\" sig1 on", "EX Default/R2 sig3 on" }));
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.size() == 2; }));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(sinceLast.elapsed(), 90);
    wait(200);
    EXPECT_EQ(m_events->lines, QStringList({ "ewSignalStateList ",
                                   "ewSignalStateList \"EW\" \"R\" sig1 on|\"EX\" \"R2\" sig3 on|\"EW\" \"R\" sig2 off" }));

    // The same rows again: nothing new.
    ASSERT_TRUE(block(m_a, { "EW \"Default/R\" sig1 on", "EX Default/R2 sig3 on" }));
    wait(300);
    EXPECT_EQ(m_events->lines.size(), 2);

    // Mode 0 clears without a list; the next answer counts against the cleared list.
    m_links->queryEwSignals(0);
    EXPECT_EQ(m_events->lines.size(), 2);
    ASSERT_TRUE(block(m_a, { "EW \"Default/R\" sig1 on" }));
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.size() == 3; }));
    EXPECT_EQ(m_events->lines.last(), QStringLiteral("ewSignalStateList \"EW\" \"R\" sig1 on"));
}

// QueryEventState: an empty list at once; names must match the filter as a whole; mode 0 stops
// the passing on.
TEST_F(ControllerLinks, EventStates)
{
    ASSERT_TRUE(startPeers(2));
    start({ server("ActiveRtChannels", "Default", "R", "127.0.0.1", portText(m_a)),
        server("ActiveVideoChannels", "Default", "cam", "127.0.0.2", portText(m_b)) });
    ASSERT_TRUE(m_a.waitForOpen(1));
    ASSERT_TRUE(m_b.waitForOpen(1));
    // Not asked yet: lists are not passed on.
    m_links->onEventList(QStringLiteral("ALARM1\acam\ax"));
    EXPECT_TRUE(m_events->lines.isEmpty());

    ASSERT_TRUE(m_a.answerEvents({ "ALARM1 \"Default/cam\" x", "XALARM1 \"Default/cam\" y", "ALARM2 cam" }));
    // As the command compiles it: anchored at both ends.
    const QRegularExpression alarms(QRegularExpression::anchoredPattern(QStringLiteral("ALARM.*")));
    m_links->queryEventState(alarms, 1);
    EXPECT_EQ(m_events->lines, QStringList({ "eventList " }));
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.size() == 2; }));
    EXPECT_EQ(m_events->lines.last(), QStringLiteral("eventList \"ALARM1\" \"cam\" \"x\""));
    ASSERT_TRUE(m_b.waitForLine(QStringLiteral("queryevent 1")));

    // Only filtered-out events: dropped. The video side's events pass the same filter.
    ASSERT_TRUE(m_a.sendLine(QByteArray("queryevent: msg {\r\nXALARM1 \"Default/cam\" y\r\n}")));
    m_links->onEventList(QStringLiteral("ALARM7\acam7\az"));
    m_links->onEventList(QStringLiteral("ALARM8\acam8"));
    wait(200);
    EXPECT_EQ(m_events->lines.mid(2), QStringList({ "eventList \"ALARM7\" \"cam7\" \"z\"" }));

    m_events->lines.clear();
    m_links->queryEventState(alarms, 0);
    ASSERT_TRUE(m_a.waitForLine(QStringLiteral("queryevent 0")));
    ASSERT_TRUE(m_a.sendLine(QByteArray("queryevent: msg {\r\nALARM1 \"Default/cam\" x\r\n}")));
    m_links->onEventList(QStringLiteral("ALARM7\acam7\az"));
    wait(200);
    EXPECT_TRUE(m_events->lines.isEmpty());
}

// QueryAbsolutePtz: mode 1 asks once; mode 2 waits for a controller session of the stream's
// server and is not asked again once a position has arrived.
TEST_F(ControllerLinks, AbsolutePositions)
{
    ASSERT_TRUE(startPeers(3));
    ASSERT_TRUE(m_b.stopListening());
    start({ server("ActiveVideoChannels", "Default", "V", "127.0.0.1", portText(m_a)),
        server("ActiveAVChannels", "Default", "W", "127.0.0.2", portText(m_b)) });
    ASSERT_TRUE(m_a.waitForOpen(1));
    ASSERT_TRUE(m_a.answerPtz(QStringLiteral("10 20 30")));
    ASSERT_TRUE(m_b.answerPtz(QStringLiteral("1 2 3")));

    m_links->queryAbsolutePtz(QStringLiteral("V"), 1);
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.contains(QStringLiteral("ptz \"V\" 10 20 30")); }));
    EXPECT_EQ(commands(m_a), QStringList({ "queryptz \"Default/V\" 1" }));
    // Mode 0 forgets a stream; an answer for a stream nobody asked for still passes.
    m_links->queryAbsolutePtz(QStringLiteral("V"), 0);
    ASSERT_TRUE(m_a.sendLine(QStringLiteral("queryptz: msg \"Default/Z\" 4 5 6")));
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.contains(QStringLiteral("ptz \"Z\" 4 5 6")); }));

    // The server of W is down: the query waits for its controller's next session.
    m_links->queryAbsolutePtz(QStringLiteral("W"), 2);
    EXPECT_EQ(m_b.acceptedCount(), 0);
    ASSERT_TRUE(m_b.restart());
    ASSERT_TRUE(m_b.waitForLine(QStringLiteral("queryptz"), nullptr, 15000));
    EXPECT_EQ(m_b.commandTexts(), QStringList({ "queryptz \"Default/W\" 2" }));
    ASSERT_TRUE(waitUntil([&] { return m_events->lines.contains(QStringLiteral("ptz \"W\" 1 2 3")); }));
    // A position arrived: a stream added to that server does not ask again.
    m_sim.setValue({ "ActiveVideoChannels", "Default", "W3", "127.0.0.2" }, portText(m_b));
    wait(300);
    EXPECT_EQ(m_b.commandTexts(), QStringList({ "queryptz \"Default/W\" 2" }));
    EXPECT_EQ(commands(m_a), QStringList({ "queryptz \"Default/V\" 1" }));
}

// A mode-2 EW-state or event query goes on for the controllers that the return of the
// configuration service makes anew: each is asked once, at its first session, and repeats it
// by itself after its own reconnections; after mode 1 the next controllers are asked nothing.
TEST_F(ControllerLinks, ModeTwoQueriesGoOnForRebuiltControllers)
{
    ControllerIntervals intervals;
    intervals.keepaliveMs = 300;
    intervals.watchdogMs = 1000;
    setControllerIntervals(intervals);
    ASSERT_TRUE(startPeers(2));
    start({ server("ActiveRtChannels", "Default", "R", "127.0.0.1", portText(m_a)),
        server("ActiveVideoChannels", "Default", "cam", "127.0.0.2", portText(m_b)) });
    ASSERT_TRUE(m_a.waitForOpen(1));
    ASSERT_TRUE(m_b.waitForOpen(1));
    m_links->queryEwSignals(2);
    m_links->queryEventState(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("ALARM.*"))), 2);
    ASSERT_TRUE(m_a.waitForLine(QStringLiteral("queryevent 2")));
    ASSERT_TRUE(m_b.waitForLine(QStringLiteral("queryevent 2")));

    auto rebuild = [&](int acceptedA, int acceptedB) {
        m_sim.stop();
        return m_a.waitForOpen(0) && m_b.waitForOpen(0) && m_sim.restart() && m_a.waitForAccepted(acceptedA)
            && m_b.waitForAccepted(acceptedB);
    };
    const QStringList both = { "queryeloka 2", "queryevent 2" };
    ASSERT_TRUE(rebuild(2, 2));
    ASSERT_TRUE(
        waitUntil([&] { return m_a.commandTexts(1).size() == 2 && m_b.commandTexts(1).size() == 2; }));
    wait(300);
    EXPECT_EQ(m_a.commandTexts(1), both);
    EXPECT_EQ(m_b.commandTexts(1), both);
    // The new controllers' events pass the filter as before.
    m_events->lines.clear();
    ASSERT_TRUE(m_a.sendLine(QByteArray("queryevent: msg {\r\nALARM1 \"Default/cam\" x\r\n}")));
    ASSERT_TRUE(waitUntil(
        [&] { return m_events->lines.contains(QStringLiteral("eventList \"ALARM1\" \"cam\" \"x\"")); }));

    // The controller's own reconnection repeats the queries once.
    ASSERT_TRUE(m_a.restart());
    ASSERT_TRUE(m_a.waitForAccepted(3));
    ASSERT_TRUE(waitUntil([&] { return m_a.commandTexts(2).size() == 2; }));
    wait(300);
    EXPECT_EQ(m_a.commandTexts(2), both);

    m_links->queryEwSignals(1);
    m_links->queryEventState(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("ALARM.*"))), 1);
    ASSERT_TRUE(m_b.waitForLine(QStringLiteral("queryevent 1")));
    ASSERT_TRUE(rebuild(4, 3));
    wait(500);
    EXPECT_TRUE(m_a.commandTexts(3).isEmpty()) << qPrintable(m_a.commandTexts(3).join('\n'));
    EXPECT_TRUE(m_b.commandTexts(2).isEmpty()) << qPrintable(m_b.commandTexts(2).join('\n'));
    setControllerIntervals(ControllerIntervals());
}

// The host names of the tree are looked up off the GUI thread: while the resolver waits for the
// name server, the GUI thread goes on (here it is the name server itself), and the host is
// registered with the answer.
TEST_F(ControllerLinks, HostNamesResolvedOffTheGuiThread)
{
    const auto setup = [](NetworkNamespace& own) {
        return own.writeEtcFile(QStringLiteral("hosts"), "127.0.0.1 localhost\n")
            && own.writeEtcFile(QStringLiteral("nsswitch.conf"), "hosts: files dns\n")
            && own.writeEtcFile(
                QStringLiteral("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n");
    };
    if (!NetworkNamespace::runningInside()) {
        NetworkNamespace probe;
        if (!probe.isValid())
            GTEST_SKIP() << "no network namespaces here: " << qPrintable(probe.errorString());
    }
    if (runCurrentTestInNamespace(setup))
        return;
    NameServer names("slowhost", QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(names.start());
    ASSERT_TRUE(m_b.launch(0, QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(m_b.waitForListening());
    start({ server("ActiveRtChannels", "Default", "R", "slowhost", portText(m_b)) });
    ASSERT_TRUE(m_b.waitForOpen(1)) << qPrintable(names.asked.join(' '));
    ASSERT_TRUE(waitUntil([&] {
        return m_log.contains(QtDebugMsg, QStringLiteral("Resolved IPs for slowhost"))
            || m_log.contains(QtWarningMsg, QStringLiteral("Could not resolve hostname: slowhost"));
    }));
    EXPECT_FALSE(m_log.contains(QtWarningMsg, QStringLiteral("Could not resolve hostname: slowhost")));
    EXPECT_TRUE(names.asked.contains(QStringLiteral("slowhost")));
    m_log.clear();
    EXPECT_EQ(InterfaceHostManager::getInstance()->getIfaceForHost(QStringLiteral("slowhost")),
        QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(m_log.contains(QtDebugMsg, QStringLiteral("Resolved IPs for slowhost")))
        << "registered before";
}
