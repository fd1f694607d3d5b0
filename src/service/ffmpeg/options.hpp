// The settings of one HLS run and the ffmpeg argument lists made from them: the first start
// of a session (which pre-writes the whole playlist) and every restart at a seek point.
// Segments are 3 s long everywhere: ffmpeg's -hls_time and key frames, the playlist, and
// the conversion between seek seconds and segment numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace service::ffmpeg {

inline constexpr int64_t kSegmentSeconds = 3;

// The restart settings, kept in the session for the next restart. For Hwaccel, Threads,
// Decodecs, Vcodec, Acodec, Bitcodec, S, SS, T and FPS an empty text or a number of 0 or
// less leaves the item out.
struct TranscodesOption1 {
  std::string UID;        // left empty by the API
  std::string InputPATH;  // absolute path of the video
  std::string OutPATH;    // the session's folder
  std::string Hwaccel;
  int64_t Threads = 0;
  std::string Decodecs;  // a decoder named before the input
  std::string Vcodec;    // "copy" passes the stream through
  std::string Acodec;
  int64_t Bitcodec = 0;  // kb/s
  std::string S;         // "WxH"
  std::string Aspect;    // read by no argument list
  double SS = 0;         // start position in seconds
  int64_t T = 0;         // length to transcode in seconds
  int64_t StartNumber = 0;
  int64_t FPS = 0;
  // The whole seconds of the video as probed at the start (0: unknown). No argument reads
  // it: seek positions are brought within it before they become arguments.
  int64_t Duration = 0;

  // The restart's list; it writes no playlist.
  std::vector<std::string> Args() const;
  // OutPATH joined with UID: the folder a restart writes into.
  std::string AbsPATH() const;
};

// The settings of a session's first start.
struct TranscodesOption {
  std::string UID;
  std::string InputPATH;
  std::string OutPATH;
  std::string Hwaccel;
  int64_t Threads = 0;
  std::string Decodecs;
  std::string Vcodec;
  std::string Acodec;
  int64_t Bitcodec = 0;
  std::string S;
  std::string Aspect;
  double SS = 0;
  int64_t T = 0;
  int64_t FPS = 0;
  std::string HlsSegmentType;  // read by no argument list
  bool VOD = false;            // pre-write the complete playlist first
  int64_t StartNumber = 0;
  int64_t Duration = 0;  // as in TranscodesOption1

  // The first start's list; with VOD it first writes <OutPATH>/index.m3u8.
  std::vector<std::string> Args() const;
  // The list for a pre-write that succeeded (or not): with it, "-hls_playlist_type vod" and
  // ffmpeg's own playlist at tmp.m3u8, so index.m3u8 stays the one clients read.
  std::vector<std::string> args(bool prewritten) const;

  TranscodesOption1 ToOption1() const;
};

// The pre-written playlist of a video of d whole seconds (d > 0), byte for byte.
std::string m3u8Body(int64_t d, int64_t start_number, bool fmp4);

// Probes input and writes m3u8Body of its duration to <out>/index.m3u8 (0666). Fails with
// the probe's error, "not found duration" or the open error, before anything is written.
lib::Status createdM3U8(std::string_view input, std::string_view out, bool fmp4, int64_t start_number);

// Seconds to the segment that holds them (the fraction cut off); 0 for what is no
// position, the largest number for what lies beyond.
int64_t SSToStarNumber(double ss);
double StarNumberToSS(int64_t n);

}  // namespace service::ffmpeg
