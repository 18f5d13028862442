/*
 * Keeps one event subscription with a camera alive and passes its events on to the application. A
 * create or subscribe call ends the old subscription, sends the request, stores the returned
 * address and reference parameters, starts the renewal timer and registers with the dispatcher.
 * Renew and Unsubscribe later go to that stored address, with the service endpoint switched for
 * the length of the call. The dispatcher reports back through eventReceived and eventError, whose
 * signals are queued to this object's thread. The renewal interval and the termination duration
 * are process-wide and may be read from several threads.
 */
#include "OnvifEventInterface.h"

#include "OnvifDateTimeHandler.h"
#include "OnvifEventDispatcher_p.h"
#include "OnvifEventTiming_p.h"
#include "OnvifLogText_p.h"
#include "OnvifLog_p.h"
#include "OnvifServiceCall_p.h"
#include "OnvifSoapText_p.h"
#include "OnvifUrl.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <atomic>

namespace {

const char kClass[] = "OnvifEventInterface";
const char kRequestFailed[] = "Request failed!";
// waitForResult reads this value as "use the process-wide default", not as a number of
// milliseconds.
const unsigned kDefaultTimeout = 0xFFFFFFFEu;
const QString kNotificationNs = QStringLiteral("http://docs.oasis-open.org/wsn/b-2");

std::atomic<int> s_renewIntervalMs { 15000 };
// Guards s_termination, because a QString, unlike the interval above, cannot be read and assigned
// atomically.
QMutex s_terminationMutex;
QString s_termination = QStringLiteral("PT20S");

// Every top-level element of the reference parameters gets a:IsReferenceParameter="true", as the
// addressing rules want of header copies. The children need not form one document: each is kept.
QString markReferenceParameters(const QString& xml, const char* parameterText)
{
    // The wrapper element gives the parser the single root it needs when several parameters stand
    // side by side. It is depth 1 and is not copied. Empty input leaves just the wrapper and gives
    // an empty result.
    QXmlStreamReader reader(QStringLiteral("<r>") + xml + QStringLiteral("</r>"));
    // The prefixes are declared on the reply's outer elements, not here: copy them as they are.
    reader.setNamespaceProcessing(false);
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1)
                break;
            writer.writeStartElement(reader.qualifiedName().toString());
            {
                // Declarations come as declarations or as plain attributes: each written once.
                QSet<QString> written;
                // Repeating an attribute name would make the element malformed, so the first value
                // of a name wins.
                const auto write = [&](const QString& name, const QString& value) {
                    if (!written.contains(name)) {
                        written.insert(name);
                        writer.writeAttribute(name, value);
                    }
                };
                for (const QXmlStreamNamespaceDeclaration& ns : reader.namespaceDeclarations())
                    write(ns.prefix().isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + ns.prefix(),
                        ns.namespaceUri().toString());
                for (const QXmlStreamAttribute& attribute : reader.attributes())
                    write(attribute.qualifiedName().toString(), attribute.value().toString());
            }
            // Depth 2 is a top-level parameter. With an element Id holding a child Part, Id is met
            // at depth 2 and gets the mark, while Part at depth 3 is copied without it. The
            // attribute has to be written before any text or child, since the writer closes the
            // start tag then. The prefix a is bound by the request envelope.
            if (depth == 2) {
                qCDebug(lcOnvif).noquote() << QLatin1String(parameterText) + reader.qualifiedName().toString();
                writer.writeAttribute(QStringLiteral("a:IsReferenceParameter"), QStringLiteral("true"));
            }
            break;
        case QXmlStreamReader::EndElement:
            // The test uses the depth before the decrement: a parameter closing at 2 is written,
            // the wrapper closing at 1 is just counted down to 0.
            if (depth-- > 1)
                writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            // Text directly inside the wrapper, such as line breaks between the parameters, is
            // dropped. Other text is escaped again by the writer.
            if (depth > 1)
                writer.writeCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    // Unparsable input gives an empty string instead of a half-copied fragment that would break
    // the header it is put into.
    if (reader.hasError())
        return QString();
    // Auto-formatting can put line breaks around the elements; the outer ones are cut off.
    return out.trimmed();
}

} // namespace

namespace OnvifEventTiming {

int renewIntervalMs()
{
    // Read when a timer is started, so a changed interval leaves a running timer as it is.
    return s_renewIntervalMs;
}

void setRenewIntervalMs(int milliseconds)
{
    s_renewIntervalMs = milliseconds;
}

QString termination()
{
    QMutexLocker lock(&s_terminationMutex);
    return s_termination;
}

void setTermination(const QString& duration)
{
    QMutexLocker lock(&s_terminationMutex);
    s_termination = duration;
}

int terminationMs()
{
    // Six digits at most keep the product within an int: 999999 * 1000 is 999999000. "PT20S" gives
    // 20000, and so does "PT1M", through the fallback for other forms.
    static const QRegularExpression seconds(QStringLiteral("^PT(\\d{1,6})S$"));
    const QRegularExpressionMatch match = seconds.match(termination());
    return match.hasMatch() ? match.captured(1).toInt() * 1000 : 20000;
}

} // namespace OnvifEventTiming

OnvifEventInterface::OnvifEventInterface(const QUrl& eventUrl, bool replaceServiceHosts,
    OnvifDateTimeHandler* dateTimeHandler, const QString& user, const QString& password, unsigned timeout, int version)
    : OnvifGenericInterface(eventUrl, replaceServiceHosts, user, password, timeout)
{
    // Has to come before the first request, because sendRequest refuses an interface that is not
    // valid.
    initService(dateTimeHandler, timeout, version);
    m_serviceNamespace = OnvifServiceCall::versionNamespace(10, "events");
    // Blocks the constructor until the camera has answered or the wait has ended. After a failure
    // the object exists but is invalid, so its later requests are refused.
    if (getServiceCapabilities(timeout) != ONVIF_RESULT_OK)
        setValid(false);
    // The queued type is stated explicitly, so the slots run from the event loop even when the
    // signal is emitted in this object's own thread.
    connect(this, &OnvifEventInterface::onEventReceived, this, &OnvifEventInterface::slotEventReceived,
        Qt::QueuedConnection);
    connect(this, &OnvifEventInterface::onEventError, this, &OnvifEventInterface::slotEventError, Qt::QueuedConnection);
}

OnvifEventInterface::~OnvifEventInterface()
{
    unsubscribe();
    // unsubscribe returns early without a subscription address, yet a failed create or subscribe
    // has still registered this object. This second withdrawal covers that case, before the final
    // detach.
    if (OnvifEventDispatcherThread* thread = OnvifEventDispatcherThread::attachedThread(this))
        thread->unsubscribe(this);
    OnvifEventDispatcherThread::detachEventInterface(this);
}

bool OnvifEventInterface::buildRequest(OnvifSoapTransaction* t, const QString& ns, const char* soapOperation,
    const QList<QPair<QString, QString>>& params, const char* logOperation)
{
    // The last argument decides whether the operation element gets a place for parameters; without
    // it they would be dropped when the request is sent. After the first failure the loop below
    // adds nothing more.
    bool built = createRequest(t, ns, QLatin1String(soapOperation), !params.isEmpty());
    for (const auto& param : params)
        built = built && addRequestParam(t, param.first, ODT_Base::createNewType(QString(), param.second));
    if (!built)
        OnvifServiceCall::logFailure(*this, kClass, logOperation, QStringLiteral("Creating request transaction failed!"));
    return built;
}

int OnvifEventInterface::getServiceCapabilities(unsigned timeout)
{
    OnvifSoapTransaction* t = &m_capabilitiesTransaction;
    // Once answered successfully, later calls return from here without network traffic and just
    // restore the two addresses.
    if (t->sent && t->state == ONVIF_RESULT_OK) {
        m_lastLocalAddress = t->localAddress;
        m_lastPeerAddress = t->peerAddress;
        return ONVIF_RESULT_OK;
    }
    // A transaction that is already created or sent is handed to the exchange as it is; building
    // it again would reset its state.
    if (!t->sent && t->state != ONVIF_RESULT_CREATED
        && !buildRequest(t, m_serviceNamespace, "GetEventProperties", {}, "getServiceCapabilities"))
        return ONVIF_RESULT_HTTP_ERROR;
    const int code = OnvifServiceCall::exchange(*this, t, ONVIF_AUTH_USERNAME_TOKEN, timeout, kClass,
        "getServiceCapabilities", kRequestFailed);
    if (code != ONVIF_RESULT_OK)
        return code;
    m_lastLocalAddress = t->localAddress;
    m_lastPeerAddress = t->peerAddress;
    return ONVIF_RESULT_OK;
}

QHostAddress OnvifEventInterface::lastLocalAddress() const { return m_lastLocalAddress; }
QHostAddress OnvifEventInterface::lastPeerAddress() const { return m_lastPeerAddress; }

bool OnvifEventInterface::readSubscriptionReference(OnvifSoapTransaction* t, const char* noIdText,
    const char* parameterText)
{
    // The address is required, since Renew and Unsubscribe are sent to it. It is read straight
    // into the member that those requests use.
    if (!getResponseValue(t, QStringLiteral("//SubscriptionReference/Address"), &m_subscriptionAddress))
        return false;
    QString xml;
    // Reference parameters are optional: when they are missing this is logged, an empty string is
    // stored and the result is still true.
    if (!getResponseNode(t, QStringLiteral("//SubscriptionReference/ReferenceParameters"), &xml)) {
        qCDebug(lcOnvif).noquote() << QString::fromLatin1(noIdText).replace(
            QLatin1String("%s"), getServiceEndpointStringNoUC(getServiceEndpoint()));
        xml.clear();
    }
    m_referenceParameters = markReferenceParameters(xml, parameterText);
    return true;
}

void OnvifEventInterface::startRenewTimer()
{
    // Deleting the old timer first keeps a single one running. The timer has no parent, so this
    // pointer owns it until the next start or unsubscribe.
    delete m_renewTimer;
    m_renewTimer = new QTimer;
    connect(m_renewTimer, &QTimer::timeout, this, &OnvifEventInterface::renewSubscription);
    // With the defaults a renewal goes out after 15 s of the 20 s asked for, which leaves 5 s for
    // the request to get through. Keep the interval below the termination time.
    m_renewTimer->start(OnvifEventTiming::renewIntervalMs());
}

void OnvifEventInterface::registerPullPoint()
{
    OnvifEventDispatcherThread::attachEventInterface(this)->subscribe(
        this, m_subscriptionAddress, m_referenceParameters, ONVIF_AUTH_USERNAME_TOKEN);
}

int OnvifEventInterface::createPullPointSubscription(unsigned timeout)
{
    const char* operation = "createPullPointSubscription";
    // Sends Unsubscribe for a current subscription and clears its address, so a failure below does
    // not leave the old one in use.
    unsubscribe();
    OnvifSoapTransaction t;
    int code = ONVIF_RESULT_HTTP_ERROR;
    if (buildRequest(&t, m_serviceNamespace, "CreatePullPointSubscription",
            { { QStringLiteral("InitialTerminationTime"), OnvifEventTiming::termination() } }, operation)) {
        code = OnvifServiceCall::exchange(*this, &t, ONVIF_AUTH_USERNAME_TOKEN, timeout, kClass, operation, kRequestFailed);
        if (code == ONVIF_RESULT_OK) {
            if (readSubscriptionReference(&t, "OnvifEventInterface::createPullPointSubscription(%s): No SubscriptionId found!",
                    "OnvifEventInterface::createPullPointSubscription: Subscription SubscriptionReference/ReferenceParameter: "))
                startRenewTimer();
            else
                qCDebug(lcOnvif).noquote() << QStringLiteral(
                    "OnvifEventInterface::createPullPointSubscription(%1): No SubscriptionReference/Address found!")
                                                  .arg(getServiceEndpointStringNoUC(getServiceEndpoint()));
        }
    }
    // Before the registration: a first PullMessages may fail at once and asks for the mode.
    m_pullMode = true;
    // Runs after a failure too. An error reported by the dispatcher then leads to slotEventError,
    // which tries to create the pull point again.
    registerPullPoint();
    return code;
}

int OnvifEventInterface::subscribe(const QString& localHost, quint16 port, unsigned timeout)
{
    const char* operation = "Subscribe";
    unsubscribe();
    OnvifEventDispatcherThread* thread = OnvifEventDispatcherThread::attachEventInterface(this);
    // The listener comes first: the notification URL sent to the camera needs the port and the id
    // that this registration yields.
    thread->subscribe(this, port);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(localHost);
    url.setPort(thread->subscriptionPort(this));
    url.setPath(thread->subscriptionId(this));
    m_notificationUrl = url;
    qCDebug(lcOnvif).noquote() << QStringLiteral("OnvifEventInterface::subscribe: notifcation url: ") + url.toString();

    OnvifSoapTransaction t;
    int code = ONVIF_RESULT_HTTP_ERROR;
    // The URL holds the caller's host text: escaped, it stays the element's text.
    const QString consumer = QStringLiteral("<a:Address>") + OnvifSoapText::escaped(url.toString())
        + QStringLiteral("</a:Address>");
    // Subscribe belongs to the notification namespace, unlike CreatePullPointSubscription, which
    // uses the event service's own. The a prefix in the consumer text is bound by the envelope.
    if (buildRequest(&t, kNotificationNs, "Subscribe",
            { { QStringLiteral("ConsumerReference"), consumer },
                { QStringLiteral("InitialTerminationTime"), OnvifEventTiming::termination() } },
            operation)) {
        code = OnvifServiceCall::exchange(*this, &t, ONVIF_AUTH_USERNAME_TOKEN, timeout, kClass, operation, kRequestFailed);
        if (code == ONVIF_RESULT_OK) {
            if (readSubscriptionReference(&t, "OnvifEventInterface::Subscribe: No SubscriptionId found!",
                    "OnvifEventInterface::Subscribe: Subscription ReferenceParameter: "))
                startRenewTimer();
            else
                qCDebug(lcOnvif, "OnvifEventInterface::Subscribe: No SubscriptionReference found!");
        }
    }
    m_pullMode = false;
    // Known only after the reply, so it is handed over separately from the registration above.
    thread->setSubscriptionReference(this, m_notificationUrl.toString(), m_subscriptionAddress, m_referenceParameters);
    return code;
}

QString OnvifEventInterface::getNotificationUrl() const
{
    return m_notificationUrl.toString();
}

bool OnvifEventInterface::isCameraOrigin(const QUrl& address) const
{
    // A missing port counts as the scheme's default, so http without a port equals http with port
    // 80. One default serves both sides because the schemes must be equal anyway. An empty own
    // endpoint matches nothing.
    const auto sameOrigin = [&address](const QUrl& own) {
        const QString scheme = own.scheme().toLower();
        const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
        return !own.isEmpty() && address.scheme().toLower() == scheme
            && address.host(QUrl::FullyDecoded).compare(own.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
            && address.port(defaultPort) == own.port(defaultPort);
    };
    if (sameOrigin(getServiceEndpoint()))
        return true;
    // The device service, where the camera was reached first.
    const auto* device = dynamic_cast<const OnvifGenericInterface*>(dateTimeHandler());
    // The cast gives null when there is no handler or when it is not such an interface; the
    // address then counts as foreign.
    return device && sameOrigin(device->getServiceEndpoint());
}

int OnvifEventInterface::subscriptionManagerRequest(const char* soapOperation,
    const QList<QPair<QString, QString>>& params, const char* logOperation)
{
    // Meanwhile requests and log lines name the subscription manager.
    const QUrl serviceEndpoint = getServiceEndpoint();
    const QUrl manager = parseUrlFromString(m_subscriptionAddress);
    // The address comes from the camera: the credentials go only where the camera itself is.
    const bool foreign = !isCameraOrigin(manager);
    if (foreign)
        qCWarning(lcOnvif).noquote()
            << QStringLiteral("OnvifEventInterface::%1(%2): the subscription address is not the camera's; sent "
                              "without credentials")
                   .arg(QLatin1String(logOperation), OnvifLogText::url(manager));
    // sendRequest takes both the endpoint and the withheld flag from the object. Each path below
    // must therefore reach the two restoring calls, so do not return early in between.
    setServiceEndpoint(manager);
    setCredentialsWithheld(foreign);
    OnvifSoapTransaction t;
    int code = ONVIF_RESULT_HTTP_ERROR;
    if (buildRequest(&t, kNotificationNs, soapOperation, params, logOperation)) {
        // Must follow the build, which starts from a fresh envelope, and precede the exchange,
        // because sendRequest removes the header placeholder.
        OnvifEventHeaders::insert(&t, m_subscriptionAddress, m_referenceParameters);
        code = OnvifServiceCall::exchange(*this, &t, ONVIF_AUTH_USERNAME_TOKEN, kDefaultTimeout, kClass, logOperation,
            kRequestFailed);
    }
    setCredentialsWithheld(false);
    setServiceEndpoint(serviceEndpoint);
    return code;
}

void OnvifEventInterface::unsubscribe()
{
    if (m_subscriptionAddress.isEmpty())
        return;
    // Withdrawn before the camera is told, while the stored mode is still the old one, so that
    // ending the subscription is not taken for an error to recover from.
    if (OnvifEventDispatcherThread* thread = OnvifEventDispatcherThread::attachedThread(this))
        thread->unsubscribe(this);
    // The result is ignored: the local state is cleared either way, and a subscription the camera
    // still holds is no longer renewed.
    subscriptionManagerRequest("Unsubscribe", {}, "Unsubscribe");
    // Clearing waits until here because the request above still needs the address and the
    // reference parameters.
    delete m_renewTimer;
    m_renewTimer = nullptr;
    m_pullMode = false;
    m_notificationUrl.clear();
    m_subscriptionAddress.clear();
    m_referenceParameters.clear();
}

void OnvifEventInterface::renewSubscription()
{
    // A failure is just reported. The timer keeps running, so the next tick tries again unless a
    // receiver ends the subscription.
    if (subscriptionManagerRequest("Renew", { { QStringLiteral("TerminationTime"), OnvifEventTiming::termination() } },
            "Renew")
        != ONVIF_RESULT_OK)
        emit onSubscriptionRenewalFailed();
}

void OnvifEventInterface::eventReceived(QString name, QString value)
{
    // First of two hops: this signal is emitted in the calling dispatcher thread, and the queued
    // slot then emits onEvent in the object's own thread.
    emit onEventReceived(name, value);
}

void OnvifEventInterface::slotEventReceived(QString name, QString value)
{
    emit onEvent(name, value);
}

void OnvifEventInterface::eventError()
{
    // A lost pull point is re-created through the queued slot. A push subscription has no such
    // recovery, so its failure goes straight to the application.
    if (m_pullMode)
        emit onEventError();
    else
        emit onSubscriptionRenewalFailed();
}

void OnvifEventInterface::slotEventError()
{
    const char* operation = "slotEventError";
    // The call was queued, so unsubscribe or a switch to push mode may have happened since; such a
    // late error is dropped.
    if (!m_pullMode)
        return;
    OnvifSoapTransaction t;
    if (!buildRequest(&t, m_serviceNamespace, "CreatePullPointSubscription",
            { { QStringLiteral("InitialTerminationTime"), OnvifEventTiming::termination() } }, operation))
        return;
    if (OnvifServiceCall::exchange(*this, &t, ONVIF_AUTH_USERNAME_TOKEN, kDefaultTimeout, kClass, operation,
            kRequestFailed)
        != ONVIF_RESULT_OK)
        return;
    // Overwrites the stored address without ending the old pull point at the camera. A running
    // renewal timer needs no restart, because each Renew reads the address afresh.
    if (!readSubscriptionReference(&t, "OnvifEventInterface::slotEventError: No SubscriptionId found!",
            "OnvifEventInterface::slotEventError: Subscription SubscriptionReference/ReferenceParameter: ")) {
        qCDebug(lcOnvif, "OnvifEventInterface::Subscribe: No SubscriptionReference/Address found!");
        return;
    }
    registerPullPoint();
}
