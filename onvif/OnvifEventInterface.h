#pragma once

#include "OnvifGenericInterface.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <atomic>

class QTimer;

// The client of a camera's event service. It holds at most one subscription: a pull point (the
// event dispatcher fetches its events with PullMessages) or a push subscription (the camera posts
// to a listener of the dispatcher). A confirmed subscription is renewed every 15 s; a failed
// PullMessages re-creates the pull point. Events arrive as onEvent(topic text, data text).
//
// Threads: the interface belongs to the thread that created it, which must run an event loop for
// the renewal timer and for the events; its requests block that thread. The dispatcher thread only
// calls eventReceived and eventError, which emit signals that reach this thread queued. No
// operation of this class may run in the dispatcher thread.
class OnvifEventInterface : public OnvifGenericInterface
{
    Q_OBJECT

public:
    OnvifEventInterface(const QUrl& eventUrl, bool replaceServiceHosts, OnvifDateTimeHandler* dateTimeHandler,
        const QString& user, const QString& password, unsigned timeout, int version);
    ~OnvifEventInterface() override;

    // GetEventProperties until it has succeeded once; the reply itself is not read.
    int getServiceCapabilities(unsigned timeout);
    // Own and camera address of the connection that carried GetEventProperties.
    QHostAddress lastLocalAddress() const;
    QHostAddress lastPeerAddress() const;

    // Both end any current subscription first. A failed one still registers the interface with
    // the dispatcher; the result code tells the failure.
    int createPullPointSubscription(unsigned timeout);
    // Port 0 lets the listener take any free port; the notification URL names the bound one.
    int subscribe(const QString& localHost, quint16 port, unsigned timeout);
    QString getNotificationUrl() const;
    // Nothing happens without a known subscription address.
    void unsubscribe();

    // Called by the dispatcher thread.
    virtual void eventReceived(QString name, QString value);
    virtual void eventError();

signals:
    void onEvent(QString name, QString value);
    void onSubscriptionRenewalFailed();
    void onEventReceived(QString name, QString value);
    void onEventError();

public slots:
    void renewSubscription();
    void slotEventReceived(QString name, QString value);
    // Re-creates the pull point (pull mode only).
    void slotEventError();

private:
    // Builds a request of this service; false when building failed (logged with the operation).
    bool buildRequest(OnvifSoapTransaction* t, const QString& ns, const char* soapOperation,
        const QList<QPair<QString, QString>>& params, const char* logOperation);
    // Renew and Unsubscribe: To and reference parameter headers, sent to the subscription address.
    int subscriptionManagerRequest(const char* soapOperation, const QList<QPair<QString, QString>>& params,
        const char* logOperation);
    // Whether the address is where the camera is: scheme, host and port of the event service or of
    // the device service.
    bool isCameraOrigin(const QUrl& address) const;
    // SubscriptionReference of a successful reply: false when the address is missing.
    bool readSubscriptionReference(OnvifSoapTransaction* t, const char* noIdText, const char* parameterText);
    void startRenewTimer();
    void registerPullPoint();

    QString m_serviceNamespace;
    QUrl m_notificationUrl;
    QString m_subscriptionAddress;
    QString m_referenceParameters;
    OnvifSoapTransaction m_capabilitiesTransaction;
    QTimer* m_renewTimer = nullptr;
    QHostAddress m_lastLocalAddress;
    QHostAddress m_lastPeerAddress;
    std::atomic<bool> m_pullMode { false }; // read by eventError in the dispatcher thread
};
