/*
 * Keeps the one SingleChannel of the process in a file-local ProcessObject.
 */
#include "singlechannel.h"

#include "processobject_p.h"

namespace {
ProcessObject<SingleChannel> s_single;
}

SingleChannel* SingleChannel::getInstance()
{
    return s_single.get();
}

void SingleChannel::destroy()
{
    s_single.destroy();
}
