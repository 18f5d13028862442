#pragma once

#include <QChar>

// The zone of the date-time group the video players print: set by the workstation's remote
// control, read by the players.
struct TimeZone
{
    static TimeZone* getInstance();
    // For the end of the process only.
    static void destroy();

    QChar zone = QLatin1Char('Z');
    int offsetSeconds = 0;
};
