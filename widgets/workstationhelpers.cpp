/*
 * Builds the position prefix of log lines and opens two settings sources: one object kept for the
 * process and a server file read anew each time.
 */
#include "workstationhelpers.h"

#include "Configuration.h"

#include <QRegExp>
#include <QSettings>

QString getCodePosition(const char* file, int line, const char* function)
{
    const QString path = QString::fromUtf8(file);
    // Without a separator this is -1, and mid(0) then keeps the whole name; "a/b.cpp" gives
    // "b.cpp".
    const int separator = path.lastIndexOf(QRegExp(QStringLiteral("[\\/\\\\]")));
    return QStringLiteral("ZOL_Workstation %1:%2 %3")
        .arg(path.mid(separator + 1), QString::number(line), QString::fromUtf8(function));
}

QSettings* getSettings()
{
    // Never freed: widgets read it up to the end of the process.
    static QSettings* const settings = Configuration::getConfigurationFromApplicationName();
    // Brings in changes that other processes have written meanwhile.
    settings->sync();
    return settings;
}

bool isPrivateServerConfigured()
{
    const QSettings server(
        Configuration::makeDirectory(Configuration::getConfigurationDirectory(), QStringLiteral("ZOL_Server.conf")),
        QSettings::IniFormat);
    return server.value(QStringLiteral("General/PrivateServer"), false).toBool();
}
