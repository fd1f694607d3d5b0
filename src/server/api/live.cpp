// Live sources and their IPTV channel files.
#include <string>
#include <vector>

#include "configs/configs.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/json/json.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/text/utf8.hpp"
#include "lib/web/file_answer.hpp"
#include "lib/web/url.hpp"
#include "models/live.hpp"
#include "server/api/api.hpp"
#include "server/api/browse_common.hpp"
#include "server/request/request.hpp"
#include "service/iptv/iptv.hpp"

namespace server::api {

namespace {

using gen::library_query::LiveTable;

constexpr std::string_view kNameEmpty = "名称不能为空";
constexpr std::string_view kTypeNotFound = "not found type";

bool live_type(std::string_view t) { return t == "m3u" || t == "m3u8"; }

// The channel file of a source id, in the temporary folder's iptvs/.
std::string channel_file(int64_t id) {
  return lib::text::Join(configs::AppConfig.Tmp.Iptvs(), lib::text::itoa(id) + ".json");
}

// The address trimmed and checked; stored as given, so a path with blanks or Chinese
// characters still names its file.
lib::Result<std::string> source_address(std::string_view raw) {
  std::string url(lib::text::TrimSpace(raw));
  TRY(lib::web::check_url_reference(url));
  return url;
}

models::LiveItem live_item(const data::library_db::Live& row) {
  models::LiveItem item;
  item.id = row.ID;
  item.name = row.Name;
  item.time = lib::text::api_time(static_cast<std::time_t>(row.CreatedAt.Unix()));
  item.type = row.Type;
  item.url = row.URL;
  return item;
}

}  // namespace

void GetLives(Ctx& c) {
  const std::string_view type = c.req.query.get("type");
  const auto& t = LiveTable;
  auto rows = live_type(type) ? t.Where(t.Type.Eq(std::string(type))).Order(t.ID).Find() : t.Order(t.ID).Find();
  if (!rows) return request::JsonError(c, rows.error());
  lib::json::List<models::LiveItem> items;
  items.emplace();
  for (const auto& row : *rows) items->push_back(live_item(row));
  request::JsonResult(c, items);
}

void PostLiveCreate(Ctx& c) {
  models::RequestLiveCreate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  std::string name(lib::text::TrimSpace(req.name));
  if (name.empty()) return request::JsonError(c, kNameEmpty);
  auto url = source_address(req.url);
  if (!url) return request::JsonError(c, url.error());
  if (!live_type(req.type.value)) return request::JsonError(c, kTypeNotFound);
  data::library_db::Live row{.Type = req.type.value, .Name = std::move(name), .URL = std::move(*url)};
  if (auto st = LiveTable.Create(row); !st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

void PostLiveId(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  models::RequestLiveUpdate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  const auto& t = LiveTable;
  std::vector<lib::sql::Assign> set;
  if (req.name) {
    std::string name(lib::text::TrimSpace(*req.name));
    if (name.empty()) return request::JsonError(c, kNameEmpty);
    set.push_back(t.Name.Value(std::move(name)));
  }
  if (req.url) {
    auto url = source_address(*req.url);
    if (!url) return request::JsonError(c, url.error());
    set.push_back(t.URL.Value(std::move(*url)));
  }
  // Any other type is ignored here, unlike at creation.
  if (live_type(req.type.value)) set.push_back(t.Type.Value(req.type.value));
  if (!set.empty()) {
    if (auto done = t.Where(t.ID.Eq(*id)).UpdateSimple(set); !done) return request::JsonError(c, done.error());
  }
  request::JsonResult(c);
}

void DeleteLiveId(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  // The channel file stays: it is still served by id.
  if (auto done = LiveTable.Where(LiveTable.ID.Eq(*id)).Delete(); !done) return request::JsonError(c, done.error());
  request::JsonResult(c);
}

void GetLiveIdIptv(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  // Served as written, with ranges and Last-Modified; a missing file is the plain 404.
  lib::web::serve_path(c.req, c.res, channel_file(*id));
}

void PostLiveIdIptv(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  auto row = LiveTable.Where(LiveTable.ID.Eq(*id)).First();
  if (!row) return request::JsonError(c, row.error());
  // The request waits for the whole import; the limits end hosts that stall or send too much.
  if (auto st = service::iptv::Download(row->URL, channel_file(*id)); !st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

}  // namespace server::api
