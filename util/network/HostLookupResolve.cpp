/*
 * Fills a QHostInfo in place with the system resolver, blocking the calling thread until the
 * answer is there. A name that parses as an address keeps that address and is only looked up in
 * reverse for a host name. Other names go through a forward lookup that ends in a list of distinct
 * IPv4 addresses, or in an error with an empty list.
 */
#include "HostLookupManager_p.h"
#include "ZOL_LLSock.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <netdb.h>
#include <sys/socket.h>

QString hostLookupAddressText(const QList<QHostAddress>& addresses)
{
    QStringList texts;
    for (const QHostAddress& a : addresses)
        texts.append(a.toString());
    return texts.join(QStringLiteral(", "));
}

void resolveBlocking(QHostInfo& info)
{
    const QString name = info.hostName();

    QHostAddress literal;
    if (literal.setAddress(name)) {
        // Without a registered name getnameinfo answers the numeric text.
        ZOL_LLSock::ADDR_V4_V6 record;
        ZOL_LLSock::createSockAddr(&record, literal, 0);
        char host[1025] = {};
        if (::getnameinfo(&record.sa, sizeof(record), host, sizeof(host), nullptr, 0, 0) == 0)
            info.setHostName(QString::fromLatin1(host));
        info.setAddresses({ literal });
        return;
    }

    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.toUtf8().constData(), nullptr, nullptr, &result);
    if (rc != 0) {
        // Both codes say that the name led to no address; other codes, such as a temporary
        // resolver failure, become UnknownError.
        const bool notFound = rc == EAI_NONAME || rc == EAI_NODATA;
        info.setError(notFound ? QHostInfo::HostNotFound : QHostInfo::UnknownError);
        info.setErrorString(notFound ? QStringLiteral("Host not found") : QStringLiteral("Unknown error"));
        qWarning("HostLookup: looking up %s failed: %s", name.toLocal8Bit().constData(),
            info.errorString().toLocal8Bit().constData());
        info.setAddresses({});
        return;
    }

    // One entry per family and socket type: keep each IPv4 address once, in the resolver's order.
    QList<QHostAddress> addresses;
    for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
        // The query passes no hints, so entries of other families can arrive too. A host that has
        // only IPv6 addresses loses them all here and is reported as HostNotFound below.
        if (ai->ai_family != AF_INET || !ai->ai_addr)
            continue;
        QHostAddress address(ai->ai_addr);
        if (!addresses.contains(address))
            addresses.append(address);
    }
    ::freeaddrinfo(result);

    if (addresses.isEmpty()) {
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QObject::tr("Host not found"));
        qWarning("HostLookup: looking up %s failed: Host not found", name.toLocal8Bit().constData());
    } else {
        qDebug("HostLookup: looking up %s done; lookup result: %s", name.toLocal8Bit().constData(),
            hostLookupAddressText(addresses).toLocal8Bit().constData());
        info.setError(QHostInfo::NoError);
        info.setErrorString(QObject::tr("Success"));
    }
    info.setAddresses(addresses);
}
