#include "service/ffmpeg/limits.hpp"

#include <algorithm>
#include <mutex>

#include "lib/proc/facts.hpp"

namespace service::ffmpeg {
namespace {

std::mutex mu;
Limits current;

}  // namespace

Limits limits() {
  std::lock_guard lock(mu);
  return current;
}

int session_cap(const Limits& l) {
  if (l.sessions > 0) return l.sessions;
  // An encode keeps about one processor busy; copies cost far less, so a small machine
  // still holds a few.
  return std::max(4, lib::proc::usable_cpus());
}

void SetLimits(const Limits& l) {
  std::lock_guard lock(mu);
  current = l;
}

}  // namespace service::ffmpeg
