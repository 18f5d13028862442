#include "MessageCapture.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {
std::atomic<MessageCapture*> s_active { nullptr };
// Handler calls under way: the capture outlives every call that may still reach it.
std::atomic<int> s_callsInside { 0 };

int severity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 5; // the process log's own report level
}
} // namespace

MessageCapture::MessageCapture()
{
    MessageCapture* expected = nullptr;
    if (!s_active.compare_exchange_strong(expected, this))
        std::abort(); // two captures at once would lose messages silently
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
    // Another thread may have found this capture just before; it must be done before the members go.
    while (s_callsInside.load() != 0)
        std::this_thread::yield();
}

QList<MessageCapture::Message> MessageCapture::messages() const
{
    QMutexLocker locker(&m_mutex);
    return m_messages;
}

QStringList MessageCapture::texts(QtMsgType minimum) const
{
    QStringList found;
    for (const Message& message : messages())
        if (severity(message.type) >= severity(minimum))
            found << message.text;
    return found;
}

QStringList MessageCapture::matching(QtMsgType type, const QString& fragment) const
{
    QStringList found;
    for (const Message& message : messages())
        if (message.type == type && message.text.contains(fragment))
            found << message.text;
    return found;
}

void MessageCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_messages.clear();
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    ++s_callsInside;
    if (MessageCapture* self = s_active.load()) {
        QMutexLocker locker(&self->m_mutex);
        self->m_messages.append({ type, text });
    }
    --s_callsInside;
}
