/*
 * Tracks transcoding sessions. Each Context carries a stop source, the current option and
 * progress, timing and run-state flags, and the thread that runs the session. The contexts
 * registry maps a uid to an entry with owner, start order and a closing mark. Reserve first
 * creates a place without a context, within per-account and total limits. Add then fills it with
 * the context, or Release drops the place if the start fails, and Del removes the entry. Sweep
 * forgets sessions whose last update is too old, and StartReaper calls it on a timer. A global
 * count of live run threads lets WaitRunsEnded wait until every run has let go of what it held.
 */
#include "service/ffmpeg/contexts.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lib/exec/executor.hpp"

namespace service::ffmpeg {
namespace {

// A non-null clock replaces steady_clock for session times (last_ and Sweep); run_start_ always
// uses steady_clock.
std::atomic<SteadyClock> session_clock{nullptr};

// The run threads that have not yet let go of what their run held (the session among it).
std::mutex runs_mu;
std::condition_variable runs_cv;
// Raised before a run thread exists and lowered only after the run's captures are destroyed.
size_t runs_alive = 0;

void run_let_go() {
  {
    std::lock_guard lock(runs_mu);
    --runs_alive;
  }
  // Notified after unlocking, so woken waiters do not block on runs_mu.
  runs_cv.notify_all();
}

}  // namespace

bool WaitRunsEnded(std::chrono::milliseconds limit) {
  std::unique_lock lock(runs_mu);
  // True when the count reached zero within the limit, false on timeout.
  return runs_cv.wait_for(lock, limit, [] { return runs_alive == 0; });
}

void SetSessionClock(SteadyClock clock) { session_clock.store(clock); }

SteadyTime session_now() {
  SteadyClock c = session_clock.load();
  return c != nullptr ? c() : std::chrono::steady_clock::now();
}

Context::Context() : last_(session_now()) {}

// The thread is taken out under runner_mu_ and joined outside it, so the lock is not held while
// waiting for the run.
Context::~Context() {
  std::jthread t;
  {
    std::lock_guard lock(runner_mu_);
    t = std::move(runner_);
  }
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    // The run held the last reference: its thread is ending with this destructor.
    lib::exec::JoinLater(std::move(t));
  } else {
    // Blocks until the run finishes.
    t.join();
  }
}

// Counted before the thread exists, so WaitRunsEnded cannot see zero while a start is in flight. A
// failed thread creation undoes the count and rethrows.
void Context::StartRunner(std::function<void()> run) {
  {
    std::lock_guard lock(runs_mu);
    ++runs_alive;
  }
  std::lock_guard lock(runner_mu_);
  try {
    // The jthread's own stop token is not passed to run; cancellation goes through stop_ instead.
    runner_ = std::jthread([run = std::move(run)]() mutable {
      run();
      // What the run held goes here: a session whose last reference this was hands this
      // thread on to be joined (see ~Context) before the thread is counted out.
      run = nullptr;
      run_let_go();
    });
  } catch (...) {
    run_let_go();
    throw;
  }
}

void Context::Join() {
  std::jthread t;
  {
    std::lock_guard lock(runner_mu_);
    // Nothing to join, or the caller is the runner itself, where a self-join would throw.
    if (!runner_.joinable() || runner_.get_id() == std::this_thread::get_id()) return;
    t = std::move(runner_);
  }
  t.join();
}

void Context::Cancel() {
  // The stop callbacks of the run only signal ffmpeg, so they may run under this lock.
  std::unique_lock lock(mx_);
  stop_.request_stop();
}

// The same stop request as Cancel, without taking mx_.
void Context::Kill() { stop_.request_stop(); }

std::optional<lib::Error> Context::Err() const {
  // Either Cancel or Kill makes every later call report cancellation.
  if (stop_.stop_requested()) return lib::Error("context canceled", lib::ErrKind::Canceled);
  return std::nullopt;
}

std::optional<TranscodesOption1> Context::Option1() const {
  std::shared_lock lock(mx_);
  return option1_;
}

void Context::SetOption1(TranscodesOption1 o) {
  std::unique_lock lock(mx_);
  option1_ = std::move(o);
  // Only the setters refresh last_, which Sweep compares; reads do not keep a session alive.
  last_ = session_now();
}

std::string Context::Progress() const {
  std::shared_lock lock(mx_);
  return progress_;
}

void Context::SetProgress(std::string p) {
  std::unique_lock lock(mx_);
  progress_ = std::move(p);
  last_ = session_now();
}

SteadyTime Context::LastTime() const {
  std::shared_lock lock(mx_);
  return last_;
}

void Context::MarkRunStart() {
  std::unique_lock lock(mx_);
  run_start_ = std::chrono::steady_clock::now();
}

SteadyTime Context::RunStart() const {
  std::shared_lock lock(mx_);
  return run_start_;
}

void Context::MarkRunEnd(bool failed) {
  std::unique_lock lock(mx_);
  run_ended_ = true;
  run_failed_ = failed;
}

bool Context::RunEnded() const {
  std::shared_lock lock(mx_);
  return run_ended_;
}

bool Context::RunFailed() const {
  std::shared_lock lock(mx_);
  return run_failed_;
}

std::shared_ptr<Context> NewContext() { return std::make_shared<Context>(); }

void contexts::Add(const std::string& uid, std::shared_ptr<Context> ctx) {
  std::unique_lock lock(mx_);
  // A new uid gets the next start order. A reserved place keeps the order and owner from Reserve,
  // and only its context is set.
  auto [it, fresh] = values_.try_emplace(uid);
  if (fresh) it->second.order = ++starts_;
  it->second.ctx = std::move(ctx);
}

// Worked case: with per_account 2, keep is 1. An account with two live sessions and one starting
// place has 3 > 1, so give_way = min(2, 3 - 1) = 2, and both live sessions are marked closing and
// returned for the caller to close. Closing entries no longer count in later calls.
std::optional<contexts::Reservation> contexts::Reserve(const std::string& uid, int64_t owner, int per_account,
                                                        int total) {
  std::unique_lock lock(mx_);
  // The account's sessions that still count, oldest first; places still starting count
  // too but cannot be closed.
  std::vector<std::pair<uint64_t, std::string>> own;
  size_t counted = 0, own_starting = 0;
  for (const auto& [key, e] : values_) {
    if (e.closing) continue;
    ++counted;
    if (e.owner != owner) continue;
    if (e.ctx) {
      own.emplace_back(e.order, key);
    } else {
      ++own_starting;
    }
  }
  std::sort(own.begin(), own.end());
  // Zero or negative limits act as 1, so keep is 0 and every live session of the account gives
  // way.
  const size_t keep = static_cast<size_t>(std::max(per_account, 1)) - 1;
  size_t give_way = own.size() + own_starting > keep ? std::min(own.size(), own.size() + own_starting - keep) : 0;
  // Counts the new place too: with total 1 and one other account's session, 1 - 0 >= 1 refuses,
  // and nothing has been marked yet.
  if (counted - give_way >= static_cast<size_t>(std::max(total, 1))) return std::nullopt;
  Reservation r;
  for (size_t i = 0; i < give_way; ++i) {
    values_[own[i].second].closing = true;
    r.close.push_back(own[i].second);
  }
  // Creates the place with a null context. An existing uid keeps its context but gets this owner
  // and a fresh order.
  Entry& e = values_[uid];
  e.owner = owner;
  e.order = ++starts_;
  return r;
}

void contexts::Release(const std::string& uid) {
  std::unique_lock lock(mx_);
  auto it = values_.find(uid);
  // Removes only a place never filled by Add; a live session is left alone.
  if (it != values_.end() && !it->second.ctx) values_.erase(it);
}

std::optional<int64_t> contexts::Owner(const std::string& uid) const {
  std::shared_lock lock(mx_);
  auto it = values_.find(uid);
  // Reserved places have no owner to report yet.
  if (it == values_.end() || !it->second.ctx) return std::nullopt;
  return it->second.owner;
}

std::vector<std::string> contexts::OwnedBy(int64_t owner) const {
  std::shared_lock lock(mx_);
  std::vector<std::pair<uint64_t, std::string>> own;
  for (const auto& [key, e] : values_) {
    if (e.ctx && e.owner == owner) own.emplace_back(e.order, key);
  }
  // Sorted by start order, oldest first.
  std::sort(own.begin(), own.end());
  std::vector<std::string> out;
  for (auto& o : own) out.push_back(std::move(o.second));
  return out;
}

void contexts::Del(const std::string& uid) {
  std::unique_lock lock(mx_);
  // Removes the entry in any state, place or session.
  values_.erase(uid);
}

void contexts::Stop(const std::string& uid) {
  std::unique_lock lock(mx_);
  auto it = values_.find(uid);
  if (it != values_.end() && it->second.ctx) it->second.ctx->Cancel();
}

std::shared_ptr<Context> contexts::Query(const std::string& uid) const {
  std::shared_lock lock(mx_);
  auto it = values_.find(uid);
  // nullptr both for an unknown uid and for a place still starting.
  return it == values_.end() ? nullptr : it->second.ctx;
}

std::vector<std::string> contexts::Keys() const {
  std::shared_lock lock(mx_);
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& [key, e] : values_) {
    if (e.ctx) keys.push_back(key);
  }
  return keys;
}

size_t contexts::Size() const {
  std::shared_lock lock(mx_);
  // Unlike Keys, counts places and closing entries too.
  return values_.size();
}

void contexts::Sweep(std::chrono::seconds idle) {
  std::unique_lock lock(mx_);
  const SteadyTime now = session_now();
  // Forgotten, not cancelled: the run goes on to its end and its folder stays. Places of
  // starts under way are not sessions yet.
  std::erase_if(values_, [&](const auto& kv) { return kv.second.ctx && kv.second.ctx->LastTime() + idle <= now; });
}

contexts& Contexts() {
  // Never destroyed: runners and request threads may still use it while the process ends.
  static contexts* registry = new contexts();
  return *registry;
}

std::jthread StartReaper(contexts& registry, std::chrono::milliseconds period, std::chrono::seconds idle) {
  // The registry is captured by reference and must outlive the thread.
  return std::jthread([&registry, period, idle](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    for (;;) {
      // The predicate is always false, so the wait ends only when the period elapses or a stop is
      // requested; the local mutex and condition variable exist only for this interruptible sleep.
      cv.wait_for(lock, stop, period, [] { return false; });
      if (stop.stop_requested()) return;
      registry.Sweep(idle);
    }
  });
}

}  // namespace service::ffmpeg
