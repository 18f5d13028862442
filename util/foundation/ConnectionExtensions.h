#pragma once

#include <QString>

// Process-wide extensions of the loaded user profile, set together by the workstation.
// Callers read and assign the fields directly (GUI thread only); creation is thread-safe.
class ConnectionExtensions
{
public:
    QString m_liveExtension;     // appended to live media server host names
    QString m_playbackExtension; // appended to playback server host names
    QString m_language;          // the profile's language, e.g. "de_DE"

    // Created with null texts on first use; a call after destroy() creates a new one.
    static ConnectionExtensions* getInstance();
    static void destroy();

private:
    ConnectionExtensions() = default;
};
