#include "media.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "service/ffmpeg/limits.hpp"


namespace ffmpegtest {
namespace {

// Two cues, the first with non-ASCII text; written as sub.srt and muxed into a.mkv and f.mp4.
const char* const kSrt = "1\n00:00:01,000 --> 00:00:03,000\nHello 你好\n\n2\n00:00:05,000 --> 00:00:07,500\nSecond cue\n";

// One ffmpeg run that must succeed, in the folder being filled.
void make(const std::string& dir, std::vector<std::string> args) {
  // -nostdin keeps ffmpeg off the terminal, and -y overwrites any file left by an earlier attempt.
  // The working folder is dir, so relative names such as sub.srt and b.mp4 resolve there. A
  // failure throws with ffmpeg's standard error and a 120 s timeout applies.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions o;
  o.cwd = dir;
  o.timeout_seconds = 120;
  auto r = testsupport::run(argv, o);
  if (r.status != 0) throw std::runtime_error("making a fixture failed: " + r.err);
}

void write(const std::string& path, const std::string& content) {
  // Binary and truncating, so the bytes land exactly as given (an empty string gives an empty
  // file); the stream state is checked only after the write.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Order matters: sub.srt precedes a.mkv and f.mp4, b.mp4 and pic.jpg precede c.mp4, and a.mkv must
// exist before cut.mkv and the odd copy are read from it.
void make_all(const std::string& dir) {
  write(dir + "/sub.srt", kSrt);
  // The three -map options keep the video, sine and subtitle streams of inputs 0, 1 and 2.
  make(dir, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=20", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=20", "-i", "sub.srt", "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4",
             "-q:v", "5", "-c:a", "libmp3lame", "-c:s", "srt", "a.mkv"});
  // -g 50 at 25 fps puts a key frame every 2 s, so the 10 s file has five.
  make(dir, {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=10", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt",
             "yuv420p", "-c:a", "aac", "b.mp4"});
  make(dir, {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=1:duration=1", "-frames:v", "1", "pic.jpg"});
  // Stream copy, with the second video stream (the JPEG) marked attached_pic.
  make(dir, {"-i", "b.mp4", "-i", "pic.jpg", "-map", "0", "-map", "1", "-c", "copy", "-disposition:v:1",
             "attached_pic", "c.mp4"});
  make(dir, {"-i", "b.mp4", "-i", "sub.srt", "-map", "0", "-map", "1", "-c:v", "copy", "-c:a", "copy", "-c:s",
             "mov_text", "f.mp4"});
  // On a 1920-wide frame the box starting at x 600 and 720 wide makes columns 600 to 1319 green.
  make(dir, {"-f", "lavfi", "-i", "color=c=red:s=1920x1080:d=1,drawbox=x=600:y=0:w=720:h=1080:color=green:t=fill",
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "stripes.mp4"});
  make(dir, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", "tone.mp3"});
  write(dir + "/garbage.mkv", "not a video\n");
  write(dir + "/empty.mkv", "");
  const std::string a = testsupport::read_file(dir + "/a.mkv");
  // 20 << 10 is 20480 bytes: the start of a.mkv with its header but not the whole file.
  write(dir + "/cut.mkv", a.substr(0, 20 << 10));
  write(dir + "/" + kOddName, a);
}

}  // namespace

// Starts with '-' and holds blanks, both quote kinds and non-ASCII characters; the file under it
// is a byte copy of a.mkv.
const char* const kOddName = "-名 'q' \"d\" x.mkv";

// A function-local static: the first call builds or finds the folder, and every later call in the
// process returns the same path.
const std::string& media_dir() {
  static const std::string dir =
      testsupport::shared_fixture(testsupport::binary_dir() + "/test-media/ffmpeg-1", make_all);
  return dir;
}

std::string media(const std::string& name) { return media_dir() + "/" + name; }

// Prepends a #!/bin/sh line and sets mode 0755 so the path can be run as a program; the body may
// use any sh.
std::string stand_in(const testsupport::TempDir& dir, const std::string& name, const std::string& body) {
  std::string p = dir.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

service::storage::FfmpegSettings real_programs() {
  service::storage::FfmpegSettings s;
  s.FfmpegPath = "ffmpeg";
  s.FfprobePath = "ffprobe";
  s.FfmpegOK = true;
  s.FfprobeOK = true;
  return s;
}

// The ok flags are published as given, whatever the path; a case can flag a missing path as
// usable, as NothingWithoutFfmpeg does.
void use_programs(std::string ffmpeg, bool ffmpeg_ok, std::string ffprobe, bool ffprobe_ok) {
  service::storage::FfmpegSettings s;
  s.FfmpegPath = std::move(ffmpeg);
  s.FfmpegOK = ffmpeg_ok;
  s.FfprobePath = std::move(ffprobe);
  s.FfprobeOK = ffprobe_ok;
  service::storage::SetFfmpegSettings(std::move(s));
}


void FfmpegCase::SetUp() { service::storage::SetFfmpegSettings(real_programs()); }

void FfmpegCase::TearDown() {
  service::storage::SetFfmpegSettings(real_programs());
  service::ffmpeg::SetLimits({});
}

// No -y here, so callers writing a file pass it themselves; a nonzero status fails the test but
// stdout is still returned.
std::string run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Width and height come from ffprobe for the first video stream as "w,h". ffmpeg then writes raw
// rgb24 to stdout, which must be width × height × 3 bytes; 640x360 gives 691200. Any mismatch or
// probe failure returns an empty Rgb after recording the failure.
Rgb decode_picture(const std::string& path) {
  Rgb rgb;
  auto size = testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=width,height", "-of", "csv=p=0", path});
  if (size.status != 0 || std::sscanf(size.out.c_str(), "%d,%d", &rgb.width, &rgb.height) != 2) {
    ADD_FAILURE() << "not a picture: " << path;
    return {};
  }
  rgb.pixels = run_ffmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(rgb.pixels.size(), static_cast<size_t>(rgb.width) * rgb.height * 3) << path;
  if (rgb.pixels.size() != static_cast<size_t>(rgb.width) * rgb.height * 3) return {};
  return rgb;
}

std::string first_codec(const std::string& path) {
  auto r = testsupport::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
  if (r.status != 0) return "";
  std::string s = r.out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace ffmpegtest
