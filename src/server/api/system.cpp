// The administrator's dashboard: memory in use, five status rows, counts of libraries,
// accounts and catalogue entries, the transcoding sessions, and the two log files.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "configs/configs.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "global/global.hpp"
#include "lib/proc/facts.hpp"
#include "lib/text/path.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/web/file_answer.hpp"
#include "models/system.hpp"
#include "pkgs/log/log.hpp"
#include "server/api/api.hpp"
#include "server/request/request.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

namespace {

namespace mq = gen::catalogue_query;

// A count that fails is shown as 0; the failure goes to the system log.
int64_t count_or_zero(std::string_view place, const lib::Result<int64_t>& n) {
  if (n) return *n;
  pkgs::log::Swallowed(place, n.error());
  return 0;
}

// The log files are fixed names in the log folder: nothing of the request reaches the path.
void serve_log(Ctx& c, const char* name) {
  lib::web::serve_path(c.req, c.res, lib::text::Join(configs::AppConfig.Tmp.Logs(), name));
}

}  // namespace

void GetSystemStatus(Ctx& c) { request::JsonResult(c, models::SysyemStatus{.men = lib::proc::heap_in_use()}); }

void GetSystemTasks(Ctx& c) {
  const std::string now = lib::text::api_time(std::time(nullptr));
  // The monotonic clock: a change of the wall clock does not change the running time.
  const auto up = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                       global::StartupSteady);
  const auto& svc = services();
  const bool running = svc.IsRunning && svc.IsRunning();
  std::vector<models::SystemTask> rows = {
      {.time = lib::text::api_time(std::chrono::system_clock::to_time_t(global::StartupTime)),
       .title = "系统启动",
       .type = "success"},
      {.content = lib::text::GoDuration(up.count()), .time = now, .title = "运行时长", .type = "success"},
      {.content = global::Version + "_" + global::BuildTime, .title = "当前版本", .type = "warning"},
      // The flag is set by the command line before the server starts and never changes.
      {.content = configs::AppConfig.Watch ? "已启用" : "未启用", .time = now, .title = "文件监控", .type = "info"},
      {.content = running ? "运行中" : "未运行", .time = now, .title = "索引元数据", .type = "info"},
  };
  request::JsonResult(c, rows);
}

void GetSystemStatistic(Ctx& c) {
  models::SystemStatistic s;
  s.mediaCount = s.mediaTotal = service::storage::MediaStore->Count();
  s.userCount = s.userTotal = service::storage::UserStore->Count();
  // Every library, without regard to who may see it; "tv" counts shows, not their parts.
  const auto& P = mq::ProductTable;
  s.movieCount = count_or_zero("GetSystemStatistic movieCount", P.Where(P.Type.Eq("movie"), P.Success.Eq(true)).Count());
  s.movieTotal = count_or_zero("GetSystemStatistic movieTotal", P.Where(P.Type.Eq("movie")).Count());
  s.tvCount = count_or_zero("GetSystemStatistic tvCount", P.Where(P.Type.Eq("tv"), P.Success.Eq(true)).Count());
  s.tvTotal = count_or_zero("GetSystemStatistic tvTotal", P.Where(P.Type.Eq("tv")).Count());
  request::JsonResult(c, s);
}

void GetSystemTranscodes(Ctx& c) {
  // Present even when empty: no sessions is [], not null.
  lib::json::List<std::string> uids = std::vector<std::string>{};
  if (const auto& keys = services().Transcodes) uids = keys();
  request::JsonResult(c, uids);
}

void GetSystemEvents(Ctx& c) { serve_log(c, "apps.log"); }
void GetSystemLogs(Ctx& c) { serve_log(c, "sys.log"); }

}  // namespace server::api
