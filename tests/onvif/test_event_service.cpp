// The event interface and the event dispatcher against the fake camera: pull points with their
// addressing headers, renewal and re-creation, push notifications on a shared listener and who
// may post to it, what becomes of hostile answers, posts and subscription addresses, and one
// camera's stalled clock beside another camera's events.

#include "onvif/OnvifDeviceManagementInterface_p.h"
#include "onvif/OnvifEventDispatcher_p.h"
#include "onvif/OnvifEventInterface.h"
#include "onvif/OnvifEventTiming_p.h"

#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "HeapProbe.h"
#include "LogCapture.h"
#include "OnvifServiceFixture.h"
#include "OnvifTestService.h"
#include "OnvifTestText.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Three messages in one answer; the middle one carries its data as an ElementItem only.
const char kThreeMessages[] =
    "<{wsnt}:NotificationMessage><{wsnt}:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:Device/Trigger/DigitalInput</{wsnt}:Topic><{wsnt}:Message><{tt}:Message UtcTime=\"2020-01-01T12:00:01Z\" "
    "PropertyOperation=\"Initialized\"><{tt}:Source><{tt}:SimpleItem Name=\"InputToken\" Value=\"DI1\"/></{tt}:Source>"
    "<{tt}:Data><{tt}:SimpleItem Name=\"LogicalState\" Value=\"true\"/></{tt}:Data></{tt}:Message></{wsnt}:Message>"
    "</{wsnt}:NotificationMessage>"
    "<{wsnt}:NotificationMessage><{wsnt}:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:VideoSource/ImageTooBlurry</{wsnt}:Topic><{wsnt}:Message><{tt}:Message UtcTime=\"2020-01-01T12:00:02Z\" "
    "PropertyOperation=\"Changed\"><{tt}:Source><{tt}:SimpleItem Name=\"Source\" Value=\"VS1\"/></{tt}:Source>"
    "<{tt}:Data><{tt}:ElementItem Name=\"Layout\"><{tt}:Region/></{tt}:ElementItem></{tt}:Data></{tt}:Message>"
    "</{wsnt}:Message></{wsnt}:NotificationMessage>"
    "<{wsnt}:NotificationMessage><{wsnt}:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:Device/Trigger/Relay</{wsnt}:Topic><{wsnt}:Message><{tt}:Message UtcTime=\"2020-01-01T12:00:03Z\" "
    "PropertyOperation=\"Changed\"><{tt}:Source><{tt}:SimpleItem Name=\"RelayToken\" Value=\"R1\"/></{tt}:Source>"
    "<{tt}:Data><{tt}:SimpleItem Name=\"LogicalState\" Value=\"active\"/></{tt}:Data></{tt}:Message></{wsnt}:Message>"
    "</{wsnt}:NotificationMessage>";

// A notification envelope (prefixes s, a, wsnt, tt) naming the address as its To and Address, with
// one message of the topic.
QString notifyEnvelope(const QString& address, const QString& topic)
{
    return QStringLiteral(
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"http://www.w3.org/2005/08/addressing\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
        "<s:Header><a:To>%1</a:To></s:Header><s:Body><wsnt:Notify><wsnt:NotificationMessage>"
        "<wsnt:SubscriptionReference><a:Address>%1</a:Address></wsnt:SubscriptionReference>"
        "<wsnt:Topic>tns1:%2</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2020-01-01T12:00:00Z\" "
        "PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"S\" Value=\"1\"/></tt:Source><tt:Data>"
        "<tt:SimpleItem Name=\"D\" Value=\"1\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>"
        "</wsnt:Notify></s:Body></s:Envelope>")
        .arg(address, topic);
}

// Posts the body with curl from the local address; the HTTP status as curl prints it.
QString post(const QString& url, const QByteArray& body, const QString& from = QStringLiteral("127.0.0.1"))
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
            QStringLiteral("%{http_code}"), QStringLiteral("--interface"), from, QStringLiteral("-H"),
            QStringLiteral("Content-Type: application/soap+xml"), QStringLiteral("--data-binary"), QStringLiteral("@-"),
            url });
    if (!curl.waitForStarted())
        return QStringLiteral("no curl");
    curl.write(body);
    curl.closeWriteChannel();
    if (!curl.waitForFinished(15000))
        return QStringLiteral("curl hung");
    return QString::fromLatin1(curl.readAllStandardOutput());
}

// Restores the event times after a test that shortened them.
struct EventTimes
{
    EventTimes(int renewMs, const QString& termination)
    {
        OnvifEventTiming::setRenewIntervalMs(renewMs);
        OnvifEventTiming::setTermination(termination);
    }
    ~EventTimes()
    {
        OnvifEventTiming::setRenewIntervalMs(15000);
        OnvifEventTiming::setTermination(QStringLiteral("PT20S"));
    }
};

class EventService : public OnvifServiceFixture
{
protected:
    std::unique_ptr<OnvifEventInterface> events()
    {
        return std::make_unique<OnvifEventInterface>(serviceUrl("/onvif/events_service"), false, device.get(), user(),
            password(), kTimeout, 10);
    }

    bool queueEvent(const QJsonObject& fields)
    {
        QJsonObject cmd = fields;
        cmd.insert(QStringLiteral("cmd"), QStringLiteral("event"));
        return camera.command(cmd).value(QStringLiteral("ok")).toBool();
    }

    // Waits until the camera holds a PullMessages of the pull point made last (it answers that one
    // with the next event queued); with since, the pull point must have been made after that log
    // position.
    bool pullHeld(int since = -1)
    {
        return waitUntil([&] {
            const QJsonArray log = camera.log();
            int create = -1;
            int pull = -1;
            for (int i = 0; i < log.size(); ++i) {
                const QString op = log.at(i).toObject().value(QStringLiteral("op")).toString();
                if (op.endsWith(QLatin1String("/CreatePullPointSubscription")))
                    create = i;
                else if (op.endsWith(QLatin1String("/PullMessages")))
                    pull = i;
            }
            return create >= qMax(since, 0) && pull > create && log.at(pull).toObject().value(QStringLiteral("answer")).isNull();
        });
    }

    QJsonArray subscriptions()
    {
        return camera.command({ { QStringLiteral("cmd"), QStringLiteral("subscriptions") } })
            .value(QStringLiteral("subscriptions"))
            .toArray();
    }
    // The fake's id of the push subscription whose consumer is that URL; -1 when none.
    int pushSubscription(const QString& consumer)
    {
        for (const QJsonValue& value : subscriptions()) {
            const QJsonObject sub = value.toObject();
            if (sub.value(QStringLiteral("consumer")).toString() == consumer)
                return sub.value(QStringLiteral("id")).toInt();
        }
        return -1;
    }
    QJsonObject notify(int subscription, const QJsonObject& extra = {})
    {
        QJsonObject cmd = extra;
        cmd.insert(QStringLiteral("cmd"), QStringLiteral("notify"));
        cmd.insert(QStringLiteral("subscription"), subscription);
        return camera.command(cmd);
    }

    static QString header(const QJsonObject& answer, const QString& name)
    {
        for (const QJsonValue& value : answer.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = value.toArray();
            if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.at(1).toString();
        }
        return QString();
    }
};

} // namespace

TEST_F(EventService, PullPointAddressesItsRequestsAndDeliversEveryGoodMessage)
{
    ASSERT_TRUE(camera.command({ { QStringLiteral("cmd"), QStringLiteral("subscription_query") },
                                   { QStringLiteral("query"), QStringLiteral("a=1&b=2&Idx=%d") } })
                    .value(QStringLiteral("ok"))
                    .toBool());
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    ASSERT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);

    ASSERT_TRUE(queueEvent({ { QStringLiteral("utc"), QStringLiteral("2020-01-01T12:00:00Z") } }));
    ASSERT_TRUE(queueEvent({ { QStringLiteral("data"), (QJsonArray() << QJsonArray { "IsMotion", "false" }) } }));
    ASSERT_TRUE(waitUntil([&] { return spy.count() >= 2; }));
    EXPECT_EQ(spy.at(0).at(0).toString(),
        QStringLiteral("RuleEngine/CellMotionDetector/Motion/VideoSourceConfigurationToken/VSC1"));
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("IsMotion=true;operation=Changed;timestamp=2020-01-01T12:00:00Z"));
    EXPECT_TRUE(spy.at(1).at(1).toString().startsWith(QStringLiteral("IsMotion=false;operation=Changed;timestamp=")));

    // A message without SimpleItem data is passed over; the one behind it still arrives.
    ASSERT_TRUE(queueEvent({ { QStringLiteral("raw"), QLatin1String(kThreeMessages) } }));
    ASSERT_TRUE(waitUntil([&] { return spy.count() >= 4; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(2).at(0).toString(), QStringLiteral("Device/Trigger/DigitalInput/InputToken/DI1"));
    EXPECT_EQ(spy.at(2).at(1).toString(),
        QStringLiteral("LogicalState=true;operation=Initialized;timestamp=2020-01-01T12:00:01Z"));
    EXPECT_EQ(spy.at(3).at(0).toString(), QStringLiteral("Device/Trigger/Relay/RelayToken/R1"));

    const QList<QJsonObject> creates = logOf(QStringLiteral("CreatePullPointSubscription"));
    ASSERT_EQ(creates.size(), 1);
    EXPECT_EQ(bodyElement(creates.at(0), QStringLiteral("InitialTerminationTime")), QStringLiteral("PT20S"));
    const QList<QJsonObject> pulls = logOf(QStringLiteral("PullMessages"));
    ASSERT_GE(pulls.size(), 2);
    const QString address = subscriptions().at(0).toObject().value(QStringLiteral("address")).toString();
    ASSERT_TRUE(address.endsWith(QStringLiteral("/onvif/Subscription?a=1&b=2&Idx=1"))) << address.toStdString();
    for (const QJsonObject& pull : pulls) {
        const QString xml = body(pull);
        QString errors;
        EXPECT_TRUE(XmlLint::wellFormed(xml, &errors)) << errors.toStdString();
        EXPECT_TRUE(tokenAccepted(pull));
        EXPECT_TRUE(pull.value(QStringLiteral("line")).toString().startsWith(
            QStringLiteral("POST /onvif/Subscription?a=1&b=2&Idx=1 ")));
        const QStringList values = XmlLint::values(xml,
            { QStringLiteral("string(//*[local-name()='Timeout'])"),
                QStringLiteral("string(//*[local-name()='MessageLimit'])"),
                QStringLiteral("string(//*[local-name()='Header']/*[local-name()='To'])"),
                QStringLiteral("string(//*[local-name()='To']/@*[local-name()='mustUnderstand'])"),
                QStringLiteral("string(//*[local-name()='Header']/*[local-name()='SubscriptionId'])"),
                QStringLiteral("string(//*[local-name()='SubscriptionId']/@*[local-name()='IsReferenceParameter'])"),
                QStringLiteral("string(namespace-uri(//*[local-name()='SubscriptionId']/@*[local-name()="
                               "'IsReferenceParameter']))") });
        EXPECT_EQ(values,
            QStringList({ "PT20S", "8", address, "1", "1", "true", "http://www.w3.org/2005/08/addressing" }));
    }
}

TEST_F(EventService, RenewalFailuresAndPullPointRecreation)
{
    EventTimes times(300, QStringLiteral("PT2S"));
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy eventSpy(intf.get(), &OnvifEventInterface::onEvent);
    QSignalSpy renewFailed(intf.get(), &OnvifEventInterface::onSubscriptionRenewalFailed);
    ASSERT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);

    // Renewed at the interval with the termination asked for, and accepted.
    ASSERT_TRUE(waitUntil([&] { return logOf(QStringLiteral("Renew")).size() >= 2; }));
    for (const QJsonObject& renew : logOf(QStringLiteral("Renew"))) {
        EXPECT_EQ(renew.value(QStringLiteral("answer")).toInt(), 200);
        EXPECT_EQ(bodyElement(renew, QStringLiteral("TerminationTime")), QStringLiteral("PT2S"));
    }
    EXPECT_EQ(renewFailed.count(), 0);

    // Refused Renews: one signal per period; the pull point then runs out, its PullMessages fails
    // and a new pull point is made, through which events flow again.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("Renew"),
        { { QStringLiteral("status"), 400 }, { QStringLiteral("fault"), QStringLiteral("ter:InvalidArgVal") } }));
    ASSERT_TRUE(waitUntil([&] { return renewFailed.count() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return logOf(QStringLiteral("CreatePullPointSubscription")).size() >= 2; }));
    ASSERT_TRUE(camera.setOperation(QStringLiteral("Renew"), { { QStringLiteral("clear"), true } }));
    ASSERT_TRUE(queueEvent({}));
    ASSERT_TRUE(waitUntil([&] { return eventSpy.count() >= 1; }));

    // One 500 answer: one new pull point.
    const int createsBefore = logOf(QStringLiteral("CreatePullPointSubscription")).size();
    ASSERT_TRUE(camera.setOperation(QStringLiteral("PullMessages"),
        { { QStringLiteral("status"), 500 }, { QStringLiteral("times"), 1 },
            { QStringLiteral("code"), QStringLiteral("Receiver") } }));
    ASSERT_TRUE(waitUntil([&] { return logOf(QStringLiteral("CreatePullPointSubscription")).size() == createsBefore + 1; }));
    ASSERT_TRUE(queueEvent({}));
    ASSERT_TRUE(waitUntil([&] { return eventSpy.count() >= 2; }));
    EXPECT_EQ(logOf(QStringLiteral("CreatePullPointSubscription")).size(), createsBefore + 1);

    // A failed re-creation stays silent: no further request of any kind to the pull point.
    ASSERT_TRUE(camera.setOperation(QStringLiteral("CreatePullPointSubscription"),
        { { QStringLiteral("status"), 400 }, { QStringLiteral("fault"), QStringLiteral("ter:InvalidArgVal") } }));
    ASSERT_TRUE(camera.setOperation(QStringLiteral("PullMessages"),
        { { QStringLiteral("status"), 500 }, { QStringLiteral("times"), 1 } }));
    ASSERT_TRUE(waitUntil([&] { return logOf(QStringLiteral("CreatePullPointSubscription")).size() == createsBefore + 2; }));
    const int pullsAfter = logOf(QStringLiteral("PullMessages")).size();
    EXPECT_FALSE(waitUntil([&] { return logOf(QStringLiteral("PullMessages")).size() > pullsAfter; }, 1500));
    EXPECT_EQ(logOf(QStringLiteral("CreatePullPointSubscription")).size(), createsBefore + 2);
}

TEST_F(EventService, PushNotificationsReachOnlyTheirOwnSubscriber)
{
    auto first = events();
    auto second = events();
    ASSERT_TRUE(first->isValid() && second->isValid());
    QSignalSpy firstEvents(first.get(), &OnvifEventInterface::onEvent);
    QSignalSpy secondEvents(second.get(), &OnvifEventInterface::onEvent);

    // Port 0: the URL names the port the listener bound.
    ASSERT_EQ(first->subscribe(QStringLiteral("127.0.0.1"), 0, kTimeout), ONVIF_RESULT_OK);
    const QRegularExpression urlPattern(QStringLiteral(
        "^http://127\\.0\\.0\\.1:(\\d+)/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QRegularExpressionMatch anyPort = urlPattern.match(first->getNotificationUrl());
    ASSERT_TRUE(anyPort.hasMatch()) << first->getNotificationUrl().toStdString();
    ASSERT_NE(anyPort.captured(1).toUInt(), 0u);

    // Both on one given port.
    const quint16 port = FreePort::tcp();
    ASSERT_NE(port, 0);
    ASSERT_EQ(first->subscribe(QStringLiteral("127.0.0.1"), port, kTimeout), ONVIF_RESULT_OK);
    ASSERT_TRUE(urlPattern.match(first->getNotificationUrl()).captured(1) == QString::number(port))
        << first->getNotificationUrl().toStdString();
    const QList<QJsonObject> subscribes = logOf(QStringLiteral("Subscribe"));
    ASSERT_EQ(subscribes.size(), 2);
    EXPECT_TRUE(tokenAccepted(subscribes.at(1)));
    EXPECT_EQ(bodyElement(subscribes.at(1), QStringLiteral("ConsumerReference")), first->getNotificationUrl());
    EXPECT_EQ(bodyElement(subscribes.at(1), QStringLiteral("InitialTerminationTime")), QStringLiteral("PT20S"));
    // The move to the other port ended the first subscription at the camera.
    EXPECT_EQ(logOf(QStringLiteral("Unsubscribe")).size(), 1);

    // The second interface asks for the same port: one listener, two paths.
    ASSERT_EQ(second->subscribe(QStringLiteral("127.0.0.1"), port, kTimeout), ONVIF_RESULT_OK);
    ASSERT_TRUE(second->getNotificationUrl().startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    ASSERT_NE(second->getNotificationUrl(), first->getNotificationUrl());
    const int firstId = pushSubscription(first->getNotificationUrl());
    const int secondId = pushSubscription(second->getNotificationUrl());
    ASSERT_GT(firstId, 0);
    ASSERT_GT(secondId, 0);

    const QJsonObject answer = notify(firstId, { { QStringLiteral("utc"), QStringLiteral("2020-01-01T12:00:00Z") } });
    EXPECT_EQ(answer.value(QStringLiteral("status")).toInt(), 202);
    EXPECT_EQ(answer.value(QStringLiteral("reason")).toString(), QStringLiteral("Accepted"));
    EXPECT_EQ(header(answer, QStringLiteral("Server")), QStringLiteral("ZOL OnvifEventDispatcher"));
    EXPECT_EQ(header(answer, QStringLiteral("Connection")), QStringLiteral("close"));
    EXPECT_EQ(header(answer, QStringLiteral("Content-Length")), QStringLiteral("0"));
    EXPECT_EQ(answer.value(QStringLiteral("body")).toString(), QString());
    ASSERT_TRUE(waitUntil([&] { return firstEvents.count() == 1; }));
    EXPECT_EQ(firstEvents.at(0).at(1).toString(), QStringLiteral("IsMotion=true;operation=Changed;timestamp=2020-01-01T12:00:00Z"));

    EXPECT_EQ(notify(secondId).value(QStringLiteral("status")).toInt(), 202);
    ASSERT_TRUE(waitUntil([&] { return secondEvents.count() == 1; }));

    // Posts that name a subscription but come to another path or from another address are
    // answered and not dispatched.
    {
        LogCapture log;
        EXPECT_EQ(notify(firstId, { { QStringLiteral("path"), QStringLiteral("/other") } })
                      .value(QStringLiteral("status"))
                      .toInt(),
            202);
        QProcess curl;
        const QString envelope = QStringLiteral(
            "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"http://www.w3.org/2005/08/addressing\" "
            "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
            "<s:Header><a:To>%1</a:To></s:Header><s:Body><wsnt:Notify><wsnt:NotificationMessage>"
            "<wsnt:Topic>tns1:Forged/Alarm</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2020-01-01T12:00:00Z\" "
            "PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"S\" Value=\"1\"/></tt:Source><tt:Data>"
            "<tt:SimpleItem Name=\"D\" Value=\"1\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>"
            "</wsnt:Notify></s:Body></s:Envelope>")
                                     .arg(first->getNotificationUrl());
        curl.start(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{http_code}"), QStringLiteral("--interface"), QStringLiteral("127.0.0.2"),
                QStringLiteral("-H"), QStringLiteral("Content-Type: application/soap+xml"),
                QStringLiteral("--data-binary"), QStringLiteral("@-"), first->getNotificationUrl() });
        ASSERT_TRUE(curl.waitForStarted());
        curl.write(envelope.toUtf8());
        curl.closeWriteChannel();
        ASSERT_TRUE(curl.waitForFinished(15000));
        EXPECT_EQ(QString::fromLatin1(curl.readAllStandardOutput()), QStringLiteral("202"));
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("notification on path /other ignored")));
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("notification from 127.0.0.2 ignored")));
    }
    // A good one behind them: by the time it arrives, anything the others dispatched would have too.
    EXPECT_EQ(notify(firstId).value(QStringLiteral("status")).toInt(), 202);
    ASSERT_TRUE(waitUntil([&] { return firstEvents.count() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(firstEvents.count(), 2);
    EXPECT_EQ(secondEvents.count(), 1);

    // Removing one keeps the listener for the other; switching it to pull unsubscribes first.
    const int logBefore = logCount();
    ASSERT_EQ(first->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);
    const QJsonArray sinceSwitch = camera.log(logBefore);
    ASSERT_GE(sinceSwitch.size(), 2);
    const QJsonObject unsubscribe = sinceSwitch.at(0).toObject();
    EXPECT_TRUE(unsubscribe.value(QStringLiteral("op")).toString().endsWith(QStringLiteral("/Unsubscribe")));
    EXPECT_TRUE(tokenAccepted(unsubscribe));
    EXPECT_EQ(unsubscribe.value(QStringLiteral("answer")).toInt(), 200);
    EXPECT_TRUE(sinceSwitch.at(1).toObject().value(QStringLiteral("op")).toString().endsWith(
        QStringLiteral("/CreatePullPointSubscription")));
    EXPECT_EQ(notify(secondId).value(QStringLiteral("status")).toInt(), 202);
    ASSERT_TRUE(waitUntil([&] { return secondEvents.count() == 2; }));

    // The last one gone, the port is closed.
    second.reset();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(probe.waitForConnected(3000));
}

TEST(EventDispatcherThread, LivesFromFirstAttachToLastDetach)
{
    auto* a = reinterpret_cast<OnvifEventInterface*>(quintptr(0x1000));
    auto* b = reinterpret_cast<OnvifEventInterface*>(quintptr(0x2000));
    EXPECT_EQ(OnvifEventDispatcherThread::attachedThread(a), nullptr);
    OnvifEventDispatcherThread* thread = OnvifEventDispatcherThread::attachEventInterface(a);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(OnvifEventDispatcherThread::attachEventInterface(b), thread);
    EXPECT_EQ(OnvifEventDispatcherThread::attachEventInterface(a), thread);
    OnvifEventDispatcherThread::detachEventInterface(a);
    EXPECT_EQ(OnvifEventDispatcherThread::attachedThread(b), thread);
    EXPECT_EQ(OnvifEventDispatcherThread::attachedThread(a), nullptr);
    OnvifEventDispatcherThread::detachEventInterface(b);
    EXPECT_EQ(OnvifEventDispatcherThread::attachedThread(b), nullptr);
    // A fresh attach makes a new thread that runs again.
    OnvifEventDispatcherThread* again = OnvifEventDispatcherThread::attachEventInterface(a);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isRunning());
    OnvifEventDispatcherThread::detachEventInterface(a);
}

TEST_F(EventService, SubscriptionsFromSeveralThreadsWhileAnotherPolls)
{
    // The poller keeps the dispatcher thread alive for the whole run.
    auto* anchor = reinterpret_cast<OnvifEventInterface*>(quintptr(0x1000));
    OnvifEventDispatcherThread* dispatcher = OnvifEventDispatcherThread::attachEventInterface(anchor);
    std::atomic<OnvifEventInterface*> watched[2] = { { nullptr }, { nullptr } };
    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };
    std::atomic<int> seen { 0 };

    // Plain threads: their joins are visible to ThreadSanitizer, which the distribution's Qt is not.
    std::vector<std::thread> workers;
    std::thread poller([&]() {
        while (!done) {
            for (auto& intf : watched) {
                if (!dispatcher->subscriptionId(intf).isEmpty())
                    ++seen;
                dispatcher->subscriptionPort(intf);
            }
        }
    });
    for (int i = 0; i < 2; ++i) {
        workers.emplace_back([&, i]() {
            auto intf = events();
            watched[i] = intf.get();
            for (int round = 0; round < 4; ++round) {
                if (intf->subscribe(QStringLiteral("127.0.0.1"), 0, kTimeout) != ONVIF_RESULT_OK)
                    ++failures;
                intf->unsubscribe();
            }
            watched[i] = nullptr;
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    done = true;
    poller.join();
    OnvifEventDispatcherThread::detachEventInterface(anchor);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(logOf(QStringLiteral("Subscribe")).size(), 8);
    EXPECT_EQ(logOf(QStringLiteral("Unsubscribe")).size(), 8);
}

TEST_F(EventService, ListenerLimitsBodiesConnectionsAndIdleTime)
{
    const OnvifEventDispatcher::ListenerLimits defaults = OnvifEventDispatcher::listenerLimits();
    EXPECT_EQ(defaults.maxContentBytes, 1024 * 1024);
    OnvifEventDispatcher::ListenerLimits limits;
    limits.maxContentBytes = 2048;
    limits.maxConnections = 2;
    limits.idleTimeoutMs = 400;
    OnvifEventDispatcher::setListenerLimits(limits);
    struct Restore
    {
        OnvifEventDispatcher::ListenerLimits limits;
        ~Restore() { OnvifEventDispatcher::setListenerLimits(limits); }
    } restore { defaults };

    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    ASSERT_EQ(intf->subscribe(QStringLiteral("127.0.0.1"), 0, kTimeout), ONVIF_RESULT_OK);
    const QUrl url(intf->getNotificationUrl());
    LogCapture log;

    // Two idle connections fill the listener: a third is closed at once, the two after the idle time.
    QTcpSocket idle[3];
    for (QTcpSocket& socket : idle) {
        socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
        ASSERT_TRUE(socket.waitForConnected(3000));
    }
    ASSERT_TRUE(waitUntil([&] { return idle[2].state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(idle[0].state(), QAbstractSocket::ConnectedState);
    ASSERT_TRUE(waitUntil([&] {
        return idle[0].state() == QAbstractSocket::UnconnectedState && idle[1].state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("too many notification connections")));
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("idle notification connection from 127.0.0.1 closed")));

    // A body above the limit ends the connection without an answer; a notification still fits.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
            QStringLiteral("%{http_code}"), QStringLiteral("--data-binary"), QStringLiteral("@-"), url.toString() });
    ASSERT_TRUE(curl.waitForStarted());
    curl.write(QByteArray(4096, 'x'));
    curl.closeWriteChannel();
    ASSERT_TRUE(curl.waitForFinished(15000));
    EXPECT_EQ(QString::fromLatin1(curl.readAllStandardOutput()), QStringLiteral("000"));
    const int id = pushSubscription(intf->getNotificationUrl());
    EXPECT_EQ(notify(id).value(QStringLiteral("status")).toInt(), 202);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
}

TEST(EventTimingDefaults, RenewalComesWellBeforeTheTerminationItAsksFor)
{
    EXPECT_EQ(OnvifEventTiming::renewIntervalMs(), 15000);
    EXPECT_EQ(OnvifEventTiming::termination(), QStringLiteral("PT20S"));
}

// A PullMessages lost in transport (a reset, or a request the client gives up after the camera
// closed three connections on it) fails like a refused one: a new pull point, and events again.
TEST_F(EventService, PullMessagesLostInTransportMakeANewPullPoint)
{
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    QSignalSpy renewFailed(intf.get(), &OnvifEventInterface::onSubscriptionRenewalFailed);
    ASSERT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);
    const struct Row
    {
        const char* what;
        const char* knob;
        int times;
    } rows[] = {
        { "reset", "reset", 1 },
        { "given up after three closes", "close", 3 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(pullHeld());
        const int since = logCount();
        const int events = spy.count();
        // The held pull is answered by this event; the next one meets the knob.
        ASSERT_TRUE(camera.setOperation(QStringLiteral("PullMessages"), { { QLatin1String(row.knob), row.times } }));
        ASSERT_TRUE(queueEvent({}));
        ASSERT_TRUE(pullHeld(since));
        ASSERT_TRUE(queueEvent({}));
        ASSERT_TRUE(waitUntil([&] { return spy.count() == events + 2; }));
        EXPECT_EQ(logOf(QStringLiteral("CreatePullPointSubscription"), since).size(), 1);
    }
    EXPECT_EQ(renewFailed.count(), 0);
}

// A pull point whose creation failed is still pulled, with an empty address; the refused pull
// makes the pull point again (pull mode was set), and events flow through the new one.
TEST_F(EventService, AFailedPullPointCreationIsMadeAgainOnceTheFirstPullFails)
{
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    QSignalSpy renewFailed(intf.get(), &OnvifEventInterface::onSubscriptionRenewalFailed);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("CreatePullPointSubscription"),
        { { QStringLiteral("status"), 400 }, { QStringLiteral("times"), 1 },
            { QStringLiteral("fault"), QStringLiteral("ter:InvalidArgVal") } }));
    const int since = logCount();
    EXPECT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_HTTP_ERROR);
    ASSERT_TRUE(pullHeld(since + 1));
    EXPECT_EQ(logOf(QStringLiteral("CreatePullPointSubscription")).size(), 2);
    ASSERT_TRUE(queueEvent({}));
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(renewFailed.count(), 0);
}

// A subscription that failed leaves no registration behind: the listener's port closes with the
// interface even while the dispatcher thread lives on for others.
TEST_F(EventService, AnInterfaceWhoseSubscriptionFailedLeavesNothingBehind)
{
    auto* anchor = reinterpret_cast<OnvifEventInterface*>(quintptr(0x1000));
    OnvifEventDispatcherThread::attachEventInterface(anchor);
    struct Detach
    {
        OnvifEventInterface* anchor;
        ~Detach() { OnvifEventDispatcherThread::detachEventInterface(anchor); }
    } detach { anchor };
    const quint16 port = FreePort::tcp();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(camera.setOperation(QStringLiteral("Subscribe"),
        { { QStringLiteral("status"), 400 }, { QStringLiteral("fault"), QStringLiteral("ter:InvalidArgVal") } }));
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    EXPECT_EQ(intf->subscribe(QStringLiteral("127.0.0.1"), port, kTimeout), ONVIF_RESULT_HTTP_ERROR);
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(probe.waitForConnected(3000)) << "the listener is registered all the same";
    }
    intf.reset();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(probe.waitForConnected(3000));
    EXPECT_EQ(logOf(QStringLiteral("Unsubscribe")).size(), 0) << "nothing to end at the camera";
}

// The listener takes posts on every local address, not on loopback alone: a camera that reaches
// the workstation through another address of it is heard.
TEST_F(EventService, TheListenerHearsEveryLocalAddress)
{
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    ASSERT_EQ(intf->subscribe(QStringLiteral("127.0.0.2"), 0, kTimeout), ONVIF_RESULT_OK);
    ASSERT_TRUE(intf->getNotificationUrl().startsWith(QStringLiteral("http://127.0.0.2:")));
    const int id = pushSubscription(intf->getNotificationUrl());
    ASSERT_GT(id, 0);
    EXPECT_EQ(notify(id, { { QStringLiteral("bind"), QStringLiteral("127.0.0.1") } }).value(QStringLiteral("status")).toInt(),
        202);
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
}

// A post's path and sender are checked before its body is read; what it names goes into log lines
// escaped. A post with a document type declaration is answered and never read.
TEST_F(EventService, PostsAreCheckedBeforeTheirBodiesAreRead)
{
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    ASSERT_EQ(intf->subscribe(QStringLiteral("127.0.0.1"), 0, kTimeout), ONVIF_RESULT_OK);
    const QUrl url(intf->getNotificationUrl());
    QUrl other = url;
    other.setPath(QStringLiteral("/other"));
    // Not XML at all: a query over it would be refused by the engine, which logs that.
    const QByteArray garbage = "<s:Envelope><a:To>" + url.toString().toUtf8() + "</a:To><unclosed";
    {
        LogCapture log;
        EXPECT_EQ(post(other.toString(), garbage), QStringLiteral("202"));
        EXPECT_EQ(post(url.toString(), garbage, QStringLiteral("127.0.0.2")), QStringLiteral("202"));
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("notification on path /other ignored")));
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("notification from 127.0.0.2 ignored")));
        EXPECT_TRUE(log.messages(QtWarningMsg).filter(QStringLiteral("Xml Query Error")).isEmpty())
            << qPrintable(log.messages(QtWarningMsg).join(QLatin1Char('\n')));
    }
    {
        LogCapture log;
        const QString forged = notifyEnvelope(QStringLiteral("evil&#10;line&lt;x&gt;&#13;"), QStringLiteral("Forged"));
        EXPECT_EQ(post(url.toString(), forged.toUtf8()), QStringLiteral("202"));
        EXPECT_EQ(log.count(QtWarningMsg,
                      QStringLiteral("OnvifEventDispatcher::dispatchEvents: no interface subscribed for reference: "
                                     "evil\\nline&lt;x&gt;\\r")),
            1)
            << qPrintable(log.messages(QtWarningMsg).join(QLatin1Char('|')));
    }
    const QString expanded = notifyEnvelope(url.toString(), QStringLiteral("Expanded"));
    for (const QString& hostile : OnvifTestText::entityExpansions(expanded, QStringLiteral("tns1:"))) {
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(post(url.toString(), hostile.toUtf8()), QStringLiteral("202"));
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("notification with a document type declaration ignored")));
    }
    // A good post after them is heard, and only it.
    EXPECT_EQ(post(url.toString(), notifyEnvelope(url.toString(), QStringLiteral("Good")).toUtf8()), QStringLiteral("202"));
    ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("Good/S/1"));
}

// A PullMessages answer with a document type declaration is a malformed answer: refused unread
// within a second, memory flat, and the pull point made again.
TEST_F(EventService, PulledAnswersWithADocumentTypeAreRefused)
{
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    ASSERT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);
    const QString answer = QStringLiteral(
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body><PullMessagesResponse "
        "xmlns=\"http://www.onvif.org/ver10/events/wsdl\"><wsnt:NotificationMessage><wsnt:Topic>tns1:Expanded"
        "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2020-01-01T12:00:00Z\" PropertyOperation=\"Changed\">"
        "<tt:Source><tt:SimpleItem Name=\"S\" Value=\"1\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"D\" Value=\"1\"/>"
        "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></PullMessagesResponse></s:Body></s:Envelope>");
    for (const QString& hostile : OnvifTestText::entityExpansions(answer, QStringLiteral("tns1:"))) {
        LogCapture log;
        ASSERT_TRUE(pullHeld());
        const int since = logCount();
        const std::size_t heapBefore = HeapProbe::bytesInUse();
        ASSERT_TRUE(camera.setOperation(QStringLiteral("PullMessages"), { { QStringLiteral("raw"), hostile } }));
        // The pull in flight comes back with this event; the next one meets the raw answer.
        ASSERT_TRUE(queueEvent({}));
        ASSERT_TRUE(waitUntil([&] {
            return log.contains(QtWarningMsg, QStringLiteral("malformed answer: it holds a document type declaration"));
        }));
        ASSERT_TRUE(camera.setOperation(QStringLiteral("PullMessages"), { { QStringLiteral("clear"), true } }));
        ASSERT_TRUE(pullHeld(since));
        EXPECT_LT(qint64(HeapProbe::bytesInUse()) - qint64(heapBefore), qint64(16 * 1024 * 1024));
    }
    const int before = spy.count();
    ASSERT_TRUE(queueEvent({}));
    ASSERT_TRUE(waitUntil([&] { return spy.count() > before; }));
    for (int i = 0; i < spy.count(); ++i)
        EXPECT_FALSE(spy.at(i).at(0).toString().contains(QLatin1String("Expanded")));
}

// Renew and Unsubscribe go to the subscription address the camera names. When it is on another
// host, or on the camera's host at another port, they go without any credentials: no
// UsernameToken, and a Basic challenge there gets no answer.
TEST_F(EventService, CredentialsGoOnlyWhereTheCameraIs)
{
    EventTimes times(300, QStringLiteral("PT20S"));
    for (const char* host : { "127.0.0.2", "127.0.0.1" }) {
        SCOPED_TRACE(host);
        FakeCamera elsewhere;
        QString problem;
        ASSERT_TRUE(elsewhere.start(&problem, {}, { QStringLiteral("--host"), QLatin1String(host) }))
            << problem.toStdString();
        ASSERT_TRUE(elsewhere.setUsers({ { user(), password() } }));
        ASSERT_TRUE(elsewhere.setOperation(QStringLiteral("*"), { { QStringLiteral("basic"), true } }));
        const QString foreignBase = QStringLiteral("http://%1:%2").arg(QLatin1String(host)).arg(elsewhere.port());
        ASSERT_TRUE(camera.command({ { QStringLiteral("cmd"), QStringLiteral("subscription_query") },
                                       { QStringLiteral("query"), QStringLiteral("Idx=%d") },
                                       { QStringLiteral("base"), foreignBase } })
                        .value(QStringLiteral("ok"))
                        .toBool());
        LogCapture log;
        {
            auto intf = events();
            ASSERT_TRUE(intf->isValid());
            QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
            const int pulls = logOf(QStringLiteral("PullMessages")).size();
            ASSERT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);
            ASSERT_TRUE(waitUntil(
                [&] { return FakeCameraLog::forOperation(elsewhere.log(), QStringLiteral("Renew")).size() >= 2; }));
            // The pull point itself is pulled where the event service is, with credentials.
            ASSERT_TRUE(queueEvent({}));
            ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }));
            EXPECT_TRUE(tokenAccepted(logOf(QStringLiteral("PullMessages")).value(pulls)));
        }
        const QJsonArray foreign = elsewhere.log();
        ASSERT_GE(foreign.size(), 3);
        QStringList operations;
        for (const QJsonValue& value : foreign) {
            const QJsonObject entry = value.toObject();
            operations << entry.value(QStringLiteral("op")).toString().section(QLatin1Char('/'), -1);
            EXPECT_TRUE(FakeCameraLog::header(entry, QStringLiteral("Authorization")).isEmpty());
            EXPECT_FALSE(body(entry).contains(QLatin1String("Security")));
            EXPECT_EQ(entry.value(QStringLiteral("answer")).toInt(), 401);
        }
        EXPECT_TRUE(operations.contains(QStringLiteral("Renew")));
        EXPECT_EQ(operations.last(), QStringLiteral("Unsubscribe"));
        const QRegularExpression warning(QStringLiteral("^OnvifEventInterface::Renew\\(%1/onvif/Subscription\\?Idx=\\d+\\): "
                                                        "the subscription address is not the camera's; sent without "
                                                        "credentials$")
                                             .arg(QRegularExpression::escape(foreignBase)));
        EXPECT_FALSE(log.messages(QtWarningMsg).filter(warning).isEmpty())
            << qPrintable(log.messages(QtWarningMsg).join(QLatin1Char('\n')));
    }
}

// One camera whose time request stalls holds its own clock lock for as long; the dispatcher thread,
// which serves every camera, neither waits for that lock nor measures a camera's clock itself:
// another camera's events keep arriving, the stalled camera's pulls keep going out, and
// subscriptions go on.
TEST_F(EventService, OneCamerasStalledClockDoesNotStopAnotherCamerasEvents)
{
    FakeCamera slowCamera;
    QString problem;
    ASSERT_TRUE(slowCamera.start(&problem)) << problem.toStdString();
    ASSERT_TRUE(slowCamera.setUsers({ { user(), password() } }));
    ASSERT_TRUE(slowCamera.setClock({ { QStringLiteral("skew"), -1800 } }));
    OnvifDeviceManagementInterface slowDevice(QUrl(slowCamera.url()), false, user(), password(), kTimeout);
    ASSERT_TRUE(slowDevice.isValid());
    OnvifEventInterface slowEvents(QUrl(slowCamera.url(QStringLiteral("/onvif/events_service"))), false, &slowDevice,
        user(), password(), kTimeout, 10);
    ASSERT_TRUE(slowEvents.isValid());
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy slowSpy(&slowEvents, &OnvifEventInterface::onEvent);
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    ASSERT_EQ(slowEvents.createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);
    ASSERT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);

    const auto slowQueue = [&] {
        return slowCamera.command({ { QStringLiteral("cmd"), QStringLiteral("event") } }).value(QStringLiteral("ok")).toBool();
    };
    const auto slowLog = [&](const char* operation) {
        return FakeCameraLog::forOperation(slowCamera.log(), QLatin1String(operation));
    };
    ASSERT_TRUE(slowCamera.setOperation(QStringLiteral("GetSystemDateAndTime"), { { QStringLiteral("delay"), 6 } }));
    const int timeRequests = slowLog("GetSystemDateAndTime").size();
    std::thread measuring([&] { slowDevice.syncDeviceTime(true, 10000); });
    struct Join
    {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join { measuring };
    ASSERT_TRUE(waitUntil([&] { return slowLog("GetSystemDateAndTime").size() == timeRequests + 1; }));

    // While the lock is held: the slow camera's pull answers, and the dispatcher builds its next one.
    const int slowPulls = slowLog("PullMessages").size();
    ASSERT_TRUE(slowQueue());
    ASSERT_TRUE(waitUntil([&] { return slowSpy.count() == 1; }, 3000));
    ASSERT_TRUE(waitUntil([&] { return slowLog("PullMessages").size() > slowPulls; }, 3000))
        << "the next pull of the stalled camera waited for its clock";
    EXPECT_TRUE(tokenAccepted(slowLog("PullMessages").last())) << "the stored offset went into its header";
    ASSERT_TRUE(queueEvent({}));
    EXPECT_TRUE(waitUntil([&] { return spy.count() == 1; }, 3000));
    QElapsedTimer clock;
    clock.start();
    auto third = events();
    ASSERT_TRUE(third->isValid());
    EXPECT_EQ(third->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);
    third.reset();
    EXPECT_LT(clock.elapsed(), 3000) << "subscribe and unsubscribe waited for the dispatcher";
    measuring.join();

    // An offset gone stale is not measured by the dispatcher either: the stalled camera sees no
    // time request while its pulls go on, and the other camera's events keep coming.
    OnvifDeviceManagementInterfacePrivate::setUtcClock([] { return QDateTime::currentDateTimeUtc().addSecs(7200); });
    struct RestoreClock
    {
        ~RestoreClock() { OnvifDeviceManagementInterfacePrivate::setUtcClock(nullptr); }
    } restoreClock;
    const int timeRequestsAfter = slowLog("GetSystemDateAndTime").size();
    ASSERT_TRUE(slowQueue());
    ASSERT_TRUE(waitUntil([&] { return slowSpy.count() == 2; }, 3000));
    ASSERT_TRUE(queueEvent({}));
    EXPECT_TRUE(waitUntil([&] { return spy.count() == 2; }, 3000));
    EXPECT_EQ(slowLog("GetSystemDateAndTime").size(), timeRequestsAfter);
}

// A PullMessages the camera takes and never answers fails once its Timeout ("PT2S" here) and the
// request deadline have passed: its connection closed, a new pull point made, and events again.
TEST_F(EventService, APullNeverAnsweredFailsAfterItsTimeoutAndTheDeadline)
{
    EventTimes times(300, QStringLiteral("PT2S"));
    OnvifLimits limits;
    limits.requestDeadlineMs = 1000;
    ScopedOnvifLimits scoped(limits);
    auto intf = events();
    ASSERT_TRUE(intf->isValid());
    QSignalSpy spy(intf.get(), &OnvifEventInterface::onEvent);
    ASSERT_EQ(intf->createPullPointSubscription(kTimeout), ONVIF_RESULT_OK);
    // Held pulls come back empty after 2 s: the loop goes on, and nothing fails.
    ASSERT_TRUE(waitUntil([&] { return logOf(QStringLiteral("PullMessages")).size() >= 3; }));
    EXPECT_EQ(logOf(QStringLiteral("CreatePullPointSubscription")).size(), 1);

    LogCapture log;
    ASSERT_TRUE(pullHeld());
    const int since = logCount();
    ASSERT_TRUE(camera.setOperation(QStringLiteral("PullMessages"), { { QStringLiteral("hang"), 1 } }));
    // The held pull comes back with the event; the next one is never answered.
    ASSERT_TRUE(queueEvent({}));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return !logOf(QStringLiteral("CreatePullPointSubscription"), since).isEmpty(); }));
    EXPECT_GE(clock.elapsed(), 2500) << "not before the Timeout and the deadline";
    EXPECT_EQ(log.messages(QtWarningMsg)
                  .filter(QStringLiteral("OnvifEventDispatcher::pullDeadlinePassed: no answer to PullMessages of "))
                  .size(),
        1);
    ASSERT_TRUE(pullHeld(since));
    const int events = spy.count();
    ASSERT_TRUE(queueEvent({}));
    ASSERT_TRUE(waitUntil([&] { return spy.count() > events; }));
}
