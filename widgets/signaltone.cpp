/*
 * Reads the tone factor from the settings and passes it with the tone's name to the hook if one is
 * set, otherwise to the Mixer.
 */
#include "signaltone_p.h"

#include "workstationhelpers.h"
#include "workstationmixer.h"

#include "mixer/Mixer.h"

#include <QSettings>

namespace {

SignalToneHook& hook()
{
    static SignalToneHook installed;
    return installed;
}

} // namespace

void playSignalTone(const QString& name)
{
    const double factor =
        getSettings()->value(QStringLiteral("ZOL_Mixer/signalToneFactor"), QStringLiteral("1.0")).toString().toDouble();
    if (hook()) {
        hook()(name, factor);
        return;
    }
    workstation::Mixer::getInstance()->setSignalTone(name, factor);
}

void setSignalToneHook(SignalToneHook installed)
{
    hook() = std::move(installed);
}
