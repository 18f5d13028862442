#pragma once

#include "ZOL_PollEvent.h"

class QObject;
struct ZOL_EpollGlibPollSourcePrivate;

// One registration of the epoll source; owned by the source, handed to the caller as its handle.
struct ZOL_EPOLL_HANDLE_STRUCT
{
    int fd = -1;
    unsigned int events = 0; // as registered, without EPOLLET
    ZOL_PollCallback callback = nullptr;
    void* userData = nullptr;
    QObject* receiver = nullptr;
    unsigned int inDispatch = 0; // collected batches that still have to pass this handle
    bool deletePending = false;
};

// One edge-triggered epoll set per thread; GLib polls only the epoll descriptor. Users read and
// write until EAGAIN, because a descriptor that stays ready does not report again.
class ZOL_EpollGlibPollSource
{
public:
    ZOL_EpollGlibPollSource();
    ~ZOL_EpollGlibPollSource();

    ZOL_EpollGlibPollSource(const ZOL_EpollGlibPollSource&) = delete;
    ZOL_EpollGlibPollSource& operator=(const ZOL_EpollGlibPollSource&) = delete;

    // Events are epoll bits. Null on failure (logged).
    ZOL_EPOLL_HANDLE_STRUCT* addPoll(int fd, unsigned int events, ZOL_PollCallback callback, void* userData);
    // Readiness is sent to the receiver as a ZOL_PollEvent.
    ZOL_EPOLL_HANDLE_STRUCT* addPoll(int fd, unsigned int events, QObject* receiver);
    // Unregisters and frees the handle (null allowed); safe from inside any callback of this source.
    // Call it before closing the descriptor.
    void removePoll(ZOL_EPOLL_HANDLE_STRUCT* handle);

private:
    ZOL_EpollGlibPollSourcePrivate* m_d;
};

// The calling thread's epoll source, created on first use and deleted when the thread ends.
class ZOL_EPoll
{
public:
    static ZOL_EPOLL_HANDLE_STRUCT* addPoll(
        int fd, unsigned int events, ZOL_PollCallback callback, void* userData);
    static ZOL_EPOLL_HANDLE_STRUCT* addPoll(int fd, unsigned int events, QObject* receiver);
    static void removePoll(ZOL_EPOLL_HANDLE_STRUCT* handle);
};

// Simple-source callback of a thread's epoll descriptor: collects and dispatches its ready sockets.
void gPollCallback(int fd, unsigned int events, unsigned int revents, void* epollPrivate);
