// Media information on real fixtures by both roads, on stand-ins for the odd answers, and
// the number helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "media.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/ffmpeg/mediainfo.hpp"

namespace ff = service::ffmpeg;
using ffmpegtest::media;
using ffmpegtest::stand_in;
using ffmpegtest::use_programs;

namespace {

// Mediainfo takes the ffprobe road when ffprobe is flagged usable and the ffmpeg-description road
// otherwise; the cases switch roads through the published settings.
class Mediainfo : public ffmpegtest::FfmpegCase {
 protected:
  // The ffmpeg road: ffprobe not usable.
  static void ffmpeg_road() { use_programs("ffmpeg", true, "ffprobe", false); }
  // Short limits for the stand-ins that hang.
  static void short_limits() {
    ff::Limits l;
    l.probe = l.describe = std::chrono::milliseconds(300);
    ff::SetLimits(l);
  }
};

struct Expect {
  std::string video, audio, subtitle;
  int64_t width, height;
  double fps;
};

void expect_fields(const ff::MediainfoResult& m, const Expect& e, const std::string& what) {
  EXPECT_EQ(m.Video.String(), e.video) << what;
  EXPECT_EQ(m.Audio.String(), e.audio) << what;
  EXPECT_EQ(m.Subtitle, e.subtitle) << what;
  EXPECT_EQ(m.Width, e.width) << what;
  EXPECT_EQ(m.Height, e.height) << what;
  // FPS is compared as an exact double, so values such as 23.98 must come out of the parse
  // exactly.
  EXPECT_EQ(m.FPS, e.fps) << what;
}

TEST_F(Mediainfo, BothRoadsOnRealFiles) {
  struct Row {
    std::string file;
    Expect ffprobe, ffmpeg;
    int64_t seconds;
  };
  // c.mp4: ffprobe reports the attached JPEG's size and its 90000 rate, while the ffmpeg road
  // keeps the first stream. f.mp4: the ffmpeg road's subtitle is the whole rest of the stream
  // line.
  const Row rows[] = {
      {"a.mkv", {"mpeg4", "mp3", "subrip", 320, 240, 25}, {"mpeg4", "mp3", "subrip", 320, 240, 25}, 20},
      {"b.mp4", {"h264", "aac", "", 1280, 720, 25}, {"h264", "aac", "", 1280, 720, 25}, 10},
      // The picture is the last video stream: ffprobe reports it, ffmpeg the first stream.
      {"c.mp4", {"mjpeg", "aac", "", 640, 360, 90000}, {"h264", "aac", "", 1280, 720, 25}, 10},
      {"f.mp4", {"h264", "aac", "mov_text", 1280, 720, 25}, {"h264", "aac", "mov_text (tx3g / 0x67337874), 0 kb/s (default)", 1280, 720, 25}, 10},
      {ffmpegtest::kOddName, {"mpeg4", "mp3", "subrip", 320, 240, 25}, {"mpeg4", "mp3", "subrip", 320, 240, 25}, 20},
      {"tone.mp3", {"", "mp3", "", 0, 0, 0}, {"", "mp3", "", 0, 0, 0}, 3},
  };
  for (const auto& r : rows) {
    // Reset per row, because the previous row ended on the ffmpeg road.
    service::storage::SetFfmpegSettings(ffmpegtest::real_programs());
    auto probed = ff::Mediainfo(media(r.file));
    ASSERT_TRUE(probed) << r.file << ": " << probed.error().msg;
    expect_fields(*probed, r.ffprobe, "ffprobe " + r.file);
    // ffprobe gives the duration as seconds with a decimal point and the bit rate as a figure
    // followed by " b/s".
    EXPECT_NE(probed->duration.find('.'), std::string::npos) << probed->duration;
    EXPECT_EQ(probed->bitrate.substr(probed->bitrate.size() - 4), " b/s") << probed->bitrate;

    ffmpeg_road();
    auto described = ff::Mediainfo(media(r.file));
    ASSERT_TRUE(described) << r.file << ": " << described.error().msg;
    expect_fields(*described, r.ffmpeg, "ffmpeg " + r.file);
    EXPECT_EQ(described->duration.substr(0, 6), "00:00:") << described->duration;
    EXPECT_NE(described->bitrate.find(" kb/s"), std::string::npos) << described->bitrate;

    // The texts differ; the numbers drawn from them agree.
    EXPECT_EQ(probed->DurationUnix(), r.seconds) << r.file;
    EXPECT_EQ(described->DurationUnix(), r.seconds) << r.file;
    EXPECT_GT(probed->BitRate(), 0) << r.file;
    EXPECT_EQ(probed->BitRate(), described->BitRate()) << r.file;
  }
}

// A non-media file fails on the ffprobe road with an empty message. On the ffmpeg road it gives a
// result with every field empty.
TEST_F(Mediainfo, FilesThatAreNoMedia) {
  for (const std::string file : {"garbage.mkv", "empty.mkv", "missing.mkv"}) {
    service::storage::SetFfmpegSettings(ffmpegtest::real_programs());
    // ffprobe says nothing under -v quiet: an error with an empty text, never a result.
    auto probed = ff::Mediainfo(media(file));
    ASSERT_FALSE(probed) << file;
    EXPECT_EQ(probed.error().msg, "") << file;

    // ffmpeg names the file and the trouble; nothing matches, and that is a result.
    ffmpeg_road();
    auto described = ff::Mediainfo(media(file));
    ASSERT_TRUE(described) << file << ": " << described.error().msg;
    expect_fields(*described, {"", "", "", 0, 0, 0}, file);
    EXPECT_EQ(described->duration, "");
    EXPECT_EQ(described->bitrate, "");
  }
  // A file cut short still has its header.
  auto cut = ff::Mediainfo(media("cut.mkv"));
  ASSERT_TRUE(cut) << cut.error().msg;
  EXPECT_EQ(cut->Video.String(), "mpeg4");
  EXPECT_EQ(cut->Width, 320);
}

TEST_F(Mediainfo, NeitherProgramUsable) {
  use_programs("ffmpeg", false, "ffprobe", false);
  auto r = ff::Mediainfo(media("a.mkv"));
  ASSERT_FALSE(r);
  // With both programs flagged unusable, the fixed message comes back.
  EXPECT_EQ(r.error().msg, "not found mediainfo");
}

TEST_F(Mediainfo, AnFfprobeFailureIsFinal) {
  use_programs("ffmpeg", true, stand_in(dir, "ffprobe", "exit 1"), true);
  auto r = ff::Mediainfo(media("a.mkv"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "");
}

// A stand-in for ffprobe that prints a document of its own.
TEST_F(Mediainfo, FfprobeDocuments) {
  auto video = [](const std::string& members) {
    return R"({"index":0,"codec_type":"video","codec_name":"h264",)" + members + "}";
  };
  // The default format block gives duration 10.5 and bit_rate 2000, hence "2000 b/s" unless a row
  // says otherwise.
  auto doc = [](const std::string& streams, const std::string& format = R"("duration":"10.5","bit_rate":"2000")") {
    return R"({"streams":[)" + streams + R"(],"format":{)" + format + "}}";
  };
  struct Row {
    std::string what;
    std::string stdout_text;
    Expect want;
    std::string bitrate = "2000 b/s";
  };
  // 24000/1001 is about 23.976 and is rounded to 24. Of 5/2 and -5/2 (2.5 and -2.5), the later
  // stream wins, giving -3. A later 0/0 stream replaces codec and size but keeps the earlier 25.
  // Every malformed or overflowing rate gives 0. Keys match regardless of case. The last audio and
  // subtitle streams win. With no bit_rate the text is just " b/s". Absurd integers are kept as
  // given.
  const Row rows[] = {
      {"NTSC rate", doc(video(R"("width":320,"height":240,"r_frame_rate":"24000/1001")")), {"h264", "", "", 320, 240, 24}},
      {"rounded half away from zero",
       doc(video(R"("r_frame_rate":"5/2")") + "," + video(R"("r_frame_rate":"-5/2")")),
       {"h264", "", "", 0, 0, -3}},
      {"no rate", doc(video(R"("width":1,"height":2,"r_frame_rate":"0/0")")), {"h264", "", "", 1, 2, 0}},
      {"a later 0/0 keeps the rate, not the size",
       doc(video(R"("width":1920,"height":1080,"r_frame_rate":"25/1")") + "," +
           R"({"codec_type":"video","codec_name":"mjpeg","width":640,"height":360,"r_frame_rate":"0/0"})"),
       {"mjpeg", "", "", 640, 360, 25}},
      {"rates that are no fraction",
       doc(video(R"("r_frame_rate":"30")") + "," + video(R"("r_frame_rate":"30/1/1")") + "," +
           video(R"("r_frame_rate":"a/b")") + "," + video(R"("r_frame_rate":"1/0")") + "," +
           video(R"("r_frame_rate":"99999999999999999999/1")")),
       {"h264", "", "", 0, 0, 0}},
      {"keys without regard to case", doc(R"({"CODEC_TYPE":"video","Codec_Name":"vp9","WIDTH":320,"Height":200})"),
       {"vp9", "", "", 320, 200, 0}},
      {"null leaves the value", doc(video(R"("width":null,"height":null,"codec_name":null)")), {"", "", "", 0, 0, 0}},
      {"unknown keys", doc(video(R"("x":[1,{}],"divx_packed":"false")")), {"h264", "", "", 0, 0, 0}},
      {"the last subtitle and audio stream",
       doc(R"({"codec_type":"subtitle","codec_name":"ass"},{"codec_type":"subtitle","codec_name":"subrip"},)"
           R"({"codec_type":"audio","codec_name":"aac"},{"codec_type":"audio","codec_name":"opus"},)"
           R"({"codec_type":"data","codec_name":"bin_data"})"),
       {"", "opus", "subrip", 0, 0, 0}},
      {"no bit rate", doc("", R"("duration":"1.0")"), {"", "", "", 0, 0, 0}, " b/s"},
      {"absurd numbers", doc(video(R"("width":9223372036854775807,"height":-5,"r_frame_rate":"9223372036854775807/1")")),
       {"h264", "", "", INT64_MAX, -5, 9223372036854775807.0}},
      {"every member of the description",
       doc(video(R"("disposition":{"default":1,"attached_pic":0},"tags":{"language":"chi"},"nb_frames":"5",)"
                 R"("closed_captions":0,"id":"0x1")"),
           R"("tags":{"ENCODER":"Lavf"},"nb_streams":1,"probe_score":100,"bit_rate":"2000")"),
       {"h264", "", "", 0, 0, 0}},
  };
  for (const auto& r : rows) {
    dir.write("doc.json", r.stdout_text);
    use_programs("ffmpeg", true, stand_in(dir, "ffprobe", "cat '" + dir.join("doc.json") + "'"), true);
    auto m = ff::Mediainfo("/any/file.mkv");
    ASSERT_TRUE(m) << r.what << ": " << m.error().msg;
    expect_fields(*m, r.want, r.what);
    EXPECT_EQ(m->bitrate, r.bitrate) << r.what;
  }
}

TEST_F(Mediainfo, FfprobeFailures) {
  struct Row {
    std::string what;
    std::string script;
    std::optional<std::string> error;  // the exact text, where it is fixed
  };
  // A value of the wrong JSON type in any known key, a wrong top-level shape, trailing text or no
  // output all fail with a nonempty message. Where the run itself fails, the message is exactly
  // what ffprobe wrote to standard error before exiting or being killed, and a run killed by a
  // signal with nothing written gives "".
  const Row rows[] = {
      {"a text where a number belongs", R"(echo '{"streams":[{"width":"320"}]}')", std::nullopt},
      {"a number where a text belongs, in a key never read", R"(echo '{"streams":[{"nb_frames":5}]}')", std::nullopt},
      {"a keyword key of the wrong type", R"(echo '{"streams":[{"disposition":{"default":"1"}}]}')", std::nullopt},
      {"a text for an integer", R"(echo '{"streams":[{"closed_captions":"0"}]}')", std::nullopt},
      {"a list where an object belongs", R"(echo '{"format":[]}')", std::nullopt},
      {"text after the object", R"(echo '{"format":{}} {}')", std::nullopt},
      {"junk", "echo 'Input #0, not json'", std::nullopt},
      {"nothing at all", "exit 0", std::nullopt},
      {"its own words", "echo boom >&2; echo '{}'; exit 1", "boom\n"},
      {"killed at the limit", "echo partial >&2; exec sleep 30", "partial\n"},
      {"killed by a signal", "kill -9 $$", ""},
  };
  short_limits();
  for (const auto& r : rows) {
    use_programs("ffmpeg", true, stand_in(dir, "ffprobe", r.script), true);
    auto m = ff::Mediainfo("/any/file.mkv");
    ASSERT_FALSE(m) << r.what;
    if (r.error) {
      EXPECT_EQ(m.error().msg, *r.error) << r.what;
    } else {
      EXPECT_NE(m.error().msg, "") << r.what;
    }
  }
  // The program given cannot start: still ffprobe's (empty) words.
  use_programs("ffmpeg", true, dir.join("no-such-ffprobe"), true);
  auto missing = ff::Mediainfo("/any/file.mkv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "");
}

// What ffmpeg prints for a file with H.264 video, AAC sound and a subtitle stream.
const char* const kDescription = R"(Input #0, matroska,webm, from '/films/x.mkv':
  Metadata:
    ENCODER         : Lavf59.27.100
  Duration: 01:30:00.12, start: 0.000000, bitrate: 1536 kb/s
  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 23.98 fps, 23.98 tbr, 1k tbn (default)
  Stream #0:1(chi): Audio: aac (LC), 48000 Hz, stereo, fltp (default)
  Stream #0:2(chi): Subtitle: subrip (default)
At least one output file must be specified
)";

TEST_F(Mediainfo, FfmpegDescriptions) {
  struct Row {
    std::string what;
    std::string text;
    Expect want;
    std::string duration, bitrate;
  };
  const Row rows[] = {
      {"a whole description", kDescription, {"h264", "aac", "subrip (default)", 1920, 1080, 23.98}, "01:30:00.12", "1536 kb/s"},
      {"a codec without a blank", "Video:h264, 640x480, 25 fps,\n", {"h264", "", "", 640, 480, 25}, "", ""},
      {"a codec alone", "  Stream #0:0: Video: hevc, none\n", {"hevc", "", "", 0, 0, 0}, "", ""},
      {"a group without its leading blank", "Video:h264 (High), x\n", {"(High)", "", "", 0, 0, 0}, "", ""},
      {"a title that says Duration: comes first",
       "  Metadata:\n    title : Duration: fake, really\n  Duration: 00:00:01.00, start: 0, bitrate: N/A\n",
       {"", "", "", 0, 0, 0}, "fake", "N/A"},
      {"no comma after the codec", "Video: h264 (High)\n", {"", "", "", 0, 0, 0}, "", ""},
      {"absurd numbers", "Video: h264, 99999999999999999999x240, 1.2.3 fps, x\n", {"h264", "", "", 0, 240, 0}, "", ""},
      {"a frame rate beyond every double",
       "Video: h264, 1x1, " + std::string(400, '9') + " fps, x\n", {"h264", "", "", 1, 1, 0}, "", ""},
      {"a whole-thousand rate is written 90k", "Video: mjpeg, 640x360, 90k tbr, 90k tbn (attached pic)\n",
       {"mjpeg", "", "", 640, 360, 0}, "", ""},
      {"only standard error", "", {"", "", "", 0, 0, 0}, "00:00:05.00", ""},
  };
  for (const auto& r : rows) {
    dir.write("desc.txt", r.text);
    std::string script = "cat '" + dir.join("desc.txt") + "'; exit 1";
    // With no stdout text, the duration comes only from standard error, showing that stream is
    // read too.
    if (r.text.empty()) script = "echo 'Duration: 00:00:05.00, start' >&2; exit 1";
    use_programs(stand_in(dir, "ffmpeg", script), true, "ffprobe", false);
    auto m = ff::Mediainfo("/any/file.mkv");
    ASSERT_TRUE(m) << r.what << ": " << m.error().msg;
    expect_fields(*m, r.want, r.what);
    EXPECT_EQ(m->duration, r.duration) << r.what;
    EXPECT_EQ(m->bitrate, r.bitrate) << r.what;
  }
}

TEST_F(Mediainfo, FfmpegDescriptionFailures) {
  short_limits();
  // A run that prints nothing and a program that cannot start both give the fixed "not found".
  for (const std::string& program : {stand_in(dir, "quiet", "exit 1"), dir.join("missing-ffmpeg")}) {
    use_programs(program, true, "ffprobe", false);
    auto m = ff::Mediainfo("/any/file.mkv");
    ASSERT_FALSE(m) << program;
    EXPECT_EQ(m.error().msg, "not found");
  }
  // Killed at the limit: what came so far is the answer.
  use_programs(stand_in(dir, "slow", "echo '  Duration: 00:00:42.00, start: 0'; exec sleep 30"), true, "ffprobe", false);
  auto slow = ff::Mediainfo("/any/file.mkv");
  ASSERT_TRUE(slow) << slow.error().msg;
  EXPECT_EQ(slow->duration, "00:00:42.00");
  EXPECT_EQ(slow->DurationUnix(), 42);
}

TEST(MediainfoHelpers, DurationUnix) {
  struct Row {
    const char* text;
    int64_t want;
  };
  // Colon forms are hours, minutes and seconds. A field that is not a number counts as 0, so
  // "1:x:5" gives 3600 + 5 = 3605. More than three fields give 0. Fractions truncate toward zero
  // (-5.5 to -5). Non-finite values or values beyond int64 give 0. The last row's hour count times
  // 3600 wraps around int64.
  const Row rows[] = {
      {"00:01:02.50", 62}, {"62.9", 62}, {"1:02", 62}, {"x:01:02", 62}, {"N/A", 0}, {"", 0}, {"1:2:3:4", 0},
      {"20.025000", 20}, {"-5.5", -5}, {"1e300", 0}, {"inf", 0}, {"-Inf", 0}, {"NaN", 0}, {"1e400", 0},
      {"01:30:00.12", 5400}, {"+7", 7}, {"1:x:5", 3605}, {"100:00:00", 360000}, {"9.223372036854775807e18", 0},
      {"2562047788015216:00:00", static_cast<int64_t>(uint64_t{2562047788015216} * 3600)},  // wraps around
  };
  for (const auto& r : rows) EXPECT_EQ(ff::DurationUnix(r.text), r.want) << r.text;
}

TEST(MediainfoHelpers, BitRate) {
  struct Row {
    const char* text;
    int64_t want;
  };
  // "b/s" figures are divided by 1000 and truncated toward zero (1999 to 1, -1999 to -1). Exactly
  // one blank and a lower-case unit are required. Text after the unit is ignored, and an
  // overflowing figure gives 0.
  const Row rows[] = {
      {"1999 b/s", 1}, {"1536 kb/s", 1536}, {" b/s", 0}, {"1536", 0}, {"1.5 Mb/s", 0}, {"+5 kb/s", 5},
      {"-5 kb/s", -5}, {"-1999 b/s", -1}, {"272  kb/s", 0}, {"N/A", 0}, {"", 0}, {"272 kb/s extra", 272},
      {"99999999999999999999 kb/s", 0}, {"272 KB/s", 0},
  };
  for (const auto& r : rows) {
    ff::MediainfoResult m;
    m.bitrate = r.text;
    EXPECT_EQ(m.BitRate(), r.want) << r.text;
  }
}

TEST_F(Mediainfo, SecondToUnitTimeGivesWhatFfmpegTakes) {
  struct Row {
    double seconds;
    const char* want;
  };
  // The form is HH:MM:SS, with hours widening past 99. Whole seconds get no fraction, other values
  // get two rounded decimals even when they round to .00 (0.001). Rounding carries upward, so
  // 59.999 becomes 00:01:00.00. Negative, NaN, infinite and huge values give 00:00:00.
  const Row rows[] = {
      {3725, "01:02:05"},       {3725.5, "01:02:05.50"}, {5.25, "00:00:05.25"},   {0.5, "00:00:00.50"},
      {36000, "10:00:00"},      {360000, "100:00:00"},   {90.5, "00:01:30.50"},   {7200, "02:00:00"},
      {3600.5, "01:00:00.50"},  {9.5, "00:00:09.50"},    {9.994, "00:00:09.99"},  {59.995, "00:00:59.99"},
      {0.001, "00:00:00.00"},   {0, "00:00:00"},         {9.996, "00:00:10.00"},  {59.999, "00:01:00.00"},
      {3599.999, "01:00:00.00"}, {35999.999, "10:00:00.00"},
      // Positions that are no time start at the beginning.
      {-5.5, "00:00:00"}, {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
      {std::numeric_limits<double>::infinity(), "00:00:00"}, {1e300, "00:00:00"},
  };
  // The set drops the repeated forms, so ffmpeg runs once per distinct text.
  std::set<std::string> forms;
  for (const auto& r : rows) {
    const std::string t = ff::SecondToUnitTime(r.seconds);
    EXPECT_EQ(t, r.want) << r.seconds;
    forms.insert(t);
  }
  // ffmpeg refuses a form it cannot read (it answers that the -ss duration is invalid); a few
  // runs at a time, since each start of ffmpeg costs a good part of a second.
  std::vector<std::string> list(forms.begin(), forms.end());
  std::vector<int> status(list.size(), -1);
  std::vector<std::thread> runs;
  // Four threads: thread k takes indices k, k+4, k+8 and so on. Each writes only its own status
  // slots, so no lock is needed, and all are joined before the checks.
  for (size_t first = 0; first < 4; ++first) {
    runs.emplace_back([&, first] {
      for (size_t i = first; i < list.size(); i += 4)
        status[i] = testsupport::run({"ffmpeg", "-nostdin", "-v", "error", "-ss", list[i], "-i", media("a.mkv"), "-an",
                                      "-frames:v", "1", "-f", "null", "-"})
                        .status;
    });
  }
  for (auto& t : runs) t.join();
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(status[i], 0) << "ffmpeg -ss " << list[i];
}

TEST(MediainfoHelpers, CopyLists) {
  struct Row {
    const char* name;
    bool copy;
  };
  // Names match regardless of case, as in "H264" and "AAC".
  const Row video[] = {{"H264", true},  {"h264", true},  {"hevc", true},   {"av1", true},   {"mpeg2video", true},
                       {"flv1", true},  {"mjpeg", true}, {"vp8", true},    {"vp9", true},   {"mpeg4", false},
                       {"", false},     {"theora", false}, {"wmv3", false}};
  for (const auto& r : video) EXPECT_EQ(ff::Vcodec{r.name}.IsCopy(), r.copy) << r.name;
  const Row audio[] = {{"aac", true},   {"AAC", true},    {"wavpack", true}, {"adpcm_ima_wav", true},
                       {"mp4als", true}, {"ogg", true},   {"mp3", false},    {"opus", false},
                       {"vorbis", false}, {"pcm_s16le", false}, {"", false}};
  for (const auto& r : audio) EXPECT_EQ(ff::Acodec{r.name}.IsCopy(), r.copy) << r.name;
}

TEST(MediainfoHelpers, ArgFPSAndIsSubtitle) {
  struct Row {
    double fps;
    std::optional<int64_t> want;
  };
  // ArgFPS truncates to an integer and caps at 240, including infinity and 90000. Below 1,
  // negative and NaN rates give nothing.
  const Row rows[] = {
      {90000, 240}, {240.9, 240}, {1e300, 240}, {std::numeric_limits<double>::infinity(), 240}, {25, 25},
      {23.98, 23},  {1, 1},       {0.5, std::nullopt}, {0, std::nullopt}, {-25, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt}, {-std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& r : rows) {
    ff::MediainfoResult m;
    m.FPS = r.fps;
    EXPECT_EQ(m.ArgFPS(), r.want) << r.fps;
  }
  ff::MediainfoResult m;
  for (const auto& [text, want] : std::vector<std::pair<std::string, bool>>{
           {"subrip", true}, {"", false}, {" \t\n", false}, {"\u3000", false}, {" x ", true}}) {
    m.Subtitle = text;
    EXPECT_EQ(m.IsSubtitle(), want) << text;
  }
}

}  // namespace
