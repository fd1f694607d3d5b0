// The pieces of the transcoding routes that tests reach directly: the settings of a new
// session from the probe, the request and the encoding settings, the bounds that request
// values meet before they become ffmpeg arguments, and the wait for a missing segment.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "models/transcode.hpp"
#include "pkgs/file/file.hpp"
#include "service/ffmpeg/contexts.hpp"
#include "service/ffmpeg/media_cache.hpp"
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

// After the settings: a copied stream whose key frames are off the grid gets segments at
// its key frames (or, where its pictures groups are too short, is encoded), and a start
// position becomes the start of the segment a player reads there.
// keys: the input's key frames, read beside the probe (none: read here when needed).
void plan_segments(const std::string& input, const std::optional<service::ffmpeg::MediainfoResult>& probe,
                   const models::RequestTranscodes& req, service::ffmpeg::TranscodesOption& o,
                   std::optional<lib::Result<std::vector<double>>> keys = std::nullopt);

// The settings of a start that goes ahead of the key-frame read (ffmpeg cutting at every key
// frame, which fits wherever the key frames lie off the grid): a copy of the stream probed
// whose key frames read so far (part) are too few to tell or already lie off the grid; none
// where they lie on the grid or make groups too short to be segments, and once the read has
// ended. The cuts are those of the part (a single one from the start when it tells nothing):
// only the whole list makes the playlist.
std::optional<service::ffmpeg::TranscodesOption> early_cuts(const service::ffmpeg::KeyFrameRead::Part& part,
                                                            const service::ffmpeg::MediainfoResult& probe,
                                                            const service::ffmpeg::TranscodesOption& o);

// How a missing segment is waited for: a look every poll; a segment the running encoder
// reaches within `ahead` (by the pace it has shown) or the one after the segment it is
// writing is waited for, any other restarts the run there at once; after `limit` the
// request is answered with what is there.
struct SegmentWait {
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds ahead{4000};
  std::chrono::milliseconds limit{30000};
};
void SetSegmentWait(SegmentWait w);

// Whether a session's running encoder is about to write segment n (so it is waited for,
// not restarted at): its first segment, the one it is writing or the next, or one it
// reaches within w.ahead at the pace it has shown. Never for an ended or cancelled run.
bool about_to_write(const service::ffmpeg::Context& ctx, const service::ffmpeg::TranscodesOption1& o, int64_t n,
                    const SegmentWait& w);

// A seek is placed this much before the asked position: a player looks for the segment
// just before a boundary it seeks to exactly.
inline constexpr double kSeekLead = 0.5;

// Before a session file is served: a segment "<n>.ts" (n >= 0) that is not there (or is
// empty) while the session is registered and n lies within the video is waited for while
// the running encoder is about to write it, and otherwise the session restarts at it at
// once. A session whose run failed is closed. The keyed lock is held while judging and
// restarting, not while waiting.
void TranscodesBasicDownloadUpdate(const std::string& uid, std::string_view filename, const std::string& path);

// The segment a start or seek at ss seconds begins with (kSeekLead before it), and where
// its run seeks to.
std::pair<int64_t, double> seek_place(const service::ffmpeg::TranscodesOption1& o, double ss);

// Restarts uid's session from its stored settings at the given position: the old run is
// cancelled first. A failure is printed on standard output and returned.
lib::Status updateTranscodesConfig(const std::shared_ptr<service::ffmpeg::Context>& ctx, const std::string& uid,
                                   std::optional<int64_t> bitrate, std::optional<double> ss,
                                   std::optional<int64_t> start_number);

}  // namespace server::api
