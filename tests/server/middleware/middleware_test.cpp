/*
 * Checks two request filters directly, without a server. is_cross_site gets a table of method,
 * Host and header cases and must refuse exactly the rows marked refused. UseCors must answer a
 * preflight OPTIONS itself, with status 204 and the allow headers, and return false. It must
 * return true for a plain GET and leave the status at 200.
 */
#include <gtest/gtest.h>

#include "server/middleware/middleware.hpp"

using namespace server::middleware;
using lib::web::Method;
using lib::web::Request;

TEST(CrossSite, WhichRequestsAreRefused) {
  struct Row { Method m; const char* host; std::vector<std::pair<const char*, const char*>> headers; bool refused; };
  // Taken together, the rows give the rule. Origin must name the Host's own host and port, with
  // letter case ignored and a missing port read as the scheme default (80 for http, 443 for
  // https). A path, "null" or another port is refused. Sec-Fetch-Site same-origin and none pass,
  // and cross-site is refused in any case, even beside a matching Origin. GET is never refused.
  const Row rows[] = {
      {Method::Post, "media.local:8990", {}, false},
      {Method::Post, "media.local:8990", {{"Origin", "http://media.local:8990"}}, false},
      {Method::Post, "Media.Local:8990", {{"Origin", "http://media.LOCAL:8990"}}, false},
      {Method::Post, "media.local", {{"Origin", "http://media.local:80"}}, false},
      {Method::Post, "media.local:443", {{"Origin", "https://media.local"}}, false},
      {Method::Post, "media.local:8990", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {Method::Post, "media.local:8990", {{"Sec-Fetch-Site", "none"}}, false},
      {Method::Post, "media.local:8990", {{"Origin", "http://media.local:8991"}}, true},
      {Method::Post, "media.local:8990", {{"Origin", "http://evil.example"}}, true},
      {Method::Post, "media.local:8990", {{"Origin", "null"}}, true},
      {Method::Post, "media.local:8990", {{"Origin", "http://media.local:8990/path"}}, true},
      {Method::Post, "media.local:8990", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {Method::Post, "media.local:8990", {{"Sec-Fetch-Site", "Cross-Site"}, {"Origin", "http://media.local:8990"}}, true},
      {Method::Delete, "media.local:8990", {{"Origin", "http://evil.example"}}, true},
      {Method::Put, "media.local:8990", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {Method::Get, "media.local:8990", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, false},
  };
  for (const auto& r : rows) {
    Request req;
    req.method = r.m;
    req.headers.add("Host", r.host);
    // The label names the method, host and every header, so a failing row can be found in the
    // output.
    std::string what = std::string(lib::web::method_name(r.m)) + " " + r.host;
    for (auto [k, v] : r.headers) {
      req.headers.add(k, v);
      what += std::string(" ") + k + "=" + v;
    }
    EXPECT_EQ(is_cross_site(req), r.refused) << what;
  }
}

TEST(UseCors, HeadersAndPreflight) {
  Request req;
  req.method = Method::Options;
  req.headers.add("Origin", "http://app.example");
  lib::web::Response res;
  lib::web::Ctx c(req, res);
  EXPECT_FALSE(UseCors(c));
  EXPECT_EQ(res.status, 204u);
  EXPECT_EQ(res.headers.get("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE");
  EXPECT_EQ(res.headers.get("Access-Control-Allow-Headers"),
            "Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization, accept, origin, Cache-Control, "
            "X-Requested-With");
  // The request's own origin is echoed rather than a wildcard, because credentials are allowed.
  EXPECT_EQ(res.headers.get("Access-Control-Allow-Origin"), "http://app.example");
  EXPECT_EQ(res.headers.get("Access-Control-Allow-Credentials"), "true");

  Request get;
  get.method = Method::Get;
  lib::web::Response res2;
  lib::web::Ctx c2(get, res2);
  EXPECT_TRUE(UseCors(c2));
  EXPECT_EQ(res2.status, 200u);
}
