/*
 * Implements the keyed lock table. Table::Get hands out shared RWMutex objects under one map
 * mutex. Every Lock, Unlock, RLock and RUnlock stamps the lock's last use through the shared
 * clock, and Sweep drops map entries whose stamp is older than kIdleSeconds. StartSweeper runs
 * Sweep on a jthread and waits between rounds on a private condition variable, which wakes early
 * only when a stop is requested.
 */
#include "pkgs/syncs/syncs.hpp"

#include <condition_variable>
#include <ctime>

namespace pkgs::syncs {

int64_t unix_now() { return static_cast<int64_t>(std::time(nullptr)); }

// last_ is read through the parameter before clock_ takes it by move; this works because members
// initialise in declaration order, last_ before clock_.
RWMutex::RWMutex(std::shared_ptr<const UnixClock> clock) : last_((*clock)()), clock_(std::move(clock)) {}

void RWMutex::Lock() {
  stamp();
  mx_.lock();
}

void RWMutex::Unlock() {
  stamp();
  mx_.unlock();
}

void RWMutex::RLock() {
  stamp();
  mx_.lock_shared();
}

void RWMutex::RUnlock() {
  stamp();
  mx_.unlock_shared();
}

Table::Table(UnixClock clock) : clock_(std::make_shared<const UnixClock>(std::move(clock))) {}

std::shared_ptr<RWMutex> Table::Get(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = locks_.find(std::string(key));
  if (it != locks_.end()) {
    it->second->stamp();
    return it->second;
  }
  auto m = std::make_shared<RWMutex>(clock_);
  locks_.emplace(std::string(key), m);
  return m;
}

void Table::Sweep() {
  std::lock_guard lock(mu_);
  const int64_t now = (*clock_)();
  std::erase_if(locks_, [&](const auto& kv) { return kv.second->LastAction() + kIdleSeconds < now; });
}

size_t Table::size() const {
  std::lock_guard lock(mu_);
  return locks_.size();
}

Table& Locks() {
  // Never destroyed: request threads may still hold locks while the process ends.
  static Table* table = new Table();
  return *table;
}

std::shared_ptr<RWMutex> NewRWMutex(std::string_view key) { return Locks().Get(key); }

std::jthread StartSweeper(Table& table, std::chrono::milliseconds period) {
  return std::jthread([&table, period](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (!stop.stop_requested()) {
      table.Sweep();
      // The predicate never holds, so the wait returns only on timeout or on a stop request, and
      // the loop condition then decides whether to sweep again.
      cv.wait_for(lock, stop, period, [] { return false; });
    }
  });
}

}  // namespace pkgs::syncs
