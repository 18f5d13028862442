#pragma once

#include <QHostAddress>
#include <QString>

class QSettings;

// Where the installation lies and how its settings files are opened.
// Keeps no state: every call reads the environment and the user settings again.
class Configuration
{
public:
    static QString getInstallationDirectory();

    static QString getLibraryDirectory();
    static QString getDataDirectory();
    static QString getTranslationDirectory();
    static QString getUiDirectory();
    static QString getConfigurationDirectory();
    static QString getLogDirectory();

    // Joins with exactly one '/', removing nothing.
    static QString makeDirectory(const QString& directory, const QString& name);

    // INI file in the configuration directory; the caller owns the result.
    static QSettings* getConfigurationFile(const QString& fileName);
    // The same for "<application name>.conf".
    static QSettings* getConfigurationFromApplicationName();

    // Multicast group and port on which configuration servers announce themselves.
    static void getConfigServerAnnounceAddress(QHostAddress* address, unsigned short* port);

private:
    Configuration() = delete;
};
