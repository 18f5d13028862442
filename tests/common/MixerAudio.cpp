/*
 * Brings up the private sound server and its microphone sink, then writes the settings the mixer
 * reads, stopping at the first step that fails.
 */
#include "MixerAudio.h"

#include "Configuration.h"

#include <QDir>
#include <QFile>

bool MixerAudio::start(QString* error, const QByteArray& output)
{
    // Stored first because writeSettings puts it into the file, now and at each later rewrite.
    m_output = output;
    return pulse.start(error) && pulse.addMicrophoneSink(error) && writeSettings("127.0.0.1", error);
}

bool MixerAudio::writeSettings(const QByteArray& unicastInterface, QString* error) const
{
    QDir().mkpath(Configuration::getConfigurationDirectory());
    QFile file(Configuration::getConfigurationDirectory() + QStringLiteral("/ZOL_Mixer.conf"));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(
               "[Mixer]\noutput=" + m_output + "\ninput=zolmic\nUnicastInterface=" + unicastInterface + "\n")
            < 0) {
        *error = file.errorString();
        return false;
    }
    return true;
}
