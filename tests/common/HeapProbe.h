#pragma once

#include <cstddef>
#include <functional>

// Observes the process heap, to check that code does (or does not) allocate or free memory.
namespace HeapProbe {

// Bytes currently allocated through malloc and friends.
std::size_t bytesInUse();

// The process's resident memory now and at its peak so far (VmRSS and VmHWM of /proc/self/status),
// in bytes; 0 when they cannot be read.
std::size_t residentBytes();
std::size_t peakResidentBytes();

// Records the largest single allocation made while alive. Only available under
// AddressSanitizer (which offers allocation hooks); largest() is then 0 elsewhere.
class LargestAllocation
{
public:
    LargestAllocation();
    ~LargestAllocation();
    static bool available();
    std::size_t largest() const;
};

// Calls the function for every allocation that the thread which made the observer makes while the
// observer lives. Only available under AddressSanitizer; the function must not allocate. One
// observer at a time.
class AllocationObserver
{
public:
    explicit AllocationObserver(std::function<void(std::size_t size)> onAllocation);
    ~AllocationObserver();
    static bool available();
};

// The peak of the memory in use while alive, above what was in use at its construction. Under
// AddressSanitizer the live heap (its quarantine keeps freed blocks resident, so the resident set
// would count every block ever freed); elsewhere the resident set (VmHWM, reset at construction).
// One at a time.
class PeakMemory
{
public:
    PeakMemory();
    ~PeakMemory();
    std::size_t aboveStart() const;

private:
    std::size_t m_start;
};

} // namespace HeapProbe
