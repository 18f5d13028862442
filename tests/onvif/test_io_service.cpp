// The IO interface against the fake camera: relays read at construction, the device to device IO
// namespace fallback, switching a relay by its position, and the token lists that only grow.

#include "onvif/OnvifIOInterface.h"

#include "EventLoopHelpers.h"
#include "OnvifServiceFixture.h"

#include <QJsonArray>

namespace {

QJsonObject refused()
{
    return { { QStringLiteral("status"), 400 }, { QStringLiteral("fault"), QStringLiteral("ter:ActionNotSupported") } };
}

QString namespaceOf(const QJsonObject& entry)
{
    return entry.value(QStringLiteral("op")).toString().section(QLatin1Char('/'), 0, -2);
}

QString tokensAnswer(const char* operation, const char* element, const QStringList& tokens)
{
    QString inner;
    for (const QString& token : tokens)
        inner += QStringLiteral("<{svc}:%1 token=\"%2\"/>").arg(QLatin1String(element), token);
    return QStringLiteral("<{svc}:%1Response>%2</{svc}:%1Response>").arg(QLatin1String(operation), inner);
}

class IOService : public OnvifServiceFixture
{
protected:
    std::unique_ptr<OnvifIOInterface> io()
    {
        return std::make_unique<OnvifIOInterface>(serviceUrl("/onvif/deviceio_service"), false, device.get(), user(),
            password(), kTimeout, 10);
    }

    QString relayState(const QString& token)
    {
        return state().value(QStringLiteral("relays")).toObject().value(token).toString();
    }
};

} // namespace

TEST(QueuedHashMap, KeepsFirstInsertionOrderAndReplacesInPlace)
{
    QueuedHashMap<QString, int> map;
    const struct
    {
        const char* key;
        int value;
    } inserts[] = { { "b", 1 }, { "a", 2 }, { "b", 3 }, { "c", 4 }, { "a", 5 } };
    for (const auto& insert : inserts)
        map.insert(QLatin1String(insert.key), insert.value);
    EXPECT_EQ(map.keys(), QList<QString>({ "b", "a", "c" }));
    EXPECT_EQ(map.values(), QList<int>({ 3, 5, 4 }));
    EXPECT_EQ(map.hash().value(QStringLiteral("c")), 2);
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(map.indexOf(QStringLiteral("x")), -1);
    // A copy carries all three.
    QueuedHashMap<QString, int> copy;
    copy.insert(QStringLiteral("z"), 0);
    copy = map;
    EXPECT_EQ(copy.keys(), map.keys());
    EXPECT_EQ(copy.values(), map.values());
    EXPECT_EQ(copy.hash(), map.hash());
}

TEST_F(IOService, RelaysReadAtConstructionAndSwitchedByPosition)
{
    const struct Row
    {
        const char* what;
        bool deviceRefuses;
        QStringList namespaces; // of the GetRelayOutputs requests at construction
        const char* used;       // namespace of the later requests
    } rows[] = {
        { "device namespace answers", false, { "ver10/device/wsdl" }, "ver10/device/wsdl" },
        { "device namespace refused", true, { "ver10/device/wsdl", "ver10/deviceio/wsdl" }, "ver10/deviceio/wsdl" },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(camera.setOperation(QStringLiteral("ver10/device/wsdl/GetRelayOutputs"),
            row.deviceRefuses ? refused() : QJsonObject { { QStringLiteral("clear"), true } }));
        ASSERT_TRUE(camera.setOperation(QStringLiteral("ver10/device/wsdl/SetRelayOutputState"),
            row.deviceRefuses ? refused() : QJsonObject { { QStringLiteral("clear"), true } }));
        int since = logCount();
        const auto service = io();
        EXPECT_TRUE(service->isValid());
        QStringList namespaces;
        for (const QJsonObject& entry : logOf(QStringLiteral("GetRelayOutputs"), since)) {
            namespaces << namespaceOf(entry);
            EXPECT_TRUE(tokenAccepted(entry)) << row.what;
        }
        EXPECT_EQ(namespaces, row.namespaces) << row.what;

        OnvifIOInterface::TokenNameList relays;
        EXPECT_EQ(service->getRelays(&relays), 0);
        EXPECT_EQ(relays.keys(), QStringList({ "R1", "R2" })) << row.what;
        EXPECT_EQ(relays.values(), QStringList({ "R1", "R2" })) << row.what;
        EXPECT_EQ(relays.hash(), (QHash<QString, int> { { "R1", 0 }, { "R2", 1 } })) << row.what;
        EXPECT_EQ(service->getRelays(nullptr), 0);

        // Switched by position, in the namespace the list came from.
        since = logCount();
        ASSERT_EQ(service->setRelayOutputState(1, true, kTimeout), 0) << row.what;
        QList<QJsonObject> sent = logOf(QStringLiteral("SetRelayOutputState"), since);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(namespaceOf(sent.first()), QLatin1String(row.used)) << row.what;
        EXPECT_EQ(XmlLint::values(body(sent.first()),
                      { QStringLiteral("//*[local-name()='RelayOutputToken']"),
                          QStringLiteral("//*[local-name()='LogicalState']"),
                          QStringLiteral("name(//*[local-name()='SetRelayOutputState']/*[1])") }),
            QStringList({ "R2", "active", "RelayOutputToken" }))
            << row.what;
        EXPECT_EQ(relayState(QStringLiteral("R2")), QStringLiteral("active")) << row.what;
        ASSERT_EQ(service->setRelayOutputState(1, false, kTimeout), 0);
        EXPECT_EQ(relayState(QStringLiteral("R2")), QStringLiteral("inactive")) << row.what;

        // No relay at that position: nothing sent.
        since = logCount();
        EXPECT_EQ(service->setRelayOutputState(-1, true, kTimeout), ONVIF_RESULT_HTTP_ERROR);
        EXPECT_EQ(service->setRelayOutputState(2, true, kTimeout), ONVIF_RESULT_HTTP_ERROR);
        EXPECT_EQ(logCount(), since) << row.what;

        // A second read goes straight to the namespace kept.
        since = logCount();
        ASSERT_EQ(service->getRelayOutputs(kTimeout), 0);
        sent = logOf(QStringLiteral("GetRelayOutputs"), since);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(namespaceOf(sent.first()), QLatin1String(row.used)) << row.what;
    }
}

TEST_F(IOService, FallbackLimitsAndGrowingLists)
{
    const auto service = io();

    // A timeout in the first attempt does not try the other namespace.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("ver10/device/wsdl/GetRelayOutputs"), { { QStringLiteral("delay"), 0.6 } }));
    int since = logCount();
    EXPECT_EQ(service->getRelayOutputs(150), ONVIF_RESULT_PENDING);
    waitUntil([] { return false; }, 800);
    QList<QJsonObject> sent = logOf(QStringLiteral("GetRelayOutputs"), since);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(namespaceOf(sent.first()), QStringLiteral("ver10/device/wsdl"));

    // Refused in both: the code, the namespace stays at device IO, the list as it was.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("ver10/device/wsdl/GetRelayOutputs"), refused()));
    ASSERT_TRUE(camera.setOperation(QStringLiteral("ver10/deviceio/wsdl/GetRelayOutputs"), refused()));
    since = logCount();
    EXPECT_EQ(service->getRelayOutputs(kTimeout), ONVIF_RESULT_HTTP_ERROR);
    EXPECT_EQ(service->getRelayOutputs(kTimeout), ONVIF_RESULT_HTTP_ERROR);
    QStringList namespaces;
    for (const QJsonObject& entry : logOf(QStringLiteral("GetRelayOutputs"), since))
        namespaces << namespaceOf(entry);
    EXPECT_EQ(namespaces, QStringList({ "ver10/device/wsdl", "ver10/deviceio/wsdl", "ver10/deviceio/wsdl" }));
    OnvifIOInterface::TokenNameList relays;
    service->getRelays(&relays);
    EXPECT_EQ(relays.keys(), QStringList({ "R1", "R2" }));

    // Digital inputs: only in device IO at the fake; a second read keeps the list, a new token
    // is appended.
    OnvifIOInterface::TokenNameList inputs;
    EXPECT_EQ(service->getInputs(&inputs), 0);
    EXPECT_EQ(inputs.size(), 0);
    ASSERT_EQ(service->getDigitalInputs(kTimeout), 0);
    ASSERT_EQ(service->getDigitalInputs(kTimeout), 0);
    service->getInputs(&inputs);
    EXPECT_EQ(inputs.keys(), QStringList({ "DI1" }));
    ASSERT_TRUE(camera.setOperation(QStringLiteral("GetDigitalInputs"),
        { { QStringLiteral("body"), tokensAnswer("GetDigitalInputs", "DigitalInputs", { "DI0", "DI1", "DI2" }) } }));
    ASSERT_EQ(service->getDigitalInputs(kTimeout), 0);
    service->getInputs(&inputs);
    EXPECT_EQ(inputs.keys(), QStringList({ "DI1", "DI0", "DI2" }));
    EXPECT_EQ(inputs.hash().value(QStringLiteral("DI2")), 2);

    // Video sources: an answer without VideoSources elements leaves the list empty and is a success.
    OnvifIOInterface::TokenNameList sources;
    ASSERT_EQ(service->getVideoSources(kTimeout), 0);
    service->getVideoSources(&sources);
    EXPECT_EQ(sources.size(), 0);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("ver10/deviceio/wsdl/GetVideoSources"),
        { { QStringLiteral("body"), tokensAnswer("GetVideoSources", "VideoSources", { "VS1", "VS2" }) } }));
    ASSERT_EQ(service->getVideoSources(kTimeout), 0);
    EXPECT_EQ(service->getVideoSources(nullptr), 0);
    service->getVideoSources(&sources);
    EXPECT_EQ(sources.keys(), QStringList({ "VS1", "VS2" }));
}

TEST_F(IOService, RelayTokenWithMarkupCharactersReachesTheCamera)
{
    ASSERT_TRUE(camera.command({ { QStringLiteral("cmd"), QStringLiteral("relays") },
                                   { QStringLiteral("relays"), QJsonArray { QStringLiteral("a<b&c") } } })
                    .value(QStringLiteral("ok"))
                    .toBool());
    const auto service = io();
    OnvifIOInterface::TokenNameList relays;
    service->getRelays(&relays);
    ASSERT_EQ(relays.keys(), QStringList({ "a<b&c" }));
    const int since = logCount();
    ASSERT_EQ(service->setRelayOutputState(0, true, kTimeout), 0);
    const QList<QJsonObject> sent = logOf(QStringLiteral("SetRelayOutputState"), since);
    ASSERT_EQ(sent.size(), 1);
    QString errors;
    EXPECT_TRUE(XmlLint::wellFormed(body(sent.first()), &errors)) << errors.toStdString();
    EXPECT_EQ(bodyElement(sent.first(), QStringLiteral("RelayOutputToken")), QStringLiteral("a<b&c"));
    EXPECT_EQ(relayState(QStringLiteral("a<b&c")), QStringLiteral("active"));
}
