// The transcoding routes: probe a library video, start an HLS session, seek, close, and the
// session's files, where a segment asked for before ffmpeg wrote it restarts the run there.
#include "server/api/transcodes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <tuple>

#include "configs/configs.hpp"
#include "lib/exec/executor.hpp"
#include "lib/json/json.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/web/file_answer.hpp"
#include "lib/web/url.hpp"
#include "pkgs/id/id.hpp"
#include "pkgs/log/log.hpp"
#include "pkgs/syncs/syncs.hpp"
#include "server/api/api.hpp"
#include "server/api/hls_links.hpp"
#include "server/api/media_url.hpp"
#include "server/request/request.hpp"
#include "service/ffmpeg/contexts.hpp"
#include "service/ffmpeg/extract.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/ffmpeg/media_cache.hpp"
#include "service/ffmpeg/transcodes.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

namespace ff = service::ffmpeg;
namespace file = pkgs::file;
using lib::text::Join;
using service::storage::MediaStore;

namespace {

std::mutex wait_mu;
SegmentWait segment_wait;

SegmentWait current_wait() {
  std::lock_guard lock(wait_mu);
  return segment_wait;
}

std::string transcodes_dir() { return configs::AppConfig.Tmp.Transcodes(); }

int64_t clamp_side(int64_t v) { return std::clamp(v, kMinSide, kMaxSide) / 2 * 2; }

// The library id and absolute path of a video the caller may see: the media store's error,
// or "not found " (with its blank) for a library not assigned to them, a file that is no
// video by its name, or one that is not there.
lib::Result<std::pair<int64_t, std::string>> visible_video(const Ctx& c, std::string_view media_path) {
  auto [id, abs] = MediaStore->PATH(media_path);
  if (!abs) return lib::fail(abs.error());
  const std::vector<int64_t> visible = QueryUserMediaIds(c.user_id);
  if (std::find(visible.begin(), visible.end(), id) == visible.end() || !file::IsVideo(*abs) ||
      !file::IsExist(*abs)) {
    return lib::fail("not found ", lib::ErrKind::NotFound);
  }
  return std::make_pair(id, *abs);
}

// A file that is there and not empty: a segment is renamed into place once written whole.
bool whole_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// One element of a path: not empty, not "." or "..", without "/" or NUL.
bool single_element(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// A segment's number: "<digits>.ts" (the extension in any case) of a number from 0 up.
std::optional<int64_t> segment_number(std::string_view filename) {
  if (file::ExtLower(filename) != "ts") return std::nullopt;
  auto n = lib::text::ParseInt(file::RemoveExt(filename));
  if (!n || *n < 0) return std::nullopt;
  return *n;
}

// The subtitle files beside the video, in listing order, with their play URLs.
void side_car_subtitles(int64_t id, const std::string& video, models::TranscodesData& data) {
  auto entries = file::Read(lib::text::Dir(video), [](std::string_view name) { return file::IsSubtitle(name); });
  if (!entries) return;
  for (const auto& e : *entries) {
    models::Subtitle s;
    s.name = e.Filename();
    if (auto mp = MediaStore->MediaPATH(id, e.AbsPATH)) s.url = MediaDownloadURL(*mp);
    if (!data.subtitles) data.subtitles.emplace();
    data.subtitles->push_back(std::move(s));
  }
}

// Removes a closed session's folder on the background pool. A killed ffmpeg may still add a
// file while the folder goes; a second try a moment later takes that too. A pool that is
// stopping takes no job: the folder then stays until the next start empties the temporary
// folder.
void remove_session_folder(std::string folder) {
  const bool queued = lib::exec::Background().post([folder](std::stop_token stop) {
    for (int i = 0; i < 3; ++i) {
      if (file::RemoveAll(folder)) return;
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; });
      if (stop.stop_requested()) return;
    }
  });
  if (!queued) pkgs::log::SysLogger()->info("session folder left for the next start", {{"folder", folder}});
}

// Whether the caller may reach uid's session: the account that started it, or an
// administrator (who also reaches what the reaper forgot). Others are answered as if no such
// session existed.
bool may_reach(const Ctx& c, const std::string& uid) {
  if (auto owner = ff::Contexts().Owner(uid); owner && *owner == c.user_id) return true;
  return service::storage::UserStore->IsAdmin(c.user_id, c.user_token);
}

// Ends uid's session (its ffmpeg is killed) and removes its folder. Under the keyed lock, so
// a restart under way cannot register the session again after.
void close_session(const std::string& uid) {
  std::shared_ptr<ff::Context> ctx;
  {
    auto mx = pkgs::syncs::NewRWMutex(uid);
    pkgs::syncs::WriteGuard hold(*mx);
    ctx = ff::Contexts().Query(uid);
    ff::Contexts().Stop(uid);
    ff::Contexts().Del(uid);
  }
  // Its ffmpeg is killed: the run's thread ends with it.
  if (ctx) ctx->Join();
  const std::string folder = Join(transcodes_dir(), uid);
  if (file::IsDir(folder) && file::IsExist(Join(folder, "index.m3u8"))) remove_session_folder(folder);
}

// The place of a session being started; freed unless a session took it.
struct SessionPlace {
  std::string uid;
  ~SessionPlace() { ff::Contexts().Release(uid); }
};

// A playlist asked for with "?token=" (a link copied for another player) names its segments
// with the same token; false when the file cannot be read, for the file answer to say why.
bool serve_playlist_with_token(Ctx& c, const std::string& path, std::string_view token) {
  // A playlist is a few lines per minute of video.
  auto opened = file::OpenServerRegular(path, 16 << 20);
  if (!opened) return false;
  auto body = opened->ReadAll();
  if (!body) return false;
  lib::web::write_body(c.res, 200, PlaylistWithToken(*body, token), "application/vnd.apple.mpegurl");
  return true;
}

}  // namespace

void CloseSessionsOf(int64_t user_id) {
  for (const auto& uid : ff::Contexts().OwnedBy(user_id)) close_session(uid);
}

bool valid_codec_name(std::string_view name) {
  auto alnum = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  };
  if (name.empty() || name.size() > 64 || !alnum(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char ch) { return alnum(ch) || ch == '_' || ch == '.' || ch == '-'; });
}

double clamp_seek(double seconds, int64_t duration) {
  // Decided in doubles: NaN, the infinities and huge values never meet an integer conversion.
  if (!(seconds > 0)) return 0;
  const double bound = duration > 0 ? static_cast<double>(duration) : kUnknownDuration;
  return std::min(seconds, bound);
}

lib::Result<ff::TranscodesOption> transcode_settings(std::string_view input,
                                                     const std::optional<ff::MediainfoResult>& probe,
                                                     const models::RequestTranscodes& req,
                                                     const service::storage::FfmpegSettings& enc) {
  // Refused before anything is made or started.
  for (const auto& codec : {req.vcodec, req.acodec}) {
    if (codec && !codec->empty() && !valid_codec_name(*codec)) return lib::fail("转码失败");
  }
  ff::TranscodesOption o;
  o.InputPATH = std::string(input);
  o.VOD = true;
  o.StartNumber = 0;
  if (probe) {
    if (int64_t b = probe->BitRate(); b > 0) o.Bitcodec = b;
    if (auto fps = probe->ArgFPS()) o.FPS = *fps;
    // Browsers decode H.264 only as 8-bit 4:2:0: another one is encoded.
    const bool plain = probe->Video.String().find("264") == std::string::npos || probe->PlainH264();
    o.Vcodec = probe->Video.IsCopy() && plain ? "copy" : "libx264";
    o.Acodec = probe->Audio.IsCopy() ? "copy" : "aac";
    o.Duration = probe->DurationUnix();
    o.Length = probe->Length;
    // Where a file has several audio streams, the one the choice was made on is sent.
    if (probe->AudioStreams > 1 && probe->AudioStream >= 0) o.AudioMap = "0:a:" + lib::text::itoa(probe->AudioStream);
    o.Deinterlace = probe->Interlaced();
  }
  if (req.bitrate) o.Bitcodec = *req.bitrate;  // 0 or less removes it
  if (req.fps && *req.fps > 0) o.FPS = std::min(*req.fps, kMaxFPS);
  if (req.width && req.height && *req.width > 0 && *req.height > 0) {
    o.S = lib::text::itoa(clamp_side(*req.width)) + "x" + lib::text::itoa(clamp_side(*req.height));
  }
  if (req.startTimeTicks && *req.startTimeTicks > 0) {
    o.SS = clamp_seek(*req.startTimeTicks, o.Duration);
    o.StartNumber = ff::SSToStarNumber(o.SS);
  }
  o.Bitcodec = std::min(o.Bitcodec, kMaxBitrate);
  if (auto hw = enc.EncodingsettingHwaccel()) {
    o.Hwaccel = *hw;
    // A stream copy gives way to the configured encoder; libx264 stays.
    if (o.Vcodec != "libx264") {
      if (auto v = enc.EncodingsettingHwaccelVcodec()) o.Vcodec = *v;
    }
  }
  if (auto t = enc.EncodingsettingThreads()) o.Threads = *t;
  if (req.vcodec) o.Vcodec = *req.vcodec;  // "" removes the codec
  if (req.acodec) o.Acodec = *req.acodec;
  return o;
}

namespace {

// Seconds of an ffmpeg "time=" value ("00:01:02.50"); none for "N/A" and the like.
std::optional<double> clock_seconds(std::string_view text) {
  const auto pieces = lib::text::Split(text, ":");
  if (pieces.size() != 3) return std::nullopt;
  auto h = lib::text::ParseInt(pieces[0]);
  auto m = lib::text::ParseInt(pieces[1]);
  auto sec = lib::text::ParseFloat(pieces[2]);
  if (!h || !m || !sec || *h < 0 || !std::isfinite(*sec)) return std::nullopt;
  return static_cast<double>(*h) * 3600 + static_cast<double>(*m) * 60 + *sec;
}

}  // namespace

bool about_to_write(const ff::Context& ctx, const ff::TranscodesOption1& o, int64_t n, const SegmentWait& w) {
  if (ctx.Err() || ctx.RunEnded()) return false;
  const int64_t from = o.StartNumber;
  if (n < from) return false;
  if (n == from) return true;  // its first segment: nothing writes it sooner
  // ffmpeg's time counts from the run's first frame (-copyts as well).
  const double begun = ff::SegmentStart(o, from);
  const double done = begun + std::max(0.0, clock_seconds(ctx.Progress()).value_or(0));
  if (n <= ff::SegmentAt(o, done) + 1) return true;  // the one being written, or the next
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - ctx.RunStart()).count();
  if (elapsed <= 0 || done <= begun) return false;
  const double pace = (done - begun) / elapsed;  // seconds of media a second
  const double ahead = std::chrono::duration<double>(w.ahead).count();
  return (ff::SegmentStart(o, n) - done) / pace <= ahead;
}

void SetSegmentWait(SegmentWait w) {
  std::lock_guard lock(wait_mu);
  segment_wait = std::move(w);
}

lib::Status updateTranscodesConfig(const std::shared_ptr<ff::Context>& ctx, const std::string& uid,
                                   std::optional<int64_t> bitrate, std::optional<double> ss,
                                   std::optional<int64_t> start_number) {
  ff::TranscodesOption1 o = ctx->Option1().value_or(ff::TranscodesOption1{});
  // The old ffmpeg dies before the new one is tried.
  ctx->Cancel();
  if (ss) o.SS = *ss;
  if (start_number) o.StartNumber = *start_number;
  if (bitrate) o.Bitcodec = *bitrate;
  if (auto st = ff::UpdateTranscodes(uid, o); !st) {
    std::cout << "ffmpeg.UpdateTranscodes " << st.error().msg << '\n' << std::flush;
    return st;
  }
  return {};
}

std::pair<int64_t, double> seek_place(const ff::TranscodesOption1& o, double ss) {
  const int64_t n = ff::SegmentAt(o, std::max(0.0, ss - kSeekLead));
  return {n, ff::SegmentSeek(o, n)};
}

void TranscodesBasicDownloadUpdate(const std::string& uid, std::string_view filename, const std::string& path) {
  auto n = segment_number(filename);
  if (!n) return;
  const SegmentWait w = current_wait();
  const auto until = std::chrono::steady_clock::now() + w.limit;
  auto mx = pkgs::syncs::NewRWMutex(uid);
  bool restarted = false;
  for (;;) {
    if (whole_file(path)) return;
    {
      pkgs::syncs::WriteGuard hold(*mx);
      if (whole_file(path)) return;
      auto ctx = ff::Contexts().Query(uid);
      if (!ctx) return;
      if (ctx->RunFailed()) {
        // Already logged by the run: the session is over, and its segments with it.
        ff::Contexts().Del(uid);
        return;
      }
      const auto o = ctx->Option1();
      if (!o) return;
      const int64_t count = ff::SegmentCount(*o);
      if (count >= 0 && *n >= count) return;  // past the end: nothing will ever write it
      // A restart that worked is waited for like any run about to write the segment; a
      // failed one is already printed, and the file is answered as it is. One restart a
      // request: a run that ends without writing it is not tried again.
      if (!about_to_write(*ctx, *o, *n, w)) {
        const double ss = clamp_seek(ff::SegmentSeek(*o, *n), o->Duration);
        if (restarted || !updateTranscodesConfig(ctx, uid, std::nullopt, ss, *n)) return;
        restarted = true;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(w.poll);
  }
}

std::optional<ff::TranscodesOption> early_cuts(const ff::KeyFrameRead::Part& part, const ff::MediainfoResult& probe,
                                              const ff::TranscodesOption& o) {
  if (part.done || !(probe.Length > 0)) return std::nullopt;
  // The packets come in file order, a few frames out of presentation order: every key frame
  // more than a second before the latest packet has been seen.
  const double span = std::min(part.seen - 1.0, probe.Start + probe.Length) - probe.Start;
  auto from_start = std::make_shared<ff::KeyFrameCuts>();
  from_start->starts = {0};
  from_start->seeks = {0};
  from_start->length = probe.Length;
  std::shared_ptr<const ff::KeyFrameCuts> cuts = std::move(from_start);
  if (!part.keys.empty() && span >= 2 * ff::kSegmentSeconds) {
    std::vector<double> keys = part.keys;
    std::sort(keys.begin(), keys.end());
    // On the grid so far (the whole file is likely to be), or groups too short to be
    // segments: the command waits for the whole list.
    const ff::CutChoice choice = ff::ChooseCuts(keys, probe.Start, span);
    if (!choice.cuts || choice.encode) return std::nullopt;
    cuts = choice.cuts;
  }
  ff::TranscodesOption early = o;
  early.Cuts = std::move(cuts);
  return early;
}

void plan_segments(const std::string& input, const std::optional<ff::MediainfoResult>& probe,
                   const models::RequestTranscodes& req, ff::TranscodesOption& o,
                   std::optional<lib::Result<std::vector<double>>> read) {
  if (probe && o.Vcodec == "copy") {
    // A copied stream is cut only at its own key frames: where those are not on the grid,
    // the playlist lists the segments they make.
    if (!read) read = ff::CachedKeyFrames(input);
    if (const auto& keys = *read) {
      const ff::CutChoice choice = ff::ChooseCuts(*keys, probe->Start, probe->Length);
      if (choice.encode && !req.vcodec) {
        o.Vcodec = "libx264";
      } else {
        o.Cuts = choice.cuts;
      }
    }
  }
  if (o.SS > 0) {
    const auto [n, at] = seek_place(o.ToOption1(), o.SS);
    o.StartNumber = n;
    o.SS = at;
  }
}

void PostTranscodesInfo(Ctx& c) {
  models::RequestTranscodesInfo req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  auto video = visible_video(c, req.mediapath);
  if (!video) return request::JsonError(c, video.error());
  // A player probes right before it starts: the key frames a stream copy is cut at are read
  // beside the probe and after it, once for the file as it is. A read made here for a
  // picture that is not copied is stopped.
  std::optional<ff::MediainfoResult> known = ff::KnownMediainfo(video->second);
  auto [read, made] = !known || known->Video.IsCopy() ? ff::KeyFramesOf(video->second)
                                                      : std::pair<std::shared_ptr<ff::KeyFrameRead>, bool>();
  auto info = known ? lib::Result<ff::MediainfoResult>(*known) : ff::CachedMediainfo(video->second);
  if (made && (!info || !info->Video.IsCopy())) read->Stop();
  if (!info) return request::JsonError(c, info.error());
  models::TranscodesInfo data;
  data.audioFormat = info->Audio.String();
  data.bitrate = info->BitRate();
  data.fps = info->FPS;
  data.height = info->Height;
  data.videoFormat = info->Video.String();
  data.width = info->Width;
  request::JsonResult(c, data);
}

void PostTranscodes(Ctx& c) {
  models::RequestTranscodes req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  auto video = visible_video(c, req.mediapath);
  if (!video) return request::JsonError(c, video.error());
  const auto& [id, input] = *video;
  // The key frames are read beside the probe, in case the stream is copied (a probe known
  // from before says whether it can be); a read this start made and does not need is stopped.
  std::optional<ff::MediainfoResult> probe = ff::KnownMediainfo(input);
  std::shared_ptr<ff::KeyFrameRead> read;
  bool made = false;
  if (!probe || probe->Video.IsCopy()) std::tie(read, made) = ff::KeyFramesOf(input);
  if (!probe) {
    if (auto info = ff::CachedMediainfo(input)) probe = std::move(*info);
  }
  auto settings = transcode_settings(input, probe, req, *service::storage::Ffmpeg());
  const bool copy = settings && probe && settings->Vcodec == "copy";
  if (!copy && read && made && !read->Done()) read->Stop();
  if (!settings) return request::JsonError(c, settings.error());
  // A copy starts before its key frames are read, unless those read so far lie on the grid.
  std::optional<ff::TranscodesOption> early;
  if (copy && read && !(settings->SS > 0)) early = early_cuts(read->Peek(), *probe, *settings);
  auto whole_list = [&] {
    auto keys = read ? read->Wait() : ff::CachedKeyFrames(input);
    return keys ? keys : ff::CachedKeyFrames(input);
  };
  if (!early) plan_segments(input, probe, req, *settings, copy ? std::optional(whole_list()) : std::nullopt);
  const std::string uid = pkgs::id::UUID();
  const ff::Limits limits = ff::limits();
  auto place = ff::Contexts().Reserve(uid, c.user_id, limits.sessions_per_account, ff::session_cap(limits));
  if (!place) return request::JsonError(c, kServerBusy);
  SessionPlace held{uid};
  // A household member switching films: the account's oldest sessions make room.
  for (const auto& old : place->close) close_session(old);
  settings->OutPATH = Join(transcodes_dir(), uid);
  if (!file::MkdirAll(settings->OutPATH)) return request::JsonError(c, "not found ");

  models::TranscodesData data;
  data.uid = uid;
  data.url = Join({"/transcodes", uid, "index.m3u8"});
  // The embedded subtitle is cut out beside the start; the answer waits for both.
  std::optional<models::Subtitle> embedded;
  std::jthread extraction;
  if (probe && probe->IsSubtitle()) {
    extraction = std::jthread([&embedded, &input, &settings, &uid] {
      try {
        if (ff::Subtitle(input, Join(settings->OutPATH, "index.srt"))) {
          embedded = models::Subtitle{.name = "默认", .url = Join({"/transcodes", uid, "index.srt"})};
        }
      } catch (...) {
        // No subtitle then; the session is what was asked for.
      }
    });
  }
  lib::Result<std::shared_ptr<ff::Context>> started = lib::fail(lib::Error("转码失败"));
  if (early) {
    early->OutPATH = settings->OutPATH;
    started = ff::TranscodesEarly(uid, *early, [&] {
      ff::TranscodesOption full = *settings;
      plan_segments(input, probe, req, full, whole_list());
      return full;
    });
  } else {
    started = ff::Transcodes(uid, *settings);
  }
  if (extraction.joinable()) extraction.join();
  if (!started) return request::JsonError(c, started.error());
  if (embedded) data.subtitles.emplace().push_back(std::move(*embedded));
  side_car_subtitles(id, input, data);
  request::JsonResult(c, data);
}

void GetTranscodesUid(Ctx& c) {
  // Not looked up: the playlist route answers for a session that is gone.
  const std::string uid(c.param("uid"));
  lib::web::redirect(c.req, c.res, 302, "/transcodes/" + lib::web::escape_path(uid) + "/index.m3u8");
}

void PostTranscodesUid(Ctx& c) {
  models::RequestTranscodesUpdate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  const std::string uid(c.param("uid"));
  if (!ff::Contexts().Query(uid) || !may_reach(c, uid)) return request::JsonError(c, "not found uid");
  auto mx = pkgs::syncs::NewRWMutex(uid);
  pkgs::syncs::WriteGuard hold(*mx);
  // Looked up again under the lock: a close that came first is not undone.
  auto ctx = ff::Contexts().Query(uid);
  if (ctx && ctx->RunFailed()) {
    // Its run failed and was logged: the session is over.
    ff::Contexts().Del(uid);
    ctx.reset();
  }
  if (!ctx) return request::JsonError(c, "not found uid");
  const auto o = ctx->Option1().value_or(ff::TranscodesOption1{});
  const double ss = clamp_seek(req.startTimeTicks, o.Duration);
  std::optional<int64_t> bitrate;
  if (req.bitrate && *req.bitrate >= 1) bitrate = std::min(*req.bitrate, kMaxBitrate);
  const auto [n, at] = seek_place(o, ss);
  // The running encoder is kept where it is about to write the segment the player reads next.
  if (!bitrate && about_to_write(*ctx, o, n, current_wait())) return request::JsonResult(c);
  if (auto st = updateTranscodesConfig(ctx, uid, bitrate, at, n); !st) {
    return request::JsonError(c, st.error());
  }
  request::JsonResult(c);
}

void DeleteTranscodesUid(Ctx& c) {
  const std::string uid(c.param("uid"));
  if (!ff::Contexts().Query(uid) || !may_reach(c, uid)) return request::JsonError(c, "not found");
  close_session(uid);
  request::JsonResult(c);
}

void TranscodesBasicDownload(Ctx& c) {
  const std::string uid(c.param("uid"));
  const std::string name(c.param("filepath"));
  // Each a single element, so no request reaches the transcoding folder itself (which
  // would list every session) or anything outside it.
  if (lib::web::invalid_url_path(c.req.path) || !single_element(uid) || !single_element(name)) {
    return lib::web::plain_error(c.res, 400, "invalid URL path");
  }
  // Answered as the file answer answers a file that is not there.
  if (!may_reach(c, uid)) return lib::web::plain_error(c.res, 404, "404 page not found");
  const std::string path = Join({transcodes_dir(), uid, name});
  TranscodesBasicDownloadUpdate(uid, name, path);
  // An empty segment is what a failed write leaves: never answered as one.
  if (segment_number(name) && file::IsExist(path) && !whole_file(path)) {
    return lib::web::plain_error(c.res, 404, "404 page not found");
  }
  if (const std::string* token = c.req.query.find("token"); token && !token->empty() && file::ExtLower(name) == "m3u8") {
    if (serve_playlist_with_token(c, path, *token)) return;
  }
  lib::web::serve_path(c.req, c.res, path);
}

}  // namespace server::api
