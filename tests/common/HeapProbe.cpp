#include "HeapProbe.h"

#include <QByteArray>
#include <QFile>

#include <atomic>

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
    void (*freeHook)(const volatile void*));
}
#else
#include <malloc.h>
#endif

namespace HeapProbe {

namespace {

std::atomic<bool> g_recording { false };
std::atomic<std::size_t> g_largest { 0 };
std::function<void(std::size_t)> g_observer;
std::atomic<bool> g_observing { false };
std::atomic<pthread_t> g_observedThread {};

[[maybe_unused]] void onMalloc(const volatile void*, std::size_t size)
{
    if (g_observing.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_observedThread.load()))
        g_observer(size);
    if (!g_recording.load(std::memory_order_relaxed))
        return;
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}

[[maybe_unused]] void onFree(const volatile void*) { }

bool installHooks()
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    return installed;
#else
    return false;
#endif
}

// A "<name>:   <n> kB" line of /proc/self/status, in bytes.
std::size_t statusKilobytes(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return std::size_t(line.mid(prefix.size()).trimmed().split(' ').value(0).toULongLong()) * 1024;
    return 0;
}

} // namespace

std::size_t residentBytes()
{
    return statusKilobytes("VmRSS");
}

std::size_t peakResidentBytes()
{
    return statusKilobytes("VmHWM");
}

std::size_t bytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // arenas plus mmapped blocks
#endif
}

LargestAllocation::LargestAllocation()
{
    installHooks();
    g_largest = 0;
    g_recording = true;
}

LargestAllocation::~LargestAllocation()
{
    g_recording = false;
}

bool LargestAllocation::available()
{
    return installHooks();
}

std::size_t LargestAllocation::largest() const
{
    return g_largest.load();
}

} // namespace HeapProbe

namespace HeapProbe {

AllocationObserver::AllocationObserver(std::function<void(std::size_t size)> onAllocation)
{
    installHooks();
    g_observer = std::move(onAllocation);
    g_observedThread = pthread_self();
    g_observing.store(true, std::memory_order_release);
}

AllocationObserver::~AllocationObserver()
{
    g_observing.store(false, std::memory_order_release);
    g_observer = nullptr;
}

bool AllocationObserver::available()
{
    return installHooks();
}

} // namespace HeapProbe
