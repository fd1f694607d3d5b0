// The one wait of the suites: it answers as soon as the condition holds, and past its
// deadline fails saying what it waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;

TEST(WaitFor, HoldsOnceTheConditionDoes) {
  std::atomic<bool> set{false};
  std::jthread setter([&] { set = true; });
  EXPECT_TRUE(testsupport::WaitFor([&] { return set.load(); }, 60s, "the flag"));
}

TEST(WaitFor, FailsPastTheDeadlineNamingWhatItWaitedFor) {
  int asked = 0;
  auto r = testsupport::WaitFor([&] { return ++asked, false; }, 30ms, "a flag nobody sets", 1ms);
  EXPECT_FALSE(r);
  EXPECT_EQ(std::string(r.message()), "gave up after 30 ms waiting for a flag nobody sets");
  EXPECT_GE(asked, 1);
}

TEST(WaitFor, AConditionThatHoldsAtOnceIsAskedOnce) {
  int asked = 0;
  EXPECT_TRUE(testsupport::WaitFor([&] { return ++asked > 0; }, 0ms, "nothing"));
  EXPECT_EQ(asked, 1);
}

}  // namespace
