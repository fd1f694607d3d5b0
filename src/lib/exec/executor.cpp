#include "lib/exec/executor.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace lib::exec {

Executor::Executor(size_t max_threads, Report report)
    : max_(std::max<size_t>(max_threads, 1)), report_(std::move(report)) {}

Executor::~Executor() { stop(); }

bool Executor::post(Job job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size() && threads_.size() < max_) {
      threads_.emplace_back([this](std::stop_token) { work(stop_.get_token()); });
      // Counted idle at once, so the next post does not make a thread for the same job.
      ++idle_;
      return true;
    }
  }
  cv_.notify_one();
  return true;
}

void Executor::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      --idle_;
      return;  // stopping, and nothing left to run
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    ++running_;
    lock.unlock();
    try {
      job(stop);
    } catch (const std::exception& e) {
      if (report_) report_(e.what());
    } catch (...) {
      if (report_) report_("unknown exception");
    }
    // Ended outside the lock: what the job held may take locks of its own as it goes.
    job = nullptr;
    lock.lock();
    --running_;
    ++idle_;
  }
}

void Executor::stop() {
  // Requested first: a job that finds post refused knows the token is stopped.
  stop_.request_stop();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

Executor::Counts Executor::counts() const {
  std::lock_guard lock(mu_);
  return {.threads = threads_.size(), .running = running_, .queued = queue_.size()};
}

namespace {

std::atomic<Executor*> installed{nullptr};

std::mutex ended_mu;
// Never destroyed: a thread may park itself here while the process ends.
std::vector<std::jthread>& ended() {
  static auto* v = new std::vector<std::jthread>();
  return *v;
}

}  // namespace

void JoinLater(std::jthread t) {
  // A process that ends by returning from main (a test) joins the last of them then.
  static const bool at_exit = std::atexit(JoinEnded) == 0;
  (void)at_exit;
  std::vector<std::jthread> older;
  {
    std::lock_guard lock(ended_mu);
    older.swap(ended());
    ended().push_back(std::move(t));
  }
  // Each of them parked itself and only returns now; the caller's own thread is not among them.
  for (auto& o : older) {
    if (o.get_id() == std::this_thread::get_id()) {
      JoinLater(std::move(o));
    } else {
      o.join();
    }
  }
}

void JoinEnded() {
  std::vector<std::jthread> all;
  {
    std::lock_guard lock(ended_mu);
    all.swap(ended());
  }
  for (auto& t : all) {
    if (t.get_id() == std::this_thread::get_id()) {
      JoinLater(std::move(t));
    } else {
      t.join();
    }
  }
}

Executor& Background() {
  if (Executor* ex = installed.load()) return *ex;
  // Never destroyed: code that runs without an App may post to it up to the end.
  static Executor* fallback = new Executor(4, [](std::string_view what) {
    std::string line = "background job: " + std::string(what) + "\n";
    std::fputs(line.c_str(), stderr);
  });
  return *fallback;
}

void Install(Executor* ex) { installed.store(ex); }

}  // namespace lib::exec
