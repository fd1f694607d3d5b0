#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "lib/sql/db.hpp"
#include "support/support.hpp"

using namespace lib::sql;

namespace {

std::shared_ptr<DB> open_db(const testsupport::TempDir& dir, Options o) {
  auto r = DB::Open(dir.join("pool.db"), std::move(o));
  if (!r) throw std::runtime_error(r.error().msg);
  return *r;
}

// The pool never opens more connections than its cap, in use and idle together: a lease
// beyond it waits for one to come back, and fails when none does within the busy timeout.
TEST(Pool, CappedInTotal) {
  testsupport::TempDir dir;
  Options o;
  o.max_open = 2;
  o.max_idle = 1;
  o.busy_timeout_ms = 50;
  auto db = open_db(dir, o);
  EXPECT_EQ(db->open_connections(), 1u);  // the one Open checked
  std::optional<Lease> a(*db->lease());
  std::optional<Lease> b(*db->lease());
  EXPECT_EQ(db->open_connections(), 2u);
  auto none = db->lease();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "sql: no connection came free");

  // A waiting lease takes the connection given back.
  db = open_db(dir, [&] {
    Options w = o;
    w.busy_timeout_ms = 30'000;
    return w;
  }());
  a.emplace(*db->lease());
  b.emplace(*db->lease());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto c = db->lease();
    got = c.has_value();
  });
  a.reset();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(db->open_connections(), 2u);
  // Given back, the ones beyond the idle count are closed.
  b.reset();
  EXPECT_EQ(db->open_connections(), 1u);
}

// Many threads over a small pool: every statement runs, never on more connections than the
// cap.
TEST(Pool, ManyThreadsShareTheCap) {
  testsupport::TempDir dir;
  Options o;
  o.max_open = 3;
  o.max_idle = 2;
  o.busy_timeout_ms = 30'000;
  auto db = open_db(dir, o);
  std::atomic<size_t> most{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto lease = db->lease();
        if (!lease) {
          ++failed;
          continue;
        }
        size_t now = db->open_connections();
        size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (!(*lease)->exec("SELECT 1")) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_LE(most.load(), 3u);
  EXPECT_LE(db->open_connections(), 2u);
}

// Write-ahead logging when asked for, with the connection's settings in place.
TEST(Pool, SettingsOfEachConnection) {
  testsupport::TempDir dir;
  Options o;
  o.wal = true;
  o.mmap_bytes = 1 << 20;
  o.cache_kib = 4096;
  auto db = open_db(dir, o);
  auto lease = *db->lease();
  struct Row {
    const char* pragma;
    int64_t want_int;
    const char* want_text;
  };
  const Row rows[] = {
      {"PRAGMA journal_mode", 0, "wal"},
      {"PRAGMA synchronous", 2, nullptr},  // FULL
      {"PRAGMA mmap_size", 1 << 20, nullptr},
      {"PRAGMA cache_size", -4096, nullptr},
  };
  for (const auto& r : rows) {
    auto st = Stmt::prepare(*lease, r.pragma);
    ASSERT_TRUE(st) << r.pragma;
    ASSERT_TRUE(st->step().value_or(false)) << r.pragma;
    if (r.want_text != nullptr) {
      EXPECT_EQ(st->text(0), r.want_text) << r.pragma;
    } else {
      EXPECT_EQ(st->int64(0), r.want_int) << r.pragma;
    }
  }
}

}  // namespace
