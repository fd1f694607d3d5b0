// The signed-in path against the real executable in development mode, which writes every
// SQL statement to the standard output: the guard, the own account and the file route
// answer from the in-memory stores, and those follow each committed change of the
// libraries, their users and the accounts at once.
#include <gtest/gtest.h>

#include <string>

#include "server/router/fixture.hpp"

using namespace httptest;
using testsupport::ServerProcess;

namespace {

// The statements the server has written to its standard output so far.
size_t statements(const ServerProcess& s) {
  const std::string out = s.out();
  size_t n = 0;
  for (size_t at = out.find("[rows:"); at != std::string::npos; at = out.find("[rows:", at + 1)) ++n;
  return n;
}

class SignedIn : public ::testing::Test {
 protected:
  void SetUp() override {
    files.write("music/song.mp3", "0123456789 a song\n");
    testsupport::ServerOptions opts;
    opts.extra_args = {"--dev"};
    server = std::make_unique<ServerProcess>(opts);
    admin = login(port(), "admin", server->password());
    ASSERT_FALSE(admin.empty());
    ASSERT_EQ(create_user(port(), admin, "reader", "reader-pass", "读者"), kOk);
    reader_id = sql(*server, "SELECT id FROM j_user WHERE name='reader'");
    ASSERT_EQ(call(port(), "POST", "/api/medias", admin,
                   R"({"name":"歌曲","type":"music","path":")" + files.join("music") + R"(","userids":[)" +
                       reader_id + "]}")
                  .body,
              kOk);
    library = sql(*server, "SELECT id FROM j_media");
    reader = login(port(), "reader", "reader-pass");
    ASSERT_FALSE(reader.empty());
  }
  int port() const { return server->port(); }
  std::string song() const { return "/mediaserver/" + library + "/song.mp3"; }

  testsupport::TempDir files;
  std::unique_ptr<ServerProcess> server;
  std::string admin, reader, reader_id, library;
};

TEST_F(SignedIn, ReadsNoDatabase) {
  const std::string created = sql(*server, "SELECT substr(created_at, 1, 19) FROM j_user WHERE name='reader'");
  struct Row {
    const char* what;
    std::string target;
    Headers headers;
    int status;
    std::string body;
  };
  const Row rows[] = {
      {"own account", "/api/user", {{"Cookie", "auth=" + reader}}, 200,
       R"({"success":true,"data":{"user":{"displayName":"读者","id":)" + reader_id + R"(,"name":"reader","time":")" +
           created + R"("}}})"},
      {"a range", song(), {{"Cookie", "auth=" + reader}, {"Range", "bytes=0-9"}}, 206, "0123456789"},
      {"the token in the query", song() + "?token=" + reader, {}, 200, "0123456789 a song\n"},
      {"the token in the header", song(), {{"Authorization", "Bearer=" + reader}}, 200, "0123456789 a song\n"},
      {"the administrator, not linked", song(), {{"Cookie", "auth=" + admin}}, 200, error_body("not found")},
      {"the client's start", "/", {}, 301, ""},
  };
  for (int round = 0; round < 2; ++round) {  // the second time with the tokens remembered
    for (const auto& r : rows) {
      const size_t before = statements(*server);
      const HttpResponse got = testsupport::http_request(port(), "GET", r.target, r.headers);
      EXPECT_EQ(got.status, r.status) << r.what;
      if (!r.body.empty()) {
        EXPECT_EQ(got.body, r.body) << r.what;
      }
      EXPECT_EQ(statements(*server), before) << r.what;
    }
  }
  // The reference: a route that reads the database shows up in the count.
  const size_t before = statements(*server);
  EXPECT_EQ(call(port(), "GET", "/api/medias", admin).status, 200);
  EXPECT_GT(statements(*server), before);
}

// Each change of a library, of its users or of an account reaches the guard and the file
// route with the change's answer.
TEST_F(SignedIn, FollowsEveryCommittedChange) {
  const auto served = [&](const std::string& token) {
    return call(port(), "GET", song(), token).body == "0123456789 a song\n";
  };
  ASSERT_TRUE(served(reader));
  struct Row {
    const char* what;
    std::string method, target, body;
    bool reader_sees;
  };
  const std::string media = "/api/media/" + library;
  const Row rows[] = {
      {"the reader taken off the library", "POST", media, R"({"userids":[]})", false},
      {"put back", "POST", media, R"({"userids":[)" + reader_id + "]}", true},
      {"only a new name", "POST", media, R"({"name":"新名字","userids":[)" + reader_id + "]}", true},
      {"the library deleted", "DELETE", media, "", false},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(call(port(), r.method, r.target, admin, r.body).body, kOk) << r.what;
    EXPECT_EQ(served(reader), r.reader_sees) << r.what;
  }

  // An account deleted with its links: a new account never inherits them, and the deleted
  // one's token passes no guard.
  ASSERT_EQ(call(port(), "POST", "/api/medias", admin,
                 R"({"name":"又一个","type":"music","path":")" + files.join("music") + R"(","userids":[)" + reader_id +
                     "]}")
                .body,
            kOk);
  library = sql(*server, "SELECT max(id) FROM j_media");
  ASSERT_TRUE(served(reader));
  ASSERT_EQ(call(port(), "DELETE", "/api/users/" + reader_id, admin).body, kOk);
  EXPECT_EQ(call(port(), "GET", "/api/user", reader).body, kLoginFirst);
  EXPECT_FALSE(served(reader));
}

}  // namespace
