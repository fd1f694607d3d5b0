#include "service/ffmpeg/contexts.hpp"

#include <atomic>

namespace service::ffmpeg {
namespace {

std::atomic<SteadyClock> session_clock{nullptr};

}  // namespace

void SetSessionClock(SteadyClock clock) { session_clock.store(clock); }

SteadyTime session_now() {
  SteadyClock c = session_clock.load();
  return c != nullptr ? c() : std::chrono::steady_clock::now();
}

Context::Context() : last_(session_now()) {}

void Context::Cancel() {
  // The stop callbacks of the run only signal ffmpeg, so they may run under this lock.
  std::unique_lock lock(mx_);
  stop_.request_stop();
}

void Context::Kill() { stop_.request_stop(); }

std::optional<lib::Error> Context::Err() const {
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
  values_[uid] = std::move(ctx);
}

void contexts::Del(const std::string& uid) {
  std::unique_lock lock(mx_);
  values_.erase(uid);
}

void contexts::Stop(const std::string& uid) {
  std::unique_lock lock(mx_);
  auto it = values_.find(uid);
  if (it != values_.end()) it->second->Cancel();
}

std::shared_ptr<Context> contexts::Query(const std::string& uid) const {
  std::shared_lock lock(mx_);
  auto it = values_.find(uid);
  return it == values_.end() ? nullptr : it->second;
}

std::vector<std::string> contexts::Keys() const {
  std::shared_lock lock(mx_);
  std::vector<std::string> keys;
  keys.reserve(values_.size());
  for (const auto& kv : values_) keys.push_back(kv.first);
  return keys;
}

void contexts::Sweep(std::chrono::seconds idle) {
  std::unique_lock lock(mx_);
  const SteadyTime now = session_now();
  // Forgotten, not cancelled: the run goes on to its end and its folder stays.
  std::erase_if(values_, [&](const auto& kv) { return kv.second->LastTime() + idle <= now; });
}

contexts& Contexts() {
  // Never destroyed: runners and request threads may still use it while the process ends.
  static contexts* registry = new contexts();
  return *registry;
}

std::jthread StartReaper(contexts& registry, std::chrono::milliseconds period, std::chrono::seconds idle) {
  return std::jthread([&registry, period, idle](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait_for(lock, stop, period, [] { return false; });
      if (stop.stop_requested()) return;
      registry.Sweep(idle);
    }
  });
}

void init_reaper() {
  static std::jthread* reaper = new std::jthread(StartReaper(Contexts(), std::chrono::hours(1)));
  (void)reaper;
}

}  // namespace service::ffmpeg
