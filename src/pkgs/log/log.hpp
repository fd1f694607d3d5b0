// The process's structured loggers: a message, a level and key-value attributes.
//
//   using pkgs::log::bad;
//   pkgs::log::Default()->info("Server", {{"addr", addr}});
//   pkgs::log::SysLogger()->error("AutoRunning", {bad(err)});   // written under "!BADKEY"
//
// The default logger writes text lines to the standard error stream and never moves. The
// system and application loggers start as the default one; in production mode NewLoger
// points them at sys.log and apps.log (JSON lines). Every line is one write(2).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace pkgs::log {

struct Attr {
  std::string key;
  std::string value;
};

// A value passed without a key; the handlers write it under "!BADKEY".
Attr bad(const lib::Error& err);
Attr bad(std::string_view value);

enum class Level { Info, Warn, Error };

using Clock = struct timespec (*)();

// Turns one call into one line and writes it.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void handle(Level level, std::string_view msg, std::span<const Attr> attrs) = 0;
};

// The line forms, apart from the writing, so they can be checked with a fixed time.
//   text: "2024/01/05 13:27:00 INFO Server addr=0.0.0.0:8990\n"
//   json: {"time":"2024-01-05T13:27:00.123456789+08:00","level":"INFO","msg":"Server","addr":"0.0.0.0:8990"}
std::string text_line(const struct timespec& t, Level level, std::string_view msg, std::span<const Attr> attrs);
std::string json_line(const struct timespec& t, Level level, std::string_view msg, std::span<const Attr> attrs);

// Writes text lines to a descriptor it does not own.
class TextHandler : public Handler {
 public:
  explicit TextHandler(int fd, Clock clock = nullptr) : fd_(fd), clock_(clock) {}
  void handle(Level level, std::string_view msg, std::span<const Attr> attrs) override;

 private:
  int fd_;
  Clock clock_;
  std::mutex mu_;
};

// Writes JSON lines to a descriptor it owns.
class JsonHandler : public Handler {
 public:
  explicit JsonHandler(int fd, Clock clock = nullptr) : fd_(fd), clock_(clock) {}
  ~JsonHandler() override;
  JsonHandler(const JsonHandler&) = delete;
  JsonHandler& operator=(const JsonHandler&) = delete;
  void handle(Level level, std::string_view msg, std::span<const Attr> attrs) override;

 private:
  int fd_;
  Clock clock_;
  std::mutex mu_;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(Level::Info, msg, attrs); }
  void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(Level::Warn, msg, attrs); }
  void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { log(Level::Error, msg, attrs); }
  void log(Level level, std::string_view msg, std::span<const Attr> attrs) const {
    handler_->handle(level, msg, attrs);
  }

 private:
  std::shared_ptr<Handler> handler_;
};

// The current loggers; before init() they are the default logger too.
std::shared_ptr<Logger> Default();
std::shared_ptr<Logger> SysLogger();
std::shared_ptr<Logger> AppLogger();

// Points all three at the text logger on standard error (the state at process start).
void init();

// A JSON-line logger appending to path (created 0666 before the umask); the file stays open
// for the life of the logger and is never truncated or rotated.
lib::Result<std::shared_ptr<Logger>> newSlog(const std::string& path);

// Points SysLogger at <dir>/sys.log, then AppLogger at <dir>/apps.log. A failure of the first
// changes nothing; a failure of the second leaves SysLogger on its file.
lib::Status NewLoger(const std::string& dir);
lib::Status newSysLogger(const std::string& dir);
lib::Status newAppLogger(const std::string& dir);

// Failures that a caller answers as if nothing failed (an empty list, a bare success, a
// refusal text) still reach the system log: one line per place, its message the place and
// its attribute "error" the failure, at most one line per interval and place. The lines
// held back meanwhile are counted into the next one ("suppressed").
class Throttle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit Throttle(std::chrono::steady_clock::duration interval = std::chrono::minutes(1), Clock clock = nullptr);

  // Writes the line to the system logger unless this place wrote one within the interval.
  void report(std::string_view place, const lib::Error& err);

 private:
  struct Place {
    std::chrono::steady_clock::time_point last;
    int64_t suppressed = 0;
  };
  std::chrono::steady_clock::duration interval_;
  Clock clock_;
  std::mutex mu_;
  std::map<std::string, Place, std::less<>> places_;
};

// The process's throttle (one minute) for the failures that callers swallow.
void Swallowed(std::string_view place, const lib::Error& err);

// The sink for lib::ignore_failure where an administrator would want to know of a failure
// the code goes on without: a warning in the system log, its message the reason and its
// attribute "error" the failure.
//   lib::ignore_failure(close(unit), "the library is closed anyway", pkgs::log::WarnIgnored);
void WarnIgnored(std::string_view why, const lib::Error& err);

// Tests: replaces the process's throttle (its interval and clock); the places start afresh.
void SetSwallowedThrottle(std::shared_ptr<Throttle> t);

}  // namespace pkgs::log
