// Child processes from argument lists (never a shell): standard output and error captured,
// merged, streamed to a callback or discarded; an optional deadline; cancellation by a stop
// token. The child gets /dev/null as standard input, every signal at its default, an empty
// signal mask and no descriptor of ours beyond 0-2. Every child is reaped before run
// returns, and none outlives the process: it is killed when the thread waiting for it dies
// (the parent-death signal, so also when the process is killed with SIGKILL), and
// end_children kills the ones still running before an orderly end.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace lib::proc {

// What happens to one output stream. Neither capture nor a callback: it goes to /dev/null.
struct Stream {
  bool capture = false;
  size_t cap = 16 << 20;  // bytes kept when capturing; the rest is read and dropped
  // Called with every chunk read (at most chunk_size bytes), on the thread running run().
  std::function<void(std::string_view)> on_chunk;
  size_t chunk_size = 4096;

  bool read() const { return capture || static_cast<bool>(on_chunk); }
};

struct RunOptions {
  Stream out;
  Stream err;
  // Standard error goes into standard output's pipe (one buffer, in order of writing).
  bool merge_err = false;
  // The child is killed once this much time has passed.
  std::optional<std::chrono::milliseconds> timeout;
  // The child is killed when stop is requested; requested before the start, nothing starts.
  std::stop_token stop;
  // Waits on a pidfd; off, it polls waitpid as on kernels without pidfd_open (for tests).
  bool use_pidfd = true;
};

struct Exit {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = -1;        // exit status when exited
  int signal = 0;       // the signal that ended it
  bool core_dumped = false;
  bool timed_out = false;  // killed at the deadline
  bool canceled = false;   // killed by the stop token
  std::string out;
  std::string err;

  bool success() const { return exited && code == 0; }
  // No error for exit status 0; otherwise "exit status N", or "signal: <name>" ("signal: killed").
  Status status() const;
};

// Starts argv[0] (looked up on PATH when it holds no "/") and waits for its end. The error
// result is for a start that failed: "context canceled", `exec: "NAME": executable file not
// found in $PATH` or "fork/exec PATH: reason".
Result<Exit> run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The start error of every run once end_children was called.
inline constexpr std::string_view kEnding = "the process is ending";

// For the end of the process: kills (SIGKILL) every child that a run waits for and makes
// later runs fail with kEnding before they start anything. True once every such child has
// been reaped, false when that took longer than limit.
bool end_children(std::chrono::milliseconds limit);

}  // namespace lib::proc
