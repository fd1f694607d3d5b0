// The sign-in throttle on a clock the test moves: who waits, how long, and who never does.
#include "server/api/login_throttle.hpp"

#include <gtest/gtest.h>

using server::api::LoginLimits;
using server::api::LoginThrottle;
using std::chrono::milliseconds;

namespace {

struct Clocked {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
  LoginThrottle throttle;
  explicit Clocked(LoginLimits l) : throttle(l, [this] { return t; }) {}
  void pass(milliseconds d) { t += d; }
};

LoginLimits small() {
  LoginLimits l;
  l.free_failures = 3;
  l.free_address_failures = 5;
  l.first_wait = milliseconds(1000);
  l.max_wait = milliseconds(8000);
  l.forget = milliseconds(60000);
  l.max_keys = 100;
  return l;
}

}  // namespace

TEST(LoginThrottle, WaitsGrowPerNameUpToTheCap) {
  Clocked c(small());
  // Each failure from its own address: only the name counts.
  const long want[] = {0, 0, 0, 1000, 2000, 4000, 8000, 8000, 8000};
  for (size_t i = 0; i < std::size(want); ++i) {
    const std::string addr = "10.0.0." + std::to_string(i);
    ASSERT_EQ(c.throttle.wait("admin", addr).count(), 0) << i;  // the wait of the last failure is over
    c.throttle.failed("admin", addr);
    EXPECT_EQ(c.throttle.wait("admin", "192.168.1.1").count(), want[i]) << "after failure " << i + 1;
    c.pass(milliseconds(want[i]));
  }
}

TEST(LoginThrottle, TriesDuringAWaitAreRefusedAndTheRightOneWorksAfter) {
  Clocked c(small());
  for (int i = 0; i < 4; ++i) c.throttle.failed("admin", "10.0.0." + std::to_string(i));
  EXPECT_EQ(c.throttle.wait("admin", "10.0.0.9"), milliseconds(1000));
  c.pass(milliseconds(400));
  // A refused try is not a failure: the wait does not move.
  EXPECT_EQ(c.throttle.wait("admin", "10.0.0.9"), milliseconds(600));
  c.pass(milliseconds(600));
  EXPECT_EQ(c.throttle.wait("admin", "10.0.0.9"), milliseconds(0));
  c.throttle.succeeded("admin", "10.0.0.9");
  // A right password starts the name over.
  c.throttle.failed("admin", "10.0.0.9");
  EXPECT_EQ(c.throttle.wait("admin", "10.0.0.9"), milliseconds(0));
}

TEST(LoginThrottle, OthersAreNotSlowed) {
  Clocked c(small());
  for (int i = 0; i < 6; ++i) c.throttle.failed("admin", "10.0.0.1");
  EXPECT_GT(c.throttle.wait("admin", "10.0.0.1").count(), 0);
  EXPECT_GT(c.throttle.wait("admin", "10.0.0.2").count(), 0);  // the name waits everywhere
  EXPECT_GT(c.throttle.wait("alice", "10.0.0.1").count(), 0);  // the address waits for every name
  EXPECT_EQ(c.throttle.wait("alice", "10.0.0.2").count(), 0);  // anyone else does not wait at all
  EXPECT_EQ(c.throttle.wait("", "").count(), 0);
}

TEST(LoginThrottle, AnAddressWaitsAfterItsOwnNumberOfFailures) {
  Clocked c(small());
  // Five names, one failure each, from one address: no name waits, the address does not yet.
  for (int i = 0; i < 5; ++i) c.throttle.failed("user" + std::to_string(i), "10.0.0.1");
  EXPECT_EQ(c.throttle.wait("fresh", "10.0.0.1").count(), 0);
  c.throttle.failed("user5", "10.0.0.1");
  EXPECT_EQ(c.throttle.wait("fresh", "10.0.0.1"), milliseconds(1000));
  EXPECT_EQ(c.throttle.wait("user5", "10.0.0.2").count(), 0);
}

TEST(LoginThrottle, AQuietSpellForgetsAndTheTableStaysBounded) {
  Clocked c(small());
  for (int i = 0; i < 4; ++i) c.throttle.failed("admin", "");
  c.pass(milliseconds(61000));
  c.throttle.failed("admin", "");
  EXPECT_EQ(c.throttle.wait("admin", "").count(), 0);  // counted from one again
  // Far more names than the table holds: the newest are still followed.
  for (int i = 0; i < 1000; ++i) c.throttle.failed("name" + std::to_string(i), "");
  for (int i = 0; i < 3; ++i) c.throttle.failed("last", "");
  c.throttle.failed("last", "");
  EXPECT_EQ(c.throttle.wait("last", ""), milliseconds(1000));
}

TEST(LoginThrottle, PeerAddresses) {
  EXPECT_EQ(server::api::peer_address("127.0.0.1:5555"), "127.0.0.1");
  EXPECT_EQ(server::api::peer_address("[::1]:5555"), "::1");
  EXPECT_EQ(server::api::peer_address(""), "");
}
