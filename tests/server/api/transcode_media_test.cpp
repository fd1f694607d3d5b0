// What the settings of a new session make of real files, run through Debian's ffmpeg to the
// end: segments whose times are those the playlist gives (also from a restart), pictures
// browsers decode, a deinterlaced picture, and the audio stream the choice was made on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "server/api/transcodes.hpp"
#include "service/ffmpeg/options.hpp"
#include "service/storage/settings.hpp"
#include "support/support.hpp"

namespace api = server::api;
namespace ff = service::ffmpeg;

namespace {

void make(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions o;
  o.cwd = dir;
  o.timeout_seconds = 120;
  auto r = testsupport::run(argv, o);
  if (r.status != 0) throw std::runtime_error("making a fixture failed: " + r.err);
}

// Made once per build folder, each a few seconds of small pictures:
//   g10.mp4    60 s h264 (a key frame every 10 s, as x264 makes by default) + aac
//   g1.mp4     12 s h264 with a key frame every second + aac
//   odd.mp4    30 s h264 with key frames at 0, 2.5, 7, 8.2, 15, 16.4 and 24 s + aac
//   h10.mp4    2 s 10-bit h264
//   hevc10.mkv 2 s 10-bit hevc
//   two.mkv    4 s h264, then ac3 5.1, then aac stereo
//   i.ts       4 s interlaced mpeg2 (top field first) with moving pictures
const std::string& media() {
  static const std::string dir =
      testsupport::shared_fixture(testsupport::binary_dir() + "/test-media/transcode-media-2", [](const std::string& d) {
        make(d, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=60", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "250", "-pix_fmt",
                 "yuv420p", "-c:a", "aac", "g10.mp4"});
        make(d, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=12", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                 "yuv420p", "-c:a", "aac", "g1.mp4"});
        make(d, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=30", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                 "keyint=1000:scenecut=0", "-force_key_frames", "0,2.5,7,8.2,15,16.4,24", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "odd.mp4"});
        make(d, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-preset",
                 "ultrafast", "-pix_fmt", "yuv420p10le", "h10.mp4"});
        make(d, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx265", "-preset",
                 "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "hevc10.mkv"});
        make(d, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                 "sine=frequency=300:duration=4", "-f", "lavfi", "-i", "sine=frequency=600:duration=4",
                 "-filter_complex", "[1]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]", "-map", "0", "-map",
                 "[six]", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a:0",
                 "ac3", "-c:a:1", "aac", "-ac:a:1", "2", "two.mkv"});
        make(d, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=50:duration=4", "-vf",
                 "tinterlace=interleave_top,fieldorder=tff", "-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-flags",
                 "+ilme+ildct", "-top", "1", "-q:v", "4", "i.ts"});
      });
  return dir;
}
std::string file(const std::string& name) { return media() + "/" + name; }

std::string ffprobe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// "<codec_type>=<value of entry>" of each stream of a file, in stream order (MPEG-TS lists
// its streams under its program and again on their own: the second list).
std::map<std::string, std::string> streams(const std::string& f, const std::string& entry) {
  std::string out = ffprobe({"-show_entries", "stream=codec_type," + entry, "-of", "csv=p=0", f});
  if (size_t p = out.rfind("\n\n"); p != std::string::npos) out.erase(0, p + 2);
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    // ffprobe writes the entries in its own order: codec_type may come second.
    std::string a = line.substr(0, comma), b = comma == std::string::npos ? "" : line.substr(comma + 1);
    if (a == "video" || a == "audio") m[a] = b;
    else m[b] = a;
  }
  return m;
}

double stod_or(const std::string& s, double fallback) {
  try {
    return std::stod(s);
  } catch (...) {
    return fallback;
  }
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    service::storage::FfmpegSettings s;
    s.FfmpegPath = "/usr/bin/ffmpeg";
    s.FfprobePath = "/usr/bin/ffprobe";
    s.FfmpegOK = s.FfprobeOK = true;
    service::storage::SetFfmpegSettings(s);
  }

  // The settings of a start of f as the API makes them, into the folder out.
  ff::TranscodesOption settings(const std::string& f, const models::RequestTranscodes& req, const std::string& out) {
    auto probe = ff::Mediainfo(f);
    EXPECT_TRUE(probe) << f;
    std::optional<ff::MediainfoResult> p;
    if (probe) p = *probe;
    auto o = api::transcode_settings(f, p, req, service::storage::FfmpegSettings{});
    EXPECT_TRUE(o) << f;
    api::plan_segments(f, p, req, *o);
    o->OutPATH = out;
    return *o;
  }

  // Runs ffmpeg with an argument list to its end.
  static void run(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/ffmpeg", "-nostdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-hide_banner", "-loglevel", "error"});
    testsupport::RunOptions o;
    o.timeout_seconds = 120;
    auto r = testsupport::run(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  testsupport::TempDir dir;
};

// The entries of a playlist: each segment's length.
std::vector<double> entries(const std::string& playlist) {
  std::vector<double> out;
  std::istringstream in(playlist);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) out.push_back(std::stod(line.substr(8)));
  }
  return out;
}

TEST_F(Media, SegmentsStartWhereThePlaylistSaysFromTheStartAndFromARestart) {
  struct Row {
    const char* what;
    std::string name;
    models::RequestTranscodes req;
  };
  const Row rows[] = {
      {"a key frame every 10 s, copied", "g10.mp4", {}},
      {"a key frame every second, copied", "g1.mp4", {}},
      {"key frames at irregular times, copied", "odd.mp4", {}},
      {"a key frame every 10 s, encoded", "g10.mp4", {.vcodec = "libx264"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string first = dir.mkdir(std::string(r.what) + "/first");
    ff::TranscodesOption o = settings(file(r.name), r.req, first);
    ASSERT_TRUE(o.VOD);
    run(o.Args());
    const std::vector<double> lengths = entries(testsupport::read_file(first + "/index.m3u8"));
    const double listed = std::accumulate(lengths.begin(), lengths.end(), 0.0);
    EXPECT_NEAR(listed, stod_or(ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", file(r.name)}), 0), 0.1);
    ASSERT_GE(lengths.size(), 3u);
    auto video_start = [](const std::string& seg) {
      return stod_or(streams(seg, "start_time")["video"], -1000);
    };
    const double zero = video_start(first + "/0.ts");
    double at = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      const std::string seg = first + "/" + std::to_string(i) + ".ts";
      ASSERT_TRUE(testsupport::exists(seg)) << i;
      EXPECT_NEAR(video_start(seg) - zero, at, 0.1) << "segment " << i;
      at += lengths[i];
    }
    EXPECT_FALSE(testsupport::exists(first + "/" + std::to_string(lengths.size()) + ".ts")) << "more than listed";

    // A restart at the second-to-last segment writes it where the first run did, with its
    // sound in step with its picture.
    ff::TranscodesOption1 again = o.ToOption1();
    const int64_t n = static_cast<int64_t>(lengths.size()) - 2;
    again.OutPATH = dir.mkdir(std::string(r.what) + "/again");
    again.StartNumber = n;
    again.SS = ff::SegmentSeek(again, n);
    run(again.Args());
    const std::string seg = again.OutPATH + "/" + std::to_string(n) + ".ts";
    ASSERT_TRUE(testsupport::exists(seg));
    const auto starts = streams(seg, "start_time");
    EXPECT_NEAR(stod_or(starts.at("video"), -1000) - zero, ff::SegmentStart(again, n), 0.1);
    EXPECT_NEAR(stod_or(starts.at("audio"), -1000), stod_or(starts.at("video"), 1000), 0.1);
  }
}

TEST_F(Media, EncodedPicturesAre8Bit420AndProgressive) {
  struct Row {
    const char* what;
    std::string name;
    models::RequestTranscodes req;
    std::string vcodec;  // as the settings choose
    bool interlaced = false;
  };
  const Row rows[] = {
      {"10-bit H.264 is not copied", "h10.mp4", {}, "libx264"},
      {"10-bit HEVC asked for as H.264", "hevc10.mkv", {.vcodec = "libx264"}, "libx264"},
      {"interlaced MPEG-2 asked for as H.264", "i.ts", {.vcodec = "libx264"}, "libx264", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string out = dir.mkdir(r.name);
    ff::TranscodesOption o = settings(file(r.name), r.req, out);
    EXPECT_EQ(o.Vcodec, r.vcodec);
    run(o.Args());
    const std::string seg = out + "/0.ts";
    ASSERT_TRUE(testsupport::exists(seg));
    EXPECT_EQ(streams(seg, "pix_fmt")["video"], "yuv420p");
    const std::string profile = streams(seg, "profile")["video"];
    EXPECT_EQ(profile.find("10"), std::string::npos) << profile;
    EXPECT_EQ(profile.find("4:4:4"), std::string::npos) << profile;
    if (!r.interlaced) continue;
    // Combing left in the picture reads as fields to ffmpeg's interlace detector.
    testsupport::RunOptions ro;
    auto det = testsupport::run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-i", seg, "-vf", "idet", "-f", "null", "-"}, ro);
    const size_t at = det.err.rfind("Multi frame detection:");
    ASSERT_NE(at, std::string::npos) << det.err;
    int tff = 0, bff = 0, progressive = 0;
    ASSERT_EQ(std::sscanf(det.err.c_str() + at, "Multi frame detection: TFF: %d BFF: %d Progressive: %d", &tff, &bff,
                          &progressive),
              3);
    EXPECT_GT(progressive, 4 * (tff + bff)) << det.err.substr(at, 120);
  }
}

TEST_F(Media, TheAudioStreamDecidedOnIsTheOneSent) {
  const std::string out = dir.mkdir("two");
  ff::TranscodesOption o = settings(file("two.mkv"), {}, out);
  EXPECT_EQ(o.Acodec, "copy");
  run(o.Args());
  ASSERT_TRUE(testsupport::exists(out + "/0.ts"));
  const auto codecs = streams(out + "/0.ts", "codec_name");
  EXPECT_EQ(codecs.count("audio") ? codecs.at("audio") : "", "aac");
  EXPECT_EQ(codecs.count("video") ? codecs.at("video") : "", "h264");
}

}  // namespace
