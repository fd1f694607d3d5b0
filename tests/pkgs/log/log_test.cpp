/*
 * Tests the logging package: the text and JSON line formats with their time zones and escaping,
 * appending to files that jq can parse, whole lines from concurrent writers, how NewLoger swaps
 * the system and app loggers, per-place throttling of swallowed failures, and warnings for ignored
 * failures. Times are fixed timespecs formatted in zones set through TZ, so results do not depend
 * on the machine's zone. File tests write into a TempDir and read the file back; the throttle and
 * warning tests read lines through SysLogCapture.
 */
#include "pkgs/log/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/support.hpp"
#include "support/syslog_capture.hpp"

using namespace pkgs::log;
using testsupport::TempDir;

namespace {

// POSIX zone rules, so the test needs no zone database.
void set_zone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

struct timespec at(time_t sec, long nsec = 0) { return timespec{sec, nsec}; }

constexpr time_t k20240105_052700Z = 1704432420;  // 2024-01-05 05:27:00 UTC

// The final newline adds no empty entry, so a file of n lines gives n entries.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Five nanoseconds past the fixed second, which the JSON time shows as .000000005.
struct timespec fixed_clock() { return at(k20240105_052700Z, 5); }

}  // namespace

TEST(TextLine, LayoutAndQuoting) {
  // POSIX offsets count west of UTC, so CST-8 is eight hours ahead: 05:27 UTC prints as 13:27.
  set_zone("CST-8");
  struct Row {
    std::string msg;
    std::vector<Attr> attrs;
    std::string want;  // after "2024/01/05 13:27:00 "
  };
  const Row rows[] = {
      {"Server", {{"addr", "0.0.0.0:8990"}}, "INFO Server addr=0.0.0.0:8990"},
      {"runApp:", {bad(lib::Error("store no dir"))}, "INFO runApp: !BADKEY=\"store no dir\""},
      {"v", {{"k", "C:\\dir"}, {"z", "中文"}, {"d", "a\x7f"}}, "INFO v k=C:\\dir z=中文 d=a\x7f"},
      {"v", {{"k", "a=b"}, {"e", ""}, {"q", "say \"hi\""}}, "INFO v k=\"a=b\" e=\"\" q=\"say \\\"hi\\\"\""},
      {"v", {{"k", "a\u3000b"}, {"x", "x\xffy"}, {"s", "\u00ad"}}, "INFO v k=\"a\\u3000b\" x=\"x\\xffy\" s=\"\\u00ad\""},
      {"v", {{"k", "\xef\xbf\xbd"}, {"t", "a\tb"}}, "INFO v k=\"\xef\xbf\xbd\" t=\"a\\tb\""},
      {"v", {{"key with space", "1"}}, "INFO v \"key with space\"=1"},
      // Messages are escaped without quotes: a line feed in a file name cannot start a new line.
      {"削刮电影: /m/a\nb 2024/01/01 00:00:00 INFO forged", {}, "INFO 削刮电影: /m/a\\nb 2024/01/01 00:00:00 INFO forged"},
      {"say \"x\" C:\\d \x01 \xff \u2028", {}, "INFO say \"x\" C:\\d \\x01 \\xff \\u2028"},
  };
  for (const auto& r : rows) {
    // 999999999 ns still prints 13:27:00: the text time keeps whole seconds and never rounds up.
    std::string line = text_line(at(k20240105_052700Z, 999999999), Level::Info, r.msg, r.attrs);
    EXPECT_EQ(line, "2024/01/05 13:27:00 " + r.want + "\n");
  }
  EXPECT_EQ(text_line(at(k20240105_052700Z), Level::Warn, "w", {}), "2024/01/05 13:27:00 WARN w\n");
  EXPECT_EQ(text_line(at(k20240105_052700Z), Level::Error, "e", {}), "2024/01/05 13:27:00 ERROR e\n");
}

TEST(JsonLine, TimeForms) {
  struct Row {
    const char* tz;
    struct timespec t;
    const char* want;
  };
  // Trailing zeros of the nanoseconds are dropped (120000000 gives .12, 0 gives none); a zero
  // offset is written Z, and 182 days later, on 5 July under the summer rule, the same instant
  // reads 06:27 at +01:00.
  const Row rows[] = {
      {"CST-8", at(k20240105_052700Z, 123456789), "2024-01-05T13:27:00.123456789+08:00"},
      {"CST-8", at(k20240105_052700Z, 120000000), "2024-01-05T13:27:00.12+08:00"},
      {"CST-8", at(k20240105_052700Z, 0), "2024-01-05T13:27:00+08:00"},
      {"NST3:30", at(k20240105_052700Z, 0), "2024-01-05T01:57:00-03:30"},
      {"GMT0BST,M3.5.0/1,M10.5.0", at(k20240105_052700Z, 5000), "2024-01-05T05:27:00.000005Z"},
      {"GMT0BST,M3.5.0/1,M10.5.0", at(k20240105_052700Z + 182 * 86400, 0), "2024-07-05T06:27:00+01:00"},
  };
  for (const auto& r : rows) {
    set_zone(r.tz);
    std::string line = json_line(r.t, Level::Info, "m", {});
    EXPECT_EQ(line, std::string("{\"time\":\"") + r.want + "\",\"level\":\"INFO\",\"msg\":\"m\"}\n") << r.tz;
  }
}

TEST(JsonLine, EscapingKeepsOneObjectPerLine) {
  set_zone("CST-8");
  std::string line = json_line(at(k20240105_052700Z), Level::Error, "a\"b\\c\nd<e>&\u2028\xff",
                               std::vector<Attr>{{"k\"1", "v\r\t\x08\x0c\x7f"}, bad("lone")});
  EXPECT_EQ(line,
            "{\"time\":\"2024-01-05T13:27:00+08:00\",\"level\":\"ERROR\",\"msg\":\"a\\\"b\\\\c\\nd<e>&\\u2028\\ufffd\","
            "\"k\\\"1\":\"v\\r\\t\\u0008\\u000c\x7f\",\"!BADKEY\":\"lone\"}\n");
}

TEST(Files, AppendedAndReadableByJq) {
  set_zone("CST-8");
  TempDir d;
  const std::string path = d.write("sys.log", "{\"earlier\":\"process\"}\n");
  // O_APPEND keeps the line already in the file, so the handler's lines follow it.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // fixed_clock replaces the real time, so every line carries the same timestamp.
  Logger log(std::make_shared<JsonHandler>(fd, fixed_clock));
  log.info("ffmpeg -i /m/a b.mkv");
  log.warn("Cover watch is error:", {bad(lib::Error("queue overflow\nsecond line"))});
  log.error("AutoRunning", {{"lib", "电影"}, {"n", "1"}});

  const std::string content = testsupport::read_file(path);
  auto ls = lines(content);
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(ls[0], "{\"earlier\":\"process\"}");

  // jq reads each line as one object, with its keys in the order written.
  auto compact = testsupport::run({"jq", "-c", "."}, {.input = content});
  ASSERT_EQ(compact.status, 0) << compact.err;
  // jq -c reprints the input unchanged, so each line is already compact JSON.
  EXPECT_EQ(compact.out, content);
  auto keys = testsupport::run({"jq", "-r", "keys_unsorted | join(\",\")"}, {.input = content});
  EXPECT_EQ(keys.out, "earlier\ntime,level,msg\ntime,level,msg,!BADKEY\ntime,level,msg,lib,n\n");
  auto values = testsupport::run({"jq", "-r", "select(.level) | .time + \" \" + .level + \" \" + .msg"},
                                 {.input = content});
  EXPECT_EQ(values.out,
            "2024-01-05T13:27:00.000000005+08:00 INFO ffmpeg -i /m/a b.mkv\n"
            "2024-01-05T13:27:00.000000005+08:00 WARN Cover watch is error:\n"
            "2024-01-05T13:27:00.000000005+08:00 ERROR AutoRunning\n");
  auto bad_value = testsupport::run({"jq", "-r", "select(.[\"!BADKEY\"]) | .[\"!BADKEY\"]"}, {.input = content});
  // The line feed escaped inside the value comes back as a real one once jq decodes it.
  EXPECT_EQ(bad_value.out, "queue overflow\nsecond line\n");
}

TEST(Files, LinesNeverInterleave) {
  TempDir d;
  auto log = newSlog(d.join("apps.log"));
  ASSERT_TRUE(log.has_value());
  constexpr int kThreads = 8, kLines = 200;
  {
    // The jthreads join when this block ends, before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string payload(8192, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) (*log)->info(payload);
      });
    }
  }
  auto ls = lines(testsupport::read_file(d.join("apps.log")));
  ASSERT_EQ(ls.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& l : ls) {
    const size_t at_msg = l.find("\"msg\":\"");
    ASSERT_NE(at_msg, std::string::npos);
    // 7 is the length of "msg":" so body starts at the message text.
    const std::string body = l.substr(at_msg + 7);
    // Each message must be one thread's letter throughout and end the object, so no write was
    // split or mixed with another.
    ASSERT_EQ(body, std::string(8192, body[0]) + "\"}");
  }
}

TEST(Loggers, NewLogerSwitchesOnlyWhatItOpened) {
  // init() points both loggers back at Default(), so each stage starts from a known state.
  init();
  TempDir d;
  const std::string logs = d.mkdir("logs");

  // A missing folder: neither logger changes.
  auto missing = NewLoger(d.join("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().msg, "open " + d.join("none") + "/sys.log: no such file or directory");
  EXPECT_EQ(SysLogger(), Default());
  EXPECT_EQ(AppLogger(), Default());

  // apps.log cannot be opened: the system logger has already moved to its file.
  d.mkdir("logs/apps.log");
  // The earlier error names sys.log, the first file opened; here sys.log opens and is switched
  // before apps.log fails, and that switch is kept.
  auto half = NewLoger(logs);
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().msg, "open " + logs + "/apps.log: is a directory");
  EXPECT_NE(SysLogger(), Default());
  EXPECT_EQ(AppLogger(), Default());
  SysLogger()->info("to the file");
  EXPECT_NE(testsupport::read_file(logs + "/sys.log").find("\"msg\":\"to the file\""), std::string::npos);

  // Reset, and with the directory gone both files open, giving the app logger its own logger.
  init();
  testsupport::remove_all(logs + "/apps.log");
  ASSERT_TRUE(NewLoger(logs).has_value());
  EXPECT_NE(AppLogger(), SysLogger());
  AppLogger()->info("创建媒体库: 3");
  EXPECT_NE(testsupport::read_file(logs + "/apps.log").find("\"msg\":\"创建媒体库: 3\""), std::string::npos);
  // Restores the defaults so later tests stop writing into this test's TempDir.
  init();
}

// A swallowed failure: one system-log line per place and minute, the held-back ones counted
// into the next line of that place.
TEST(Throttle, OneLinePerPlaceAndMinute) {
  auto now = std::chrono::steady_clock::time_point{};
  // The capture reads time from now, so the test moves the clock by hand.
  testsupport::SysLogCapture log([&] { return now; });
  const lib::Error disk("disk I/O error");
  const lib::Error locked("database is locked");
  Swallowed("QueryUserMediaIds", disk);
  Swallowed("QueryUserMediaIds", locked);  // the same place within the minute: held back
  Swallowed("GetMusics", disk);            // another place has its own minute
  // At 59 s the place's last line, at 0 s, is still under a minute old, so this one is held back
  // too, making two.
  now += std::chrono::seconds(59);
  Swallowed("QueryUserMediaIds", disk);
  now += std::chrono::seconds(1);
  Swallowed("QueryUserMediaIds", locked);  // a minute after the last line: written, with the count
  // GetMusics held nothing back, so its line has no count.
  Swallowed("GetMusics", locked);
  now += std::chrono::minutes(5);
  // Nothing was held since the 60 s line, so no count follows.
  Swallowed("QueryUserMediaIds", disk);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"({"level":"ERROR","msg":"QueryUserMediaIds","error":"disk I/O error"})",
                             R"({"level":"ERROR","msg":"GetMusics","error":"disk I/O error"})",
                             R"({"level":"ERROR","msg":"QueryUserMediaIds","error":"database is locked","suppressed":"2"})",
                             R"({"level":"ERROR","msg":"GetMusics","error":"database is locked"})",
                             R"({"level":"ERROR","msg":"QueryUserMediaIds","error":"disk I/O error"})",
                         }));
}

// A failure dropped on purpose where an administrator would want to know: one warning with
// the reason and the failure; a success, or the form without the sink, writes nothing.
TEST(WarnIgnored, FailuresWarnWithTheirReason) {
  testsupport::SysLogCapture log;
  // Status and Result<int> are both accepted; a success writes no line.
  lib::ignore_failure(lib::Status{}, "closing a watcher", WarnIgnored);
  lib::ignore_failure(lib::Status(lib::fail("bad file descriptor")), "closing a watcher", WarnIgnored);
  lib::ignore_failure(lib::Result<int>(7), "reading a count", WarnIgnored);
  lib::ignore_failure(lib::Result<int>(lib::fail("database is locked")), "reading a count", WarnIgnored);
  lib::ignore_failure(lib::Status(lib::fail("no such watch")), "most removed paths were never watched");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"({"level":"WARN","msg":"closing a watcher","error":"bad file descriptor"})",
                             R"({"level":"WARN","msg":"reading a count","error":"database is locked"})",
                         }));
}
