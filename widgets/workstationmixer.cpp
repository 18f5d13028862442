/*
 * Holds the one audio mixer in a ProcessObject, which gets the lambda that makes it.
 */
#include "workstationmixer.h"

#include "processobject_p.h"

#include "mixer/Mixer.h"

namespace {
ProcessObject<::Mixer> s_mixer;
}

::Mixer* workstation::Mixer::getInstance()
{
    return s_mixer.get([] { return new ::Mixer(false, false); });
}

void workstation::Mixer::destroy()
{
    s_mixer.destroy();
}
