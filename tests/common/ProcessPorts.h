#pragma once

#include <QList>
#include <QtGlobal>

// The ports a child process holds, read from the kernel's socket tables (/proc/<pid>/fd and
// /proc/net/{tcp,tcp6,udp,udp6}). A peer told port 0 that does not say which port it got is
// found this way; a peer told a port is known to hold it itself, and not some other process
// that took the port between the test's choice and the peer's bind.
namespace ProcessPorts {

// Local ports of the TCP sockets the process listens on.
QList<quint16> listeningTcp(qint64 pid);
// Local ports of the UDP sockets the process has bound.
QList<quint16> boundUdp(qint64 pid);

// Waits (without running the event loop) until the process listens on TCP port, or on any port
// when port is 0, and returns that port; 0 when the process ended first (its bind failed) or
// timeoutMs passed.
quint16 waitForTcpListener(qint64 pid, quint16 port = 0, int timeoutMs = 10000);
// The same for a bound UDP socket.
quint16 waitForUdpSocket(qint64 pid, quint16 port = 0, int timeoutMs = 10000);

} // namespace ProcessPorts
