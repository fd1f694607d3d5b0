// The indexer's locks, in the one order they may be taken: a run, the registry of library
// units, one library, then the search lock (taken by the lookups themselves). In builds
// with assertions every acquire checks that the thread holds no lock of the same or a later
// rank, and aborts otherwise, so an inversion shows up in the first test that meets it
// instead of as a rare deadlock.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace service::scrape {

enum class Rank { Run = 1, Registry = 2, Library = 3, Search = 4 };

class RankedMutex {
 public:
  explicit RankedMutex(Rank r) : rank_(r) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
    check();
    mu_.lock();
    push();
  }
  bool try_lock() {
    check();
    if (!mu_.try_lock()) return false;
    push();
    return true;
  }
  void unlock() {
    pop();
    mu_.unlock();
  }

 private:
#ifndef NDEBUG
  static std::vector<Rank>& held() {
    thread_local std::vector<Rank> h;
    return h;
  }
  void check() const {
    for (Rank r : held()) {
      if (r >= rank_) {
        std::fprintf(stderr, "lock order: rank %d taken while holding rank %d\n", static_cast<int>(rank_),
                     static_cast<int>(r));
        std::abort();
      }
    }
  }
  void push() { held().push_back(rank_); }
  void pop() {
    auto& h = held();
    for (auto it = h.rbegin(); it != h.rend(); ++it) {
      if (*it == rank_) {
        h.erase(std::next(it).base());
        return;
      }
    }
  }
#else
  void check() const {}
  void push() {}
  void pop() {}
#endif

  Rank rank_;
  std::mutex mu_;
};

}  // namespace service::scrape
