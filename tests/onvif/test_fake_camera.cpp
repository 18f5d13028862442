// The fake camera checked on its own, against curl, openssl, xmllint, socat and Qt's UDP socket,
// before the ONVIF client is tested against it.

#include "FakeCamera.h"
#include "NetworkNamespace.h"
#include "OnvifTestText.h"
#include "OwnedProcess.h"
#include "ProcessPorts.h"
#include "SourceTree.h"
#include "WebServerFixtures.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "EventLoopHelpers.h"

namespace {

using namespace OnvifTestText;

// The exit code is curl's own and the status is HTTP's, so they fail independently: a 400 fault
// still leaves exitCode 0, while a connection closed without an answer gives exitCode 52 and no
// usable status.
struct CurlResult
{
    int exitCode = -1;
    int status = 0;
    QString body;
};

// POSTs the envelope with curl, extra headers as "Name: value".
CurlResult curlPost(const QString& url, const QString& soapAction, const QString& body)
{
    int exitCode = -1;
    // curl reads the envelope from stdin with --data-binary, which leaves its bytes untouched, and
    // writes the reply body to stdout. The -w text then follows the body, so both come back in one
    // output. SOAP 1.2 carries the action as a parameter of Content-Type, not in a SOAPAction
    // header.
    const QByteArray output = runTool(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-w"),
            QStringLiteral("\n%{http_code}"), QStringLiteral("-H"),
            QStringLiteral("Content-Type: application/soap+xml; charset=utf-8; action=\"%1\"").arg(soapAction),
            QStringLiteral("--data-binary"), QStringLiteral("@-"), url },
        &exitCode, body.toUtf8());
    CurlResult result;
    result.exitCode = exitCode;
    // The body may hold newlines of its own, so the split is at the last one, which -w wrote. For
    // "<x/>\n400" the body is "<x/>" and the status 400. With no output at all, the status parses
    // to 0.
    const int split = output.lastIndexOf('\n');
    result.body = QString::fromUtf8(output.left(split));
    result.status = output.mid(split + 1).trimmed().toInt();
    return result;
}

// The UsernameToken digest as openssl computes it: Base64 of SHA-1 over nonce, Created, password.
QString opensslDigest(const QString& nonce, const QString& created, const QString& password)
{
    int exitCode = -1;
    // The nonce is hashed as its decoded bytes, not as Base64 text, and printf %s adds no newline
    // that would change the hash. The values go in as positional parameters, so the shell never
    // parses them as code; the second "sh" fills $0, which makes the nonce $1.
    const QByteArray output = runTool(QStringLiteral("sh"),
        { QStringLiteral("-c"),
            QStringLiteral("{ printf %s \"$1\" | base64 -d; printf %s \"$2$3\"; } | openssl dgst -sha1 -binary | base64"),
            QStringLiteral("sh"), nonce, created, password },
        &exitCode);
    EXPECT_EQ(exitCode, 0);
    // base64 ends its output with a newline, which must not get into the token.
    return QString::fromLatin1(output.trimmed());
}

QString cameraTime(qint64 offsetSeconds)
{
    // The offset counts from this machine's UTC time, so the literal Z in the format holds true.
    // An offset of 3600 gives the time shown by a clock running one hour ahead.
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
}

QString firstMatch(const QString& text, const QString& pattern)
{
    // Returns the first capture group of the first match, or an empty string when nothing matches,
    // so a caller that depends on the value has to check for empty.
    return QRegularExpression(pattern).match(text).captured(1);
}

void startCamera(FakeCamera& camera, const QStringList& arguments = {})
{
    QString problem;
    // ASSERT_TRUE returns from the function it stands in, which is why this helper must return
    // void. The arguments are passed on to the camera, for example --discovery.
    ASSERT_TRUE(camera.start(&problem, {}, arguments)) << problem.toStdString();
}

} // namespace

// The script writes its replies as files into a temporary directory, and xmllint goes over them
// twice: first for well-formed XML, then against a schema. The lower limit on the file count keeps
// a dump that wrote little or nothing from passing.
TEST(FakeCamera, CannedRepliesAreWellFormedSoap12Envelopes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int exitCode = -1;
    runTool(FakeCamera::program(), { FakeCamera::scriptPath(), QStringLiteral("--dump-replies"), dir.path() },
        &exitCode);
    ASSERT_EQ(exitCode, 0);
    QStringList files;
    for (const QString& name : QDir(dir.path()).entryList({ QStringLiteral("*.xml") }))
        files << dir.filePath(name);
    // Every operation of every service namespace, the faults, the probe match and the notification.
    ASSERT_GE(files.size(), 50);

    QString errors;
    // All files go to one xmllint run, so a single bad reply makes the exit code nonzero; the
    // error text printed on failure names the file. Each run overwrites exitCode, so it is checked
    // before the next one.
    runTool(QStringLiteral("xmllint"), QStringList { QStringLiteral("--noout") } + files, &exitCode, {}, &errors);
    EXPECT_EQ(exitCode, 0) << errors.toStdString();

    // The schema accepts nothing but a SOAP 1.2 Envelope as the document element.
    const QString schema = sourceTreePath(QStringLiteral("/tests/onvif/soap12-envelope-structure.xsd"));
    runTool(QStringLiteral("xmllint"), QStringList { QStringLiteral("--noout"), QStringLiteral("--schema"), schema } + files,
        &exitCode, {}, &errors);
    EXPECT_EQ(exitCode, 0) << errors.toStdString();
}

// The camera's clock is first skewed and then set to a fixed moment, and tokens made for each
// clock are sent with the same request. The statuses show what was accepted; the log at the end
// shows why the others were refused.
TEST(FakeCamera, UsernameTokenIsCheckedOnTheCameraClock)
{
    FakeCamera camera;
    startCamera(camera);
    ASSERT_TRUE(camera.setUsers({ { QStringLiteral("user"), QStringLiteral("userpassword") } }));
    const QString url = camera.url();
    const QString getCapabilities = operation(kDeviceNs, QStringLiteral("GetCapabilities"));
    const QString capabilitiesAction = action(kDeviceNs, QStringLiteral("GetCapabilities"));
    const QString nonce = QStringLiteral("LKqI6G/AikKCQrN0zqZFlg==");

    // Skewed one hour ahead: Created must be on the camera's clock, not the local one.
    ASSERT_TRUE(camera.setClock({ { QStringLiteral("skew"), 3600 } }));
    struct Row
    {
        const char* what;
        qint64 createdOffset;
        int status;
    };
    // With the camera 3600 s ahead, a Created of local time plus 3600 matches its clock. An offset
    // of 0 is an hour old to the camera and is refused, although its digest is right.
    const Row rows[] = {
        { "Created on the camera clock", 3600, 200 },
        { "Created on local time", 0, 400 },
    };
    for (const Row& row : rows) {
        // Created is part of the hash, so the digest and the token must use this one string. A
        // second call to cameraTime would give other milliseconds and a digest that doesn't fit.
        const QString created = cameraTime(row.createdOffset);
        const QString token = usernameToken(QStringLiteral("user"),
            opensslDigest(nonce, created, QStringLiteral("userpassword")), nonce, created);
        const CurlResult result = curlPost(url, capabilitiesAction, envelope(token, getCapabilities));
        EXPECT_EQ(result.status, row.status) << row.what << "\n" << result.body.toStdString();
        if (row.status != 200) {
            EXPECT_TRUE(result.body.contains(QLatin1String("ter:NotAuthorized"))) << row.what;
        }
    }

    // The published example: accepted with its own digest and no other.
    const QString created = QStringLiteral("2010-09-16T07:50:45Z");
    // The example's Created lies years back, so the camera's clock is set to that moment;
    // otherwise the token would be refused as stale before its digest mattered.
    ASSERT_TRUE(camera.setClock({ { QStringLiteral("set"), created } }));
    // Checks the openssl helper itself against the published value. If this fails, the accepted
    // row above rests on a wrong digest and the camera is not the first suspect.
    EXPECT_EQ(opensslDigest(nonce, created, QStringLiteral("userpassword")),
        QStringLiteral("tuOSpGlFlIXsozq4HFNeeGeFLEI="));
    // The second digest differs from the right one in a single character, so a comparison that
    // looked only at the length or the beginning would let it through.
    const struct
    {
        const char* digest;
        int status;
    } digests[] = {
        { "tuOSpGlFlIXsozq4HFNeeGeFLEI=", 200 },
        { "tuOSpGlFlIXsozq4HFNeeGeFLEA=", 400 },
        { "", 400 },
    };
    for (const auto& row : digests) {
        const QString token = usernameToken(QStringLiteral("user"), QLatin1String(row.digest), nonce, created);
        const CurlResult result = curlPost(url, capabilitiesAction, envelope(token, getCapabilities));
        EXPECT_EQ(result.status, row.status) << row.digest;
    }

    // The time request needs no token and tells the camera's time.
    const CurlResult time = curlPost(url, action(kDeviceNs, QStringLiteral("GetSystemDateAndTime")),
        envelope(QString(), operation(kDeviceNs, QStringLiteral("GetSystemDateAndTime"))));
    EXPECT_EQ(time.status, 200);
    // The year comes from the clock set above, not from this machine, and so proves that the reply
    // follows the camera's clock.
    EXPECT_EQ(firstMatch(time.body, QStringLiteral(":Year>(\\d+)<")), QStringLiteral("2010"));

    // One verdict for each GetCapabilities request, in the order sent: two from the clock rows,
    // three from the digest rows. The time request is left out by the filter. A new row in either
    // table needs its verdict here too.
    QStringList verdicts;
    for (const QJsonObject& entry : FakeCameraLog::forOperation(camera.log(), QStringLiteral("GetCapabilities")))
        verdicts << entry.value(QStringLiteral("auth")).toArray().at(0).toString();
    EXPECT_EQ(verdicts,
        QStringList({ QStringLiteral("wsse-ok"), QStringLiteral("wsse-stale"), QStringLiteral("wsse-ok"),
            QStringLiteral("wsse-bad-digest"), QStringLiteral("wsse-bad-digest") }));
}

TEST(FakeCamera, DispatchesOnTheBodyAndChecksTheAction)
{
    FakeCamera camera;
    startCamera(camera);
    // Turns off the token check for all operations, so the requests below can go without a token
    // and are judged by their body and action alone.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("*"), { { QStringLiteral("auth"), false } }));
    // The knob belongs to the operation in the body. The row that sends the GetServices action
    // with a GetCapabilities body therefore gets 400 for the mismatch, not this 500.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetServices"),
        { { QStringLiteral("status"), 500 }, { QStringLiteral("fault"), QStringLiteral("ter:Action") },
            { QStringLiteral("code"), QStringLiteral("Receiver") } }));
    struct Row
    {
        const char* what;
        QString action;
        QString body;
        int status;
        const char* expected;
    };
    // "ter:Action" is also the beginning of "ter:ActionNotSupported", so for the fault knob row it
    // is the 500 that tells the configured fault from an ordinary refusal. In the unknown
    // operation row, action and body agree, so only the operation itself can be the reason.
    const Row rows[] = {
        { "device operation", action(kDeviceNs, QStringLiteral("GetCapabilities")),
            operation(kDeviceNs, QStringLiteral("GetCapabilities")), 200, "XAddr>http://127.0.0.1:" },
        { "action of another operation", action(kDeviceNs, QStringLiteral("GetServices")),
            operation(kDeviceNs, QStringLiteral("GetCapabilities")), 400, "ter:ActionNotSupported" },
        { "unknown operation", action(kDeviceNs, QStringLiteral("Reboot")),
            operation(kDeviceNs, QStringLiteral("Reboot")), 400, "ter:ActionNotSupported" },
        { "event action as published", QStringLiteral("%1/EventPortType/GetEventPropertiesRequest").arg(kEventsNs),
            operation(kEventsNs, QStringLiteral("GetEventProperties")), 200, "TopicSet" },
        { "fault knob", action(kDeviceNs, QStringLiteral("GetServices")),
            operation(kDeviceNs, QStringLiteral("GetServices")), 500, "ter:Action" },
        { "not an envelope", action(kDeviceNs, QStringLiteral("GetCapabilities")), QStringLiteral("<x/>"), 400,
            "Not a SOAP 1.2 envelope" },
    };
    for (const Row& row : rows) {
        // A body beginning with "<x" is sent as it stands, every other one is wrapped in an
        // envelope. A new row whose element name starts with x would go out unwrapped.
        const QString body = row.body.startsWith(QLatin1String("<x")) ? row.body : envelope(QString(), row.body);
        const CurlResult result = curlPost(camera.url(), row.action, body);
        EXPECT_EQ(result.status, row.status) << row.what << "\n" << result.body.toStdString();
        EXPECT_TRUE(result.body.contains(QLatin1String(row.expected))) << row.what << "\n" << result.body.toStdString();
    }

    // Closed twice without an answer: curl sees an empty reply, the third request is answered.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetCapabilities"), { { QStringLiteral("close"), 2 } }));
    const QString body = envelope(QString(), operation(kDeviceNs, QStringLiteral("GetCapabilities")));
    const QString capabilities = action(kDeviceNs, QStringLiteral("GetCapabilities"));
    // 52 is curl's exit code for an empty reply from the server. Each request uses up one of the
    // two closes, so the number and order of these three calls matter.
    EXPECT_EQ(curlPost(camera.url(), capabilities, body).exitCode, 52);
    EXPECT_EQ(curlPost(camera.url(), capabilities, body).exitCode, 52);
    EXPECT_EQ(curlPost(camera.url(), capabilities, body).status, 200);
}

// Follows one subscription from creation through pull and renewal to its end. The steps build on
// each other: the event is queued before the first pull, and the clock is sped up only after the
// renewal, so the 60 s don't run out early.
TEST(FakeCamera, PullPointHandsQueuedEventsToCurl)
{
    FakeCamera camera;
    startCamera(camera);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("*"), { { QStringLiteral("auth"), false } }));
    const QString eventsUrl = camera.url(QStringLiteral("/onvif/events_service"));
    const CurlResult created = curlPost(eventsUrl, action(kEventsNs, QStringLiteral("CreatePullPointSubscription")),
        envelope(QString(), operation(kEventsNs, QStringLiteral("CreatePullPointSubscription"),
                                QStringLiteral("<InitialTerminationTime>PT60S</InitialTerminationTime>"))));
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const QString address = firstMatch(created.body, QStringLiteral(":Address>([^<]+)<"));
    const QString subscriptionId = firstMatch(created.body, QStringLiteral("SubscriptionId>(\\d+)<"));
    ASSERT_FALSE(address.isEmpty());
    ASSERT_FALSE(subscriptionId.isEmpty());

    ASSERT_TRUE(camera
                    .command({ { QStringLiteral("cmd"), QStringLiteral("event") },
                        { QStringLiteral("topic"), QStringLiteral("tns1:Device/Trigger/Relay") },
                        { QStringLiteral("data"), (QJsonArray() << QJsonArray { QStringLiteral("LogicalState"),
                                                      QStringLiteral("active") }) } })
                    .value(QStringLiteral("ok"))
                    .toBool());

    const QString pull = operation(kEventsNs, QStringLiteral("PullMessages"),
        QStringLiteral("<Timeout>PT20S</Timeout><MessageLimit>8</MessageLimit>"));
    const QString pullAction = action(kEventsNs, QStringLiteral("PullMessages"));
    // The To header repeats the subscription's address and the second header hands back its id, as
    // WS-Addressing asks for reference parameters. Passing both values to one arg() call fills
    // them in a single pass, so a percent sign in the address can't be taken for a placeholder.
    const QString headers = QStringLiteral("<a:To s:mustUnderstand=\"1\">%1</a:To>"
                                           "<fk:SubscriptionId xmlns:fk=\"urn:zol:fake-camera\" "
                                           "a:IsReferenceParameter=\"true\">%2</fk:SubscriptionId>")
                                .arg(address, subscriptionId);
    // Only the place to post to falls back to the events URL when the address is not an HTTP one;
    // the To header keeps the address as the camera gave it.
    const QString target = address.startsWith(QLatin1String("http")) ? address : eventsUrl;

    // Strict: without the To and reference parameter headers the pull is refused.
    const CurlResult refused = curlPost(target, pullAction, envelope(QString(), pull));
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.contains(QLatin1String("MessageAddressingHeaderRequired")));

    // Also shows that the refused pull took nothing from the queue, since the event is still there
    // to be delivered.
    const CurlResult pulled = curlPost(target, pullAction, envelope(headers, pull));
    EXPECT_EQ(pulled.status, 200);
    EXPECT_TRUE(pulled.body.contains(QLatin1String("tns1:Device/Trigger/Relay"))) << pulled.body.toStdString();
    EXPECT_TRUE(pulled.body.contains(QLatin1String("Name=\"LogicalState\" Value=\"active\"")));

    // Renew, like every request to the subscription, needs the To and reference parameter headers.
    const QString renew = operation(kNotificationNs, QStringLiteral("Renew"),
        QStringLiteral("<TerminationTime>PT60S</TerminationTime>"));
    const QString renewAction = action(kNotificationNs, QStringLiteral("Renew"));
    EXPECT_EQ(curlPost(target, renewAction, envelope(QString(), renew)).status, 400);
    const CurlResult renewed = curlPost(target, renewAction, envelope(headers, renew));
    EXPECT_EQ(renewed.status, 200);
    EXPECT_TRUE(renewed.body.contains(QLatin1String("RenewResponse"))) << renewed.body.toStdString();

    // Nothing queued: held to its timeout on a camera clock running 20 times as fast.
    ASSERT_TRUE(camera.setClock({ { QStringLiteral("speed"), 20 } }));
    // The 20 s timeout lasts about 1 s of real time at this speed. Running out of time is no
    // fault: the reply is still 200, only without a message.
    const CurlResult empty = curlPost(target, pullAction, envelope(headers, pull));
    EXPECT_EQ(empty.status, 200);
    EXPECT_FALSE(empty.body.contains(QLatin1String("NotificationMessage")));

    // The subscription ends on the camera clock (60 s at 20 times speed is 3 s).
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray subs = camera.command({ { QStringLiteral("cmd"), QStringLiteral("subscriptions") } })
                                        .value(QStringLiteral("subscriptions"))
                                        .toArray();
            // An ended subscription is expected to stay in the list with its terminated flag set,
            // so an empty list counts as not yet ended.
            return !subs.isEmpty() && subs.at(0).toObject().value(QStringLiteral("terminated")).toBool();
        },
        20000));
    // The same request was answered with 200 before, so the refusal can only come from the
    // subscription having ended.
    EXPECT_EQ(curlPost(target, pullAction, envelope(headers, pull)).status, 400);
}

TEST(FakeCamera, PushSubscriptionNotifiesASocatListener)
{
    FakeCamera camera;
    startCamera(camera);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("*"), { { QStringLiteral("auth"), false } }));
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("notify.txt"));
    // The consumer answers at once and keeps what it was sent.
    const QString script = dir.filePath(QStringLiteral("consumer.sh"));
    // The script answers before it reads, because cat runs until the sender closes the connection;
    // a camera waiting for its answer first would wait in vain. The doubled backslashes leave the
    // \r\n escapes for the shell's printf to expand.
    QFile scriptFile(script);
    ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(QStringLiteral("printf 'HTTP/1.1 202 Accepted\\r\\nContent-Length: 0\\r\\n"
                                    "Connection: close\\r\\n\\r\\n'\ncat > '%1'\n")
                         .arg(received)
                         .toUtf8());
    scriptFile.close();
    OwnedProcess socat; // ends socat and the script it runs, whatever the test's outcome
    // Port 0: socat listens on a port of the kernel's choosing, read from its socket.
    socat.start(QStringLiteral("socat"),
        { QStringLiteral("TCP-LISTEN:0,bind=127.0.0.1,reuseaddr"), QStringLiteral("SYSTEM:sh %1").arg(script) });
    ASSERT_TRUE(socat.waitForStarted());
    const quint16 port = ProcessPorts::waitForTcpListener(socat.processId());
    ASSERT_NE(port, 0);

    const QString consumer = QStringLiteral("http://127.0.0.1:%1/consumer/abc").arg(port);
    const CurlResult subscribed = curlPost(camera.url(QStringLiteral("/onvif/events_service")),
        action(kNotificationNs, QStringLiteral("Subscribe")),
        envelope(QString(), operation(kNotificationNs, QStringLiteral("Subscribe"),
                                QStringLiteral("<ConsumerReference><a:Address>%1</a:Address></ConsumerReference>"
                                               "<InitialTerminationTime>PT20S</InitialTerminationTime>")
                                    .arg(consumer))));
    ASSERT_EQ(subscribed.status, 200) << subscribed.body.toStdString();

    // Subscription 1 is the one just made, the first on this camera. The command reports the
    // status the consumer gave, here the 202 printed by the script.
    const QJsonObject answer = camera.command({ { QStringLiteral("cmd"), QStringLiteral("notify") },
        { QStringLiteral("subscription"), 1 }, { QStringLiteral("topic"), QStringLiteral("tns1:VideoSource/MotionAlarm") } });
    EXPECT_EQ(answer.value(QStringLiteral("status")).toInt(), 202) << QJsonDocument(answer).toJson().toStdString();
    // The answer goes out before the script has stored the request, so the file may still be
    // missing or half written. The closing tag marks the envelope as complete.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("</SOAP-ENV:Envelope>");
    }));
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString request = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(request.startsWith(QLatin1String("POST /consumer/abc HTTP/1.1\r\n"))) << request.toStdString();
    EXPECT_TRUE(request.contains(QLatin1String("NotificationConsumer/Notify")));
    EXPECT_TRUE(request.contains(QLatin1String("tns1:VideoSource/MotionAlarm")));
    // The request line carries only the path, so the full URL has to turn up in a later part of
    // the message.
    EXPECT_TRUE(request.contains(consumer));

    // Unsubscribe ends the subscription; a second one finds nothing to end.
    const QString address = firstMatch(subscribed.body, QStringLiteral(":Address>([^<]+)<"));
    const QString headers = QStringLiteral("<a:To s:mustUnderstand=\"1\">%1</a:To><fk:SubscriptionId "
                                           "xmlns:fk=\"urn:zol:fake-camera\">%2</fk:SubscriptionId>")
                                .arg(address, firstMatch(subscribed.body, QStringLiteral("SubscriptionId>(\\d+)<")));
    const QString unsubscribe = envelope(headers, operation(kNotificationNs, QStringLiteral("Unsubscribe")));
    const QString unsubscribeAction = action(kNotificationNs, QStringLiteral("Unsubscribe"));
    EXPECT_EQ(curlPost(address, unsubscribeAction, unsubscribe).status, 200);
    EXPECT_EQ(curlPost(address, unsubscribeAction, unsubscribe).status, 400);
}

namespace {

// The fixed MessageID lets the test look for the same id in the answer's RelatesTo. The type is
// written with the prefix dp0, which the discovery log is later expected to show unchanged.
QByteArray probeText()
{
    return QByteArrayLiteral(
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><s:Header><a:Action s:mustUnderstand=\"1\">"
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action><a:MessageID>uuid:probe-1</a:MessageID>"
        "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To></s:Header><s:Body>"
        "<Probe xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><d:Types "
        "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
        "xmlns:dp0=\"http://www.onvif.org/ver10/network/wsdl\">dp0:NetworkVideoTransmitter</d:Types></Probe>"
        "</s:Body></s:Envelope>");
}

// Sends a Probe to the multicast group on loopback and returns the first answer.
QByteArray probe()
{
    // Port 0 lets the kernel choose a free port. The answer to a probe comes back to the port that
    // sent it, so the same socket sends and receives.
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return QByteArray();
    // Without this the system picks the interface for multicast by itself, and the probe might not
    // go out on loopback. The group and port used next are those of WS-Discovery.
    socket.setMulticastInterface(QNetworkInterface::interfaceFromName(QStringLiteral("lo")));
    socket.writeDatagram(probeText(), QHostAddress(QStringLiteral("239.255.255.250")), 3702);
    if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, 5000))
        return QByteArray();
    // Sized to the waiting datagram so that it is read whole; the test compares a raw answer byte
    // for byte.
    QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
    socket.readDatagram(datagram.data(), datagram.size());
    return datagram;
}

} // namespace

// When the helper returns true, this process is done and the body below is skipped. Inside the
// namespace, multicast is routed to loopback first, since the probes depend on it.
TEST(FakeCamera, DiscoveryAnswersProbesInsideANamespace)
{
    if (runCurrentTestInNamespace([](NetworkNamespace& ns) { return ns.routeMulticastToLoopback(); }))
        return;

    FakeCamera camera;
    startCamera(camera, { QStringLiteral("--discovery") });
    const QString match = QString::fromUtf8(probe());
    EXPECT_TRUE(match.contains(QLatin1String("<wsa:RelatesTo>uuid:probe-1</wsa:RelatesTo>"))) << match.toStdString();
    EXPECT_TRUE(match.contains(QStringLiteral("<d:XAddrs>http://127.0.0.1:%1/onvif/device_service</d:XAddrs>")
                                   .arg(camera.port())));

    ASSERT_TRUE(camera
                    .command({ { QStringLiteral("cmd"), QStringLiteral("probe_match") },
                        { QStringLiteral("xaddrs"), QStringLiteral("http://169.254.3.4/onvif http://192.168.1.20/onvif") },
                        { QStringLiteral("scopes"), QStringLiteral("onvif://www.onvif.org/name/Front%20Door") } })
                    .value(QStringLiteral("ok"))
                    .toBool());
    const QString set = QString::fromUtf8(probe());
    EXPECT_TRUE(set.contains(QLatin1String("<d:XAddrs>http://169.254.3.4/onvif http://192.168.1.20/onvif</d:XAddrs>")));
    EXPECT_TRUE(set.contains(QLatin1String("name/Front%20Door")));

    // Replaces the whole answer, not just fields in it. The control character 1 is not allowed in
    // XML 1.0, so no parser can accept this datagram. The space after \x01 also ends the hex
    // escape.
    ASSERT_TRUE(camera
                    .command({ { QStringLiteral("cmd"), QStringLiteral("probe_match") },
                        { QStringLiteral("raw"), QStringLiteral("garbage \x01 not xml") } })
                    .value(QStringLiteral("ok"))
                    .toBool());
    EXPECT_EQ(probe(), QByteArray("garbage \x01 not xml"));

    const QJsonArray probes = camera.command({ { QStringLiteral("cmd"), QStringLiteral("discovery_log") } })
                                  .value(QStringLiteral("probes"))
                                  .toArray();
    // One entry for each of the three probe() calls above, whatever answer was configured at the
    // time. It is an ASSERT because the next check reads the first entry.
    ASSERT_EQ(probes.size(), 3);
    EXPECT_EQ(probes.at(0).toObject().value(QStringLiteral("types")).toString(),
        QStringLiteral("dp0:NetworkVideoTransmitter"));
}

// Runs without the namespace helper on purpose, as the refusal is what it checks. The exit code is
// polled because the process may still be ending when start() returns.
TEST(FakeCamera, DiscoveryRefusesOutsideANamespace)
{
    FakeCamera camera;
    QString problem;
    EXPECT_FALSE(camera.start(&problem, {}, { QStringLiteral("--discovery") }));
    EXPECT_TRUE(problem.contains(QLatin1String("network namespace"))) << problem.toStdString();
    EXPECT_TRUE(waitUntil([&] { return camera.exitCode() == 1; }, 5000));
}
