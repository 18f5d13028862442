#pragma once

#include <QString>

namespace workstation {

// A port as a server value or a session answer names it: a decimal number from 1 to 65535.
// Anything else (0, 70000, -1, a word) is no port; nothing is wrapped into range.
bool readPort(const QString& text, quint16* port);

// The ports field of a session answer: "N-M" gives N and M, a single N gives N and N + 1. False
// when either is no port (so also for a single 65535).
bool readPortPair(const QString& field, quint16* rtpPort, quint16* rtcpPort);

} // namespace workstation
