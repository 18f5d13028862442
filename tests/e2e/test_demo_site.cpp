// The demonstration site of tools/run, end to end: bin/demo-site with the staged workstation, its
// simulators seen from outside as a client sees them, a scripted remote-control client
// (demo_client.py) and the end of everything after Terminate.
#include "DemoSiteRun.h"

#include "ChildProcess.h"
#include "ControlClient.h"
#include "DataStreamBytes.h"
#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "SourceTree.h"

#include "ConfigValueForDataStream.h"
#include "NTPTimestamp.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QUdpSocket>

#include <cstdio>
#include <iterator>

namespace {

// The payload type of the first RTP packet that reaches the socket; -1 when none comes.
int firstPayloadType(QUdpSocket* socket, int timeoutMs = 20000)
{
    if (!waitUntil([socket] { return socket->hasPendingDatagrams(); }, timeoutMs))
        return -1;
    QByteArray packet(int(socket->pendingDatagramSize()), '\0');
    socket->readDatagram(packet.data(), packet.size());
    return packet.size() >= 12 ? packet[1] & 0x7F : -1;
}

// Whether the bytes start with a match of the pattern.
bool startsLike(const QByteArray& bytes, const QString& pattern)
{
    return QRegularExpression(QStringLiteral("^(?:") + pattern + QLatin1Char(')'))
        .match(QString::fromUtf8(bytes))
        .hasMatch();
}

// The values of the tree the configuration service sends a client after its "connect".
QMap<QString, QString> configurationTree(quint16 port)
{
    QMap<QString, QString> tree;
    ControlClient client;
    if (!client.connectTo(port))
        return tree;
    client.sendRaw(DataStreamBytes::frame(DataStreamBytes::str(QStringLiteral("connect"))
        + DataStreamBytes::uuid(QUuid::createUuid())));
    QByteArray pending;
    QByteArray payload;
    waitUntil([&] {
        pending = client.raw;
        return DataStreamBytes::takeFrame(&pending, &payload) == DataStreamBytes::FrameCut::Frame;
    });
    QDataStream stream(payload);
    QString name;
    QList<ConfigValueForDataStream> values;
    stream >> name >> values;
    if (name != QLatin1String("contentsUpdate") || stream.status() != QDataStream::Ok)
        return tree;
    for (const ConfigValueForDataStream& value : values)
        tree.insert(value.name().join(QLatin1Char('/')), value.value());
    return tree;
}

} // namespace

// One start of the site serves every check: the start is the costly part (an ffmpeg recording, the
// media server, Xvfb and the workstation under the sanitizers).
TEST(DemoSite, SimulatorsAndWorkstationServeAScriptedClient)
{
    DemoSiteRun site;
    ASSERT_TRUE(site.start()) << qPrintable(site.output());
    const quint16 configPort = site.port(QStringLiteral("configuration service"));
    const quint16 mediaPort = site.port(QStringLiteral("media server"));
    const quint16 playbackPort = site.port(QStringLiteral("playback server"));
    const quint16 remotePort = site.port(QStringLiteral("Remote control"));
    ASSERT_NE(configPort, 0) << qPrintable(site.output());
    ASSERT_NE(mediaPort, 0) << qPrintable(site.output());
    ASSERT_NE(playbackPort, 0) << qPrintable(site.output());
    EXPECT_TRUE(site.output().contains(QStringLiteral("Paste these into  socat - TCP:127.0.0.1:%1\n").arg(remotePort)))
        << qPrintable(site.output());
    EXPECT_TRUE(site.output().contains(QStringLiteral("\n  ChooseStream cam1 0 d1\n"))) << qPrintable(site.output());

    // The staged settings point the workstation at the site.
    EXPECT_TRUE(site.waitForOutput(QStringLiteral("The workstation is connected to the configuration service.")))
        << qPrintable(site.output());
    ControlClient remote;
    ASSERT_TRUE(remote.connectAndGreet(remotePort, "RCP_UBO/1.0")) << remote.raw.constData();
    EXPECT_EQ(remote.exchange("KeepAlive"), QList<QByteArray>{ "298 KEEPALIVE" });

    SCOPED_TRACE("configuration service");
    // (The workstation adds values of its own: its log control and alive values.)
    const QMap<QString, QString> tree = configurationTree(configPort);
    EXPECT_EQ(tree.value(QStringLiteral("ActiveVideoChannels/Default/cam1/127.0.0.1")), QString::number(mediaPort));
    EXPECT_EQ(tree.value(QStringLiteral("ActiveRtChannels/Default/radio1/127.0.0.1")), QString::number(mediaPort));
    EXPECT_EQ(tree.value(QStringLiteral("ActivePlaybackSessions/Default/Archive/127.0.0.1")), QString::number(playbackPort));
    EXPECT_EQ(tree.keys().filter(QRegularExpression(QStringLiteral("^Active"))).size(), 3) << qPrintable(tree.keys().join(' '));

    SCOPED_TRACE("media server");
    // Live sessions: cam1's bars as H.264 (dynamic payload type) and radio1's sine as A-law (8)
    // reach the ports the request names; the open connections keep their senders running until
    // the site ends.
    ControlClient media;
    ASSERT_TRUE(media.connectTo(mediaPort));
    struct LiveSession
    {
        const char* channel;
        const char* kind;
        const char* answerBefore; // what comes before the ok
        const char* encoding; // in the SDP
        int payloadType;
    };
    const LiveSession sessions[] = { { "cam1", "video", "session: wait sdp\r\n", "H264/90000", 96 },
        { "radio1", "audio", "", "RTP/AVP 8", 8 } };
    HeldUdpPair ports[std::size(sessions)];
    for (size_t i = 0; i < std::size(sessions); ++i) {
        const LiveSession& session = sessions[i];
        SCOPED_TRACE(session.channel);
        ASSERT_TRUE(ports[i].bind());
        const QString range = QStringLiteral("%1-%2").arg(ports[i].port()).arg(ports[i].port() + 1);
        const int from = media.raw.size();
        media.send(QStringLiteral("session 127.0.0.1 \"%1\" \"Default/%2\" %3 {%4}")
                       .arg(range, QLatin1String(session.channel), QLatin1String(session.kind))
                       .arg(i)
                       .toUtf8());
        EXPECT_TRUE(waitUntil([&] { return media.raw.mid(from).contains(session.encoding); }, 30000))
            << media.raw.constData();
        EXPECT_TRUE(startsLike(media.raw.mid(from),
            QLatin1String(session.answerBefore)
                + QStringLiteral("session: ok v\\d+ 127\\.0\\.0\\.1 %1 127\\.0\\.0\\.1 \\d+-\\d+ \"v=0\r\n").arg(range)))
            << media.raw.constData();
        EXPECT_EQ(firstPayloadType(ports[i].rtpSocket()), session.payloadType);
    }
    // The control session of a channel link (the panels' controllers) gets an answer without media.
    const int controlFrom = media.raw.size();
    media.send("session 0 1 \"Default/radio1\" udp");
    EXPECT_TRUE(waitUntil([&] { return media.raw.mid(controlFrom).contains("\r\n"); })) << media.raw.constData();
    EXPECT_TRUE(startsLike(media.raw.mid(controlFrom), QStringLiteral("session: ok c\\d+ 0 1 127\\.0\\.0\\.1 0-0 \"\"\r\n$")))
        << media.raw.constData();

    SCOPED_TRACE("playback server");
    ControlClient playback;
    ASSERT_TRUE(playback.connectAndGreet(playbackPort, "RCP_SRV/1.0")) << playback.raw.constData();
    playback.send("list \"Default/Archive\"");
    const int listed = playback.waitForLine("list: ok \"Default\"");
    ASSERT_GE(listed, 0) << playback.raw.constData();
    ASSERT_TRUE(playback.waitForLines(listed + 4)) << playback.raw.constData();
    EXPECT_EQ(playback.lines.mid(listed + 1, 3), (QList<QByteArray>{ "\"cam1/audio:0\"", "\"cam1/video:0\"", "}" }));
    // The time line of the recording starts where the printed POSA command puts the stream.
    const quint64 posa = site.printed(QStringLiteral("POSA (\\d+)")).toULongLong();
    ASSERT_NE(posa, 0U) << qPrintable(site.output());
    for (const char* substream : { "video:0", "audio:0" }) {
        SCOPED_TRACE(substream);
        const QList<QByteArray> session = playback.exchange(QByteArray("session \"Default/Archive\" cam1 ") + substream);
        ASSERT_EQ(session.size(), 1);
        const QByteArray id = session.first().split(' ').value(2);
        ASSERT_TRUE(session.first().startsWith("session: ok ")) << session.first().constData();
        const QList<QByteArray> timeLine = playback.exchange("control " + id + " gettimeline", 3);
        ASSERT_EQ(timeLine.size(), 3);
        EXPECT_EQ(timeLine[0], "control: ok " + id + " gettimeline 1");
        const QList<QByteArray> range = timeLine[1].split('-');
        const NTPTimestamp begin = NTPTimestamp::fromRawHostByteOrder(range.value(0).toULongLong());
        const NTPTimestamp end = NTPTimestamp::fromRawHostByteOrder(range.value(1).toULongLong());
        EXPECT_EQ(begin.toUnixTime(), double(posa));
        EXPECT_NEAR(end.toUnixTime() - begin.toUnixTime(), 60.0, 0.05);
    }

    SCOPED_TRACE("remote control");
    // The scripted client: two operators' connections, the commands, d1 on the screen and
    // Terminate; it keeps its transcript and screenshots beside the site's own screen.
    const QString display = site.printed(QStringLiteral("on the virtual screen (\\S+), saved"));
    ASSERT_FALSE(display.isEmpty()) << qPrintable(site.output());
    const ChildResult client = runChild(QStringLiteral("python3"),
        { sourceTreePath(QStringLiteral("/tests/e2e/demo_client.py")), QStringLiteral("--port"),
            QString::number(remotePort), QStringLiteral("--display"), display, QStringLiteral("--out"),
            site.keptDirectory(), QStringLiteral("--recording-start"), QString::number(posa) },
        QProcessEnvironment::systemEnvironment(), 300000);
    EXPECT_TRUE(client.finished && client.exitCode == 0) << qPrintable(client.output);
    std::fputs(qUtf8Printable(client.output), stdout);

    SCOPED_TRACE("the end");
    // Terminate ends the workstation, and with it the site and everything it started.
    const QStringList running = site.markedProcesses();
    ASSERT_TRUE(site.waitForExit()) << qPrintable(site.output());
    EXPECT_EQ(site.exitCode(), 0) << qPrintable(site.output());
    EXPECT_TRUE(site.output().contains(QStringLiteral("ZOL_Workstation ended (exit code 0)"))) << qPrintable(site.output());
    EXPECT_EQ(site.markedProcesses(), QStringList()) << "of\n" << qPrintable(running.join('\n'));
    // The site's last picture of the whole screen stays with the client's.
    QImage screen;
    EXPECT_TRUE(screen.load(site.keptDirectory() + QStringLiteral("/screen.png")));
    EXPECT_EQ(screen.size(), QSize(1920, 1080));
}
