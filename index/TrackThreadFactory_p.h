// Private header: only this library and its tests include it.
#pragma once

#include <QString>

#include <map>
#include <mutex>

class TrackThread;
class TrackThreadInterface;

// The registry of track threads: the first attach of a track creates and starts its thread, the
// detach that removes its last interface deletes (stops and joins) it. Every attach and detach is
// serialised by s_mutexInstances, taken before any thread's interface-set lock.
class TrackThreadFactory
{
public:
    TrackThreadFactory() = delete;

    // Writes *thread before the interface is registered. An identity that would lead out of the
    // storage root is refused: *thread stays null, nothing is created.
    static void attachToTrackThread(const QString& s1, const QString& s2, const QString& s3, const QString& s4,
        const QString& s5, TrackThreadInterface* interface, TrackThread** thread);
    // Returns after the thread is joined when this was its last interface; blocks while the
    // interface's callback runs. An interface found on no thread is ignored.
    static void detachFromTrackThread(TrackThreadInterface* interface);

    // The number of running track threads (for tests and diagnostics).
    static int threadCount();

private:
    // -- Guarded by s_mutexInstances. Owns the threads; keys keep s1..s5 apart.
    static std::map<QString, TrackThread*> s_instances;
    static std::mutex s_mutexInstances;
};
