// The session registry and its reaper, on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "service/ffmpeg/contexts.hpp"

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
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(registry.Query("old"), s);
  }
  std::jthread reaper = ff::StartReaper(registry, 5ms);
  for (int i = 0; i < 5000 && registry.Query("old"); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(registry.Query("old"), nullptr);
  EXPECT_FALSE(s->Err());
}

TEST_F(Sessions, ManyThreadsShareTheRegistry) {
  std::vector<std::thread> threads;
  std::jthread reaper = ff::StartReaper(registry, 1ms);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string uid = "u" + std::to_string((t * 7 + i) % 5);
        auto s = ff::NewContext();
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
  SUCCEED();
}

}  // namespace
