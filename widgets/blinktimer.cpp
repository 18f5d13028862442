/*
 * Hands out one process-wide QTimer and deletes it only on an explicit call.
 */
#include "blinktimer.h"

#include "processobject_p.h"

#include <QTimer>

namespace {
ProcessObject<QTimer> s_timer;
}

QTimer* BlinkTimer::getInstance()
{
    return s_timer.get();
}

void BlinkTimer::destroy()
{
    s_timer.destroy();
}
