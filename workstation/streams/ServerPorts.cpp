/*
 * Parses decimal port texts; readPortPair splits at the dash and hands each part to readPort.
 */
#include "streams/ServerPorts.h"

#include <QStringList>

namespace workstation {

bool readPort(const QString& text, quint16* port)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

bool readPortPair(const QString& field, quint16* rtpPort, quint16* rtcpPort)
{
    const QStringList parts = field.split(QLatin1Char('-'));
    if (parts.size() > 2 || !readPort(parts.at(0), rtpPort))
        return false;
    if (parts.size() == 2)
        return readPort(parts.at(1), rtcpPort);
    // 65535 has no successor: the cast below would turn 65536 into 0, which is no port.
    if (*rtpPort == 65535)
        return false;
    *rtcpPort = quint16(*rtpPort + 1);
    return true;
}

} // namespace workstation
