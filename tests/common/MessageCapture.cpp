#include "MessageCapture.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<MessageCapture*> s_active{nullptr};
}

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
}

std::vector<std::pair<QtMsgType, QString>> MessageCapture::messages() const
{
    QMutexLocker locker(&m_mutex);
    return m_messages;
}

QStringList MessageCapture::matching(QtMsgType type, const QString& fragment) const
{
    QMutexLocker locker(&m_mutex);
    QStringList found;
    for (const auto& message : m_messages)
        if (message.first == type && message.second.contains(fragment))
            found << message.second;
    return found;
}

void MessageCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_messages.clear();
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    MessageCapture* self = s_active.load();
    if (!self)
        return;
    QMutexLocker locker(&self->m_mutex);
    self->m_messages.emplace_back(type, text);
}
