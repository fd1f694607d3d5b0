// Facts about the running process that the dashboard and the encoding choices show.
#pragma once

#include <cstdint>

namespace lib::proc {

// Bytes of heap the process has allocated and not yet released, by the allocator's own
// count (glibc's, or the sanitizer's in a sanitizer build). It walks every arena's free
// chunks under their locks: cheap for a poll, too dear for a hot path.
int64_t heap_in_use();

// The processors this process may run on (its affinity mask), at least 1. Counts beyond
// the 1024 of a fixed cpu_set_t are seen too.
int usable_cpus();

}  // namespace lib::proc
