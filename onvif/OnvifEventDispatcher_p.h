// Private header: only this library and its tests include it.
#pragma once

#include "OnvifGenericInterface.h"
#include "ZOL_TcpSocket.h"

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

class HttpClient;
class HttpRequestHeader;
class HttpResponseClient;
class HttpResponseHeader;
class OnvifEventInterface;
class QTimer;
class ZOL_TcpServer;

// The addressing headers of requests to a subscription manager or pull point: a To element that
// must be understood, holding the escaped address, then the marked reference parameters.
namespace OnvifEventHeaders {
QString addressing(const QString& subscriptionAddress, const QString& referenceParameters);
// Puts them before the header placeholder, which stays last for the WS-Security header.
void insert(OnvifSoapTransaction* t, const QString& subscriptionAddress, const QString& referenceParameters);
} // namespace OnvifEventHeaders

// Receives the events of every camera of the process in one thread: an HTTP listener per local
// port for push subscriptions, one PullMessages request in flight per pull point. Lives in and is
// used by the dispatcher thread only; the thread object's accessors read its maps under
// m_mutex (the dispatcher's owner's lock), which every change of the maps takes too.
class OnvifEventDispatcher : public QObject
{
    Q_OBJECT

public:
    struct SubscriptionReference
    {
        QString consumerPath; // "/" + UUID without braces
        QString notificationUrl;
        QString subscriptionAddress;
        QString referenceParameters;
        // The camera's address as the interface knows it; posts from elsewhere are not dispatched.
        QHostAddress peerAddress;
    };
    struct EventDataConsumer
    {
        HttpResponseClient* client = nullptr; // owned
        QTimer* idleTimer = nullptr;          // owned
    };
    struct EventListener
    {
        ZOL_TcpServer* server = nullptr; // owned
        QMap<OnvifEventInterface*, SubscriptionReference> subscriptions;
        bool listening = false;
        QMap<HttpResponseClient*, EventDataConsumer*> connections; // owned
    };
    struct PullDataConsumer
    {
        HttpClient* client = nullptr; // owned
    };
    struct PullSubscriber
    {
        QMap<OnvifEventInterface*, SubscriptionReference> subscriptions;
        QMap<HttpClient*, PullDataConsumer*> clients; // owned; at most one
        QString consumerPath;
        OnvifAuthMode authMode = ONVIF_AUTH_USERNAME_TOKEN;
        OnvifEventInterface* eventInterface = nullptr;
        OnvifSoapTransaction transaction;
        QUrl eventServiceUrl; // where the pull client connects, taken at registration
        QTimer* deadline = nullptr; // owned; runs while a PullMessages is in flight
    };

    // Limits of a notification listener: notifications are small and come one per connection.
    struct ListenerLimits
    {
        int maxContentBytes = 1024 * 1024;
        int maxConnections = 64;
        int idleTimeoutMs = 30000;
    };
    static ListenerLimits listenerLimits();
    static void setListenerLimits(const ListenerLimits& limits); // test seam

    explicit OnvifEventDispatcher(QMutex* mapMutex);
    ~OnvifEventDispatcher() override;

    void subscribe(OnvifEventInterface* pOEI, quint16 port);
    void subscribe(OnvifEventInterface* pOEI, const QString& subscriptionAddress, const QString& subscriptionId,
        OnvifAuthMode authMode);
    void setSubscriptionReference(OnvifEventInterface* pOEI, const QString& notificationUrl,
        const QString& subscriptionAddress, const QString& subscriptionId);
    // Caller holds the map lock.
    QString subscriptionId(OnvifEventInterface* pOEI) const;
    quint16 subscriptionPort(OnvifEventInterface* pOEI) const;
    void unsubscribe(OnvifEventInterface* pOEI);

    bool pullMessageRequest(PullSubscriber* subscriber);
    void dispatchEvents(OnvifSoapTransaction* t, OnvifEventInterface* pOEI);

public slots:
    void newConnectionDesc(int socketDescriptor);
    void eventRequestReceived(const HttpRequestHeader& resp, const char* content, int contentSize,
        ZOL_TcpSocket::QueuedConnNotAllowed);
    void eventDisconnected();
    void pullMessageRequestFinished(int id, const HttpResponseHeader& resp, const char* content, int contentSize,
        ZOL_TcpSocket::QueuedConnNotAllowed);
    void pullMessageRequestError(int id);

private:
    EventListener* listenerOfServer(QObject* server) const;
    EventListener* listenerOfClient(HttpResponseClient* client) const;
    PullSubscriber* subscriberOfClient(QObject* client) const;
    void closeConnection(EventListener* listener, HttpResponseClient* client);
    // A post that came to the entry's path from its camera: dispatched when it names the subscription.
    void dispatchNotification(const QString& body, const SubscriptionReference& entry, OnvifEventInterface* target);
    void failPull(PullSubscriber* subscriber);
    // The camera may hold a PullMessages for its Timeout; one unanswered beyond that and the request
    // deadline fails like a refused one, and its connection is closed.
    void armPullDeadline(PullSubscriber* subscriber);
    void pullDeadlinePassed(PullSubscriber* subscriber);
    static void deleteListener(EventListener* listener);
    static void deleteSubscriber(PullSubscriber* subscriber);

    QMutex* m_mutex; // not owned: the thread's m_dispatcherMutex
    QMap<quint16, EventListener*> m_listeners;
    QMap<OnvifEventInterface*, PullSubscriber*> m_pullSubscribers;
};

// Adds only the slots that receive the thread object's signals.
class OnvifEventDispatcherSlots : public OnvifEventDispatcher
{
    Q_OBJECT

public:
    using OnvifEventDispatcher::OnvifEventDispatcher;

public slots:
    void slotSubscribe(OnvifEventInterface* pOEI, quint16 port);
    void slotSubscribe(OnvifEventInterface* pOEI, const QString& subscriptionAddress, const QString& subscriptionId,
        OnvifAuthMode authMode);
    void slotSetSubscriptionReference(OnvifEventInterface* pOEI, const QString& notificationUrl,
        const QString& subscriptionAddress, const QString& subscriptionId);
    void slotUnsubscribe(OnvifEventInterface* pOEI);
};

// The dispatcher's thread: exists from the first attached event interface to the last detached
// one. Its operations block the calling thread until the dispatcher thread has carried them out,
// so none may be called from the dispatcher thread itself.
class OnvifEventDispatcherThread : public QThread
{
    Q_OBJECT

public:
    // Registers the interface (once) and returns the thread, creating it when there is none.
    static OnvifEventDispatcherThread* attachEventInterface(OnvifEventInterface* pOEI);
    // Deletes the thread when the set of interfaces becomes (or was) empty.
    static void detachEventInterface(OnvifEventInterface* pOEI);
    // The thread while pOEI is attached (it stays alive until pOEI detaches), else null.
    static OnvifEventDispatcherThread* attachedThread(OnvifEventInterface* pOEI);

    OnvifEventDispatcherThread();
    ~OnvifEventDispatcherThread() override;

    void subscribe(OnvifEventInterface* pOEI, quint16 port);
    void subscribe(OnvifEventInterface* pOEI, const QString& subscriptionAddress, const QString& subscriptionId,
        OnvifAuthMode authMode);
    void setSubscriptionReference(OnvifEventInterface* pOEI, const QString& notificationUrl,
        const QString& subscriptionAddress, const QString& subscriptionId);
    void unsubscribe(OnvifEventInterface* pOEI);
    QString subscriptionId(OnvifEventInterface* pOEI);
    quint16 subscriptionPort(OnvifEventInterface* pOEI);

signals:
    void doSubscribe(OnvifEventInterface* pOEI, quint16 port);
    void doSubscribe(OnvifEventInterface* pOEI, const QString& subscriptionAddress, const QString& subscriptionId,
        OnvifAuthMode authMode);
    void doSetSubscriptionReference(OnvifEventInterface* pOEI, const QString& notificationUrl,
        const QString& subscriptionAddress, const QString& subscriptionId);
    void doUnsubscribe(OnvifEventInterface* pOEI);

protected:
    void run() override;

private:
    QMutex m_startMutex;
    QWaitCondition m_started;
    OnvifEventDispatcherSlots* m_dispatcher = nullptr; // created and deleted in run
    QMutex m_dispatcherMutex;                          // guards m_dispatcher and the dispatcher's maps

    static QSet<OnvifEventInterface*> s_attachedInterfaces; // under s_attachMutex
    static OnvifEventDispatcherThread* s_dispatcherThread;  // under s_attachMutex
    static QMutex s_attachMutex;
};
