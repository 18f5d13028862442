#pragma once

#include <cstddef>

// Observes the process heap, to check that code does (or does not) allocate or free memory.
namespace HeapProbe {

// Bytes currently allocated through malloc and friends.
std::size_t bytesInUse();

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
