#include "service/ffmpeg/options.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "service/ffmpeg/mediainfo.hpp"

namespace service::ffmpeg {
namespace {

using lib::text::itoa;
using lib::text::Join;

constexpr const char* kEveryKeyFrame = "0.001";

bool encodes(const std::string& vcodec) { return !vcodec.empty() && vcodec != "copy"; }

bool h264_encoder(const std::string& vcodec) {
  return vcodec.find("264") != std::string::npos && vcodec.find("rgb") == std::string::npos;
}

// The items before the output options, the same in both lists.
template <class O>
std::vector<std::string> input_and_codecs(const O& o) {
  std::vector<std::string> a;
  if (!o.Hwaccel.empty()) a.insert(a.end(), {"-hwaccel", o.Hwaccel, "-hwaccel_output_format", o.Hwaccel});
  if (!o.Decodecs.empty()) a.insert(a.end(), {"-c:v", o.Decodecs});
  if (o.SS > 0) a.insert(a.end(), {"-ss", SecondToUnitTime(o.SS)});
  if (o.T > 0) a.insert(a.end(), {"-t", itoa(o.T)});
  a.insert(a.end(), {"-i", o.InputPATH});
  if (!o.AudioMap.empty()) a.insert(a.end(), {"-map", "0:V:0?", "-map", o.AudioMap + "?"});
  if (!o.Vcodec.empty()) a.insert(a.end(), {"-c:v", o.Vcodec});
  // A copied sound starts at the key frame before a seek while an encoded picture starts at
  // the seek itself: where the picture is encoded, the sound is too, in every run alike.
  const std::string acodec = o.Acodec == "copy" && encodes(o.Vcodec) ? "aac" : o.Acodec;
  if (!acodec.empty()) {
    a.insert(a.end(), {"-c:a", acodec});
    if (acodec.find("aac") != std::string::npos) a.insert(a.end(), {"-ac", "2", "-b:a", "128k"});
  }
  if (o.Bitcodec > 0) a.insert(a.end(), {"-b:v", itoa(o.Bitcodec) + "k"});
  if (o.Threads > 0) a.insert(a.end(), {"-threads", itoa(o.Threads)});
  if (!o.S.empty()) a.insert(a.end(), {"-s", o.S});
  if (o.FPS > 0) a.insert(a.end(), {"-r", itoa(o.FPS)});
  // An encoded picture is one browsers decode: 8-bit 4:2:0 (H.264 encoders keep a 10-bit or
  // 4:4:4 source's format otherwise, which browsers do not play), and progressive. Frames a
  // hardware decoder leaves on its device take neither filter; its encoder chooses there.
  if (encodes(o.Vcodec) && o.Hwaccel.empty()) {
    if (h264_encoder(o.Vcodec)) a.insert(a.end(), {"-pix_fmt", "yuv420p"});
    if (o.Deinterlace) a.insert(a.end(), {"-vf", "yadif"});
  }
  return a;
}

// The segment length ffmpeg is given: the grid's, or for cuts at key frames one so short
// that every key frame ends a segment, the same in every run whatever its start.
template <class O>
std::string hls_time(const O& o) {
  return o.Cuts ? std::string(kEveryKeyFrame) : itoa(kSegmentSeconds);
}

// Every playlist entry exists from the start, so a player asks for the segment ffmpeg is
// writing, and a restart rewrites segments that players may be reading: each segment is
// written under a temporary name and renamed once whole, so that a segment's name never
// shows a part of it (nor the cut-off part a killed run leaves).
constexpr const char* kSegmentFlags = "temp_file";

std::string key_frames() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "expr:gte(t,n_forced*%d)", static_cast<int>(kSegmentSeconds));
  return buf;
}

// How far a key frame may lie from where the grid wants one.
constexpr double kTolerance = 0.05;

// A rest of the length this short after the last multiple of 3 s is no segment of its own:
// it is the sound running past the last picture, and ffmpeg writes no segment for it.
constexpr double kFold = 0.1;

// The entries of a grid playlist of d seconds: d / 3 rounded up (a rest under kFold
// counted with the last whole segment), at least one.
int64_t grid_count(double d) {
  if (!(d > 0)) return 1;
  const double n = std::ceil((d - kFold) / static_cast<double>(kSegmentSeconds));
  if (n >= 0x1p62) return int64_t{1} << 62;
  return std::max<int64_t>(1, static_cast<int64_t>(n));
}

std::string seconds_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%0.6f", v);
  return buf;
}

}  // namespace

std::vector<std::string> TranscodesOption::args(bool prewritten) const {
  std::vector<std::string> a = input_and_codecs(*this);
  if (prewritten) a.insert(a.end(), {"-hls_playlist_type", "vod"});
  a.insert(a.end(), {"-copyts", "-y", "-sn", "-f", "hls", "-force_key_frames", key_frames(), "-hls_time",
                     hls_time(*this), "-hls_list_size", "0", "-hls_flags", kSegmentFlags, "-start_number",
                     itoa(StartNumber), "-hls_segment_filename", Join(OutPATH, "%d.ts"),
                     Join(OutPATH, prewritten ? "tmp.m3u8" : "index.m3u8")});
  return a;
}

std::vector<std::string> TranscodesOption::Args() const {
  // A playlist that could not be written is no failure: ffmpeg's own is then the one read.
  // With the length known from the start's probe it is not probed again.
  bool prewritten = false;
  if (VOD) {
    if (Cuts) {
      prewritten = write_playlist(OutPATH, m3u8Cuts(*Cuts, StartNumber)).has_value();
    } else if (Length > 0) {
      prewritten = write_playlist(OutPATH, m3u8Body(Length, StartNumber, false)).has_value();
    } else {
      prewritten = createdM3U8(InputPATH, OutPATH, false, StartNumber).has_value();
    }
  }
  return args(prewritten);
}

std::vector<std::string> TranscodesOption1::Args() const {
  const std::string d = AbsPATH();
  std::vector<std::string> a = input_and_codecs(*this);
  a.insert(a.end(), {"-copyts", "-y", "-sn", "-f", "hls", "-hls_playlist_type", "vod", "-hls_time",
                     hls_time(*this), "-force_key_frames", key_frames(), "-hls_list_size", "0",
                     "-hls_flags", kSegmentFlags, "-start_number", itoa(StartNumber), "-hls_segment_filename",
                     Join(d, "%d.ts"),
                     Join(d, "tmp.m3u8")});
  return a;
}

std::string TranscodesOption1::AbsPATH() const { return Join(OutPATH, UID); }

TranscodesOption1 TranscodesOption::ToOption1() const {
  return TranscodesOption1{
      .UID = UID,
      .InputPATH = InputPATH,
      .OutPATH = OutPATH,
      .Hwaccel = Hwaccel,
      .Threads = Threads,
      .Decodecs = Decodecs,
      .Vcodec = Vcodec,
      .Acodec = Acodec,
      .Bitcodec = Bitcodec,
      .S = S,
      .Aspect = Aspect,
      .SS = SS,
      .T = T,
      .StartNumber = StartNumber,
      .FPS = FPS,
      .Duration = Duration,
      .Length = Length,
      .Cuts = Cuts,
      .AudioMap = AudioMap,
      .Deinterlace = Deinterlace,
  };
}

std::string m3u8Body(double d, int64_t start_number, bool fmp4) {
  std::string s = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\t\n#EXT-X-VERSION:3\n";
  s += "#EXT-X-TARGETDURATION:" + itoa(kSegmentSeconds) + "\n";
  s += "#EXT-X-MEDIA-SEQUENCE:" + itoa(start_number) + "\n";
  if (fmp4) s += "#EXT-X-MAP:URI=\"init.mp4\"\n";
  // Whole segments while time is left after them, then the rest (1 to 3 s) as the last.
  const int64_t count = grid_count(d);
  for (int64_t i = 0; i < count; ++i) {
    const double x = i + 1 < count ? static_cast<double>(kSegmentSeconds) : d - static_cast<double>(i * kSegmentSeconds);
    s += "#EXTINF:" + seconds_text(x) + ",\n" + itoa(i) + ".ts\n";
  }
  s += "#EXT-X-ENDLIST";
  return s;
}

std::string m3u8Cuts(const KeyFrameCuts& cuts, int64_t start_number) {
  const size_t n = cuts.starts.size();
  auto length = [&](size_t i) { return (i + 1 < n ? cuts.starts[i + 1] : cuts.length) - cuts.starts[i]; };
  double longest = 0;
  for (size_t i = 0; i < n; ++i) longest = std::max(longest, length(i));
  std::string s = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\t\n#EXT-X-VERSION:3\n";
  // Every entry rounded to whole seconds stays within the target duration.
  s += "#EXT-X-TARGETDURATION:" + itoa(static_cast<int64_t>(std::llround(std::max(longest, 1.0)))) + "\n";
  s += "#EXT-X-MEDIA-SEQUENCE:" + itoa(start_number) + "\n";
  for (size_t i = 0; i < n; ++i) s += "#EXTINF:" + seconds_text(length(i)) + ",\n" + itoa(static_cast<int64_t>(i)) + ".ts\n";
  s += "#EXT-X-ENDLIST";
  return s;
}

lib::Status createdM3U8(std::string_view input, std::string_view out, bool fmp4, int64_t start_number) {
  const MediainfoResult info = TRY(Mediainfo(input));
  const int64_t d = info.DurationUnix();
  if (d <= 0) return lib::fail("not found duration", lib::ErrKind::NotFound);
  return write_playlist(out, m3u8Body(static_cast<double>(d), start_number, fmp4));
}

lib::Status write_playlist(std::string_view out, const std::string& body) {
  const std::string path = Join(out, "index.m3u8");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return lib::fail(lib::sys_error("open", path, errno));
  // A short or failed write leaves a shorter playlist; it is not reported.
  size_t done = 0;
  while (done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return {};
}

int64_t SSToStarNumber(double ss) {
  if (!(ss > 0)) return 0;
  const double n = ss / static_cast<double>(kSegmentSeconds);
  if (n >= 0x1p63) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(n);
}

double StarNumberToSS(int64_t n) { return static_cast<double>(n) * static_cast<double>(kSegmentSeconds); }

CutChoice ChooseCuts(const std::vector<double>& key_frames, double start, double length) {
  CutChoice c;
  if (!(length > 0)) {
    c.encode = true;
    return c;
  }
  const double end = start + length;
  std::vector<double> keys;
  for (double k : key_frames) {
    if (k < start - kTolerance || k >= end) continue;
    if (!keys.empty() && k - keys.back() < 0.0005) continue;
    keys.push_back(k);
  }
  if (keys.empty() || static_cast<double>(keys.size()) > length) {
    c.encode = true;
    return c;
  }
  // On the grid: ffmpeg cuts at the first key frame at or after each multiple of 3 s from
  // the first one, and a restart's seek to 3n s lands on the key frame there.
  bool grid = std::abs(keys.front() - start) <= kTolerance;
  size_t at = 0;
  for (int64_t n = 1; grid && static_cast<double>(n * kSegmentSeconds) < length - kTolerance; ++n) {
    const double want = start + static_cast<double>(n * kSegmentSeconds);
    while (at < keys.size() && keys[at] < want - 0.001) ++at;
    grid = at < keys.size() && keys[at] <= want + kTolerance;
  }
  if (grid) return c;
  auto cuts = std::make_shared<KeyFrameCuts>();
  const double origin = keys.front();
  for (size_t i = 0; i < keys.size(); ++i) {
    cuts->starts.push_back(keys[i] - origin);
    // Rounded up to the hundredth that ffmpeg's -ss takes: at or just past the key frame.
    cuts->seeks.push_back(i == 0 ? 0 : std::ceil((keys[i] - start) * 100 - 1e-6) / 100);
  }
  cuts->length = end - origin;
  c.cuts = std::move(cuts);
  return c;
}

int64_t SegmentCount(const TranscodesOption1& o) {
  if (o.Cuts) return static_cast<int64_t>(o.Cuts->starts.size());
  if (o.Length > 0) return grid_count(o.Length);
  if (o.Duration > 0) return grid_count(static_cast<double>(o.Duration));
  return -1;
}

double SegmentStart(const TranscodesOption1& o, int64_t n) {
  if (o.Cuts && n >= 0 && n < static_cast<int64_t>(o.Cuts->starts.size())) return o.Cuts->starts[n];
  return StarNumberToSS(n);
}

double SegmentSeek(const TranscodesOption1& o, int64_t n) {
  if (o.Cuts && n >= 0 && n < static_cast<int64_t>(o.Cuts->seeks.size())) return o.Cuts->seeks[n];
  return StarNumberToSS(n);
}

int64_t SegmentAt(const TranscodesOption1& o, double t) {
  int64_t n = 0;
  if (o.Cuts) {
    const auto& s = o.Cuts->starts;
    n = std::max<int64_t>(0, (std::upper_bound(s.begin(), s.end(), t) - s.begin()) - 1);
  } else {
    n = SSToStarNumber(t);
  }
  const int64_t count = SegmentCount(o);
  return count > 0 ? std::min(n, count - 1) : n;
}

}  // namespace service::ffmpeg
