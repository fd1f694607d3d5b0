// The background pool: its bound, its stop with jobs running and queued, and its threads all
// joined (the ThreadSanitizer tree runs this suite too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lib/exec/executor.hpp"

using lib::exec::Executor;

namespace {

// A gate the jobs wait at until the test opens it, and the count of jobs inside at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  int peak = 0;
  int done = 0;

  void pass() {
    std::unique_lock lock(mu);
    ++inside;
    peak = std::max(peak, inside);
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --inside;
    ++done;
    cv.notify_all();
  }
  // Waits (bounded) until n jobs are inside; false when they never came.
  bool wait_inside(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(Executor, RunsAtMostTheBoundAtOnce) {
  struct Row {
    size_t bound;
    int jobs;
  };
  for (const Row& r : std::vector<Row>{{1, 3}, {3, 10}, {4, 2}}) {
    SCOPED_TRACE(r.bound);
    Gate gate;
    Executor ex(r.bound);
    for (int i = 0; i < r.jobs; ++i) ASSERT_TRUE(ex.post([&](std::stop_token) { gate.pass(); }));
    const int busy = std::min<int>(static_cast<int>(r.bound), r.jobs);
    ASSERT_TRUE(gate.wait_inside(busy));
    const auto c = ex.counts();
    EXPECT_EQ(c.threads, static_cast<size_t>(busy));
    EXPECT_EQ(c.running, static_cast<size_t>(busy));
    EXPECT_EQ(c.queued, static_cast<size_t>(r.jobs - busy));
    gate.release();
    ex.stop();
    EXPECT_EQ(gate.done, r.jobs);
    EXPECT_EQ(gate.peak, busy);
    EXPECT_EQ(ex.counts().threads, 0u);
  }
}

TEST(Executor, StopLetsQueuedJobsRunOnceWithTheirTokenStopped) {
  Gate gate;
  Executor ex(2);
  std::atomic<int> saw_stop{0}, ran{0};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ex.post([&](std::stop_token) { gate.pass(); }));
  ASSERT_TRUE(gate.wait_inside(2));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ex.post([&](std::stop_token st) {
      ++ran;
      if (st.stop_requested()) ++saw_stop;
    }));
  }
  // The running jobs are let go only once stop has begun: the queued ones then see it.
  std::jthread opener([&] {
    while (ex.post([](std::stop_token) {})) std::this_thread::yield();
    gate.release();
  });
  ex.stop();
  opener.join();
  EXPECT_EQ(gate.done, 2);
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(saw_stop.load(), 5);
  EXPECT_FALSE(ex.post([&](std::stop_token) { ++ran; }));
  ex.stop();  // again: nothing left
  EXPECT_EQ(ran.load(), 5);
}

TEST(Executor, AJobThatThrowsIsReportedAndTheThreadGoesOn) {
  std::vector<std::string> reported;
  std::mutex mu;
  std::atomic<int> after{0};
  {
    Executor ex(1, [&](std::string_view what) {
      std::lock_guard lock(mu);
      reported.emplace_back(what);
    });
    ASSERT_TRUE(ex.post([](std::stop_token) { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(ex.post([&](std::stop_token) { ++after; }));
  }  // the destructor stops and joins
  EXPECT_EQ(reported, std::vector<std::string>{"boom"});
  EXPECT_EQ(after.load(), 1);
}

TEST(Executor, TheProcessPoolIsTheInstalledOne) {
  Executor mine(1);
  lib::exec::Install(&mine);
  EXPECT_EQ(&lib::exec::Background(), &mine);
  lib::exec::Install(nullptr);
  EXPECT_NE(&lib::exec::Background(), &mine);
}
