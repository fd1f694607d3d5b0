// The transcoding routes against the real executable and Debian's ffmpeg over loopback:
// probe, start, the pre-written playlist, the segments as ffprobe sees them, seek, the
// missing-segment restart, close, and the refusals. A wrapper named ffmpeg stands first on
// the server's PATH and plays HLS runs at the media's own pace (-re), so that a run lasts
// longer than the six-second watch; a flag file lets them run at full speed instead.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/json/escape.hpp"
#include "lib/json/json.hpp"
#include "models/transcode.hpp"
#include "pkgs/file/file.hpp"
#include "server/router/fixture.hpp"
#include "reader_error.hpp"
#include "server/api/transcodes.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/ffmpeg/options.hpp"

using namespace httptest;
using testsupport::HttpResponse;
using testsupport::ServerProcess;
using namespace std::chrono_literals;

namespace {

void write(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

void make(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions o;
  o.cwd = dir;
  o.timeout_seconds = 120;
  auto r = testsupport::run(argv, o);
  if (r.status != 0) throw std::runtime_error("making a fixture failed: " + r.err);
}

// The library folder, made once per build folder: exactly the files the answers list.
//   t30.mkv       30 s mpeg4 320x240 25 fps, mp3, an srt stream
//   t30.zh.srt, "t30 en.srt"   side-car subtitles
//   h264.mp4      12 s h264 + aac (stream copy)
//   g10.mp4       60 s h264 with a key frame every 10 s + aac (stream copy)
//   broken.mkv    no media at all
const std::string& library() {
  static const std::string dir =
      testsupport::shared_fixture(testsupport::binary_dir() + "/test-media/transcode-2", [](const std::string& work) {
        std::filesystem::create_directories(work + "/lib");
        write(work + "/in.srt", "1\n00:00:01,000 --> 00:00:09,000\nHello 你好\n\n2\n00:00:18,000 --> 00:00:28,000\nSecond cue\n");
        make(work, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=30", "-i", "in.srt", "-map", "0", "-map", "1", "-map", "2", "-c:v",
                    "mpeg4", "-q:v", "5", "-c:a", "libmp3lame", "-c:s", "srt", "lib/t30.mkv"});
        make(work, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=12", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", "lib/h264.mp4"});
        make(work, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=60", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "250",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "lib/g10.mp4"});
        write(work + "/lib/t30.zh.srt", "1\n00:00:01,000 --> 00:00:04,000\n中文\n");
        write(work + "/lib/t30 en.srt", "1\n00:00:01,000 --> 00:00:04,000\nEnglish\n");
        write(work + "/lib/broken.mkv", "not a video\n");
      });
  return dir;
}
std::string lib_dir() { return library() + "/lib"; }

// ffprobe's view of a file: "<format entries>" as csv.
std::string ffprobe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The codecs of a file's streams, one a line. MPEG-TS lists its streams twice (under its
// program and on their own): the second list is the one taken.
std::string codecs(const std::string& file) {
  std::string out = ffprobe({"-show_entries", "stream=codec_name", "-of", "csv=p=0", file});
  if (size_t p = out.rfind("\n\n"); p != std::string::npos) out.erase(0, p + 2);
  return out;
}

struct Transcodes : public ::testing::Test {
  void SetUp() override {
    bin = files.mkdir("bin");
    fast_flag = files.join("fast");
    slow_flag = files.join("slow");
    full_flag = files.join("full");
    // slow: an encoder far slower than the media; full: a run that writes its first segment
    // and then fails on a full disk, leaving its second one empty.
    const std::string wrapper = files.write("bin/ffmpeg", R"(#!/bin/sh
case " $* " in
  *" -f hls "*)
    if [ -e ')" + full_flag + R"(' ]; then
      prev=; for a in "$@"; do [ "$prev" = -hls_segment_filename ] && seg=$a; prev=$a; done
      d=$(dirname "$seg"); printf x > "$d/0.ts"; : > "$d/1.ts"; sleep 0.5
      echo 'No space left on device' >&2; exit 1
    fi
    [ -e ')" + slow_flag + R"(' ] && exec /usr/bin/ffmpeg -readrate 0.25 "$@"
    [ -e ')" + fast_flag + R"(' ] || exec /usr/bin/ffmpeg -re "$@" ;;
esac
exec /usr/bin/ffmpeg "$@"
)");
    ::chmod(wrapper.c_str(), 0755);
    // ffprobe as it is, each run written down.
    probe_calls = files.join("ffprobe-calls");
    const std::string probe_wrapper =
        files.write("bin/ffprobe", "#!/bin/sh\necho \"$*\" >> '" + probe_calls + "'\nexec /usr/bin/ffprobe \"$@\"\n");
    ::chmod(probe_wrapper.c_str(), 0755);
    testsupport::ServerOptions opts;
    opts.env["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    opts.prepare = [](const testsupport::TempDir& dir) {
      if (auto made = pkgs::file::MkdirAll(dir.join("store/db")); !made) throw std::runtime_error(made.error().msg);
      auto db = data::library_db::NewORM(dir.join("store/db"), false);
      if (!db) throw std::runtime_error(db.error().msg);
      auto q = gen::library_query::Use(*db);
      data::library_db::Media m{.ID = 1, .Name = "电影", .Type = "movie", .Path = lib_dir()};
      if (auto st = q.Media.Create(m); !st) throw std::runtime_error(st.error().msg);
      data::library_db::Media hidden{.ID = 2, .Name = "别人的", .Type = "movie", .Path = lib_dir()};
      if (auto st = q.Media.Create(hidden); !st) throw std::runtime_error(st.error().msg);
    };
    server = std::make_unique<ServerProcess>(opts);
    port = server->port();
    admin = login(port, "admin", server->password());
    ASSERT_FALSE(admin.empty());
    set_links(port, admin, 1, {1});
  }
  void TearDown() override {
    // Every session ends with the server, and with it every ffmpeg of the case.
    server.reset();
    for (const auto& uid : uids) EXPECT_TRUE(eventually(20s, [&] { return ffmpeg_pids(uid).empty(); })) << uid;
  }

  // The ffprobe runs so far whose arguments hold needle.
  size_t probes(const std::string& needle) const {
    if (!testsupport::exists(probe_calls)) return 0;
    std::istringstream in(testsupport::read_file(probe_calls));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
  }

  void fast() { write(fast_flag, ""); }
  void slow() { write(slow_flag, ""); }
  void full() { write(full_flag, ""); }
  std::string tmp() const { return server->dir().join("tmp"); }
  std::string folder(const std::string& uid) const { return tmp() + "/transcodes/" + uid; }

  // Starts and seeks answer after a six-second watch (plus probes and the subtitle's cut, up
  // to ten seconds), a close may wait for a restart's watch, and a missing segment is waited
  // for ten seconds and then restarted: the answers are waited for longer than usual.
  HttpResponse slow(std::string_view method, const std::string& target, std::string_view body = {}) {
    return testsupport::http_request(port, method, target, {{"Cookie", "auth=" + admin}}, body, 60'000);
  }
  HttpResponse post(const std::string& target, std::string_view body) { return slow("POST", target, body); }
  HttpResponse get(const std::string& target, const std::string& token) { return call(port, "GET", target, token); }
  HttpResponse get(const std::string& target) { return get(target, admin); }
  HttpResponse get_waiting(const std::string& target) { return slow("GET", target); }
  HttpResponse del(const std::string& uid) { return slow("DELETE", "/api/transcodes/" + uid); }

  // Starts a session: its uid ("" when refused) and the whole answer.
  std::pair<std::string, std::string> start(const std::string& body, const std::string& as = "") {
    HttpResponse r = testsupport::http_request(port, "POST", "/api/transcodes",
                                               {{"Cookie", "auth=" + (as.empty() ? admin : as)}}, body, 60'000);
    EXPECT_EQ(r.status, 200);
    std::string uid = json_string(r.body, "uid");
    EXPECT_FALSE(uid.empty()) << r.body;
    if (!uid.empty()) uids.push_back(uid);
    return {uid, r.body};
  }

  // The system log as written so far: the file in production mode, standard error otherwise.
  std::string syslog() const {
    const std::string file = tmp() + "/logs/sys.log";
    return testsupport::exists(file) ? testsupport::read_file(file) : server->err();
  }
  size_t count(const std::string& needle) const {
    const std::string log = syslog();
    size_t n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  }

  // The ffmpeg HLS runs whose command line names uid.
  static std::vector<int> ffmpeg_pids(const std::string& uid) {
    std::vector<int> out;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (cmd.find(uid) != std::string::npos && cmd.find(std::string("-f\0hls\0", 7)) != std::string::npos) {
        out.push_back(pid);
      }
    }
    ::closedir(d);
    return out;
  }

  // An ordinary account that sees library 1: its id and session token.
  std::pair<std::string, std::string> reader(const std::string& name) {
    EXPECT_EQ(create_user(port, admin, name, name + "-pass-1"), kOk);
    const std::string id = sql(*server, "SELECT id FROM j_user WHERE name='" + name + "'");
    set_links(port, admin, std::stoll(id), {1});
    return {id, login(port, name, name + "-pass-1")};
  }
  std::string sessions() { return get("/api/system/transcodes").body; }

  template <class F>
  static bool eventually(std::chrono::seconds limit, F f) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return f();
  }

  testsupport::TempDir files;
  std::string bin, fast_flag, slow_flag, full_flag, probe_calls;
  std::unique_ptr<ServerProcess> server;
  int port = 0;
  std::string admin;
  std::vector<std::string> uids;
};

std::string ok(std::string_view data) { return "{\"success\":true,\"data\":" + std::string(data) + "}"; }

int64_t probed_kbps(const std::string& file) {
  std::string out = ffprobe({"-show_entries", "format=bit_rate", "-of", "csv=p=0", file});
  return std::stoll(out) / 1000;
}
double probed_seconds(const std::string& file) {
  return std::stod(ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", file}));
}

TEST_F(Transcodes, ProbeStartPlaylistSegmentsAndClose) {
  fast();
  const std::string t30 = lib_dir() + "/t30.mkv";
  const int64_t kbps = probed_kbps(t30);
  EXPECT_EQ(post("/api/transcodes-info", R"({"mediapath":"/1/t30.mkv"})").body,
            ok(R"({"audioFormat":"mp3","bitrate":)" + std::to_string(kbps) +
               R"(,"fps":25,"height":240,"videoFormat":"mpeg4","width":320})"));

  auto [uid, answer] = start(R"({"mediapath":"/1/t30.mkv"})");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(answer,
            ok(R"({"subtitles":[{"name":"默认","url":"/transcodes/)" + uid +
                R"(/index.srt"},{"name":"t30 en","url":"/mediaserver/1/t30%20en.srt"},)"
                R"({"name":"t30.zh","url":"/mediaserver/1/t30.zh.srt"}],"uid":")" +
                uid + R"(","url":"/transcodes/)" + uid + R"(/index.m3u8"})"));
  const std::string dir = folder(uid);
  EXPECT_EQ(count(" -i " + t30 + " -c:v libx264 -c:a aac -ac 2 -b:a 128k -b:v " + std::to_string(kbps) +
                  "k -r 25 -pix_fmt yuv420p -hls_playlist_type vod -copyts -y -sn -f hls -force_key_frames expr:gte(t,n_forced*3) "
                  "-hls_time 3 -hls_list_size 0 -hls_flags temp_file -start_number 0 -hls_segment_filename " + dir + "/%d.ts " + dir +
                  "/tmp.m3u8 -hide_banner"),
            1u)
      << syslog();

  // The pre-written playlist is what clients read, before and after ffmpeg wrote its own.
  const std::string playlist = service::ffmpeg::m3u8Body(probed_seconds(t30), 0, false);
  EXPECT_EQ(testsupport::read_file(dir + "/index.m3u8"), playlist);
  ASSERT_TRUE(eventually(60s, [&] { return testsupport::exists(dir + "/tmp.m3u8"); }));
  EXPECT_EQ(testsupport::read_file(dir + "/index.m3u8"), playlist);
  HttpResponse list = get("/transcodes/" + uid + "/index.m3u8");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(list.body, playlist);

  for (int n = 0; n < 10; ++n) {
    const std::string seg = dir + "/" + std::to_string(n) + ".ts";
    ASSERT_TRUE(testsupport::exists(seg)) << n;
    EXPECT_EQ(codecs(seg), "h264\naac\n") << n;
    const std::string times = ffprobe({"-show_entries", "format=start_time,duration", "-of", "csv=p=0", seg});
    const double start_time = std::stod(times), duration = std::stod(times.substr(times.find(',') + 1));
    // Time stamps are kept (-copyts): segment n starts where the source's 3n does.
    EXPECT_NEAR(start_time, 3 * n + 1.42, 0.1) << n << ": " << times;
    if (n < 9) {
      EXPECT_NEAR(duration, 3.06, 0.1) << n << ": " << times;
    }
  }
  HttpResponse seg = get("/transcodes/" + uid + "/4.ts");
  EXPECT_EQ(seg.status, 200);
  EXPECT_EQ(seg.header("Content-Type"), "video/mp2t");
  EXPECT_EQ(seg.body, testsupport::read_file(dir + "/4.ts"));
  HttpResponse srt = get("/transcodes/" + uid + "/index.srt");
  EXPECT_EQ(srt.status, 200);
  EXPECT_EQ(srt.header("Content-Type"), "application/x-subrip");
  EXPECT_NE(srt.body.find("Hello 你好"), std::string::npos);
  HttpResponse redirect = get("/api/transcodes/" + uid);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), "/transcodes/" + uid + "/index.m3u8");

  EXPECT_EQ(del(uid).body, kOk);
  EXPECT_TRUE(eventually(10s, [&] { return !testsupport::exists(dir); }));
  EXPECT_EQ(del(uid).body, error_body("not found"));
  // Gone with its session: nothing restarts it.
  HttpResponse after = get("/transcodes/" + uid + "/0.ts");
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(after.body, "404 page not found\n");
}

TEST_F(Transcodes, ASeekRestartsTheRunAndAnOldFfmpegIsGone) {
  const std::string t30 = lib_dir() + "/t30.mkv";
  const std::string uid = start(R"({"mediapath":"/1/t30.mkv"})").first;
  ASSERT_FALSE(uid.empty());
  const std::string dir = folder(uid);
  const auto before = ffmpeg_pids(uid);
  ASSERT_EQ(before.size(), 1u) << "a -re run outlives the watch";
  const std::string playlist = testsupport::read_file(dir + "/index.m3u8");

  // A player seeking to 21 s exactly reads the segment before it first: the run starts there.
  EXPECT_EQ(post("/api/transcodes/" + uid, R"({"startTimeTicks":21})").body, kOk);
  EXPECT_EQ(count("ffmpeg -ss 00:00:18 -i " + t30 + " -c:v libx264 -c:a aac -ac 2 -b:a 128k -b:v "), 1u) << syslog();
  EXPECT_EQ(count(" -copyts -y -sn -f hls -hls_playlist_type vod -hls_time 3 -force_key_frames "
                  "expr:gte(t,n_forced*3) -hls_list_size 0 -hls_flags temp_file -start_number 6 "
                  "-hls_segment_filename " +
                  dir + "/%d.ts " + dir + "/tmp.m3u8 -hide_banner"),
            1u);
  EXPECT_TRUE(eventually(10s, [&] {
    auto now = ffmpeg_pids(uid);
    return now.size() == 1 && now[0] != before[0];
  }));
  ASSERT_TRUE(eventually(60s, [&] {
    return testsupport::exists(dir + "/tmp.m3u8") &&
           testsupport::read_file(dir + "/tmp.m3u8").find("#EXT-X-MEDIA-SEQUENCE:6\n") != std::string::npos;
  }));
  EXPECT_EQ(testsupport::read_file(dir + "/index.m3u8"), playlist);
  const std::string times = ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", dir + "/6.ts"});
  EXPECT_NEAR(std::stod(times), 18 + 1.42, 0.2) << times;

  // A close that comes during a restart's watch waits for it, then ends what it started.
  std::string seek_answer;
  std::thread seek([&] { seek_answer = post("/api/transcodes/" + uid, R"({"startTimeTicks":12})").body; });
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(del(uid).body, kOk);
  seek.join();
  EXPECT_TRUE(seek_answer == kOk || seek_answer == error_body("not found uid")) << seek_answer;
  EXPECT_EQ(post("/api/transcodes/" + uid, R"({"startTimeTicks":3})").body, error_body("not found uid"));
  EXPECT_EQ(del(uid).body, error_body("not found"));
  EXPECT_TRUE(eventually(15s, [&] { return ffmpeg_pids(uid).empty(); }));
  EXPECT_TRUE(eventually(10s, [&] { return !testsupport::exists(dir); }));
}

TEST_F(Transcodes, AMissingSegmentRestartsTheRunThereOnce) {
  fast();
  const std::string uid = start(R"({"mediapath":"/1/t30.mkv","startTimeTicks":15})").first;
  ASSERT_FALSE(uid.empty());
  const std::string dir = folder(uid);
  // Started at the segment a player reads for 15 s: the one before 15 s.
  EXPECT_EQ(count("-ss 00:00:12 -i "), 1u) << syslog();
  EXPECT_EQ(count("-start_number 4 "), 1u);
  ASSERT_TRUE(eventually(60s, [&] { return testsupport::exists(dir + "/tmp.m3u8"); }));
  ASSERT_FALSE(testsupport::exists(dir + "/0.ts"));

  // Numbers that are no segment of this run are answered at once.
  EXPECT_EQ(get("/transcodes/" + uid + "/-1.ts").status, 404);
  EXPECT_EQ(get("/transcodes/" + uid + "/x.ts").status, 404);

  // 1.ts asked for while 0.ts waits: it waits for the lock, and the restart at 0 makes it.
  HttpResponse zero, one;
  std::thread a([&] { zero = get_waiting("/transcodes/" + uid + "/0.ts"); });
  std::this_thread::sleep_for(1s);
  std::thread b([&] { one = get_waiting("/transcodes/" + uid + "/1.ts"); });
  a.join();
  b.join();
  EXPECT_EQ(zero.status, 200);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(count("-start_number 0 "), 1u) << "one restart for both requests: " << syslog();
  EXPECT_EQ(count(" -ss "), 1u) << "the restart at 0 has no -ss";
  const std::string got = files.write("zero.ts", zero.body);
  EXPECT_EQ(codecs(got), "h264\naac\n");
}

TEST_F(Transcodes, TheCopyPathCopiesBothStreams) {
  fast();
  auto [uid, answer] = start(R"({"mediapath":"/1/h264.mp4"})");
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(answer, ok(R"({"subtitles":[{"name":"t30 en","url":"/mediaserver/1/t30%20en.srt"},)"
                       R"({"name":"t30.zh","url":"/mediaserver/1/t30.zh.srt"}],"uid":")" +
                       uid + R"(","url":"/transcodes/)" + uid + R"(/index.m3u8"})"));
  EXPECT_EQ(count(" -i " + lib_dir() + "/h264.mp4 -c:v copy -c:a copy -b:v "), 1u) << syslog();
  const std::string dir = folder(uid);
  ASSERT_TRUE(eventually(60s, [&] { return testsupport::exists(dir + "/tmp.m3u8"); }));
  EXPECT_EQ(codecs(dir + "/0.ts"), "h264\naac\n");
  EXPECT_EQ(del(uid).body, kOk);
}

TEST_F(Transcodes, RefusalsAndFailures) {
  fast();
  struct Row {
    const char* what;
    std::string route, body, answer;
  };
  const std::string not_found_ = error_body("not found ");
  const Row rows[] = {
      {"a library not assigned", "/api/transcodes-info", R"({"mediapath":"/2/t30.mkv"})", not_found_},
      {"no such library", "/api/transcodes", R"({"mediapath":"/9/t30.mkv"})", error_body("not found")},
      {"climbing out", "/api/transcodes", R"({"mediapath":"/1/../t30.mkv"})", error_body("not found")},
      {"no media path", "/api/transcodes-info", R"({"mediapath":"t30.mkv"})", error_body("path is no media path")},
      {"no video", "/api/transcodes", R"({"mediapath":"/1/t30.zh.srt"})", not_found_},
      {"missing", "/api/transcodes", R"({"mediapath":"/1/gone.mkv"})", not_found_},
      {"a fraction of a frame rate", "/api/transcodes", R"({"mediapath":"/1/t30.mkv","fps":29.97})",
       reader_error<models::RequestTranscodes>(R"({"mediapath":"/1/t30.mkv","fps":29.97})")},
      {"probe of no media", "/api/transcodes-info", R"({"mediapath":"/1/broken.mkv"})", "{\"code\":-1}"},
      {"start of no media", "/api/transcodes", R"({"mediapath":"/1/broken.mkv"})", error_body("转码失败")},
      {"an unknown encoder", "/api/transcodes", R"({"mediapath":"/1/t30.mkv","vcodec":"nosuch"})",
       error_body("转码失败")},
      {"unknown session: seek", "/api/transcodes/nobody", R"({"startTimeTicks":3})", error_body("not found uid")},
  };
  for (const auto& r : rows) EXPECT_EQ(post(r.route, r.body).body, r.answer) << r.what;
  EXPECT_EQ(count("exit status 1\\n"), 2u) << syslog();
  EXPECT_EQ(count("Unknown encoder 'nosuch'"), 1u) << syslog();

  // A codec name that could be an option starts nothing: no command line is logged.
  const size_t runs = count("-hide_banner");
  EXPECT_EQ(post("/api/transcodes", R"({"mediapath":"/1/t30.mkv","vcodec":"libx264 -vf x"})").body,
            error_body("转码失败"));
  EXPECT_EQ(count("-hide_banner"), runs);

  EXPECT_EQ(del("nobody").body, error_body("not found"));
  HttpResponse redirect = get("/api/transcodes/nobody");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), "/transcodes/nobody/index.m3u8");

  for (const char* target : {"/transcodes/x/..", "/transcodes/./index.m3u8", "/transcodes/%2e%2e/index.m3u8",
                             "/transcodes/x/%2E%2E", "/transcodes/x/.", "/transcodes/x/%00.ts"}) {
    HttpResponse r = get(target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.body, "invalid URL path\n") << target;
  }
  EXPECT_EQ(get("/transcodes/x/index.m3u8").body, "404 page not found\n");
  EXPECT_EQ(get("/transcodes/x/0.ts").status, 404) << "no session: no wait, no restart";
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/transcodes/x/index.m3u8"}, {"GET", "/transcodes/x/.."}, {"POST", "/api/transcodes"},
           {"POST", "/api/transcodes-info"}, {"GET", "/api/transcodes/x"}, {"POST", "/api/transcodes/x"},
           {"DELETE", "/api/transcodes/x"}}) {
    HttpResponse r = call(port, method, target, "", "{}");
    EXPECT_EQ(r.body, kLoginFirst) << method << " " << target;
  }
}

// The playlist entries: each segment's length.
std::vector<double> entries(const std::string& playlist) {
  std::vector<double> out;
  for (size_t p = playlist.find("#EXTINF:"); p != std::string::npos; p = playlist.find("#EXTINF:", p + 1)) {
    out.push_back(std::stod(playlist.substr(p + 8)));
  }
  return out;
}

TEST_F(Transcodes, AStreamCopiedWithKeyFramesTenSecondsApartListsItsTrueSegments) {
  fast();
  const std::string uid = start(R"({"mediapath":"/1/g10.mp4"})").first;
  ASSERT_FALSE(uid.empty());
  const std::string dir = folder(uid);
  EXPECT_EQ(count(" -c:v copy -c:a copy "), 1u) << syslog();
  HttpResponse list = get("/transcodes/" + uid + "/index.m3u8");
  EXPECT_EQ(list.status, 200);
  const auto lengths = entries(list.body);
  ASSERT_EQ(lengths.size(), 6u) << list.body;
  for (double l : lengths) EXPECT_NEAR(l, 10, 0.1) << list.body;
  EXPECT_NE(list.body.find("#EXT-X-TARGETDURATION:10\n"), std::string::npos) << list.body;

  // Past the end: answered at once, nothing restarted.
  EXPECT_EQ(get("/transcodes/" + uid + "/6.ts").status, 404);
  EXPECT_EQ(get("/transcodes/" + uid + "/299999.ts").status, 404);
  EXPECT_EQ(count("-start_number 6 "), 0u);
  EXPECT_EQ(count("-start_number 299999 "), 0u);

  // A seek to 35 s starts at the key frame of 30 s, the start of segment 3.
  EXPECT_EQ(post("/api/transcodes/" + uid, R"({"startTimeTicks":35})").body, kOk);
  EXPECT_EQ(count("-ss 00:00:30 -i " + lib_dir() + "/g10.mp4 -c:v copy"), 1u) << syslog();
  EXPECT_EQ(count("-start_number 3 "), 1u);
  HttpResponse seg = get_waiting("/transcodes/" + uid + "/3.ts");
  ASSERT_EQ(seg.status, 200);
  const std::string got = files.write("three.ts", seg.body);
  const std::string times = ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", got});
  EXPECT_NEAR(std::stod(times), 30 + 1.4, 0.1) << times;
  HttpResponse zero = get_waiting("/transcodes/" + uid + "/0.ts");
  ASSERT_EQ(zero.status, 200);
  const std::string got0 = files.write("zero.ts", zero.body);
  EXPECT_NEAR(std::stod(ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", got0})), 1.4, 0.1);
  EXPECT_EQ(del(uid).body, kOk);
}

TEST_F(Transcodes, AFileIsProbedAndItsKeyFramesReadOnceWhileItStaysTheSame) {
  fast();
  const std::string body = R"({"mediapath":"/1/g10.mp4"})";
  // As the player starts: the probe, then the start; then the same film again.
  ASSERT_EQ(post("/api/transcodes-info", body).status, 200);
  for (int i = 0; i < 2; ++i) {
    const std::string uid = start(body).first;
    ASSERT_FALSE(uid.empty());
    EXPECT_EQ(entries(get("/transcodes/" + uid + "/index.m3u8").body).size(), 6u);
    EXPECT_EQ(del(uid).body, kOk);
  }
  EXPECT_EQ(probes("-show_format"), 1u);
  EXPECT_EQ(probes("packet=pts_time,flags"), 1u);

  // A file written again is read again.
  const std::string g10 = lib_dir() + "/g10.mp4";
  struct stat st {};
  ASSERT_EQ(::stat(g10.c_str(), &st), 0);
  const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, g10.c_str(), times, 0), 0);
  const std::string uid = start(body).first;
  ASSERT_FALSE(uid.empty());
  EXPECT_EQ(entries(get("/transcodes/" + uid + "/index.m3u8").body).size(), 6u);
  EXPECT_EQ(probes("-show_format"), 2u);
  EXPECT_EQ(probes("packet=pts_time,flags"), 2u);
  EXPECT_EQ(del(uid).body, kOk);
}

TEST_F(Transcodes, ASegmentASlowEncoderIsAboutToWriteIsWaitedFor) {
  slow();
  const std::string uid = start(R"({"mediapath":"/1/t30.mkv"})").first;
  ASSERT_FALSE(uid.empty());
  // Its first segment takes the encoder longer than the start's watch and the old wait
  // together: it is waited for, never restarted.
  HttpResponse zero = get_waiting("/transcodes/" + uid + "/0.ts");
  EXPECT_EQ(zero.status, 200);
  EXPECT_EQ(count("-start_number 0 "), 1u) << syslog();
  // One far ahead restarts the run there.
  HttpResponse far = get_waiting("/transcodes/" + uid + "/8.ts");
  EXPECT_EQ(far.status, 200);
  EXPECT_EQ(count("-start_number 8 "), 1u) << syslog();
  EXPECT_EQ(del(uid).body, kOk);
}

TEST_F(Transcodes, ARunThatFailsOnAFullDiskClosesItsSessionAndServesNoEmptySegment) {
  full();
  const std::string uid = start(R"({"mediapath":"/1/t30.mkv"})").first;
  ASSERT_FALSE(uid.empty());
  EXPECT_TRUE(eventually(20s, [&] { return count("No space left on device") == 1; })) << syslog();
  HttpResponse empty = get_waiting("/transcodes/" + uid + "/1.ts");
  EXPECT_EQ(empty.status, 404);
  EXPECT_TRUE(empty.body.empty() || empty.body == "404 page not found\n") << empty.body;
  EXPECT_EQ(count("-start_number 1 "), 0u) << "a closed session is not restarted";
  EXPECT_EQ(post("/api/transcodes/" + uid, R"({"startTimeTicks":3})").body, error_body("not found uid"));
}

}  // namespace

namespace {

TEST_F(Transcodes, NoFfmpegOutlivesTheServer) {
  struct Row {
    int sig;
    bool orderly;  // ends its runs and exits with status 0; SIGKILL leaves the children to the kernel
  };
  for (const Row r : {Row{SIGTERM, true}, Row{SIGINT, true}, Row{SIGKILL, false}}) {
    const std::string what = std::string("SIG") + ::sigabbrev_np(r.sig);
    const std::string uid = start(R"({"mediapath":"/1/t30.mkv"})").first;
    ASSERT_FALSE(uid.empty()) << what;
    ASSERT_EQ(ffmpeg_pids(uid).size(), 1u) << what << ": a -re run outlives the watch";
    ASSERT_EQ(::kill(server->pid(), r.sig), 0);
    const int status = server->stop(true, 30);
    if (r.orderly) {
      EXPECT_EQ(status, 0) << what << "; the server's standard error:\n" << server->err();
      EXPECT_TRUE(ffmpeg_pids(uid).empty()) << what << ": ended before the server";
    }
    EXPECT_TRUE(eventually(10s, [&] { return ffmpeg_pids(uid).empty(); })) << what;
    server->restart();
  }
}

TEST_F(Transcodes, ACopiedPlaylistLinkPlaysInAnotherPlayer) {
  fast();
  const std::string uid = start(R"({"mediapath":"/1/t30.mkv"})").first;
  ASSERT_FALSE(uid.empty());
  const std::string dir = folder(uid);
  ASSERT_TRUE(eventually(60s, [&] {
    return testsupport::exists(dir + "/tmp.m3u8") &&
           testsupport::read_file(dir + "/tmp.m3u8").find("#EXT-X-ENDLIST") != std::string::npos;
  }));
  const std::string link = "/transcodes/" + uid + "/index.m3u8?token=" + admin;

  // The playlist names every segment with the link's own credential; nothing else changes.
  HttpResponse list = call(port, "GET", link);
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/vnd.apple.mpegurl");
  std::string expected;
  // The last segment is listed with the media's own remainder.
  for (int n = 0; n < 9; ++n) expected += "#EXTINF:3.000000,\n" + std::to_string(n) + ".ts?token=" + admin + "\n";
  EXPECT_NE(list.body.find(expected), std::string::npos) << list.body;
  EXPECT_EQ(get("/transcodes/" + uid + "/index.m3u8").body, testsupport::read_file(dir + "/index.m3u8"))
      << "the web client's own playlist (cookie) stays the file";

  // A player given the link reads it through: ffmpeg here.
  auto play = [&](const std::string& target) {
    return testsupport::run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i",
                             "http://127.0.0.1:" + std::to_string(port) + target, "-map", "0", "-c", "copy", "-f",
                             "null", "-"});
  };
  auto played = play(link);
  EXPECT_EQ(played.status, 0) << played.err;

  // Refused credentials are 401 on every byte route, never a 200 that a player would read
  // as media; the body is the envelope all the same.
  auto refused = play("/transcodes/" + uid + "/index.m3u8?token=" + admin + "x");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;
  for (const std::string& target : {"/transcodes/" + uid + "/index.m3u8", "/transcodes/" + uid + "/0.ts",
                                    std::string("/mediaserver/1/h264.mp4"), std::string("/coverserver/none.jpg")}) {
    for (const std::string& query : {std::string(""), "?token=" + admin + "x"}) {
      HttpResponse r = call(port, "GET", target + query);
      EXPECT_EQ(r.status, 401) << target << query;
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << target << query;
      EXPECT_EQ(r.body, kLoginFirst) << target << query;
    }
  }
  EXPECT_EQ(call(port, "GET", "/api/user").status, 200) << "the API keeps its envelope at 200";
  EXPECT_EQ(del(uid).body, kOk);
}

TEST_F(Transcodes, ASessionBelongsToTheAccountThatStartedIt) {
  fast();
  const auto [alice_id, alice] = reader("alice");
  const auto [bobby_id, bobby] = reader("bobby");
  const std::string uid = start(R"({"mediapath":"/1/t30.mkv"})", alice).first;
  ASSERT_FALSE(uid.empty());
  const std::string dir = folder(uid);
  ASSERT_TRUE(eventually(60s, [&] { return testsupport::exists(dir + "/1.ts"); }));
  const std::string playlist = testsupport::read_file(dir + "/index.m3u8");

  // Another account is answered as for a session that does not exist, on every route.
  struct Row {
    std::string method, target, body, answer;
    unsigned status;
  };
  const std::string files = "/transcodes/" + uid;
  const Row others[] = {
      {"GET", files + "/index.m3u8", "", "404 page not found\n", 404},
      {"GET", files + "/1.ts", "", "404 page not found\n", 404},
      {"GET", files + "/index.m3u8?token=" + bobby, "", "404 page not found\n", 404},
      {"POST", "/api/transcodes/" + uid, R"({"startTimeTicks":9})", error_body("not found uid"), 200},
      {"DELETE", "/api/transcodes/" + uid, "", error_body("not found"), 200},
  };
  const size_t runs = count("-hide_banner");
  for (const auto& r : others) {
    HttpResponse res = call(port, r.method, r.target, bobby, r.body);
    EXPECT_EQ(res.status, r.status) << r.method << " " << r.target;
    EXPECT_EQ(res.body, r.answer) << r.method << " " << r.target;
  }
  EXPECT_EQ(count("-hide_banner"), runs) << "nothing restarted for another account";
  EXPECT_EQ(sessions(), ok("[\"" + uid + "\"]"));

  // The account itself and an administrator reach it.
  EXPECT_EQ(call(port, "GET", files + "/index.m3u8", alice).body, playlist);
  EXPECT_EQ(call(port, "GET", files + "/1.ts", alice).status, 200);
  EXPECT_EQ(get(files + "/1.ts").status, 200);
  EXPECT_EQ(testsupport::http_request(port, "POST", "/api/transcodes/" + uid, {{"Cookie", "auth=" + alice}},
                                      R"({"startTimeTicks":9})", 60'000)
                .body,
            kOk);
  EXPECT_EQ(del(uid).body, kOk) << "an administrator closes any session";
}

TEST_F(Transcodes, DeletingAnAccountEndsItsSessionsAndKeepsItsPlayLists) {
  const auto [alice_id, alice] = reader("alice");
  ASSERT_TRUE(call(port, "POST", "/api/music-list", alice, R"({"name":"爱听的"})").body.starts_with(
      R"({"success":true)"));
  const std::string hers = start(R"({"mediapath":"/1/t30.mkv"})", alice).first;
  const std::string mine = start(R"({"mediapath":"/1/t30.mkv"})").first;
  ASSERT_FALSE(hers.empty() || mine.empty());
  ASSERT_EQ(ffmpeg_pids(hers).size(), 1u) << "a -re run outlives the watch";

  EXPECT_EQ(call(port, "DELETE", "/api/users/" + alice_id, admin).body, kOk);
  EXPECT_EQ(sessions(), ok("[\"" + mine + "\"]"));
  EXPECT_TRUE(eventually(15s, [&] { return ffmpeg_pids(hers).empty(); }));
  EXPECT_TRUE(eventually(10s, [&] { return !testsupport::exists(folder(hers)); }));
  EXPECT_EQ(ffmpeg_pids(mine).size(), 1u) << "other accounts' sessions run on";
  EXPECT_EQ(sql(*server, "SELECT name FROM j_music_list WHERE user_id=" + alice_id), "爱听的");
  EXPECT_EQ(del(mine).body, kOk);
}

// The server as one that may run on a single processor: it holds the least number of
// sessions in all, 4, whatever machine the test runs on.
struct OneProcessor : Transcodes {
  void SetUp() override {
    cpu_set_t old, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof old, &old), 0);
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &old)) {
        CPU_SET(i, &one);
        break;
      }
    }
    // The server inherits the mask of the thread that starts it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    Transcodes::SetUp();
    ::sched_setaffinity(0, sizeof old, &old);
  }
};

TEST_F(OneProcessor, AnAccountHoldsAFewSessionsAndTheServerAFewMore) {
  fast();
  const service::ffmpeg::Limits limits;
  const int per_account = limits.sessions_per_account;
  ASSERT_EQ(per_account, 3);
  const int in_all = 4;
  ASSERT_GE(in_all, per_account + 1);
  const auto [alice_id, alice] = reader("alice");
  const std::string body = R"({"mediapath":"/1/h264.mp4"})";

  std::vector<std::string> mine;
  for (int i = 0; i < per_account; ++i) mine.push_back(start(body).first);
  std::vector<std::string> hers;
  for (int i = per_account; i < in_all; ++i) hers.push_back(start(body, alice).first);
  ASSERT_EQ(std::count(mine.begin(), mine.end(), ""), 0);
  ASSERT_EQ(std::count(hers.begin(), hers.end(), ""), 0);

  // The server is full: another account's start is refused and leaves nothing behind.
  const auto folders = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp() + "/transcodes")) ++n;
    return n;
  };
  const size_t before = folders();
  HttpResponse refused = testsupport::http_request(port, "POST", "/api/transcodes", {{"Cookie", "auth=" + alice}},
                                                   body, 60'000);
  EXPECT_EQ(refused.body, error_body(server::api::kServerBusy));
  EXPECT_EQ(folders(), before);

  // An account at its own limit switches films all the same: its oldest session makes room.
  const std::string next = start(body).first;
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(call(port, "DELETE", "/api/transcodes/" + mine[0], admin).body, error_body("not found"));
  EXPECT_TRUE(eventually(10s, [&] { return !testsupport::exists(folder(mine[0])); }));
  for (const auto& uid : {mine[1], mine[2], next, hers[0]}) {
    EXPECT_NE(sessions().find(uid), std::string::npos) << uid;
  }

  // A closed session frees its place for anyone.
  EXPECT_EQ(del(hers[0]).body, kOk);
  EXPECT_FALSE(start(body, alice).first.empty());
}

}  // namespace
