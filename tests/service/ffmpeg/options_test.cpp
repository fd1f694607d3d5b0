// HLS argument lists as exact vectors, and the pre-written playlist byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "media.hpp"
#include "service/ffmpeg/options.hpp"

namespace ff = service::ffmpeg;
using ffmpegtest::media;
using V = std::vector<std::string>;

namespace {

// Appends each part in the given order into one vector, so an expected argument list can be
// written as a head of input options followed by one of the tails below.
V cat(std::initializer_list<V> parts) {
  V out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// With "-hls_time" 3 this forces a key frame whenever the output time reaches the next multiple of
// 3 s: n_forced counts the frames already forced, so the expression fires at t = 0, 3, 6 and so
// on.
const std::string kKeys = "expr:gte(t,n_forced*3)";

// The tail of a first start into folder P at start number n.
V first_tail(const std::string& p, int64_t n, bool prewritten) {
  // Only a pre-written start adds the VOD type and sends ffmpeg's own playlist to tmp.m3u8, which
  // leaves the index.m3u8 that was written earlier in place; otherwise ffmpeg writes index.m3u8
  // itself.
  V t;
  if (prewritten) t = {"-hls_playlist_type", "vod"};
  return cat({t,
              {"-copyts", "-y", "-sn", "-f", "hls", "-force_key_frames", kKeys, "-hls_time", "3", "-hls_list_size",
               "0", "-hls_flags", "temp_file", "-start_number", std::to_string(n), "-hls_segment_filename", p + "/%d.ts",
               p + (prewritten ? "/tmp.m3u8" : "/index.m3u8")}});
}

// A restart always uses the VOD type and tmp.m3u8. Its item order differs from first_tail: the
// playlist type follows "-f hls" and "-hls_time" comes before "-force_key_frames". Every
// comparison is exact, so both orders are fixed.
V restart_tail(const std::string& d, int64_t n) {
  return {"-copyts", "-y", "-sn", "-f", "hls", "-hls_playlist_type", "vod", "-hls_time", "3", "-force_key_frames",
          kKeys, "-hls_list_size", "0", "-hls_flags", "temp_file", "-start_number", std::to_string(n), "-hls_segment_filename", d + "/%d.ts",
          d + "/tmp.m3u8"};
}

// Each row gives only the head. The same option must produce that head before the first-start tail
// and also before the restart tail, so the two builders have to agree item for item.
TEST(HlsArgs, EachItemIsThereOnlyWhenItsFieldIsSet) {
  struct Row {
    const char* what;
    ff::TranscodesOption o;
    V head;  // the items before the tail
  };
  // The space in the path has to survive as a single argument, with no quoting added.
  const std::string in = "/m/a b.mkv";
  // What the rows pin down: zero or negative numbers add nothing. "-ss", "-t", the hwaccel pair
  // and the decoder go before "-i", and the rest go after it. 90.5 s becomes "00:01:30.50" and 100
  // s becomes "00:01:40" with no fraction. Any audio encoder other than copy gets "-ac 2 -b:a
  // 128k". The H.264 encoders shown get yuv420p. Deinterlacing adds yadif unless the video is
  // copied. An audio map also maps the first video stream, and both maps end in "?".
  const Row rows[] = {
      {"nothing set", {.InputPATH = in, .OutPATH = "P"}, {"-i", in}},
      {"zeros and negatives",
       {.InputPATH = in, .OutPATH = "P", .Threads = -1, .Bitcodec = 0, .SS = 0, .T = -3, .FPS = 0},
       {"-i", in}},
      {"every item",
       {.InputPATH = in,
        .OutPATH = "P",
        .Hwaccel = "vaapi",
        .Threads = 4,
        .Decodecs = "h264_cuvid",
        .Vcodec = "libx264",
        .Acodec = "aac",
        .Bitcodec = 2500,
        .S = "1280x720",
        .Aspect = "16:9",
        .SS = 90.5,
        .T = 60,
        .FPS = 25,
        .HlsSegmentType = "fmp4"},
       {"-hwaccel", "vaapi", "-hwaccel_output_format", "vaapi", "-c:v", "h264_cuvid", "-ss", "00:01:30.50", "-t",
        "60", "-i", in, "-c:v", "libx264", "-c:a", "aac", "-ac", "2", "-b:a", "128k", "-b:v", "2500k", "-threads",
        "4", "-s", "1280x720", "-r", "25"}},
      {"an aac encoder of another name", {.InputPATH = in, .OutPATH = "P", .Acodec = "libfdk_aac"},
       {"-i", in, "-c:a", "libfdk_aac", "-ac", "2", "-b:a", "128k"}},
      {"audio copied", {.InputPATH = in, .OutPATH = "P", .Vcodec = "copy", .Acodec = "copy"},
       {"-i", in, "-c:v", "copy", "-c:a", "copy"}},
      {"a whole second", {.InputPATH = in, .OutPATH = "P", .SS = 100}, {"-ss", "00:01:40", "-i", in}},
      {"an encoded picture is 8-bit 4:2:0", {.InputPATH = in, .OutPATH = "P", .Vcodec = "libx264"},
       {"-i", in, "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
      {"so from any H.264 encoder", {.InputPATH = in, .OutPATH = "P", .Vcodec = "h264_nvenc"},
       {"-i", in, "-c:v", "h264_nvenc", "-pix_fmt", "yuv420p"}},
      {"an interlaced source encoded", {.InputPATH = in, .OutPATH = "P", .Vcodec = "libx264", .Deinterlace = true},
       {"-i", in, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-vf", "yadif"}},
      {"another encoder is deinterlaced only", {.InputPATH = in, .OutPATH = "P", .Vcodec = "mpeg4", .Deinterlace = true},
       {"-i", in, "-c:v", "mpeg4", "-vf", "yadif"}},
      {"an interlaced source copied", {.InputPATH = in, .OutPATH = "P", .Vcodec = "copy", .Deinterlace = true},
       {"-i", in, "-c:v", "copy"}},
      {"the audio stream decided on", {.InputPATH = in, .OutPATH = "P", .Acodec = "copy", .AudioMap = "0:a:1"},
       {"-i", in, "-map", "0:V:0?", "-map", "0:a:1?", "-c:a", "copy"}},
  };
  for (const auto& r : rows) {
    // args(false) is a first start with no pre-written playlist. StartNumber is left at 0, so the
    // tail starts at segment 0.
    EXPECT_EQ(r.o.args(false), cat({r.head, first_tail("P", 0, false)})) << r.what;
    EXPECT_EQ(r.o.ToOption1().Args(), cat({r.head, restart_tail("P", 0)})) << r.what;
  }
}

// With cuts set, "-hls_time" drops to 0.001, so each forced key frame ends a segment and the
// segments follow the cut list instead of the 3 s grid. The key-frame expression stays in the
// list.
TEST(HlsArgs, CutsAtKeyFramesMakeEveryKeyFrameEndASegment) {
  auto cuts = std::make_shared<ff::KeyFrameCuts>(ff::KeyFrameCuts{.starts = {0, 10}, .seeks = {0, 10}, .length = 15});
  ff::TranscodesOption o{.InputPATH = "/v.mkv", .OutPATH = "P", .Vcodec = "copy", .Cuts = cuts};
  // Replaces only the value that follows "-hls_time" and leaves every other item where it is.
  auto with_time = [](V list, const std::string& t) {
    for (size_t i = 0; i + 1 < list.size(); ++i)
      if (list[i] == "-hls_time") list[i + 1] = t;
    return list;
  };
  const V head{"-i", "/v.mkv", "-c:v", "copy"};
  // args(true) is the pre-written case, so this tail carries the VOD type and tmp.m3u8.
  EXPECT_EQ(o.args(true), with_time(cat({head, first_tail("P", 0, true)}), "0.001"));
  EXPECT_EQ(o.ToOption1().Args(), with_time(cat({head, restart_tail("P", 0)}), "0.001"));
}

// The three outcomes: no cuts and no encode when the key frames already sit on the 3 s grid,
// counted from the start; cuts when they fall off the grid but are sparse enough to cut at; encode
// when they are too dense, when there is no length, or when no key frame falls inside the length.
TEST(Cuts, TheGridOrTheKeyFramesOrAnEncode) {
  struct Row {
    const char* what;
    std::vector<double> keys;
    double start, length;
    bool cut, encode;
  };
  // Values run from "from" up to "until", excluding it. The 1e-9 slack keeps accumulated float
  // error from adding a point at "until": every(3, 0, 60) gives 0 through 57, which is 20 values.
  auto every = [](double step, double from, double until) {
    std::vector<double> k;
    for (double t = from; t < until - 1e-9; t += step) k.push_back(t);
    return k;
  };
  // "every 3 s" with a length of 60.04 still counts as on the grid: the short rest after 60 does
  // not break the match.
  const Row rows[] = {
      {"a key frame every second", every(1, 0, 60), 0, 60, false, false},
      {"every 3 s", every(3, 0, 60), 0, 60.04, false, false},
      {"every 3 s from a start of 1.4 s", every(3, 1.4, 61.4), 1.4, 60, false, false},
      {"every 3 s but one", {0, 3, 6, 10, 12}, 0, 15, true, false},
      {"every 10 s", every(10, 0, 60), 0, 60, true, false},
      {"every 2 s", every(2, 0, 20), 0, 20, true, false},
      {"every 1.001 s drifts off the grid", every(1.001, 0, 60), 0, 60, true, false},
      {"the first key frame late", every(3, 0.5, 60), 0, 60, true, false},
      {"every frame", every(0.04, 0, 10), 0, 10, false, true},
      {"no length", every(3, 0, 60), 0, 0, false, true},
      {"no key frame within", {70, 80}, 0, 60, false, true},
  };
  for (const auto& r : rows) {
    const ff::CutChoice c = ff::ChooseCuts(r.keys, r.start, r.length);
    EXPECT_EQ(c.cuts != nullptr, r.cut) << r.what;
    EXPECT_EQ(c.encode, r.encode) << r.what;
  }

  // Segments start at the key frames on the playlist's clock; a run seeks just past them,
  // counted from the file's start.
  const auto c = ff::ChooseCuts({0.5, 10.5, 20.5049, 30.5}, 0.5, 35);
  ASSERT_TRUE(c.cuts);
  ASSERT_EQ(c.cuts->starts.size(), 4u);
  ASSERT_EQ(c.cuts->seeks.size(), 4u);
  const double starts[] = {0, 10, 20.0049, 30};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c.cuts->starts[i], starts[i], 1e-9) << i;
  EXPECT_EQ(c.cuts->seeks[0], 0);
  EXPECT_DOUBLE_EQ(c.cuts->seeks[1], 10);
  EXPECT_DOUBLE_EQ(c.cuts->seeks[2], 20.01);
  EXPECT_DOUBLE_EQ(c.cuts->seeks[3], 30);
  EXPECT_DOUBLE_EQ(c.cuts->length, 35);
}

// Counts traced: a grid of 10.5 s gives ceil(10.5 / 3) = 4, a cut list gives its number of starts,
// and a Duration of 9 gives 3 when Length is unset. With neither set the count is -1 (unknown).
TEST(Cuts, SegmentsOfTheGridAndOfKeyFrames) {
  ff::TranscodesOption1 grid{.Length = 10.5};
  ff::TranscodesOption1 keyed{.Cuts = std::make_shared<ff::KeyFrameCuts>(
                                  ff::KeyFrameCuts{.starts = {0, 10, 12.5}, .seeks = {0, 10, 12.5}, .length = 20})};
  ff::TranscodesOption1 unknown{};
  EXPECT_EQ(ff::SegmentCount(grid), 4);
  EXPECT_EQ(ff::SegmentCount(keyed), 3);
  EXPECT_EQ(ff::SegmentCount(unknown), -1);
  EXPECT_EQ(ff::SegmentCount(ff::TranscodesOption1{.Duration = 9}), 3);
  struct Row {
    const ff::TranscodesOption1* o;
    double t;
    int64_t n;
    double start;
  };
  // On the grid a segment is floor(t / 3), held at the last one (1e9 gives 3, which starts at 9).
  // With cuts it is the last start not after t (9.99 gives 0, 10 gives 1). With an unknown count
  // nothing holds it: 301 gives 100, which starts at 300.
  for (Row r : {Row{&grid, 0, 0, 0}, Row{&grid, 5.9, 1, 3}, Row{&grid, 1e9, 3, 9}, Row{&keyed, 9.99, 0, 0},
                Row{&keyed, 10, 1, 10}, Row{&keyed, 19, 2, 12.5}, Row{&keyed, 1e9, 2, 12.5}, Row{&unknown, 301, 100, 300}}) {
    EXPECT_EQ(ff::SegmentAt(*r.o, r.t), r.n) << r.t;
    EXPECT_EQ(ff::SegmentStart(*r.o, r.n), r.start) << r.t;
  }
}

// Each entry lasts until the next start, and the last lasts until the length: 10 - 0, 12.5 - 10
// and 22.75 - 12.5 = 10.25. The media sequence comes from the second argument, while the names
// still begin at 0.ts. The tab after VOD is part of the expected bytes.
TEST(Playlist, KeyFrameCutsListTheirTrueLengths) {
  const ff::KeyFrameCuts cuts{.starts = {0, 10, 12.5}, .seeks = {0, 10, 12.5}, .length = 22.75};
  EXPECT_EQ(ff::m3u8Cuts(cuts, 4),
            "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\t\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
            "#EXT-X-MEDIA-SEQUENCE:4\n#EXTINF:10.000000,\n0.ts\n#EXTINF:2.500000,\n1.ts\n#EXTINF:10.250000,\n2.ts\n"
            "#EXT-X-ENDLIST");
  // The grid's last entry is what is left of the real length; a rest too short for a
  // picture goes with the last whole segment.
  EXPECT_NE(ff::m3u8Body(10.5, 0, false).find("#EXTINF:1.500000,\n3.ts\n#EXT-X-ENDLIST"), std::string::npos);
  // 30.025 s gives ten entries, not eleven: the 0.025 s left after ten whole segments is added to
  // the last one, making 3.025 and naming it 9.ts.
  EXPECT_NE(ff::m3u8Body(30.025, 0, false).find("#EXTINF:3.025000,\n9.ts\n#EXT-X-ENDLIST"), std::string::npos);
}

TEST(HlsArgs, TheFolderAndStartNumberOfFirstStartsAndRestarts) {
  // The start number appears as "-start_number" in all three lists.
  ff::TranscodesOption o{.InputPATH = "/v.mkv", .OutPATH = "P", .StartNumber = 5};
  EXPECT_EQ(o.args(true), cat({{"-i", "/v.mkv"}, first_tail("P", 5, true)}));
  EXPECT_EQ(o.args(false), cat({{"-i", "/v.mkv"}, first_tail("P", 5, false)}));
  EXPECT_EQ(o.ToOption1().Args(), cat({{"-i", "/v.mkv"}, restart_tail("P", 5)}));

  // Joined paths are cleaned; "%d" is ffmpeg's, not ours.
  ff::TranscodesOption rel{.InputPATH = "/v.mkv", .OutPATH = "./tmp/transcodes/U"};
  // The second-to-last item is the segment file name. Here the leading "./" is cleaned away while
  // "%d" passes through unchanged.
  EXPECT_EQ(rel.args(false).end()[-2], "tmp/transcodes/U/%d.ts");
  EXPECT_EQ(rel.ToOption1().AbsPATH(), "tmp/transcodes/U");
  // AbsPATH joins OutPATH and UID, and the trailing slash of OutPATH does not double up.
  ff::TranscodesOption1 with_uid{.UID = "U", .OutPATH = "/t/transcodes/"};
  EXPECT_EQ(with_uid.AbsPATH(), "/t/transcodes/U");
  EXPECT_EQ(with_uid.Args().back(), "/t/transcodes/U/tmp.m3u8");
}

// Every field gets a distinct value, so a field copied into the wrong member would show up in the
// tie comparisons below.
TEST(HlsArgs, TheRestartSettingsCopyEverySharedField) {
  ff::TranscodesOption o{.UID = "u", .InputPATH = "i", .OutPATH = "o", .Hwaccel = "h", .Threads = 2,
                         .Decodecs = "d", .Vcodec = "v", .Acodec = "a", .Bitcodec = 3, .S = "s", .Aspect = "x",
                         .SS = 4.5, .T = 6, .FPS = 7, .HlsSegmentType = "t", .VOD = true, .StartNumber = 8,
                         .Duration = 9};
  const ff::TranscodesOption1 r = o.ToOption1();
  EXPECT_EQ(std::tie(r.UID, r.InputPATH, r.OutPATH, r.Hwaccel, r.Decodecs, r.Vcodec, r.Acodec, r.S, r.Aspect),
            std::tie(o.UID, o.InputPATH, o.OutPATH, o.Hwaccel, o.Decodecs, o.Vcodec, o.Acodec, o.S, o.Aspect));
  EXPECT_EQ(std::tie(r.Threads, r.Bitcodec, r.SS, r.T, r.StartNumber, r.FPS, r.Duration),
            std::tie(o.Threads, o.Bitcodec, o.SS, o.T, o.StartNumber, o.FPS, o.Duration));
}

// A segment number is floor(ss / 3): 10.5 gives 3 and 100 gives 33. Negative and NaN values give
// 0, while infinity and values too large for int64 are held at INT64_MAX. The reverse mapping
// multiplies by 3.
TEST(HlsArgs, SecondsAndSegmentNumbers) {
  struct Row {
    double ss;
    int64_t n;
  };
  for (Row r : {Row{0, 0}, Row{2.9, 0}, Row{3, 1}, Row{10.5, 3}, Row{100, 33}, Row{-5, 0}, Row{NAN, 0},
                Row{INFINITY, INT64_MAX}, Row{1e300, INT64_MAX}}) {
    EXPECT_EQ(ff::SSToStarNumber(r.ss), r.n) << r.ss;
  }
  EXPECT_EQ(ff::StarNumberToSS(3), 9);
  EXPECT_EQ(ff::StarNumberToSS(0), 0);
}

// Runs the md5sum program on the bytes and keeps the 32 hex characters that come before its
// file-name field.
std::string md5(const std::string& bytes) {
  testsupport::RunOptions o;
  o.input = bytes;
  auto r = testsupport::run({"md5sum"}, o);
  return r.out.substr(0, 32);
}

// One length is checked byte for byte. The rows pin the size and digest for other lengths. A start
// of 40 adds exactly one byte over 0, for the second digit of the media sequence.
TEST(Playlist, TheBytesOfEveryLength) {
  EXPECT_EQ(ff::m3u8Body(10, 0, false),
            "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\t\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n"
            "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:3.000000,\n0.ts\n#EXTINF:3.000000,\n1.ts\n#EXTINF:3.000000,\n"
            "2.ts\n#EXTINF:1.000000,\n3.ts\n#EXT-X-ENDLIST");
  struct Row {
    int64_t d, start;
    size_t bytes;
    const char* md5;
  };
  const Row rows[] = {
      {10, 0, 205, "50cfc9ea4411e5848d854d36da95b789"}, {10, 40, 206, "90693e4e1fee21012260194c0b994fad"},
      {30, 0, 343, "404f5cb522eaf65da90f83bdc1277179"}, {9, 0, 182, "596a1ea9432f73f8cbf69926fd675b1c"},
      {1, 0, 136, "8134c22a7db5f657d8edbab59bedd686"},
  };
  for (const auto& r : rows) {
    const std::string body = ff::m3u8Body(r.d, r.start, false);
    EXPECT_EQ(body.size(), r.bytes) << r.d << "," << r.start;
    EXPECT_EQ(md5(body), r.md5) << r.d << "," << r.start;
  }
  // Entries name 0.ts onward whatever the start number says.
  const std::string forty = ff::m3u8Body(10, 40, false);
  EXPECT_NE(forty.find("#EXT-X-MEDIA-SEQUENCE:40\n#EXTINF:3.000000,\n0.ts\n"), std::string::npos);
  // The third argument adds an EXT-X-MAP line naming init.mp4, placed after the media sequence and
  // before the first entry.
  EXPECT_NE(ff::m3u8Body(2, 0, true).find("#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2.000000,\n0.ts\n"),
            std::string::npos);
  // A length of exactly 3 s gives a single entry, with no empty rest after it.
  EXPECT_NE(ff::m3u8Body(3, 0, false).find("#EXTINF:3.000000,\n0.ts\n#EXT-X-ENDLIST"), std::string::npos);
}

class PreWrite : public ffmpegtest::FfmpegCase {};

// Args() with VOD probes the input (20 s here), writes index.m3u8 at start number 2, and then
// returns the pre-written tail that sends ffmpeg to tmp.m3u8.
TEST_F(PreWrite, TheProbedDurationMakesThePlaylistAndTheFirstStartReadsFfmpegsOwnElsewhere) {
  const std::string out = dir.mkdir("s");
  ff::TranscodesOption o{.InputPATH = media("a.mkv"), .OutPATH = out, .VOD = true, .StartNumber = 2};
  const V args = o.Args();
  EXPECT_EQ(testsupport::read_file(out + "/index.m3u8"), ff::m3u8Body(20, 2, false));
  EXPECT_EQ(args, cat({{"-i", media("a.mkv")}, first_tail(out, 2, true)}));
  // Written again from scratch: a longer old playlist leaves nothing behind.
  dir.write("s/index.m3u8", std::string(5000, 'x'));
  // createdM3U8 is truthy on success. Its last argument is the media sequence, which is 0 here.
  ASSERT_TRUE(ff::createdM3U8(media("a.mkv"), out, false, 0));
  EXPECT_EQ(testsupport::read_file(out + "/index.m3u8"), ff::m3u8Body(20, 0, false));
}

// Whenever the playlist cannot be written, no index.m3u8 is left behind, and Args() falls back to
// the tail where ffmpeg writes index.m3u8 itself.
TEST_F(PreWrite, APlaylistThatCannotBeWrittenLeavesFfmpegsOwnAtIndex) {
  struct Row {
    const char* what;
    std::string input, out, error;
  };
  const std::string missing_dir = dir.join("no/such");
  const Row rows[] = {
      {"not a video", media("garbage.mkv"), dir.mkdir("g"), ""},
      {"no folder", media("a.mkv"), missing_dir, "open " + missing_dir + "/index.m3u8: no such file or directory"},
  };
  for (const auto& r : rows) {
    auto st = ff::createdM3U8(r.input, r.out, false, 0);
    ASSERT_FALSE(st) << r.what;
    EXPECT_EQ(st.error().msg, r.error) << r.what;
    EXPECT_FALSE(testsupport::exists(r.out + "/index.m3u8")) << r.what;
    ff::TranscodesOption o{.InputPATH = r.input, .OutPATH = r.out, .VOD = true};
    EXPECT_EQ(o.Args(), cat({{"-i", r.input}, first_tail(r.out, 0, false)})) << r.what;
  }
  // A probe without a duration.
  ffmpegtest::use_programs("ffmpeg", true,
                           ffmpegtest::stand_in(dir, "probe", R"(echo '{"format":{"bit_rate":"1000"},"streams":[]}')"),
                           true);
  auto st = ff::createdM3U8(media("a.mkv"), dir.mkdir("d"), false, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "not found duration");
  EXPECT_FALSE(testsupport::exists(dir.join("d/index.m3u8")));
  // Without VOD nothing is probed or written.
  ff::TranscodesOption plain{.InputPATH = media("a.mkv"), .OutPATH = dir.mkdir("p")};
  EXPECT_EQ(plain.Args(), cat({{"-i", media("a.mkv")}, first_tail(dir.join("p"), 0, false)}));
  EXPECT_FALSE(testsupport::exists(dir.join("p/index.m3u8")));
}

}  // namespace
