#include "SocketError.h"

#include <cerrno>
#include <cstring>

int SocketError::getLast()
{
    return errno;
}

QString SocketError::format(int error)
{
    char buffer[2048] = {};
    // GNU variant: returns a pointer either into the buffer or to a static text.
    const char* text = ::strerror_r(error, buffer, sizeof(buffer) - 1);
    return QString::fromLocal8Bit(text ? text : "");
}

QString SocketError::formatLast()
{
    return format(getLast());
}
