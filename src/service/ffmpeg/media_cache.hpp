// What is known of a library video between requests: its probe and its key frames, kept for
// the file as it is (path, size, modification time, inode), so that a start after a probe
// (the player probes first), a second start of the same film or a restart reads neither
// again. A key-frame read runs on a thread of its own and is shared by everyone who asks
// for the file while it runs; its first key frames are there long before the last.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error/error.hpp"
#include "service/ffmpeg/mediainfo.hpp"

namespace service::ffmpeg {

// One read of a file's key frames.
class KeyFrameRead {
 public:
  // The read so far: the key frames in file order, the time of the latest packet, and
  // whether the read has ended (then keys is the whole sorted list, or error is set).
  struct Part {
    std::vector<double> keys;
    double seen = 0;
    bool done = false;
    std::optional<lib::Error> error;
  };

  // Waits for the end of the read: the key frames, or the read's error.
  lib::Result<std::vector<double>> Wait();
  // The read so far, without waiting.
  Part Peek();
  // Whether the read has ended (with the key frames or not).
  bool Done();
  // Ends the read early; it then fails, and the next ask for the file reads it again.
  void Stop();
  // Neither stopped nor failed: what it gives (or will give) holds for the file.
  bool Reusable();

  // The reading itself, for the thread that runs it.
  void run(const std::string& path);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Part part_;
  bool stopped_ = false;
  std::stop_source stop_;
};

// The probe of a file, from the cache while the file is unchanged; a probe that worked is
// kept. The cache is per ffprobe setting, so a change of the programs probes again.
lib::Result<MediainfoResult> CachedMediainfo(std::string_view abs_path);
// The probe of the file as it is now when the cache holds it; nothing is run.
std::optional<MediainfoResult> KnownMediainfo(std::string_view abs_path);

// The key-frame read of a file: the one that ran or runs for the file as it is now, or a new
// one started on a thread of its own (a read that failed or was stopped is not reused).
// The second value says whether this call started it.
std::pair<std::shared_ptr<KeyFrameRead>, bool> KeyFramesOf(std::string_view abs_path);

// The whole key-frame list of a file through its shared read; a read that another caller
// stopped is made again once.
lib::Result<std::vector<double>> CachedKeyFrames(std::string_view abs_path);

// Empties the cache (for tests).
void ForgetMedia();

}  // namespace service::ffmpeg
