#pragma once

// libZOL_OnvifWrapper: the ONVIF camera client. Layer: above libZOL_Util (included by bare name);
// nothing of this repository includes it. Threads: every service operation runs and blocks in the
// calling thread; each request travels on the transport thread of its camera (host and port);
// WS-Discovery works in the thread that owns its facade (ZOL_OnvifWrapper.h).

#include "OnvifSoapTransaction.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class OnvifDateTimeHandler;
class OnvifGenericInterfacePrivate;

// Whether sendRequest adds a WS-Security UsernameToken header. Every value but 0 adds it.
enum OnvifAuthMode : int {
    ONVIF_AUTH_NONE = 0,
    ONVIF_AUTH_USERNAME_TOKEN = 1,
};

// The base of every ONVIF service client: address and credentials, the building of a SOAP 1.2
// request in an OnvifSoapTransaction, its WS-Security header, sending, waiting or fire-and-forget,
// the result codes (OnvifResultCode) and the response queries.
//
// One operation always runs the same sequence on a transaction: createRequest, addRequestParam per
// parameter, sendRequest (returns at once), then waitForResult and response queries, or
// fireAndForget. The operations that send, wait or evaluate run in the thread that owns the
// object (its work items have no lock); the request-building operations may run in any thread on
// transactions of their own. Requests still listed when the object is destroyed are withdrawn.
class OnvifGenericInterface : public QObject
{
    Q_OBJECT

public:
    // The timeout is ignored here: each service sets its own.
    OnvifGenericInterface(const QUrl& endpoint, bool replaceServiceHosts, const QString& user,
        const QString& password, unsigned timeout);
    ~OnvifGenericInterface() override;

    virtual bool isValid() const;

    // -- Request building
    // False (nothing changed) for a null transaction, an empty namespace or operation. Otherwise
    // the transaction starts over with a fresh envelope; hasParams false leaves no room for
    // parameters.
    bool createRequest(OnvifSoapTransaction* t, const QString& ns, const QString& operation, bool hasParams);
    // Appends the parameter; false for a null or sent transaction or an empty name.
    bool addRequestParam(OnvifSoapTransaction* t, const QString& name, const ODT_Base& value);
    // Steps of sendRequest, also used by callers that send requests themselves: render the
    // parameters into the body, add the UsernameToken header. False for a null or sent transaction.
    bool _buildParamList(OnvifSoapTransaction* t);
    bool _createWsSecurityBlob(OnvifSoapTransaction* t);

    // -- Sending and results (owning thread)
    // 2 when started; 511, 15 or 16 otherwise. Never blocks. A resend sends the text of the first
    // send again, header included.
    int sendRequest(OnvifSoapTransaction* t, bool resend, OnvifAuthMode mode);
    // Blocks up to timeoutMs (0xFFFFFFFE: the default of 5000 ms, 0xFFFFFFFF: no limit) and
    // evaluates the reply. A timed-out request is withdrawn and gives 2.
    int waitForResult(OnvifSoapTransaction* t, unsigned timeoutMs);
    // The result code without blocking (2 while the request runs).
    int getRequestResult(OnvifSoapTransaction* t);
    // Lets the request run on without evaluating it. Withdraws every earlier fire-and-forget
    // request marked replaceable, running or not; marks this one replaceable as asked.
    int fireAndForget(OnvifSoapTransaction* t, bool replaceable);
    // Cancels the pending requests of every camera of the process, not only this interface's.
    void cancelAllPendingRequests();

    // -- Response queries: short paths such as "//GetCapabilitiesResponse/Capabilities",
    //    "./UTCDateTime//Hour" or "./@token"; an unprefixed step matches that local name in any
    //    namespace; "path[Name]" passes over nodes of other local names. Repeating the same
    //    whole-reply path steps through its matches; sub-node queries search the node found last.
    bool getResponseValue(OnvifSoapTransaction* t, const QString& query, QString* value);
    // The XML of the matched node's child elements.
    bool getResponseNode(OnvifSoapTransaction* t, const QString& query, QString* xml);
    bool getResponseSubNodeValue(OnvifSoapTransaction* t, const QString& subQuery, QString* value);
    void resetResponseQueryContext(OnvifSoapTransaction* t);

    // -- Addresses and credentials
    QUrl getServiceEndpoint() const;
    // With replaceServiceHosts, address with the host of the service endpoint; else address.
    QUrl getModifiedServiceEndpoint(const QUrl& address) const;
    // The modified address as text without user name and password, as log lines show addresses.
    QString getServiceEndpointStringNoUC(const QUrl& address) const;
    QString getAuthUser() const;
    QString getAuthPassword() const;
    bool isDateTimeHandlerValid() const;

signals:
    // Declared for users of the class; this library does not emit it.
    void responseReceived(OnvifSoapTransaction* soapResponse);
    void workerFinished(int id);

public slots:
    void slotWorkerFinished(int id);

protected:
    // What the service constructors set.
    // The camera services' common start: valid, with the handler, timeout and version given.
    void initService(OnvifDateTimeHandler* handler, unsigned timeoutMs, int version);
    void setServiceVersion(int version);
    int serviceVersion() const;
    void setTimeout(unsigned timeoutMs);
    unsigned timeout() const;
    void setValid(bool valid);
    // Requests to a subscription manager go to the address the camera named for a while.
    void setServiceEndpoint(const QUrl& endpoint);
    // While set, requests go out without credentials: no UsernameToken, no answer to an HTTP
    // authentication challenge. For addresses a camera names on another host.
    void setCredentialsWithheld(bool withheld);
    void setDateTimeHandler(OnvifDateTimeHandler* handler);
    OnvifDateTimeHandler* dateTimeHandler() const;

private:
    friend class OnvifGenericInterfacePrivate;
    std::unique_ptr<OnvifGenericInterfacePrivate> d;
};
