// Cover frames: the grab by the real ffmpeg, the fill to the cover size, and the failures
// of both steps.
#include <gtest/gtest.h>

#include "lib/image/image.hpp"
#include "media.hpp"
#include "service/ffmpeg/extract.hpp"
#include "service/ffmpeg/limits.hpp"

namespace ff = service::ffmpeg;
using ffmpegtest::decode_picture;
using ffmpegtest::media;
using ffmpegtest::stand_in;
using ffmpegtest::use_programs;

namespace {

// The image library is started once per process, as the server's early init does.
class ImageLibrary : public ::testing::Environment {
 public:
  // A failed start of the library stops this environment before the tests use it.
  void SetUp() override { ASSERT_TRUE(lib::image::init()); }
};
// Registered during static initialisation; gtest takes ownership of the environment and runs it
// before any test.
[[maybe_unused]] const auto* const kImageLibrary = ::testing::AddGlobalTestEnvironment(new ImageLibrary);

class Cover : public ffmpegtest::FfmpegCase {
 protected:
  // A stand-in ffmpeg that runs body with $out set to the output path (its last argument).
  void fake_ffmpeg(const std::string& body) {
    // The loop leaves $out holding the last argument, which is the output path ffmpeg is given.
    use_programs(stand_in(dir, "ffmpeg", "for a; do out=$a; done\n" + body), true, "ffprobe", true);
  }
};

// A cover of the right size; the library's own decoder is not the judge.
ffmpegtest::Rgb expect_cover(const std::string& path) {
  // Also checks the encoding the file actually uses, not only that it decodes.
  EXPECT_EQ(ffmpegtest::first_codec(path), "mjpeg") << path;
  auto rgb = decode_picture(path);
  EXPECT_EQ(rgb.width, ff::kCoverWidth) << path;
  EXPECT_EQ(rgb.height, ff::kCoverHeight) << path;
  return rgb;
}

void expect_green_middle(const ffmpegtest::Rgb& rgb) {
  // A wrong size was already reported by expect_cover, so the pixel scan is skipped.
  if (rgb.width != ff::kCoverWidth || rgb.height != ff::kCoverHeight) return;
  // 1920x1080 scaled to 2080x1170 and cut at column 650 is exactly the 720 green source
  // columns; only the two outer columns on each side may mix in the red.
  for (int y : {0, 300, 585, 900, 1169}) {
    // Red stays at 10 or below and green at 110 or above across the rows at the top, the centre
    // (585 of 1170) and the bottom.
    for (int x = 2; x < ff::kCoverWidth - 2; ++x) {
      ASSERT_LE(rgb.at(x, y, 0), 10) << x << "," << y;
      ASSERT_GE(rgb.at(x, y, 1), 110) << x << "," << y;
    }
  }
}

TEST_F(Cover, TheMiddleOfTheFrameFillsTheCover) {
  const std::string out = dir.join("stripes.jpg");
  // With no second given, the frame is the first key frame.
  ASSERT_TRUE(ff::Cover(media("stripes.mp4"), out)) << "first key frame";
  expect_green_middle(expect_cover(out));
}

TEST_F(Cover, AtASecondOrTheFirstKeyFrame) {
  // 0 is a given second, distinct from no second at all; each case must produce a cover of the
  // right size.
  for (std::optional<int64_t> second : {std::optional<int64_t>(5), std::optional<int64_t>(0), std::optional<int64_t>()}) {
    const std::string out = dir.join("b.jpg");
    auto st = ff::Cover(media("b.mp4"), out, second);
    ASSERT_TRUE(st) << st.error().msg;
    expect_cover(out);
  }
  // Names with blanks, quotes, a leading "-" and Chinese, on both sides.
  const std::string odd = dir.join("-封面 'x' \"y\".jpg");
  auto st = ff::Cover(media(ffmpegtest::kOddName), odd);
  ASSERT_TRUE(st) << st.error().msg;
  expect_cover(odd);
}

TEST_F(Cover, TheSamePathGrabbedAgainShowsTheNewFrame) {
  const std::string out = dir.join("again.jpg");
  ASSERT_TRUE(ff::Cover(media("b.mp4"), out, 5));
  // Writing to a path already used: the green check proves the file holds the new frame, not the
  // one from b.mp4.
  ASSERT_TRUE(ff::Cover(media("stripes.mp4"), out));
  expect_green_middle(expect_cover(out));
}

TEST_F(Cover, TheOutputExtensionNamesTheFormat) {
  const std::string out = dir.join("cover.png");
  // The saved format follows the output's last extension, so ".png" yields a PNG of cover width.
  ASSERT_TRUE(ff::Cover(media("b.mp4"), out, 1));
  EXPECT_EQ(ffmpegtest::first_codec(out), "png");
  EXPECT_EQ(decode_picture(out).width, ff::kCoverWidth);

  const std::string tmp = dir.join("cover.jpg.tmp");
  auto st = ff::Cover(media("b.mp4"), tmp, 1);
  ASSERT_FALSE(st);
  // A ".tmp" name fails in the image library's save step.
  EXPECT_EQ(st.error().msg, "VipsForeignSave: \".tmp\" is not a known buffer format");
}

TEST_F(Cover, ExactArguments) {
  const std::string args = dir.join("args.txt");
  const std::string pic = dir.join("pic.png");
  ffmpegtest::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-y", pic});
  fake_ffmpeg("printf '%s\\n' \"$@\" > '" + args + "'; cp '" + pic + "' \"$out\"");
  const std::string in = "/v/-a b.mkv", out = dir.join("c.jpg");
  ASSERT_TRUE(ff::Cover(in, out, 7));
  // With a second, -ss comes before -i, so the seek happens on the input. The input is passed
  // whole after -i even with a leading "-" and a space.
  EXPECT_EQ(testsupport::read_file(args), "-ss\n7\n-i\n" + in + "\n-f\nimage2\n-vframes\n1\n-y\n" + out + "\n");
  ASSERT_TRUE(ff::Cover(in, out));
  // Without a second, only key frames are decoded, with -vsync 0 and the mjpeg encoder named
  // outright.
  EXPECT_EQ(testsupport::read_file(args), "-skip_frame\nnokey\n-i\n" + in +
                                              "\n-vsync\n0\n-f\nimage2\n-vcodec\nmjpeg\n-vframes\n1\n-y\n" + out + "\n");
}

TEST_F(Cover, FailuresOfTheRealFfmpeg) {
  const std::string out = dir.join("x.jpg");
  struct Row {
    std::string in;
    std::string out;
    std::optional<int64_t> second;
    std::string contains;
  };
  const Row rows[] = {
      // ffmpeg ends well but writes nothing past the end: the picture is missing.
      {media("b.mp4"), out, 100, "VipsForeignLoad: file \"" + out + "\" does not exist"},
      {media("garbage.mkv"), out, std::nullopt, "Invalid data found when processing input"},
      {media("tone.mp3"), out, std::nullopt, "Output file #0 does not contain any stream"},
      {media("missing.mkv"), out, std::nullopt, "No such file or directory"},
      {media("b.mp4"), dir.join("no-folder/x.jpg"), 1, "Conversion failed!"},
  };
  for (const auto& r : rows) {
    auto st = ff::Cover(r.in, r.out, r.second);
    ASSERT_FALSE(st) << r.in;
    // Errors from the real ffmpeg are matched as substrings, since the rest of their text varies.
    EXPECT_NE(st.error().msg.find(r.contains), std::string::npos) << st.error().msg;
  }
}

TEST_F(Cover, FailuresOfStandIns) {
  const std::string out = dir.join("x.jpg");
  const std::string jpeg = dir.join("whole.jpg");
  ffmpegtest::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360", "-frames:v", "1", "-y", jpeg});
  // The first 4000 bytes of a whole JPEG make a picture cut short.
  dir.write("half.jpg", testsupport::read_file(jpeg).substr(0, 4000));
  struct Row {
    std::string what;
    std::string script;
    std::string error;
  };
  const Row rows[] = {
      {"its own words", "echo err >&2; exit 1", "err\n"},
      {"a text that is no picture", "echo 'no picture' > \"$out\"", "VipsForeignLoad: \"" + out + "\" is not a known file format"},
      {"an empty picture", ": > \"$out\"", "VipsForeignLoad: \"" + out + "\" is not a known file format"},
      {"a picture cut short", "cp '" + dir.join("half.jpg") + "' \"$out\"", "VipsJpeg: Premature end of input file"},
      {"killed at the limit", "echo partial >&2; exec sleep 30", "partial\n"},
  };
  ff::Limits l;
  l.cover = std::chrono::milliseconds(300);
  ff::SetLimits(l);
  for (const auto& r : rows) {
    fake_ffmpeg(r.script);
    ::unlink(out.c_str());
    auto st = ff::Cover("/v/a.mkv", out, 1);
    ASSERT_FALSE(st) << r.what;
    EXPECT_EQ(st.error().msg, r.error) << r.what;
  }

  use_programs(dir.join("missing-ffmpeg"), true, "ffprobe", true);
  auto missing = ff::Cover("/v/a.mkv", out);
  ASSERT_FALSE(missing);
  // A program that cannot be started yields an error with an empty message.
  EXPECT_EQ(missing.error().msg, "") << "a failed start has no words of ffmpeg";

  use_programs("ffmpeg", false, "ffprobe", true);
  auto off = ff::Cover(media("b.mp4"), out);
  ASSERT_FALSE(off);
  // With ffmpeg switched off, the grab fails with its own message before anything runs.
  EXPECT_EQ(off.error().msg, "not found ffmpeg");
}

}  // namespace
