// SOAP requests of the service base class against the fake camera: the envelope bytes as the camera
// receives them (checked by xmllint), the result codes, resends, timeouts and fire-and-forget.

#include "onvif/ODT_PTZSpeed.h"
#include "onvif/OnvifGenericInterface_p.h"
#include "onvif/OnvifSoapWorker_p.h"
#include "SourceTree.h"

#include "EventLoopHelpers.h"
#include "FakeCamera.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "OnvifTestService.h"
#include "OnvifTestText.h"
#include "XmlLint.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

const QString kDevice = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMedia = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
const QString kPtz = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl");
// Passed to waitForResult when a test wants to see the answer however late it comes. The value one
// below it, 0xFFFFFFFE, means something else: the late-answer test passes it to select the default
// timeout, so the two must not be mixed up.
const unsigned kNoLimit = 0xFFFFFFFFu;

// The envelope as written out by hand, around the body content.
QString expectedEnvelope(const QString& body)
{
    // The comparison is byte for byte, so attribute order, the single spaces and the place of the
    // xsi and xsd declarations on Body all count. The body goes in through a single arg call, so a
    // percent sign inside it is not substituted again. There is no Header element, which fits
    // requests sent without credentials.
    return QStringLiteral("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                          "xmlns:a=\"http://www.w3.org/2005/08/addressing\"><s:Body "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">%1</s:Body></s:Envelope>")
        .arg(body);
}

QString schemaPath()
{
    return sourceTreePath(QStringLiteral("/tests/onvif/soap12-envelope-structure.xsd"));
}

// GoogleTest builds a new fixture object for each test, so each test has its own camera and starts
// with its own request log. The counts and positions in the log that the tests check depend on
// this.
class SoapRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on to send
        // requests to a camera that did not start. The text in problem then tells why.
        QString problem;
        ASSERT_TRUE(camera.start(&problem)) << problem.toStdString();
        // No UsernameToken needed unless a test asks for it.
        ASSERT_TRUE(camera.setOperation(QStringLiteral("*"), { { QStringLiteral("auth"), false } }));
    }

    // Creates and sends; the result of sendRequest.
    int send(OnvifGenericInterface& service, OnvifSoapTransaction& t, const QString& ns, const QString& operation,
        const QList<QPair<QString, ODT_Base>>& params = {}, OnvifAuthMode mode = ONVIF_AUTH_USERNAME_TOKEN)
    {
        // Room for parameters is asked for exactly when there are some, so a call without params
        // produces the self-closing element. The checks are EXPECT and not ASSERT because fatal
        // assertions need a function that returns void, and this one returns the result code.
        EXPECT_TRUE(service.createRequest(&t, ns, operation, !params.isEmpty()));
        for (const auto& param : params)
            EXPECT_TRUE(service.addRequestParam(&t, param.first, param.second));
        // The false marks a first send, not a resend. Callers compare the returned code with
        // ONVIF_RESULT_PENDING before they wait, since a refused request has nothing to wait for.
        return service.sendRequest(&t, false, mode);
    }

    QList<QJsonObject> logOf(const QString& operation) { return FakeCameraLog::forOperation(camera.log(), operation); }

    FakeCamera camera;
};

} // namespace

// Each row goes through create, add, send and wait. The hand-written envelope is then compared
// with the text kept in the transaction and with the body in the camera's log, so a change made on
// the way to the camera would show as well.
TEST_F(SoapRequests, EnvelopesReachTheCameraAsTheExpectedBytes)
{
    struct Row
    {
        const char* what;
        QString ns;
        QString operation;
        // Kept apart from params so that the two can disagree. True with an empty list gives an
        // opening and a closing tag with nothing between them; false with one parameter gives the
        // self-closing element and loses the parameter.
        bool hasParams;
        QList<QPair<QString, ODT_Base>> params;
        QString body;
    };
    const Row rows[] = {
        { "no parameters", kDevice, QStringLiteral("GetSystemDateAndTime"), false, {},
            QStringLiteral("<GetSystemDateAndTime xmlns=\"%1\"/>").arg(kDevice) },
        { "one parameter", kDevice, QStringLiteral("GetServices"), true,
            { { QStringLiteral("IncludeCapability"),
                ODT_Base::createNewType(QStringLiteral("boolean"), QStringLiteral("false")) } },
            QStringLiteral("<GetServices xmlns=\"%1\"><IncludeCapability xsi:type=\"boolean\">false"
                           "</IncludeCapability></GetServices>")
                .arg(kDevice) },
        { "room for parameters, none added", kDevice, QStringLiteral("GetCapabilities"), true, {},
            QStringLiteral("<GetCapabilities xmlns=\"%1\"></GetCapabilities>").arg(kDevice) },
        { "parameters of a request without room are dropped", kDevice, QStringLiteral("GetSystemDateAndTime"), false,
            { { QStringLiteral("Dropped"), ODT_Base::createNewType(QString(), QStringLiteral("x")) } },
            QStringLiteral("<GetSystemDateAndTime xmlns=\"%1\"/>").arg(kDevice) },
        { "two parameters in order", kMedia, QStringLiteral("GetStreamUri"), true,
            { { QStringLiteral("StreamSetup"), ODT_Base::createNewType(QString(), QStringLiteral("<x/>")) },
                { QStringLiteral("ProfileToken"), ODT_Base::createNewType(QString(), QStringLiteral("prof1")) } },
            QStringLiteral("<GetStreamUri xmlns=\"%1\"><StreamSetup><x/></StreamSetup><ProfileToken>prof1"
                           "</ProfileToken></GetStreamUri>")
                .arg(kMedia) },
    };
    // No credentials: the UsernameToken mode adds nothing and the empty header disappears.
    OnvifTestService service(QUrl(camera.url()));
    // The service is shared by all rows while the transaction is new for each, so nothing of an
    // earlier request can leak into the next envelope through the transaction.
    for (const Row& row : rows) {
        OnvifSoapTransaction t;
        ASSERT_TRUE(service.createRequest(&t, row.ns, row.operation, row.hasParams)) << row.what;
        EXPECT_EQ(t.state, ONVIF_RESULT_CREATED);
        EXPECT_FALSE(t.sent);
        // Adding has to succeed even in the row whose request has no room. The dropped parameter
        // shows in the envelope alone, not in a return value, so a caller cannot learn of it here.
        for (const auto& param : row.params)
            ASSERT_TRUE(service.addRequestParam(&t, param.first, param.second)) << row.what;
        ASSERT_EQ(service.sendRequest(&t, false, ONVIF_AUTH_USERNAME_TOKEN), ONVIF_RESULT_PENDING) << row.what;
        // Sending turns the parameters into text and empties the list. From here on t.request is
        // what holds the content, and a resend repeats that text.
        EXPECT_TRUE(t.params.isEmpty()) << row.what;
        EXPECT_EQ(t.soapAction, row.ns + QLatin1Char('/') + row.operation);
        EXPECT_EQ(service.waitForResult(&t, kNoLimit), ONVIF_RESULT_OK) << row.what;
        EXPECT_EQ(t.statusCode, 200);
        // The camera listens on this machine, so both ends of the connection are the loopback
        // address. The addresses can be checked after the wait because they come with the answer.
        EXPECT_EQ(t.peerAddress, QHostAddress(QHostAddress::LocalHost));
        EXPECT_EQ(t.localAddress, QHostAddress(QHostAddress::LocalHost));

        const QString expected = expectedEnvelope(row.body);
        EXPECT_EQ(t.request, expected) << row.what;
        const QList<QJsonObject> log = logOf(row.operation);
        ASSERT_FALSE(log.isEmpty()) << row.what;
        // The newest entry is taken because GetSystemDateAndTime occurs in two rows. On its second
        // turn the log holds two entries for that operation, and the last one belongs to the
        // current row.
        const QJsonObject& entry = log.last();
        EXPECT_EQ(entry.value(QStringLiteral("body")).toString(), expected) << row.what;
        EXPECT_EQ(FakeCameraLog::header(entry, QStringLiteral("Content-Type")),
            QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1/%2\"").arg(row.ns, row.operation));

        // The schema and the XPath queries run on the expected text. They also speak for the sent
        // request because the checks above require both to be equal, and they guard against an
        // error in the hand-written envelope itself.
        QString errors;
        EXPECT_TRUE(XmlLint::validates(expected, schemaPath(), &errors)) << row.what << errors.toStdString();
        EXPECT_EQ(XmlLint::xpath(expected, QStringLiteral("namespace-uri(/*)")),
            QLatin1String(OnvifTestText::kSoapEnvelopeNs));
        // The query matches by local name, so a header under any prefix would be counted. Zero
        // shows that an empty Header is left out and not sent as an empty element.
        EXPECT_EQ(XmlLint::count(expected, QStringLiteral("/*/*[local-name()='Header']")), 0) << row.what;
    }
}

// Runs without a camera, because every call here has to be refused, or stay local, before anything
// reaches the network. The worker count at the end confirms it.
TEST(SoapRequestBuilding, RefusesWhatItCannotUse)
{
    OnvifTestService service(QUrl(QStringLiteral("http://127.0.0.1:9/onvif/device_service")));
    OnvifSoapTransaction t;
    EXPECT_FALSE(service.createRequest(nullptr, kDevice, QStringLiteral("GetNodes"), true));
    // Recognisable values, put in before the two refused calls. They must still be there
    // afterwards, which shows that createRequest checks the namespace and the operation before it
    // changes the transaction.
    t.request = QStringLiteral("untouched");
    t.state = 42;
    EXPECT_FALSE(service.createRequest(&t, QString(), QStringLiteral("GetNodes"), true));
    EXPECT_FALSE(service.createRequest(&t, kDevice, QString(), true));
    EXPECT_EQ(t.request, QStringLiteral("untouched"));
    EXPECT_EQ(t.state, 42);

    const ODT_Base value = ODT_Base::createNewType(QString(), QStringLiteral("v"));
    ASSERT_TRUE(service.createRequest(&t, kDevice, QStringLiteral("GetNodes"), true));
    EXPECT_FALSE(service.addRequestParam(nullptr, QStringLiteral("P"), value));
    EXPECT_FALSE(service.addRequestParam(&t, QString(), value));
    // Setting the flag by hand imitates a request that has gone out, without needing a camera.
    // Adding a parameter, building the list and creating the security header must all refuse from
    // then on, as the text is fixed by the send.
    t.sent = true;
    EXPECT_FALSE(service.addRequestParam(&t, QStringLiteral("P"), value));
    EXPECT_FALSE(service._buildParamList(&t));
    EXPECT_FALSE(service._createWsSecurityBlob(&t));
    // Creating again on the same transaction resets the sent flag, which is why the parameter
    // refused a moment ago is accepted on the next line.
    ASSERT_TRUE(service.createRequest(&t, kDevice, QStringLiteral("GetNodes"), true));
    EXPECT_TRUE(service.addRequestParam(&t, QStringLiteral("P"), value));
    EXPECT_FALSE(service._buildParamList(nullptr));
    EXPECT_FALSE(service._createWsSecurityBlob(nullptr));

    // No such request: null, or created and not sent.
    EXPECT_EQ(service.sendRequest(nullptr, true, ONVIF_AUTH_NONE), ONVIF_RESULT_NO_SUCH_REQUEST);
    // Both cases go through the same three calls. The cast is needed because the loop deduces one
    // element type from the braces, and a bare nullptr has another type than &t.
    for (OnvifSoapTransaction* request : { static_cast<OnvifSoapTransaction*>(nullptr), &t }) {
        EXPECT_EQ(service.waitForResult(request, 0), ONVIF_RESULT_NO_SUCH_REQUEST);
        EXPECT_EQ(service.getRequestResult(request), ONVIF_RESULT_NO_SUCH_REQUEST);
        EXPECT_EQ(service.fireAndForget(request, true), ONVIF_RESULT_NO_SUCH_REQUEST);
    }

    // An interface that is not valid sends nothing.
    service.setValid(false);
    // Validity is checked ahead of the state of the request. The same unsent transaction gave
    // ONVIF_RESULT_NO_SUCH_REQUEST in the loop above and now gives ONVIF_RESULT_INVALID_INTERFACE
    // from all four calls.
    EXPECT_EQ(service.sendRequest(&t, false, ONVIF_AUTH_NONE), ONVIF_RESULT_INVALID_INTERFACE);
    EXPECT_EQ(service.waitForResult(&t, 0), ONVIF_RESULT_INVALID_INTERFACE);
    EXPECT_EQ(service.getRequestResult(&t), ONVIF_RESULT_INVALID_INTERFACE);
    EXPECT_EQ(service.fireAndForget(&t, false), ONVIF_RESULT_INVALID_INTERFACE);
    EXPECT_FALSE(t.sent);
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);
}

TEST_F(SoapRequests, ResultCodesFollowTheReply)
{
    // Only Subcode, no Reason: the fault text comes from the subcode.
    const QString subcodeOnly = OnvifTestText::envelope(QString(),
        QStringLiteral("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value "
                       "xmlns:ter=\"http://www.onvif.org/ver10/error\">ter:NotAuthorized</s:Value></s:Subcode>"
                       "</s:Code></s:Fault>"));
    // The prefix ter needs no declaration in this text: it stands in element content and not in a
    // tag or attribute name, so the XML is still well formed.
    const QString subcodeBelowFault = OnvifTestText::envelope(QString(),
        QStringLiteral("<s:Fault><s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode></s:Fault>"));
    struct Row
    {
        const char* what;
        QString ns;
        const char* operation;
        QJsonObject knobs;
        int code;
        // What the transaction reports, not necessarily what the camera sent. A reset connection
        // has no HTTP status at all, and the transport reports 444 for it.
        int status;
        const char* fault; // the text of the critical line; none for 200
    };
    // Four rows carry status 400, but three of them give ONVIF_RESULT_AUTH_FAULT and one gives
    // ONVIF_RESULT_HTTP_ERROR. The status alone therefore cannot decide the code; the text of the
    // fault does.
    const Row rows[] = {
        { "200", kDevice, "GetSystemDateAndTime", {}, ONVIF_RESULT_OK, 200, nullptr },
        { "500 without a body", kPtz, "GetNodes",
            { { QStringLiteral("status"), 500 }, { QStringLiteral("raw"), QString() } }, ONVIF_RESULT_HTTP_ERROR, 500,
            "No SOAP-Fault available..." },
        { "a reason saying Authorized", kDevice, "GetCapabilities", { { QStringLiteral("auth"), true } },
            ONVIF_RESULT_AUTH_FAULT, 400, "Sender not Authorized" },
        { "only the subcode ter:NotAuthorized", kMedia, "GetProfiles",
            { { QStringLiteral("status"), 400 }, { QStringLiteral("raw"), subcodeOnly } }, ONVIF_RESULT_AUTH_FAULT,
            400, "SOAP-FAULT=ter:NotAuthorized" },
        { "a subcode right below Fault", kMedia, "GetVideoSources",
            { { QStringLiteral("status"), 400 }, { QStringLiteral("raw"), subcodeBelowFault } },
            ONVIF_RESULT_AUTH_FAULT, 400, "SOAP-FAULT=ter:NotAuthorized" },
        { "another fault", kMedia, "GetStreamUri",
            { { QStringLiteral("status"), 400 }, { QStringLiteral("fault"), QStringLiteral("ter:InvalidArgVal") },
                { QStringLiteral("reason"), QStringLiteral("Profile token does not exist") } },
            ONVIF_RESULT_HTTP_ERROR, 400, "Profile token does not exist" },
        { "a reset connection", kPtz, "GetStatus", { { QStringLiteral("reset"), 1 } }, ONVIF_RESULT_HTTP_ERROR, 444,
            "No SOAP-Fault available..." },
    };
    // The log shows the address without its user info.
    QUrl endpoint(camera.url());
    // Must be taken before setUserInfo below. Taken after it, the string would include the
    // credentials and the expected log line would ask for the very text that has to stay out of
    // the log.
    const QString shown = endpoint.toString();
    endpoint.setUserInfo(QStringLiteral("viewer:urlSecret"));
    OnvifTestService service(endpoint);
    for (const Row& row : rows) {
        ASSERT_TRUE(camera.setOperation(QLatin1String(row.operation), row.knobs)) << row.what;
        // Made anew in each round, so the list compared below holds the messages of this row and
        // none from the rows before it.
        LogCapture log;
        OnvifSoapTransaction t;
        ASSERT_EQ(send(service, t, row.ns, QLatin1String(row.operation)), ONVIF_RESULT_PENDING) << row.what;
        EXPECT_EQ(service.waitForResult(&t, kNoLimit), row.code) << row.what;
        EXPECT_EQ(t.state, row.code) << row.what;
        EXPECT_EQ(t.statusCode, row.status) << row.what;
        // Evaluated once: the result stays.
        EXPECT_EQ(service.getRequestResult(&t), row.code) << row.what;
        EXPECT_EQ(service.waitForResult(&t, kNoLimit), row.code) << row.what;
        // Read after three evaluations of the same request. The comparison below is with a list of
        // one line, so the fault must be logged at the first evaluation and not again by the two
        // repeated calls.
        const QStringList critical = log.messages(QtCriticalMsg);
        if (!row.fault) {
            EXPECT_TRUE(critical.isEmpty()) << row.what;
            continue;
        }
        EXPECT_EQ(critical,
            QStringList(QStringLiteral("OnvifGenericInterface::GetRequestResult(%1): HTTP-ERROR %2  ==>  '%3'")
                            .arg(shown)
                            .arg(row.status)
                            .arg(QLatin1String(row.fault))))
            << row.what;
        // The other two failing rows have no fault to keep: the 500 comes with an empty body and
        // the reset connection brings no answer.
        if (row.status == 400) {
            EXPECT_TRUE(t.response.contains(QLatin1String("Fault"))) << row.what << ": the fault body is kept";
        }
    }
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0) << "every evaluated worker is gone";
}

// An answer with a document type declaration is a malformed answer: 10 at once, whatever its status,
// its entities never expanded (memory stays flat) and its text never queried.
TEST_F(SoapRequests, AnswersWithADocumentTypeAreMalformed)
{
    QUrl endpoint(camera.url());
    OnvifTestService service(endpoint);
    // The Hour element is what the queries below ask for. If the text were read after all, they
    // could find a value, so their failure shows that the refusal came first.
    const QString answer = OnvifTestText::envelope(QString(),
        QStringLiteral("<GetSystemDateAndTimeResponse xmlns=\"http://www.onvif.org/ver10/device/wsdl\"><Hour>7</Hour>"
                       "</GetSystemDateAndTimeResponse>"));
    for (const QString& hostile : OnvifTestText::entityExpansions(answer, QStringLiteral("7</Hour>"))) {
        // The outcome has to be the same for both. With 200 the HTTP exchange succeeded and the
        // content alone makes it fail; with 400 the fault text must not be searched for a reason.
        for (const int status : { 200, 400 }) {
            SCOPED_TRACE(status);
            ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"),
                { { QStringLiteral("status"), status }, { QStringLiteral("raw"), hostile } }));
            LogCapture log;
            // Started before the send, so the peak covers the request, the received text and the
            // evaluation. The bound checked below is 16 * 1024 * 1024 = 16777216 bytes.
            const HeapProbe::PeakMemory memory;
            OnvifSoapTransaction t;
            ASSERT_EQ(send(service, t, kDevice, QStringLiteral("GetSystemDateAndTime")), ONVIF_RESULT_PENDING);
            // The answer comes at once; what follows it must not take long.
            QElapsedTimer clock;
            clock.start();
            EXPECT_EQ(service.waitForResult(&t, kNoLimit), ONVIF_RESULT_HTTP_ERROR);
            EXPECT_LT(clock.elapsed(), 1000);
            EXPECT_TRUE(t.response.isEmpty());
            QString hour;
            EXPECT_FALSE(service.getResponseValue(&t, QStringLiteral("//Hour"), &hour));
            EXPECT_LT(memory.aboveStart(), std::size_t(16 * 1024 * 1024));
            // Exactly one critical line is allowed, although the value query after the wait has
            // touched the same request again. The usual HTTP-ERROR line must not appear beside it.
            EXPECT_EQ(log.messages(QtCriticalMsg),
                QStringList(QStringLiteral("OnvifGenericInterface::GetRequestResult(%1): malformed answer: it holds a "
                                           "document type declaration")
                                .arg(endpoint.toString())));
        }
        // Handed to the queries directly, the text is not read either.
        LogCapture log;
        // Filled in by hand so that it looks like an answered request. With sent and the OK state
        // in place, the queries have no reason to refuse except the text itself.
        OnvifSoapTransaction t;
        t.sent = true;
        t.state = ONVIF_RESULT_OK;
        t.response = hostile;
        // Starts with a value so that the later isEmpty check means something: a refused query
        // must clear its output and not leave an old result for the caller to use.
        QString hour = QStringLiteral("stale");
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(service.getResponseValue(&t, QStringLiteral("//Hour"), &hour));
        EXPECT_FALSE(service.getResponseNode(&t, QStringLiteral("//GetSystemDateAndTimeResponse"), &hour));
        EXPECT_TRUE(hour.isEmpty());
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(log.count(QtWarningMsg,
                      QStringLiteral("OnvifGenericInterface: a reply with a document type declaration is not read")),
            2);
    }
}

TEST_F(SoapRequests, SecondSendNeedsResendAndRepeatsTheTextOfTheFirst)
{
    // With credentials and a UsernameToken: the resend carries the same header, nonce and Created.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetCapabilities"), { { QStringLiteral("auth"), true } }));
    OnvifTestService service(QUrl(camera.url()), QStringLiteral("admin"), QStringLiteral("admin"));
    OnvifSoapTransaction t;
    ASSERT_EQ(send(service, t, kDevice, QStringLiteral("GetCapabilities")), ONVIF_RESULT_PENDING);
    // The first exchange has to be finished before the second send. Its text is copied next,
    // because t.request belongs to the transaction and is compared again after the resend.
    ASSERT_EQ(service.waitForResult(&t, kNoLimit), ONVIF_RESULT_OK);
    const QString first = t.request;
    // Even a completed request is not sent twice by accident: without the resend flag the call is
    // refused, and the transaction stays usable for the resend that follows.
    EXPECT_EQ(service.sendRequest(&t, false, ONVIF_AUTH_USERNAME_TOKEN), ONVIF_RESULT_NO_SUCH_REQUEST);
    ASSERT_EQ(service.sendRequest(&t, true, ONVIF_AUTH_USERNAME_TOKEN), ONVIF_RESULT_PENDING);
    EXPECT_EQ(service.waitForResult(&t, kNoLimit), ONVIF_RESULT_OK);
    EXPECT_EQ(t.request, first);

    const QList<QJsonObject> log = logOf(QStringLiteral("GetCapabilities"));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log.at(0).value(QStringLiteral("body")).toString(), first);
    EXPECT_EQ(log.at(1).value(QStringLiteral("body")).toString(), first);
    // The camera accepts the repeated token. This matters because a header built anew would have
    // another nonce, and the two bodies would no longer be equal.
    EXPECT_EQ(log.at(1).value(QStringLiteral("auth")).toArray().at(0).toString(), QStringLiteral("wsse-ok"));
}

TEST_F(SoapRequests, LateAnswerIsDroppedAndTheDefaultTimeoutIsInjectable)
{
    EXPECT_EQ(OnvifGenericInterfacePrivate::defaultTimeoutMs(), 5000u);
    // The delay is in seconds and lies well above both waits used here, 200 ms and 300 ms. Each of
    // them therefore has to run out before the answer can come.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 1.5 } }));
    OnvifTestService service(QUrl(camera.url()));

    OnvifSoapTransaction late;
    ASSERT_EQ(send(service, late, kDevice, QStringLiteral("GetSystemDateAndTime")), ONVIF_RESULT_PENDING);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(service.waitForResult(&late, 200), ONVIF_RESULT_PENDING);
    // The lower bound shows that the wait used its time and did not return early; the upper bound
    // shows that it ended before the answer, which is due after 1500 ms.
    EXPECT_GE(timer.elapsed(), 200);
    EXPECT_LT(timer.elapsed(), 1500);
    // Withdrawn: pending for good, no longer listed, its device thread gone.
    EXPECT_EQ(late.state, ONVIF_RESULT_PENDING);
    EXPECT_TRUE(late.sent);
    EXPECT_EQ(service.getRequestResult(&late), ONVIF_RESULT_NO_SUCH_REQUEST);
    EXPECT_EQ(service.waitForResult(&late, kNoLimit), ONVIF_RESULT_NO_SUCH_REQUEST);
    EXPECT_EQ(service.fireAndForget(&late, false), ONVIF_RESULT_NO_SUCH_REQUEST);
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);

    // The default stands for 5000 ms; shortened here, so the test does not wait that long.
    OnvifGenericInterfacePrivate::setDefaultTimeoutMs(300);
    OnvifSoapTransaction byDefault;
    ASSERT_EQ(send(service, byDefault, kDevice, QStringLiteral("GetSystemDateAndTime")), ONVIF_RESULT_PENDING);
    timer.restart();
    // One below kNoLimit. It makes the wait use the default timeout, 300 ms at this point, where
    // kNoLimit would have waited for the answer.
    EXPECT_EQ(service.waitForResult(&byDefault, 0xFFFFFFFEu), ONVIF_RESULT_PENDING);
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_LT(timer.elapsed(), 1500);
    // The setting belongs to the class and not to this service, so it outlives the test. Leaving
    // 300 in place would shorten default waits of tests that run later in the same process.
    OnvifGenericInterfacePrivate::setDefaultTimeoutMs(5000);

    // The late answers reached nobody.
    waitUntil([] { return false; }, 1700);
    // The pause was chosen to pass both due times. The first request is sent at 0 s and due at 1.5
    // s; the second is sent at about 0.2 s and due at 1.7 s; the pause runs from about 0.5 s to
    // 2.2 s.
    EXPECT_TRUE(late.response.isEmpty());
    EXPECT_TRUE(byDefault.response.isEmpty());
    EXPECT_EQ(logOf(QStringLiteral("GetSystemDateAndTime")).size(), 2) << "both requests were sent";

    // A resend starts the same text again; without a limit the wait sees the answer.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 0.2 } }));
    // A withdrawn request can be used again through a resend, which lists it once more. The
    // shorter delay keeps the test quick, and the wait without limit now gets the answer.
    ASSERT_EQ(service.sendRequest(&late, true, ONVIF_AUTH_NONE), ONVIF_RESULT_PENDING);
    EXPECT_EQ(service.waitForResult(&late, kNoLimit), ONVIF_RESULT_OK);
    EXPECT_TRUE(late.response.contains(QLatin1String("GetSystemDateAndTimeResponse")));
}

TEST_F(SoapRequests, FireAndForgetWithdrawsOnlyReplaceableRequests)
{
    // A slow first request holds the connection, so the others wait in the HTTP client's queue.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetStatus"), { { QStringLiteral("delay"), 1.0 } }));
    OnvifTestService service(QUrl(camera.url(QStringLiteral("/onvif/ptz_service"))));
    QList<int> finished;
    // Collects the ids in the order in which the requests finish. A withdrawn request must not
    // appear, which is how the test tells withdrawal from completion.
    QObject::connect(&service, &OnvifGenericInterface::workerFinished, [&](int id) { finished << id; });

    // The pan value is what tells the two moves apart in the camera's log: 0.1 for the older one
    // and 0.2 for the newer one.
    auto move = [](double pan) {
        return QList<QPair<QString, ODT_Base>> { { QStringLiteral("ProfileToken"),
                                                     ODT_Base::createNewType(QString(), QStringLiteral("prof1")) },
            { QStringLiteral("Velocity"), ODT_PTZSpeed(pan, 0, true, 0, false) } };
    };
    OnvifSoapTransaction slow, older, stop, newer;
    ASSERT_EQ(send(service, slow, kPtz, QStringLiteral("GetStatus")), ONVIF_RESULT_PENDING);
    EXPECT_EQ(service.fireAndForget(&slow, false), ONVIF_RESULT_OK);
    ASSERT_EQ(send(service, older, kPtz, QStringLiteral("ContinuousMove"), move(0.1)), ONVIF_RESULT_PENDING);
    // The true marks this move as replaceable. It is still queued behind the slow request when the
    // newer move is handed over, so it can be dropped before it reaches the camera. The Stop
    // between them is marked false and has to survive.
    EXPECT_EQ(service.fireAndForget(&older, true), ONVIF_RESULT_OK);
    ASSERT_EQ(send(service, stop, kPtz, QStringLiteral("Stop")), ONVIF_RESULT_PENDING);
    EXPECT_EQ(service.fireAndForget(&stop, false), ONVIF_RESULT_OK);
    ASSERT_EQ(send(service, newer, kPtz, QStringLiteral("ContinuousMove"), move(0.2)), ONVIF_RESULT_PENDING);
    EXPECT_EQ(service.fireAndForget(&newer, true), ONVIF_RESULT_OK);

    // Every worker is deleted once it finishes; the device thread goes with the last.
    EXPECT_TRUE(waitUntil([&] { return finished.size() == 3 && OnvifSoapWorker::deviceWorkerCount() == 0; }));
    // Four requests were sent and three finish, in sending order; the id of the older move is
    // missing. The wait above needs both conditions, since the last worker goes only after its
    // signal.
    EXPECT_EQ(finished, QList<int>({ slow.requestId, stop.requestId, newer.requestId }));
    QStringList operations;
    // The logged operation is reduced to the part after its last slash, which leaves the bare
    // name, such as Stop.
    for (const QJsonValue& entry : camera.log())
        operations << entry.toObject().value(QStringLiteral("op")).toString().section(QLatin1Char('/'), -1);
    EXPECT_EQ(operations, QStringList({ QStringLiteral("GetStatus"), QStringLiteral("Stop"),
                              QStringLiteral("ContinuousMove") }));
    const QList<QJsonObject> moves = logOf(QStringLiteral("ContinuousMove"));
    ASSERT_EQ(moves.size(), 1);
    // The speed is written with two decimals, so 0.2 arrives as 0.20. Finding it shows that the
    // surviving move is the newer one.
    EXPECT_TRUE(moves.at(0).value(QStringLiteral("body")).toString().contains(QLatin1String("x=\"0.20\"")));
    // Never evaluated.
    for (const OnvifSoapTransaction* t : { &slow, &older, &stop, &newer })
        EXPECT_EQ(t->state, ONVIF_RESULT_PENDING);

    // A request that already finished loses its worker at once.
    OnvifSoapTransaction done;
    ASSERT_EQ(send(service, done, kPtz, QStringLiteral("Stop")), ONVIF_RESULT_PENDING);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 4; }));
    // The request has finished, but nobody has evaluated or released it, so its worker still keeps
    // the device thread. The next call removes both before it returns, without a turn of the event
    // loop.
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 1);
    EXPECT_EQ(service.fireAndForget(&done, false), ONVIF_RESULT_OK);
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);

    // A second call for the same replaceable request withdraws it.
    OnvifSoapTransaction twice;
    // GetStatus still has its delay of one second, so the request is in flight during all three
    // calls. The first releases it, the second withdraws it, and the third finds nothing left.
    ASSERT_EQ(send(service, twice, kPtz, QStringLiteral("GetStatus")), ONVIF_RESULT_PENDING);
    EXPECT_EQ(service.fireAndForget(&twice, true), ONVIF_RESULT_OK);
    EXPECT_EQ(service.fireAndForget(&twice, true), ONVIF_RESULT_OK);
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);
    EXPECT_EQ(service.fireAndForget(&twice, true), ONVIF_RESULT_NO_SUCH_REQUEST);
}

TEST_F(SoapRequests, RequestsInFlightAreWithdrawnWithTheirInterface)
{
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 0.5 } }));
    // Declared outside the block so that they outlive the service, which is destroyed while both
    // requests are still open.
    OnvifSoapTransaction waited, forgotten;
    {
        OnvifTestService service(QUrl(camera.url()));
        ASSERT_EQ(send(service, waited, kDevice, QStringLiteral("GetSystemDateAndTime")), ONVIF_RESULT_PENDING);
        ASSERT_EQ(send(service, forgotten, kDevice, QStringLiteral("GetSystemDateAndTime")), ONVIF_RESULT_PENDING);
        EXPECT_EQ(service.fireAndForget(&forgotten, false), ONVIF_RESULT_OK);
        EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 1);
    }
    // Nothing left to read the answers: the workers went with the interface (ASan sees no leak).
    EXPECT_EQ(OnvifSoapWorker::deviceWorkerCount(), 0);
    waitUntil([] { return false; }, 700);
    // The wait before this is longer than the 0.5 s delay, so a queued request would have gone out
    // by now. None or one is accepted, because the first may be withdrawn before the camera has
    // read it.
    EXPECT_LE(FakeCameraLog::forOperation(camera.log(), QStringLiteral("GetSystemDateAndTime")).size(), 1)
        << "the queued second request was dropped";
}

TEST_F(SoapRequests, AReceiverOfWorkerFinishedMayEvaluateTheRequest)
{
    OnvifTestService service(QUrl(camera.url()));
    OnvifSoapTransaction t;
    // Stays at -1 until the signal arrives. The slot stores the result code, or -2 if the id is
    // not that of the request, so a wrong id ends the wait and fails the check instead of running
    // into the time limit.
    int result = -1;
    QObject::connect(&service, &OnvifGenericInterface::workerFinished,
        [&](int id) { result = id == t.requestId ? service.getRequestResult(&t) : -2; });
    ASSERT_EQ(send(service, t, kDevice, QStringLiteral("GetSystemDateAndTime")), ONVIF_RESULT_PENDING);
    ASSERT_TRUE(waitUntil([&] { return result != -1; }));
    EXPECT_EQ(result, ONVIF_RESULT_OK);
    // The worker, deleted through the event loop, ends the device thread.
    EXPECT_TRUE(waitUntil([] { return OnvifSoapWorker::deviceWorkerCount() == 0; }));
}

TEST(SoapRequestAddresses, CameraAddressesTakeTheHostOfTheServiceAddress)
{
    struct Row
    {
        const char* endpoint;
        bool replace;
        const char* address;
        const char* modified;
        const char* shown;
    };
    // The host comes from the endpoint; scheme, port, path and query stay those of the given
    // address. In the first row the result has no port, although the endpoint uses 8080, because
    // the address had none. The second row leaves the address as it is, since replacing is off.
    const Row rows[] = {
        { "http://10.1.2.3:8080/onvif/device_service", true, "http://192.168.0.9/onvif/media?x=1",
            "http://10.1.2.3/onvif/media?x=1", "http://10.1.2.3/onvif/media?x=1" },
        { "http://10.1.2.3:8080/onvif/device_service", false, "http://192.168.0.9:81/onvif/media",
            "http://192.168.0.9:81/onvif/media", "http://192.168.0.9:81/onvif/media" },
        { "http://u:p@camera.example:8080/", true, "rtsp://a:b@192.168.0.9:554/stream?profile=1",
            "rtsp://a:b@camera.example:554/stream?profile=1", "rtsp://camera.example:554/stream?profile=1" },
        { "http://[::1]:8000/onvif/device_service", true, "http://192.168.0.9:80/onvif/ptz",
            "http://[::1]:80/onvif/ptz", "http://[::1]:80/onvif/ptz" },
        { "http://xn--bcher-kva.example/", true, "http://1.2.3.4/a", "http://xn--bcher-kva.example/a",
            "http://xn--bcher-kva.example/a" },
    };
    for (const Row& row : rows) {
        const OnvifTestService service(QUrl(QLatin1String(row.endpoint)), QStringLiteral("user"),
            QStringLiteral("password"), row.replace);
        const QUrl address(QLatin1String(row.address));
        // The modified address keeps user info that was part of the given one, as the rtsp row
        // shows with a:b, while the string form leaves it out. The u:p of the endpoint is not
        // carried over into either.
        EXPECT_EQ(service.getModifiedServiceEndpoint(address), QUrl(QLatin1String(row.modified))) << row.endpoint;
        EXPECT_EQ(service.getServiceEndpointStringNoUC(address), QLatin1String(row.shown)) << row.endpoint;
        EXPECT_EQ(service.getServiceEndpoint(), QUrl(QLatin1String(row.endpoint)));
    }
    const OnvifTestService service(QUrl(QStringLiteral("http://h/")), QStringLiteral("user"), QStringLiteral("pw"));
    EXPECT_EQ(service.getAuthUser(), QStringLiteral("user"));
    EXPECT_EQ(service.getAuthPassword(), QStringLiteral("pw"));
    EXPECT_FALSE(service.isDateTimeHandlerValid());
}
