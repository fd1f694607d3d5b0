// Account administration.
#include <string>

#include "lib/json/json.hpp"
#include "lib/text/strconv.hpp"
#include "lib/text/utf8.hpp"
#include "models/account.hpp"
#include "pkgs/check/check.hpp"
#include "server/api/api.hpp"
#include "server/api/users_common.hpp"
#include "server/request/request.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

namespace {

constexpr std::string_view kNameOrPasswordEmpty = "名称或密码不能为空";
constexpr std::string_view kUserExists = "该用户已存在";

}  // namespace

void GetUsers(Ctx& c) {
  auto rows = all_users();
  if (!rows) return request::JsonResult(c);
  models::ResponseUsersData data;
  data.total = static_cast<int64_t>(rows->size());
  std::vector<models::User> users;
  for (const auto& row : *rows) users.push_back(api_user(row));
  data.users = std::move(users);
  request::JsonResult(c, data);
}

void PostUsersCreate(Ctx& c) {
  models::RequestUsersCreate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  if (!req.name || !req.password) return request::JsonError(c, kNameOrPasswordEmpty);
  std::string name(lib::text::TrimSpace(*req.name));
  std::string password(lib::text::TrimSpace(*req.password));
  std::string display(lib::text::TrimSpace(req.displayName));
  if (name.empty() || password.empty()) return request::JsonError(c, kNameOrPasswordEmpty);
  if (auto e = pkgs::check::IsNameError(name)) return request::JsonError(c, *e);
  if (auto e = pkgs::check::IsDisplayNameError(display)) return request::JsonError(c, *e);
  if (auto e = pkgs::check::IsPasswordError(password)) return request::JsonError(c, *e);
  // A failed read counts as a free name; the unique index still stops a duplicate.
  if (find_user_by_name(name)) return request::JsonError(c, kUserExists);
  auto created = create_user(name, password, display);
  if (!created) {
    // Another create of the same name won the race between the check and the insert: the
    // unique index refused this one, and the answer is the one the check would have given.
    if (find_user_by_name(name)) return request::JsonError(c, kUserExists);
    return request::JsonError(c, created.error());
  }
  service::storage::UserStore->Add(*created);
  request::JsonResult(c);
}

void PostUsersUpdate(Ctx& c) {
  models::RequestUsersUpdate req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  UserChanges changes;
  if (auto st = assign_display_name(changes, req.displayName); !st) return request::JsonError(c, st.error());
  if (req.name) {
    std::string name(lib::text::TrimSpace(*req.name));
    if (!name.empty()) {
      if (auto e = pkgs::check::IsNameError(name)) return request::JsonError(c, *e);
      if (name_taken_by_other(name, req.id)) return request::JsonError(c, kUserExists);
      changes.name = std::move(name);
    }
  }
  if (auto st = assign_password(changes, req.password); !st) return request::JsonError(c, st.error());
  if (!changes.empty()) {
    if (auto rows = update_user(req.id, changes); !rows) {
      // A rename that lost the race for the name to another account's create or rename.
      if (changes.name && name_taken_by_other(*changes.name, req.id)) return request::JsonError(c, kUserExists);
      return request::JsonError(c, rows.error());
    }
    if (auto st = service::storage::UserStore->Update(req.id); !st) return request::JsonError(c, st.error());
  }
  request::JsonResult(c);
}

void DeleteUsersId(Ctx& c) {
  auto id = lib::text::ParseInt(c.param("id"));
  if (!id) return request::JsonError(c, id.error());
  if (auto st = delete_user(*id); !st) return request::JsonError(c, st.error());
  service::storage::UserStore->Del(*id);
  // Its sessions go with it (its play lists stay).
  CloseSessionsOf(*id);
  request::JsonResult(c);
}

}  // namespace server::api
