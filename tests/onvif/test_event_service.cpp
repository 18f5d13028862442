// The event interface and the event dispatcher against the fake camera: pull points with their
// addressing headers, renewal and re-creation, push notifications on a shared listener and who
// may post to it.

#include "onvif/OnvifEventDispatcher_p.h"
#include "onvif/OnvifEventInterface.h"
#include "onvif/OnvifEventTiming_p.h"

#include "EventLoopHelpers.h"
#include "FreePort.h"
#include "LogCapture.h"
#include "OnvifServiceFixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const unsigned kTimeout = 5000;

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
    ASSERT_TRUE(queueEvent({ { QStringLiteral("data"), QJsonArray { QJsonArray { "IsMotion", "false" } } } }));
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
