#include "lib/proc/facts.hpp"

#include <malloc.h>
#include <sched.h>

#include <cstddef>

#include "lib/proc/sanitizer.hpp"

#ifdef MS_SANITIZER
// The sanitizers replace malloc, so glibc's statistics stay empty there. Declared by hand:
// the compiler ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lib::proc {

int64_t heap_in_use() {
#ifdef MS_SANITIZER
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  // In-use chunks of every arena plus the blocks malloc mapped on its own (large ones).
  // mallinfo2, not mallinfo: the older one's int fields wrap at 2 GiB.
  struct mallinfo2 mi = ::mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
#endif
}

int usable_cpus() {
  // A mask with room for 65536 processors: a fixed cpu_set_t fails with EINVAL once the
  // kernel knows more than 1024.
  constexpr int kMax = 65536;
  cpu_set_t* set = CPU_ALLOC(kMax);
  if (set == nullptr) return 1;
  const size_t size = CPU_ALLOC_SIZE(kMax);
  CPU_ZERO_S(size, set);
  int n = 0;
  if (::sched_getaffinity(0, size, set) == 0) n = CPU_COUNT_S(size, set);
  CPU_FREE(set);
  return n > 0 ? n : 1;
}

}  // namespace lib::proc
