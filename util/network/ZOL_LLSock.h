#pragma once

#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>

class QHostAddress;

// Thin wrappers of the socket system calls. Results and errors exactly as the system call:
// 0 or a count on success, -1 with errno on failure. Nothing is logged here.
class ZOL_LLSock
{
public:
    // One record for both address families, laid out as the kernel expects it (the IPv6 size).
    union ADDR_V4_V6 {
        sockaddr sa;
        sockaddr_in v4;
        sockaddr_in6 v6;
    };

    static int bind(int fd, const sockaddr* address, int length);
    static int closesocket(int fd);
    // Ends the sending direction only: the peer reads end of stream, this side still receives.
    static int shutdownWrite(int fd);
    static long sendto(int fd, const void* data, unsigned long length, int flags, const sockaddr* destination,
        unsigned int destinationLength);
    static int getsockname(int fd, sockaddr* address, unsigned int* length);
    static int getpeername(int fd, sockaddr* address, unsigned int* length);
    static int setsockopt(int fd, int level, int option, const void* value, int valueLength);

    // Switches O_NONBLOCK on or off, leaving the other status flags alone.
    static bool setNonBlocking(int fd, bool on);

    // Reads a record filled by the kernel; the port is stored only for AF_INET and AF_INET6.
    static void getPortAndAddress(const ADDR_V4_V6* record, QHostAddress* address, quint16* port);
    // Fills a record; anything but an IPv4 or IPv6 address leaves it all zero (family and port too).
    static void createSockAddr(ADDR_V4_V6* record, const QHostAddress& address, quint16 port);
};

static_assert(
    sizeof(ZOL_LLSock::ADDR_V4_V6) == 28, "the record must have the size of an IPv6 socket address");
