// The accelerations and encoders that ffmpeg lists: the real program, and stand-ins for the
// shapes of its listing.
#include <gtest/gtest.h>

#include <algorithm>

#include "media.hpp"
#include "service/ffmpeg/listings.hpp"

namespace ff = service::ffmpeg;
using ffmpegtest::stand_in;
using ffmpegtest::use_programs;
using V = std::vector<std::string>;

namespace {

class Listings : public ffmpegtest::FfmpegCase {
 protected:
  // A stand-in that answers -hwaccels and -encoders with the given output and status.
  void listing(const std::string& out, int status = 0) {
    dir.write("out.txt", out);
    // The path is quoted because it sits inside the script text; the exit status is set
    // separately, so a row can pair a well-formed listing with a failing run.
    use_programs(stand_in(dir, "ffmpeg", "cat '" + dir.join("out.txt") + "'; exit " + std::to_string(status)), true,
                 "ffprobe", true);
  }
};

// The list as a plain optional, which gtest can compare and print.
std::optional<V> opt(const lib::json::List<std::string>& l) { return l; }

// An empty (disengaged) list counts as not containing the name, so a failed listing fails the
// EXPECT instead of dereferencing nothing.
bool has(const lib::json::List<std::string>& l, const std::string& s) {
  return l && std::find(l->begin(), l->end(), s) != l->end();
}

TEST_F(Listings, TheRealFfmpeg) {
  auto hw = ff::GetHwaccels();
  EXPECT_TRUE(has(hw, "vaapi"));
  auto enc = ff::GetVideoEncodecs();
  EXPECT_TRUE(has(enc, "libx264"));
  // Asserted before the loop dereferences the list.
  ASSERT_TRUE(enc);
  for (const auto& name : *enc) EXPECT_EQ(name.find_first_of(" \t\n"), std::string::npos) << name;
  EXPECT_FALSE(has(enc, "mpeg4"));
}

TEST_F(Listings, Hwaccels) {
  struct Row {
    std::string out;
    int status;
    std::optional<V> want;
  };
  // Names come only after the header line. CR, blanks and tabs around a name are trimmed, and
  // blank lines are skipped. A second header ends the list, so cuda is dropped. A header with no
  // names, a listing with no header, or a nonzero status all give nothing rather than an empty
  // list.
  const Row rows[] = {
      {"Hardware acceleration methods:\nvdpau\ncuda\n\n", 0, V{"vdpau", "cuda"}},
      {"Hardware acceleration methods:\r\n  vaapi \r\n\t\r\n", 0, V{"vaapi"}},
      {"Hardware acceleration methods:\nvdpau\nHardware acceleration methods:\ncuda\n", 0, V{"vdpau"}},
      {"Hardware acceleration methods:\n\n", 0, std::nullopt},
      {"vdpau\ncuda\n", 0, std::nullopt},
      {"Hardware acceleration methods:\nvdpau\n", 1, std::nullopt},
  };
  for (const auto& r : rows) {
    listing(r.out, r.status);
    EXPECT_EQ(opt(ff::GetHwaccels()), r.want) << r.out;
  }
}

TEST_F(Listings, VideoEncoders) {
  const std::string legend =
      "Encoders:\n V..... = Video\n A..... = Audio\n .....D = Supports direct rendering method 1\n ------\n";
  struct Row {
    std::string lines;
    int status;
    std::optional<V> want;
  };
  // Only lines flagged exactly V....D count, so both "VF...D" and "V....." are dropped. mpeg4 and
  // hevc_nvenc give nothing, even with that flag. The three-name row expects libx265, h264_vaapi,
  // libaom-av1, not the order listed. A description whose "(codec h264)" wraps onto a second line
  // gives nothing, as does a nonzero status.
  const Row rows[] = {
      {" V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n", 0, V{"libx264"}},
      {" V....D libaom-av1           libaom AV1 (codec av1)\n"
       " V....D libx265              libx265 H.265 / HEVC (codec hevc)\n"
       " V....D h264_vaapi           H.264/AVC (VAAPI) (codec h264)\n",
       0, V{"libx265", "h264_vaapi", "libaom-av1"}},
      {" VF...D libx264              libx264 H.264 (codec h264)\n", 0, std::nullopt},
      {" V..... libsvtav1            SVT-AV1 (codec av1)\n", 0, std::nullopt},
      {" V....D mpeg4                MPEG-4 part 2 (codec mpeg4)\n", 0, std::nullopt},
      {" V....D hevc_nvenc           NVIDIA NVENC hevc encoder (codec hevc)\n", 0, std::nullopt},
      {" V....D libx264              libx264 H.264\n (codec h264)\n", 0, std::nullopt},  // one line only
      {" V....D libx264              libx264 H.264 (codec h264)\n", 1, std::nullopt},
  };
  for (const auto& r : rows) {
    listing(legend + r.lines, r.status);
    EXPECT_EQ(opt(ff::GetVideoEncodecs()), r.want) << r.lines;
  }
  // The same line with the legend in front gives libx264; without the legend it gives nothing.
  listing(" V....D libx264              libx264 H.264 (codec h264)\n");  // no marker
  EXPECT_EQ(opt(ff::GetVideoEncodecs()), std::nullopt);
}

// When ffmpeg is flagged unusable, both listings give nothing. A usable flag on a path that does
// not exist gives nothing too.
TEST_F(Listings, NothingWithoutFfmpeg) {
  use_programs("ffmpeg", false, "ffprobe", true);
  EXPECT_EQ(opt(ff::GetHwaccels()), std::nullopt);
  EXPECT_EQ(opt(ff::GetVideoEncodecs()), std::nullopt);
  use_programs(dir.join("missing"), true, "ffprobe", true);
  EXPECT_EQ(opt(ff::GetHwaccels()), std::nullopt);
}

}  // namespace
