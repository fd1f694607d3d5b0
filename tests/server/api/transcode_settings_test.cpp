// The settings of a new transcoding session: the order in which probe, request and encoding
// settings override each other, the bounds that request values meet, and the refused names.
#include <gtest/gtest.h>

#include <cmath>

#include "server/api/transcodes.hpp"

namespace api = server::api;
namespace ff = service::ffmpeg;
using models::RequestTranscodes;

namespace {

ff::MediainfoResult probe_of(std::string video, std::string audio, std::string bitrate, double fps,
                             std::string duration = "30.040000") {
  ff::MediainfoResult m;
  m.Video.name = std::move(video);
  m.Audio.name = std::move(audio);
  m.bitrate = std::move(bitrate);
  m.FPS = fps;
  m.duration = std::move(duration);
  return m;
}

// kMpeg4 is expected to be re-encoded to libx264 and aac, and its "275000 b/s" comes out as a
// Bitcodec of 275, so bits per second become kilobits; kH264's "1500 kb/s" stays 1500.
const ff::MediainfoResult kMpeg4 = probe_of("mpeg4", "mp3", "275000 b/s", 25);
// The probed rate 23.976 is expected as an FPS of 23, so the rate is cut to an integer rather than
// rounded.
const ff::MediainfoResult kH264 = probe_of("h264", "aac", "1500 kb/s", 23.976);

// With the defaults (empty acceleration, zero threads, empty encoder) the rows expect no
// acceleration, no thread count and the probed codecs.
service::storage::FfmpegSettings enc(std::string hw = "", int64_t threads = 0, std::string vcodec = "") {
  service::storage::FfmpegSettings s;
  s.EncodingHwaccel = std::move(hw);
  s.EncodingThreads = threads;
  s.EncodingVideoEncodecs = std::move(vcodec);
  return s;
}

// The settings as the fields that reach the argument list.
struct Got {
  std::string Hwaccel;
  int64_t Threads;
  std::string Vcodec, Acodec;
  int64_t Bitcodec;
  std::string S;
  double SS;
  int64_t FPS, StartNumber, Duration;
  // The defaulted comparison checks every field at once, SS included as an exact double, so one
  // EXPECT_EQ covers a whole row.
  bool operator==(const Got&) const = default;
};
// Lets gtest print a failing Got field by field instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{hw=" << g.Hwaccel << " threads=" << g.Threads << " v=" << g.Vcodec << " a=" << g.Acodec
            << " b=" << g.Bitcodec << " s=" << g.S << " ss=" << g.SS << " fps=" << g.FPS << " start=" << g.StartNumber
            << " d=" << g.Duration << "}";
}
// The braced `want` values in the rows must follow this same field order: acceleration, threads,
// video and audio codec, bit rate, size, seek, rate, start number, duration.
Got got(const ff::TranscodesOption& o) {
  return {o.Hwaccel, o.Threads, o.Vcodec, o.Acodec, o.Bitcodec, o.S, o.SS, o.FPS, o.StartNumber, o.Duration};
}

// The worked start numbers are the seek over 3, rounded down: 10.5 gives 3 and 22.5 gives 7; the
// probed duration "30.040000" becomes 30.
TEST(TranscodeSettings, ProbeThenRequestThenEncodingSettingsThenRequestedCodecs) {
  struct Row {
    const char* what;
    std::optional<ff::MediainfoResult> probe;
    RequestTranscodes req;
    service::storage::FfmpegSettings enc;
    Got want;
  };
  // A requested bit rate of 0 overrides the probed one. A width without a height sets no size. An
  // acceleration's encoder replaces only a "copy" video codec, and "default" as the acceleration
  // means none. Requested codecs apply last, and an empty one clears that codec.
  const Row rows[] = {
      {"no probe, nothing asked", std::nullopt, {}, enc(), {"", 0, "", "", 0, "", 0, 0, 0, 0}},
      {"probe of a file to encode", kMpeg4, {}, enc(), {"", 0, "libx264", "aac", 275, "", 0, 25, 0, 30}},
      {"probe of a file to copy", kH264, {}, enc(), {"", 0, "copy", "copy", 1500, "", 0, 23, 0, 30}},
      {"a requested bit rate of 0 removes the probed one", kMpeg4, {.bitrate = 0}, enc(),
       {"", 0, "libx264", "aac", 0, "", 0, 25, 0, 30}},
      {"request values", kMpeg4, {.bitrate = 800, .fps = 30, .height = 720, .startTimeTicks = 10.5, .width = 1280},
       enc(), {"", 0, "libx264", "aac", 800, "1280x720", 10.5, 30, 3, 30}},
      {"off-grid start passes unchanged", kMpeg4, {.startTimeTicks = 22.5}, enc(),
       {"", 0, "libx264", "aac", 275, "", 22.5, 25, 7, 30}},
      {"one side alone sets no size", kMpeg4, {.width = 1280}, enc(), {"", 0, "libx264", "aac", 275, "", 0, 25, 0, 30}},
      {"zero fps and start are ignored", kMpeg4, {.fps = 0, .startTimeTicks = 0}, enc(),
       {"", 0, "libx264", "aac", 275, "", 0, 25, 0, 30}},
      {"an acceleration replaces a copy", kH264, {}, enc("vaapi", 0, "h264_vaapi"),
       {"vaapi", 0, "h264_vaapi", "copy", 1500, "", 0, 23, 0, 30}},
      {"an acceleration keeps libx264", kMpeg4, {}, enc("vaapi", 0, "h264_vaapi"),
       {"vaapi", 0, "libx264", "aac", 275, "", 0, 25, 0, 30}},
      {"an acceleration without an encoder", kH264, {}, enc("cuda", 0, "default"),
       {"cuda", 0, "copy", "copy", 1500, "", 0, 23, 0, 30}},
      {"default means none", kH264, {}, enc("default", 0, "h264_vaapi"),
       {"", 0, "copy", "copy", 1500, "", 0, 23, 0, 30}},
      {"threads alone", kH264, {}, enc("", 4), {"", 4, "copy", "copy", 1500, "", 0, 23, 0, 30}},
      {"requested codecs win, empty removes", kH264, {.acodec = "", .vcodec = "libx265"}, enc("vaapi", 2, "h264_vaapi"),
       {"vaapi", 2, "libx265", "", 1500, "", 0, 23, 0, 30}},
  };
  // Every row must succeed, mark the session as VOD and keep the input path as given.
  for (const auto& r : rows) {
    auto o = api::transcode_settings("/m/in.mkv", r.probe, r.req, r.enc);
    ASSERT_TRUE(o) << r.what << ": " << o.error().msg;
    EXPECT_EQ(got(*o), r.want) << r.what;
    EXPECT_TRUE(o->VOD) << r.what;
    EXPECT_EQ(o->InputPATH, "/m/in.mkv") << r.what;
  }
}

TEST(TranscodeSettings, RequestValuesAreBroughtWithinBounds) {
  struct Row {
    const char* what;
    std::optional<ff::MediainfoResult> probe;
    RequestTranscodes req;
    std::string S;
    int64_t FPS, Bitcodec;
    double SS;
    int64_t StartNumber;
  };
  // Sides are clamped to 16..7680 and made even by rounding down (721 to 720, 17 to 16). Rates,
  // requested or probed, are capped at 240, and a probed 0.5 becomes 0. Bit rates are capped at
  // 200000, while a negative one passes as -5. A start is clamped to 0..duration, so 1e300 with a
  // 30 s probe gives 30 and start number 10. Without a probe, or with duration "N/A", the bound is
  // 1e9, which gives start number 333333333.
  const Row rows[] = {
      {"sides", kMpeg4, {.height = 100000, .width = 721}, "720x7680", 25, 275, 0, 0},
      {"small and odd sides", kMpeg4, {.height = 1, .width = 17}, "16x16", 25, 275, 0, 0},
      {"frame rate", kMpeg4, {.fps = 1000000}, "", 240, 275, 0, 0},
      {"a cover picture's probed rate", probe_of("mjpeg", "aac", "", 90000), {}, "", 240, 0, 0, 0},
      {"a probed rate below one", probe_of("h264", "aac", "", 0.5), {}, "", 0, 0, 0, 0},
      {"bit rate", kMpeg4, {.bitrate = 1000000000}, "", 25, 200000, 0, 0},
      {"probed bit rate", probe_of("h264", "aac", "900000 kb/s", 25), {}, "", 25, 200000, 0, 0},
      {"negative bit rate removes", kMpeg4, {.bitrate = -5}, "", 25, -5, 0, 0},
      {"a start beyond the end", kMpeg4, {.startTimeTicks = 1e300}, "", 25, 275, 30, 10},
      {"a negative start", kMpeg4, {.startTimeTicks = -5}, "", 25, 275, 0, 0},
      {"no probe: the bound is 10^9 s", std::nullopt, {.startTimeTicks = 1e300}, "", 0, 0, 1e9, 333333333},
      {"unknown duration", probe_of("h264", "aac", "", 25, "N/A"), {.startTimeTicks = 5e9}, "", 25, 0, 1e9,
       333333333},
  };
  for (const auto& r : rows) {
    auto o = api::transcode_settings("/in", r.probe, r.req, enc());
    ASSERT_TRUE(o) << r.what;
    EXPECT_EQ(o->S, r.S) << r.what;
    EXPECT_EQ(o->FPS, r.FPS) << r.what;
    EXPECT_EQ(o->Bitcodec, r.Bitcodec) << r.what;
    EXPECT_EQ(o->SS, r.SS) << r.what;
    EXPECT_EQ(o->StartNumber, r.StartNumber) << r.what;
  }
  // A NaN seek becomes 0, and a length of 0 gives the 1e9 bound instead of a bound of zero.
  EXPECT_EQ(api::clamp_seek(NAN, 30), 0);
  EXPECT_EQ(api::clamp_seek(INFINITY, 0), 1e9);
  EXPECT_EQ(api::clamp_seek(21, 30), 21);
}

TEST(TranscodeSettings, CodecNamesThatCouldBeOptionsAreRefused) {
  const std::string longest(64, 'a');
  struct Row {
    std::string name;
    bool ok;
  };
  // Letters, digits, '.', '-' and '_' pass up to 64 characters. A leading '-', '_' or '.' is
  // refused. Spaces, ';', '/', newlines, non-ASCII letters and an embedded NUL are refused, as is
  // a 65th character. The empty name is allowed.
  const Row rows[] = {
      {"libx264", true},       {"h264_vaapi", true},  {"libfdk_aac", true}, {"mpeg2video", true},
      {"a.b-c_d", true},       {longest, true},       {"", true},           {"libx264 -vf x", false},
      {"a;b", false},          {longest + "a", false}, {"-vf", false},      {"_x", false},
      {".x", false},           {"x/y", false},        {"x\ny", false},      {"编码", false},
      {std::string("x\0y", 3), false},
  };
  for (const auto& r : rows) {
    // Each name is tried as the video and as the audio codec, and both must give the same verdict.
    for (bool video : {true, false}) {
      RequestTranscodes req;
      (video ? req.vcodec : req.acodec) = r.name;
      auto o = api::transcode_settings("/in", kMpeg4, req, enc());
      EXPECT_EQ(o.has_value(), r.ok) << r.name << (video ? " as vcodec" : " as acodec");
      if (!o) {
        // Every refused name yields this one fixed message, whichever character caused it.
        EXPECT_EQ(o.error().msg, "转码失败");
      } else if (r.name.empty()) {
        // An accepted empty name clears the probed codec rather than leaving it in place.
        EXPECT_EQ(video ? o->Vcodec : o->Acodec, "");
      }
    }
  }
}

TEST(TranscodeSettings, AStartGoesAheadOfTheKeyFrameReadUnlessTheKeyFramesSoFarLieOnTheGrid) {
  std::vector<double> every_3s, every_half_s;
  for (int i = 0; i <= 7; ++i) every_3s.push_back(3.0 * i);
  for (int i = 0; i <= 42; ++i) every_half_s.push_back(0.5 * i);
  struct Row {
    const char* what;
    ff::KeyFrameRead::Part part;
    double length;
    std::vector<double> starts;  // of the early cuts; empty: no early start
  };
  // Where a start is expected, the starts are the key frames read so far, sorted (10, 0 gives 0,
  // 10). Key frames lying on a 3 s or half-second grid give no early start. A read with too little
  // seen (6.5 s with frames at 0 and 3) or nothing seen gives only 0. A finished read or a length
  // of 0 gives no early start.
  const Row rows[] = {
      {"a key frame every 10 s", {.keys = {0, 10, 20}, .seen = 22}, 60, {0, 10, 20}},
      {"a key frame at 0 and none after, 11 s read", {.keys = {0}, .seen = 12}, 60, {0}},
      {"the key frames so far in stored order", {.keys = {10, 0}, .seen = 14}, 60, {0, 10}},
      {"on the grid so far", {.keys = every_3s, .seen = 22}, 60, {}},
      {"groups of half a second: encoded", {.keys = every_half_s, .seen = 22}, 60, {}},
      {"not far enough to tell", {.keys = {0, 3}, .seen = 6.5}, 60, {0}},
      {"nothing read yet", {.keys = {}, .seen = 0}, 60, {0}},
      {"the read has ended", {.keys = {0, 10, 20}, .seen = 22, .done = true}, 60, {}},
      {"no length", {.keys = {0, 10, 20}, .seen = 22}, 0, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ff::MediainfoResult probe = kH264;
    // The length is the only probe field varied; the codec fields stay those of kH264.
    probe.Length = r.length;
    ff::TranscodesOption o;
    // The early cuts must carry this copy codec through unchanged.
    o.Vcodec = "copy";
    const auto early = api::early_cuts(r.part, probe, o);
    if (r.starts.empty()) {
      EXPECT_FALSE(early);
      continue;
    }
    ASSERT_TRUE(early);
    ASSERT_TRUE(early->Cuts);
    EXPECT_EQ(early->Cuts->starts, r.starts);
    EXPECT_EQ(early->Vcodec, "copy");
  }
}

}  // namespace
