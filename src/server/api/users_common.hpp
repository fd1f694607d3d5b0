// The account queries that the account handlers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/library_db/library_db.hpp"
#include "lib/error/error.hpp"
#include "models/account.hpp"

namespace server::api {

// The columns an update sets; only the present ones are written.
struct UserChanges {
  std::optional<std::string> display_name;
  std::optional<std::string> name;
  std::optional<std::string> password_hash;  // with a new token
  std::optional<std::string> token;

  bool empty() const { return !display_name && !name && !password_hash; }
};

// A password or display name from a request body, assigned when it is present and not
// empty after trimming: the rule first (its message is the error), then for a password
// its bcrypt hash (cost 10) and a new token. Absent or blank assigns nothing.
lib::Status assign_password(UserChanges& changes, const std::optional<std::string>& given);
lib::Status assign_display_name(UserChanges& changes, const std::optional<std::string>& given);

// The first account row with exactly that name, from the database.
lib::Result<data::library_db::User> find_user_by_name(const std::string& name);
lib::Result<data::library_db::User> find_user_by_id(int64_t id);
// True when an account other than id has the name (a failed read counts as none).
bool name_taken_by_other(const std::string& name, int64_t id);
lib::Result<std::vector<data::library_db::User>> all_users();
// Sets exactly the given columns of the row (updated_at untouched); the rows changed.
lib::Result<int64_t> update_user(int64_t id, const UserChanges& changes);
// Inserts an ordinary account; the insert hook hashes the password and adds UID and token.
lib::Result<data::library_db::User> create_user(const std::string& name, const std::string& password, const std::string& display);
// Deletes the account rows and their library links in one transaction. The last
// administrator is never deleted: no route makes another one, so it answers kLastAdmin.
lib::Status delete_user(int64_t id);
inline constexpr std::string_view kLastAdmin = "不能删除最后一个管理员账号，请保留至少一个管理员";

// The account as the API shows it; time is the creation time in the API time form.
models::User api_user(const data::library_db::User& row);

}  // namespace server::api
