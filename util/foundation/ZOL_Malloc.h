#pragma once

#include <cstddef>

// 16-byte-aligned heap memory for pixel data and pool chunks.

// size + 16 bytes, so that readers may run up to 16 bytes past the end (SIMD loops).
void* ZOL_Malloc(std::size_t size);
// Exactly size bytes.
void* ZOL_MallocNoExtending(std::size_t size);
// Frees memory of either function; null is ignored.
void ZOL_Free(void* ptr);
