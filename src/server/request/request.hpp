// The request-side helpers of every route: the session cookie, the token reader that puts
// the caller's identity into the request context, and the three ways to answer with JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/web/router.hpp"
#include "models/envelope.hpp"

namespace server::request {

using lib::web::Ctx;

inline constexpr std::string_view kCookieName = "auth";
inline constexpr int64_t kCookieMaxAge = 2592000;

// The error text for a request that carries no cookie of the name asked for.
inline constexpr std::string_view kNoCookie = "http: named cookie not present";

// Issues a session token for the user and sets it as the cookie "auth"; returns the token.
// An encoding failure sets no cookie and returns the error.
lib::Result<std::string> SetCookie(Ctx& c, int64_t user_id, std::string_view token);

// A play link's credential: a session token of the user whose token id is the account's
// token behind this prefix. Only the file routes take it (middleware::MediaLink); a new
// password or the account's deletion ends it with the account's token.
inline constexpr std::string_view kMediaLinkPrefix = "media:";
lib::Result<std::string> MediaLinkToken(int64_t user_id, std::string_view token);

// Tells the browser to drop the cookie at once.
void RemoveCookie(Ctx& c);

// The token reader: the query parameter "token", else the header "Authorization:
// Bearer=<token>", else the cookie "auth". A valid token sets user_id and user_token; the
// chain always goes on (the guards decide).
bool GetCookie(Ctx& c);

// The first cookie of that name across all Cookie headers, or nullopt. A value in double
// quotes loses them; a value holding a byte outside printable ASCII, '"', ';' or '\\' is
// skipped, and so is a pair whose name is no valid token.
std::optional<std::string> raw_cookie(const lib::web::Request& req, std::string_view name);

// The cookie's value query-unescaped as the framework reads it ("" when it does not
// unescape), or nullopt when the request has none.
std::optional<std::string> cookie_value(const lib::web::Request& req, std::string_view name);

// {"success":true}
void JsonResult(Ctx& c);
// {"success":true,"data":<data>}
template <class T>
void JsonResult(Ctx& c, const T& data) {
  lib::web::write_json(c.res, 200, models::ok_body(data));
}
// {"code":-1,"msg":<msg>} ({"code":-1} for an empty text); always HTTP 200.
void JsonError(Ctx& c, std::string_view msg);
inline void JsonError(Ctx& c, const lib::Error& err) { JsonError(c, err.msg); }

// The status with the text as one JSON string (the page handlers' error answer).
void Error(Ctx& c, unsigned status, std::string_view msg);

}  // namespace server::request
