#include "MessageCapture.h"

#include <QMutexLocker>

namespace {
MessageCapture* g_active = nullptr;
}

MessageCapture::MessageCapture()
{
    g_active = this;
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    MessageCapture* self = g_active;
    if (!self)
        return;
    QMutexLocker lock(&self->m_mutex);
    self->m_messages.append({ type, text });
}

QList<MessageCapture::Message> MessageCapture::messages() const
{
    QMutexLocker lock(&m_mutex);
    return m_messages;
}

int MessageCapture::count(QtMsgType type, const QString& text) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const Message& m : m_messages)
        n += (m.type == type && m.text == text) ? 1 : 0;
    return n;
}

void MessageCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_messages.clear();
}
