// HLS output of the real ffmpeg with both argument lists, watched through inotify: players
// are sent whatever file bears a segment's name, so that name must only ever be given to a
// whole segment, never to one still being written.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "lib/proc/proc.hpp"
#include "media.hpp"
#include "service/ffmpeg/options.hpp"

namespace ff = service::ffmpeg;
using namespace std::chrono_literals;

namespace {

// How each segment name ("<digits>.ts") came to be in the folder.
struct Arrival {
  bool created = false;  // opened there by name: its bytes went in under that name
  bool renamed = false;  // moved there, whole
};

bool segment_name(const std::string& name) {
  if (name.size() <= 3 || !name.ends_with(".ts")) return false;
  return name.find_first_not_of("0123456789") == name.size() - 3;
}

// Runs ffmpeg with args into folder and gives the arrival of every segment name.
std::map<std::string, Arrival> arrivals(const std::string& folder, const std::vector<std::string>& args) {
  std::map<std::string, Arrival> out;
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(fd, 0) << errno;
  if (fd < 0) return out;
  EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0) << errno;

  std::vector<std::string> argv{"ffmpeg"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-hide_banner", "-loglevel", "error"});
  lib::proc::RunOptions o;
  o.err.capture = true;
  o.timeout = 120s;
  auto run = lib::proc::run(argv, o);
  EXPECT_TRUE(run && run->success()) << (run ? run->err : run.error().msg);

  // The events wait in the queue until read.
  alignas(inotify_event) char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      const std::string name = e->len > 0 ? std::string(e->name) : std::string();
      if (segment_name(name)) {
        if (e->mask & IN_CREATE) out[name].created = true;
        if (e->mask & IN_MOVED_TO) out[name].renamed = true;
      }
      EXPECT_FALSE(e->mask & IN_Q_OVERFLOW);
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(fd);
  return out;
}

class HlsOutput : public ffmpegtest::FfmpegCase {};

TEST_F(HlsOutput, ASegmentNameOnlyEverNamesAWholeSegment) {
  // Seven seconds of a.mkv encoded: three segments from either list.
  ff::TranscodesOption first{.InputPATH = ffmpegtest::media("a.mkv"), .OutPATH = dir.mkdir("first"),
                             .Vcodec = "libx264", .Acodec = "aac", .T = 7};
  ff::TranscodesOption1 restart = first.ToOption1();
  restart.OutPATH = dir.mkdir("restart");
  restart.SS = 6;
  restart.StartNumber = 2;
  struct Row {
    const char* what;
    std::string folder;
    std::vector<std::string> args;
    std::vector<std::string> segments;
  };
  const Row rows[] = {
      {"first start", first.OutPATH, first.args(true), {"0.ts", "1.ts", "2.ts"}},
      {"restart", restart.OutPATH, restart.Args(), {"2.ts", "3.ts", "4.ts"}},
  };
  for (const auto& r : rows) {
    const auto seen = arrivals(r.folder, r.args);
    std::vector<std::string> names;
    for (const auto& [name, how] : seen) {
      names.push_back(name);
      EXPECT_FALSE(how.created) << r.what << ": " << name << " was written under its own name";
      EXPECT_TRUE(how.renamed) << r.what << ": " << name;
    }
    EXPECT_EQ(names, r.segments) << r.what;
    for (const auto& name : r.segments) {
      EXPECT_TRUE(testsupport::exists(r.folder + "/" + name)) << r.what << ": " << name;
    }
  }
}

}  // namespace
