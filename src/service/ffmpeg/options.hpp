// The settings of one HLS run and the ffmpeg argument lists made from them: the first start
// of a session (which pre-writes the whole playlist) and every restart at a seek point.
// Segments are 3 s long everywhere: ffmpeg's -hls_time and key frames, the playlist, and
// the conversion between seek seconds and segment numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace service::ffmpeg {

inline constexpr int64_t kSegmentSeconds = 3;

// Segments cut at a copied stream's own key frames, where those do not fall on the 3-second
// grid: ffmpeg can cut a stream it copies only there. Segment i starts at starts[i] on the
// playlist's clock (the first at 0), and a run that begins with it seeks to seeks[i] (-ss,
// from the start of the file; just past the key frame, so the seek lands on it).
struct KeyFrameCuts {
  std::vector<double> starts;
  std::vector<double> seeks;
  double length = 0;  // of the whole playlist
};

// How a stream copy is cut, from its key frames (KeyFrames), the file's start and length:
// on the 3-second grid (a key frame at the start and at every multiple of 3 s after it)
// gives no cuts, the grid's playlist and command lines; otherwise one segment for each key
// frame's group of pictures. encode: the groups are too short to be segments (under a
// second on average) or the length is unknown; the picture is then encoded on the grid.
struct CutChoice {
  std::shared_ptr<const KeyFrameCuts> cuts;
  bool encode = false;
};
CutChoice ChooseCuts(const std::vector<double>& key_frames, double start, double length);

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
  // The length in seconds as probed (0: unknown); the grid playlist's last entry and the
  // number of segments come from it.
  double Length = 0;
  // Segments at the source's key frames (none: the 3-second grid).
  std::shared_ptr<const KeyFrameCuts> Cuts;
  // The audio stream to send ("0:a:1"), given where the file has several: the one the
  // codec choice was made on. With it the video is mapped too, the first one that is no
  // picture.
  std::string AudioMap;
  // The source is interlaced: an encoded picture is deinterlaced.
  bool Deinterlace = false;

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
  double Length = 0;
  std::shared_ptr<const KeyFrameCuts> Cuts;
  std::string AudioMap;
  bool Deinterlace = false;

  // The first start's list; with VOD it first writes <OutPATH>/index.m3u8.
  std::vector<std::string> Args() const;
  // The list for a pre-write that succeeded (or not): with it, "-hls_playlist_type vod" and
  // ffmpeg's own playlist at tmp.m3u8, so index.m3u8 stays the one clients read.
  std::vector<std::string> args(bool prewritten) const;

  TranscodesOption1 ToOption1() const;
};

// The pre-written playlist of a video of d seconds (d > 0), byte for byte: 3-second entries
// and the rest as the last one.
std::string m3u8Body(double d, int64_t start_number, bool fmp4);
// The playlist of segments cut at key frames: each entry its segment's true length.
std::string m3u8Cuts(const KeyFrameCuts& cuts, int64_t start_number);

// The segments of a session's settings: how many there are (-1: not known), where segment
// n starts on the playlist's clock, where a run that begins with it seeks to, and the
// segment that holds position t (within the known ones).
int64_t SegmentCount(const TranscodesOption1& o);
double SegmentStart(const TranscodesOption1& o, int64_t n);
double SegmentSeek(const TranscodesOption1& o, int64_t n);
int64_t SegmentAt(const TranscodesOption1& o, double t);

// Probes input and writes m3u8Body of its duration to <out>/index.m3u8 (0666). Fails with
// the probe's error, "not found duration" or the open error, before anything is written.
lib::Status createdM3U8(std::string_view input, std::string_view out, bool fmp4, int64_t start_number);

// Writes body as <out>/index.m3u8 (0666); only a failed open is reported.
lib::Status write_playlist(std::string_view out, const std::string& body);

// Seconds to the segment that holds them (the fraction cut off); 0 for what is no
// position, the largest number for what lies beyond.
int64_t SSToStarNumber(double ss);
double StarNumberToSS(int64_t n);

}  // namespace service::ffmpeg
