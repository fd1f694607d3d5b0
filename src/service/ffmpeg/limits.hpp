// The time limits of the ffmpeg and ffprobe runs, in one place; tests lower them.
#pragma once

#include <chrono>

namespace service::ffmpeg {

struct Limits {
  std::chrono::milliseconds probe{10000};          // ffprobe's JSON description
  std::chrono::milliseconds describe{10000};       // ffmpeg's text description
  std::chrono::milliseconds cover{30000};          // one frame grab
  std::chrono::milliseconds subtitle{60000};       // the extraction, in its worker
  std::chrono::milliseconds subtitle_wait{10000};  // how long Subtitle waits for it
};

// The limits in force.
Limits limits();
void SetLimits(const Limits& l);

}  // namespace service::ffmpeg
