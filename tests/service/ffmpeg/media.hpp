// Fixture media for the ffmpeg services, made by Debian's ffmpeg once per build folder and
// shared by every process of the suite (CTest runs each case in a process of its own).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/storage/settings.hpp"
#include "support/support.hpp"

namespace ffmpegtest {

// The folder of the fixtures, made on first use:
//   a.mkv        20 s, mpeg4 320x240 25 fps, mp3, an srt stream ("Hello 你好", "Second cue")
//   b.mp4        10 s, h264 1280x720 25 fps, aac
//   c.mp4        b.mp4 with a 640x360 jpeg as an attached picture (a second video stream)
//   f.mp4        b.mp4 with the subtitles as mov_text
//   stripes.mp4  1 s, 1920x1080 red with the middle 720 columns green
//   tone.mp3     3 s of sound alone
//   garbage.mkv  the 12 bytes "not a video\n"
//   empty.mkv    no bytes
//   cut.mkv      the first 20 KiB of a.mkv
//   odd          a.mkv again under a name with blanks, quotes, a leading "-" and Chinese
const std::string& media_dir();
std::string media(const std::string& name);
extern const char* const kOddName;

// Makes an executable sh script with the given body.
std::string stand_in(const testsupport::TempDir& dir, const std::string& name, const std::string& body);

// The real programs, looked up on PATH, both usable.
service::storage::FfmpegSettings real_programs();

// Publishes the settings: the programs at these paths, usable as flagged.
void use_programs(std::string ffmpeg, bool ffmpeg_ok, std::string ffprobe, bool ffprobe_ok);

// A case that may change the programs and the limits; it starts with the real programs and
// production limits, and leaves them so.
class FfmpegCase : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  testsupport::TempDir dir;
};

// Runs ffmpeg (the real one) and returns standard output; the test fails when it fails.
std::string run_ffmpeg(const std::vector<std::string>& args);

// A picture decoded to RGB by ffmpeg (not by the library under test).
struct Rgb {
  int width = 0;
  int height = 0;
  std::string pixels;  // 3 bytes per pixel, rows top to bottom
  unsigned char at(int x, int y, int channel) const {
    return static_cast<unsigned char>(pixels[(static_cast<size_t>(y) * width + x) * 3 + channel]);
  }
};
Rgb decode_picture(const std::string& path);

// The codec of the first stream of a file, as ffprobe names it ("mjpeg", "png").
std::string first_codec(const std::string& path);

}  // namespace ffmpegtest
