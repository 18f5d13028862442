// Linked into every program of a ZOL_TSAN build (top-level CMakeLists.txt), never into others.
//
// The distribution's Qt is not instrumented, so ThreadSanitizer cannot see a QMutex hand a section
// from one thread to the next and reports every contended section as a race. The program's own
// symbols come before Qt's: these stand in front of the out-of-line lock calls and tell it. Calls
// inside Qt itself stay out of reach.
#include <QMetaObject>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {
template <typename Function>
Function qtCoreFunction(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// A hand-over that happened only when the call says so.
bool acquiredIf(bool happened, void* handOver)
{
    if (happened)
        __tsan_acquire(handOver);
    return happened;
}

// A functor that invokeMethod hands to another thread's event queue. Qt posts it, counts its
// references and deletes it inside Qt; this wrapper passes every call through the hand-over, so
// the functor's captures, its call and its deletion all follow what the posting thread did before.
class HandedOverSlot : public QtPrivate::QSlotObjectBase
{
public:
    HandedOverSlot(QtPrivate::QSlotObjectBase* inner, void* blockingKey)
        : QSlotObjectBase(&HandedOverSlot::impl), m_inner(inner), m_blockingKey(blockingKey)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* slot = static_cast<HandedOverSlot*>(self);
        __tsan_acquire(slot);
        switch (which) {
        case Destroy:
            slot->m_inner->destroyIfLastRef();
            delete slot;
            return;
        case Call:
            slot->m_inner->call(receiver, args);
            // A blocking caller reads the result once Qt lets it go, after this frame is gone.
            if (slot->m_blockingKey)
                __tsan_release(slot->m_blockingKey);
            break;
        case Compare:
            *ret = false;
            break;
        }
        __tsan_release(slot);
    }

    QtPrivate::QSlotObjectBase* m_inner;
    void* m_blockingKey;
};
} // namespace

// QMetaObject::invokeMethod with a functor (a queued call into another thread's event loop).
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
{
    static const auto real = qtCoreFunction<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    char blockingKey = 0;
    const bool blocking = type == Qt::BlockingQueuedConnection;
    const bool invoked = real(object, new HandedOverSlot(slot, blocking ? &blockingKey : nullptr), type, ret);
    if (blocking)
        __tsan_acquire(&blockingKey);
    return invoked;
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCoreFunction<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCoreFunction<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    return acquiredIf(real(this, timeout), this);
}

void QMutex::unlock() noexcept
{
    static const auto real = qtCoreFunction<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    real(this);
}

bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline)
{
    static const auto real
        = qtCoreFunction<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(lockedMutex);
    const bool woken = real(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time)
{
    static const auto real
        = qtCoreFunction<bool (*)(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(lockedMutex);
    const bool woken = real(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    return woken;
}

// QReadWriteLock the same way. Readers get ordered among themselves too; they never conflict, so
// nothing is hidden by it.
void QReadWriteLock::lockForRead()
{
    static const auto real = qtCoreFunction<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock11lockForReadEv");
    real(this);
    __tsan_acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    static const auto real = qtCoreFunction<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock12lockForWriteEv");
    real(this);
    __tsan_acquire(this);
}

bool QReadWriteLock::tryLockForRead()
{
    static const auto real = qtCoreFunction<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock14tryLockForReadEv");
    return acquiredIf(real(this), this);
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    static const auto real = qtCoreFunction<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock14tryLockForReadEi");
    return acquiredIf(real(this, timeout), this);
}

bool QReadWriteLock::tryLockForWrite()
{
    static const auto real = qtCoreFunction<bool (*)(QReadWriteLock*)>("_ZN14QReadWriteLock15tryLockForWriteEv");
    return acquiredIf(real(this), this);
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    static const auto real = qtCoreFunction<bool (*)(QReadWriteLock*, int)>("_ZN14QReadWriteLock15tryLockForWriteEi");
    return acquiredIf(real(this, timeout), this);
}

void QReadWriteLock::unlock()
{
    static const auto real = qtCoreFunction<void (*)(QReadWriteLock*)>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    real(this);
}

// A QSemaphore hands over from the releasing thread to the acquiring one, also out of sight.
void QSemaphore::acquire(int n)
{
    static const auto real = qtCoreFunction<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7acquireEi");
    real(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto real = qtCoreFunction<bool (*)(QSemaphore*, int)>("_ZN10QSemaphore10tryAcquireEi");
    return acquiredIf(real(this, n), this);
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto real = qtCoreFunction<bool (*)(QSemaphore*, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    return acquiredIf(real(this, n, timeout), this);
}

void QSemaphore::release(int n)
{
    static const auto real = qtCoreFunction<void (*)(QSemaphore*, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    real(this, n);
}

// Qt's QThread joins inside Qt as well: finished() comes on the thread itself after run() and
// before wait() is let go (unless the thread's signals are blocked: such a thread signals its end
// itself), so a successful wait() follows everything run() did.
void QThread::start(Priority priority)
{
    static const auto real = qtCoreFunction<void (*)(QThread*, Priority)>("_ZN7QThread5startENS_8PriorityE");
    static const char kHooked[] = "zolTsanJoinHooked";
    if (!property(kHooked).toBool()) {
        setProperty(kHooked, true);
        QObject::connect(this, &QThread::finished, [this] { __tsan_release(this); });
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto real = qtCoreFunction<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    return acquiredIf(real(this, deadline), this);
}

bool QThread::wait(unsigned long time)
{
    static const auto real = qtCoreFunction<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    return acquiredIf(real(this, time), this);
}

// A thread found ended has been joined as far as what it did is concerned.
bool QThread::isFinished() const
{
    static const auto real = qtCoreFunction<bool (*)(const QThread*)>("_ZNK7QThread10isFinishedEv");
    return acquiredIf(real(this), const_cast<QThread*>(this));
}

bool QThread::isRunning() const
{
    static const auto real = qtCoreFunction<bool (*)(const QThread*)>("_ZNK7QThread9isRunningEv");
    return !acquiredIf(!real(this), const_cast<QThread*>(this));
}
