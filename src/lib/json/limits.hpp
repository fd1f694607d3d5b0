// The JSON reader's nesting limit and the stack that a thread reading request bodies needs
// for it. Kept apart from the codec so that the HTTP engine sizes its threads without
// including it.
#pragma once

#include <cstddef>

#include "lib/proc/sanitizer.hpp"

namespace lib::json {

// Nesting limit of the parser: deep enough that no real body meets it.
inline constexpr size_t kMaxDepth = 10000;

// Stack of every thread that decodes request bodies (the HTTP server's handler threads).
// The parser recurses: a body nested to the limit takes about 0.8 MiB of stack, and writing
// a generic value read from it again about 1.6 MiB (about 9.4 MiB with AddressSanitizer's
// larger frames). Set here rather than inherited, since a thread's default stack follows
// the process's stack limit (ulimit -s), which may be far smaller.
#ifdef MS_SANITIZER
inline constexpr size_t kConnectionThreadStack = size_t{32} << 20;
#else
inline constexpr size_t kConnectionThreadStack = size_t{4} << 20;
#endif

}  // namespace lib::json
