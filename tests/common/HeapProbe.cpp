/*
 * Measures the memory use of the test process. With ZOL_ASAN, sanitizer hooks on malloc and free
 * feed the global atomics below; without it, PeakMemory and bytesInUse() rely on /proc/self and
 * mallinfo2(), and available() returns false for the two classes that need the hooks. Objects
 * switch recording on in their constructor and off in their destructor. The counters are shared by
 * the whole process, so two live objects of one class would disturb each other.
 */
#include "HeapProbe.h"

#include "AddressSanitizer.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

#include <pthread.h>

#if ZOL_ASAN
extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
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
// The bytes allocated minus the bytes freed since a PeakMemory started, and their largest value.
std::atomic<bool> g_peakRecording { false };
std::atomic<long long> g_balance { 0 };
std::atomic<long long> g_peak { 0 };
std::function<void(std::size_t)> g_observer;
std::atomic<bool> g_observing { false };
std::atomic<pthread_t> g_observedThread {};

// Raises the value to the candidate without a lock. A failed exchange reloads seen: with candidate
// 300, if another thread has just stored 500, seen becomes 500 and the loop ends.
template <class T>
void raise(std::atomic<T>& value, T candidate)
{
    T seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
    }
}

[[maybe_unused]] void onMalloc(const volatile void*, std::size_t size)
{
    // The acquire load pairs with the release store in AllocationObserver, so the function and the
    // thread are visible once the flag is. The observer runs inside the allocation, and an
    // allocation of its own would enter this hook again.
    if (g_observing.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_observedThread.load()))
        g_observer(size);
    if (g_recording.load(std::memory_order_relaxed))
        raise(g_largest, size);
    // fetch_add returns the old balance, so the size is added once more: from 1000, an allocation
    // of 200 offers 1200 as the peak.
    if (g_peakRecording.load(std::memory_order_relaxed))
        raise(g_peak, g_balance.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size));
}

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"); 0 when it cannot be read.
std::size_t statusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field)))
                                              .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? std::size_t(match.captured(1).toULongLong()) * 1024 : 0;
}

[[maybe_unused]] void onFree(const volatile void* p)
{
#if ZOL_ASAN
    // The hook runs before the block is released: its size is still known.
    if (g_peakRecording.load(std::memory_order_relaxed) && p)
        g_balance.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
#else
    (void)p;
#endif
}

bool installHooks()
{
#if ZOL_ASAN
    // The static registers the hooks once per process and remembers the result. They stay
    // installed, and the flags decide whether they do anything.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    return installed;
#else
    return false;
#endif
}

} // namespace

std::size_t residentBytes()
{
    return statusBytes("VmRSS");
}

std::size_t peakResidentBytes()
{
    return statusBytes("VmHWM");
}

std::size_t bytesInUse()
{
#if ZOL_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // arenas plus mmapped blocks
#endif
}

PeakMemory::PeakMemory()
{
#if ZOL_ASAN
    installHooks();
    m_start = 0;
    // The balance counts from zero, so freeing older blocks makes it negative: after freeing 500
    // and allocating 300 it is -200, and the peak stays 0. The counters are reset before recording
    // starts.
    g_balance = 0;
    g_peak = 0;
    g_peakRecording = true;
#else
    // "5" resets the peak resident set to the current one (Linux 4.0 on).
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    m_start = statusBytes("VmRSS");
#endif
}

PeakMemory::~PeakMemory()
{
    g_peakRecording = false;
}

std::size_t PeakMemory::aboveStart() const
{
#if ZOL_ASAN
    const std::size_t peak = std::size_t(std::max(g_peak.load(), 0LL));
#else
    const std::size_t peak = statusBytes("VmHWM");
#endif
    // Avoids the wrap-around of an unsigned subtraction when the peak lies below the start.
    return peak > m_start ? peak - m_start : 0;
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

AllocationObserver::AllocationObserver(std::function<void(std::size_t size)> onAllocation)
{
    installHooks();
    g_observer = std::move(onAllocation);
    g_observedThread = pthread_self();
    // Set last, so that the hook cannot see the flag before the function and the thread are
    // stored.
    g_observing.store(true, std::memory_order_release);
}

AllocationObserver::~AllocationObserver()
{
    // Cleared before the function is emptied, since the hook would otherwise call an empty
    // std::function.
    g_observing.store(false, std::memory_order_release);
    g_observer = nullptr;
}

bool AllocationObserver::available()
{
    return installHooks();
}

} // namespace HeapProbe
