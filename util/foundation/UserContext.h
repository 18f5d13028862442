#pragma once

#include <QString>

// Process-wide name of the current user context. Callers read and assign the text
// through the returned pointer (GUI thread only); creation is thread-safe.
class UserContext
{
public:
    // Created as a null string on first use; a call after destroy() creates a new one.
    static QString* getInstance();
    static void destroy();

private:
    UserContext() = delete;
};
