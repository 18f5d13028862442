// Private header: only this library and its tests include it.
#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

class OnvifDateTimeHandler;
class OnvifSoapWorker;
struct OnvifSoapTransaction;

// One request of an interface in flight.
struct SoapWorkItem
{
    OnvifSoapWorker* worker = nullptr;            // owned by the entry
    OnvifSoapTransaction* transaction = nullptr;  // not owned
    bool fireAndForget = false;
    bool replaceable = false;
    // The worker's finished signal has reached the interface. A worker that is no longer running
    // may still have its queued signal on the way, and that signal is what reports the request.
    bool finishedSeen = false;
};

class OnvifGenericInterfacePrivate
{
public:
    // The entry of a sent, unevaluated and listed request (the result is then 2); otherwise the
    // code that the request operations answer: 511, 15, or the result the request already has.
    int pendingEntry(bool interfaceValid, const OnvifSoapTransaction* t, QHash<int, SoapWorkItem>::iterator* entry);

    // Deletes the worker, which withdraws its request; while the worker is emitting the signal
    // that reached this interface it goes through the event loop instead.
    void dispose(OnvifSoapWorker* worker);

    // The timeout that 0xFFFFFFFE stands for: 5000 ms. Test seam: tests shorten it.
    static unsigned defaultTimeoutMs();
    static void setDefaultTimeoutMs(unsigned milliseconds);

    int serviceVersion = 0; // 10 or 20; 0 where a service has no choice
    unsigned timeout = 0;   // the service's default timeout in ms
    bool valid = false;
    QString user;
    QString password;
    bool credentialsWithheld = false; // requests go out without user and password
    QUrl serviceEndpoint;
    bool replaceServiceHosts = false;
    OnvifDateTimeHandler* dateTimeHandler = nullptr; // not owned
    // -- Owning thread only (no lock).
    QHash<int, SoapWorkItem> workItems; // by request id
    OnvifSoapWorker* emittingWorker = nullptr; // the worker whose finished signal is being relayed
};
