#pragma once

#include <QString>

// Last system error of the calling thread and the system's text for an error number.
class SocketError
{
public:
    // The calling thread's current errno.
    static int getLast();
    // The system's text for an error number (strerror_r), from the local 8-bit encoding.
    static QString format(int error);
    // format(getLast()); call it before anything else that may change errno.
    static QString formatLast();
};
