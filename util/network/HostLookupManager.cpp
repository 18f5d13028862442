#include "HostLookupManager_p.h"

#include <QAtomicPointer>
#include <QMetaObject>

static QAtomicPointer<HostLookupManager> s_currentManager;

// An entry lives for less than 60 s; the difference is taken on the wrapping 32-bit clock.
static const quint32 kCacheLifetimeMs = 60000;

static void lookupWorker(gpointer data, gpointer)
{
    auto* job = static_cast<QHostInfo*>(data);
    const QString key = job->hostName().toLower();
    resolveBlocking(*job);
    if (HostLookupManager* manager = s_currentManager.loadAcquire())
        QMetaObject::invokeMethod(
            manager, "slotWorkerComplete", Qt::QueuedConnection, Q_ARG(QHostInfo, *job), Q_ARG(QString, key));
    delete job;
}

// Jobs dropped unstarted at shutdown.
static void freeJob(gpointer data)
{
    delete static_cast<QHostInfo*>(data);
}

HostLookupManager::HostLookupManager()
{
    // Not exclusive: threads come from GLib's shared pool and are created on demand.
    m_workerPool = g_thread_pool_new_full(lookupWorker, nullptr, freeJob, 256, FALSE, nullptr);
}

HostLookupManager::~HostLookupManager()
{
    {
        QMutexLocker lock(&m_mutex);
        m_shuttingDown = true;
    }
    // Drops the jobs that have not started and waits for the running ones.
    g_thread_pool_free(m_workerPool, TRUE, TRUE);
    m_hostCache.clear();
    m_pending.clear();
}

HostLookupManager* HostLookupManager::current()
{
    return s_currentManager.loadAcquire();
}

bool HostLookupManager::findFresh(const QString& key, QHostInfo** info)
{
    auto it = m_hostCache.find(key);
    if (it == m_hostCache.end())
        return false;
    if (quint32(hostLookupNow() - it->stamp) < kCacheLifetimeMs) {
        *info = &it->info;
        return true;
    }
    m_hostCache.erase(it);
    return false;
}

int HostLookupManager::lookupHost(const QString& name, QObject* receiver, const char* slot)
{
    const QString key = name.toLower();
    QMutexLocker lock(&m_mutex);
    const int id = ++m_lastLookupId;

    QSharedPointer<HostLookupResultEmitter> forwarder(new HostLookupResultEmitter);
    QObject::connect(forwarder.data(), SIGNAL(sigResult(QHostInfo)), receiver, slot, Qt::QueuedConnection);

    QHostInfo* cached = nullptr;
    if (findFresh(key, &cached)) {
        // Queued: the receiver sees it from its event loop, after this call has returned.
        cached->setLookupId(id);
        emit forwarder->sigResult(*cached);
        qDebug("HostLookup: %s found in cache; lookup result: %s",
            cached->hostName().toLocal8Bit().constData(),
            hostLookupAddressText(cached->addresses()).toLocal8Bit().constData());
        return id;
    }

    QList<Request>& waiting = m_pending[key];
    waiting.append(Request { id, forwarder });
    if (waiting.size() == 1) {
        auto* job = new QHostInfo(-1);
        job->setHostName(key);
        g_thread_pool_push(m_workerPool, job, nullptr);
    }
    return id;
}

bool HostLookupManager::takeFromCache(const QString& key, QHostInfo* info)
{
    QMutexLocker lock(&m_mutex);
    QHostInfo* cached = nullptr;
    if (!findFresh(key, &cached))
        return false;
    *info = *cached;
    return true;
}

void HostLookupManager::storeInCache(const QString& key, const QHostInfo& info)
{
    QMutexLocker lock(&m_mutex);
    m_hostCache.insert(key, CacheEntry { hostLookupNow(), info });
}

void HostLookupManager::slotWorkerComplete(const QHostInfo& info, const QString& nameOrIp)
{
    QList<Request> waiting;
    {
        QMutexLocker lock(&m_mutex);
        if (m_shuttingDown)
            return;
        waiting = m_pending.take(nameOrIp);
        // Failures are never cached: the next request resolves again.
        if (info.error() == QHostInfo::NoError)
            m_hostCache.insert(nameOrIp, CacheEntry { hostLookupNow(), info });
    }
    for (const Request& request : qAsConst(waiting)) {
        QHostInfo copy(info);
        copy.setLookupId(request.id);
        emit request.forwarder->sigResult(copy);
    }
}

void HostLookupManagerThread::run()
{
    auto* manager = new HostLookupManager;
    s_currentManager.storeRelease(manager);
    m_startSemaphore.release(1);
    exec();
    // Cleared first, so that a worker finishing during the teardown hands nothing over.
    s_currentManager.storeRelease(nullptr);
    delete manager;
}
