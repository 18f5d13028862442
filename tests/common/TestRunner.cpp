#include "TestRunner.h"

#include "ChildEntry.h"

#include <gmock/gmock.h>

#include <cstring>

static bool isListingOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

int zolRunTests(int argc, char** argv, const ZolApplicationFactory& makeApplication)
{
    const int childResult = zolRunChildEntryIfRequested(argc, argv);
    if (childResult >= 0)
        return childResult;
    // Before GoogleTest takes its own flags out of argv.
    const bool listingOnly = isListingOnly(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, listingOnly);
    return RUN_ALL_TESTS();
}

#if defined(__SANITIZE_THREAD__)
// The distribution's Qt is not instrumented, so ThreadSanitizer cannot see a QMutex hand a section
// from one thread to the next and reports every contended section as a race. The program's own
// symbols come before Qt's: these stand in front of the out-of-line lock calls and tell it.
#include <QMutex>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {
template <typename Function>
Function qtCoreFunction(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCoreFunction<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtCoreFunction<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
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
#endif
