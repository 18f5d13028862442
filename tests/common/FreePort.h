#pragma once

#include <QtGlobal>

// Free loopback ports for tests that run in parallel.
namespace FreePort {

// A UDP port on 127.0.0.1 that was free a moment ago; 0 when none was found.
quint16 udp();

// An even UDP port P on 127.0.0.1 whose neighbour P + 1 was free as well
// (RTP on P, RTCP on P + 1); 0 when none was found.
quint16 evenUdpPair();

// A TCP port on 127.0.0.1 that was free a moment ago (for a server program that must be told
// its port); 0 when none was found.
quint16 tcp();

} // namespace FreePort
