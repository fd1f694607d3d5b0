// Changing and deleting one library.
#include <string>

#include "gen/mquery/mquery.hpp"
#include "gen/query/query.hpp"
#include "lib/json/json.hpp"
#include "lib/text/utf8.hpp"
#include "models/media.hpp"
#include "pkgs/loger/loger.hpp"
#include "server/api/api.hpp"
#include "server/api/browse_common.hpp"
#include "server/rtx/rtx.hpp"
#include "service/scrape/indexer.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

namespace {

constexpr std::string_view kIndexing = "媒体数据生成中,请稍后再尝试";

bool indexed_type(std::string_view t) { return t == "movie" || t == "tv"; }

}  // namespace

void PostMediaID(Ctx& c) {
  auto id = route_id(c);
  if (!id) return rtx::JsonError(c, id.error());
  models::RequestMediaUpdate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return rtx::JsonError(c, st.error());
  std::vector<data::tb::MediaUser> links;
  for (int64_t uid : req.userids.value_or(std::vector<int64_t>{})) {
    data::tb::MediaUser link;
    link.UserID = uid;
    links.push_back(link);
  }
  auto st = gen::query::Q.Transaction([&](gen::query::Query& tx) -> lib::Status {
    data::tb::Media lib;
    lib.ID = *id;
    // The earlier links stay as rows without a library.
    TRY(tx.Media.Users.Model(lib).Replace(links));
    if (req.name) {
      std::string name(lib::text::TrimSpace(*req.name));
      TRY(tx.Media.Where(tx.Media.ID.Eq(*id)).UpdateSimple(tx.Media.Name.Value(name)));
    }
    return {};
  });
  if (!st) return rtx::JsonError(c, st.error());
  (void)service::storage::MediaStore->Update(*id);
  (void)service::storage::UserStore->UpdateLinks();
  pkgs::loger::AppLogger()->info("更新媒体库: " + std::to_string(*id));
  rtx::JsonResult(c);
}

void DeleteMediaID(Ctx& c) {
  auto id = route_id(c);
  if (!id) return rtx::JsonError(c, id.error());
  auto& ix = service::scrape::Default();
  auto& m = gen::query::MediaTable;
  // An unknown id (or a failed read) deletes what there is, without the indexer's steps.
  auto row = m.Where(m.ID.Eq(*id)).First();
  const bool indexed = row && indexed_type(row->Type);
  if (indexed && ix.IsRunning()) return rtx::JsonError(c, kIndexing);
  auto st = gen::query::Q.Transaction([&](gen::query::Query& tx) -> lib::Status {
    TRY(tx.Media.Where(tx.Media.ID.Eq(*id)).Delete());
    TRY(tx.MediaUser.Where(tx.MediaUser.MediaID.Eq(*id)).Delete());
    return {};
  });
  if (!st) return rtx::JsonError(c, st.error());
  service::storage::MediaStore->Del(*id);
  (void)service::storage::UserStore->UpdateLinks();
  if (indexed) {
    // Waits while a run that started after the check holds the registry.
    (void)ix.RemoveWatch({*id});
    auto& p = gen::mquery::ProductTable;
    if (auto gone = p.Where(p.MediaID.Eq(*id)).Delete(); !gone) return rtx::JsonError(c, gone.error());
  }
  pkgs::loger::AppLogger()->info("删除媒体库: " + std::to_string(*id));
  rtx::JsonResult(c);
}

}  // namespace server::api
