// Whether this build runs under AddressSanitizer or ThreadSanitizer, which replace malloc
// and take larger stack frames. GCC announces them with __SANITIZE_*__, clang through
// __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MS_SANITIZER 1
#endif
#endif
