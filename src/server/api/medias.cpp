// Library administration: the list of libraries, their creation, and index control.
#include <string>

#include "gen/query/query.hpp"
#include "lib/json/json.hpp"
#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"
#include "models/media.hpp"
#include "pkgs/loger/loger.hpp"
#include "server/api/api.hpp"
#include "server/rtx/rtx.hpp"
#include "service/dao/options.hpp"
#include "service/scrape/indexer.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

namespace {

constexpr std::string_view kUnknownType = "未知的媒体类型";
constexpr std::string_view kEmpty = "数据不能为空";
constexpr std::string_view kExists = "该数据已存在,请勿重复创建";
constexpr std::string_view kTaskRunning = "任务运行中,请稍后再尝试";
constexpr std::string_view kMetaOff = "未启用媒体元数据功能";

bool known_type(std::string_view t) { return t == "tv" || t == "manga" || t == "movie" || t == "music"; }

models::ResponseMediasIndexData index_state() {
  models::ResponseMediasIndexData d;
  d.running = service::scrape::Default().IsRunning();
  return d;
}

}  // namespace

void GetMedias(Ctx& c) {
  auto& m = gen::query::MediaTable;
  auto rows = m.Preload(m.Users).Find();
  if (!rows) return rtx::JsonResult(c);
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
  rtx::JsonResult(c, data);
}

void PostMedias(Ctx& c) {
  models::RequestMediaCreate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return rtx::JsonError(c, st.error());
  if (!known_type(req.type.value)) return rtx::JsonError(c, kUnknownType);
  std::string name(lib::text::TrimSpace(req.name));
  std::string path(lib::text::TrimSpace(req.path));
  if (name.empty() || path.empty()) return rtx::JsonError(c, kEmpty);
  auto abs = lib::text::Abs(path);
  if (!abs) return rtx::JsonError(c, abs.error());
  auto& m = gen::query::MediaTable;
  // A failed lookup lets the creation go on, as a missing row does.
  if (m.Where(m.Type.Eq(req.type.value), m.Path.Eq(*abs)).First()) return rtx::JsonError(c, kExists);
  data::tb::Media lib;
  lib.Name = name;
  lib.Path = *abs;
  lib.Type = req.type.value;
  for (int64_t uid : req.userids.value_or(std::vector<int64_t>{})) {
    data::tb::MediaUser link;
    link.UserID = uid;
    lib.Users.push_back(link);
  }
  if (auto st = m.Create(lib); !st) return rtx::JsonError(c, st.error());
  service::storage::MediaStore->Add(lib);
  (void)service::storage::UserStore->UpdateLinks();
  if (lib.Type == "movie" || lib.Type == "tv") service::scrape::Default().StartAddWatch(lib);
  pkgs::loger::AppLogger()->info("创建媒体库: " + std::to_string(lib.ID));
  rtx::JsonResult(c);
}

void GetMediasIndex(Ctx& c) { rtx::JsonResult(c, index_state()); }

void PostMediasIndex(Ctx& c) {
  models::RequestMediasIndex req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return rtx::JsonError(c, st.error());
  auto& ix = service::scrape::Default();
  if (ix.IsRunning()) return rtx::JsonError(c, kTaskRunning);
  // The stored option decides, not the switch in memory.
  auto meta = service::dao::QueryOptionMeta();
  if (!meta || !meta->enable) return rtx::JsonError(c, kMetaOff);
  ix.StartManualRunning(req.ids.value_or(std::vector<int64_t>{}));
  rtx::JsonResult(c, index_state());
}

}  // namespace server::api
