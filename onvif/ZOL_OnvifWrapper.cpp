#include "ZOL_OnvifWrapper.h"

#include "OnvifDiscoverWorker_p.h"
#include "OnvifLimits.h"
#include "OnvifLog_p.h"
#include "OnvifUrl.h"
#include "ZOL_OnvifWrapper_p.h"

#include <QRegExp>
#include <QStringList>

namespace {

// The patterns cost about half a microsecond per character, in the facade's thread, on whatever
// any host sends: a full 64 KB datagram took 20 to 35 ms. ProbeMatch replies are 1 to 3 KB.
const int kMaxReplyCharacters = 8192;

const QString kNameScope = QStringLiteral("onvif://www.onvif.org/name/");
const QString kHardwareScope = QStringLiteral("onvif://www.onvif.org/hardware/");

// A reply longer than the patterns should read is dropped with a debug line.
bool tooLong(const QString& reply, const QHostAddress& sender, const char* function)
{
    if (reply.size() <= kMaxReplyCharacters)
        return false;
    qCDebug(lcOnvif).noquote() << QStringLiteral("ZOL_OnvifWrapper::%1: reply of %2 characters from %3 dropped (more "
                                                 "than %4)")
                                      .arg(QLatin1String(function))
                                      .arg(reply.size())
                                      .arg(sender.toString())
                                      .arg(kMaxReplyCharacters);
    return true;
}

// The value that follows a scope prefix: the last one in the text (the leading ".*" is greedy).
QString scopeValue(const QString& text, const QString& prefix, const QString& valueClass)
{
    QRegExp pattern(QStringLiteral(".*\\b") + QRegExp::escape(prefix) + QStringLiteral("\\b(") + valueClass
        + QStringLiteral(")[ <].*"));
    return pattern.exactMatch(text) ? pattern.cap(1) : QString();
}

// The addresses of one XAddrs text that start with scheme (as "http://"): a hostless one takes the
// sender's address; IPv6 hosts are skipped.
void collectAddresses(const QStringList& parts, const QString& scheme, const QHostAddress& sender, QList<QUrl>* out)
{
    for (const QString& part : parts) {
        if (!part.contains(scheme))
            continue;
        QUrl url = parseUrlFromString(part);
        if (url.host(QUrl::FullyDecoded).isEmpty())
            url.setHost(sender.toString(), QUrl::DecodedMode);
        if (url.host().contains(QLatin1Char(':')))
            continue;
        out->append(QUrl(url.toString(), QUrl::TolerantMode));
    }
}

// The first address that is not IPv4 link-local, else the first.
QUrl chooseAddress(const QList<QUrl>& addresses)
{
    for (const QUrl& url : addresses)
        if (!QUrl::toAce(url.host(QUrl::FullyDecoded)).startsWith("169.254"))
            return url;
    return addresses.value(0);
}

} // namespace

ZOL_OnvifWrapper::ZOL_OnvifWrapper(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<ZOL_OnvifWrapperPrivate>())
{
    d->processingTimer.setSingleShot(true);
    d->processingTimer.setInterval(OnvifDiscoveryTiming::processingIntervalMs());
    connect(&d->processingTimer, &QTimer::timeout, this, &ZOL_OnvifWrapper::processResponses);
}

ZOL_OnvifWrapper::~ZOL_OnvifWrapper()
{
    blockSignals(true);
    d->processingTimer.stop();
    if (d->worker) {
        disconnect(d->worker, nullptr, this, nullptr);
        // A child: if the event loop does not get to it, the facade's own end deletes it.
        d->worker->deleteLater();
        d->worker = nullptr;
    }
}

void ZOL_OnvifWrapper::StartDiscoveryScan()
{
    if (!d->worker) {
        d->worker = new OnvifDiscoverWorker(this);
        connect(d->worker, &OnvifDiscoverWorker::responseReceived, this, &ZOL_OnvifWrapper::triggerResponseProcessing);
        d->worker->init();
    }
    d->devices.clear();
    d->worker->discover();
}

QList<OnvifDiscoveryInfo> ZOL_OnvifWrapper::GetDiscoveredDevices()
{
    return d->devices;
}

void ZOL_OnvifWrapper::triggerResponseProcessing(const QString& newResponse, const QHostAddress& srcAddress)
{
    // Any host may send: the queue holds at most the limit of replies, each of a usable length.
    if (!tooLong(newResponse, srcAddress, "triggerResponseProcessing") && !newResponse.isEmpty()) {
        if (d->replies.size() < onvifLimits().maxQueuedDiscoveryReplies) {
            d->replies.append(qMakePair(newResponse, srcAddress));
        } else if (!d->repliesDropped) {
            d->repliesDropped = true;
            qCWarning(lcOnvif).noquote()
                << QStringLiteral("ZOL_OnvifWrapper::triggerResponseProcessing: %1 replies wait already; the rest of "
                                  "this batch is dropped")
                       .arg(d->replies.size());
        }
    }
    // Not restarted by later replies: a batch ends a fixed time after its first reply.
    if (!d->processingTimer.isActive())
        d->processingTimer.start();
}

void ZOL_OnvifWrapper::processResponses()
{
    d->repliesDropped = false;
    QList<OnvifDiscoveryInfo> found;
    while (!d->replies.isEmpty()) {
        const QPair<QString, QHostAddress> reply = d->replies.takeFirst();
        const OnvifDiscoveryInfo info = processResponse(reply.first, reply.second);
        if (!info.url.isValid())
            continue;
        const bool known = std::any_of(
            d->devices.cbegin(), d->devices.cend(), [&info](const OnvifDiscoveryInfo& device) { return device.url == info.url; });
        if (known)
            continue;
        d->devices.append(info);
        found.append(info);
    }
    for (const OnvifDiscoveryInfo& info : qAsConst(found))
        emit newOnvifDeviceDiscovered(info);
    if (!found.isEmpty())
        emit deviceListChanged();
}

OnvifDiscoveryInfo ZOL_OnvifWrapper::processResponse(const QString& response, const QHostAddress& sender)
{
    OnvifDiscoveryInfo info;
    if (tooLong(response, sender, "processResponse"))
        return info;
    const int body = response.indexOf(QLatin1String(":Body>"));
    if (body < 0)
        return info;
    // Behind the Body start tag; a start tag with attributes leaves only what follows the end tag.
    const QString text = QStringLiteral("<root>") + response.mid(response.indexOf(QLatin1Char('>'), body) + 1)
        + QStringLiteral("</root>");

    QRegExp types(QStringLiteral("<.*\\bTypes\\b.*>.*\\bNetworkVideoTransmitter\\b.*</.*\\bTypes\\b.*>"));
    if (!types.exactMatch(text))
        return info;

    info.name = QUrl(scopeValue(text, kNameScope, QStringLiteral("[\\w%_-]+")), QUrl::TolerantMode).toString();
    info.hardware = scopeValue(text, kHardwareScope, QStringLiteral("\\w+"));

    QRegExp xaddrs(QStringLiteral("<.*\\bXAddrs\\b.*>(.*)</.*\\bXAddrs.*\\b>"));
    xaddrs.setMinimal(true);
    QList<QUrl> addresses;
    for (int position = xaddrs.indexIn(text, 0); position >= 0;
         position = xaddrs.indexIn(text, position + qMax(xaddrs.matchedLength(), 1))) {
        const QStringList parts = xaddrs.cap(1).split(QLatin1Char(' '));
        collectAddresses(parts, QStringLiteral("http://"), sender, &addresses);
        // HTTPS only while no HTTP address has been found.
        if (addresses.isEmpty())
            collectAddresses(parts, QStringLiteral("https://"), sender, &addresses);
    }
    info.url = chooseAddress(addresses);
    return info;
}
