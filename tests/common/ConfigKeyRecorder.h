#pragma once

#include <QString>
#include <QStringList>

class ConfigKey;

// One line per signal the listened keys hear, in the order heard:
// "<key path>: <value name> <text or <null>> <type number>" or "<key path>: connected <0|1>".
class ConfigKeyRecorder
{
public:
    void listen(ConfigKey* key);

    QStringList m_lines;
};
