// Changing and deleting one library.
#include <string>

#include "lib/json/json.hpp"
#include "models/media.hpp"
#include "server/api/api.hpp"
#include "server/api/browse_common.hpp"
#include "server/rtx/rtx.hpp"
#include "service/scrape/libraries.hpp"

namespace server::api {

void PostMediaID(Ctx& c) {
  auto id = route_id(c);
  if (!id) return rtx::JsonError(c, id.error());
  models::RequestMediaUpdate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return rtx::JsonError(c, st.error());
  auto st = service::scrape::UpdateLibrary(*id, req.name, req.userids.value_or(std::vector<int64_t>{}));
  if (!st) return rtx::JsonError(c, st.error());
  rtx::JsonResult(c);
}

void DeleteMediaID(Ctx& c) {
  auto id = route_id(c);
  if (!id) return rtx::JsonError(c, id.error());
  if (auto st = service::scrape::DeleteLibrary(*id); !st) return rtx::JsonError(c, st.error());
  rtx::JsonResult(c);
}

}  // namespace server::api
