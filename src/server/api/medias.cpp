// Library administration: the list of libraries, their creation, and index control.
#include <string>

#include "gen/library_query/library_query.hpp"
#include "lib/json/json.hpp"
#include "models/media.hpp"
#include "server/api/api.hpp"
#include "server/request/request.hpp"
#include "service/dao/options.hpp"
#include "service/scrape/indexer.hpp"
#include "service/scrape/libraries.hpp"

namespace server::api {

namespace {

constexpr std::string_view kTaskRunning = "任务运行中,请稍后再尝试";
constexpr std::string_view kMetaOff = "未启用媒体元数据功能";

models::ResponseMediasIndexData index_state() {
  models::ResponseMediasIndexData d;
  auto& ix = service::scrape::Default();
  d.running = ix.IsRunning();
  d.lastError = ix.LastError();
  return d;
}

}  // namespace

void GetMedias(Ctx& c) {
  auto& m = gen::library_query::MediaTable;
  auto rows = m.Preload(m.Users).Find();
  if (!rows) return request::JsonResult(c);
  models::ResponseMediasData data;
  std::vector<models::Medias> items;
  for (const auto& row : *rows) {
    models::Medias item;
    item.id = row.ID;
    item.name = row.Name;
    item.type = models::MediaType(row.Type);
    item.path = row.Path;
    item.time = row.CreatedAt.ApiTime();
    std::vector<int64_t> ids;
    for (const auto& link : row.Users) ids.push_back(link.UserID);
    item.userids = std::move(ids);
    items.push_back(std::move(item));
  }
  data.total = static_cast<int64_t>(items.size());
  data.medias = std::move(items);
  request::JsonResult(c, data);
}

void PostMedias(Ctx& c) {
  models::RequestMediaCreate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  auto made = service::scrape::CreateLibrary(
      {req.name, req.path, req.type.value, req.userids.value_or(std::vector<int64_t>{})});
  if (!made) return request::JsonError(c, made.error());
  request::JsonResult(c);
}

void GetMediasIndex(Ctx& c) { request::JsonResult(c, index_state()); }

void PostMediasIndex(Ctx& c) {
  models::RequestMediasIndex req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  auto& ix = service::scrape::Default();
  // A run going on or already waiting takes no second one.
  if (ix.IsRunning()) return request::JsonError(c, kTaskRunning);
  // The stored option decides, not the switch in memory.
  auto meta = service::dao::QueryOptionMeta();
  if (!meta || !meta->enable) return request::JsonError(c, kMetaOff);
  ix.StartManualRunning(req.ids.value_or(std::vector<int64_t>{}));
  // The run is accepted: it is going on or waits, though a short one may be over already
  // when this is answered. Its failure, if any, is told by the state afterwards.
  models::ResponseMediasIndexData accepted;
  accepted.running = true;
  request::JsonResult(c, accepted);
}

}  // namespace server::api
