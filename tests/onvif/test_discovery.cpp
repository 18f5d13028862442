// WS-Discovery: ProbeMatch replies read by the facade, batches of replies, the UDP socket of the
// worker, and whole scans inside a network namespace of their own against the fake camera's
// responders, judged by tshark and xmllint.

#include "onvif/OnvifDiscoverWorker_p.h"
#include "onvif/OnvifUrl.h"
#include "onvif/UdpAutoSocket.h"
#include "onvif/ZOL_OnvifWrapper.h"

#include "EventLoopHelpers.h"
#include "FakeCamera.h"
#include "FreePort.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "NetworkNamespace.h"
#include "OnvifTestText.h"
#include "PacketCapture.h"
#include "WebServerFixtures.h"
#include "XmlLint.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

namespace {

using OnvifTestText::probeMatch;

const QString kScopes = QStringLiteral("onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Fake%20Camera "
                                       "onvif://www.onvif.org/hardware/FC100");
const QString kTypes = QStringLiteral("dn:NetworkVideoTransmitter");

// Two ProbeMatch elements in one reply, each with its own XAddrs.
QString twoMatches(const QString& first, const QString& second)
{
    // The second match replaces the closing ProbeMatches tag and brings that tag along at its own
    // end, so the reply stays balanced and the two elements stand side by side in the order of the
    // arguments.
    QString reply = probeMatch(first);
    const QString secondMatch = QStringLiteral("<d:ProbeMatch><d:Types>dn:NetworkVideoTransmitter</d:Types>"
                                               "<d:XAddrs>%1</d:XAddrs></d:ProbeMatch></d:ProbeMatches>")
                                    .arg(second);
    return reply.replace(QStringLiteral("</d:ProbeMatches>"), secondMatch);
}

// A reply of exactly that many characters, padded in its scopes.
QString sized(int characters)
{
    // The scopes keep a %1 marker for the padding. QString::arg fills only the lowest-numbered
    // marker, so the %20 in the name survives the call below.
    const QString around = probeMatch(QStringLiteral("http://192.0.2.1/a"),
        QStringLiteral("onvif://www.onvif.org/name/Fake%20Camera onvif://www.onvif.org/location/%1"));
    // The marker's own two characters vanish when it is filled, hence the + 2. Were the text
    // around it 1000 characters long, sized(8192) would insert 7194 of them: 998 + 7194 = 8192.
    return around.arg(QString(characters - around.size() + 2, QLatin1Char('x')));
}

// Records what a facade reports.
struct Reports
{
    // Both lambdas capture this and the connections have no context object to end them. A Reports
    // must therefore stay where it was built, uncopied, and must live for as long as the wrapper
    // can still emit.
    explicit Reports(ZOL_OnvifWrapper& wrapper)
    {
        QObject::connect(&wrapper, &ZOL_OnvifWrapper::newOnvifDeviceDiscovered,
            [this](OnvifDiscoveryInfo info) { devices << info; });
        // Counted apart from the devices: the tests expect one deviceListChanged for a batch with
        // something new in it, however many devices that batch reports.
        QObject::connect(&wrapper, &ZOL_OnvifWrapper::deviceListChanged, [this] { ++changes; });
    }
    QStringList urls() const
    {
        QStringList list;
        for (const OnvifDiscoveryInfo& info : devices)
            list << info.url.toString();
        return list;
    }
    QList<OnvifDiscoveryInfo> devices;
    int changes = 0;
};

// Runs the event loop for a while: what must not happen has had its chance.
void settle(int milliseconds)
{
    // The condition never holds, so waitUntil uses up the whole time while events are handled; its
    // result says nothing and is dropped.
    waitUntil([] { return false; }, milliseconds);
}

// The intervals are static and so shared by every wrapper in the process. Tests declare this
// object before their wrapper: the values are set when the wrapper is built, and are changed again
// only after it is destroyed.
class DiscoveryIntervals
{
public:
    DiscoveryIntervals(int probeMs, int processingMs) { OnvifDiscoveryTiming::setIntervals(probeMs, processingMs); }
    ~DiscoveryIntervals() { OnvifDiscoveryTiming::setIntervals(0, 0); }
};

} // namespace

// Calls processResponse directly, so no queue, timer or signal takes part and each row shows only
// how one text and its sender become a url, a name and a hardware string.
TEST(Discovery, ProcessResponseReadsOneReply)
{
    struct Row
    {
        const char* what;
        QString reply;
        const char* sender;
        // The address expected in full, with the port that is filled in when the reply names none;
        // empty when the reply must yield no valid address.
        const char* url;
        const char* name;
        const char* hardware;
    };
    // Within one XAddrs list a routable address beats a link-local one and HTTP beats HTTPS,
    // whatever their order; across two ProbeMatch elements the first that yields an address wins,
    // even with HTTPS. A reply with only IPv6 hosts still gives its name and hardware, while one
    // with another device type, an unexpected Body tag or 8193 characters gives nothing at all.
    const Row rows[] = {
        { "a typical reply", probeMatch("http://192.168.1.20:8080/onvif/device_service"), "192.0.2.9",
            "http://192.168.1.20:8080/onvif/device_service", "Fake Camera", "FC100" },
        { "link-local first, then a routable address without a port",
            probeMatch("http://169.254.3.4/onvif/device_service http://192.168.1.20/onvif/device_service"), "192.0.2.9",
            "http://192.168.1.20:80/onvif/device_service", "Fake Camera", "FC100" },
        { "only link-local addresses: the first", probeMatch("http://169.254.3.4/a http://169.254.9.9/b"), "192.0.2.9",
            "http://169.254.3.4:80/a", "Fake Camera", "FC100" },
        { "HTTP is taken over HTTPS", probeMatch("https://192.0.2.1/onvif/device_service http://192.0.2.2/onvif/device_service"),
            "192.0.2.9", "http://192.0.2.2:80/onvif/device_service", "Fake Camera", "FC100" },
        { "HTTPS alone gets port 443", probeMatch("https://192.0.2.1/onvif/device_service"), "192.0.2.9",
            "https://192.0.2.1:443/onvif/device_service", "Fake Camera", "FC100" },
        { "a hostless address takes the sender", probeMatch("http:///onvif/device_service"), "192.0.2.9",
            "http://192.0.2.9:80/onvif/device_service", "Fake Camera", "FC100" },
        { "an IPv6 host is skipped", probeMatch("http://[fe80::1]/onvif http://192.0.2.5/onvif"), "192.0.2.9",
            "http://192.0.2.5:80/onvif", "Fake Camera", "FC100" },
        { "only IPv6 hosts: no address after both passes",
            probeMatch("http://[2001:db8::1]/onvif https://[2001:db8::1]/onvif"), "192.0.2.9", "", "Fake Camera", "FC100" },
        { "a hostless address from an IPv6 sender", probeMatch("http:///onvif/device_service"), "2001:db8::9", "",
            "Fake Camera", "FC100" },
        { "empty parts between double spaces", probeMatch("http://192.0.2.1/a  http://192.0.2.2/b"), "192.0.2.9",
            "http://192.0.2.1:80/a", "Fake Camera", "FC100" },
        { "an HTTPS-only XAddrs before an HTTP one keeps its HTTPS address first",
            twoMatches("https://192.0.2.1/a", "http://192.0.2.2/b"), "192.0.2.9", "https://192.0.2.1:443/a", "Fake Camera",
            "FC100" },
        { "a percent-encoded name is decoded",
            probeMatch("http://192.0.2.1/a", "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/hardware/X_1"),
            "192.0.2.9", "http://192.0.2.1:80/a", "Front Door", "X_1" },
        { "hardware with a character that is not a word character",
            probeMatch("http://192.0.2.1/a", "onvif://www.onvif.org/name/Gate onvif://www.onvif.org/hardware/FC-100"),
            "192.0.2.9", "http://192.0.2.1:80/a", "Gate", "" },
        { "no name and no hardware scope", probeMatch("http://192.0.2.1/a", "onvif://www.onvif.org/type/video_encoder"),
            "192.0.2.9", "http://192.0.2.1:80/a", "", "" },
        { "a Body start tag with attributes", probeMatch("http://192.0.2.1/a", kScopes, kTypes, " xmlns:x=\"urn:x\""),
            "192.0.2.9", "", "", "" },
        { "another device type", probeMatch("http://192.0.2.1/a", kScopes, "dn:NetworkVideoDisplay"), "192.0.2.9", "", "",
            "" },
        { "no Body at all", QStringLiteral("garbage \x01 not xml"), "192.0.2.9", "", "", "" },
        { "a reply of the longest length read", sized(8192), "192.0.2.9", "http://192.0.2.1:80/a", "Fake Camera", "" },
        { "one character longer", sized(8193), "192.0.2.9", "", "", "" },
    };
    ZOL_OnvifWrapper wrapper;
    for (const Row& row : rows) {
        const OnvifDiscoveryInfo info = wrapper.processResponse(row.reply, QHostAddress(QLatin1String(row.sender)));
        EXPECT_EQ(info.url.toString(), QLatin1String(row.url)) << row.what;
        // Validity is checked as well as the text, since callers tell a usable reply from a
        // useless one by it: the url must be valid exactly where the row names one.
        EXPECT_EQ(info.url.isValid(), *row.url != '\0') << row.what;
        EXPECT_EQ(info.name, QLatin1String(row.name)) << row.what;
        EXPECT_EQ(info.hardware, QLatin1String(row.hardware)) << row.what;
    }
}

TEST(Discovery, ParseUrlFromStringAddsOnlyHttpPorts)
{
    struct Row
    {
        const char* text;
        const char* url;
        // -1 is what QUrl::port() returns when the url names no port. The upper-case HTTP row ends
        // there too: QUrl lowers the scheme in its output, but the prefix did not match, so no 80
        // was added.
        int port;
    };
    const Row rows[] = {
        { "http://192.0.2.1/onvif/device_service", "http://192.0.2.1:80/onvif/device_service", 80 },
        { "http://192.0.2.1:8080/onvif/device_service", "http://192.0.2.1:8080/onvif/device_service", 8080 },
        { "https://camera.example/onvif", "https://camera.example:443/onvif", 443 },
        { "https://camera.example:8443/onvif", "https://camera.example:8443/onvif", 8443 },
        { "rtsp://192.0.2.1/stream?profile=1", "rtsp://192.0.2.1/stream?profile=1", -1 },
        { "rtsp://192.0.2.1:8554/stream", "rtsp://192.0.2.1:8554/stream", 8554 },
        { "HTTP://192.0.2.1/onvif", "http://192.0.2.1/onvif", -1 }, // the prefixes are lower case
        { "", "", -1 },
    };
    for (const Row& row : rows) {
        const QUrl url = parseUrlFromString(QLatin1String(row.text));
        EXPECT_EQ(url.toString(), QLatin1String(row.url)) << row.text;
        EXPECT_EQ(url.port(), row.port) << row.text;
    }
}

TEST(Discovery, BatchesReportEachNewDeviceOnce)
{
    // Only replies handed in here: nothing is sent.
    DiscoveryIntervals intervals(250, 60);
    // Built after the intervals above are set: a batch is worked through 60 ms after it began,
    // which keeps the waits below short.
    ZOL_OnvifWrapper wrapper;
    Reports reports(wrapper);
    const QHostAddress sender(QStringLiteral("192.0.2.9"));
    const QString first = probeMatch(QStringLiteral("http://192.0.2.1/onvif/device_service"));
    const QString second = probeMatch(QStringLiteral("http://192.0.2.2/onvif/device_service"),
        QStringLiteral("onvif://www.onvif.org/name/Second"));

    // Six replies go into one batch and two devices must come out: the garbage, the empty text and
    // the IPv6-only reply yield no valid address, and the repeat of the first reply is already
    // known.
    wrapper.triggerResponseProcessing(first, sender);
    wrapper.triggerResponseProcessing(QStringLiteral("garbage"), sender);
    wrapper.triggerResponseProcessing(first, sender);
    wrapper.triggerResponseProcessing(QString(), QHostAddress());
    wrapper.triggerResponseProcessing(probeMatch(QStringLiteral("http://[2001:db8::1]/x")), sender);
    wrapper.triggerResponseProcessing(second, sender);
    // The event loop has not run since the first reply was handed in, so no timer can have fired
    // yet, however slow the machine.
    EXPECT_TRUE(reports.devices.isEmpty()) << "a batch waits for its timer";
    ASSERT_TRUE(waitUntil([&] { return reports.changes == 1; }));
    // More than three times the batch interval: a second signal for the same replies would have
    // arrived by now and would break the counts below.
    settle(200);
    EXPECT_EQ(reports.urls(),
        QStringList({ QStringLiteral("http://192.0.2.1:80/onvif/device_service"),
            QStringLiteral("http://192.0.2.2:80/onvif/device_service") }));
    // value() gives an empty entry when the list is too short, so a failed check above does not
    // turn into an access out of range here.
    EXPECT_EQ(reports.devices.value(1).name, QStringLiteral("Second"));
    EXPECT_EQ(reports.changes, 1);
    EXPECT_EQ(wrapper.GetDiscoveredDevices().size(), 2);

    // A batch of known devices reports nothing.
    wrapper.triggerResponseProcessing(second, sender);
    wrapper.triggerResponseProcessing(first, sender);
    // No signal is due, so there is nothing to wait for; only time that passes without one can
    // show that known devices stay silent.
    settle(300);
    EXPECT_EQ(reports.devices.size(), 2);
    EXPECT_EQ(reports.changes, 1);

    // A known one beside a new one: only the new one.
    wrapper.triggerResponseProcessing(first, sender);
    wrapper.triggerResponseProcessing(probeMatch(QStringLiteral("http:///onvif/device_service")),
        QHostAddress(QStringLiteral("192.0.2.3")));
    ASSERT_TRUE(waitUntil([&] { return reports.changes == 2; }));
    EXPECT_EQ(reports.urls().value(2), QStringLiteral("http://192.0.2.3:80/onvif/device_service"));
    EXPECT_EQ(wrapper.GetDiscoveredDevices().size(), 3);
}

// A batch ends a fixed time after its first reply: replies that keep coming do not put it off.
TEST(Discovery, ASteadyStreamOfRepliesDoesNotPostponeItsBatch)
{
    // Replies come every 50 ms and a batch lasts 200 ms. If each reply restarted the timer, it
    // could not fire before the thirtieth; with a fixed end the first batch closes after about
    // four.
    DiscoveryIntervals intervals(250, 200);
    ZOL_OnvifWrapper wrapper;
    Reports reports(wrapper);
    int sent = 0;
    // -1 means that no batch has been reported yet. The handler below stores the number of replies
    // sent only once, at the first report, so later batches cannot overwrite it.
    int sentAtFirstReport = -1;
    QObject::connect(&wrapper, &ZOL_OnvifWrapper::deviceListChanged, [&] {
        if (sentAtFirstReport < 0)
            sentAtFirstReport = sent;
    });
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        wrapper.triggerResponseProcessing(
            probeMatch(QStringLiteral("http://192.0.2.%1/onvif/device_service").arg(sent + 1)),
            QHostAddress(QStringLiteral("192.0.2.200")));
        if (++sent == 30)
            stream.stop();
    });
    stream.start(50);
    ASSERT_TRUE(waitUntil([&] { return reports.devices.size() == 30; }));
    EXPECT_GE(sentAtFirstReport, 1);
    EXPECT_LT(sentAtFirstReport, 30) << "the first batch came only after the stream ended";
    // Only a lower bound: about 1500 ms of replies fill several batches of 200 ms, but a loaded
    // machine may merge some of them.
    EXPECT_GE(reports.changes, 2);
}

// 100,000 replies in one burst: the queue keeps the first ones up to the limit, drops the rest
// with one warning per batch, and memory stays bounded; the next batch takes replies again.
TEST(Discovery, TheReplyQueueIsBounded)
{
    DiscoveryIntervals intervals(250, 100);
    ZOL_OnvifWrapper wrapper;
    Reports reports(wrapper);
    LogCapture log;
    const QHostAddress sender(QStringLiteral("192.0.2.200"));
    const auto reply = [](int i) {
        // Distinct texts of about 1.5 KB each: none shares its memory with another.
        return probeMatch(QStringLiteral("http://10.%1.%2.%3/onvif/device_service")
                              .arg((i >> 16) & 0xFF)
                              .arg((i >> 8) & 0xFF)
                              .arg(i & 0xFF),
            QStringLiteral("onvif://www.onvif.org/name/Camera%1 onvif://www.onvif.org/location/%2")
                .arg(i)
                .arg(QString(1024, QLatin1Char('a' + i % 26))));
    };
    // Taken before the burst. The loop does not return to the event loop, so all growth measured
    // after it is what the queue holds and nothing has been worked off in between.
    const std::size_t heapBefore = HeapProbe::bytesInUse();
    for (int i = 0; i < 100000; ++i)
        wrapper.triggerResponseProcessing(reply(i), sender);
    // Both values are made signed before the subtraction; with unsigned ones a heap that shrank
    // would look like enormous growth.
    const qint64 grown = qint64(HeapProbe::bytesInUse()) - qint64(heapBefore);
    // Fatal: a queue of every reply would then take minutes to work through.
    ASSERT_LT(grown, qint64(16 * 1024 * 1024)) << "the queue holds every reply";
    const QString warning
        = QStringLiteral("ZOL_OnvifWrapper::triggerResponseProcessing: 1024 replies wait already; the rest of this "
                         "batch is dropped");
    // 98,976 replies are dropped here, yet the warning may appear once only. A line for each would
    // flood the log just when the load is highest.
    ASSERT_EQ(log.count(QtWarningMsg, warning), 1);

    // The batch may be slow to work through with its long texts, hence the wait of up to a minute.
    // All 1024 devices must come with a single change signal.
    ASSERT_TRUE(waitUntil([&] { return reports.changes == 1; }, 60000));
    ASSERT_EQ(reports.devices.size(), 1024);
    // The first and the last name together show that the oldest replies were kept, in their order,
    // and that the later ones were turned away rather than pushing them out.
    EXPECT_EQ(reports.devices.first().name, QStringLiteral("Camera0"));
    EXPECT_EQ(reports.devices.last().name, QStringLiteral("Camera1023"));

    // The next batch has room again, and its own warning.
    for (int i = 100000; i < 101100; ++i)
        wrapper.triggerResponseProcessing(reply(i), sender);
    // 1100 more replies: 1024 are queued and 76 dropped, so the limit and the once-per-batch
    // warning must both have started afresh with the new batch.
    EXPECT_EQ(log.count(QtWarningMsg, warning), 2);
    ASSERT_TRUE(waitUntil([&] { return reports.changes == 2; }, 60000));
    // The second run begins at 100000, beyond every number kept from the first, so all of its 1024
    // devices are new: 1024 + 1024 = 2048.
    EXPECT_EQ(reports.devices.size(), 2048);
}

TEST(Discovery, UdpAutoSocketBindsSharedAndSetsMulticastOptions)
{
    LogCapture log;
    const QHostAddress loopback(QHostAddress::LocalHost);
    const quint16 port = FreePort::udp();
    ASSERT_NE(port, 0);
    UdpAutoSocket socket;
    ASSERT_TRUE(socket.bind(port, loopback, loopback));
    EXPECT_EQ(socket.localPort(), port);
    UdpAutoSocket* named = nullptr;
    // The signal carries the socket that received the datagram, so one handler can serve several
    // sockets; the test checks that the pointer is that of this very socket.
    QObject::connect(&socket, &UdpAutoSocket::datagramAvailable, [&](UdpAutoSocket* instance) { named = instance; });
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(loopback, 0));
    peer.writeDatagram("ping", loopback, port);
    ASSERT_TRUE(waitUntil([&] { return named != nullptr; }, 5000));
    EXPECT_EQ(named, &socket);

    // A second socket shares the address and port.
    UdpAutoSocket shared;
    // Sharing matters because other programs on the machine may already listen on the discovery
    // port; a bind that claims it alone would fail beside them.
    EXPECT_TRUE(shared.bind(port, loopback, loopback));
    EXPECT_EQ(shared.localPort(), port);

    // A port held without sharing: any free port instead, with a warning.
    QUdpSocket holder;
    const quint16 held = FreePort::udp();
    // Bound without sharing, this socket makes the next bind to the same port fail even though
    // UdpAutoSocket itself asks for sharing, which forces it onto its fallback.
    ASSERT_TRUE(holder.bind(loopback, held, QAbstractSocket::DontShareAddress));
    UdpAutoSocket fallback;
    EXPECT_TRUE(fallback.bind(held, loopback, loopback));
    EXPECT_NE(fallback.localPort(), held);
    EXPECT_NE(fallback.localPort(), 0);
    // The log has been captured since the start of the test, so exactly one such warning also
    // shows that the first bind and the shared one got their port at the first try.
    EXPECT_EQ(log.messages(QtWarningMsg).filter(QStringLiteral("UdpAutoSocket::bind: Failed to bind with port")).size(), 1);

    // The options as the kernel reports them; nothing is sent.
    UdpAutoSocket multicast;
    // This socket was never bound. The call must therefore create the system socket itself;
    // otherwise the descriptor below is -1 and there is nothing to read options from.
    multicast.setMulticastOptions(7, loopback);
    const int fd = int(multicast.socketDescriptor());
    ASSERT_GE(fd, 0);
    int broadcast = 0;
    int ttl = 0;
    // Starts at 1 while 0 is expected, so a call that left the variable untouched would be
    // noticed. The other variables likewise start at values that differ from the expected ones.
    unsigned char loop = 1;
    in_addr interface {};
    // getsockopt reads the size of the buffer from this variable and writes the size it used back
    // into it, so it must be set again before each call.
    socklen_t size = sizeof(broadcast);
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, &size), 0);
    size = sizeof(ttl);
    EXPECT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &size), 0);
    size = sizeof(loop);
    EXPECT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &size), 0);
    size = sizeof(interface);
    EXPECT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, &size), 0);
    EXPECT_EQ(broadcast, 1);
    EXPECT_EQ(ttl, 7);
    EXPECT_EQ(loop, 0);
    // The kernel gives the address in network byte order, while QHostAddress takes a number in
    // host byte order.
    EXPECT_EQ(QHostAddress(ntohl(interface.s_addr)), loopback);
    EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty());
}

namespace {

// The discovery datagrams of a capture, in capture order.
struct CapturedDatagram
{
    double time = 0;
    QString source;      // address:port
    QString destination; // address
    QString text;
};

// The filter on destination port 3702 catches both directions: the Probes go to that port at the
// group, and since the worker also sends from it, the answers come back to it.
QList<CapturedDatagram> discoveryDatagrams(const PacketCapture& capture)
{
    QList<CapturedDatagram> datagrams;
    const QList<QStringList> rows = capture.fields({ QStringLiteral("frame.time_relative"), QStringLiteral("ip.src"),
                                                       QStringLiteral("udp.srcport"), QStringLiteral("ip.dst"),
                                                       QStringLiteral("udp.payload") },
        QStringLiteral("udp.dstport==3702"));
    for (const QStringList& row : rows) {
        CapturedDatagram datagram;
        datagram.time = row.value(0).toDouble();
        datagram.source = row.value(1) + QLatin1Char(':') + row.value(2);
        datagram.destination = row.value(3);
        // tshark prints the payload as hexadecimal digits; decoded, they are the UTF-8 text of the
        // SOAP message.
        datagram.text = QString::fromUtf8(QByteArray::fromHex(row.value(4).toLatin1()));
        datagrams << datagram;
    }
    return datagrams;
}

// The log of the camera grows over its whole life, so callers that scan more than once must
// compare with a count taken before the scan.
int probesSeen(FakeCamera& camera)
{
    return camera.command({ { QStringLiteral("cmd"), QStringLiteral("discovery_log") } })
        .value(QStringLiteral("probes"))
        .toArray()
        .size();
}

// An ASSERT leaves only the function it stands in, and that function must return void. After a
// failed start the calling test is marked as failed but carries on.
void startResponder(FakeCamera& camera, const QString& host)
{
    QString problem;
    ASSERT_TRUE(camera.start(&problem, {}, { QStringLiteral("--host"), host, QStringLiteral("--discovery") }))
        << problem.toStdString();
}

} // namespace

TEST(Discovery, ScansInANamespaceOfTheirOwn)
{
    QString childOutput;
    // The outer run starts this same test again inside the namespace, prints the spacing lines of
    // that child and returns here; only the child gets past this point and does the scanning.
    if (runCurrentTestInNamespace([](NetworkNamespace& ns) { return ns.routeMulticastToLoopback(); }, &childOutput)) {
        // The spacing of the Probes is shown, not judged: a loaded machine stretches it.
        for (const QString& line : childOutput.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("probe spacing")))
                std::printf("%s\n", qPrintable(line));
        return;
    }
    // A scan sends on every local address: never from the machine's own namespace.
    ASSERT_TRUE(NetworkNamespace::separateFromHost()) << "not inside a network namespace of its own; nothing sent";

    // Started before anything is sent: the number of Probes in it is compared with the number of
    // scans at the end, so none may be missed.
    PacketCapture capture;
    ASSERT_TRUE(capture.start({ 3702 })) << capture.errorText().toStdString();

    // The worker's socket joins a group on the interface it is given.
    {
        const QHostAddress group(QStringLiteral("239.255.255.250"));
        UdpAutoSocket member;
        // Port 37020 rather than 3702 keeps this datagram away from the camera's responder and out
        // of the capture, where it would otherwise count as a Probe.
        ASSERT_TRUE(member.bind(37020, group, QHostAddress(QHostAddress::LocalHost)));
        QUdpSocket sender;
        ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
        // The sender must put the datagram on the interface where the member joined; membership in
        // a group holds for one interface only.
        sender.setMulticastInterface(QNetworkInterface::interfaceFromName(QStringLiteral("lo")));
        sender.writeDatagram("to the group", group, 37020);
        ASSERT_TRUE(waitUntil([&] { return member.hasPendingDatagrams(); }, 5000));
    }

    // Counts the scans of both blocks, three in the first and one in the second, so that the
    // capture can be checked for four Probes each, 16 in all.
    int scans = 0;
    {
        FakeCamera camera;
        startResponder(camera, QStringLiteral("127.0.0.1"));
        const QString cameraUrl = camera.url();
        ZOL_OnvifWrapper wrapper;
        Reports reports(wrapper);
        // A scan is over when the camera saw its four Probes and the last batch had its time.
        const auto scan = [&] {
            const int before = probesSeen(camera);
            wrapper.StartDiscoveryScan();
            ++scans;
            EXPECT_TRUE(waitUntil([&] { return probesSeen(camera) >= before + 4; }));
            settle(600);
            // Checked again after the pause: the wait above is content with four or more, and only
            // now would a fifth, late Probe show up.
            EXPECT_EQ(probesSeen(camera), before + 4) << "four Probes a scan";
        };

        // The camera answers all four Probes: reported once.
        scan();
        ASSERT_EQ(reports.devices.size(), 1);
        EXPECT_EQ(reports.devices.at(0).url.toString(), cameraUrl);
        EXPECT_EQ(reports.devices.at(0).name, QStringLiteral("Fake Camera"));
        EXPECT_EQ(reports.devices.at(0).hardware, QStringLiteral("FC100"));
        EXPECT_EQ(reports.changes, 1);

        // A device that only a handed-in reply names joins the list.
        const QString other = QStringLiteral("http://192.0.2.77:80/onvif/device_service");
        const QHostAddress localHost(QHostAddress::LocalHost);
        wrapper.triggerResponseProcessing(probeMatch(other), localHost);
        ASSERT_TRUE(waitUntil([&] { return reports.changes == 2; }));
        EXPECT_EQ(reports.urls(), QStringList({ cameraUrl, other }));

        // A batch of known devices emits nothing.
        wrapper.triggerResponseProcessing(probeMatch(cameraUrl), localHost);
        wrapper.triggerResponseProcessing(probeMatch(other), localHost);
        settle(600);
        EXPECT_EQ(reports.devices.size(), 2);
        EXPECT_EQ(reports.changes, 2);

        // A new scan reports the camera again, and a reply still queued when it starts is new to it.
        wrapper.triggerResponseProcessing(probeMatch(other), localHost);
        scan();
        EXPECT_EQ(reports.urls(), QStringList({ cameraUrl, other, other, cameraUrl }));
        EXPECT_EQ(reports.changes, 3);
        // The wrapper lists two devices because its list began again with the scan, while Reports
        // has gathered four reports over both scans.
        EXPECT_EQ(wrapper.GetDiscoveredDevices().size(), 2);

        // Garbage answers are dropped without a signal.
        ASSERT_TRUE(camera
                        .command({ { QStringLiteral("cmd"), QStringLiteral("probe_match") },
                            { QStringLiteral("raw"), QStringLiteral("garbage \x01 not xml") } })
                        .value(QStringLiteral("ok"))
                        .toBool());
        scan();
        EXPECT_EQ(reports.devices.size(), 4);
        EXPECT_EQ(reports.changes, 3);
        // The scan emptied the list when it started and no answer could be read, so devices of the
        // scan before must not linger in it.
        EXPECT_TRUE(wrapper.GetDiscoveredDevices().isEmpty());
    }

    // Two responders in one batch: reported in the order their answers arrived.
    {
        // The batch lasts 1500 ms so that the answer delayed by 0.2 s still falls into the same
        // one as the prompt answer; with a short batch there would be two change signals.
        DiscoveryIntervals intervals(250, 1500);
        FakeCamera first;
        FakeCamera second;
        startResponder(first, QStringLiteral("127.0.0.2"));
        startResponder(second, QStringLiteral("127.0.0.3"));
        // The delay settles which answer arrives first. Without it the two responders would race
        // and the order expected below would be chance.
        ASSERT_TRUE(second
                        .command({ { QStringLiteral("cmd"), QStringLiteral("probe_match") },
                            { QStringLiteral("delay"), 0.2 } })
                        .value(QStringLiteral("ok"))
                        .toBool());
        ZOL_OnvifWrapper wrapper;
        Reports reports(wrapper);
        wrapper.StartDiscoveryScan();
        ++scans;
        ASSERT_TRUE(waitUntil([&] { return reports.changes == 1; }));
        EXPECT_TRUE(waitUntil([&] { return probesSeen(first) == 4 && probesSeen(second) == 4; }));
        settle(500);
        EXPECT_EQ(reports.urls(),
            QStringList({ QStringLiteral("http://127.0.0.2:%1/onvif/device_service").arg(first.port()),
                QStringLiteral("http://127.0.0.3:%1/onvif/device_service").arg(second.port()) }));
        EXPECT_EQ(reports.changes, 1);
    }

    capture.stop();
    QList<CapturedDatagram> probes;
    QStringList replySources; // of the ProbeMatches to the worker
    for (const CapturedDatagram& datagram : discoveryDatagrams(capture)) {
        if (datagram.destination == QLatin1String("239.255.255.250"))
            probes << datagram;
        else if (datagram.destination == QLatin1String("127.0.0.1"))
            replySources << datagram.source.section(QLatin1Char(':'), 0, 0);
    }
    const int firstOf2 = replySources.indexOf(QStringLiteral("127.0.0.2"));
    const int firstOf3 = replySources.indexOf(QStringLiteral("127.0.0.3"));
    ASSERT_GE(firstOf2, 0);
    ASSERT_GE(firstOf3, 0);
    EXPECT_LT(firstOf2, firstOf3) << "the signal order is the arrival order";

    // Every Probe judged by xmllint, all files in one run (a tool start is slow here).
    ASSERT_EQ(probes.size(), 4 * scans);
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QStringList files;
    for (int i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes.at(i).source, QStringLiteral("127.0.0.1:3702"));
        // The file object ends with each turn of the loop, which writes out and closes the file;
        // xmllint must find every one complete when it runs afterwards.
        QFile file(directory.filePath(QStringLiteral("probe%1.xml").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(probes.at(i).text.toUtf8());
        files << file.fileName();
        // Gaps are printed only within a scan: indexes 0, 4, 8 and 12 each open a new one, and
        // their distance to the Probe before says nothing about the spacing. Index 5 belongs to
        // scan 5 / 4 + 1 = 2.
        if (i % 4 > 0)
            std::printf("probe spacing, scan %d: %.0f ms\n", i / 4 + 1, (probes.at(i).time - probes.at(i - 1).time) * 1000.0);
    }
    int exitCode = -1;
    QString errors;
    runTool(QStringLiteral("xmllint"), QStringList { QStringLiteral("--noout") } + files, &exitCode, QByteArray(), &errors);
    EXPECT_EQ(exitCode, 0) << "well-formed: " << errors.toStdString();
    // The result is ordered by file, then by expression, then by match, so probe.at(n) below holds
    // everything the n-th expression found in one Probe.
    const QList<QList<QStringList>> values = XmlLint::stringsInFiles(files,
        { QStringLiteral("/*/*[local-name()='Header']/*[local-name()='MessageID']"),
            QStringLiteral("//*[local-name()='Probe' and namespace-uri()='http://schemas.xmlsoap.org/ws/2005/04/discovery']"
                           "/*[local-name()='Types']"),
            QStringLiteral("//*[local-name()='To']"), QStringLiteral("//*[local-name()='Action']"),
            QStringLiteral("//*[local-name()='ReplyTo']/*[local-name()='Address']"),
            // The type is a QName: its prefix must name the ONVIF network namespace where it stands.
            QStringLiteral("//*[local-name()='Types']/namespace::*[name()='dp0']") });
    ASSERT_EQ(values.size(), files.size());
    QStringList messageIds;
    for (const QList<QStringList>& probe : values) {
        ASSERT_EQ(probe.size(), 6);
        ASSERT_EQ(probe.at(0).size(), 1);
        const QString messageId = probe.at(0).at(0);
        EXPECT_TRUE(messageId.contains(QRegularExpression(QStringLiteral("^uuid:[0-9a-f-]{36}$")))) << messageId.toStdString();
        // Compared with the ids of all earlier Probes, across scans as well, before this one is
        // added to the list.
        EXPECT_FALSE(messageIds.contains(messageId)) << "a fresh MessageID per Probe";
        messageIds << messageId;
        EXPECT_EQ(probe.at(1), QStringList { QStringLiteral("dp0:NetworkVideoTransmitter") });
        EXPECT_EQ(probe.at(2), QStringList { QStringLiteral("urn:schemas-xmlsoap-org:ws:2005:04:discovery") });
        EXPECT_EQ(probe.at(3), QStringList { QStringLiteral("http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe") });
        EXPECT_EQ(probe.at(4),
            QStringList { QStringLiteral("http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous") });
        // The Types text was compared with its prefix dp0 as plain characters; this namespace
        // gives that prefix its meaning, so the two checks only prove the device type together.
        EXPECT_EQ(probe.at(5), QStringList { QStringLiteral("http://www.onvif.org/ver10/network/wsdl") });
    }
}
