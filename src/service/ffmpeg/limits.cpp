#include "service/ffmpeg/limits.hpp"

#include <mutex>

namespace service::ffmpeg {
namespace {

std::mutex mu;
Limits current;

}  // namespace

Limits limits() {
  std::lock_guard lock(mu);
  return current;
}

void SetLimits(const Limits& l) {
  std::lock_guard lock(mu);
  current = l;
}

}  // namespace service::ffmpeg
