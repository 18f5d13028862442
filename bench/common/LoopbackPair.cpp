/*
 * Connects two sockets from a single thread: the kernel completes the connection in the listener's
 * backlog, so connect can return before accept4 is called.
 */
#include "LoopbackPair.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool loopbackPair(int* connecting, int* accepted)
{
    *connecting = -1;
    *accepted = -1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Port 0 makes bind choose a free port; getsockname writes it into address for the connect
    // below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return false;
    }
    *connecting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*connecting >= 0 && ::connect(*connecting, reinterpret_cast<sockaddr*>(&address), length) == 0)
        *accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (*accepted >= 0)
        return true;
    // Reached when connect or accept4 failed after the socket was made.
    if (*connecting >= 0)
        ::close(*connecting);
    *connecting = -1;
    return false;
}
