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

} // namespace HeapProbe
