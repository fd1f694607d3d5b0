// A bounded pool of threads for the process's short background jobs (removing a folder,
// waiting on a child the caller stopped waiting for, joining a thread that has ended). Jobs
// run in the order they came, at most `max_threads` at a time; threads are made when a job
// finds none free, up to the bound, and live until stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace lib::exec {

class Executor {
 public:
  // A job is given the pool's stop token: once stop began it should end soon.
  using Job = std::move_only_function<void(std::stop_token)>;
  // Told what escaped a job (the job is over; the thread takes the next one).
  using Report = std::function<void(std::string_view what)>;

  explicit Executor(size_t max_threads, Report report = {});
  ~Executor();  // stop()
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues job; false, and the job dropped unrun, once stop began.
  [[nodiscard]] bool post(Job job);

  // Refuses new jobs, requests stop on the token every job sees, lets the jobs already
  // queued run (so each one posted runs exactly once, and may end early by the token), and
  // joins every thread. Safe to call again; never from a job of this pool.
  void stop();

  struct Counts {
    size_t threads = 0;  // alive (never more than the bound; none after stop)
    size_t running = 0;  // jobs under way
    size_t queued = 0;   // jobs waiting for a thread
  };
  Counts counts() const;

 private:
  void work(std::stop_token stop);

  const size_t max_;
  const Report report_;
  std::stop_source stop_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;  // under mu_
  size_t idle_ = 0;        // threads waiting for a job, under mu_
  size_t running_ = 0;     // under mu_
  bool stopping_ = false;  // under mu_
  std::vector<std::jthread> threads_;  // under mu_ until stop takes them
};

// A thread whose owner let go of it on that very thread, which therefore cannot join it:
// the thread is at its end. Kept until the next JoinLater joins it (so at most the threads
// ending at the same moment wait here), or JoinEnded.
void JoinLater(std::jthread t);
// Joins every thread JoinLater keeps (the App's stop).
void JoinEnded();

// The process's pool: the one installed (by the App), else one made at the first use for
// code that runs without an App (tests), which lives as long as the process.
Executor& Background();
// Makes ex the process's pool (nullptr: none again); the caller keeps it alive meanwhile.
void Install(Executor* ex);

}  // namespace lib::exec
