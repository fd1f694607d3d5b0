#include "service/storage/settings.hpp"

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "lib/proc/proc.hpp"
#include "pkgs/id/id.hpp"
#include "service/dao/options.hpp"
#include "service/storage/stores.hpp"

namespace service::storage {
namespace {

constexpr int64_t kTokenLifetime = 2592000;  // 30 days

// The published settings. Only the pointer is guarded (a copy under a short lock); libstdc++
// 12's atomic<shared_ptr> would do as well but hides its lock from ThreadSanitizer.
std::mutex current_mu;
std::shared_ptr<const FfmpegSettings> current_ptr = std::make_shared<const FfmpegSettings>();

std::shared_ptr<const FfmpegSettings> load() {
  std::lock_guard lock(current_mu);
  return current_ptr;
}
std::atomic<int64_t> probe_limit_ms{30000};
// Held from reading the setting to publishing it, so a slow probe of an older save cannot
// publish after a newer one.
std::mutex writer;

bool probe(const std::string& program) {
  lib::proc::RunOptions o;
  o.timeout = std::chrono::milliseconds(probe_limit_ms.load());
  auto r = lib::proc::run({program, "-version"}, o);
  return r && r->success();
}

void publish(FfmpegSettings s) {
  auto next = std::make_shared<const FfmpegSettings>(std::move(s));
  std::lock_guard lock(current_mu);
  current_ptr = std::move(next);
}

// The probes started with the process, by program path, until Init has taken them: each
// program path is probed once at start. Guarded by writer.
std::map<std::string, std::shared_future<bool>, std::less<>> start_probes;

std::shared_future<bool> probe_async(const std::string& program) {
  if (auto it = start_probes.find(program); it != start_probes.end()) return it->second;
  return std::async(std::launch::async, probe, program).share();
}

// Both programs are probed at the same time: a probe is mostly the program's own start.
void set_ffmpeg_locked(FfmpegSettings& s, std::string_view path) {
  s.FfmpegPath = std::string(path);
  auto ffprobe = probe_async(s.FfprobePath);
  s.FfmpegOK = probe_async(s.FfmpegPath).get();
  s.FfprobeOK = ffprobe.get();
}

std::optional<std::string> unless_default(const std::string& v) {
  if (v.empty() || v == "default") return std::nullopt;
  return v;
}

}  // namespace

std::shared_ptr<const pkgs::jwt::JWT> JWTCodec;

std::optional<std::string> FfmpegSettings::EncodingsettingHwaccel() const { return unless_default(EncodingHwaccel); }
std::optional<int64_t> FfmpegSettings::EncodingsettingThreads() const {
  if (EncodingThreads <= 0) return std::nullopt;
  return EncodingThreads;
}
std::optional<std::string> FfmpegSettings::EncodingsettingHwaccelVcodec() const {
  return unless_default(EncodingVideoEncodecs);
}

std::shared_ptr<const FfmpegSettings> Ffmpeg() { return load(); }
std::string FfmpegPath() { return Ffmpeg()->FfmpegPath; }
std::string FfprobePath() { return Ffmpeg()->FfprobePath; }
bool FfmpegOK() { return Ffmpeg()->FfmpegOK; }
bool FfprobeOK() { return Ffmpeg()->FfprobeOK; }
std::optional<std::string> EncodingsettingHwaccel() { return Ffmpeg()->EncodingsettingHwaccel(); }
std::optional<int64_t> EncodingsettingThreads() { return Ffmpeg()->EncodingsettingThreads(); }
std::optional<std::string> EncodingsettingHwaccelVcodec() { return Ffmpeg()->EncodingsettingHwaccelVcodec(); }

void SetFfmpegSettings(FfmpegSettings s) {
  std::lock_guard lock(writer);
  publish(std::move(s));
}

void SetProbeLimit(std::chrono::milliseconds limit) { probe_limit_ms.store(limit.count()); }

void StartProbes() {
  std::lock_guard lock(writer);
  const FfmpegSettings defaults;
  for (const std::string& program : {defaults.FfmpegPath, defaults.FfprobePath}) {
    start_probes.try_emplace(program, std::async(std::launch::async, probe, program).share());
  }
}

void SetFfmpeg(std::string_view path) {
  std::lock_guard lock(writer);
  FfmpegSettings s = *load();
  set_ffmpeg_locked(s, path);
  publish(std::move(s));
}

lib::Status InitEncodingsetting() {
  std::lock_guard lock(writer);
  auto setting = TRY(dao::QueryOptionEncodingsetting());
  FfmpegSettings s = *load();
  if (!setting.ffmpeg.empty()) set_ffmpeg_locked(s, setting.ffmpeg);
  s.EncodingHwaccel = setting.hwaccel;
  s.EncodingThreads = setting.threads;
  s.EncodingVideoEncodecs = setting.videoEncodecs;
  publish(std::move(s));
  return {};
}

void InitJWT() {
  auto key = dao::QueryOption("jwtToken");
  std::string k = key && !key->empty() ? *key : pkgs::id::UUID();
  JWTCodec = std::make_shared<const pkgs::jwt::JWT>(pkgs::jwt::NewJWT(std::move(k), kTokenLifetime));
}

lib::Status Init() {
  InitJWT();
  {
    // The package start-up's SetFfmpeg("ffmpeg"), from the probes started with the process.
    std::lock_guard lock(writer);
    if (!start_probes.empty()) {
      FfmpegSettings s = *load();
      set_ffmpeg_locked(s, FfmpegSettings{}.FfmpegPath);
      publish(std::move(s));
    }
  }
  (void)InitEncodingsetting();
  {
    // From here on every save of the setting probes again.
    std::lock_guard lock(writer);
    start_probes.clear();
  }
  auto m = NewMedia();
  m->init();
  MediaStore = std::move(m);
  auto u = NewUser();
  u->init();
  UserStore = std::move(u);
  return {};
}

}  // namespace service::storage
