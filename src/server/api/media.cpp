// Changing and deleting one library.
#include <string>

#include "lib/json/json.hpp"
#include "models/media.hpp"
#include "server/api/api.hpp"
#include "server/api/browse_common.hpp"
#include "server/request/request.hpp"
#include "service/scrape/libraries.hpp"

namespace server::api {

// The library id comes from the route, and the name and user ids from the body. An absent
// `userids` reaches `UpdateLibrary` as an empty list, the same as an explicit [].
void PostMediaID(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  models::RequestMediaUpdate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  auto st = service::scrape::UpdateLibrary(*id, req.name, req.userids.value_or(std::vector<int64_t>{}));
  if (!st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

// Deletes by the route id alone; `DeleteLibrary`'s error text, if any, is the answer.
void DeleteMediaID(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  if (auto st = service::scrape::DeleteLibrary(*id); !st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

}  // namespace server::api
