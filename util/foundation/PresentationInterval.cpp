#include "PresentationInterval.h"

#include <QHash>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace {

struct PresentationIntervalRegistry
{
    QReadWriteLock lock{QReadWriteLock::NonRecursive};
    QHash<QString, NTPRange> intervals;
};

// Created when the library is loaded, before any mixer or video thread runs, and never destroyed:
// such a thread may still report while the process exits (exit() does not stop it).
PresentationIntervalRegistry& s_registry = *new PresentationIntervalRegistry;

} // namespace

void emitPresentationInterval(const QString& group, NTPTimestamp begin, NTPTimestamp end)
{
    QWriteLocker locker(&s_registry.lock);
    s_registry.intervals.insert(group, NTPRange(begin, end));
}

bool getPresentationInterval(const QString& group, NTPTimestamp* begin, NTPTimestamp* end)
{
    NTPRange found;
    bool present = false;
    {
        QReadLocker locker(&s_registry.lock);
        const auto it = s_registry.intervals.constFind(group);
        if (it != s_registry.intervals.constEnd()) {
            found = it.value();
            present = true;
        }
    }
    if (begin)
        *begin = found.begin;
    if (end)
        *end = found.end;
    return present;
}

bool getPresentationInterval(const QString& group, NTPRange* range)
{
    NTPTimestamp begin;
    NTPTimestamp end;
    const bool present = getPresentationInterval(group, &begin, &end);
    if (range)
        *range = NTPRange(begin, end);
    return present;
}

void donePresentationGroup(const QString& group)
{
    QWriteLocker locker(&s_registry.lock);
    s_registry.intervals.remove(group);
}
