// Reader-writer locks found by key in one process-wide table, so that requests about the
// same thing (a transcoding session's uid) take turns without owning a lock of their own.
// Every lock remembers its last use; the sweeper drops the ones idle for more than an hour.
//
//   auto mx = pkgs::syncs::NewRWMutex(uid);
//   pkgs::syncs::WriteGuard hold(*mx);   // Lock now, Unlock at the end of the scope
//
// std::shared_mutex must be unlocked by the thread that locked it: lock and unlock within one
// call, never across threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace pkgs::syncs {

// Whole Unix seconds.
using UnixClock = std::function<int64_t()>;
int64_t unix_now();

class RWMutex {
 public:
  explicit RWMutex(std::shared_ptr<const UnixClock> clock);
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  // Each stamps the last use first, so a lock being waited for looks busy to the sweeper.
  void Lock();
  void Unlock();
  void RLock();
  void RUnlock();
  // These leave the stamp alone.
  bool TryLock() { return mx_.try_lock(); }
  bool TryRLock() { return mx_.try_lock_shared(); }

  // Lock and Unlock of this object are the read side of the lock, unstamped.
  class RLockerT {
   public:
    explicit RLockerT(std::shared_mutex& mx) : mx_(mx) {}
    void lock() { mx_.lock_shared(); }
    void unlock() { mx_.unlock_shared(); }

   private:
    std::shared_mutex& mx_;
  };
  RLockerT RLocker() { return RLockerT(mx_); }

  int64_t LastAction() const { return last_.load(std::memory_order_relaxed); }
  void stamp() { last_.store((*clock_)(), std::memory_order_relaxed); }

 private:
  std::shared_mutex mx_;
  std::atomic<int64_t> last_;
  std::shared_ptr<const UnixClock> clock_;
};

// Lock for the scope.
class WriteGuard {
 public:
  explicit WriteGuard(RWMutex& m) : m_(m) { m_.Lock(); }
  ~WriteGuard() { m_.Unlock(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  RWMutex& m_;
};

// The table of locks by key. Lookups, stamps of a found lock and the sweep share one mutex;
// the sweep never touches the reader-writer locks themselves.
class Table {
 public:
  explicit Table(UnixClock clock = unix_now);

  // The lock registered under key, stamped now, or a new one registered under it. Stamping
  // a found lock inside the lookup means a lock just handed out is never swept before its
  // holder gets to Lock it, and two callers of one key always share one lock.
  std::shared_ptr<RWMutex> Get(std::string_view key);

  // Drops every lock whose last use plus 3600 s lies before now (3600 s ago stays, 3601 s
  // goes). A holder keeps its object; the next Get of the key makes a new one.
  void Sweep();

  size_t size() const;

 private:
  std::shared_ptr<const UnixClock> clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<RWMutex>> locks_;
};

inline constexpr int64_t kIdleSeconds = 3600;

// The process's table.
Table& Locks();

// Locks().Get(key).
std::shared_ptr<RWMutex> NewRWMutex(std::string_view key);

// Sweeps table at once and then after every period, until the thread is stopped.
std::jthread StartSweeper(Table& table, std::chrono::milliseconds period);

// The sweeper's period in the process.
inline constexpr std::chrono::hours kSweepPeriod{1};

}  // namespace pkgs::syncs
