// The settings and status handlers in-process, with what they hand to the TMDB access, the
// indexing switch and the session list: a save takes effect at once, a refused or failed one
// changes nothing.
#include <gtest/gtest.h>

#include "data/library_db/library_db.hpp"
#include "fake_tmdb/fake_tmdb.hpp"
#include "gen/library_query/library_query.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "server/api/api.hpp"
#include "support/support.hpp"

namespace api = server::api;

namespace {

// Sets up a fresh default database and a fake TMDB that answers empty movie searches, with the
// TMDB client pointed at it. The service hooks record every switch value, report running from the
// fixture's flag, and list two fixed transcode ids.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = data::library_db::NewORM(dir.path(), false);
    ASSERT_TRUE(db) << db.error().msg;
    gen::library_query::SetDefault(*db);
    tmdb.on("/3/search/movie", testsupport::json_answer(200, R"({"page":1,"results":[]})"));
    pkgs::tmdb_access::Tmdb = pkgs::tmdb_access::New(tmdb.api_base(), tmdb.image_base());
    api::SetServices({.SetEnable = [this](bool on) { switches.push_back(on); },
                      .IsRunning = [this] { return running; },
                      .Transcodes = [] { return std::vector<std::string>{"uid-b", "uid-a"}; }});
  }
  // Clears the hooks and the client so that nothing after this test reaches this fixture's fake
  // TMDB or the captured this.
  void TearDown() override {
    api::SetServices({});
    pkgs::tmdb_access::Tmdb = {};
  }

  // Calls a handler directly, as user 1, with a POST carrying body, and returns the response text.
  static std::string answer(void (*handler)(lib::web::Ctx&), const std::string& body = "") {
    lib::web::Request req;
    req.method = lib::web::Method::Post;
    req.body = body;
    lib::web::Response res;
    lib::web::Ctx c(req, res);
    c.user_id = 1;
    handler(c);
    return *res.text();
  }

  // The Authorization header of the next TMDB call.
  std::string next_call_authorization() {
    // Counting requests first lets the wait tell this call apart from earlier ones; "(none)" marks
    // a request without an Authorization header.
    const size_t before = tmdb.request_count();
    (void)pkgs::tmdb_access::Tmdb.SearchMovie("x");
    EXPECT_TRUE(tmdb.wait_for(before + 1));
    return tmdb.requests().back().header("Authorization").value_or("(none)");
  }

  testsupport::TempDir dir;
  testsupport::FakeTmdb tmdb;
  std::vector<bool> switches;
  bool running = false;
};

TEST_F(Services, AMetaSaveSetsTheSwitchAndANewAuthorizationAtOnce) {
  EXPECT_EQ(next_call_authorization(), "(none)");
  // The token is trimmed of the space and newline before use, and the answer echoes enable but
  // never the authorization.
  EXPECT_EQ(answer(api::PostOptionMeta, R"({"enable":true,"authorization":" tok-B\n"})"),
            R"({"success":true,"data":{"meta":{"enable":true}}})");
  EXPECT_EQ(next_call_authorization(), "Bearer tok-B");
  // Kept, not given: the token in force stays.
  EXPECT_EQ(answer(api::PostOptionMeta, R"({"enable":false})"), R"({"success":true,"data":{"meta":{}}})");
  EXPECT_EQ(next_call_authorization(), "Bearer tok-B");
  // Each accepted save calls the switch once, with its enable value.
  EXPECT_EQ(switches, (std::vector<bool>{true, false}));

  // Refused bodies and a failed write reach neither the switch nor TMDB.
  EXPECT_NE(answer(api::PostOptionMeta, R"({"enable":"yes","authorization":"tok-C"})").find("\"code\":-1"),
            std::string::npos);
  // Dropping the option table makes the next save fail at its write.
  auto r = testsupport::run({"sqlite3", dir.join("db.db"), "DROP TABLE j_option"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(answer(api::PostOptionMeta, R"({"enable":true,"authorization":"tok-D"})").find("\"code\":-1"),
            std::string::npos);
  // Neither the refused body nor the failed write changed the token or called the switch.
  EXPECT_EQ(next_call_authorization(), "Bearer tok-B");
  EXPECT_EQ(switches, (std::vector<bool>{true, false}));
}

TEST_F(Services, StatusRowsAndSessionsComeFromTheServices) {
  // Task status follows the IsRunning hook; transcodes are returned in the hook's order.
  EXPECT_NE(answer(api::GetSystemTasks).find(R"({"content":"未运行","time":)"), std::string::npos);
  running = true;
  EXPECT_NE(answer(api::GetSystemTasks).find(R"({"content":"运行中","time":)"), std::string::npos);
  EXPECT_EQ(answer(api::GetSystemTranscodes), R"({"success":true,"data":["uid-b","uid-a"]})");
  api::SetServices({});
  // With the hooks cleared, the handlers answer as if nothing runs and no transcodes exist.
  EXPECT_NE(answer(api::GetSystemTasks).find(R"({"content":"未运行","time":)"), std::string::npos);
  EXPECT_EQ(answer(api::GetSystemTranscodes), R"({"success":true,"data":[]})");
}

}  // namespace
