#include "service/ffmpeg/mediainfo.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>

#include "lib/json/codec.hpp"
#include "lib/proc/proc.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/file/file.hpp"
#include "service/ffmpeg/ffprobe.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/storage/settings.hpp"

namespace service::ffmpeg {
namespace {

using lib::text::Split;
using lib::text::TrimSpace;

bool isContains(std::string_view name, std::initializer_list<std::string_view> items) {
  const std::string lower = lib::text::to_lower_ascii_folding(name);
  for (auto item : items)
    if (lower.find(item) != std::string::npos) return true;
  return false;
}

// A double that fits int64 once its fraction is cut off; false for NaN, the infinities and
// anything beyond the range, whose conversion would be undefined.
bool fits_int64(double v) { return v >= -0x1p63 && v < 0x1p63; }

// The fraction-less value of a number text, 0 when it does not parse or does not fit.
int64_t whole_seconds(std::string_view text) {
  auto v = lib::text::ParseFloat(text);
  if (!v || !fits_int64(*v)) return 0;
  return static_cast<int64_t>(*v);
}

int64_t int_or_zero(std::string_view text) {
  auto v = lib::text::Atoi(text);
  return v ? *v : 0;
}

std::string two_digits(int64_t v) {
  std::string s = lib::text::itoa(v);
  return v < 10 ? "0" + s : s;
}

// ---- the ffprobe road ----------------------------------------------------------------

lib::Result<MediainfoResult> probe_json(const std::string& ffprobe, std::string_view path) {
  lib::proc::RunOptions o;
  o.out.capture = true;
  o.err.capture = true;
  o.timeout = limits().probe;
  auto run = lib::proc::run(
      {ffprobe, "-show_format", "-show_streams", "-v", "quiet", "-of", "csv='p=0'", "-of", "json", "-i",
       std::string(path)},
      o);
  // ffprobe's own words are the error, even when it said nothing (a failed start, the kill,
  // and with -v quiet nearly every failure).
  if (!run) return lib::fail(lib::Error(""));
  if (!run->success()) return lib::fail(lib::Error(run->err));
  return parse_probe(run->out);
}

// ---- the ffmpeg road -----------------------------------------------------------------

// The description's patterns, compiled once. Latin-1, so that a byte of a title in another
// encoding still counts as one character that [^,] matches, rather than stopping the match.
struct Patterns {
  static RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }
  RE2 duration{R"(Duration:([^,]+),)", options()};
  RE2 bitrate{R"(bitrate:([^\n]+))", options()};
  RE2 video{R"(Video:([^,]+),)", options()};
  RE2 audio{R"(Audio:([^,]+),)", options()};
  RE2 subtitle{R"(Subtitle:([^\n]+))", options()};
  RE2 size{R"(, (\d{1,}x\d{1,}),{0,1})", options()};
  RE2 fps{R"(,\s+([0-9\.]+)\s+fps,)", options()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The first group of the first match in the whole text.
std::optional<std::string> first_group(const RE2& re, std::string_view text) {
  std::string group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &group)) return std::nullopt;
  return group;
}

// " h264 (High) (avc1 / 0x31637661)" gives "h264": the piece after the first single blank.
std::string codec_word(std::string_view group) {
  const auto pieces = Split(group, " ");
  return std::string(TrimSpace(pieces.size() >= 2 ? std::string_view(pieces[1]) : group));
}

}  // namespace

MediainfoResult parse_description(std::string_view text) {
  const Patterns& p = patterns();
  MediainfoResult m;
  if (auto g = first_group(p.duration, text)) m.duration = TrimSpace(*g);
  if (auto g = first_group(p.bitrate, text)) m.bitrate = TrimSpace(*g);
  if (auto g = first_group(p.video, text)) m.Video.name = codec_word(*g);
  if (auto g = first_group(p.audio, text)) m.Audio.name = codec_word(*g);
  if (auto g = first_group(p.subtitle, text)) m.Subtitle = TrimSpace(*g);
  if (auto g = first_group(p.size, text)) {
    const auto wh = Split(TrimSpace(*g), "x");
    if (wh.size() == 2) {
      if (auto w = lib::text::Atoi(wh[0])) m.Width = *w;
      if (auto h = lib::text::Atoi(wh[1])) m.Height = *h;
    }
  }
  if (auto g = first_group(p.fps, text)) {
    const std::string_view t = TrimSpace(*g);
    if (auto v = lib::text::ParseFloat(t); !t.empty() && v) m.FPS = *v;
  }
  return m;
}

namespace {

lib::Result<MediainfoResult> describe(const std::string& ffmpeg, std::string_view path) {
  lib::proc::RunOptions o;
  o.out.capture = true;
  o.merge_err = true;
  o.timeout = limits().describe;
  // ffmpeg exits 1 here (no output is named); what it printed is all that counts, also
  // when it was killed at the limit.
  auto run = lib::proc::run({ffmpeg, "-i", std::string(path), "-hide_banner"}, o);
  if (!run || run->out.empty()) return lib::fail("not found", lib::ErrKind::NotFound);
  return parse_description(run->out);
}

}  // namespace

lib::Result<MediainfoResult> parse_probe(std::string_view json) {
  FormatResult doc;
  TRY(lib::json::from_json(json, doc));

  MediainfoResult m;
  m.bitrate = doc.format.bit_rate + " b/s";
  m.duration = doc.format.duration;
  // A later stream of a kind overwrites an earlier one: the last video stream decides.
  if (auto v = lib::text::ParseFloat(doc.format.start_time); v && std::isfinite(*v)) m.Start = *v;
  if (auto v = lib::text::ParseFloat(doc.format.duration); v && std::isfinite(*v) && *v > 0) m.Length = *v;
  for (const auto& s : doc.streams) {
    if (s.codec_type == "audio") {
      m.Audio.name = s.codec_name;
      m.AudioStream = m.AudioStreams++;
    } else if (s.codec_type == "video") {
      m.Video.name = s.codec_name;
      m.PixFmt = s.pix_fmt;
      m.FieldOrder = s.field_order;
      m.Width = s.width;
      m.Height = s.height;
      const auto rate = Split(s.r_frame_rate, "/");
      if (rate.size() == 2) {
        auto a = lib::text::Atoi(rate[0]);
        auto b = lib::text::Atoi(rate[1]);
        if (a && b && *b != 0) m.FPS = std::round(static_cast<double>(*a) / static_cast<double>(*b));
      }
    } else if (s.codec_type == "subtitle") {
      m.Subtitle = s.codec_name;
    }
  }
  return m;
}

bool Vcodec::IsCopy() const { return isContains(name, {"h264", "hevc", "av1", "mpeg2", "mjpeg", "vp8", "vp9", "flv"}); }

bool Acodec::IsCopy() const { return isContains(name, {"aac", "mp4", "ogg", "wav"}); }

int64_t MediainfoResult::BitRate() const {
  const auto pieces = Split(bitrate, " ");
  if (pieces.size() < 2) return 0;
  auto n = lib::text::ParseInt(pieces[0]);
  if (!n) return 0;
  if (pieces[1] == "b/s") return *n / 1000;
  if (pieces[1] == "kb/s") return *n;
  return 0;
}

int64_t MediainfoResult::DurationUnix() const { return ffmpeg::DurationUnix(duration); }

bool MediainfoResult::IsSubtitle() const { return !TrimSpace(Subtitle).empty(); }

std::optional<int64_t> MediainfoResult::ArgFPS() const {
  // Decided in doubles, so that NaN or a rate of 1e300 never meets an integer conversion;
  // a cover picture's 90000 would make ffmpeg write that many frames a second.
  if (!(FPS >= 1)) return std::nullopt;
  if (FPS > 240) return 240;
  return static_cast<int64_t>(FPS);
}

bool MediainfoResult::Interlaced() const {
  return !FieldOrder.empty() && FieldOrder != "progressive" && FieldOrder != "unknown";
}

bool MediainfoResult::PlainH264() const { return PixFmt.empty() || PixFmt == "yuv420p" || PixFmt == "yuvj420p"; }

lib::Result<std::vector<double>> KeyFrames(std::string_view abs_path, std::stop_token stop,
                                           const KeyFrameProgress& progress) {
  // A library may link anywhere: ffprobe never reads the server's own folders for it.
  if (pkgs::file::InServerFolders(std::string(abs_path))) return lib::fail("not found", lib::ErrKind::NotFound);
  const auto settings = storage::Ffmpeg();
  if (!settings->FfprobeOK) return lib::fail("not found ffprobe", lib::ErrKind::NotFound);
  std::vector<double> out;
  double seen = -std::numeric_limits<double>::infinity();
  std::string partial;  // a line cut by the end of a chunk
  auto take_line = [&](std::string_view line) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return;
    auto t = lib::text::ParseFloat(line.substr(0, comma));
    if (!t || !std::isfinite(*t)) return;
    seen = std::max(seen, *t);
    if (line.substr(comma + 1).find('K') != std::string_view::npos) out.push_back(*t);
  };
  lib::proc::RunOptions o;
  o.out.on_chunk = [&](std::string_view chunk) {
    for (;;) {
      const size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        partial.append(chunk);
        break;
      }
      if (partial.empty()) {
        take_line(chunk.substr(0, nl));
      } else {
        partial.append(chunk.substr(0, nl));
        take_line(partial);
        partial.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    if (progress && !out.empty()) progress(out, seen);
  };
  o.out.chunk_size = 16 << 10;
  o.err.capture = true;
  o.timeout = limits().key_frames;
  o.stop = std::move(stop);
  // Packets only: nothing is decoded, and the other streams are skipped. The lines come in
  // file order as the packets are read, so the first ones are there long before the last.
  auto run = lib::proc::run({settings->FfprobePath, "-v", "error", "-select_streams", "V:0", "-show_entries",
                             "packet=pts_time,flags", "-of", "csv=p=0", "-i", std::string(abs_path)},
                            o);
  if (!run) return lib::fail(run.error());
  if (!run->success()) return lib::fail(lib::Error(run->err));
  if (!partial.empty()) take_line(partial);
  // Presentation order, which is file order but for streams that store frames out of it.
  std::sort(out.begin(), out.end());
  if (out.empty()) return lib::fail("not found key frames", lib::ErrKind::NotFound);
  return out;
}

lib::Result<MediainfoResult> Mediainfo(std::string_view abs_path) {
  // A library may link anywhere: ffmpeg never reads the server's own folders for it.
  if (pkgs::file::InServerFolders(std::string(abs_path))) return lib::fail("not found", lib::ErrKind::NotFound);
  const auto settings = storage::Ffmpeg();
  if (settings->FfprobeOK) return probe_json(settings->FfprobePath, abs_path);
  if (settings->FfmpegOK) return describe(settings->FfmpegPath, abs_path);
  return lib::fail("not found mediainfo", lib::ErrKind::NotFound);
}

int64_t DurationUnix(std::string_view text) {
  const auto pieces = Split(text, ":");
  // Summed without signed overflow: a sum beyond int64 wraps around.
  uint64_t total = 0;
  switch (pieces.size()) {
    case 1:
      total = static_cast<uint64_t>(whole_seconds(pieces[0]));
      break;
    case 2:
      total = static_cast<uint64_t>(int_or_zero(pieces[0])) * 60 + static_cast<uint64_t>(whole_seconds(pieces[1]));
      break;
    case 3:
      total = static_cast<uint64_t>(int_or_zero(pieces[0])) * 3600 +
              static_cast<uint64_t>(int_or_zero(pieces[1])) * 60 + static_cast<uint64_t>(whole_seconds(pieces[2]));
      break;
    default:
      return 0;
  }
  return static_cast<int64_t>(total);
}

std::string SecondToUnitTime(double seconds) {
  // A position that is no number, lies before the start or beyond int64 starts at 0.
  if (!fits_int64(seconds) || seconds < 0) seconds = 0;
  double whole = 0;
  const double f = std::modf(seconds, &whole);
  const auto w = static_cast<int64_t>(whole);
  int64_t h = w / 3600;
  const int64_t r = w % 3600;
  int64_t m = 0, s = 0;
  if (r > 0) {
    m = r / 60;
    s = r % 60;
  }
  if (f == 0) return two_digits(h) + ":" + two_digits(m) + ":" + two_digits(s);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(s) + f);
  std::string sec = buf;
  // Rounding may reach a whole minute: 59.999 is "60.00", which ffmpeg refuses.
  if (sec == "60.00") {
    sec = "00.00";
    if (++m == 60) {
      m = 0;
      ++h;
    }
  } else if (sec.size() > 1 && sec[1] == '.') {
    sec = "0" + sec;
  }
  return two_digits(h) + ":" + two_digits(m) + ":" + sec;
}

}  // namespace service::ffmpeg
