#include "server/middleware/middleware.hpp"
#include "server/request/request.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"

namespace server::middleware {

bool IsLogin(Ctx& c) {
  if (service::storage::UserStore->Token(c.user_id, c.user_token)) return true;
  request::JsonError(c, "请先登录");
  return false;
}

bool IsLoginFile(Ctx& c) {
  if (service::storage::UserStore->Token(c.user_id, c.user_token)) return true;
  // The envelope all the same, for the web client; the status is what players go by.
  c.res.headers.set("WWW-Authenticate", "Bearer");
  lib::web::write_json(c.res, 401, models::fail_body("请先登录"));
  return false;
}

bool IsAdmin(Ctx& c) {
  if (service::storage::UserStore->IsAdmin(c.user_id, c.user_token)) return true;
  request::JsonError(c, "没有权限");
  return false;
}

}  // namespace server::middleware
