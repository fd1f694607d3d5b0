/*
 * Tests the router on its own, with no server: each request is built in memory, dispatched, and
 * its status, body, Location and Content-Type are read back. sample_router registers a route table
 * in which every handler writes its own pattern followed by the parameters it captured, so the
 * response body shows which route won. The tests check which route wins when several could match,
 * trailing-slash redirects, the plain 404, the order in which middleware chains run and where they
 * stop, and which registrations are refused.
 */
#include <gtest/gtest.h>

#include "lib/web/router.hpp"

using namespace lib::web;

namespace {

// Every handler answers its route's pattern and the parameters it saw.
Router sample_router() {
  Router r;
  const std::pair<Method, const char*> routes[] = {
      {Method::Get, "/"},
      {Method::Get, "/web/*filepath"},
      {Method::Get, "/assets/*filepath"},
      {Method::Head, "/assets/*filepath"},
      {Method::Get, "/mediaserver/:id/*filepath"},
      {Method::Get, "/coverserver/:filename"},
      {Method::Get, "/transcodes/:uid/:filepath"},
      {Method::Get, "/api/user"},
      {Method::Post, "/api/user"},
      {Method::Get, "/api/search/filters"},
      {Method::Get, "/api/search/:id"},
      {Method::Post, "/api/live/create"},
      {Method::Post, "/api/live/:id"},
      {Method::Post, "/api/live/:id/iptv"},
      {Method::Get, "/api/live/:id/iptv"},
      {Method::Post, "/api/transcodes"},
      {Method::Post, "/api/transcodes-info"},
      {Method::Get, "/api/transcodes/:uid"},
      {Method::Post, "/api/file/basic/list/"},
  };
  for (auto [m, p] : routes) {
    std::string pattern = p;
    // The lambda keeps its own std::string copy of the pattern, so every handler reports the route
    // it was registered for.
    r.add(m, p, [pattern](Ctx& c) {
      std::string out = pattern;
      for (const auto& [k, v] : c.params.items) out += " " + k + "=" + v;
      write_body(c.res, 200, out, "text/plain");
    });
  }
  return r;
}

// One dispatched response, reduced to what the tests compare; the tests expect an empty location
// or type when that header was not set.
struct Answer {
  unsigned status;
  std::string body;
  std::string location;
  std::string type;
};

// Only method, path and raw_query are filled in, so routing depends on nothing else in the
// request.
Answer run(const Router& r, Method m, std::string path, std::string query = "") {
  Request req;
  req.method = m;
  req.path = std::move(path);
  req.raw_query = std::move(query);
  Response res;
  Ctx c(req, res);
  r.dispatch(c);
  // text() is dereferenced without a check; every answer in these tests has a text body, even if
  // it is empty.
  return {res.status, *res.text(), std::string(res.headers.get("Location")),
          std::string(res.headers.get("Content-Type"))};
}

}  // namespace

// A row whose want is nullptr expects the plain 404 instead of a handler's answer.
TEST(Router, MatchesByPrecedenceWithFallback) {
  Router r = sample_router();
  struct Row { Method m; const char* path; const char* want; };
  const Row rows[] = {
      {Method::Get, "/", "/"},
      {Method::Get, "/web/", "/web/*filepath filepath=/"},
      {Method::Get, "/web/music/list", "/web/*filepath filepath=/music/list"},
      {Method::Get, "/web/assets/x.js", "/web/*filepath filepath=/assets/x.js"},
      {Method::Head, "/assets/a/b.js", "/assets/*filepath filepath=/a/b.js"},
      {Method::Get, "/mediaserver/3/", "/mediaserver/:id/*filepath id=3 filepath=/"},
      {Method::Get, "/mediaserver/3/Alien/Clip 1.mp4", "/mediaserver/:id/*filepath id=3 filepath=/Alien/Clip 1.mp4"},
      {Method::Get, "/coverserver/a.jpg", "/coverserver/:filename filename=a.jpg"},
      {Method::Get, "/transcodes/u1/index.m3u8", "/transcodes/:uid/:filepath uid=u1 filepath=index.m3u8"},
      {Method::Get, "/api/search/filters", "/api/search/filters"},
      {Method::Get, "/api/search/7", "/api/search/:id id=7"},
      {Method::Post, "/api/live/create", "/api/live/create"},
      {Method::Post, "/api/live/5", "/api/live/:id id=5"},
      // The static "create" fails one element deeper and falls back to the parameter.
      {Method::Post, "/api/live/create/iptv", "/api/live/:id/iptv id=create"},
      {Method::Get, "/api/live/9/iptv", "/api/live/:id/iptv id=9"},
      {Method::Post, "/api/transcodes", "/api/transcodes"},
      {Method::Post, "/api/transcodes-info", "/api/transcodes-info"},
      {Method::Get, "/api/transcodes/abc", "/api/transcodes/:uid uid=abc"},
      {Method::Post, "/api/file/basic/list/", "/api/file/basic/list/"},
      // A decoded "%2F" is a real separator: the parameter never sees a slash.
      {Method::Get, "/coverserver/../x", nullptr},
  };
  for (const auto& row : rows) {
    Answer a = run(r, row.m, row.path);
    if (row.want) {
      EXPECT_EQ(a.status, 200u) << row.path;
      EXPECT_EQ(a.body, row.want) << row.path;
    } else {
      EXPECT_EQ(a.status, 404u) << row.path;
    }
  }
}

// A GET that misses is redirected with 301; POST and HEAD get 307. The redirect adds or drops one
// trailing slash and keeps the query after "?", and the path is percent-encoded, so "a b" becomes
// "a%20b". The 404 rows show that the other form must be registered under the same method, e.g.
// GET "/api/file/basic/list" finds only a POST route.
TEST(Router, TrailingSlashRedirectsAndPlain404) {
  Router r = sample_router();
  struct Row { Method m; const char* path; const char* query; unsigned status; const char* location; };
  const Row rows[] = {
      {Method::Get, "/web", "", 301, "/web/"},
      {Method::Get, "/assets", "", 301, "/assets/"},
      {Method::Head, "/assets", "", 307, "/assets/"},
      {Method::Get, "/mediaserver/3", "", 301, "/mediaserver/3/"},
      {Method::Post, "/api/file/basic/list", "token=T", 307, "/api/file/basic/list/?token=T"},
      {Method::Post, "/api/user/", "", 307, "/api/user"},
      {Method::Get, "/api/user/", "a=1&b", 301, "/api/user?a=1&b"},
      {Method::Get, "/mediaserver/a b", "", 301, "/mediaserver/a%20b/"},
      // Only a route of the same method counts.
      {Method::Get, "/api/file/basic/list", "", 404, ""},
      {Method::Get, "/api/search/", "", 404, ""},
      {Method::Delete, "/api/user", "", 404, ""},
      {Method::Options, "/api/user", "", 404, ""},
      {Method::Head, "/", "", 404, ""},
      {Method::Head, "/web/", "", 404, ""},
      {Method::Post, "/api/search/delete", "", 404, ""},
      {Method::Get, "/api//user", "", 404, ""},
  };
  for (const auto& row : rows) {
    Answer a = run(r, row.m, row.path, row.query);
    EXPECT_EQ(a.status, row.status) << row.path;
    EXPECT_EQ(a.location, row.location) << row.path;
    // Every miss carries the same plain-text body.
    if (row.status == 404) {
      EXPECT_EQ(a.body, "404 page not found");
      EXPECT_EQ(a.type, "text/plain");
    }
  }
  // Only the 301 carries an HTML body linking to the new location; the 307 below has neither body
  // nor Content-Type.
  Answer get = run(r, Method::Get, "/web");
  EXPECT_EQ(get.body, "<a href=\"/web/\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(get.type, "text/html; charset=utf-8");
  Answer post = run(r, Method::Post, "/api/user/");
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.type, "");
}

// A middleware returns whether the chain goes on. The global chain runs before the route's own
// chain, and a middleware that returns false has written the answer itself, so the handler never
// runs.
TEST(Router, ChainsStopWhereAMiddlewareAnswers) {
  Router r;
  std::vector<std::string> seen;
  // seen is captured by reference, so it must outlive every dispatch through r.
  auto mark = [&](std::string name, bool go_on) {
    return [&seen, name, go_on](Ctx& c) {
      seen.push_back(name);
      if (!go_on) write_body(c.res, 200, "stopped by " + name, "text/plain");
      return go_on;
    };
  };
  r.use(mark("global", true));
  r.add(Method::Get, "/open", {}, [&](Ctx& c) { seen.push_back("open"); write_body(c.res, 200, "ok", ""); });
  r.add(Method::Get, "/guarded", {mark("first", true), mark("guard", false)},
        [&](Ctx&) { seen.push_back("handler"); });

  run(r, Method::Get, "/open");
  EXPECT_EQ(seen, (std::vector<std::string>{"global", "open"}));
  seen.clear();
  Answer a = run(r, Method::Get, "/guarded");
  EXPECT_EQ(seen, (std::vector<std::string>{"global", "first", "guard"}));
  EXPECT_EQ(a.body, "stopped by guard");
  seen.clear();
  // The engine-wide chain also sees misses; redirects bypass it.
  run(r, Method::Get, "/nowhere");
  EXPECT_EQ(seen, (std::vector<std::string>{"global"}));
  seen.clear();
  // "/open/" is answered by the redirect to "/open", so no middleware runs and seen stays empty.
  run(r, Method::Get, "/open/");
  EXPECT_TRUE(seen.empty());
}

// The refused cases are: the same pattern twice; a parameter named differently at a position
// already taken; a second catch-all at one place; a catch-all that is not the last segment; and a
// path that does not start with "/".
TEST(Router, RejectsConflictingRegistrations) {
  Router r;
  r.add(Method::Get, "/a/:id", [](Ctx&) {});
  r.add(Method::Get, "/f/*rest", [](Ctx&) {});
  EXPECT_THROW(r.add(Method::Get, "/a/:id", [](Ctx&) {}), std::logic_error);
  EXPECT_THROW(r.add(Method::Get, "/a/:other/x", [](Ctx&) {}), std::logic_error);
  EXPECT_THROW(r.add(Method::Get, "/f/*again", [](Ctx&) {}), std::logic_error);
  EXPECT_THROW(r.add(Method::Get, "/g/*rest/x", [](Ctx&) {}), std::logic_error);
  EXPECT_THROW(r.add(Method::Get, "relative", [](Ctx&) {}), std::logic_error);
  // The same path under another method is another tree.
  EXPECT_NO_THROW(r.add(Method::Post, "/a/:id", [](Ctx&) {}));
}
