#include "service/ffmpeg/options.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "service/ffmpeg/mediainfo.hpp"

namespace service::ffmpeg {
namespace {

using lib::text::itoa;
using lib::text::Join;

// The items before the output options, the same in both lists.
template <class O>
std::vector<std::string> input_and_codecs(const O& o) {
  std::vector<std::string> a;
  if (!o.Hwaccel.empty()) a.insert(a.end(), {"-hwaccel", o.Hwaccel, "-hwaccel_output_format", o.Hwaccel});
  if (!o.Decodecs.empty()) a.insert(a.end(), {"-c:v", o.Decodecs});
  if (o.SS > 0) a.insert(a.end(), {"-ss", SecondToUnitTime(o.SS)});
  if (o.T > 0) a.insert(a.end(), {"-t", itoa(o.T)});
  a.insert(a.end(), {"-i", o.InputPATH});
  if (!o.Vcodec.empty()) a.insert(a.end(), {"-c:v", o.Vcodec});
  if (!o.Acodec.empty()) {
    a.insert(a.end(), {"-c:a", o.Acodec});
    if (o.Acodec.find("aac") != std::string::npos) a.insert(a.end(), {"-ac", "2", "-b:a", "128k"});
  }
  if (o.Bitcodec > 0) a.insert(a.end(), {"-b:v", itoa(o.Bitcodec) + "k"});
  if (o.Threads > 0) a.insert(a.end(), {"-threads", itoa(o.Threads)});
  if (!o.S.empty()) a.insert(a.end(), {"-s", o.S});
  if (o.FPS > 0) a.insert(a.end(), {"-r", itoa(o.FPS)});
  return a;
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
                     itoa(kSegmentSeconds), "-hls_list_size", "0", "-hls_flags", kSegmentFlags, "-start_number",
                     itoa(StartNumber), "-hls_segment_filename", Join(OutPATH, "%d.ts"),
                     Join(OutPATH, prewritten ? "tmp.m3u8" : "index.m3u8")});
  return a;
}

std::vector<std::string> TranscodesOption::Args() const {
  // A playlist that could not be written is no failure: ffmpeg's own is then the one read.
  const bool prewritten = VOD && createdM3U8(InputPATH, OutPATH, false, StartNumber).has_value();
  return args(prewritten);
}

std::vector<std::string> TranscodesOption1::Args() const {
  const std::string d = AbsPATH();
  std::vector<std::string> a = input_and_codecs(*this);
  a.insert(a.end(), {"-copyts", "-y", "-sn", "-f", "hls", "-hls_playlist_type", "vod", "-hls_time",
                     itoa(kSegmentSeconds), "-force_key_frames", key_frames(), "-hls_list_size", "0",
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
  };
}

std::string m3u8Body(int64_t d, int64_t start_number, bool fmp4) {
  std::string s = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\t\n#EXT-X-VERSION:3\n";
  s += "#EXT-X-TARGETDURATION:" + itoa(kSegmentSeconds) + "\n";
  s += "#EXT-X-MEDIA-SEQUENCE:" + itoa(start_number) + "\n";
  if (fmp4) s += "#EXT-X-MAP:URI=\"init.mp4\"\n";
  // Whole segments while time is left after them, then the rest (1 to 3 s) as the last.
  int64_t x = d;
  for (int64_t i = 0;; ++i) {
    x -= kSegmentSeconds;
    if (x > 0) {
      s += "#EXTINF:" + seconds_text(static_cast<double>(kSegmentSeconds)) + ",\n" + itoa(i) + ".ts\n";
      continue;
    }
    s += "#EXTINF:" + seconds_text(static_cast<double>(x + kSegmentSeconds)) + ",\n" + itoa(i) + ".ts\n";
    break;
  }
  s += "#EXT-X-ENDLIST";
  return s;
}

lib::Status createdM3U8(std::string_view input, std::string_view out, bool fmp4, int64_t start_number) {
  const MediainfoResult info = TRY(Mediainfo(input));
  const int64_t d = info.DurationUnix();
  if (d <= 0) return lib::fail("not found duration", lib::ErrKind::NotFound);
  const std::string path = Join(out, "index.m3u8");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return lib::fail(lib::sys_error("open", path, errno));
  const std::string body = m3u8Body(d, start_number, fmp4);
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

}  // namespace service::ffmpeg
