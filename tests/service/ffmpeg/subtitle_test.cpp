// Subtitle extraction on its worker: the real ffmpeg, the run errors, and the wait that
// gives up before the extraction ends.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media.hpp"
#include "service/ffmpeg/extract.hpp"
#include "service/ffmpeg/limits.hpp"

namespace ff = service::ffmpeg;
using ffmpegtest::media;
using ffmpegtest::stand_in;
using ffmpegtest::use_programs;

namespace {

class Subtitle : public ffmpegtest::FfmpegCase {
 protected:
  // subtitle limits how long the extraction may run before it is killed. subtitle_wait limits how
  // long the caller waits for it to finish.
  static void limits(int run_ms, int wait_ms) {
    ff::Limits l;
    l.subtitle = std::chrono::milliseconds(run_ms);
    l.subtitle_wait = std::chrono::milliseconds(wait_ms);
    ff::SetLimits(l);
  }
};

void expect_cues(const std::string& srt) {
  const std::string text = testsupport::read_file(srt);
  EXPECT_NE(text.find("Hello 你好\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Second cue\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" --> "), std::string::npos) << text;
}

TEST_F(Subtitle, TheFirstSubtitleStreamBecomesSrt) {
  // The output name holds a dash, a space, a quote and non-ASCII characters, so it passes only if
  // each path reaches ffmpeg as a single argument.
  for (const std::string file : {"a.mkv", "f.mp4", ffmpegtest::kOddName}) {
    const std::string out = dir.join("-字幕 'x'.srt");
    auto st = ff::Subtitle(media(file), out);
    ASSERT_TRUE(st) << file << ": " << st.error().msg;
    expect_cues(out);
  }
}

TEST_F(Subtitle, RunErrorsWithinTheWait) {
  // No subtitle stream: ffmpeg's own words are not part of the error.
  auto none = ff::Subtitle(media("c.mp4"), dir.join("c.srt"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "exit status 1");

  // A 300 ms run limit inside a 60 s wait: the hanging script is killed, and the caller sees the
  // kill as the error.
  limits(300, 60000);
  // The boolean after each program marks it usable. Passing false for ffmpeg, as further down,
  // gives "not found ffmpeg" without running anything.
  use_programs(stand_in(dir, "hangs", "exec sleep 30"), true, "ffprobe", true);
  auto killed = ff::Subtitle(media("a.mkv"), dir.join("a.srt"));
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().msg, "signal: killed");

  // An absolute path that does not exist fails at fork/exec. A bare name that cannot be found
  // fails during the PATH search with a different message.
  use_programs(dir.join("missing"), true, "ffprobe", true);
  auto missing = ff::Subtitle(media("a.mkv"), dir.join("a.srt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "fork/exec " + dir.join("missing") + ": no such file or directory");

  use_programs("no-such-ffmpeg-anywhere", true, "ffprobe", true);
  auto unnamed = ff::Subtitle(media("a.mkv"), dir.join("a.srt"));
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().msg, "exec: \"no-such-ffmpeg-anywhere\": executable file not found in $PATH");

  use_programs("ffmpeg", false, "ffprobe", true);
  auto off = ff::Subtitle(media("a.mkv"), dir.join("a.srt"));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().msg, "not found ffmpeg");
}

TEST_F(Subtitle, AFailureAfterTheWaitIsNoError) {
  // The wait (100 ms) ends long before the script exits with status 1 after 1 s, so the caller
  // gets success.
  limits(60000, 100);
  const std::string args = dir.join("args.txt");
  use_programs(stand_in(dir, "slow", "printf '%s\\n' \"$@\" > '" + args + "'; sleep 1; exit 1"), true, "ffprobe", true);
  auto st = ff::Subtitle("/v/-a b.mkv", dir.join("o.srt"));
  EXPECT_TRUE(st) << st.error().msg;
  // The worker goes on after the caller: it still ran the arguments, exactly.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !testsupport::read_file(args).empty(); }, std::chrono::seconds(10),
                                   "the worker to write its arguments"));
  // The expected list shows the exact order: input, map of the first subtitle stream, SRT codec,
  // overwrite, then the output path.
  EXPECT_EQ(testsupport::read_file(args), "-i\n/v/-a b.mkv\n-map\n0:s:0\n-c:s\nsrt\n-y\n" + dir.join("o.srt") + "\n");
}

// Four extractions of the same file run at once into separate outputs. An empty error message is
// recorded as "(empty)", so a failure with no message cannot pass as success.
TEST_F(Subtitle, SeveralAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto st = ff::Subtitle(media("a.mkv"), dir.join(std::to_string(i) + ".srt"));
      if (!st) errors[i] = st.error().msg.empty() ? "(empty)" : st.error().msg;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    expect_cues(dir.join(std::to_string(i) + ".srt"));
  }
}

}  // namespace
