/*
 * Runs the ffmpeg and ffprobe found on the system the way the media code calls them, and checks
 * what that code reads back: the version check, ffprobe's JSON, ffmpeg's stream description, its
 * listings of hardware accelerations and encoders, and a subtitle extraction to SRT. The suite
 * points the settings at "ffmpeg" once before any test. Each test that needs media builds its own
 * one-second clip in its temp folder, using ffmpeg itself, so no media file has to be shipped.
 */
#include <gtest/gtest.h>

#include "lib/proc/proc.hpp"
#include "service/ffmpeg/programs.hpp"
#include "service/storage/settings.hpp"
#include "support/support.hpp"

using lib::proc::RunOptions;
using lib::proc::run;

namespace {

// Debian's programs, run the ways the media services run them.
class Programs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service::storage::SetFfmpeg("ffmpeg"); }

  std::string ffmpeg() { return service::ffmpeg::GetFFMPEG().value(); }
  std::string ffprobe() { return service::ffmpeg::GetFFPROBE().value(); }

  // A one-second clip with a subtitle stream, made by ffmpeg itself.
  std::string clip() {
    // The cue ends at 0.9 s, so it fits inside the one-second clip.
    std::string srt = dir.write("in.srt", "1\n00:00:00,000 --> 00:00:00,900\nhello\n");
    std::string out = dir.join("clip.mkv");
    RunOptions o;
    o.err.capture = true;
    o.timeout = std::chrono::seconds(60);
    // lavfi's testsrc generates the picture: 10 frames at 64x48. The SRT input becomes the clip's
    // subtitle stream, and -y overwrites any earlier clip.
    auto e = run({ffmpeg(), "-hide_banner", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-i", srt,
                  "-c:v", "mpeg4", "-c:s", "srt", "-y", out},
                 o);
    // Shows ffmpeg's captured error output when it ran and failed, or the run's own error when it
    // could not start.
    EXPECT_TRUE(e && e->success()) << (e ? e->err : e.error().msg);
    return out;
  }

  testsupport::TempDir dir;
};

TEST_F(Programs, BothAnswerTheVersionProbe) {
  EXPECT_TRUE(service::storage::FfmpegOK());
  EXPECT_TRUE(service::storage::FfprobeOK());
}

TEST_F(Programs, MediaProbeWritesOneJsonObject) {
  std::string file = clip();
  RunOptions o;
  o.out.capture = true;
  o.err.capture = true;
  o.timeout = std::chrono::seconds(10);
  // Two "-of" options are given. The test expects the output to begin with '{', so the later json
  // one is the one that takes effect.
  auto e = run({ffprobe(), "-show_format", "-show_streams", "-v", "quiet", "-of", "csv='p=0'", "-of", "json", "-i",
                file},
               o);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->success()) << e->err;
  EXPECT_EQ(e->out.front(), '{');
  for (const char* key : {"\"format\"", "\"duration\"", "\"streams\"", "\"codec_type\": \"video\"",
                          "\"codec_type\": \"subtitle\"", "\"r_frame_rate\": \"10/1\"", "\"width\": 64"}) {
    EXPECT_NE(e->out.find(key), std::string::npos) << key;
  }
}

TEST_F(Programs, DescriptionAndListings) {
  std::string file = clip();
  RunOptions merged;
  merged.out.capture = true;
  merged.merge_err = true;
  merged.timeout = std::chrono::seconds(10);
  // merge_err is needed because ffmpeg writes the stream description to standard error.
  auto d = run({ffmpeg(), "-i", file, "-hide_banner"}, merged);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->success());  // no output named: ffmpeg complains, and the description is there
  EXPECT_NE(d->out.find("Stream #0:0"), std::string::npos) << d->out;
  EXPECT_NE(d->out.find("Duration: 00:00:01"), std::string::npos) << d->out;

  RunOptions listing;
  listing.out.capture = true;
  auto h = run({ffmpeg(), "-hide_banner", "-hwaccels"}, listing);
  ASSERT_TRUE(h && h->success());
  // rfind from position 0 returning 0 works as a starts-with check.
  EXPECT_EQ(h->out.rfind("Hardware acceleration methods:", 0), 0u) << h->out;
  auto enc = run({ffmpeg(), "-hide_banner", "-encoders"}, listing);
  ASSERT_TRUE(enc && enc->success());
  EXPECT_NE(enc->out.find(" ------\n"), std::string::npos);
  EXPECT_NE(enc->out.find(" V....D libx264 "), std::string::npos);

  RunOptions sub;
  sub.timeout = std::chrono::seconds(60);
  std::string srt = dir.join("out.srt");
  // No output is captured here. Only the exit status and the written file are checked.
  auto s = run({ffmpeg(), "-i", file, "-map", "0:s:0", "-c:s", "srt", "-y", srt}, sub);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->status());
  EXPECT_NE(testsupport::read_file(srt).find("hello"), std::string::npos);
}

}  // namespace
