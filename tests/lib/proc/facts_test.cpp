// What the process tells about itself: its heap in use and the processors it may use.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/proc/facts.hpp"

namespace {

TEST(Facts, HeapInUseFollowsABlockAndItsRelease) {
  constexpr int64_t kBlock = 100 << 20;
  const int64_t before = lib::proc::heap_in_use();
  // volatile: the compiler may drop a malloc/free pair it can see is unused.
  char* volatile block = static_cast<char*>(std::malloc(kBlock));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBlock);
  const int64_t held = lib::proc::heap_in_use();
  std::free(block);
  const int64_t after = lib::proc::heap_in_use();
  EXPECT_GE(held - before, kBlock);
  EXPECT_LT(after, held - kBlock / 2);
}

TEST(Facts, UsableCpusFollowsTheAffinityMask) {
  EXPECT_GE(lib::proc::usable_cpus(), 1);
  // The mask belongs to the calling thread: a thread of its own keeps the test's threads free.
  int seen = -1;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) seen = lib::proc::usable_cpus();
  }).join();
  EXPECT_EQ(seen, 1);
}

}  // namespace
