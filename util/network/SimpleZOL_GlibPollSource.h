#pragma once

#include "ZOL_PollEvent.h"

class QObject;
struct SimpleZOL_GlibPollSourcePrivate;

// A GLib source on the calling thread's main context that polls a list of descriptors together
// with everything else of the context. Use it only in the thread that created it.
class SimpleZOL_GlibPollSource
{
public:
    SimpleZOL_GlibPollSource();
    ~SimpleZOL_GlibPollSource();

    SimpleZOL_GlibPollSource(const SimpleZOL_GlibPollSource&) = delete;
    SimpleZOL_GlibPollSource& operator=(const SimpleZOL_GlibPollSource&) = delete;

    // False when the thread has no usable GLib main context (logged at creation).
    bool isValid() const { return m_d != nullptr; }

    // Events are GIOCondition bits. Returns the registration id, 0 when there is no source.
    unsigned long addPoll(int fd, unsigned short events, ZOL_PollCallback callback, void* userData);
    // Readiness is sent to the receiver as a ZOL_PollEvent.
    unsigned long addPoll(int fd, unsigned short events, QObject* receiver);
    // Safe from inside a callback: the entry is disarmed at once and freed after the dispatch.
    void removePoll(unsigned long id);

private:
    SimpleZOL_GlibPollSourcePrivate* m_d = nullptr;
};

// The calling thread's simple source, created on first use and deleted when the thread ends.
class ZOL_GPoll
{
public:
    static unsigned long long addPoll(
        int fd, unsigned short events, ZOL_PollCallback callback, void* userData);
    static unsigned long long addPoll(int fd, unsigned short events, QObject* receiver);
    static void removePoll(unsigned long long id);
};
