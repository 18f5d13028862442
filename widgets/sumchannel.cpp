/*
 * Keeps the one SumChannel of the process in a file-local ProcessObject.
 */
#include "sumchannel.h"

#include "processobject_p.h"

namespace {
ProcessObject<SumChannel> s_sum;
}

SumChannel* SumChannel::getInstance()
{
    return s_sum.get();
}

void SumChannel::destroy()
{
    s_sum.destroy();
}
