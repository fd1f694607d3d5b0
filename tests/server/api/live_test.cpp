// The live-source routes against the real executable: the checks of create and change in
// their order, the list filter, the guards, imports over loopback and the channel files.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "fake_tmdb/fake_tmdb.hpp"
#include "lib/json/json.hpp"
#include "models/envelope.hpp"
#include "models/live.hpp"
#include "server/router/fixture.hpp"

using namespace httptest;
using testsupport::HttpResponse;
using testsupport::ServerProcess;

namespace {

const std::string kFixtures = testsupport::source_dir() + "/tests/fixtures/iptv/";

// One server process and one fake HTTP host serve every test of the suite; SetUp empties j_live
// before each test, so last_id and the row counts see only the sources that test created.
class LiveRoutes : public ::testing::Test {
 protected:
  // Starts the server and the fake host, which here serves playlists rather than TMDB, signs in as
  // admin, then creates and signs in a viewer; the viewer token is used for the reading routes and
  // for the guard checks.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    playlists_ = new testsupport::FakeTmdb();
    admin_ = login(server_->port(), "admin", server_->password());
    ASSERT_FALSE(admin_.empty());
    ASSERT_EQ(create_user(server_->port(), admin_, "viewer", "viewer-pass-1"), kOk);
    viewer_ = login(server_->port(), "viewer", "viewer-pass-1");
    ASSERT_FALSE(viewer_.empty());
  }
  // Deletes both and sets the pointers to null, so nothing else in the suite can reach a stopped
  // server.
  static void TearDownTestSuite() {
    delete server_;
    delete playlists_;
    server_ = nullptr;
    playlists_ = nullptr;
  }
  // Runs before each test: the expected count of 3 below and every last_id() call depend on the
  // table starting empty.
  void SetUp() override { sql(*server_, "DELETE FROM j_live"); }

  // Returns the whole response, status and headers included, for the token given; passing "" shows
  // what a caller who is not signed in gets.
  static HttpResponse as(const std::string& token, std::string_view method, const std::string& target,
                         std::string_view body = {}) {
    return call(server_->port(), method, target, token, body);
  }
  static std::string admin(std::string_view method, const std::string& target, std::string_view body = {}) {
    return as(admin_, method, target, body).body;
  }
  static std::string create(const std::string& body) { return admin("POST", "/api/live/create", body); }
  static std::string lives(const std::string& query = "") { return as(viewer_, "GET", "/api/lives" + query).body; }
  // The id of the newest source.
  static std::string last_id() { return sql(*server_, "SELECT max(id) FROM j_live"); }
  // Joins name, type and url into one string, so a single comparison checks all three stored
  // fields.
  static std::string row(const std::string& id) {
    return sql(*server_, "SELECT name || '|' || type || '|' || url FROM j_live WHERE id=" + id);
  }
  // The file an import writes for source n, inside the server's own directory.
  static std::string channel_path(const std::string& n) { return server_->dir().join("tmp/iptvs/" + n + ".json"); }

  static ServerProcess* server_;
  static testsupport::FakeTmdb* playlists_;
  static std::string admin_, viewer_;
};
ServerProcess* LiveRoutes::server_ = nullptr;
testsupport::FakeTmdb* LiveRoutes::playlists_ = nullptr;
std::string LiveRoutes::admin_, LiveRoutes::viewer_;

// Wraps a JSON value in the success envelope that the list route answers with.
std::string ok_data(std::string_view data) { return R"({"success":true,"data":)" + std::string(data) + "}"; }

TEST_F(LiveRoutes, CreateChecksNameThenAddressThenType) {
  // Name and address are trimmed on both ends: " News " is stored as "News", and the spaces inside
  // "my list" stay.
  EXPECT_EQ(create(R"({"name":" News ","type":"m3u","url":" /srv/iptv/my list.m3u "})"), kOk);
  EXPECT_EQ(row(last_id()), "News|m3u|/srv/iptv/my list.m3u");
  EXPECT_EQ(create(R"({"name":"频道","type":"m3u8","url":"/srv/频道.m3u"})"), kOk);
  EXPECT_EQ(row(last_id()), "频道|m3u8|/srv/频道.m3u");
  // The address is kept as typed, scheme case included.
  EXPECT_EQ(create(R"({"name":"up","type":"m3u","url":"HTTP://h/a b.m3u?x=1&y=2"})"), kOk);
  EXPECT_EQ(row(last_id()), "up|m3u|HTTP://h/a b.m3u?x=1&y=2");

  // Decoding a number into the string field fails; the last case then expects exactly the
  // decoder's own message, not a hand-written copy of it.
  models::RequestLiveCreate probe;
  auto type_error = lib::json::decode_body(R"({"type":1})", probe);
  ASSERT_FALSE(type_error.has_value());
  struct Case {
    const char* body;
    std::string answer;
  };
  // The cases fix the order of the checks. An empty name wins over a bad type and a bad address
  // ("" with "x" and "%zz"), and a bad address wins over a bad type ("A" with "x" and "%zz"). An
  // unknown or upper-case type is rejected only after the other two checks pass.
  const Case cases[] = {
      {R"({"name":"\u3000","type":"m3u","url":""})", error_body("名称不能为空")},
      {R"({"type":"m3u","url":"/a"})", error_body("名称不能为空")},
      {R"({"name":"A","type":"m3u","url":"%zz"})", error_body(R"(parse \"%zz\": invalid URL escape \"%zz\")")},
      {R"({"name":"A","type":"m3u","url":"my tv:1.m3u"})",
       error_body(R"(parse \"my tv:1.m3u\": first path segment in URL cannot contain colon)")},
      {R"({"name":"A","type":"M3U","url":""})", error_body("not found type")},
      {R"({"name":"A","url":""})", error_body("not found type")},
      {R"({"name":"","type":"x","url":"%zz"})", error_body("名称不能为空")},
      {R"({"name":"A","type":"x","url":"%zz"})", error_body(R"(parse \"%zz\": invalid URL escape \"%zz\")")},
      {"", error_body("invalid JSON: unexpected end of input")},
      {R"({"name":"A","type":1})", models::fail_body(type_error.error().msg)},
  };
  for (const auto& c : cases) EXPECT_EQ(create(c.body), c.answer) << c.body;
  // Only the three accepted creates at the top of the test left a row; none of the refused ones
  // did.
  EXPECT_EQ(sql(*server_, "SELECT count(*) FROM j_live"), "3");
}

TEST_F(LiveRoutes, ListFiltersOnlyOnAnExactType) {
  EXPECT_EQ(lives(), ok_data("[]"));
  ASSERT_EQ(create(R"({"name":"a","type":"m3u","url":"http://h/a?x=1&y=2"})"), kOk);
  const std::string a = last_id();
  ASSERT_EQ(create(R"({"name":"b","type":"m3u8","url":""})"), kOk);
  const std::string b = last_id();
  const std::string item_a = R"({"id":)" + a + R"(,"name":"a","time":"T","type":"m3u","url":"http://h/a?x=1\u0026y=2"})";
  const std::string item_b = R"({"id":)" + b + R"(,"name":"b","time":"T","type":"m3u8"})";
  // Times are the creation times in the API form; compared apart.
  const std::regex time(R"("time":"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}")");
  // Masks each creation time, after checking that it has the "YYYY-MM-DD hh:mm:ss" form, so the
  // items can be compared as fixed text.
  auto shown = [&](const std::string& q) { return std::regex_replace(lives(q), time, R"("time":"T")"); };
  EXPECT_EQ(shown("?type=m3u"), ok_data("[" + item_a + "]"));
  EXPECT_EQ(shown("?type=m3u8"), ok_data("[" + item_b + "]"));
  // %38 decodes to "8", so this query asks for m3u8. With two type parameters, only the first one
  // filters.
  EXPECT_EQ(shown("?type=m3u%38"), ok_data("[" + item_b + "]"));
  EXPECT_EQ(shown("?type=m3u8&type=m3u"), ok_data("[" + item_b + "]"));
  // A missing, empty, unknown or wrong-case type does not filter: both sources come back, a before
  // b.
  for (const char* q : {"", "?type=M3U", "?type=", "?type=rtmp"}) EXPECT_EQ(shown(q), ok_data("[" + item_a + "," + item_b + "]")) << q;
}

TEST_F(LiveRoutes, ChangeSetsOnlyWhatItChecked) {
  ASSERT_EQ(create(R"({"name":"one","type":"m3u","url":"/srv/a.m3u"})"), kOk);
  const std::string id = last_id();
  const std::string before = sql(*server_, "SELECT updated_at FROM j_live WHERE id=" + id);
  const std::string path = "/api/live/" + id;
  // Each of these bodies is accepted and leaves the row as it was: an empty object, an unknown
  // type, a null name and an empty type.
  for (const char* body : {"{}", R"({"type":"rtmp"})", R"({"name":null})", R"({"type":""})"}) {
    EXPECT_EQ(admin("POST", path, body), kOk) << body;
    EXPECT_EQ(row(id), "one|m3u|/srv/a.m3u") << body;
  }
  EXPECT_EQ(admin("POST", path, R"({"name":" "})"), error_body("名称不能为空"));
  // A valid name next to a bad address is still refused as a whole; the row check after it shows
  // that the name was not written.
  EXPECT_EQ(admin("POST", path, R"({"name":"A","url":"%zz"})"), error_body(R"(parse \"%zz\": invalid URL escape \"%zz\")"));
  EXPECT_EQ(row(id), "one|m3u|/srv/a.m3u");
  EXPECT_EQ(admin("POST", path, R"({"name":" two ","type":"m3u8","url":" /srv/b c.m3u "})"), kOk);
  EXPECT_EQ(row(id), "two|m3u8|/srv/b c.m3u");
  // An empty address is applied and clears the stored url, unlike an empty type, which is ignored.
  EXPECT_EQ(admin("POST", path, R"({"url":""})"), kOk);
  EXPECT_EQ(row(id), "two|m3u8|");
  // None of the changes above moved updated_at.
  EXPECT_EQ(sql(*server_, "SELECT updated_at FROM j_live WHERE id=" + id), before);

  // Changing an id that has no row still answers success.
  EXPECT_EQ(admin("POST", "/api/live/99999", R"({"name":"x"})"), kOk);
  // The id is parsed before the body: "x" is not JSON, yet the answer is the id error. Twenty
  // digits overflow a 64-bit integer.
  EXPECT_EQ(admin("POST", "/api/live/abc", "x"), error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)"));
  EXPECT_EQ(admin("POST", "/api/live/99999999999999999999", "{}"),
            error_body(R"(strconv.ParseInt: parsing \"99999999999999999999\": value out of range)"));
  EXPECT_EQ(admin("POST", "/api/live/" + id, ""), error_body("invalid JSON: unexpected end of input"));
}

TEST_F(LiveRoutes, ImportServeAndDelete) {
  // The fake host serves the kodi playlist at /kodi.m3u and a 404 HTML page at /page; the source's
  // address points at the first.
  playlists_->on("/kodi.m3u", testsupport::status_answer(200, testsupport::read_file(kFixtures + "kodi.m3u")));
  playlists_->on("/page", testsupport::typed_answer(404, "text/html", "<html>gone</html>"));
  ASSERT_EQ(create(R"({"name":"k","type":"m3u","url":")" + playlists_->image_base() + R"(/kodi.m3u"})"), kOk);
  const std::string id = last_id();
  // The import fetches the playlist and writes channel_path(id); the file served afterwards must
  // match kodi.json byte for byte.
  EXPECT_EQ(admin("POST", "/api/live/" + id + "/iptv", "{}"), kOk);
  const std::string golden = testsupport::read_file(kFixtures + "kodi.json");
  HttpResponse file = as(viewer_, "GET", "/api/live/" + id + "/iptv");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("Content-Type"), "application/json");
  EXPECT_FALSE(file.header("Last-Modified").empty());
  EXPECT_EQ(file.body, golden);
  // The file route honours byte ranges: bytes=0-0 gives 206 and the first byte of the JSON array.
  HttpResponse part = call(server_->port(), "GET", "/api/live/" + id + "/iptv", viewer_, {}, {{"Range", "bytes=0-0"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "[");
  // The number is printed from the parsed id.
  EXPECT_EQ(as(viewer_, "GET", "/api/live/00" + id + "/iptv").body, golden);
  EXPECT_EQ(as(viewer_, "GET", "/api/live/+" + id + "/iptv").body, golden);

  // A failed import answers the reader's text and keeps the file.
  ASSERT_EQ(admin("POST", "/api/live/" + id, R"({"url":")" + playlists_->image_base() + R"(/page"})"), kOk);
  EXPECT_EQ(admin("POST", "/api/live/" + id + "/iptv", "{}"),
            error_body("invalid m3u file format. Expected #EXTM3U file header"));
  EXPECT_EQ(testsupport::read_file(channel_path(id)), golden);

  // Deleting the source leaves its channel file served.
  EXPECT_EQ(admin("DELETE", "/api/live/" + id), kOk);
  EXPECT_EQ(as(viewer_, "GET", "/api/live/" + id + "/iptv").body, golden);
  EXPECT_EQ(admin("POST", "/api/live/" + id + "/iptv", "{}"), error_body("record not found"));
  EXPECT_EQ(admin("DELETE", "/api/live/" + id), kOk);
}

TEST_F(LiveRoutes, ImportFailuresAndTheChannelFileRoute) {
  // An empty address makes the import try to open an empty path and fail, so no channel file
  // exists and the route falls through to the router's plain 404 text.
  ASSERT_EQ(create(R"({"name":"empty","type":"m3u","url":""})"), kOk);
  const std::string id = last_id();
  EXPECT_EQ(admin("POST", "/api/live/" + id + "/iptv", "{}"),
            error_body("unable to open playlist file: open : no such file or directory"));
  HttpResponse missing = as(viewer_, "GET", "/api/live/" + id + "/iptv");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(as(viewer_, "GET", "/api/live/abc/iptv").body, error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)"));
  EXPECT_EQ(admin("POST", "/api/live/abc/iptv", "{}"), error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)"));
  // The static "create" is no id of the import route.
  EXPECT_EQ(admin("POST", "/api/live/create/iptv", "{}"), error_body(R"(strconv.ParseInt: parsing \"create\": invalid syntax)"));
  EXPECT_EQ(admin("DELETE", "/api/live/abc"), error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)"));
}

TEST_F(LiveRoutes, GuardsOfTheLiveRoutes) {
  ASSERT_EQ(create(R"({"name":"g","type":"m3u","url":""})"), kOk);
  const std::string id = last_id();
  struct Route {
    const char* method;
    std::string target;
  };
  // Every route that changes sources refuses the viewer with kNoRight and a request without a
  // token with kLoginFirst. The final row check shows that none of these requests changed
  // anything.
  const Route admin_routes[] = {{"POST", "/api/live/create"}, {"POST", "/api/live/" + id}, {"DELETE", "/api/live/" + id},
                                {"POST", "/api/live/" + id + "/iptv"}};
  for (const auto& r : admin_routes) {
    EXPECT_EQ(as(viewer_, r.method, r.target, "{}").body, kNoRight) << r.target;
    EXPECT_EQ(as("", r.method, r.target, "{}").body, kLoginFirst) << r.target;
  }
  EXPECT_EQ(as("", "GET", "/api/lives").body, kLoginFirst);
  EXPECT_EQ(as("", "GET", "/api/live/" + id + "/iptv").body, kLoginFirst);
  EXPECT_EQ(row(id), "g|m3u|");
}

}  // namespace
