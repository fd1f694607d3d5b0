/*
 * Runs the account reads and writes that the handlers share against the users table, and turns a
 * request's password and display name into the columns an update sets. The assign functions fill a
 * UserChanges that update_user then writes column by column. delete_user guards the last
 * administrator and removes the account's library links inside one transaction callback, and
 * api_user shapes a row for answers.
 */
#include "server/api/users_common.hpp"

#include "gen/library_query/library_query.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/check/check.hpp"
#include "pkgs/id/id.hpp"
#include "pkgs/log/log.hpp"
#include "pkgs/pass/pass.hpp"
#include "server/api/api.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

using data::library_db::User;
using gen::library_query::UserTable;

lib::Status assign_password(UserChanges& ch, const std::optional<std::string>& given) {
  if (!given) return {};
  std::string password(lib::text::TrimSpace(*given));
  // A password that trims to nothing counts as not given, so an update without a new password
  // keeps the old hash and token.
  if (password.empty()) return {};
  if (auto e = pkgs::check::IsPasswordError(password)) return lib::fail(std::move(*e));
  // The trimmed text is hashed: sign-in trims what it is given.
  ch.password_hash = TRY(pkgs::pass::Bcryot(10).Encode(password));
  // A new token comes with every new password, so sign-ins and play links that carry the old token
  // stop passing the login guard.
  ch.token = pkgs::id::UUID();
  return {};
}

lib::Status assign_display_name(UserChanges& ch, const std::optional<std::string>& given) {
  if (!given) return {};
  std::string display(lib::text::TrimSpace(*given));
  if (display.empty()) return {};
  if (auto e = pkgs::check::IsDisplayNameError(display)) return lib::fail(std::move(*e));
  ch.display_name = std::move(display);
  return {};
}

lib::Result<User> find_user_by_name(const std::string& name) {
  return UserTable.Where(UserTable.Name.Eq(name)).First();
}

lib::Result<User> find_user_by_id(int64_t id) { return UserTable.Where(UserTable.ID.Eq(id)).First(); }

bool name_taken_by_other(const std::string& name, int64_t id) {
  return UserTable.Where(UserTable.Name.Eq(name), UserTable.ID.Neq(id)).First().has_value();
}

lib::Result<std::vector<User>> all_users() { return UserTable.Find(); }

lib::Result<int64_t> update_user(int64_t id, const UserChanges& ch) {
  std::vector<lib::sql::Assign> set;
  if (ch.password_hash) {
    set.push_back(UserTable.Password.Value(*ch.password_hash));
    // The token is written only beside a password hash; a token alone is never set.
    if (ch.token) set.push_back(UserTable.Token.Value(*ch.token));
  }
  if (ch.display_name) set.push_back(UserTable.DisplayName.Value(*ch.display_name));
  if (ch.name) set.push_back(UserTable.Name.Value(*ch.name));
  // Callers send only a non-empty set, because they test UserChanges::empty first; the count
  // returned is the one the database reports.
  auto info = TRY(UserTable.Where(UserTable.ID.Eq(id)).UpdateSimple(set));
  return info.RowsAffected;
}

lib::Result<User> create_user(const std::string& name, const std::string& password, const std::string& display) {
  User u;
  u.Name = name;
  // The password goes in as given; nothing in this function hashes it.
  u.Password = password;
  u.DisplayName = display;
  TRY(UserTable.Create(u));
  return u;
}

lib::Status delete_user(int64_t id) {
  return gen::library_query::Q.Transaction([&](gen::library_query::Query& tx) -> lib::Status {
    // Asked inside the write transaction, so two deletions at once cannot each leave the
    // other administrator as the one that remains, and then remove both.
    auto admins = TRY(tx.User.Where(tx.User.Level.Eq("admin")).Count());
    // Whether the target is an administrator matters only with one administrator or none: admins 1
    // and the target that admin gives kLastAdmin, while an ordinary target is deleted.
    if (admins <= 1) {
      auto target = tx.User.Where(tx.User.ID.Eq(id), tx.User.Level.Eq("admin")).Count();
      if (!target) return lib::fail(target.error());
      if (*target > 0) return lib::fail(std::string(kLastAdmin));
    }
    TRY(tx.User.Where(tx.User.ID.Eq(id)).Delete());
    // The links are removed after the account row, inside the same transaction callback.
    TRY(tx.MediaUser.Where(tx.MediaUser.UserID.Eq(id)).Delete());
    return {};
  });
}

models::User api_user(const User& row) {
  models::User u;
  u.id = row.ID;
  u.name = row.Name;
  u.displayName = row.DisplayName;
  u.level = models::UserLevel(row.Level);
  u.time = row.CreatedAt.ApiTime();
  return u;
}

std::vector<int64_t> QueryUserMediaIds(int64_t user_id, const std::vector<std::string>& types) {
  // The stores hold every library and every link, refreshed after each committed write.
  return service::storage::UserMediaIds(user_id, types);
}

}  // namespace server::api
