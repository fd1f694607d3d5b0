// Sign-in, the own account, and the libraries a user may see.
#include <string>

#include "lib/json/json.hpp"
#include "lib/text/utf8.hpp"
#include "models/account.hpp"
#include "pkgs/check/check.hpp"
#include "pkgs/id/id.hpp"
#include "pkgs/log/log.hpp"
#include "pkgs/pass/pass.hpp"
#include "server/api/api.hpp"
#include "server/api/login_throttle.hpp"
#include "server/api/users_common.hpp"
#include "server/request/request.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

namespace {

constexpr std::string_view kLoginFailed = "账号或密码错误";
constexpr std::string_view kNotFoundUser = "not found user";
constexpr std::string_view kNeedCurrentPassword = "请输入当前密码";
constexpr std::string_view kWrongCurrentPassword = "当前密码错误，请重新输入";

// The answer to a try during a sign-in wait, in whole seconds rounded up.
std::string too_many(std::chrono::milliseconds wait) {
  return "尝试次数过多，请 " + std::to_string((wait.count() + 999) / 1000) + " 秒后再试";
}

// A bcrypt hash of a random password, made once. Sign-in checks the password against it
// when no account has the name, so an unknown name costs as long as a wrong password.
const std::string& dummy_hash() {
  static const std::string hash = [] {
    auto h = pkgs::pass::Bcryot(10).Encode(pkgs::id::UUID().substr(0, 32));
    return h ? *h : std::string();
  }();
  return hash;
}

}  // namespace

void PostActionLogin(Ctx& c) {
  models::RequestLogin req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  std::string name(lib::text::TrimSpace(req.username));
  std::string password(lib::text::TrimSpace(req.password));
  const std::string address = peer_address(c.req.remote);
  LoginThrottle& throttle = login_throttle();
  if (auto wait = throttle.wait(name, address); wait.count() > 0) {
    pkgs::log::AppLogger()->warn("登录失败",
                                   {{"name", name}, {"addr", address}, {"wait_ms", std::to_string(wait.count())}});
    return request::JsonError(c, too_many(wait));
  }
  // Every refusal below is one failure of the name and of the address, and one log line
  // with both (never the password).
  auto refuse = [&] {
    throttle.failed(name, address);
    pkgs::log::AppLogger()->warn("登录失败", {{"name", name}, {"addr", address}});
    request::JsonError(c, kLoginFailed);
  };
  if (name.empty() || password.empty()) return refuse();
  auto row = find_user_by_name(name);
  if (!row) {
    // Run for its time only: an unknown name takes as long to refuse as a wrong password.
    (void)pkgs::pass::Verify(dummy_hash(), password);
    return refuse();
  }
  if (!pkgs::pass::Verify(row->Password, password)) return refuse();
  throttle.succeeded(name, address);
  // An encoding failure leaves the token empty and sets no cookie.
  auto token = request::SetCookie(c, row->ID, row->Token);
  models::ResponseLoginData data;
  data.token = token ? *token : std::string();
  data.user = api_user(*row);
  request::JsonResult(c, data);
}

void GetUser(Ctx& c) {
  if (c.user_id > 0) {
    // The guard has just found the account in the store, which follows every committed write.
    if (auto row = service::storage::UserStore->Get(c.user_id)) {
      models::ResponseUserData data;
      data.user = api_user(*row);
      return request::JsonResult(c, data);
    }
  }
  request::JsonError(c, kNotFoundUser);
}

void PostUser(Ctx& c) {
  models::RequestUser req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  if (c.user_id == 0) return request::JsonError(c, kNotFoundUser);

  // A new password needs the current one: a session token alone (a copied link, a
  // borrowed browser) must not be enough to take the account. Wrong guesses count as
  // failed sign-ins.
  if (req.password && !lib::text::TrimSpace(*req.password).empty()) {
    std::string current(lib::text::TrimSpace(req.oldPassword.value_or("")));
    if (current.empty()) return request::JsonError(c, kNeedCurrentPassword);
    auto row = find_user_by_id(c.user_id);
    if (!row) return request::JsonError(c, kNotFoundUser);
    const std::string address = peer_address(c.req.remote);
    LoginThrottle& throttle = login_throttle();
    if (auto wait = throttle.wait(row->Name, address); wait.count() > 0) return request::JsonError(c, too_many(wait));
    if (!pkgs::pass::Verify(row->Password, current)) {
      throttle.failed(row->Name, address);
      pkgs::log::AppLogger()->warn("当前密码错误", {{"name", row->Name}, {"addr", address}});
      return request::JsonError(c, kWrongCurrentPassword);
    }
  }

  // The checks and the hash come first, in the order the answers are given; the write is
  // then one statement, so no lock is held while bcrypt runs.
  UserChanges changes;
  if (auto st = assign_password(changes, req.password); !st) return request::JsonError(c, st.error());
  if (auto st = assign_display_name(changes, req.displayName); !st) return request::JsonError(c, st.error());
  bool password_changed = changes.password_hash.has_value();
  if (changes.empty()) return request::JsonError(c, "没有需要更新的");
  auto rows = update_user(c.user_id, changes);
  if (!rows) return request::JsonError(c, rows.error());
  if (*rows == 0) return request::JsonError(c, "没有需要更新的");

  if (auto st = service::storage::UserStore->Update(c.user_id); !st) return request::JsonError(c, st.error());
  if (password_changed) request::RemoveCookie(c);
  request::JsonResult(c);
}

void PostUserOutlogin(Ctx& c) {
  request::RemoveCookie(c);
  request::JsonResult(c);
}

void GetUserToken(Ctx& c) {
  if (!request::cookie_value(c.req, request::kCookieName)) return request::JsonError(c, request::kNoCookie);
  // Links handed to other players carry this: it plays the account's files, playlists,
  // segments and covers and opens nothing of the API (the session token it replaces
  // opened the whole account to whoever held a link). The guard has just matched the
  // caller's token against the account's, so it is the current one.
  auto token = request::MediaLinkToken(c.user_id, c.user_token);
  if (!token) return request::JsonError(c, token.error());
  models::ResponseUserTokenData data;
  data.token = std::move(*token);
  request::JsonResult(c, data);
}

void NotImplemented(Ctx& c) { request::JsonError(c, "not implemented"); }

}  // namespace server::api
