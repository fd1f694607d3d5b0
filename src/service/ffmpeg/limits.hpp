// The time limits of the ffmpeg and ffprobe runs, the sizes that HLS runs read their output
// in and the number of transcoding sessions, in one place; tests lower them.
#pragma once

#include <chrono>
#include <cstddef>

namespace service::ffmpeg {

struct Limits {
  std::chrono::milliseconds probe{10000};          // ffprobe's JSON description
  std::chrono::milliseconds describe{10000};       // ffmpeg's text description
  std::chrono::milliseconds key_frames{60000};     // the packet flags of a whole video
  std::chrono::milliseconds cover{30000};          // one frame grab
  std::chrono::milliseconds subtitle{60000};       // the extraction, in its worker
  std::chrono::milliseconds subtitle_wait{10000};  // how long Subtitle waits for it
  // How long a start or restart of an HLS run watches it for an early failure; its
  // standard error is kept whole for that long, then only its last stderr_tail bytes.
  std::chrono::milliseconds start_watch{6000};
  size_t stderr_tail = 64 << 10;
  // How often a start looks for its run's first segment.
  std::chrono::milliseconds segment_poll{25};
  size_t progress_chunk = 1024;  // the most an HLS run's output is read in at once
  // Transcoding sessions of one account: a start beyond closes the account's oldest.
  int sessions_per_account = 3;
  // Sessions of the server in all, starts beyond are refused; 0: the larger of 4 and the
  // number of processors the process may run on (see session_cap).
  int sessions = 0;
  // Files whose probe and whose key-frame list are kept while they stay as they are; the
  // least recently used go first (read when the cache is first used).
  size_t cached_probes = 256;
  size_t cached_key_frame_reads = 32;
};

// The sessions the server holds in all under l.
int session_cap(const Limits& l);

// The limits in force.
Limits limits();
void SetLimits(const Limits& l);

}  // namespace service::ffmpeg
