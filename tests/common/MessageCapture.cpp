#include "MessageCapture.h"

#include <QMutex>
#include <QStringList>

namespace {
QMutex s_mutex;
QList<MessageCapture::Message> s_messages;
QtMessageHandler s_previous = nullptr;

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
    return 0;
}
} // namespace

MessageCapture::MessageCapture()
{
    QMutexLocker lock(&s_mutex);
    s_messages.clear();
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
    s_previous = m_previous;
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&s_mutex);
    s_previous = nullptr;
    s_messages.clear();
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&s_mutex);
        s_messages.append({ type, text });
        previous = s_previous;
    }
    if (previous)
        previous(type, context, text);
}

QList<MessageCapture::Message> MessageCapture::messages() const
{
    QMutexLocker lock(&s_mutex);
    return s_messages;
}

QStringList MessageCapture::texts(QtMsgType minimum) const
{
    QStringList result;
    for (const Message& message : messages()) {
        if (severity(message.type) >= severity(minimum))
            result.append(message.text);
    }
    return result;
}

int MessageCapture::count(const QString& text, QtMsgType type) const
{
    int n = 0;
    for (const Message& message : messages()) {
        if (message.type == type && message.text == text)
            ++n;
    }
    return n;
}

void MessageCapture::clear()
{
    QMutexLocker lock(&s_mutex);
    s_messages.clear();
}
