// What is kept of a video between requests, with the real ffprobe: one probe and one key-frame
// read for a file as it is, read again once the file changes or a read was stopped; the key
// frames as the read goes on; and a start that goes ahead of the read, kept where the whole
// list asks for the same command and replaced where it does not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "media.hpp"
#include "service/ffmpeg/contexts.hpp"
#include "service/ffmpeg/media_cache.hpp"
#include "service/ffmpeg/transcodes.hpp"
#include "support/syslog_capture.hpp"

namespace ff = service::ffmpeg;
namespace fs = std::filesystem;
using ffmpegtest::media;

namespace {

class Cache : public ffmpegtest::FfmpegCase {
 protected:
  void SetUp() override {
    FfmpegCase::SetUp();
    ff::ForgetMedia();
  }
  void TearDown() override {
    ff::ForgetMedia();
    FfmpegCase::TearDown();
  }
  // A copy of a fixture under one name: put again, it is another file under the same name.
  std::string put(const std::string& fixture, const std::string& name = "v.mp4") {
    const std::string to = dir.join(name);
    fs::remove(to);
    fs::copy_file(media(fixture), to);
    return to;
  }
};

TEST_F(Cache, AProbeIsKeptForTheFileAsItIs) {
  const std::string v = put("b.mp4");
  EXPECT_FALSE(ff::KnownMediainfo(v));
  auto first = ff::CachedMediainfo(v);
  ASSERT_TRUE(first);
  auto known = ff::KnownMediainfo(v);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->duration, first->duration);
  EXPECT_EQ(known->Video, ff::Vcodec{"h264"});

  // Another file under the name: probed again.
  put("a.mkv");
  EXPECT_FALSE(ff::KnownMediainfo(v));
  auto second = ff::CachedMediainfo(v);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Video, ff::Vcodec{"mpeg4"});
  EXPECT_NE(second->duration, first->duration);

  // A failed probe is not kept.
  const std::string bad = dir.write("bad.mkv", "not a video\n");
  EXPECT_FALSE(ff::CachedMediainfo(bad));
  EXPECT_FALSE(ff::KnownMediainfo(bad));
}

TEST_F(Cache, OneKeyFrameReadForTheFileAsItIsAndAgainAfterAChangeOrAStop) {
  const std::string v = put("a.mkv");
  auto direct = ff::KeyFrames(v);
  ASSERT_TRUE(direct);

  auto [read, made] = ff::KeyFramesOf(v);
  EXPECT_TRUE(made);
  auto [again, made_again] = ff::KeyFramesOf(v);
  EXPECT_FALSE(made_again);
  EXPECT_EQ(again, read);
  auto keys = read->Wait();
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, *direct);
  EXPECT_EQ(ff::CachedKeyFrames(v).value_or(std::vector<double>{}), *direct);
  EXPECT_FALSE(ff::KeyFramesOf(v).second) << "a read that ended is kept";

  struct Row {
    const char* what;
    std::function<void(const std::shared_ptr<ff::KeyFrameRead>&)> change;
  };
  const Row rows[] = {
      {"another file under the name", [&](const auto&) { put("b.mp4"); }},
      {"the read was stopped", [&](const auto& r) {
         r->Stop();
         (void)r->Wait();
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto current = ff::KeyFramesOf(v).first;
    r.change(current);
    auto [fresh, made_fresh] = ff::KeyFramesOf(v);
    EXPECT_TRUE(made_fresh);
    EXPECT_NE(fresh, current);
    auto now = ff::KeyFrames(v);
    ASSERT_TRUE(now);
    EXPECT_EQ(fresh->Wait().value_or(std::vector<double>{}), *now);
  }
}

TEST_F(Cache, TheKeyFramesComeAsTheReadGoesOn) {
  // A key frame every 2 s over 20 s.
  const std::string v = dir.join("g2.mp4");
  ffmpegtest::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=20", "-c:v", "libx264",
                          "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-y", v});
  std::vector<std::pair<std::vector<double>, double>> calls;
  auto keys = ff::KeyFrames(v, {}, [&](const std::vector<double>& so_far, double seen) {
    calls.emplace_back(so_far, seen);
  });
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 10u);
  ASSERT_FALSE(calls.empty());
  double last_seen = -1;
  for (const auto& [so_far, seen] : calls) {
    ASSERT_LE(so_far.size(), keys->size());
    EXPECT_TRUE(std::equal(so_far.begin(), so_far.end(), keys->begin())) << "a part of the whole list, in order";
    EXPECT_GE(seen, last_seen);
    EXPECT_GE(seen, so_far.back());
    last_seen = seen;
  }
  EXPECT_EQ(calls.back().first, *keys);

  // Through the shared read: what it has so far is a part of the list, then the whole list.
  ff::ForgetMedia();
  auto read = ff::KeyFramesOf(v).first;
  const ff::KeyFrameRead::Part part = read->Peek();
  EXPECT_TRUE(std::equal(part.keys.begin(), part.keys.end(), keys->begin()));
  EXPECT_EQ(read->Wait().value_or(std::vector<double>{}), *keys);
  EXPECT_TRUE(read->Peek().done);
  EXPECT_EQ(read->Peek().keys, *keys);
}

// The ffmpeg command lines logged.
size_t runs(const testsupport::SysLogCapture& log) {
  size_t n = 0;
  for (const auto& l : log.lines()) n += l.find(" -f hls ") != std::string::npos;
  return n;
}

// A start that goes ahead of the key-frame read: b.mp4 has one key frame, at its start.
class Early : public Cache {
 protected:
  ff::TranscodesOption copy_start(const std::string& out) {
    ff::TranscodesOption o;
    o.InputPATH = media("b.mp4");
    o.OutPATH = out;
    o.Vcodec = "copy";
    o.Acodec = "copy";
    o.VOD = true;
    o.Length = 10;
    o.Duration = 10;
    auto cuts = std::make_shared<ff::KeyFrameCuts>();
    cuts->starts = {0};
    cuts->seeks = {0};
    cuts->length = 10;
    o.Cuts = cuts;
    return o;
  }
  void TearDown() override {
    for (const auto& uid : uids) {
      ff::Contexts().Stop(uid);
      ff::Contexts().Del(uid);
    }
    Cache::TearDown();
  }
  std::vector<std::string> uids;
};

TEST_F(Early, TheEarlyRunStaysWhereTheWholeListAsksForTheSameCommand) {
  const std::string out = dir.mkdir("same");
  const ff::TranscodesOption early = copy_start(out);
  uids.push_back("early-same");
  testsupport::SysLogCapture log;
  auto ctx = ff::TranscodesEarly("early-same", early, [&] { return early; });
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(*ctx);
  EXPECT_EQ(ff::Contexts().Query("early-same"), *ctx);
  EXPECT_EQ(testsupport::read_file(out + "/index.m3u8"), ff::m3u8Cuts(*early.Cuts, 0));
  EXPECT_TRUE(testsupport::exists(out + "/0.ts"));
  const auto o1 = (*ctx)->Option1();
  ASSERT_TRUE(o1);
  EXPECT_TRUE(o1->Cuts);
  EXPECT_EQ(runs(log), 1u) << "one run";
}

TEST_F(Early, TheEarlyRunIsReplacedWhereTheWholeListAsksForAnother) {
  const std::string out = dir.mkdir("other");
  const ff::TranscodesOption early = copy_start(out);
  // As when the rest of the list shows groups of pictures too short to be segments.
  ff::TranscodesOption encode = early;
  encode.Cuts.reset();
  encode.Vcodec = "libx264";
  uids.push_back("early-other");
  testsupport::SysLogCapture log;
  auto ctx = ff::TranscodesEarly("early-other", early, [&] { return encode; });
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(*ctx);
  EXPECT_EQ(testsupport::read_file(out + "/index.m3u8"), ff::m3u8Body(10, 0, false));
  const auto o1 = (*ctx)->Option1();
  ASSERT_TRUE(o1);
  EXPECT_FALSE(o1->Cuts);
  EXPECT_EQ(o1->Vcodec, "libx264");
  EXPECT_EQ(runs(log), 2u) << "the early run, then the one asked for";
  // What is there now comes from the second run: 3-second segments of the encoded picture
  // (on a slow machine the start may have answered before its first one).
  for (int i = 0; i < 1200 && !testsupport::exists(out + "/0.ts"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(testsupport::exists(out + "/0.ts"));
  auto probe = ff::Mediainfo(out + "/0.ts");
  ASSERT_TRUE(probe);
  EXPECT_LT(probe->Length, 3.5);
}

}  // namespace
