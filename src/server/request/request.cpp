/*
 * Reads the caller's token from the query, the Authorization header or the auth cookie, decodes
 * it, and puts the user id and token id on the request context; it also writes and removes that
 * cookie. Cookie parsing walks every Cookie header pair by pair and keeps only token names whose
 * values hold allowed bytes. The JSON answers wrap the envelope bodies, and failures still answer
 * HTTP 200 except through Error.
 */
#include "server/request/request.hpp"

#include <array>

#include "lib/json/escape.hpp"
#include "lib/web/url.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"
#include "service/storage/tokens.hpp"

namespace server::request {

namespace {

using lib::web::Request;

// HTTP token characters: the names a cookie may have.
bool token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool valid_cookie_name(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!token_char(c)) return false;
  }
  return true;
}

// The bytes a cookie value may hold, one entry per byte: a token is checked at one lookup a
// byte.
constexpr std::array<bool, 256> kCookieValueBytes = [] {
  std::array<bool, 256> t{};
  // The allowed bytes are printable ASCII 0x20 to 0x7e minus '"', ';' and '\\': a space passes,
  // while control bytes and every byte from 0x7f up do not.
  for (int c = 0x20; c < 0x7f; ++c) t[static_cast<size_t>(c)] = c != '"' && c != ';' && c != '\\';
  return t;
}();

bool valid_cookie_value(std::string_view v) {
  for (unsigned char ch : v) {
    if (!kCookieValueBytes[ch]) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Max-Age 0 with an empty value is how RemoveCookie drops the cookie.
void set_cookie_header(Ctx& c, std::string_view value, int64_t max_age) {
  std::string line(kCookieName);
  line += '=';
  line += value;
  line += "; Path=/; Max-Age=";
  line += std::to_string(max_age);
  line += "; HttpOnly";
  c.res.headers.add("Set-Cookie", line);
}

// The token a request carries, in the order of precedence; "" when none.
std::string find_token(const Request& req) {
  // An empty query token falls through to the header rather than hiding it.
  if (const std::string* q = req.query.find("token"); q && !q->empty()) return *q;
  if (const std::string* auth = req.headers.find("Authorization"); auth && !auth->empty()) {
    // Split at every "=": "Bearer=<t>" gives ["Bearer", "<t>"]; more parts are ignored.
    std::string_view a = *auth;
    size_t eq = a.find('=');
    // Only the exact "Bearer" before the first "=" counts. "Bearer abc" has no "=" and
    // "bearer=abc" differs in case, so both fall through to the cookie, while "Bearer=abc=def"
    // gives "abc".
    if (eq != std::string_view::npos && a.substr(0, eq) == "Bearer") {
      std::string_view rest = a.substr(eq + 1);
      std::string_view second = rest.substr(0, rest.find('='));
      if (!second.empty()) return std::string(second);
    }
  }
  if (auto v = cookie_value(req, kCookieName)) return *v;
  return "";
}

}  // namespace

std::optional<std::string> raw_cookie(const Request& req, std::string_view name) {
  for (const auto& [k, v] : req.headers.items) {
    if (!lib::web::iequals(k, "Cookie")) continue;
    std::string_view line = trim_blanks(v);
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = trim_blanks(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      // Empty pieces from ";;" or a trailing ";" are skipped.
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view n = part.substr(0, eq);
      // A pair without "=" reads as an empty value, with its whole text as the name.
      std::string_view val = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (!valid_cookie_name(n) || n != name) continue;
      // A value "\"a%20b\"" gives a%20b, while a lone '"' is kept and then fails the byte check.
      if (val.size() > 1 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      if (!valid_cookie_value(val)) continue;
      return std::string(val);
    }
  }
  return std::nullopt;
}

std::optional<std::string> cookie_value(const Request& req, std::string_view name) {
  auto raw = raw_cookie(req, name);
  if (!raw) return std::nullopt;
  auto v = lib::web::query_unescape(*raw);
  return v ? std::move(*v) : std::string();
}

lib::Result<std::string> SetCookie(Ctx& c, int64_t user_id, std::string_view token) {
  std::string jwt = TRY(service::storage::JWTCodec->Encode(user_id, token));
  // The cookie carries the escaped token and the caller gets it unescaped; cookie_value undoes the
  // escape on the way in.
  set_cookie_header(c, lib::web::query_escape(jwt), kCookieMaxAge);
  return jwt;
}

lib::Result<std::string> MediaLinkToken(int64_t user_id, std::string_view token) {
  return service::storage::JWTCodec->Encode(user_id, std::string(kMediaLinkPrefix) + std::string(token));
}

void RemoveCookie(Ctx& c) { set_cookie_header(c, "", 0); }

bool GetCookie(Ctx& c) {
  std::string token = find_token(c.req);
  if (token.empty()) return true;
  auto decoded = service::storage::DecodeToken(token);
  // An invalid token leaves user_id and user_token as they were, and the guards decide on those
  // values.
  if (decoded.valid) {
    c.user_id = decoded.id;
    c.user_token = std::move(decoded.jti);
  }
  return true;
}

void JsonResult(Ctx& c) { lib::web::write_json(c.res, 200, models::ok_body()); }

void JsonError(Ctx& c, std::string_view msg) { lib::web::write_json(c.res, 200, models::fail_body(msg)); }

void Error(Ctx& c, unsigned status, std::string_view msg) {
  std::string body;
  lib::json::append_string(body, msg, true);
  lib::web::write_json(c.res, status, std::move(body));
}

}  // namespace server::request
