#include "LogCapture.h"

#include <QMutexLocker>

#include <atomic>

namespace {
std::atomic<LogCapture*> g_active{nullptr};
}

LogCapture::LogCapture()
{
    g_active.store(this);
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_active.store(nullptr);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    LogCapture* self = g_active.load();
    if (!self)
        return;
    {
        QMutexLocker locker(&self->m_mutex);
        self->m_lines.append({type, text});
    }
    if (type != QtDebugMsg && type != QtInfoMsg && self->m_previous)
        self->m_previous(type, context, text);
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

int LogCapture::count(const QString& fragment, int type) const
{
    QMutexLocker locker(&m_mutex);
    int n = 0;
    for (const Line& line : m_lines)
        if ((type < 0 || int(line.type) == type) && line.text.contains(fragment))
            ++n;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
}
