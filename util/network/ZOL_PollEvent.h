#pragma once

#include <QEvent>

// Readiness callback of the poll sources: (descriptor, registered events, ready events, user data).
typedef void (*ZOL_PollCallback)(int fd, unsigned int events, unsigned int revents, void* userData);

// Readiness of a registered descriptor, sent synchronously to a receiver-style registration.
// The bits are GLib's GIOCondition bits for the simple source and epoll's bits for the epoll source.
class ZOL_PollEvent : public QEvent
{
public:
    static constexpr QEvent::Type PollEventType = QEvent::Type(1022);

    ZOL_PollEvent(int fd, quint32 events, quint32 revents)
        : QEvent(PollEventType)
        , m_fd(fd)
        , m_events(events)
        , m_revents(revents)
    {
    }

    int getFd() const { return m_fd; }
    quint32 getEvents() const { return m_events; }
    quint32 getREvents() const { return m_revents; }

private:
    int m_fd;
    quint32 m_events;
    quint32 m_revents;
};
