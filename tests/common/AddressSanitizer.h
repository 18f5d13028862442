// ZOL_ASAN is 1 in a build with AddressSanitizer: GCC says so with __SANITIZE_ADDRESS__, clang
// through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOL_ASAN 1
#endif
#endif
#ifndef ZOL_ASAN
#define ZOL_ASAN 0
#endif
