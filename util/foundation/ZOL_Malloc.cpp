#include "ZOL_Malloc.h"

#include <cstdlib>
#include <limits>

namespace {
constexpr std::size_t kAlignment = 16;
}

void* ZOL_MallocNoExtending(std::size_t size)
{
    void* ptr = nullptr;
    // posix_memalign accepts 0 and returns a pointer that free() takes.
    if (posix_memalign(&ptr, kAlignment, size) != 0)
        return nullptr;
    return ptr;
}

void* ZOL_Malloc(std::size_t size)
{
    if (size > std::numeric_limits<std::size_t>::max() - kAlignment)
        return nullptr;
    return ZOL_MallocNoExtending(size + kAlignment);
}

void ZOL_Free(void* ptr)
{
    std::free(ptr);
}
