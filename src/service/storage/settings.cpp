#include "service/storage/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lib/proc/proc.hpp"
#include "pkgs/id/id.hpp"
#include "pkgs/log/log.hpp"
#include "service/dao/options.hpp"
#include "service/storage/stores.hpp"

namespace service::storage {
namespace {

constexpr int64_t kTokenLifetime = 2592000;  // 30 days

// The published settings. Only the pointer is guarded (a copy under a short lock); libstdc++
// 12's atomic<shared_ptr> would do as well but hides its lock from ThreadSanitizer.
std::mutex current_mu;
std::shared_ptr<const FfmpegSettings> current_ptr = std::make_shared<const FfmpegSettings>();

std::atomic<int64_t> probe_limit_ms{30000};

// Probes whose results the published settings still lack: those started with the process,
// which start-up does not wait for. Guarded by current_mu, like the pointer; a new
// generation replaces them.
struct Pending {
  std::shared_future<bool> ffmpeg;
  std::shared_future<bool> ffprobe;
  uint64_t generation = 0;
};
std::optional<Pending> pending;
uint64_t generations = 0;

// The settings with their probe results: a reader that comes while the start-up probes run
// waits for them, at most the probe limit (a probe still running then is killed anyway);
// a result not there by then counts as a failed probe for this reader only.
std::shared_ptr<const FfmpegSettings> load() {
  std::unique_lock lock(current_mu);
  while (pending) {
    const Pending p = *pending;
    const std::shared_ptr<const FfmpegSettings> base = current_ptr;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(probe_limit_ms.load());
    const auto result = [&](const std::shared_future<bool>& f) -> std::optional<bool> {
      if (f.wait_until(until) != std::future_status::ready) return std::nullopt;
      return f.get();
    };
    const std::optional<bool> ffmpeg = result(p.ffmpeg);
    const std::optional<bool> ffprobe = result(p.ffprobe);
    auto s = std::make_shared<FfmpegSettings>(*base);
    s->FfmpegOK = ffmpeg.value_or(false);
    s->FfprobeOK = ffprobe.value_or(false);
    if (!ffmpeg || !ffprobe) return s;
    lock.lock();
    // The first reader with both results publishes them; a newer publication wins.
    if (pending && pending->generation == p.generation) {
      current_ptr = std::move(s);
      pending.reset();
    }
  }
  return current_ptr;
}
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
  pending.reset();
}

// Publishes s with its probe results to come: readers wait for them (load).
void publish_pending(FfmpegSettings s, std::shared_future<bool> ffmpeg, std::shared_future<bool> ffprobe) {
  s.FfmpegOK = false;
  s.FfprobeOK = false;
  auto next = std::make_shared<const FfmpegSettings>(std::move(s));
  std::lock_guard lock(current_mu);
  current_ptr = std::move(next);
  pending = Pending{std::move(ffmpeg), std::move(ffprobe), ++generations};
}

// The published settings and the probes they wait for, without waiting.
std::pair<FfmpegSettings, std::optional<Pending>> load_unresolved() {
  std::lock_guard lock(current_mu);
  return {*current_ptr, pending};
}

// The probes started with the process, by program path, until Init has taken them: each
// program path is probed once at start. Guarded by writer.
std::map<std::string, std::shared_future<bool>, std::less<>> start_probes;

// Every probe started, so that the process can wait for their threads before it ends.
std::mutex started_mu;
std::vector<std::shared_future<bool>> started;

std::shared_future<bool> start_probe(const std::string& program) {
  auto f = std::async(std::launch::async, probe, program).share();
  std::lock_guard lock(started_mu);
  std::erase_if(started, [](const std::shared_future<bool>& done) {
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  started.push_back(f);
  return f;
}

std::shared_future<bool> probe_async(const std::string& program) {
  if (auto it = start_probes.find(program); it != start_probes.end()) return it->second;
  return start_probe(program);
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

void WaitProbes() {
  std::vector<std::shared_future<bool>> all;
  {
    std::lock_guard lock(started_mu);
    all.swap(started);
  }
  for (const auto& f : all) f.wait();
}

void SetProbeLimit(std::chrono::milliseconds limit) { probe_limit_ms.store(limit.count()); }

void StartProbes() {
  std::lock_guard lock(writer);
  const FfmpegSettings defaults;
  for (const std::string& program : {defaults.FfmpegPath, defaults.FfprobePath}) {
    if (!start_probes.contains(program)) start_probes.emplace(program, start_probe(program));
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

namespace {

// The end of a program's text output, where ffmpeg says what went wrong; at most 1,000 bytes.
std::string last_words(const lib::proc::Exit& e) {
  std::string text = e.err.empty() ? e.out : e.err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() > 1000) {
    text.erase(0, text.size() - 1000);
    // Not in the middle of a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80) text.erase(0, 1);
  }
  if (text.empty()) {
    auto st = e.status();
    text = st ? "exit status 0" : st.error().msg;
  }
  return text;
}

// InitEncodingsetting at start-up: the same settings, but the probes are left running and
// published as results to come, so that the server listens before they end.
lib::Status init_encodingsetting_deferred() {
  std::lock_guard lock(writer);
  auto setting = TRY(dao::QueryOptionEncodingsetting());
  auto [s, p] = load_unresolved();
  s.EncodingHwaccel = setting.hwaccel;
  s.EncodingThreads = setting.threads;
  s.EncodingVideoEncodecs = setting.videoEncodecs;
  if (!setting.ffmpeg.empty()) {
    s.FfmpegPath = setting.ffmpeg;
    auto ffprobe = probe_async(s.FfprobePath);
    auto ffmpeg = probe_async(s.FfmpegPath);
    publish_pending(std::move(s), std::move(ffmpeg), std::move(ffprobe));
  } else if (p) {
    publish_pending(std::move(s), p->ffmpeg, p->ffprobe);
  } else {
    publish(std::move(s));
  }
  return {};
}

}  // namespace

lib::Status TestEncodingsetting(const std::string& ffmpeg, const std::string& hwaccel, int64_t threads,
                                const std::string& video_encodecs, const std::string& folder) {
  const std::string program = ffmpeg.empty() ? Ffmpeg()->FfmpegPath : ffmpeg;
  lib::proc::RunOptions o;
  o.timeout = std::chrono::milliseconds(probe_limit_ms.load());
  o.out.capture = true;
  o.out.cap = 64 << 10;
  o.err.capture = true;
  o.err.cap = 64 << 10;

  auto version = lib::proc::run({program, "-version"}, o);
  if (!version) return lib::fail("无法运行这个 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径：" + version.error().msg);
  if (!version->success() || !version->out.starts_with("ffmpeg version")) {
    return lib::fail("这不是可用的 ffmpeg 程序（它的 -version 输出不以 ffmpeg version 开头），请填写 ffmpeg 的名称或完整路径：" +
                     last_words(*version));
  }

  // The arguments a transcoding start gives ffmpeg for these settings, around a test source.
  FfmpegSettings s;
  s.EncodingHwaccel = hwaccel;
  s.EncodingThreads = threads;
  s.EncodingVideoEncodecs = video_encodecs;
  std::vector<std::string> argv = {program, "-hide_banner", "-nostdin", "-loglevel", "error"};
  const auto hw = s.EncodingsettingHwaccel();
  if (hw) argv.insert(argv.end(), {"-hwaccel", *hw, "-hwaccel_output_format", *hw});
  argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10:duration=1", "-t", "1"});
  std::string vcodec = "libx264";
  if (hw) {
    if (auto v = s.EncodingsettingHwaccelVcodec()) vcodec = *v;
  }
  argv.insert(argv.end(), {"-c:v", vcodec});
  if (auto t = s.EncodingsettingThreads()) argv.insert(argv.end(), {"-threads", std::to_string(*t)});

  std::string out = folder + "/.encoding-test-XXXXXX";
  int fd = ::mkostemp(out.data(), O_CLOEXEC);
  if (fd < 0) return lib::fail(lib::sys_error("open", out, errno));
  ::close(fd);
  argv.insert(argv.end(), {"-f", "mpegts", "-y", out});
  auto encoded = lib::proc::run(argv, o);
  struct stat st {};
  const bool written = ::stat(out.c_str(), &st) == 0 && st.st_size > 0;
  ::unlink(out.c_str());
  if (!encoded) return lib::fail("这组转码设置无法试转码，请换一种硬件加速或视频编码：" + encoded.error().msg);
  if (!encoded->success()) {
    return lib::fail("这组转码设置无法试转码，请换一种硬件加速或视频编码：" + last_words(*encoded));
  }
  if (!written) return lib::fail("这组转码设置试转码后没有写出任何内容，请换一种硬件加速或视频编码");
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
    // The package start-up's SetFfmpeg("ffmpeg"), from the probes started with the process,
    // whose results readers wait for.
    std::lock_guard lock(writer);
    if (!start_probes.empty()) {
      auto [s, p] = load_unresolved();
      s.FfmpegPath = FfmpegSettings{}.FfmpegPath;
      auto ffprobe = probe_async(s.FfprobePath);
      auto ffmpeg = probe_async(s.FfmpegPath);
      publish_pending(std::move(s), std::move(ffmpeg), std::move(ffprobe));
    }
  }
  auto encoding = init_encodingsetting_deferred();
  // Before the first save there is no stored setting: the defaults hold, which is no failure.
  if (!encoding && encoding.error().is(lib::ErrKind::NotFound)) encoding = {};
  lib::ignore_failure(std::move(encoding), "the saved encoding setting could not be read: the defaults hold",
                      pkgs::log::WarnIgnored);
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
