// Records of media probing and HLS transcoding sessions.
#pragma once

#include "models/record.hpp"
#include "models/search.hpp"

namespace models {

struct RequestTranscodesInfo {
  std::string mediapath;
};
MODELS_RECORD(RequestTranscodesInfo, (), (mediapath))

// The probed properties of a video; fps is a number here.
struct TranscodesInfo {
  std::string audioFormat;
  int64_t bitrate = 0;
  double fps = 0;
  int64_t height = 0;
  std::string videoFormat;
  int64_t width = 0;
};
MODELS_RECORD(TranscodesInfo, (), (audioFormat, bitrate, fps, height, videoFormat, width))

// Start of a session. fps is an integer here: "fps":29.97 does not decode. The values are
// checked where they become ffmpeg arguments, not here.
struct RequestTranscodes {
  std::optional<std::string> acodec;
  std::optional<int64_t> bitrate;
  std::optional<int64_t> fps;
  std::optional<int64_t> height;
  std::string mediapath;
  std::optional<double> startTimeTicks;
  std::optional<std::string> vcodec;
  std::optional<int64_t> width;
};
MODELS_RECORD(RequestTranscodes, (),
              (acodec, bitrate, fps, height, mediapath, startTimeTicks, vcodec, width))

// The new session; cmd is never filled.
struct TranscodesData {
  std::string cmd;
  List<Subtitle> subtitles;
  std::string uid;
  std::string url;
};
MODELS_RECORD(TranscodesData, (), (cmd, subtitles, uid, url))

// Restart of a session at a new position; a missing startTimeTicks reads as 0.
struct RequestTranscodesUpdate {
  std::optional<int64_t> bitrate;
  double startTimeTicks = 0;
};
MODELS_RECORD(RequestTranscodesUpdate, (), (bitrate, startTimeTicks))

#define MODELS_TRANSCODE_RECORDS(X) \
  X(RequestTranscodesInfo) X(TranscodesInfo) X(RequestTranscodes) X(TranscodesData) X(RequestTranscodesUpdate)

}  // namespace models
