#include "UserContext.h"

#include <QMutex>

namespace {
QBasicMutex s_mutex;
QString* s_instance = nullptr;
} // namespace

QString* UserContext::getInstance()
{
    QMutexLocker lock(&s_mutex);
    if (!s_instance)
        s_instance = new QString();
    return s_instance;
}

void UserContext::destroy()
{
    QMutexLocker lock(&s_mutex);
    delete s_instance;
    s_instance = nullptr;
}
