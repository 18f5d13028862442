// Private header: only this library and its tests include it.
#pragma once

#include "OnvifSoapResponseData_p.h"

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

class HttpClient;
class OnvifSoapSlotWorker;
class QTimer;

// The device thread of one device key: owns the device's HttpClient and the request table.
// Only OnvifSoapWorker uses it, always under OnvifSoapWorker's map lock; the operations with a
// leading underscore run in the device thread only. Deleting it ends and joins the thread,
// which shuts its HttpClient down (queued requests are dropped, the connection closed).
// The thread is named "OnvifSoapDevice".
class OnvifSoapWorker_ : public QThread
{
    Q_OBJECT

public:
    struct SOAP_REQ_ENTRY_
    {
        QWaitCondition waitCondition; // used with m_requestMutex
        QUrl requestUri;
        QString soapAction;
        QString content;
        QString authUser;
        QString authPassword;
        int requestId = 0; // the handle's id
        int statusCode = 102;
        QString response;
        QHostAddress localAddress;
        QHostAddress peerAddress;
        bool finished = false;
        bool waiting = false;
        bool inClient = false; // queued in the HttpClient or on the wire
        bool orphan = false;   // its handle is gone while it was on the wire: kept until it leaves the client
    };

    // Returns once the thread has created its HttpClient.
    OnvifSoapWorker_(const QString& host, quint16 port, bool connectionClose);
    ~OnvifSoapWorker_() override;

    // Both return after the device thread has run the step.
    void addRequest(int requestId, const QUrl& requestUri, const QString& soapAction, const QString& content,
        const QString& authUser, const QString& authPassword);
    void removeRequest(int requestId);

    bool exist(int requestId);
    bool isPending(int requestId);
    // Some started handle still has its entry here (orphans do not count).
    bool hasEntries();
    OnvifSoapResponseData getRequestReponse(int requestId);
    // Unlocks callerLock once the entry is marked waiting (or when there is none).
    bool waitForMyResponse(QMutex* callerLock, int requestId, unsigned long milliseconds);
    void cancelAllPendingRequests();

    // Device thread only; keyed by the HttpClient's request id.
    void _addRequest(int requestId, const QUrl& requestUri, const QString& soapAction, const QString& content,
        const QString& authUser, const QString& authPassword);
    void _removeRequest(int requestId);
    void _setReponseData(int clientRequestId, int statusCode, const QString& content);
    // The client gave the request up: failed (444) unless an answer or a cancellation is stored.
    void _setFailedUnlessFinished(int clientRequestId);
    // The entry's URL without user info, empty when there is no entry.
    QString _entryUrlForLog(int clientRequestId);
    // The request at the head of the client's queue got no answer within the deadline: it fails
    // (444); if it was on the wire, the client starts over on a new connection with the requests
    // queued behind it.
    void _expire();

signals:
    void workerFinished(int requestId);
    void sigAddRequest(int requestId, const QUrl& requestUri, const QString& soapAction, const QString& content,
        const QString& authUser, const QString& authPassword);
    void sigRemoveRequest(int requestId);

protected:
    void run() override;

private:
    void _createWorkers();
    void _destroyWorkers();
    // Posts the entry's request; returns the client's request id.
    int _post(SOAP_REQ_ENTRY_* entry);
    void _restartClient(int expiredClientRequestId);
    // The deadline runs for the request at the head of the client's queue, from when it got there.
    void _armDeadline();
    // Caller holds m_requestMutex.
    SOAP_REQ_ENTRY_* findEntry(int requestId) const;
    QString logSuffix() const;

    QMutex m_startMutex;
    QWaitCondition m_startCondition;
    bool m_connectionClose;
    // -- m_requestMutex guards the table and every field of every entry.
    QMutex m_requestMutex;
    QMap<int, SOAP_REQ_ENTRY_*> m_requests;
    // -- Fixed at construction.
    QString m_host;
    quint16 m_port;
    // -- Created and deleted in the device thread, null outside its run.
    HttpClient* m_client = nullptr;
    OnvifSoapSlotWorker* m_slotWorker = nullptr;
    QTimer* m_deadlineTimer = nullptr; // a child of the slot worker
    int m_armedKey = 0;                // the client request id the deadline runs for; 0: none
};
