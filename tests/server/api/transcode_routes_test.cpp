// The transcoding routes against the real executable and Debian's ffmpeg over loopback:
// probe, start, the pre-written playlist, the segments as ffprobe sees them, seek, the
// missing-segment restart, close, and the refusals. A wrapper named ffmpeg stands first on
// the server's PATH and plays HLS runs at the media's own pace (-re), so that a run lasts
// longer than the six-second watch; a flag file lets them run at full speed instead.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "data/tb/tb.hpp"
#include "gen/query/query.hpp"
#include "lib/json/escape.hpp"
#include "lib/json/json.hpp"
#include "models/transcode.hpp"
#include "pkgs/file/file.hpp"
#include "server/router/fixture.hpp"
#include "reader_error.hpp"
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
//   broken.mkv    no media at all
const std::string& library() {
  static const std::string dir =
      testsupport::shared_fixture(std::string(MS_BINARY_DIR) + "/test-media/transcode-1", [](const std::string& work) {
        std::filesystem::create_directories(work + "/lib");
        write(work + "/in.srt", "1\n00:00:01,000 --> 00:00:09,000\nHello 你好\n\n2\n00:00:18,000 --> 00:00:28,000\nSecond cue\n");
        make(work, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=30", "-i", "in.srt", "-map", "0", "-map", "1", "-map", "2", "-c:v",
                    "mpeg4", "-q:v", "5", "-c:a", "libmp3lame", "-c:s", "srt", "lib/t30.mkv"});
        make(work, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=12", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", "lib/h264.mp4"});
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
    const std::string wrapper = files.write(
        "bin/ffmpeg", "#!/bin/sh\ncase \" $* \" in\n  *\" -f hls \"*) [ -e '" + fast_flag +
                          "' ] || exec /usr/bin/ffmpeg -re \"$@\" ;;\nesac\nexec /usr/bin/ffmpeg \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    testsupport::ServerOptions opts;
    opts.env["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    opts.prepare = [](const testsupport::TempDir& dir) {
      if (auto made = pkgs::file::MkdirAll(dir.join("store/db")); !made) throw std::runtime_error(made.error().msg);
      auto db = data::tb::NewORM(dir.join("store/db"), false);
      if (!db) throw std::runtime_error(db.error().msg);
      auto q = gen::query::Use(*db);
      data::tb::Media m{.ID = 1, .Name = "电影", .Type = "movie", .Path = lib_dir()};
      if (auto st = q.Media.Create(m); !st) throw std::runtime_error(st.error().msg);
      data::tb::Media hidden{.ID = 2, .Name = "别人的", .Type = "movie", .Path = lib_dir()};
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

  void fast() { write(fast_flag, ""); }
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
  std::pair<std::string, std::string> start(const std::string& body) {
    HttpResponse r = post("/api/transcodes", body);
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
  std::string bin, fast_flag;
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
int64_t probed_seconds(const std::string& file) {
  return static_cast<int64_t>(std::stod(ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", file})));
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
                  "k -r 25 -hls_playlist_type vod -copyts -y -sn -f hls -force_key_frames expr:gte(t,n_forced*3) "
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

  EXPECT_EQ(post("/api/transcodes/" + uid, R"({"startTimeTicks":21})").body, kOk);
  EXPECT_EQ(count("ffmpeg -ss 00:00:21 -i " + t30 + " -c:v libx264 -c:a aac -ac 2 -b:a 128k -b:v "), 1u) << syslog();
  EXPECT_EQ(count(" -copyts -y -sn -f hls -hls_playlist_type vod -hls_time 3 -force_key_frames "
                  "expr:gte(t,n_forced*3) -hls_list_size 0 -hls_flags temp_file -start_number 7 "
                  "-hls_segment_filename " +
                  dir + "/%d.ts " + dir + "/tmp.m3u8 -hide_banner"),
            1u);
  EXPECT_TRUE(eventually(10s, [&] {
    auto now = ffmpeg_pids(uid);
    return now.size() == 1 && now[0] != before[0];
  }));
  ASSERT_TRUE(eventually(60s, [&] {
    return testsupport::exists(dir + "/tmp.m3u8") &&
           testsupport::read_file(dir + "/tmp.m3u8").find("#EXT-X-MEDIA-SEQUENCE:7\n") != std::string::npos;
  }));
  EXPECT_EQ(testsupport::read_file(dir + "/index.m3u8"), playlist);
  const std::string times = ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", dir + "/7.ts"});
  EXPECT_NEAR(std::stod(times), 21 + 1.42, 0.2) << times;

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
  EXPECT_EQ(count("-ss 00:00:15 -i "), 1u) << syslog();
  EXPECT_EQ(count("-start_number 5 "), 1u);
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

}  // namespace
