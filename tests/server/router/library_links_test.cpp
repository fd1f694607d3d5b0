// What a library holds, against the real server: links into the server's own folders reach
// nothing there, files that could run script never run on the server's origin, and a copied
// play link opens the account's media and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.hpp"

using namespace httptest;
using testsupport::HttpResponse;
using testsupport::ServerProcess;
using testsupport::TempDir;

namespace {

void link(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
}

// A server, an ordinary account "viewer", and a movie library assigned to it whose folder
// holds the library's own files, links into the store and the temporary folder, a link to a
// folder above both, and links to a film on another disk.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string lib = s.dir().join("lib");
    s.dir().write("lib/own.mp4", "the library's own film");
    s.dir().write("lib/page.html", "<script>alert(1)</script>");
    s.dir().write("lib/Page.XHTML", "<html xmlns='http://www.w3.org/1999/xhtml'><script>alert(1)</script></html>");
    s.dir().write("lib/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
    s.dir().write("lib/info.xml", "<?xml version='1.0'?><x/>");
    s.dir().write("lib/notes.nfo", "<html><script>alert(1)</script></html>");  // no mapped type
    s.dir().write("lib/site/index.html", "<script>alert(1)</script>");
    s.dir().write("tmp/logs/old.log", "{\"msg\":\"a log line\"}\n");
    other.write("film.mp4", "a film on another disk");
    link(s.store() + "/db/db.db", lib + "/db.mp4");
    link(lib + "/db.mp4", lib + "/again.mp4");
    link(s.dir().join("tmp/logs/old.log"), lib + "/log.txt");
    link(s.dir().path(), lib + "/up");
    link(s.store() + "/db", lib + "/dbdir");
    link(other.join("film.mp4"), lib + "/film.mp4");
    link(other.path(), lib + "/disk");

    admin = login(s.port(), "admin", s.password());
    EXPECT_EQ(create_user(s.port(), admin, "viewer", "viewer-pass"), kOk);
    viewer = login(s.port(), "viewer", "viewer-pass");
    const std::string viewer_id = sql(s, "SELECT id FROM j_user WHERE name='viewer'");
    EXPECT_EQ(call(s.port(), "POST", "/api/medias", admin,
                   R"({"name":"Films","type":"movie","path":")" + lib + R"(","userids":[1,)" + viewer_id + "]}")
                  .body,
              kOk);
    id = sql(s, "SELECT id FROM j_media");
  }

  std::string file(const std::string& rel) const { return "/mediaserver/" + id + "/" + rel; }

  ServerProcess s;
  TempDir other;
  std::string admin, viewer, id;
};

}  // namespace

TEST_F(Library, LinksNeverReachTheServersOwnFiles) {
  struct Row {
    std::string target;
    int status;
    std::string body;
  };
  const std::string missing = "404 page not found\n";
  const Row rows[] = {
      {file("db.mp4"), 404, missing},
      {file("again.mp4"), 404, missing},
      {file("log.txt"), 404, missing},
      {file("up/store/db/db.db"), 404, missing},
      {file("up/tmp/logs/old.log"), 404, missing},
      {file("up/store/"), 404, missing},
      {file("dbdir/"), 404, missing},
      {file("dbdir/db.db"), 404, missing},
      // Links elsewhere keep working, through a folder above the store too.
      {file("film.mp4"), 200, "a film on another disk"},
      {file("disk/film.mp4"), 200, "a film on another disk"},
      {file("up/lib/own.mp4"), 200, "the library's own film"},
      {file("own.mp4"), 200, "the library's own film"},
  };
  for (const std::string& token : {viewer, admin}) {
    for (const auto& r : rows) {
      HttpResponse res = call(s.port(), "GET", r.target, token);
      EXPECT_EQ(res.status, r.status) << r.target;
      EXPECT_EQ(res.body, r.body) << r.target;
      EXPECT_EQ(res.body.find("SQLite format"), std::string::npos) << r.target;
    }
  }
  // A folder above the store still lists.
  EXPECT_EQ(call(s.port(), "GET", file("up/"), viewer).status, 200);

  // Nor does a transcoding start or a probe read the database through a link.
  for (const char* route : {"/api/transcodes", "/api/transcodes-info"}) {
    HttpResponse started = testsupport::http_request(s.port(), "POST", route, {{"Cookie", "auth=" + viewer}},
                                                     R"({"mediapath":"/)" + id + R"(/db.mp4"})", 60'000);
    EXPECT_TRUE(started.body.starts_with("{\"code\":-1")) << route << ": " << started.body;
  }
}

TEST_F(Library, FilesThatCouldRunScriptAreAttachments) {
  struct Row {
    std::string rel;
    std::string type;
    std::string disposition;
  };
  const Row rows[] = {
      {"page.html", "text/html; charset=utf-8", "attachment; filename*=UTF-8''page.html"},
      {"logo.svg", "image/svg+xml", "attachment; filename*=UTF-8''logo.svg"},
      {"info.xml", "text/xml; charset=utf-8", "attachment; filename*=UTF-8''info.xml"},
      // A folder's index.html is sent for the folder, as an attachment too.
      {"site/", "text/html; charset=utf-8", "attachment; filename*=UTF-8''index.html"},
      // Types the server does not know are never guessed from the bytes.
      {"Page.XHTML", "application/octet-stream", ""},
      {"notes.nfo", "application/octet-stream", ""},
      {"own.mp4", "video/mp4", ""},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(s.port(), "GET", file(r.rel), viewer);
    EXPECT_EQ(res.status, 200) << r.rel;
    EXPECT_EQ(res.header("Content-Type"), r.type) << r.rel;
    EXPECT_EQ(res.header("Content-Disposition"), r.disposition) << r.rel;
  }
  // Every answer of the byte routes, errors and listings included, is never sniffed and
  // puts a document in a sandbox.
  const std::string routes[] = {file("own.mp4"), file("page.html"), file("site"), file("up/"), file("missing.mp4"),
                                "/mediaserver/999/x.mp4", "/mediaserver/abc/x.mp4", "/coverserver/none.jpg",
                                "/transcodes/none/index.m3u8"};
  for (const std::string& target : routes) {
    for (const std::string& token : {viewer, std::string()}) {
      HttpResponse res = call(s.port(), "GET", target, token);
      EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff") << target << " " << res.status;
      EXPECT_EQ(res.header("Content-Security-Policy"), "sandbox") << target << " " << res.status;
    }
  }
  // The client's own pages are never sniffed and framed only by themselves.
  for (const char* target : {"/web/", "/web/user/info", "/favicon.svg", "/assets/"}) {
    HttpResponse res = call(s.port(), "GET", target);
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(res.header("Content-Security-Policy"), "frame-ancestors 'self'") << target;
  }
}

TEST_F(Library, APlayLinkOpensTheMediaRoutesOnly) {
  HttpResponse asked = call(s.port(), "GET", "/api/user/token", viewer);
  const std::string link = json_string(asked.body, "token");
  ASSERT_FALSE(link.empty()) << asked.body;
  EXPECT_NE(link, viewer);
  const std::string q = "?token=" + link;
  const HttpResponse no_token = call(s.port(), "GET", file("own.mp4"));

  // The media routes: the file, a cover, a session's playlist (none here: its own 404).
  HttpResponse played = call(s.port(), "GET", file("own.mp4") + q);
  EXPECT_EQ(played.status, 200);
  EXPECT_EQ(played.body, "the library's own film");
  EXPECT_EQ(call(s.port(), "GET", file("own.mp4"), link).body, "the library's own film");
  s.dir().write("tmp/cover/seen.jpg", "a cover");
  EXPECT_EQ(call(s.port(), "GET", "/coverserver/seen.jpg" + q).body, "a cover");
  HttpResponse playlist = call(s.port(), "GET", "/transcodes/none/index.m3u8" + q);
  EXPECT_NE(playlist.body, no_token.body);
  EXPECT_NE(playlist.body, kLoginFirst);

  // The API refuses it in every place a token may travel.
  EXPECT_EQ(call(s.port(), "GET", "/api/user" + q).body, kLoginFirst);
  EXPECT_EQ(call(s.port(), "GET", "/api/user", link).body, kLoginFirst);
  EXPECT_EQ(testsupport::http_request(s.port(), "GET", "/api/user", {{"Authorization", "Bearer=" + link}}).body,
            kLoginFirst);
  EXPECT_EQ(call(s.port(), "GET", "/api/user/token", link).body, kLoginFirst);
  EXPECT_EQ(call(s.port(), "POST", "/api/user", link, R"({"displayName":"改名者"})").body, kLoginFirst);
  const std::string admin_link = json_string(call(s.port(), "GET", "/api/user/token", admin).body, "token");
  EXPECT_EQ(call(s.port(), "GET", "/api/users", admin_link).body, kLoginFirst);

  // It dies with the account's token: a new password (which needs the current one) ...
  EXPECT_EQ(call(s.port(), "POST", "/api/user", viewer, R"({"password":"viewer-pass-2"})").body,
            error_body("请输入当前密码"));
  EXPECT_EQ(call(s.port(), "GET", file("own.mp4") + q).body, "the library's own film");
  EXPECT_EQ(call(s.port(), "POST", "/api/user", viewer, R"({"password":"viewer-pass-2","oldPassword":"viewer-pass"})").body,
            kOk);
  HttpResponse after = call(s.port(), "GET", file("own.mp4") + q);
  EXPECT_EQ(after.status, no_token.status);
  EXPECT_EQ(after.body, no_token.body);
  // ... and the account's deletion.
  ASSERT_EQ(create_user(s.port(), admin, "leaver", "leaver-pass"), kOk);
  const std::string leaver = login(s.port(), "leaver", "leaver-pass");
  const std::string leaver_link = json_string(call(s.port(), "GET", "/api/user/token", leaver).body, "token");
  s.dir().write("tmp/cover/left.jpg", "another cover");
  EXPECT_EQ(call(s.port(), "GET", "/coverserver/left.jpg?token=" + leaver_link).body, "another cover");
  ASSERT_EQ(call(s.port(), "DELETE", "/api/users/" + sql(s, "SELECT id FROM j_user WHERE name='leaver'"), admin).body,
            kOk);
  EXPECT_NE(call(s.port(), "GET", "/coverserver/left.jpg?token=" + leaver_link).body, "another cover");
}
