// Media information: what ffprobe (or, without it, ffmpeg's description of the input) says
// about one file, and the helpers that turn its texts into numbers and ffmpeg arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace service::ffmpeg {

// A video codec name as the probe gives it.
struct Vcodec {
  std::string name;

  const std::string& String() const { return name; }
  // Whether HLS output can take the stream as it is.
  bool IsCopy() const;
  bool operator==(const Vcodec&) const = default;
};

// An audio codec name as the probe gives it.
struct Acodec {
  std::string name;

  const std::string& String() const { return name; }
  bool IsCopy() const;
  bool operator==(const Acodec&) const = default;
};

struct MediainfoResult {
  std::string duration;  // "20.025000" (ffprobe) or "00:00:20.03" (ffmpeg)
  std::string bitrate;   // "272127 b/s" (ffprobe) or "272 kb/s" (ffmpeg)
  Acodec Audio;
  Vcodec Video;
  std::string Subtitle;
  int64_t Width = 0;
  int64_t Height = 0;
  double FPS = 0;  // as probed: a cover picture stored as a video stream says 90000
  // What the HLS runs need beyond the record's own fields (ffprobe only; the description
  // leaves them unset): the picture's pixel format and field order, the audio stream the
  // codec above was read from (its place among the audio streams, -1 for none) and how
  // many there are, and the format's start and length in seconds.
  std::string PixFmt;
  std::string FieldOrder;
  int AudioStream = -1;
  int AudioStreams = 0;
  double Start = 0;
  double Length = 0;

  // Kilobits per second; 0 when the text is not a number and a known unit.
  int64_t BitRate() const;
  // Whole seconds of duration.
  int64_t DurationUnix() const;
  bool IsSubtitle() const;
  // The frame rate to hand to ffmpeg's -r: absent below 1 (or unknown), at most 240, the
  // fraction cut off.
  std::optional<int64_t> ArgFPS() const;
  // Whether the picture is stored as fields (a field order other than progressive).
  bool Interlaced() const;
  // Whether browsers decode the picture as H.264 as it is: 8-bit 4:2:0 (an unknown pixel
  // format counts as such).
  bool PlainH264() const;
};

// The key frames of the first video stream that is not a picture, as time stamps in
// seconds, in file order; read once from the packets' flags. Fails with ffprobe's error,
// "not found ffprobe", or "not found key frames" when there are none. A stop request ends
// the read (an error).
// progress, when given, is called as the read goes on with the key frames so far (in file
// order) and the latest packet time seen, on the reading thread.
using KeyFrameProgress = std::function<void(const std::vector<double>& keys, double seen)>;
lib::Result<std::vector<double>> KeyFrames(std::string_view abs_path, std::stop_token stop = {},
                                           const KeyFrameProgress& progress = {});

// Probes the file at the absolute path. With ffprobe usable its answer is final (its error
// is ffprobe's standard error text, usually empty); otherwise ffmpeg's description of the
// input; with neither, "not found mediainfo".
lib::Result<MediainfoResult> Mediainfo(std::string_view abs_path);

// The two roads' readers, apart from running the programs: ffprobe's JSON answer (a text
// that does not decode gives the decoder's error), and ffmpeg's description of its input,
// of which whatever matches is taken.
lib::Result<MediainfoResult> parse_probe(std::string_view json);
MediainfoResult parse_description(std::string_view text);

// Whole seconds of "S.F", "M:S.F" or "H:M:S.F"; a part that does not parse counts 0, any
// other shape gives 0.
int64_t DurationUnix(std::string_view text);

// The time position that ffmpeg's -ss takes: "01:02:05", or "01:02:05.50" with a fraction
// (two decimals, rounded, 59.999 carried into the next minute).
std::string SecondToUnitTime(double seconds);

}  // namespace service::ffmpeg
