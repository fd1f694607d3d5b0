/*
 * Caches ffprobe results and key-frame reads per file, each in a least-recently-used map inside
 * one process-wide Cache guarded by a single mutex. Keys name the file as it is on disk plus the
 * configured program paths and whether each is usable, so an edited file or changed settings
 * simply miss. KeyFramesOf hands out a shared KeyFrameRead, reusing a running or finished one and
 * otherwise starting one on the background pool. While it runs, its callback publishes keys under
 * the read's own mutex and wakes waiters. Paths in the server's folders, and files that cannot be
 * stat'ed, bypass both caches.
 */
#include "service/ffmpeg/media_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <list>
#include <unordered_map>

#include "lib/exec/executor.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/file/file.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/storage/settings.hpp"

namespace service::ffmpeg {
namespace {

// The file as it is now: a change of its content (size, time, a new file under the name)
// makes another key. None when the file cannot be looked at.
std::optional<std::string> file_key(std::string_view abs_path) {
  // stat follows symlinks, and only regular files get a key. For size 5000, mtime 12 s and 5 ns,
  // inode 7 and device 3, the suffix is "5000:12.5:7:3".
  struct stat st {};
  if (::stat(std::string(abs_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  using lib::text::itoa;
  std::string key(abs_path);
  // A path cannot contain NUL, so the separator keeps one path's stamp from reading as part of
  // another path.
  key += '\0';
  key += itoa(static_cast<int64_t>(st.st_size)) + ":" + itoa(static_cast<int64_t>(st.st_mtim.tv_sec)) + "." +
         itoa(static_cast<int64_t>(st.st_mtim.tv_nsec)) + ":" + itoa(static_cast<int64_t>(st.st_ino)) + ":" +
         itoa(static_cast<int64_t>(st.st_dev));
  return key;
}

// A map that keeps its `cap` most recently used entries.
template <class V>
class Lru {
 public:
  explicit Lru(size_t cap) : cap_(cap) {}

  // A hit moves to the front, so lookups count as use; splice leaves the iterators stored in
  // index_ valid.
  V* find(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  // An existing key is overwritten in place and refreshed. A new key goes to the front and the
  // back is evicted. With cap 2, put a, put b, find a, put c evicts b.
  void put(const std::string& key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return;
    }
    order_.emplace_front(key, std::move(value));
    index_[key] = order_.begin();
    while (order_.size() > cap_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  void clear() {
    index_.clear();
    order_.clear();
  }

 private:
  size_t cap_;
  std::list<std::pair<std::string, V>> order_;
  std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index_;
};

struct Cache {
  std::mutex mu;
  // The caps are read from limits() only when the Cache is first built; a later SetLimits does not
  // resize them.
  Lru<MediainfoResult> probes{limits().cached_probes};
  Lru<std::shared_ptr<KeyFrameRead>> reads{limits().cached_key_frame_reads};
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed: reads on the background pool may outlive main
  return *c;
}

}  // namespace

lib::Result<std::vector<double>> KeyFrameRead::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return part_.done; });
  if (part_.error) return lib::fail(*part_.error);
  return part_.keys;
}

KeyFrameRead::Part KeyFrameRead::Peek() {
  std::lock_guard lock(mu_);
  return part_;
}

bool KeyFrameRead::Done() {
  std::lock_guard lock(mu_);
  return part_.done;
}

// A stopped or failed read is never handed out again; a running or successful one is.
bool KeyFrameRead::Reusable() {
  std::lock_guard lock(mu_);
  return !stopped_ && !part_.error;
}

// stopped_ is set before the stop request, so Reusable already answers false once the run sees the
// stop.
void KeyFrameRead::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stop_.request_stop();
}

void KeyFrameRead::run(const std::string& path) {
  // A non-standard exception leaves this placeholder failure, so done still comes with an error.
  lib::Result<std::vector<double>> keys = lib::fail(lib::Error("key frames not read"));
  try {
    keys = KeyFrames(path, stop_.get_token(), [this](const std::vector<double>& so_far, double seen) {
      {
        std::lock_guard lock(mu_);
        // The list only grows until the read ends.
        part_.keys.insert(part_.keys.end(), so_far.begin() + static_cast<std::ptrdiff_t>(part_.keys.size()),
                          so_far.end());
        part_.seen = seen;
      }
      cv_.notify_all();
    });
  } catch (const std::exception& e) {
    keys = lib::fail(lib::Error(e.what()));
  } catch (...) {
  }
  {
    std::lock_guard lock(mu_);
    part_.done = true;
    // The final list replaces the partial one, and seen is raised to at least the last key.
    if (keys) {
      part_.keys = std::move(*keys);
      if (!part_.keys.empty()) part_.seen = std::max(part_.seen, part_.keys.back());
    } else {
      part_.error = keys.error();
    }
  }
  cv_.notify_all();
}

namespace {

std::optional<std::string> probe_key(std::string_view abs_path) {
  // Refused paths are answered by the probe itself, every time.
  if (pkgs::file::InServerFolders(std::string(abs_path))) return std::nullopt;
  auto key = file_key(abs_path);
  if (!key) return std::nullopt;
  const auto settings = storage::Ffmpeg();
  *key += '\0' + settings->FfprobePath + (settings->FfprobeOK ? "+" : "-") + settings->FfmpegPath +
          (settings->FfmpegOK ? "+" : "-");
  return key;
}

}  // namespace

std::optional<MediainfoResult> KnownMediainfo(std::string_view abs_path) {
  auto key = probe_key(abs_path);
  if (!key) return std::nullopt;
  std::lock_guard lock(cache().mu);
  if (MediainfoResult* m = cache().probes.find(*key)) return *m;
  return std::nullopt;
}

lib::Result<MediainfoResult> CachedMediainfo(std::string_view abs_path) {
  auto key = probe_key(abs_path);
  if (!key) return Mediainfo(abs_path);
  {
    std::lock_guard lock(cache().mu);
    if (MediainfoResult* m = cache().probes.find(*key)) return *m;
  }
  // The probe runs outside the lock, so two concurrent misses may both probe. Only successes are
  // stored, so a failure is retried on the next call.
  auto probe = Mediainfo(abs_path);
  if (probe) {
    std::lock_guard lock(cache().mu);
    cache().probes.put(*key, *probe);
  }
  return probe;
}

std::pair<std::shared_ptr<KeyFrameRead>, bool> KeyFramesOf(std::string_view abs_path) {
  // On the background pool, stopped with it. A pool that is stopping takes no job: the read
  // then ends at once as stopped, so nobody waits for a read that never runs.
  auto start = [](std::shared_ptr<KeyFrameRead> read, std::string path) {
    const bool queued = lib::exec::Background().post([read, path](std::stop_token stop) {
      // If the pool's stop is already requested, the callback runs at construction and the read
      // starts stopped.
      std::stop_callback end_with_pool(stop, [&read] { read->Stop(); });
      read->run(path);
    });
    if (!queued) {
      // The read still runs here with its stop requested, so done gets set and no waiter hangs.
      read->Stop();
      read->run(path);
    }
  };
  auto read = std::make_shared<KeyFrameRead>();
  auto key = file_key(abs_path);
  // An uncacheable read is not stored; true tells the caller it was freshly started.
  if (!key || pkgs::file::InServerFolders(std::string(abs_path))) {
    start(read, std::string(abs_path));
    return {read, true};
  }
  const auto settings = storage::Ffmpeg();
  *key += '\0' + settings->FfprobePath + (settings->FfprobeOK ? "+" : "-");
  {
    std::lock_guard lock(cache().mu);
    // A reused read returns false; an unusable entry under the key is replaced by the new read.
    if (auto* known = cache().reads.find(*key); known && (*known)->Reusable()) return {*known, false};
    cache().reads.put(*key, read);
  }
  start(read, std::string(abs_path));
  return {read, true};
}

lib::Result<std::vector<double>> CachedKeyFrames(std::string_view abs_path) {
  // A failed read is no longer Reusable, so the second KeyFramesOf starts a fresh one: one retry.
  auto keys = KeyFramesOf(abs_path).first->Wait();
  if (keys) return keys;
  return KeyFramesOf(abs_path).first->Wait();
}

void ForgetMedia() {
  std::lock_guard lock(cache().mu);
  // Reads still running go on, kept alive by whoever holds them.
  cache().probes.clear();
  cache().reads.clear();
}

}  // namespace service::ffmpeg
