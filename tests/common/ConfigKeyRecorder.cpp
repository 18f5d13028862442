/*
 * Turns the signals of configuration keys into text lines in one shared list, so that a test can
 * compare the whole sequence.
 */
#include "ConfigKeyRecorder.h"

#include "ConfigKey.h"

void ConfigKeyRecorder::listen(ConfigKey* key)
{
    const QString label = key->getAbsolutePath();
    // No context object ends this connection, so the recorder must outlive the key's signals.
    QObject::connect(key, &ConfigKey::valueChanged,
        [this, label](const QString& name, const QString& value, ConfigKey::VALUE_CHANGE_TYPE type) {
            m_lines.append(QStringLiteral("%1: %2 %3 %4")
                               .arg(label, name, value.isNull() ? QStringLiteral("<null>") : value)
                               .arg(int(type)));
        });
    QObject::connect(key, &ConfigKey::connectionToServerChanged, [this, label](bool connected) {
        m_lines.append(QStringLiteral("%1: connected %2").arg(label).arg(connected));
    });
}
