/*
 * Counts sign-in failures per account name and per client address under one mutex. Keys carry the
 * prefix "n:" or "a:", so a name and an address never share an entry. failed raises a key's count
 * and, once past its free allowance, sets a doubling wait. wait reports the longer remaining wait
 * of the two keys, and succeeded removes both entries. make_room drops forgotten entries, then one
 * more entry if the map is still at max_keys.
 */
#include "server/api/login_throttle.hpp"

#include <algorithm>

namespace server::api {

using std::chrono::milliseconds;
using time_point = std::chrono::steady_clock::time_point;

LoginThrottle::LoginThrottle(LoginLimits limits, Clock now)
    : limits_(limits), now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

milliseconds LoginThrottle::wait_locked(const std::string& key, time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end() || now >= it->second.until) return milliseconds(0);
  // The wait is rounded up, so 1.2 ms left reports 2 ms and never 0 while time remains.
  return std::chrono::ceil<milliseconds>(it->second.until - now);
}

milliseconds LoginThrottle::wait(std::string_view name, std::string_view address) {
  const time_point now = now_();
  std::lock_guard lock(mu_);
  milliseconds w(0);
  if (!name.empty()) w = std::max(w, wait_locked("n:" + std::string(name), now));
  if (!address.empty()) w = std::max(w, wait_locked("a:" + std::string(address), now));
  return w;
}

void LoginThrottle::make_room(time_point now) {
  std::erase_if(entries_, [&](const auto& kv) {
    return now >= kv.second.until && now - kv.second.last >= limits_.forget;
  });
  if (entries_.size() < limits_.max_keys) return;
  // Still full of recent failures: the one whose wait ends first goes.
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return std::max(a.second.until, a.second.last) < std::max(b.second.until, b.second.last);
  });
  if (oldest != entries_.end()) entries_.erase(oldest);
}

void LoginThrottle::failed_locked(const std::string& key, int free, time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= limits_.max_keys) make_room(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& e = it->second;
  // A key with no running wait and no failure for the forget time begins its count again.
  if (e.failures > 0 && now >= e.until && now - e.last >= limits_.forget) e.failures = 0;
  ++e.failures;
  e.last = now;
  int beyond = e.failures - free;
  if (beyond <= 0) return;
  milliseconds w = limits_.first_wait;
  // With the defaults (5 free, 2 s first), failure 6 waits 2 s, failure 7 waits 4 s and failure 8
  // waits 8 s. The loop stops at the cap, so large counts cannot overflow w.
  for (int i = 1; i < beyond && w < limits_.max_wait; ++i) w *= 2;
  e.until = now + std::min(w, limits_.max_wait);
}

void LoginThrottle::failed(std::string_view name, std::string_view address) {
  const time_point now = now_();
  std::lock_guard lock(mu_);
  if (!name.empty()) failed_locked("n:" + std::string(name), limits_.free_failures, now);
  if (!address.empty()) failed_locked("a:" + std::string(address), limits_.free_address_failures, now);
}

void LoginThrottle::succeeded(std::string_view name, std::string_view address) {
  std::lock_guard lock(mu_);
  // Empty texts are not skipped here, but failed never creates the bare "n:" or "a:" keys, so
  // erasing them changes nothing.
  entries_.erase("n:" + std::string(name));
  entries_.erase("a:" + std::string(address));
}

LoginThrottle& login_throttle() {
  static LoginThrottle throttle;
  return throttle;
}

std::string peer_address(std::string_view remote) {
  if (remote.starts_with('[')) {
    size_t close = remote.find(']');
    // "[::1]:8080" gives "::1"; with no ']' the rest after '[' is returned.
    return std::string(remote.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  size_t colon = remote.rfind(':');
  return std::string(colon == std::string_view::npos ? remote : remote.substr(0, colon));
}

}  // namespace server::api
