// The pieces of the transcoding routes that tests reach directly: the settings of a new
// session from the probe, the request and the encoding settings, the bounds that request
// values meet before they become ffmpeg arguments, and the wait for a missing segment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "models/transcode.hpp"
#include "pkgs/file/file.hpp"
#include "service/ffmpeg/contexts.hpp"
#include "service/ffmpeg/mediainfo.hpp"
#include "service/ffmpeg/options.hpp"
#include "service/storage/settings.hpp"

namespace server::api {

// Bounds of the values that reach ffmpeg's command line.
inline constexpr int64_t kMinSide = 16, kMaxSide = 7680;
inline constexpr int64_t kMaxFPS = 240;
inline constexpr int64_t kMaxBitrate = 200000;  // kb/s
// The seek bound of a video whose length is not known.
inline constexpr double kUnknownDuration = 1e9;
// A start refused because the server holds as many sessions as it may.
inline constexpr std::string_view kServerBusy = "服务器同时转码的视频已达上限，请先关闭其他正在播放的视频，稍后再试";

// A codec name a request may give: a letter or digit, then up to 63 of letters, digits and
// "_.-", so that it can never read as an option of ffmpeg.
bool valid_codec_name(std::string_view name);

// A seek position within [0, duration] (the unknown bound when duration is 0).
double clamp_seek(double seconds, int64_t duration);

// The settings of a first start of input, each step overriding the earlier ones: defaults
// (VOD, segment 0), the probe (when it worked), the request, the encoding settings, the
// request's codecs. A codec name that could be an option answers "转码失败".
lib::Result<service::ffmpeg::TranscodesOption> transcode_settings(
    std::string_view input, const std::optional<service::ffmpeg::MediainfoResult>& probe,
    const models::RequestTranscodes& req, const service::storage::FfmpegSettings& enc);

// How a missing segment is waited for: that many looks, a second apart.
struct SegmentWait {
  int tries = 10;
  pkgs::file::Sleeper sleep;  // none: a real sleep
};
void SetSegmentWait(SegmentWait w);

// Before a session file is served: for a segment "<n>.ts" (n >= 0) that does not exist
// while the session is registered, waits for it and, still missing, restarts the session
// at that segment. Under the session's keyed lock.
void TranscodesBasicDownloadUpdate(const std::string& uid, std::string_view filename, const std::string& path);

// Restarts uid's session from its stored settings at the given position: the old run is
// cancelled first. A failure is printed on standard output and returned.
lib::Status updateTranscodesConfig(const std::shared_ptr<service::ffmpeg::Context>& ctx, const std::string& uid,
                                   std::optional<int64_t> bitrate, std::optional<double> ss,
                                   std::optional<int64_t> start_number);

}  // namespace server::api
