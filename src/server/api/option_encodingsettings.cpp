// The ffmpeg settings (option "Encodingsetting") and the choices the installed ffmpeg offers.
#include "configs/configs.hpp"
#include "global/global.hpp"
#include "lib/json/json.hpp"
#include "models/option.hpp"
#include "server/api/api.hpp"
#include "server/request/request.hpp"
#include "service/dao/options.hpp"
#include "service/ffmpeg/listings.hpp"
#include "service/storage/settings.hpp"

namespace server::api {

void GetOptionEncodingsettings(Ctx& c) {
  // One snapshot for the path and both listings: a save meanwhile cannot mix two programs.
  const auto in_use = service::storage::Ffmpeg();
  models::Encodingsettings out;
  out.ffmpeg = in_use->FfmpegPath;
  out.hwaccels = service::ffmpeg::GetHwaccels(*in_use);
  out.maxThreads = global::NumCPU;
  out.videoEncodecs = service::ffmpeg::GetVideoEncodecs(*in_use);
  request::JsonResult(c, out);
}

void GetOptionEncodingsetting(Ctx& c) {
  auto stored = service::dao::QueryOptionEncodingsetting();
  if (!stored) return request::JsonError(c, stored.error());
  request::JsonResult(c, *stored);
}

void PostOptionEncodingsetting(Ctx& c) {
  models::Encodingsetting req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  // Settings with which no stream could start are never saved.
  if (auto st = service::storage::TestEncodingsetting(req.ffmpeg, req.hwaccel, req.threads, req.videoEncodecs,
                                                      configs::AppConfig.Tmp.String());
      !st) {
    return request::JsonError(c, st.error());
  }
  // Stored as given: the values reach ffmpeg only as single arguments, never through a shell.
  auto written = service::dao::UpdateOptionEncodingsetting(req.ffmpeg, req.hwaccel, req.threads, req.videoEncodecs);
  if (!written) return request::JsonError(c, written.error());
  // Probes a new program (each probe time-limited) and publishes the settings as one set;
  // a failure here leaves the stored option as written.
  if (auto st = service::storage::InitEncodingsetting(); !st) return request::JsonError(c, st.error());
  request::JsonResult(c, *written);
}

}  // namespace server::api
