// Keyed locks: one lock per key while its entry lives, the sweep's hour, and the stamps that
// keep a lock in use (or just handed out) from being swept.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "pkgs/syncs/syncs.hpp"
#include "support/support.hpp"

namespace syncs = pkgs::syncs;

namespace {

// Unix seconds that the test moves by hand.
struct FakeClock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1'700'000'000);
  syncs::UnixClock fn() const {
    return [n = now] { return n->load(); };
  }
  void advance(int64_t s) { now->fetch_add(s); }
};

TEST(KeyedLocks, OneKeyGivesOneLockAlsoToConcurrentCallers) {
  FakeClock clock;
  syncs::Table table(clock.fn());
  std::vector<std::shared_ptr<syncs::RWMutex>> got(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = table.Get("uid-1"); });
  for (auto& t : threads) t.join();
  for (const auto& m : got) EXPECT_EQ(m, got[0]);
  EXPECT_NE(table.Get("uid-2"), got[0]);
  EXPECT_EQ(table.size(), 2u);
}

TEST(KeyedLocks, TheSweepDropsLocksIdleForMoreThanAnHour) {
  struct Row {
    int64_t idle;
    bool kept;
  };
  for (Row r : {Row{0, true}, Row{3599, true}, Row{3600, true}, Row{3601, false}, Row{100000, false}}) {
    FakeClock clock;
    syncs::Table table(clock.fn());
    auto first = table.Get("k");
    first->Lock();
    first->Unlock();
    clock.advance(r.idle);
    table.Sweep();
    EXPECT_EQ(table.size(), r.kept ? 1u : 0u) << r.idle;
    EXPECT_EQ(table.Get("k") == first, r.kept) << r.idle;
  }
}

TEST(KeyedLocks, EveryUseStampsAndTheTriesDoNot) {
  FakeClock clock;
  syncs::Table table(clock.fn());
  auto m = table.Get("k");
  const int64_t t0 = m->LastAction();
  struct Row {
    const char* what;
    std::function<void()> use;
    bool stamps;
  };
  const Row rows[] = {
      {"Lock", [&] { m->Lock(); }, true},
      {"Unlock", [&] { m->Unlock(); }, true},
      {"RLock", [&] { m->RLock(); }, true},
      {"RUnlock", [&] { m->RUnlock(); }, true},
      {"TryLock", [&] { ASSERT_TRUE(m->TryLock()); }, false},
      {"Unlock after TryLock", [&] { m->Unlock(); }, true},
      {"TryRLock", [&] { ASSERT_TRUE(m->TryRLock()); }, false},
      {"RLocker", [&] {
         auto r = m->RLocker();
         r.unlock();  // the TryRLock's hold
         r.lock();
         r.unlock();
       },
       false},
  };
  int64_t expect = t0;
  for (const auto& r : rows) {
    clock.advance(10);
    r.use();
    if (r.stamps) expect = clock.now->load();
    EXPECT_EQ(m->LastAction(), expect) << r.what;
  }
}

TEST(KeyedLocks, ALockHandedOutIsNotSweptBeforeItsHolderLocksIt) {
  FakeClock clock;
  syncs::Table table(clock.fn());
  auto made = table.Get("fresh");
  table.Sweep();
  EXPECT_EQ(table.Get("fresh"), made);

  // An old lock fetched again is stamped by the fetch: a sweep an hour later keeps it.
  clock.advance(5000);
  auto again = table.Get("fresh");
  EXPECT_EQ(again, made);
  clock.advance(3600);
  table.Sweep();
  EXPECT_EQ(table.Get("fresh"), made);
}

TEST(KeyedLocks, AHolderKeepsUsingItsLockAfterTheSweep) {
  FakeClock clock;
  syncs::Table table(clock.fn());
  auto held = table.Get("k");
  held->Lock();
  clock.advance(7200);
  table.Sweep();
  EXPECT_EQ(table.size(), 0u);
  auto fresh = table.Get("k");
  EXPECT_NE(fresh, held);
  // The two objects are unrelated now: the new one is free while the old one is held.
  EXPECT_TRUE(fresh->TryLock());
  fresh->Unlock();
  held->Unlock();
  EXPECT_TRUE(held->TryLock());
  held->Unlock();
}

TEST(KeyedLocks, OneLockSerialisesItsHolders) {
  syncs::Table table;
  int inside = 0, most = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        auto m = table.Get("shared");
        syncs::WriteGuard hold(*m);
        most = std::max(most, ++inside);
        --inside;
      }
    });
  }
  // The sweeper runs beside them: it must never take a lock away from a key in use.
  std::jthread sweeper = syncs::StartSweeper(table, std::chrono::milliseconds(1));
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
}

TEST(KeyedLocks, TheSweeperSweepsAtOnceAndThenEveryPeriod) {
  FakeClock clock;
  syncs::Table table(clock.fn());
  (void)table.Get("old");
  clock.advance(3601);
  {
    // A period far longer than the test: only the first sweep, at the start, can run.
    std::jthread sweeper = syncs::StartSweeper(table, std::chrono::hours(1));
    EXPECT_TRUE(testsupport::WaitFor([&] { return table.size() == 0; }, std::chrono::seconds(10),
                                     "the first sweep to drop the idle lock"));
  }
  // Later sweeps: a lock that goes idle after the first one is dropped by a later one.
  std::jthread sweeper = syncs::StartSweeper(table, std::chrono::milliseconds(5));
  (void)table.Get("next");
  clock.advance(3601);
  EXPECT_TRUE(testsupport::WaitFor([&] { return table.size() == 0; }, std::chrono::seconds(10),
                                   "a later sweep to drop the lock gone idle"));
}

}  // namespace
