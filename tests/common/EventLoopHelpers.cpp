/*
 * Blocks a test until a condition holds or a thread has ended. waitUntil() keeps handling the
 * caller's events meanwhile; runInQThread() does not.
 */
#include "EventLoopHelpers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        QEventLoop loop;
        // Ends the loop after about 5 ms even without events, so that the predicate is checked
        // again.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runInQThread(const std::function<void()>& function)
{
    std::unique_ptr<QThread> thread(QThread::create(function));
    thread->start();
    thread->wait();
}
