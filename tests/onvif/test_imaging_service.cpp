// The imaging interface against the fake camera: focus move and settings bodies, the version's
// namespace, focus moves superseded while in flight, and the capabilities request asked until it
// once succeeds.

#include "onvif/OnvifImagingInterface.h"

#include "EventLoopHelpers.h"
#include "OnvifServiceFixture.h"
#include "OnvifTestService.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <functional>

namespace {

class ImagingService : public OnvifServiceFixture
{
protected:
    std::unique_ptr<OnvifImagingInterface> imaging(int version = 20)
    {
        return std::make_unique<OnvifImagingInterface>(serviceUrl("/onvif/imaging_service"), false, device.get(),
            user(), password(), kTimeout, version);
    }
};

} // namespace

TEST_F(ImagingService, RequestBodiesAndNamespaces)
{
    // The constructor asks nothing; each version speaks its namespace.
    for (const auto& [version, ns] : { std::make_pair(20, "ver20"), std::make_pair(10, "ver10"), std::make_pair(11, "ver10") }) {
        const int since = logCount();
        const auto service = imaging(version);
        EXPECT_TRUE(service->isValid());
        EXPECT_EQ(logCount(), since);
        ASSERT_EQ(service->stopMove(kTimeout), 0);
        const QList<QJsonObject> sent = logOf(QStringLiteral("Stop"), since);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(action(sent.first()).contains(
            QStringLiteral("action=\"http://www.onvif.org/%1/imaging/wsdl/Stop\"").arg(QLatin1String(ns))));
        // No token set yet: an empty element.
        EXPECT_EQ(XmlLint::count(body(sent.first()), QStringLiteral("//*[local-name()='VideoSourceToken']")), 1);
        EXPECT_EQ(bodyElement(sent.first(), QStringLiteral("VideoSourceToken")), QString());
    }

    const auto service = imaging();
    service->setVSourceToken(QStringLiteral("VS1"));
    const struct Row
    {
        const char* what;
        std::function<int(OnvifImagingInterface&)> call;
        const char* operation;
        const char* fragment; // verbatim in the request body
        const char* stateKey; // imaging setting at the camera afterwards
        const char* stateValue;
    } rows[] = {
        { "speed 0.5", [](OnvifImagingInterface& i) { return i.continuousFocusMove(0.5, kTimeout); }, "Move",
            "<Focus><Continuous><Speed>0.50</Speed></Continuous></Focus>", nullptr, nullptr },
        { "speed -1", [](OnvifImagingInterface& i) { return i.continuousFocusMove(-1, kTimeout); }, "Move",
            "<Focus><Continuous><Speed>-1.00</Speed></Continuous></Focus>", nullptr, nullptr },
        { "speed out of range, rounded", [](OnvifImagingInterface& i) { return i.continuousFocusMove(2.004, kTimeout); },
            "Move", "<Speed>2.00</Speed>", nullptr, nullptr },
        { "auto focus on", [](OnvifImagingInterface& i) { return i.setAutoFocus(true, kTimeout); }, "SetImagingSettings",
            "<ImagingSettings><Focus><AutoFocusMode>AUTO</AutoFocusMode></Focus></ImagingSettings>", "AutoFocusMode", "AUTO" },
        { "auto focus off", [](OnvifImagingInterface& i) { return i.setAutoFocus(false, kTimeout); }, "SetImagingSettings",
            "<ImagingSettings><Focus><AutoFocusMode>MANUAL</AutoFocusMode></Focus></ImagingSettings>", "AutoFocusMode",
            "MANUAL" },
        { "auto exposure on", [](OnvifImagingInterface& i) { return i.setAutoExposure(true, kTimeout); }, "SetImagingSettings",
            "<ImagingSettings><Exposure><Mode>AUTO</Mode></Exposure></ImagingSettings>", "Mode", "AUTO" },
        { "auto exposure off", [](OnvifImagingInterface& i) { return i.setAutoExposure(false, kTimeout); },
            "SetImagingSettings", "<ImagingSettings><Exposure><Mode>MANUAL</Mode></Exposure></ImagingSettings>", "Mode",
            "MANUAL" },
    };
    for (const Row& row : rows) {
        const int since = logCount();
        ASSERT_EQ(row.call(*service), 0) << row.what;
        const QList<QJsonObject> sent = logOf(QLatin1String(row.operation), since);
        ASSERT_EQ(sent.size(), 1) << row.what;
        EXPECT_TRUE(tokenAccepted(sent.first())) << row.what;
        EXPECT_TRUE(body(sent.first()).contains(QLatin1String(row.fragment))) << row.what << body(sent.first()).toStdString();
        EXPECT_EQ(bodyElement(sent.first(), QStringLiteral("VideoSourceToken")), QStringLiteral("VS1")) << row.what;
        if (row.stateKey) {
            EXPECT_EQ(state().value(QStringLiteral("imaging")).toObject().value(QLatin1String(row.stateKey)).toString(),
                QLatin1String(row.stateValue))
                << row.what;
        }
    }

    // Failures: a refused request and one not answered in time.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("SetImagingSettings"), { { QStringLiteral("status"), 400 } }));
    EXPECT_EQ(service->setAutoFocus(true, kTimeout), ONVIF_RESULT_HTTP_ERROR);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("SetImagingSettings"),
        { { QStringLiteral("status"), 0 }, { QStringLiteral("delay"), 0.6 } }));
    EXPECT_EQ(service->setAutoExposure(true, 150), ONVIF_RESULT_PENDING);
    // No fire-and-forget form: 0 waits like any other timeout and so gives up at once.
    EXPECT_EQ(service->setAutoExposure(false, 0), ONVIF_RESULT_PENDING);

    // A token with markup characters arrives as that value.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("SetImagingSettings"), { { QStringLiteral("clear"), true } }));
    service->setVSourceToken(QStringLiteral("a<b&c"));
    const int since = logCount();
    ASSERT_EQ(service->setAutoFocus(true, kTimeout), 0);
    ASSERT_EQ(service->continuousFocusMove(0.1, kTimeout), 0);
    for (const QJsonValue& value : camera.log(since)) {
        QString errors;
        EXPECT_TRUE(XmlLint::wellFormed(body(value.toObject()), &errors)) << errors.toStdString();
        EXPECT_EQ(bodyElement(value.toObject(), QStringLiteral("VideoSourceToken")), QStringLiteral("a<b&c"));
    }
}

TEST_F(ImagingService, FocusMovesInFlightAreSupersededAndTheStopArrives)
{
    const auto service = imaging();
    service->setVSourceToken(QStringLiteral("VS1"));
    // Another request of the camera holds its connection: the focus requests queue behind it.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetServiceCapabilities"), { { QStringLiteral("delay"), 3.0 } }));
    const int since = logCount();
    QElapsedTimer held;
    held.start();
    OnvifTestService holder(serviceUrl("/onvif/imaging_service"), user(), password());
    holder.setDateTimeHandler(device.get());
    OnvifSoapTransaction hold;
    ASSERT_TRUE(holder.createRequest(&hold, QStringLiteral("http://www.onvif.org/ver20/imaging/wsdl"),
        QStringLiteral("GetServiceCapabilities"), false));
    ASSERT_EQ(holder.sendRequest(&hold, false, ONVIF_AUTH_USERNAME_TOKEN), ONVIF_RESULT_PENDING);
    ASSERT_EQ(holder.fireAndForget(&hold, false), 0);

    ASSERT_EQ(service->continuousFocusMove(0.1, 0), 0);
    ASSERT_EQ(service->continuousFocusMove(0.2, 0), 0);
    ASSERT_EQ(service->stopMove(0), 0);
    ASSERT_EQ(service->continuousFocusMove(0.3, 0), 0);
    // The premise: every command was handed over while the hold lasted.
    ASSERT_LT(held.elapsed(), 2500);
    ASSERT_TRUE(waitUntil([&] { return camera.log(since).size() >= 3; }));
    waitUntil([] { return false; }, 300);
    QStringList operations;
    for (const QJsonValue& entry : camera.log(since))
        operations << entry.toObject().value(QStringLiteral("op")).toString().section(QLatin1Char('/'), -1);
    EXPECT_EQ(operations, QStringList({ "GetServiceCapabilities", "Stop", "Move" }));
    const QList<QJsonObject> moves = logOf(QStringLiteral("Move"), since);
    ASSERT_EQ(moves.size(), 1);
    EXPECT_TRUE(body(moves.first()).contains(QLatin1String("<Speed>0.30</Speed>")));
}

TEST_F(ImagingService, CapabilitiesAreAskedUntilTheyOnceSucceed)
{
    const auto service = imaging(10);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetServiceCapabilities"), { { QStringLiteral("status"), 500 } }));
    const int since = logCount();
    EXPECT_EQ(service->getServiceCapabilities(kTimeout), ONVIF_RESULT_HTTP_ERROR);
    EXPECT_EQ(service->getServiceCapabilities(kTimeout), ONVIF_RESULT_HTTP_ERROR);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetServiceCapabilities"), { { QStringLiteral("clear"), true } }));
    EXPECT_EQ(service->getServiceCapabilities(kTimeout), 0);
    EXPECT_EQ(service->getServiceCapabilities(kTimeout), 0);
    const QList<QJsonObject> sent = logOf(QStringLiteral("GetServiceCapabilities"), since);
    ASSERT_EQ(sent.size(), 3);
    // The resends are the same request, not built anew (same nonce and creation time).
    EXPECT_EQ(body(sent.at(0)), body(sent.at(2)));
    EXPECT_TRUE(action(sent.first()).contains(QStringLiteral("ver10/imaging/wsdl/GetServiceCapabilities")));
    EXPECT_EQ(XmlLint::count(body(sent.first()), QStringLiteral("//*[local-name()='VideoSourceToken']")), 0);
}
