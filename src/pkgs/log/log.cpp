/*
 * Formats log calls as text or JSON lines and writes each one under its handler's mutex. The
 * process's three logger slots are atomic shared pointers. An empty slot is filled with the shared
 * standard-error text logger on first read; newSysLogger and newAppLogger later swap in file
 * loggers, and readers keep whatever pointer they loaded. Throttle and the swallowed-failure sink
 * rate-limit error lines per place into the system logger.
 */
#include "pkgs/log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "lib/json/escape.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/text/utf8.hpp"

namespace pkgs::log {
namespace {

constexpr std::string_view kBadKey = "!BADKEY";

// A value outside the three levels falls back to "INFO".
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// An injected clock fixes the time for tests; without one, the wall clock is read.
struct timespec now(Clock clock) {
  if (clock != nullptr) return clock();
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// Write errors are dropped: a logger never fails its caller.
void write_all(int fd, std::string_view s) {
  // write may take only part of the line; the loop sends the rest, retries after a signal and
  // gives up on any other error.
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Whether a text-line key or value needs quotes: empty, a blank, '=', '"', a control byte,
// or a non-ASCII character that is invalid, a space or not printable. '\' and DEL do not.
bool needs_quoting(std::string_view s) {
  if (s.empty()) return true;
  while (!s.empty()) {
    unsigned char b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      s.remove_prefix(1);
      continue;
    }
    lib::text::Rune r = lib::text::decode_rune(s);
    if (r.r == lib::text::kRuneError || lib::text::is_space(r.r) || !lib::text::is_print(r.r)) return true;
    s.remove_prefix(r.width);
  }
  return false;
}

void append_text_value(std::string& out, std::string_view s) {
  if (needs_quoting(s)) {
    out += lib::text::Quote(s);
  } else {
    out.append(s);
  }
}

class Loggers {
 public:
  // Empty until init, a New* call or the first load fills them.
  std::atomic<std::shared_ptr<Logger>> def, sys, app;
};

Loggers& loggers() {
  static Loggers l;
  return l;
}

// Shared by all three slots. Its handler writes to descriptor 2 without owning it, so dropping the
// logger never closes standard error.
const std::shared_ptr<Logger>& stderr_logger() {
  static const std::shared_ptr<Logger> l = std::make_shared<Logger>(std::make_shared<TextHandler>(2));
  return l;
}

// The compare-exchange installs the standard-error logger only if the slot is still empty. If
// another thread stored a logger first, that one is kept, and the second load returns it.
std::shared_ptr<Logger> load(std::atomic<std::shared_ptr<Logger>>& slot) {
  if (auto p = slot.load(std::memory_order_acquire)) return p;
  std::shared_ptr<Logger> expected;
  slot.compare_exchange_strong(expected, stderr_logger());
  return slot.load(std::memory_order_acquire);
}

}  // namespace

Attr bad(const lib::Error& err) { return Attr{std::string(kBadKey), err.msg}; }
Attr bad(std::string_view value) { return Attr{std::string(kBadKey), std::string(value)}; }

std::string text_line(const struct timespec& t, Level level, std::string_view msg, std::span<const Attr> attrs) {
  std::string out = lib::text::log_time(t.tv_sec);
  out.push_back(' ');
  out.append(level_name(level));
  out.push_back(' ');
  // Escaped (without quotes) so that a name holding a line feed cannot forge a line.
  lib::text::append_quoted_body(out, msg, false);
  for (const auto& a : attrs) {
    out.push_back(' ');
    append_text_value(out, a.key);
    out.push_back('=');
    append_text_value(out, a.value);
  }
  out.push_back('\n');
  return out;
}

// Every attribute value is written as a JSON string, numbers included, and the attributes follow
// time, level and msg in call order.
std::string json_line(const struct timespec& t, Level level, std::string_view msg, std::span<const Attr> attrs) {
  std::string out = "{\"time\":\"";
  out += lib::text::rfc3339_nano(t);
  out += "\",\"level\":\"";
  out.append(level_name(level));
  out += "\",\"msg\":";
  lib::json::append_string(out, msg, false);
  for (const auto& a : attrs) {
    out.push_back(',');
    lib::json::append_string(out, a.key, false);
    out.push_back(':');
    lib::json::append_string(out, a.value, false);
  }
  out += "}\n";
  return out;
}

// The line is built before the lock is taken, so only the write is serialized; the lock keeps
// lines from callers sharing this handler from interleaving.
void TextHandler::handle(Level level, std::string_view msg, std::span<const Attr> attrs) {
  std::string line = text_line(now(clock_), level, msg, attrs);
  std::lock_guard lock(mu_);
  write_all(fd_, line);
}

// Runs once the last Logger holding this handler is released, for example after a slot is pointed
// elsewhere and readers drop their copies.
JsonHandler::~JsonHandler() {
  if (fd_ >= 0) ::close(fd_);
}

void JsonHandler::handle(Level level, std::string_view msg, std::span<const Attr> attrs) {
  std::string line = json_line(now(clock_), level, msg, attrs);
  std::lock_guard lock(mu_);
  write_all(fd_, line);
}

std::shared_ptr<Logger> Default() { return load(loggers().def); }
std::shared_ptr<Logger> SysLogger() { return load(loggers().sys); }
std::shared_ptr<Logger> AppLogger() { return load(loggers().app); }

void init() {
  auto& l = loggers();
  l.def.store(stderr_logger(), std::memory_order_release);
  l.sys.store(stderr_logger(), std::memory_order_release);
  l.app.store(stderr_logger(), std::memory_order_release);
}

lib::Result<std::shared_ptr<Logger>> newSlog(const std::string& path) {
  // open takes a C string, so an embedded NUL would cut the path short; such a path is refused as
  // EINVAL instead.
  if (path.find('\0') != std::string::npos) return lib::fail(lib::sys_error("open", path, EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lib::fail(lib::sys_error("open", path, errno));
  return std::make_shared<Logger>(std::make_shared<JsonHandler>(fd));
}

lib::Status newSysLogger(const std::string& dir) {
  // The slot changes only after the file has opened, so a failure keeps the previous logger.
  auto l = TRY(newSlog(lib::text::Join(dir, "sys.log")));
  loggers().sys.store(std::move(l), std::memory_order_release);
  return {};
}

lib::Status newAppLogger(const std::string& dir) {
  auto l = TRY(newSlog(lib::text::Join(dir, "apps.log")));
  loggers().app.store(std::move(l), std::memory_order_release);
  return {};
}

lib::Status NewLoger(const std::string& dir) {
  TRY(newSysLogger(dir));
  TRY(newAppLogger(dir));
  return {};
}

Throttle::Throttle(std::chrono::steady_clock::duration interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {
  // The steady clock does not move when the wall clock is changed.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

// The first report of a place writes at once, and later ones within interval_ only count. With a
// one-minute interval, reports at 0s, 10s, 20s and 70s give two lines; the second carries
// suppressed=2 and the 70s report's error.
void Throttle::report(std::string_view place, const lib::Error& err) {
  int64_t held_back = 0;
  {
    const auto now = clock_();
    std::lock_guard lock(mu_);
    auto it = places_.find(place);
    if (it == places_.end()) {
      places_.emplace(std::string(place), Place{now, 0});
    } else if (now - it->second.last < interval_) {
      ++it->second.suppressed;
      return;
    } else {
      held_back = it->second.suppressed;
      it->second = Place{now, 0};
    }
  }
  // Written outside the lock: a slow log file holds up only this caller.
  if (held_back > 0) {
    SysLogger()->error(place, {{"error", err.msg}, {"suppressed", lib::text::itoa(held_back)}});
  } else {
    SysLogger()->error(place, {{"error", err.msg}});
  }
}

namespace {

std::mutex swallowed_mu;
// The default throttle is built on first use, not at load time.
std::shared_ptr<Throttle>& swallowed_slot() {
  static std::shared_ptr<Throttle> t = std::make_shared<Throttle>();
  return t;
}

}  // namespace

// Not throttled: every call writes a warning.
void WarnIgnored(std::string_view why, const lib::Error& err) { SysLogger()->warn(why, {{"error", err.msg}}); }

// The shared pointer is copied under the lock and used outside it, so a concurrent
// SetSwallowedThrottle cannot free the throttle during a report.
void Swallowed(std::string_view place, const lib::Error& err) {
  std::shared_ptr<Throttle> t;
  {
    std::lock_guard lock(swallowed_mu);
    t = swallowed_slot();
  }
  t->report(place, err);
}

void SetSwallowedThrottle(std::shared_ptr<Throttle> t) {
  std::lock_guard lock(swallowed_mu);
  // A null argument installs a fresh one-minute throttle rather than leaving the slot empty.
  swallowed_slot() = t ? std::move(t) : std::make_shared<Throttle>();
}

}  // namespace pkgs::log
