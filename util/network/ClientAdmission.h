#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// Which peers a server admits. No state; any thread.

// Whether the peer is one of the entries: an address ("10.1.2.3", "::1") or a network
// ("10.1.0.0/16"). An IPv4 peer seen as an IPv6-mapped address matches its IPv4 entries.
// Entries that are neither are appended to invalid (when given) and match nothing.
bool isAdmittedClient(const QHostAddress& peer, const QStringList& entries, QStringList* invalid = nullptr);

// The peer of a connected socket descriptor (getpeername); false when the system cannot tell.
bool descriptorPeer(int fd, QHostAddress* address, quint16* port);
