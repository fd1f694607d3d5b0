// Transcoding sessions and their process-wide registry. A session is what one HLS run of
// ffmpeg is bound to: cancelling it kills that ffmpeg. It also keeps the settings of the
// run under way (for the next restart), the last progress ffmpeg reported, and the time of
// its last use, by which the reaper forgets sessions an hour after their last use.
//
// Lock order: the registry's lock, then a session's lock, never the other way round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/error/error.hpp"
#include "service/ffmpeg/options.hpp"

namespace service::ffmpeg {

using SteadyTime = std::chrono::steady_clock::time_point;
// The clock of last uses; tests stand a fake one in.
using SteadyClock = SteadyTime (*)();
void SetSessionClock(SteadyClock clock);  // nullptr: steady_clock::now
// Waits until every session run's thread has let go of what its run held (after their ffmpeg
// was killed: so that the threads they hand on to be joined are all handed on), at most limit;
// false when some are still going.
bool WaitRunsEnded(std::chrono::milliseconds limit);
SteadyTime session_now();

class Context {
 public:
  Context();
  // Joins the run's thread (which has let go of the session, so it is at its end).
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Cancels under the session's write lock.
  void Cancel();
  // Cancels without the lock.
  void Kill();
  // Requested once the session is cancelled; runs bind their ffmpeg to it.
  std::stop_token Done() const { return stop_.get_token(); }
  // "context canceled" once cancelled.
  std::optional<lib::Error> Err() const;
  // A session has no deadline.
  std::optional<SteadyTime> Deadline() const { return std::nullopt; }

  // The values "option1" (the run's restart settings) and "progress" (the last "time="
  // that ffmpeg printed). Setting either stamps the last use, under the write lock.
  std::optional<TranscodesOption1> Option1() const;
  void SetOption1(TranscodesOption1 o);
  std::string Progress() const;
  void SetProgress(std::string p);

  SteadyTime LastTime() const;

  // The run bound to the session: when it started (steady clock, not the session clock),
  // and once it has ended, whether it failed. Neither stamps the last use.
  void MarkRunStart();
  SteadyTime RunStart() const;
  void MarkRunEnd(bool failed);
  bool RunEnded() const;
  bool RunFailed() const;

  // Starts the session's run on a thread the session owns. The run may hold the session;
  // the thread is joined by Join or by the session's end.
  void StartRunner(std::function<void()> run);
  // Waits for the run's thread to end (after Cancel: for its ffmpeg to be killed and
  // reaped); at once without one, or on that thread itself.
  void Join();

  // The session's own lock, for callers that lock it from outside.
  std::shared_mutex& RWMutex() const { return mx_; }

 private:
  std::stop_source stop_;
  mutable std::shared_mutex mx_;
  SteadyTime last_;
  std::optional<TranscodesOption1> option1_;
  std::string progress_;
  SteadyTime run_start_{};
  bool run_ended_ = false;
  bool run_failed_ = false;
  std::mutex runner_mu_;
  std::jthread runner_;  // under runner_mu_
};

// A fresh session, its last use now.
std::shared_ptr<Context> NewContext();

// Live sessions by uid, each with the account that started it (0: none). Each operation
// holds the lock for the map operation only (Stop also for the cancellation, which takes
// the session's lock under it).
class contexts {
 public:
  // Registers under uid; a session already there is replaced, not cancelled, and the
  // replacement keeps its owner and its place in the order of starts.
  void Add(const std::string& uid, std::shared_ptr<Context> ctx);

  // What Reserve decided for a new session of an account.
  struct Reservation {
    // The account's oldest sessions that the new one takes the place of: the caller closes
    // them. They count no more, neither for the account nor for the server.
    std::vector<std::string> close;
  };
  // Holds a place under uid for a session of owner that is about to start, before its run
  // exists: at most per_account sessions of one account (its oldest give way to the new
  // one) and total in all. With every place taken by other accounts nothing changes and the
  // answer is false. Add fills the place; Release frees one whose start failed.
  std::optional<Reservation> Reserve(const std::string& uid, int64_t owner, int per_account, int total);
  // Frees uid's place when no session was registered in it.
  void Release(const std::string& uid);
  // The account that started uid's session (0 when it is none's), or nullopt when uid is
  // not registered.
  std::optional<int64_t> Owner(const std::string& uid) const;
  // The uids of owner's sessions, oldest start first.
  std::vector<std::string> OwnedBy(int64_t owner) const;

  // Forgets uid's session without cancelling it.
  void Del(const std::string& uid);
  // Cancels uid's session and keeps it registered.
  void Stop(const std::string& uid);
  std::shared_ptr<Context> Query(const std::string& uid) const;
  // In no defined order.
  std::vector<std::string> Keys() const;
  // The sessions registered and the places held for starting ones.
  size_t Size() const;

  // Forgets, without cancelling, every session last used `idle` ago or earlier.
  void Sweep(std::chrono::seconds idle = kIdle);

  static constexpr std::chrono::seconds kIdle{3600};

 private:
  struct Entry {
    std::shared_ptr<Context> ctx;  // none while the place is only reserved
    int64_t owner = 0;
    uint64_t order = 0;    // of the first start under the uid
    bool closing = false;  // given way to a newer session of its account
  };
  mutable std::shared_mutex mx_;
  std::unordered_map<std::string, Entry> values_;
  uint64_t starts_ = 0;
};

// The process's registry.
contexts& Contexts();

// Sweeps the registry after every period (the first one period after the start), until the
// thread is stopped.
std::jthread StartReaper(contexts& registry, std::chrono::milliseconds period,
                         std::chrono::seconds idle = contexts::kIdle);

// The reaper's period in the process.
inline constexpr std::chrono::hours kReaperPeriod{1};

}  // namespace service::ffmpeg
