/*
 * Builds SOAP requests, sends each one through a worker of its own and evaluates the answers. A
 * transaction goes through createRequest, addRequestParam and sendRequest, and its result is then
 * collected by waitForResult or getRequestResult, or given up with fireAndForget. Between sending
 * and evaluation the worker sits in a table keyed by request id, which these methods and
 * slotWorkerFinished share. Whoever removes an entry also disposes of its worker. Endpoint,
 * credentials and validity belong to the object and are read at the moment of sending.
 */
#include "OnvifGenericInterface.h"

#include "OnvifDateTimeHandler.h"
#include "OnvifGenericInterface_p.h"
#include "OnvifLogText_p.h"
#include "OnvifLog_p.h"
#include "OnvifSoapText_p.h"
#include "OnvifSoapWorker_p.h"

#include <atomic>
#include <climits>

namespace {

// Placeholders of the envelope: where header entries and body content go. Each insertion puts
// its placeholder back behind it, so later steps can append; sendRequest removes what is left.
const QString kHeaderMark = QStringLiteral("<!--H-->");
const QString kBodyMark = QStringLiteral("<!--B-->");

// The two marks are written out here and must stay equal to the constants above, otherwise the
// replacements find nothing and the body stays empty. The prefixes bound here can be used by
// header entries and parameters.
const QString kEnvelope = QStringLiteral(
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://www.w3.org/2005/08/addressing\"><s:Header><!--H--></s:Header>"
    "<s:Body xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><!--B--></s:Body></s:Envelope>");

// The two highest values are reserved as signals to waitForResult; smaller ones are taken as
// milliseconds.
const unsigned kDefaultTimeout = 0xFFFFFFFEu;
const unsigned kNoTimeLimit = 0xFFFFFFFFu;

std::atomic<unsigned> s_defaultTimeoutMs { 5000 };

} // namespace

unsigned OnvifGenericInterfacePrivate::defaultTimeoutMs()
{
    return s_defaultTimeoutMs;
}

void OnvifGenericInterfacePrivate::setDefaultTimeoutMs(unsigned milliseconds)
{
    s_defaultTimeoutMs = milliseconds;
}

// Common entry check of waitForResult, getRequestResult and fireAndForget. The iterator may be
// used just when the result is ONVIF_RESULT_PENDING; any other result is the caller's final
// answer. A transaction still marked pending whose entry was withdrawn, for example after a
// timeout, gives ONVIF_RESULT_NO_SUCH_REQUEST.
int OnvifGenericInterfacePrivate::pendingEntry(
    bool interfaceValid, const OnvifSoapTransaction* t, QHash<int, SoapWorkItem>::iterator* entry)
{
    if (!interfaceValid)
        return ONVIF_RESULT_INVALID_INTERFACE;
    if (!t || !t->sent)
        return ONVIF_RESULT_NO_SUCH_REQUEST;
    // An evaluated transaction keeps its result; its entry is gone by then.
    if (t->state != ONVIF_RESULT_PENDING)
        return t->state;
    *entry = workItems.find(t->requestId);
    return *entry == workItems.end() ? ONVIF_RESULT_NO_SUCH_REQUEST : ONVIF_RESULT_PENDING;
}

void OnvifGenericInterfacePrivate::dispose(OnvifSoapWorker* worker)
{
    // This worker is in the middle of its finished signal, and deleting it now would destroy the
    // sender under its own call. It is disconnected and left to the event loop instead.
    if (worker == emittingWorker) {
        worker->disconnect();
        worker->deleteLater();
        emittingWorker = nullptr;
        return;
    }
    delete worker;
}

OnvifGenericInterface::OnvifGenericInterface(const QUrl& endpoint, bool replaceServiceHosts, const QString& user,
    const QString& password, unsigned timeout)
    : d(std::make_unique<OnvifGenericInterfacePrivate>())
{
    // Not stored here; initService sets the timeout together with the validity, the handler and
    // the version.
    Q_UNUSED(timeout);
    d->serviceEndpoint = endpoint;
    d->replaceServiceHosts = replaceServiceHosts;
    d->user = user;
    d->password = password;
}

OnvifGenericInterface::~OnvifGenericInterface()
{
    // Withdraws what is still in flight: nothing would ever read or delete these workers.
    for (const SoapWorkItem& item : qAsConst(d->workItems))
        d->dispose(item.worker);
}

bool OnvifGenericInterface::isValid() const
{
    return d->valid;
}

bool OnvifGenericInterface::createRequest(
    OnvifSoapTransaction* t, const QString& ns, const QString& operation, bool hasParams)
{
    if (!t || ns.isEmpty() || operation.isEmpty())
        return false;
    // A transaction can be used again: what an earlier request left in it is reset before the new
    // one is built.
    resetResponseQueryContext(t);
    t->sent = false;
    t->state = ONVIF_RESULT_CREATED;
    t->response.clear();
    t->params.clear();
    // For Renew with parameters this gives a Renew element with the body mark inside, where the
    // parameters go later. Without parameters the element is closed at once and holds no mark.
    // Passing all the texts to one arg call keeps a percent sign in one of them from being
    // replaced by the next.
    const QString element = hasParams ? QStringLiteral("<%1 xmlns=\"%3\">%2</%1>").arg(operation, kBodyMark, ns)
                                      : QStringLiteral("<%1 xmlns=\"%2\"/>").arg(operation, ns);
    t->request = kEnvelope;
    t->request.replace(kBodyMark, element);
    t->soapAction = ns + QLatin1Char('/') + operation;
    return true;
}

bool OnvifGenericInterface::addRequestParam(OnvifSoapTransaction* t, const QString& name, const ODT_Base& value)
{
    // Once sent, the request text is final, so a late parameter is refused instead of being
    // silently left out.
    if (!t || t->sent || name.isEmpty())
        return false;
    t->params.append(qMakePair(name, value));
    return true;
}

bool OnvifGenericInterface::_buildParamList(OnvifSoapTransaction* t)
{
    if (!t || t->sent)
        return false;
    QString text;
    for (const QPair<QString, ODT_Base>& param : qAsConst(t->params))
        text += param.second.toSoapString(param.first);
    // Emptied so that a second run does not write the same parameters twice. They appear in the
    // body in the order they were added.
    t->params.clear();
    // A request created without parameters has no placeholder: its parameters are dropped.
    t->request.replace(kBodyMark, text + kBodyMark);
    return true;
}

int OnvifGenericInterface::sendRequest(OnvifSoapTransaction* t, bool resend, OnvifAuthMode mode)
{
    if (!isValid())
        return ONVIF_RESULT_INVALID_INTERFACE;
    if (!t || (t->sent && !resend))
        return ONVIF_RESULT_NO_SUCH_REQUEST;
    // A resend has to look unsent again, because _buildParamList refuses a sent transaction. If
    // building fails, it stays unsent.
    t->sent = false;
    // Parameters and security header need the placeholders, so both steps come before the removal
    // below.
    if (!_buildParamList(t) || (mode != ONVIF_AUTH_NONE && !_createWsSecurityBlob(t)))
        return ONVIF_RESULT_BUILD_FAILED;
    t->request.remove(kBodyMark);
    t->request.remove(kHeaderMark);
    // Matches only after the header mark is gone: a request without header entries then carries no
    // Header element at all.
    t->request.remove(QStringLiteral("<s:Header></s:Header>"));

    qCDebug(lcOnvif).noquote() << QStringLiteral("OnvifGenericInterface::sendRequest(): new SoapWorker with endpoint '%1'")
                                      .arg(OnvifLogText::url(d->serviceEndpoint));
    // Empty strings go to the worker while credentials are withheld; the stored ones stay
    // untouched for later requests.
    const QString user = d->credentialsWithheld ? QString() : d->user;
    const QString password = d->credentialsWithheld ? QString() : d->password;
    auto* worker = new OnvifSoapWorker(d->serviceEndpoint, t->soapAction, t->request, user, password,
        property("HttpClientDefaultConnectionClose").toBool());
    connect(worker, &OnvifSoapWorker::workerFinished, this, &OnvifGenericInterface::slotWorkerFinished);
    t->requestId = worker->getRequestId();
    t->state = ONVIF_RESULT_PENDING;
    t->sent = true;
    SoapWorkItem& item = d->workItems[t->requestId];
    // Only after the ids wrapped can an entry of the same id still be here.
    if (item.worker)
        d->dispose(item.worker);
    item = SoapWorkItem();
    item.worker = worker;
    item.transaction = t;
    // Started last, when the entry is complete, so that slotWorkerFinished can find it. The
    // returned "pending" just says that the request is under way.
    worker->start();
    return ONVIF_RESULT_PENDING;
}

int OnvifGenericInterface::waitForResult(OnvifSoapTransaction* t, unsigned timeoutMs)
{
    QHash<int, SoapWorkItem>::iterator it;
    const int found = d->pendingEntry(isValid(), t, &it);
    if (found != ONVIF_RESULT_PENDING)
        return found;
    // A request that is waited for must keep its worker until the answer is read, so it is
    // protected from slotWorkerFinished and from a newer fireAndForget.
    it->fireAndForget = false;
    OnvifSoapWorker* worker = it->worker;
    if (worker->isRunning()) {
        // With the initial default, kDefaultTimeout becomes 5000 and kNoTimeLimit becomes
        // ULONG_MAX, while 3000 is passed on as 3000.
        const unsigned long milliseconds = timeoutMs == kDefaultTimeout ? OnvifGenericInterfacePrivate::defaultTimeoutMs()
            : timeoutMs == kNoTimeLimit                                 ? ULONG_MAX
                                                                        : timeoutMs;
        if (!worker->wait(milliseconds)) {
            // Withdrawn: a late answer finds no request and is dropped.
            d->workItems.erase(it);
            d->dispose(worker);
            // The caller sees "pending" as the sign of a timeout. Asking again for this
            // transaction gives ONVIF_RESULT_NO_SUCH_REQUEST, since its entry is gone.
            return ONVIF_RESULT_PENDING;
        }
    }
    return getRequestResult(t);
}

int OnvifGenericInterface::getRequestResult(OnvifSoapTransaction* t)
{
    QHash<int, SoapWorkItem>::iterator it;
    const int found = d->pendingEntry(isValid(), t, &it);
    if (found != ONVIF_RESULT_PENDING)
        return found;
    OnvifSoapWorker* worker = it->worker;
    // Does not block: a caller may poll, and the entry stays until the worker has ended.
    if (worker->isRunning())
        return ONVIF_RESULT_PENDING;

    const OnvifSoapResponseData data = worker->getRequestReponse();
    t->localAddress = data.localAddress;
    t->peerAddress = data.peerAddress;
    t->statusCode = data.statusCode;
    t->response = data.response;
    // Checked before the status, so such an answer fails even with status 200, and its text is
    // dropped before any query can parse it.
    if (OnvifSoapText::holdsDocumentType(t->response)) {
        t->response.clear();
        t->state = ONVIF_RESULT_HTTP_ERROR;
        qCCritical(lcOnvif).noquote()
            << QStringLiteral("OnvifGenericInterface::GetRequestResult(%1): malformed answer: it holds a document type "
                              "declaration")
                   .arg(getServiceEndpointStringNoUC(d->serviceEndpoint));
    } else if (data.statusCode == 200) {
        t->state = ONVIF_RESULT_OK;
    } else {
        // The state leaves "pending" first: the fault queries refuse a pending transaction.
        t->state = ONVIF_RESULT_HTTP_ERROR;
        QString fault;
        // The reason text is preferred, then the subcode, then a fixed text for answers without a
        // usable fault.
        if (!getResponseValue(t, QStringLiteral("//Fault/Reason/Text"), &fault)) {
            // A SOAP 1.2 fault keeps its Subcode inside Code; a Subcode right below Fault is
            // found as well.
            if (getResponseValue(t, QStringLiteral("//Fault//Subcode/Value"), &fault))
                fault.prepend(QStringLiteral("SOAP-FAULT="));
            else
                fault = QStringLiteral("No SOAP-Fault available...");
        }
        // The fault text decides, not the HTTP status: a subcode ending in NotAuthorized contains
        // "auth" and gives ONVIF_RESULT_AUTH_FAULT, while a 401 without a fault stays
        // ONVIF_RESULT_HTTP_ERROR. Neither the prefix nor the fixed text above contains "auth".
        if (fault.contains(QLatin1String("auth"), Qt::CaseInsensitive))
            t->state = ONVIF_RESULT_AUTH_FAULT;
        qCCritical(lcOnvif).noquote() << QStringLiteral("OnvifGenericInterface::GetRequestResult(%1): HTTP-ERROR %2  ==>  '%3'")
                                             .arg(getServiceEndpointStringNoUC(d->serviceEndpoint))
                                             .arg(data.statusCode)
                                             .arg(fault);
    }
    // The state is final by now, so later calls get it from the transaction and no longer need the
    // entry.
    d->workItems.erase(it);
    d->dispose(worker);
    return t->state;
}

int OnvifGenericInterface::fireAndForget(OnvifSoapTransaction* t, bool replaceable)
{
    QHash<int, SoapWorkItem>::iterator it;
    const int found = d->pendingEntry(isValid(), t, &it);
    if (found != ONVIF_RESULT_PENDING)
        return found;

    // A newer move replaces an older one still under way: withdrawn, running or not.
    for (auto it = d->workItems.begin(); it != d->workItems.end();) {
        // Both flags are needed: a request someone has waited for since has lost the first one and
        // is left alone.
        if (it->fireAndForget && it->replaceable) {
            d->dispose(it->worker);
            it = d->workItems.erase(it);
        } else {
            ++it;
        }
    }
    // Looked up again because the loop may have erased entries, this request's own included, and
    // the earlier iterator can no longer be relied on.
    it = d->workItems.find(t->requestId);
    if (it == d->workItems.end())
        return ONVIF_RESULT_OK; // a second call for the same request withdrew it
    it->fireAndForget = true;
    it->replaceable = replaceable;
    // The finished signal comes once. If it has already been handled, no later slot call would
    // delete the worker, so that happens below.
    if (!it->finishedSeen)
        return ONVIF_RESULT_OK; // deleted when its finished signal arrives
    OnvifSoapWorker* worker = it->worker;
    d->workItems.erase(it);
    d->dispose(worker);
    return ONVIF_RESULT_OK;
}

void OnvifGenericInterface::slotWorkerFinished(int id)
{
    auto it = d->workItems.find(id);
    // Already evaluated or withdrawn: there is nothing to announce.
    if (it == d->workItems.end())
        return;
    OnvifSoapWorker* worker = it->worker;
    it->finishedSeen = true;
    if (it->fireAndForget) {
        // Still inside the worker's own signal: deleted through the event loop.
        worker->disconnect();
        worker->deleteLater();
        d->workItems.erase(it);
        emit workerFinished(id);
        return;
    }
    // A receiver that evaluates the request now deletes its worker through the event loop.
    d->emittingWorker = worker;
    emit workerFinished(id);
    // The iterator is not used after the signal, since a receiver may have erased the entry. The
    // comparison leaves the mark alone if dispose cleared it or another worker's signal replaced
    // it meanwhile.
    if (d->emittingWorker == worker)
        d->emittingWorker = nullptr;
}

void OnvifGenericInterface::cancelAllPendingRequests()
{
    OnvifSoapWorker::cancelAllPendingRequests();
}

void OnvifGenericInterface::setServiceEndpoint(const QUrl& endpoint)
{
    // Affects requests sent from now on; a worker already created was given its endpoint at
    // construction.
    d->serviceEndpoint = endpoint;
}

void OnvifGenericInterface::setCredentialsWithheld(bool withheld)
{
    // Stays in force until it is switched back, so a caller has to reset it after the request it
    // was meant for.
    d->credentialsWithheld = withheld;
}

QUrl OnvifGenericInterface::getServiceEndpoint() const
{
    return d->serviceEndpoint;
}

QUrl OnvifGenericInterface::getModifiedServiceEndpoint(const QUrl& address) const
{
    if (!d->replaceServiceHosts)
        return address;
    QUrl modified = address;
    // Just the host is exchanged; scheme, port and path stay as the address gave them. Reading and
    // setting the host both in decoded form keeps it from being decoded twice.
    modified.setHost(d->serviceEndpoint.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    return modified;
}

QString OnvifGenericInterface::getServiceEndpointStringNoUC(const QUrl& address) const
{
    return OnvifLogText::url(getModifiedServiceEndpoint(address));
}

QString OnvifGenericInterface::getAuthUser() const
{
    return d->user;
}

QString OnvifGenericInterface::getAuthPassword() const
{
    return d->password;
}

bool OnvifGenericInterface::isDateTimeHandlerValid() const
{
    // Without a handler the answer is false, so callers need no null check of their own.
    return d->dateTimeHandler && d->dateTimeHandler->isValid();
}

void OnvifGenericInterface::setServiceVersion(int version)
{
    d->serviceVersion = version;
}

int OnvifGenericInterface::serviceVersion() const
{
    return d->serviceVersion;
}

void OnvifGenericInterface::setTimeout(unsigned timeoutMs)
{
    d->timeout = timeoutMs;
}

unsigned OnvifGenericInterface::timeout() const
{
    return d->timeout;
}

void OnvifGenericInterface::setValid(bool valid)
{
    d->valid = valid;
}

void OnvifGenericInterface::setDateTimeHandler(OnvifDateTimeHandler* handler)
{
    d->dateTimeHandler = handler;
}

OnvifDateTimeHandler* OnvifGenericInterface::dateTimeHandler() const
{
    return d->dateTimeHandler;
}

void OnvifGenericInterface::initService(OnvifDateTimeHandler* handler, unsigned timeoutMs, int version)
{
    // Derived constructors send requests right after this call, and sendRequest refuses an invalid
    // interface. One that then fails its first request withdraws the validity itself.
    setValid(true);
    setDateTimeHandler(handler);
    setTimeout(timeoutMs);
    setServiceVersion(version);
}
