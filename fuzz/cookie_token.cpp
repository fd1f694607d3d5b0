// The token reader of every guarded route: the query parameter "token", the Authorization
// header, the cookie "auth" among any number of Cookie headers. Input: the raw query on the
// first line, then header fields, one "Name: value" per line.
//
// Besides not crashing: a cookie value handed on holds only the bytes a cookie may hold, and
// an identity is set only from a token that verifies with the process's key.
#include <memory>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "lib/web/url.hpp"
#include "pkgs/jwt/jwt.hpp"
#include "server/request/request.hpp"
#include "service/storage/settings.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The key the seeds' tokens are signed with (lifetime far beyond any run).
  service::storage::JWTCodec = std::make_shared<const pkgs::jwt::JWT>("fuzz-signing-key", 2592000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest;
  lib::web::Request req;
  req.raw_query = std::string(fuzz::first_line(fuzz::text_of(data, size), &rest));
  req.query = lib::web::parse_query(req.raw_query);
  for (std::string_view line : fuzz::lines_of(rest)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.add(line.substr(0, colon), value);
  }

  if (auto raw = server::request::raw_cookie(req, server::request::kCookieName)) {
    for (unsigned char c : *raw)
      fuzz::expect(c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\', "a cookie value with a forbidden byte",
                   *raw);
  }
  (void)server::request::cookie_value(req, server::request::kCookieName);

  lib::web::Response res;
  lib::web::Ctx c(req, res);
  fuzz::expect(server::request::GetCookie(c), "the token reader stopped the chain");
  fuzz::expect(c.user_id >= 0, "an identity with a negative user id");
  if (c.user_id == 0 && c.user_token.empty()) return 0;
  // Some text the request carries is a token that verifies to that identity.
  std::vector<std::string> candidates;
  if (const std::string* q = req.query.find("token")) candidates.push_back(*q);
  if (auto v = server::request::cookie_value(req, server::request::kCookieName)) candidates.push_back(*v);
  for (std::string_view piece : fuzz::lines_of(req.headers.get("Authorization")))
    for (size_t at = 0; at <= piece.size();) {
      size_t eq = piece.find('=', at);
      candidates.emplace_back(piece.substr(at, eq == std::string_view::npos ? eq : eq - at));
      if (eq == std::string_view::npos) break;
      at = eq + 1;
    }
  bool found = false;
  for (const std::string& t : candidates) {
    auto d = service::storage::JWTCodec->Decode(t);
    found = found || (d.valid && d.id == c.user_id && d.jti == c.user_token);
  }
  fuzz::expect(found, "an identity from no token that verifies", req.raw_query);
  return 0;
}
