#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "fixture.hpp"
#include "server/api/api.hpp"
#include "server/dist/dist.hpp"
#include "server/router/router.hpp"

using namespace httptest;
using server::router::Level;
using testsupport::ServerProcess;

namespace {

// The API as clients are written against it: method, path, level.
const std::vector<std::tuple<std::string, std::string, Level>>& expected_api() {
  static const std::vector<std::tuple<std::string, std::string, Level>> rows = {
      {"POST", "/api/action/login", Level::Open},
      {"GET", "/api/user", Level::Login}, {"POST", "/api/user", Level::Login},
      {"POST", "/api/user/outlogin", Level::Login}, {"GET", "/api/user/token", Level::Login},
      {"POST", "/api/search", Level::Login}, {"GET", "/api/search/filters", Level::Login},
      {"GET", "/api/search/:id", Level::Login}, {"GET", "/api/musics", Level::Login},
      {"POST", "/api/music/:id", Level::Login}, {"GET", "/api/music-list", Level::Login},
      {"POST", "/api/music-list", Level::Login}, {"GET", "/api/music-list/:id", Level::Login},
      {"POST", "/api/music-list/:id", Level::Login}, {"DELETE", "/api/music-list/:id", Level::Login},
      {"POST", "/api/music-data/add", Level::Login}, {"POST", "/api/music-data/del", Level::Login},
      {"GET", "/api/mangas", Level::Login}, {"POST", "/api/manga/:id", Level::Login},
      {"POST", "/api/manga/:id/image", Level::Login}, {"GET", "/api/tvs", Level::Login},
      {"POST", "/api/tv/:id", Level::Login}, {"GET", "/api/movies", Level::Login},
      {"POST", "/api/movie/:id", Level::Login}, {"GET", "/api/lives", Level::Login},
      {"POST", "/api/transcodes", Level::Login}, {"POST", "/api/transcodes-info", Level::Login},
      {"GET", "/api/transcodes/:uid", Level::Login}, {"POST", "/api/transcodes/:uid", Level::Login},
      {"DELETE", "/api/transcodes/:uid", Level::Login}, {"GET", "/api/live/:id/iptv", Level::Login},
      {"POST", "/api/file/basic/list/", Level::Admin}, {"GET", "/api/users", Level::Admin},
      {"POST", "/api/users/create", Level::Admin}, {"POST", "/api/users/update", Level::Admin},
      {"DELETE", "/api/users/:id", Level::Admin}, {"GET", "/api/medias", Level::Admin},
      {"POST", "/api/medias", Level::Admin}, {"GET", "/api/medias/index", Level::Admin},
      {"POST", "/api/medias/index", Level::Admin}, {"POST", "/api/media/:id", Level::Admin},
      {"DELETE", "/api/media/:id", Level::Admin}, {"POST", "/api/live/create", Level::Admin},
      {"POST", "/api/live/:id", Level::Admin}, {"DELETE", "/api/live/:id", Level::Admin},
      {"POST", "/api/live/:id/iptv", Level::Admin}, {"GET", "/api/option/meta", Level::Admin},
      {"POST", "/api/option/meta", Level::Admin}, {"GET", "/api/option/encodingsettings", Level::Admin},
      {"GET", "/api/option/encodingsetting", Level::Admin}, {"POST", "/api/option/encodingsetting", Level::Admin},
      {"GET", "/api/system/status", Level::Admin}, {"GET", "/api/system/tasks", Level::Admin},
      {"GET", "/api/system/events", Level::Admin}, {"GET", "/api/system/statistic", Level::Admin},
      {"GET", "/api/system/transcodes", Level::Admin}, {"GET", "/api/system/logs", Level::Admin},
  };
  return rows;
}

// A concrete path for a route pattern; ids that name nothing, so no handler changes data.
std::string concrete(std::string_view pattern) {
  std::string out;
  size_t start = 1;
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    std::string_view seg = pattern.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '/';
    if (seg == ":id") {
      out += "0";
    } else if (seg == ":uid") {
      out += "no-such-session";
    } else if (seg == ":filename" || seg == ":filepath") {
      out += "none.jpg";
    } else if (seg.starts_with('*')) {
      out += "none.mp4";
    } else {
      out += seg;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    admin_ = login(server_->port(), "admin", server_->password());
    ASSERT_FALSE(admin_.empty());
    ASSERT_EQ(create_user(server_->port(), admin_, "reader", "reader-pass", "读者一号"), kOk);
    reader_ = login(server_->port(), "reader", "reader-pass");
    ASSERT_FALSE(reader_.empty());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }

  static ServerProcess* server_;
  static std::string admin_, reader_;
};
ServerProcess* Routes::server_ = nullptr;
std::string Routes::admin_, Routes::reader_;

}  // namespace

TEST(RouteTable, HoldsEveryApiRouteWithItsLevel) {
  std::set<std::tuple<std::string, std::string, Level>> want(expected_api().begin(), expected_api().end());
  std::set<std::tuple<std::string, std::string, Level>> got;
  std::map<Level, int> per_level;
  for (const auto& r : server::router::api_routes()) {
    got.emplace(std::string(lib::web::method_name(r.method)), std::string(r.path), r.level);
    ++per_level[r.level];
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(server::router::api_routes().size(), 57u);
  EXPECT_EQ(per_level[Level::Open], 1);
  EXPECT_EQ(per_level[Level::Login], 30);
  EXPECT_EQ(per_level[Level::Admin], 26);
  for (const auto& r : server::router::file_routes()) EXPECT_EQ(r.level, Level::Login) << r.path;
  // The one API path with a final "/".
  int with_slash = 0;
  for (const auto& r : server::router::api_routes()) with_slash += r.path.ends_with('/');
  EXPECT_EQ(with_slash, 1);
}

TEST_F(Routes, GuardMatrix) {
  struct Caller { const char* who; std::string token; };
  const Caller callers[] = {{"nobody", ""}, {"reader", reader_}, {"admin", admin_}};
  auto check = [&](const server::router::RouteDef& r) {
    std::string path = concrete(r.path);
    std::string method(lib::web::method_name(r.method));
    for (const auto& caller : callers) {
      HttpResponse res = call(port(), method, path, caller.token, r.method == lib::web::Method::Get ? "" : "{}");
      std::string where = method + " " + path + " as " + caller.who;
      bool anonymous = caller.token.empty();
      bool ordinary = caller.token == reader_;
      if ((r.handler == server::api::GetSearchCover || r.handler == server::api::GetLiveIdIptv) && !anonymous) {
        // Past the guard these routes are plain file answers, and the cover or channel file
        // asked for is missing.
        EXPECT_EQ(res.status, 404) << where;
        EXPECT_EQ(res.body, "404 page not found\n") << where;
        continue;
      }
      if (!anonymous && r.handler == server::api::GetTranscodesUid) {
        // A session's playlist is answered by redirect, without looking the session up.
        EXPECT_EQ(res.status, 302) << where;
        EXPECT_EQ(res.header("Location"), "/transcodes/no-such-session/index.m3u8") << where;
        continue;
      }
      if (!anonymous && r.handler == server::api::TranscodesBasicDownload) {
        EXPECT_EQ(res.status, 404) << where;
        EXPECT_EQ(res.body, "404 page not found\n") << where;
        continue;
      }
      if ((r.handler == server::api::GetSystemEvents || r.handler == server::api::GetSystemLogs) && !anonymous &&
          !ordinary) {
        // Past the guards the log routes are file answers: the file, or 404 where none is kept.
        EXPECT_TRUE(res.status == 200 || res.status == 404) << where << " " << res.status;
        EXPECT_EQ(res.header("Content-Type").rfind("text/plain; charset=utf-8", 0), 0u) << where;
        continue;
      }
      ASSERT_EQ(res.status, 200) << where;
      EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8") << where;
      if (r.level != Level::Open && anonymous) {
        EXPECT_EQ(res.body, kLoginFirst) << where;
      } else if (r.level == Level::Admin && ordinary) {
        EXPECT_EQ(res.body, kNoRight) << where;
      } else {
        EXPECT_NE(res.body, kLoginFirst) << where;
        EXPECT_NE(res.body, kNoRight) << where;
        if (r.handler == server::api::NotImplemented) {
          EXPECT_EQ(res.body, error_body("not implemented")) << where;
        }
      }
    }
  };
  for (const auto& r : server::router::api_routes()) check(r);
  for (const auto& r : server::router::file_routes()) check(r);
}

TEST_F(Routes, PagesRedirectsAndMisses) {
  struct Row {
    const char* method;
    std::string target;
    int status;
    const char* location;
    const char* type;
    const char* body;  // nullptr: not compared
  };
  const Row rows[] = {
      {"GET", "/", 301, "/web", "text/html; charset=utf-8", "<a href=\"/web\">Moved Permanently</a>.\n\n"},
      {"GET", "/web", 301, "/web/", "text/html; charset=utf-8", nullptr},
      {"GET", "/assets", 301, "/assets/", "text/html; charset=utf-8", nullptr},
      {"GET", "/mediaserver/3", 301, "/mediaserver/3/", nullptr, nullptr},
      {"POST", "/api/file/basic/list?token=T", 307, "/api/file/basic/list/?token=T", nullptr, ""},
      {"POST", "/api/user/", 307, "/api/user", nullptr, ""},
      {"HEAD", "/assets", 307, "/assets/", nullptr, nullptr},
      {"GET", "/api/search/", 404, "", "text/plain", "404 page not found"},
      {"DELETE", "/api/user", 404, "", "text/plain", "404 page not found"},
      {"OPTIONS", "/api/user", 404, "", "text/plain", "404 page not found"},
      {"POST", "/api/search/delete", 404, "", "text/plain", "404 page not found"},
      {"GET", "/coverserver/..%2F..%2Fdb%2Fdb.db", 404, "", "text/plain", "404 page not found"},
      {"GET", "/nowhere", 404, "", "text/plain", "404 page not found"},
      {"HEAD", "/web/", 404, "", "text/plain", nullptr},
      {"HEAD", "/", 404, "", "text/plain", nullptr},
      {"HEAD", "/favicon.svg", 404, "", "text/plain", nullptr},
      {"GET", "/debug/pprof/", 404, "", "text/plain", "404 page not found"},  // development mode only
      {"GET", "/assets/..", 400, "", "text/plain; charset=utf-8", "invalid URL path\n"},
      {"GET", "/assets/a%00.js", 400, "", "text/plain; charset=utf-8", "invalid URL path\n"},
      {"GET", "/assets/missing-file.js", 404, "", "text/plain", "404 page not found"},
      {"GET", "/web/bad%zz", 400, "", nullptr, nullptr},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), r.method, r.target);
    std::string where = std::string(r.method) + " " + r.target;
    EXPECT_EQ(res.status, r.status) << where;
    EXPECT_EQ(res.header("Location"), r.location) << where;
    if (r.type) {
      EXPECT_EQ(res.header("Content-Type"), r.type) << where;
    }
    if (r.body) {
      EXPECT_EQ(res.body, r.body) << where;
    }
  }

  const server::dist::File* index = server::dist::find("/index.html");
  ASSERT_NE(index, nullptr);
  for (const char* path : {"/web/", "/web/music/list", "/web/assets/x.js", "/web/users/list?x=1"}) {
    HttpResponse res = call(port(), "GET", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(res.body, index->data) << path;
  }
  const server::dist::File* icon = server::dist::find("/favicon.svg");
  ASSERT_NE(icon, nullptr);
  HttpResponse fav = call(port(), "GET", "/favicon.svg");
  EXPECT_EQ(fav.status, 200);
  EXPECT_EQ(fav.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(fav.body, icon->data);
}

TEST_F(Routes, AssetsAnswerRangesAndConditions) {
  const server::dist::File* asset = nullptr;
  for (const auto& f : server::dist::files()) {
    if (f.path.starts_with("/assets/") && f.path.ends_with(".js") && f.data.size() > 200) asset = &f;
  }
  if (!asset) GTEST_SKIP() << "the embedded client has no script (built without the web client)";
  std::string target(asset->path);
  std::string_view data = asset->data;
  std::string size = std::to_string(data.size());

  HttpResponse whole = call(port(), "GET", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(whole.has_header("Last-Modified"));
  EXPECT_EQ(whole.body, data);

  HttpResponse head = call(port(), "HEAD", target);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), size);
  EXPECT_EQ(head.body, "");

  struct Row { Headers headers; int status; std::string body; std::string range; };
  const Row rows[] = {
      {{{"Range", "bytes=0-99"}}, 206, std::string(data.substr(0, 100)), "bytes 0-99/" + size},
      {{{"Range", "bytes=-10"}}, 206, std::string(data.substr(data.size() - 10)),
       "bytes " + std::to_string(data.size() - 10) + "-" + std::to_string(data.size() - 1) + "/" + size},
      {{{"Range", "bytes=" + size + "-"}}, 416, "invalid range: failed to overlap\n", "bytes */" + size},
      {{{"Range", "bytes=0-0,0-" + std::to_string(data.size())}}, 200, std::string(data), ""},
      // No modification time: If-Modified-Since never gives 304, If-Range never holds.
      {{{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 200, std::string(data), ""},
      {{{"Range", "bytes=0-9"}, {"If-Range", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 200, std::string(data), ""},
      {{{"If-None-Match", "*"}}, 304, "", ""},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), "GET", target, "", {}, r.headers);
    std::string where = r.headers[0].first + ": " + r.headers[0].second;
    EXPECT_EQ(res.status, r.status) << where;
    EXPECT_EQ(res.body, r.body) << where;
    EXPECT_EQ(res.header("Content-Range"), r.range) << where;
  }
  HttpResponse multi = call(port(), "GET", target, "", {}, {{"Range", "bytes=0-4,10-14"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.header("Content-Type").starts_with("multipart/byteranges; boundary=")) << multi.header("Content-Type");
  EXPECT_NE(multi.body.find("Content-Range: bytes 10-14/" + size + "\r\n"), std::string::npos);

  HttpResponse listing = call(port(), "GET", "/assets/");
  EXPECT_EQ(listing.status, 200);
  std::string name(asset->path.substr(std::string_view("/assets/").size()));
  EXPECT_NE(listing.body.find("<a href=\"" + name + "\">" + name + "</a>"), std::string::npos);
}

TEST(AcceptEncoding, GzipOnlyWhenTheClientSaysSo) {
  struct Row { const char* header; bool gzip; };
  const Row rows[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"GZip", true},
      {"x-gzip", true},
      {"*", true},
      {"deflate, *;q=0.5", true},
      {" gzip ; q=0.001 ", true},
      {"gzip;Q=1.000", true},
      {"gzip;level=9;q=1", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000, *", false},  // gzip named with 0 wins over "*"
      {"*, gzip;q=0", false},
      {"*;q=0", false},
      {"gzip;q=garbage", false},
      {"gzip;q=1.5", false},
      {"gzip;q=0.0001", false},
      {"gzipx", false},
  };
  for (const auto& r : rows) EXPECT_EQ(server::router::accepts_gzip(r.header), r.gzip) << r.header;
}

TEST_F(Routes, AssetsAreKeptForAYearAndSentCompressedWhenAsked) {
  const server::dist::File* asset = nullptr;
  const server::dist::File* plain_only = nullptr;
  for (const auto& f : server::dist::files()) {
    if (!f.path.starts_with("/assets/")) continue;
    if (!f.gzip.empty() && (!asset || f.data.size() > asset->data.size())) asset = &f;
    if (f.gzip.empty()) plain_only = &f;
  }
  if (!asset) GTEST_SKIP() << "the embedded client has no script (built without the web client)";
  const std::string target(asset->path);
  const std::string kYear = "public, max-age=31536000, immutable";

  struct Row { Headers headers; int status; bool compressed; };
  const Row rows[] = {
      {{{"Accept-Encoding", "gzip, deflate, br"}}, 200, true},
      {{{"Accept-Encoding", "br"}}, 200, false},
      {{{"Accept-Encoding", "gzip;q=0"}}, 200, false},
      {{}, 200, false},
      // A range names bytes of the plain file.
      {{{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-99"}}, 206, false},
      {{{"Accept-Encoding", "gzip"}, {"If-None-Match", "*"}}, 304, false},
      {{{"If-None-Match", "*"}}, 304, false},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), "GET", target, "", {}, r.headers);
    std::string where = r.headers.empty() ? "no header" : r.headers[0].second + (r.headers.size() > 1 ? " + " + r.headers[1].first : "");
    EXPECT_EQ(res.status, r.status) << where;
    EXPECT_EQ(res.header("Cache-Control"), kYear) << where;
    EXPECT_EQ(res.header("Vary"), "Accept-Encoding") << where;
    if (r.status == 304) {
      EXPECT_EQ(res.body, "") << where;
      EXPECT_FALSE(res.has_header("Content-Encoding")) << where;
      continue;
    }
    EXPECT_EQ(res.header("Content-Type"), "text/javascript; charset=utf-8") << where;
    if (r.compressed) {
      EXPECT_EQ(res.header("Content-Encoding"), "gzip") << where;
      EXPECT_EQ(res.header("Content-Length"), std::to_string(asset->gzip.size())) << where;
      EXPECT_EQ(res.body, asset->gzip) << where;
    } else {
      EXPECT_FALSE(res.has_header("Content-Encoding")) << where;
      EXPECT_EQ(res.body, r.status == 206 ? asset->data.substr(0, 100) : asset->data) << where;
    }
  }
  HttpResponse head = call(port(), "HEAD", target, "", {}, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Encoding"), "gzip");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(asset->gzip.size()));
  EXPECT_EQ(head.body, "");

  // The copies are no files of their own: not listed, not reachable by a name.
  HttpResponse listing = call(port(), "GET", "/assets/", "", {}, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body.find(".gz\""), std::string::npos);
  EXPECT_FALSE(listing.has_header("Content-Encoding"));
  EXPECT_NE(listing.header("Cache-Control"), kYear);
  EXPECT_EQ(call(port(), "GET", target + ".gz", "", {}, {{"Accept-Encoding", "gzip"}}).status, 404);
  // A redirect of the file answer is not kept for a year.
  HttpResponse slash = call(port(), "GET", target + "/", "", {}, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(slash.status, 301);
  EXPECT_FALSE(slash.has_header("Cache-Control"));
  EXPECT_FALSE(slash.has_header("Content-Encoding"));

  if (plain_only) {
    HttpResponse res = call(port(), "GET", std::string(plain_only->path), "", {}, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(res.status, 200) << plain_only->path;
    EXPECT_EQ(res.header("Cache-Control"), kYear) << plain_only->path;
    EXPECT_FALSE(res.has_header("Content-Encoding")) << plain_only->path;
    EXPECT_FALSE(res.has_header("Vary")) << plain_only->path;
    EXPECT_EQ(res.body, plain_only->data) << plain_only->path;
  }
}

TEST_F(Routes, TheIndexPageIsAskedForEveryTimeAndAnswered304WhileUnchanged) {
  const server::dist::File* index = server::dist::find("/index.html");
  ASSERT_NE(index, nullptr);
  std::string etag = "\"";
  etag.append(index->sha256.substr(0, 32)).push_back('"');
  for (const char* path : {"/web/", "/web/music/list"}) {
    HttpResponse res = call(port(), "GET", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.header("ETag"), etag) << path;
    EXPECT_EQ(res.header("Cache-Control"), "no-cache") << path;
    EXPECT_EQ(res.body, index->data) << path;
  }
  struct Row { std::string if_none_match; int status; };
  const Row rows[] = {
      {etag, 304},
      {"W/" + etag, 304},
      {std::string("\"older\", ").append(etag), 304},
      {"*", 304},
      {"\"older\"", 200},
      {etag.substr(1, etag.size() - 2), 200},  // without its quotes it is no tag
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), "GET", "/web/users/list", "", {}, {{"If-None-Match", r.if_none_match}});
    EXPECT_EQ(res.status, r.status) << r.if_none_match;
    EXPECT_EQ(res.header("ETag"), etag) << r.if_none_match;
    EXPECT_EQ(res.header("Cache-Control"), "no-cache") << r.if_none_match;
    EXPECT_EQ(res.body, r.status == 304 ? "" : std::string(index->data)) << r.if_none_match;
  }
}

TEST_F(Routes, CrossSiteRequestsAreRefused) {
  std::string host = "127.0.0.1:" + std::to_string(port());
  const std::string refused = error_body("cross-site request refused");
  struct Row { const char* method; const char* target; Headers headers; bool refused; };
  const Row rows[] = {
      {"POST", "/api/user/outlogin", {{"Origin", "http://evil.example"}}, true},
      {"POST", "/api/user/outlogin", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"POST", "/api/user/outlogin", {{"Origin", "null"}}, true},
      {"POST", "/api/user/outlogin", {{"Origin", "http://" + host + ".evil.example"}}, true},
      {"POST", "/api/action/login", {{"Origin", "http://evil.example"}}, true},
      {"DELETE", "/api/users/0", {{"Origin", "https://evil.example"}}, true},
      {"POST", "/api/user/outlogin", {{"Origin", "http://" + host}}, false},
      {"POST", "/api/user/outlogin", {{"Origin", "HTTP://" + host}}, false},
      {"POST", "/api/user/outlogin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://" + host}}, false},
      {"POST", "/api/user/outlogin", {}, false},
      {"GET", "/api/user", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, false},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), r.method, r.target, admin_, std::string_view(r.method) == "GET" ? "" : "{}", r.headers);
    std::string where = std::string(r.method) + " " + r.target + (r.headers.empty() ? "" : " " + r.headers[0].second);
    EXPECT_EQ(res.status, 200) << where;
    if (r.refused) {
      EXPECT_EQ(res.body, refused) << where;
      EXPECT_FALSE(res.has_header("Set-Cookie")) << where;
    } else {
      EXPECT_NE(res.body, refused) << where;
    }
  }
  // Routing comes first: a miss stays a miss.
  EXPECT_EQ(call(port(), "POST", "/api/nothing", "", "{}", {{"Origin", "http://evil.example"}}).status, 404);
}

namespace {

struct Dispatched {
  unsigned status;
  std::string body;
  lib::web::Headers headers;
};

Dispatched dispatch(const server::router::Engine& e, lib::web::Method m, std::string path, bool loopback) {
  lib::web::Request req;
  req.method = m;
  req.path = std::move(path);
  req.peer_loopback = loopback;
  lib::web::Response res;
  lib::web::Ctx c(req, res);
  e.router.dispatch(c);
  const std::string* text = res.text();
  return {res.status, text ? *text : std::string(), res.headers};
}

}  // namespace

TEST(Engine, ProfilingOnlyInDevelopmentModeAndOnlyForLoopbackPeers) {
  using lib::web::Method;
  auto dev = server::router::build(false, true);
  auto release = server::router::build(false, false);
  ASSERT_TRUE(dev && release);
  for (const char* path : {"/debug/pprof/", "/debug/pprof/cmdline", "/debug/pprof/heap"}) {
    Dispatched local = dispatch(*dev, Method::Get, path, true);
    EXPECT_NE(local.status, 404u) << path;
    // Other peers, and every peer without development mode, see no route at all.
    for (const Dispatched& d : {dispatch(*dev, Method::Get, path, false), dispatch(*release, Method::Get, path, true)}) {
      EXPECT_EQ(d.status, 404u) << path;
      EXPECT_EQ(d.body, "404 page not found") << path;
    }
  }
}

TEST(Engine, CorsOnlyWhenSwitchedOn) {
  using lib::web::Method;
  auto off = server::router::build(false, false);
  auto on = server::router::build(true, false);
  ASSERT_TRUE(off && on);
  Dispatched plain = dispatch(*off, Method::Options, "/api/user", false);
  EXPECT_EQ(plain.status, 404u);
  EXPECT_FALSE(plain.headers.has("Access-Control-Allow-Origin"));
  Dispatched preflight = dispatch(*on, Method::Options, "/api/user", false);
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_TRUE(preflight.headers.has("Access-Control-Allow-Credentials"));
}

TEST(DevMode, ProfilingAndRequestLines) {
  ServerProcess dev({.extra_args = {"--dev"}});
  HttpResponse index = call(dev.port(), "GET", "/debug/pprof/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("cmdline"), std::string::npos);
  EXPECT_EQ(call(dev.port(), "GET", "/debug/pprof").status, 301);
  HttpResponse cmd = call(dev.port(), "GET", "/debug/pprof/cmdline");
  EXPECT_EQ(cmd.status, 200);
  EXPECT_NE(cmd.body.find(std::string("--dev")), std::string::npos);
  EXPECT_EQ(call(dev.port(), "GET", "/debug/pprof/heap").status, 501);

  HttpResponse prof = call(dev.port(), "GET", "/debug/pprof/profile?seconds=1");
  if (prof.status == 200) {
    // gperftools' CPU profile: a header of machine words 0, 3, 0, period, 0.
    ASSERT_GE(prof.body.size(), 5 * sizeof(uintptr_t));
    uintptr_t words[2];
    std::memcpy(words, prof.body.data(), sizeof words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 3u);
    EXPECT_EQ(prof.header("Content-Type"), "application/octet-stream");
  } else {
    EXPECT_EQ(prof.status, 501);
    EXPECT_EQ(prof.body, "not available in this build\n");
  }

  EXPECT_EQ(call(dev.port(), "GET", "/api/user?token=very.secret.value").body, kLoginFirst);
  dev.stop();
  std::string out = dev.out();
  EXPECT_NE(out.find("\"/api/user?token=***\""), std::string::npos) << out;
  EXPECT_EQ(out.find("very.secret.value"), std::string::npos);
}

TEST(Listening, ABusyPortEndsTheStart) {
  ServerProcess first;
  ServerProcess second({.port = first.port(), .wait = false});
  EXPECT_EQ(second.stop(true), 0);
  std::string err = second.err();
  std::string addr = "127.0.0.1:" + std::to_string(first.port());
  EXPECT_NE(err.find("Server"), std::string::npos) << err;
  EXPECT_NE(err.find("runApp:"), std::string::npos) << err;
  EXPECT_NE(err.find("listen tcp " + addr + ": bind: address already in use"), std::string::npos) << err;
  EXPECT_LT(err.find("Server"), err.find("runApp:"));
}
