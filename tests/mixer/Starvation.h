#pragma once

#include "OwnedProcess.h"

#include <QCoreApplication>
#include <QStringList>

// Starves the test's own process as an overloaded machine starves the mixing thread: it is stopped
// for 0.3 s and let run for 10 ms, 32 times (about 10 s), while PulseAudio plays on. Returns once
// it runs again for good; whether the starver ended.
inline bool starveThisProcess()
{
    OwnedProcess starver;
    starver.start(QStringLiteral("sh"),
        { "-c",
            "trap 'kill -CONT $0' EXIT; i=0; while [ $i -lt 32 ]; do kill -STOP $0; sleep 0.3; kill -CONT $0; "
            "sleep 0.01; i=$((i+1)); done",
            QString::number(QCoreApplication::applicationPid()) });
    return starver.waitForFinished(60000);
}
