// The session registry and its reaper, on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "service/ffmpeg/contexts.hpp"
#include "support/support.hpp"

namespace ff = service::ffmpeg;
using namespace std::chrono_literals;

namespace {

std::atomic<int64_t> fake_offset_ms{0};
ff::SteadyTime fake_now() {
  static const ff::SteadyTime base = std::chrono::steady_clock::now();
  return base + std::chrono::milliseconds(fake_offset_ms.load());
}
void advance(std::chrono::milliseconds d) { fake_offset_ms.fetch_add(d.count()); }

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override { ff::SetSessionClock(fake_now); }
  void TearDown() override { ff::SetSessionClock(nullptr); }
  ff::contexts registry;
};

TEST_F(Sessions, TheReaperForgetsWhatWasLastUsedAnHourAgoWithoutCancellingIt) {
  struct Row {
    std::chrono::minutes age;
    bool kept;
  };
  for (Row r : {Row{0min, true}, Row{59min, true}, Row{60min, false}, Row{61min, false}}) {
    auto s = ff::NewContext();
    registry.Add("u", s);
    advance(r.age);
    registry.Sweep();
    EXPECT_EQ(registry.Query("u") != nullptr, r.kept) << r.age.count();
    EXPECT_FALSE(s->Err()) << "a reaped session's ffmpeg runs on";
    EXPECT_FALSE(s->Done().stop_requested());
    registry.Del("u");
  }
}

TEST_F(Sessions, StoringAValueStampsTheLastUse) {
  auto s = ff::NewContext();
  const auto made = s->LastTime();
  advance(30min);
  EXPECT_EQ(s->LastTime(), made) << "reading stamps nothing";
  EXPECT_FALSE(s->Option1());
  EXPECT_EQ(s->Progress(), "");
  s->SetProgress("00:00:44.86");
  EXPECT_EQ(s->LastTime(), made + 30min);
  EXPECT_EQ(s->Progress(), "00:00:44.86");
  advance(40min);
  s->SetOption1(ff::TranscodesOption1{.InputPATH = "/v.mkv", .StartNumber = 7});
  EXPECT_EQ(s->LastTime(), made + 70min);
  ASSERT_TRUE(s->Option1());
  EXPECT_EQ(s->Option1()->StartNumber, 7);

  // Stamped 59 minutes before the sweep: kept.
  registry.Add("u", s);
  advance(59min);
  registry.Sweep();
  EXPECT_EQ(registry.Query("u"), s);
}

TEST_F(Sessions, AddReplacesWithoutCancellingAndStopCancelsWithoutForgetting) {
  auto first = ff::NewContext();
  auto second = ff::NewContext();
  registry.Add("u", first);
  registry.Add("u", second);
  EXPECT_EQ(registry.Query("u"), second);
  EXPECT_FALSE(first->Err());

  registry.Stop("u");
  ASSERT_EQ(registry.Query("u"), second);
  ASSERT_TRUE(second->Err());
  EXPECT_EQ(second->Err()->msg, "context canceled");
  EXPECT_TRUE(second->Done().stop_requested());
  EXPECT_FALSE(first->Err());

  registry.Del("u");
  EXPECT_EQ(registry.Query("u"), nullptr);
  // Unknown uids: nothing happens.
  registry.Stop("nobody");
  registry.Del("nobody");
  EXPECT_EQ(registry.Query("nobody"), nullptr);
}

TEST_F(Sessions, AnAccountHoldsAFewSessionsAndTheServerAFewMore) {
  // Steps on one registry holding 2 sessions per account and 4 in all: who starts, and what
  // the reservation answers (the uids the start closes, or "refused").
  struct Step {
    std::string uid;
    int64_t owner;
    std::string answer;  // closed uids joined by ",", or "refused"
  };
  const Step steps[] = {
      {"a1", 1, ""},  {"a2", 1, ""},
      {"a3", 1, "a1"},       // the account's newest start closes its oldest
      {"b1", 2, ""},  {"c1", 3, ""},
      {"c2", 3, "refused"},  // four in all, none of them c's to close
      {"a4", 1, "a2"},       // a full server still lets an account switch films
      {"b2", 2, "refused"},
  };
  for (const auto& st : steps) {
    auto r = registry.Reserve(st.uid, st.owner, 2, 4);
    std::string got = "refused";
    if (r) {
      got.clear();
      for (const auto& u : r->close) got += (got.empty() ? "" : ",") + u;
      // The caller closes what gave way, then its run registers in the place.
      for (const auto& u : r->close) registry.Del(u);
      registry.Add(st.uid, ff::NewContext());
    }
    EXPECT_EQ(got, st.answer) << st.uid;
  }
  EXPECT_EQ(registry.OwnedBy(1), (std::vector<std::string>{"a3", "a4"}));
  EXPECT_EQ(registry.Owner("b1"), 2);
  EXPECT_EQ(registry.Owner("c2"), std::nullopt) << "a refused start holds no place";
  EXPECT_EQ(registry.Size(), 4u);

  // A place whose start failed is freed; one that holds a session stays.
  ASSERT_TRUE(registry.Reserve("d1", 4, 2, 5));
  EXPECT_EQ(registry.Query("d1"), nullptr) << "a place is no session yet";
  EXPECT_EQ(registry.Keys().size(), 4u) << "nor listed";
  EXPECT_FALSE(registry.Reserve("e1", 5, 2, 5)) << "but it counts";
  registry.Release("d1");
  registry.Release("a4");
  EXPECT_EQ(registry.Owner("a4"), 1);
  EXPECT_EQ(registry.Size(), 4u);

  // A restart replaces the session and keeps its owner and its age.
  registry.Add("a3", ff::NewContext());
  EXPECT_EQ(registry.Owner("a3"), 1);
  EXPECT_EQ(registry.OwnedBy(1), (std::vector<std::string>{"a3", "a4"}));

  // Two starts of one account at once: the second counts the first's place, and only
  // registered sessions are closed.
  ASSERT_TRUE(registry.Reserve("b3", 2, 2, 9));
  auto fourth = registry.Reserve("b4", 2, 2, 9);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->close, (std::vector<std::string>{"b1"}));
  auto fifth = registry.Reserve("b5", 2, 2, 9);
  ASSERT_TRUE(fifth);
  EXPECT_TRUE(fifth->close.empty()) << "b1 was given away already; b3 and b4 are still starting";
}

TEST_F(Sessions, KeysListEverySessionOnce) {
  EXPECT_TRUE(registry.Keys().empty());
  for (const char* uid : {"b", "a", "c", "a"}) registry.Add(uid, ff::NewContext());
  auto keys = registry.Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Sessions, CancelAndKillBothEndTheSession) {
  auto a = ff::NewContext();
  a->Cancel();
  auto b = ff::NewContext();
  b->Kill();
  for (const auto& s : {a, b}) {
    ASSERT_TRUE(s->Err());
    EXPECT_EQ(s->Err()->msg, "context canceled");
    EXPECT_FALSE(s->Deadline());
  }
}

TEST_F(Sessions, TheReaperSweepsFirstAfterOnePeriod) {
  auto s = ff::NewContext();
  registry.Add("old", s);
  advance(2h);
  // A period longer than the test: nothing is swept at the start.
  {
    std::jthread reaper = ff::StartReaper(registry, std::chrono::hours(1));
    // A gap on purpose: time for a sweep at the start, were there one.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(registry.Query("old"), s);
  }
  std::jthread reaper = ff::StartReaper(registry, 5ms);
  EXPECT_TRUE(testsupport::WaitFor([&] { return registry.Query("old") == nullptr; }, 10s,
                                   "the reaper's first sweep to forget the idle session"));
  EXPECT_FALSE(s->Err());
}

// Whatever the interleaving, the registry ends whole: each uid once, under it a session that
// was added under that uid, with the progress its maker gave it; and it still stops and
// forgets what it holds.
TEST_F(Sessions, ManyThreadsShareTheRegistry) {
  struct Made {
    std::shared_ptr<ff::Context> session;  // held, so that no later session takes its address
    std::string uid;
    std::string progress;
  };
  std::vector<std::vector<Made>> made(6);
  std::vector<std::thread> threads;
  std::jthread reaper = ff::StartReaper(registry, 1ms);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string uid = "u" + std::to_string((t * 7 + i) % 5);
        auto s = ff::NewContext();
        made[t].push_back(Made{s, uid, std::to_string(i)});
        registry.Add(uid, s);
        s->SetProgress(std::to_string(i));
        if (auto q = registry.Query(uid)) (void)q->LastTime();
        if (i % 3 == 0) registry.Stop(uid);
        if (i % 5 == 0) registry.Del(uid);
        (void)registry.Keys();
      }
    });
  }
  for (auto& th : threads) th.join();
  reaper = {};

  auto keys = registry.Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "a uid listed twice";
  EXPECT_EQ(registry.Size(), keys.size());
  for (const auto& k : keys) {
    auto s = registry.Query(k);
    ASSERT_NE(s, nullptr) << k;
    const Made* m = nullptr;
    for (const auto& per_thread : made) {
      for (const auto& x : per_thread) {
        if (x.session == s) m = &x;
      }
    }
    ASSERT_NE(m, nullptr) << k << " holds a session no thread made";
    EXPECT_EQ(m->uid, k);
    EXPECT_EQ(s->Progress(), m->progress) << k;
    registry.Stop(k);
    ASSERT_TRUE(s->Err()) << k;
    EXPECT_EQ(s->Err()->msg, "context canceled");
    registry.Del(k);
  }
  EXPECT_EQ(registry.Size(), 0u);
}

}  // namespace
