#include "OnvifDeviceManagementInterface.h"

#include "OnvifDeviceManagementInterface_p.h"
#include "OnvifLogText_p.h"
#include "OnvifServiceCall_p.h"
#include "OnvifLog_p.h"
#include "OnvifUrl.h"
#include "OnvifWsSecurity_p.h"

namespace {

const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const qint64 kFreshSeconds = 3600;

std::atomic<OnvifDeviceManagementInterfacePrivate::UtcClock> s_utcClock { nullptr };

// Services of the map besides Device and IO: where the address is, which namespaces decide the
// version (the version-10 one is searched first), and the version when neither is named.
struct CapabilityRow
{
    const char* key;
    const char* query;
    const char* ns10;
    const char* ns20;
    int defaultVersion;
};

const CapabilityRow kCapabilityRows[] = {
    { "Media", "./Media/XAddr", "http://www.onvif.org/ver10/media/wsdl", "http://www.onvif.org/ver20/media/wsdl", 10 },
    { "PTZ", "./PTZ/XAddr", "http://www.onvif.org/ver10/ptz/wsdl", "http://www.onvif.org/ver20/ptz/wsdl", 20 },
    { "Imaging", "./Imaging/XAddr", "http://www.onvif.org/ver10/imaging/wsdl",
        "http://www.onvif.org/ver20/imaging/wsdl", 10 },
    { "Events", "./Events/XAddr", nullptr, nullptr, 10 },
};

// The address operations: the map key each answers and its name in log lines.
struct ServiceUrlRow
{
    const char* key;
    const char* operation;
};

enum ServiceUrlIndex { MediaUrl, PtzUrl, ImagingUrl, IOUrl, EventUrl };

const ServiceUrlRow kServiceUrlRows[] = {
    { "Media", "getMediaUrl" },
    { "PTZ", "getPtzUrl" },
    { "Imaging", "getImagingUrl" },
    { "IO", "getIOUrl" },
    { "Events", "getEventUrl" },
};

int versionIn(const QString& response, const CapabilityRow& row)
{
    if (row.ns10 && response.contains(QLatin1String(row.ns10)))
        return 10;
    if (row.ns20 && response.contains(QLatin1String(row.ns20)))
        return 20;
    return row.defaultVersion;
}

const char kClass[] = "OnvifDeviceManagementInterface";

void logFailure(const OnvifGenericInterface& interface, const char* operation, const QString& text)
{
    OnvifServiceCall::logFailure(interface, kClass, operation, text);
}

int exchange(OnvifGenericInterface& sender, OnvifSoapTransaction* t, OnvifAuthMode mode, unsigned timeout,
    const char* operation, const char* failureText)
{
    return OnvifServiceCall::exchange(sender, t, mode, timeout, kClass, operation, failureText);
}

// Sends the time request from the calling thread: the interface's own requests belong to the
// thread that owns it, while a measurement may be asked for by any service interface's thread.
class TimeRequestSender : public OnvifGenericInterface
{
public:
    TimeRequestSender(const OnvifGenericInterface& owner, OnvifDateTimeHandler* handler)
        : OnvifGenericInterface(owner.getServiceEndpoint(), false, owner.getAuthUser(), owner.getAuthPassword(), 0)
    {
        setValid(true);
        setDateTimeHandler(handler);
        setProperty("HttpClientDefaultConnectionClose", owner.property("HttpClientDefaultConnectionClose"));
    }
};

// Marks the calling thread as the one measuring, for as long as it holds the lock.
class SyncThreadMark
{
public:
    explicit SyncThreadMark(std::atomic<Qt::HANDLE>& mark)
        : m_mark(mark)
    {
        m_mark = QThread::currentThreadId();
    }
    ~SyncThreadMark() { m_mark = nullptr; }

private:
    std::atomic<Qt::HANDLE>& m_mark;
};

} // namespace

QDateTime OnvifDeviceManagementInterfacePrivate::utcNow()
{
    const UtcClock clock = s_utcClock;
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

void OnvifDeviceManagementInterfacePrivate::setUtcClock(UtcClock clock)
{
    s_utcClock = clock;
}

namespace {
thread_local bool t_storedOffsetOnly = false;
} // namespace

void OnvifDeviceManagementInterfacePrivate::setStoredOffsetOnly(bool on)
{
    t_storedOffsetOnly = on;
}

bool OnvifDeviceManagementInterfacePrivate::storedOffsetOnly()
{
    return t_storedOffsetOnly;
}

int OnvifDeviceManagementInterfacePrivate::systemTime(
    OnvifGenericInterface& sender, OnvifAuthMode mode, QDateTime* time, QString* timeZone, unsigned timeout)
{
    const char* operation = "getSystemTime";
    OnvifSoapTransaction t;
    if (!sender.createRequest(&t, kDeviceNs, QStringLiteral("GetSystemDateAndTime"), false)) {
        logFailure(sender, operation, QStringLiteral("Creating request transaction failed!"));
        return ONVIF_RESULT_HTTP_ERROR;
    }
    const int code = exchange(sender, &t, mode, timeout, operation, "Not supported by device!");
    if (code != ONVIF_RESULT_OK)
        return code;

    QString node;
    sender.getResponseNode(&t, QStringLiteral("//GetSystemDateAndTimeResponse/SystemDateAndTime"), &node);
    if (timeZone)
        sender.getResponseSubNodeValue(&t, QStringLiteral("./TimeZone/TZ"), timeZone);
    if (!time)
        return ONVIF_RESULT_OK;

    static const char* const fields[] = { "Hour", "Minute", "Second", "Year", "Month", "Day" };
    int values[6] = {};
    for (int i = 0; i < 6; ++i) {
        QString text;
        if (!sender.getResponseSubNodeValue(&t, QStringLiteral("./UTCDateTime//") + QLatin1String(fields[i]), &text)) {
            qCDebug(lcOnvif) << "OnvifDeviceManagementInterface::getSystemTime: Error parsing date/time information "
                                "from response!";
            return ONVIF_RESULT_OK;
        }
        // Not a number gives 0, so an invalid date or time, and so an invalid camera time.
        values[i] = text.toInt(nullptr, 10);
    }
    *time = QDateTime(QDate(values[3], values[4], values[5]), QTime(values[0], values[1], values[2], 0), Qt::UTC);
    qCDebug(lcOnvif).noquote() << QStringLiteral("OnvifDeviceManagementInterface::getSystemTime: Timestamp: %1")
                                      .arg(OnvifWsSecurity::createdText(*time));
    return ONVIF_RESULT_OK;
}

OnvifDeviceManagementInterface::OnvifDeviceManagementInterface(const QUrl& deviceUrl, bool replaceServiceHosts,
    const QString& user, const QString& password, unsigned timeout)
    : OnvifGenericInterface(deviceUrl, replaceServiceHosts, user, password, timeout)
    , d(std::make_unique<OnvifDeviceManagementInterfacePrivate>())
{
    setTimeout(timeout);
    setValid(true);
    // Cameras that refuse the time request without a token get one; the choice is kept.
    if (!syncDeviceTime(true, timeout)) {
        d->timeRequestAuth = true;
        if (!syncDeviceTime(true, timeout)) {
            setValid(false);
            return;
        }
    }
    setDateTimeHandler(this);
    OnvifServiceMap services;
    if (getServices(&services, true, timeout) != ONVIF_RESULT_OK || services.isEmpty())
        setValid(false);
}

OnvifDeviceManagementInterface::~OnvifDeviceManagementInterface() = default;

bool OnvifDeviceManagementInterface::isValid() const
{
    return OnvifGenericInterface::isValid();
}

bool OnvifDeviceManagementInterface::syncDeviceTime(bool force, unsigned timeout)
{
    QMutexLocker locker(&d->syncMutex);
    const SyncThreadMark mark(d->syncThread);
    if (!isValid())
        return false;
    if (!force && d->lastSync.isValid()
        && OnvifDeviceManagementInterfacePrivate::utcNow().addSecs(-kFreshSeconds) < d->lastSync)
        return true;

    TimeRequestSender sender(*this, dateTimeHandler());
    QDateTime cameraTime;
    const int code = OnvifDeviceManagementInterfacePrivate::systemTime(sender,
        d->timeRequestAuth ? ONVIF_AUTH_USERNAME_TOKEN : ONVIF_AUTH_NONE, &cameraTime, nullptr, timeout);
    // No answer in time is a failed measurement too: an offset of 0 would make a skewed camera
    // refuse every secured request until the next hour.
    if (code != ONVIF_RESULT_OK)
        return false;
    // An answer without readable date fields leaves the camera time invalid: offset 0. The offset
    // is taken on the clock that the WS-Security header reads; the age on the injectable one.
    d->offsetMs = QDateTime::currentDateTimeUtc().msecsTo(cameraTime);
    d->lastSync = OnvifDeviceManagementInterfacePrivate::utcNow();
    return true;
}

qint64 OnvifDeviceManagementInterface::getDeviceTimeDiffMSecs(bool force, unsigned timeout)
{
    // The header of the time request that this thread is sending under the lock, or a thread that
    // must not wait for the camera.
    if (d->syncThread == QThread::currentThreadId() || OnvifDeviceManagementInterfacePrivate::storedOffsetOnly())
        return d->offsetMs;
    return syncDeviceTime(force, timeout) ? d->offsetMs.load() : 0;
}

int OnvifDeviceManagementInterface::getSystemTime(QDateTime* time, QString* timeZone, unsigned timeout)
{
    return OnvifDeviceManagementInterfacePrivate::systemTime(
        *this, d->timeRequestAuth ? ONVIF_AUTH_USERNAME_TOKEN : ONVIF_AUTH_NONE, time, timeZone, timeout);
}

int OnvifDeviceManagementInterface::_requestCapabilities(OnvifServiceMap* serviceList, bool force, unsigned timeout)
{
    const char* operation = "_requestCapabilities";
    OnvifSoapTransaction& t = d->capabilitiesTransaction;
    if (force)
        t.sent = false;
    // A non-forced call after a success answers from the map; after a failure it resends.
    if (!t.sent || t.state != ONVIF_RESULT_OK) {
        if (!t.sent && !createRequest(&t, kDeviceNs, QStringLiteral("GetCapabilities"), false)) {
            logFailure(*this, operation, QStringLiteral("Creating request transaction failed!"));
            return ONVIF_RESULT_HTTP_ERROR;
        }
        const int code = exchange(*this, &t, ONVIF_AUTH_USERNAME_TOKEN, timeout, operation, "Invalid ONVIF device!");
        if (code != ONVIF_RESULT_OK)
            return code;
        QString node;
        if (!getResponseNode(&t, QStringLiteral("//GetCapabilitiesResponse/Capabilities"), &node)) {
            logFailure(*this, operation, QStringLiteral("missing response node GetCapabilitiesResponse/Capabilities!"));
            return ONVIF_RESULT_OK;
        }
        if (force) {
            d->services.clear();
            const auto insert = [this](const char* key, const QString& address, int version) {
                d->services.insert(QLatin1String(key),
                    OnvifServiceInfo { getModifiedServiceEndpoint(parseUrlFromString(address)), version });
            };
            QString address;
            if (getResponseSubNodeValue(&t, QStringLiteral("./Device/XAddr"), &address)) {
                insert("Device", address, 10);
                QString io;
                if (getResponseSubNodeValue(&t, QStringLiteral("./Device/IO"), &io))
                    insert("IO", address, 10);
            }
            for (const CapabilityRow& row : kCapabilityRows)
                if (getResponseSubNodeValue(&t, QLatin1String(row.query), &address))
                    insert(row.key, address, versionIn(t.response, row));
        }
    }
    if (serviceList && !serviceList->isSharedWith(d->services))
        *serviceList = d->services;
    return ONVIF_RESULT_OK;
}

int OnvifDeviceManagementInterface::getServices(OnvifServiceMap* serviceList, bool force, unsigned timeout)
{
    const char* operation = "getServices";
    if (!serviceList) {
        qCCritical(lcOnvif) << "OnvifDeviceManagementInterface::getServices: Invalid param 'serviceList'!";
        return ONVIF_RESULT_HTTP_ERROR;
    }
    if (_requestCapabilities(serviceList, force, timeout) == ONVIF_RESULT_OK)
        return ONVIF_RESULT_OK;

    // The GetServices answer is not read: it only tells a device that answers it from none.
    OnvifSoapTransaction& t = d->servicesTransaction;
    if (force)
        t.sent = false;
    if (!t.sent
        && (!createRequest(&t, kDeviceNs, QStringLiteral("GetServices"), true)
            || !addRequestParam(&t, QStringLiteral("IncludeCapability"),
                ODT_Base::createNewType(QStringLiteral("boolean"), QStringLiteral("false"))))) {
        logFailure(*this, operation, QStringLiteral("Creating request transaction failed!"));
        return ONVIF_RESULT_HTTP_ERROR;
    }
    if (t.state == ONVIF_RESULT_OK)
        return ONVIF_RESULT_OK;
    return exchange(*this, &t, ONVIF_AUTH_USERNAME_TOKEN, timeout, operation, "Invalid ONVIF device!");
}

int OnvifDeviceManagementInterface::serviceUrl(int row, QUrl* url, bool force, unsigned timeout)
{
    OnvifServiceMap services;
    const int code = getServices(&services, force, timeout);
    if (code != ONVIF_RESULT_OK)
        return code;
    const ServiceUrlRow& entry = kServiceUrlRows[row];
    const auto found = services.constFind(QLatin1String(entry.key));
    if (found == services.constEnd())
        return ONVIF_RESULT_SERVICE_NOT_OFFERED;
    if (url)
        *url = found->url;
    // Without user info: an address from the camera may carry a password.
    qCDebug(lcOnvif).noquote() << QStringLiteral("OnvifDeviceManagementInterface::%1(): url '%2', main service url '%3'")
                                      .arg(QLatin1String(entry.operation), OnvifLogText::url(found->url),
                                          getServiceEndpointStringNoUC(getServiceEndpoint()));
    return ONVIF_RESULT_OK;
}

int OnvifDeviceManagementInterface::getMediaUrl(QUrl* url, bool force, unsigned timeout)
{
    return serviceUrl(MediaUrl, url, force, timeout);
}

int OnvifDeviceManagementInterface::getPtzUrl(QUrl* url, bool force, unsigned timeout)
{
    return serviceUrl(PtzUrl, url, force, timeout);
}

int OnvifDeviceManagementInterface::getImagingUrl(QUrl* url, bool force, unsigned timeout)
{
    return serviceUrl(ImagingUrl, url, force, timeout);
}

int OnvifDeviceManagementInterface::getIOUrl(QUrl* url, bool force, unsigned timeout)
{
    return serviceUrl(IOUrl, url, force, timeout);
}

int OnvifDeviceManagementInterface::getEventUrl(QUrl* url, bool force, unsigned timeout)
{
    return serviceUrl(EventUrl, url, force, timeout);
}
