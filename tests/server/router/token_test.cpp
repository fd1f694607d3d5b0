/*
 * Checks how the running server picks a sign-in token from a request and when it refuses one. The
 * Tokens fixture starts one server process for the whole suite, signs in the administrator and a
 * created reader, and keeps their tokens in static fields that every test shares. Each test mostly
 * asks GET /api/user through who() and compares the account name it gets back. Some tests also
 * encode their own tokens with the server's key read from its database, or delete and change
 * accounts, and these changes persist for the tests that run after them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "pkgs/jwt/jwt.hpp"

using namespace httptest;
using testsupport::ServerProcess;

namespace {

class Tokens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One process for all tests: accounts and sessions a test creates outlive it, so each test
    // signs in or creates accounts under names no other test uses.
    server_ = new ServerProcess();
    admin_ = login(server_->port(), "admin", server_->password());
    ASSERT_EQ(create_user(server_->port(), admin_, "reader", "reader-pass", "读者一号"), kOk);
    reader_ = login(server_->port(), "reader", "reader-pass");
    ASSERT_FALSE(admin_.empty());
    ASSERT_FALSE(reader_.empty());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }
  // Who GET /api/user says the caller is: the account name, or the refusal.
  static std::string who(const std::string& target, Headers headers) {
    HttpResponse r = testsupport::http_request(port(), "GET", target, headers);
    // The refusal body is turned into one word so that table rows can compare a single string for
    // both outcomes.
    if (r.body == kLoginFirst) return "refused";
    return json_string(r.body, "name");
  }

  static ServerProcess* server_;
  static std::string admin_, reader_;
};
// Static data members declared in the class need these definitions outside it.
ServerProcess* Tokens::server_ = nullptr;
std::string Tokens::admin_, Tokens::reader_;

}  // namespace

// The rows fix the order of sources: the query token, then an Authorization value starting exactly
// with "Bearer=", then the auth cookie. An empty value falls through to the next source, but a
// present, invalid one refuses the request without trying the next.
TEST_F(Tokens, QueryThenBearerThenCookie) {
  const std::string a = admin_, r = reader_;
  const std::string cookie = "auth=" + a;
  struct Row { const char* what; std::string target; Headers headers; const char* want; };
  const Row rows[] = {
      {"cookie only", "/api/user", {{"Cookie", cookie}}, "admin"},
      {"query only", "/api/user?token=" + r, {}, "reader"},
      {"query wins over the cookie", "/api/user?token=" + r, {{"Cookie", cookie}}, "reader"},
      {"an empty query falls through", "/api/user?token=", {{"Cookie", cookie}}, "admin"},
      {"a bad query token masks the cookie", "/api/user?token=garbage", {{"Cookie", cookie}}, "refused"},
      {"the first query value counts", "/api/user?token=" + r + "&token=" + a, {}, "reader"},
      {"Bearer=<t>", "/api/user", {{"Authorization", "Bearer=" + r}}, "reader"},
      {"header name in other case", "/api/user", {{"authorization", "Bearer=" + r}}, "reader"},
      {"Bearer=<t>=x uses <t>", "/api/user", {{"Authorization", "Bearer=" + r + "=x"}}, "reader"},
      {"Bearer=<t> wins over the cookie", "/api/user", {{"Authorization", "Bearer=" + r}, {"Cookie", cookie}}, "reader"},
      {"query wins over the header", "/api/user?token=" + a, {{"Authorization", "Bearer=" + r}}, "admin"},
      {"Bearer <t> is no token", "/api/user", {{"Authorization", "Bearer " + r}}, "refused"},
      {"Bearer <t> falls back to the cookie", "/api/user", {{"Authorization", "Bearer " + r}, {"Cookie", cookie}}, "admin"},
      {"bearer=<t> is no token", "/api/user", {{"Authorization", "bearer=" + r}}, "refused"},
      {"Bearer= falls back to the cookie", "/api/user", {{"Authorization", "Bearer="}, {"Cookie", cookie}}, "admin"},
      {"Bearer=garbage masks the cookie", "/api/user", {{"Authorization", "Bearer=garbage"}, {"Cookie", cookie}}, "refused"},
      {"quoted cookie", "/api/user", {{"Cookie", "auth=\"" + a + "\""}}, "admin"},
      {"cookie among others", "/api/user", {{"Cookie", "theme=dark; auth=" + a + "; x=1"}}, "admin"},
      {"cookie in a second header", "/api/user", {{"Cookie", "theme=dark"}, {"Cookie", "auth=" + r}}, "reader"},
      {"the first auth cookie counts", "/api/user", {{"Cookie", "auth=" + r + "; auth=" + a}}, "reader"},
      {"cookie names are case-sensitive", "/api/user", {{"Cookie", "Auth=" + a}}, "refused"},
      {"a bad escape reads as empty", "/api/user", {{"Cookie", "auth=%zz"}}, "refused"},
      {"a tampered token", "/api/user", {{"Cookie", "auth=" + a.substr(0, a.size() - 2) + "xx"}}, "refused"},
      {"nothing at all", "/api/user", {}, "refused"},
  };
  // The row's label is printed with any mismatch, so a failure names its case.
  for (const auto& row : rows) EXPECT_EQ(who(row.target, row.headers), row.want) << row.what;
}

TEST_F(Tokens, ExpiredAndStaleTokensAreRefused) {
  // A token signed with the server's key whose lifetime ended a day ago.
  std::string key = sql(*server_, "SELECT option_value FROM j_option WHERE option_key='jwtToken'");
  // The token column of user 1 is the token id that a valid token for that account must carry.
  std::string jti = sql(*server_, "SELECT token FROM j_user WHERE id=1");
  ASSERT_FALSE(key.empty());
  // 2592000 seconds is 30 days, the same lifetime the sign-in cookie's Max-Age shows below. The
  // expired token is issued 30 days plus 86400 seconds ago, so its lifetime ended one day ago.
  pkgs::jwt::JWT codec(key, 2592000);
  auto fresh = codec.Encode(1, jti, std::time(nullptr));
  auto expired = codec.Encode(1, jti, std::time(nullptr) - 2592000 - 86400);
  ASSERT_TRUE(fresh && expired);
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + *fresh}}), "admin");
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + *expired}}), "refused");
  // Right signature, wrong token id: the user's token has changed since.
  auto stale = codec.Encode(1, "00000000-0000-4000-8000-000000000000", std::time(nullptr));
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + *stale}}), "refused");

  // A deleted account and an account whose password was changed by the administrator.
  ASSERT_EQ(create_user(port(), admin_, "leaver", "leaver-pass"), kOk);
  ASSERT_EQ(create_user(port(), admin_, "mover", "mover-pass"), kOk);
  std::string leaver = login(port(), "leaver", "leaver-pass");
  std::string mover = login(port(), "mover", "mover-pass");
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + leaver}}), "leaver");
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + mover}}), "mover");
  std::string leaver_id = sql(*server_, "SELECT id FROM j_user WHERE name='leaver'");
  std::string mover_id = sql(*server_, "SELECT id FROM j_user WHERE name='mover'");
  EXPECT_EQ(call(port(), "DELETE", "/api/users/" + leaver_id, admin_).body, kOk);
  // Both the deletion and the administrator's password change must refuse the tokens issued before
  // them, while a fresh sign-in with the new password is accepted again.
  EXPECT_EQ(call(port(), "POST", "/api/users/update", admin_, "{\"id\":" + mover_id + ",\"password\":\"moved-pass\"}").body, kOk);
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + leaver}}), "refused");
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + mover}}), "refused");
  // The path need not exist: the sign-in refusal comes back before any file is looked up.
  EXPECT_EQ(call(port(), "GET", "/mediaserver/1/x.mp4", mover).body, kLoginFirst);  // file routes too
  EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + login(port(), "mover", "moved-pass")}}), "mover");
}

TEST_F(Tokens, CookiesAndTheTokenRoute) {
  HttpResponse in = call(port(), "POST", "/api/action/login", "", login_body("admin", server_->password()));
  std::string token = json_string(in.body, "token");
  // Exactly one Set-Cookie header is expected, carrying the same token as the body, valid for 30
  // days and HttpOnly.
  EXPECT_EQ(in.all("Set-Cookie"), std::vector<std::string>{"auth=" + token + "; Path=/; Max-Age=2592000; HttpOnly"});

  HttpResponse out = call(port(), "POST", "/api/user/outlogin", token, "{}");
  EXPECT_EQ(out.body, kOk);
  // Max-Age=0 makes the browser drop the cookie at once.
  EXPECT_EQ(out.all("Set-Cookie"), std::vector<std::string>{"auth=; Path=/; Max-Age=0; HttpOnly"});
  // Signing out clears the cookie only: a copied link keeps working.
  EXPECT_EQ(who("/api/user?token=" + token, {}), "admin");

  // The token route answers a browser session (one with the cookie) with a play-link
  // credential of the account signed in: the session token's claims, with the account's
  // token id behind "media:", signed with the same key.
  const std::string key = sql(*server_, "SELECT option_value FROM j_option WHERE option_key='jwtToken'");
  const pkgs::jwt::JWT codec(key, 2592000);
  auto link_of = [&](const HttpResponse& r) {
    auto d = codec.Decode(json_string(r.body, "token"));
    // On a body that does not decode, the body itself goes into the result, so a failed comparison
    // shows what the server answered.
    return d.valid ? std::to_string(d.id) + " " + d.jti : std::string("(not a token: ") + r.body + ")";
  };
  const std::string admin_jti = sql(*server_, "SELECT token FROM j_user WHERE name='admin'");
  const std::string reader_jti = sql(*server_, "SELECT token FROM j_user WHERE name='reader'");
  EXPECT_EQ(link_of(call(port(), "GET", "/api/user/token", token)), "1 media:" + admin_jti);
  // A query token alone is not enough here: without any auth cookie the route answers with the
  // cookie lookup's error.
  EXPECT_EQ(call(port(), "GET", "/api/user/token?token=" + token).body, error_body("http: named cookie not present"));
  HttpResponse other = testsupport::http_request(port(), "GET", "/api/user/token?token=" + token,
                                                 {{"Cookie", "auth=" + reader_}});
  // With the reader's cookie present but the administrator's query token, the link is the
  // administrator's, because the query token still wins. The cookie only has to exist, and even an
  // empty one passes, as the last case shows.
  EXPECT_EQ(link_of(other), "1 media:" + admin_jti);
  HttpResponse readers = call(port(), "GET", "/api/user/token", reader_);
  EXPECT_EQ(link_of(readers), sql(*server_, "SELECT id FROM j_user WHERE name='reader'") + " media:" + reader_jti);
  HttpResponse empty = testsupport::http_request(port(), "GET", "/api/user/token?token=" + token, {{"Cookie", "auth="}});
  EXPECT_EQ(link_of(empty), "1 media:" + admin_jti);
}

TEST_F(Tokens, GuardsReadTheStoreWhileAccountsChange) {
  // Signed-in callers keep asking while the administrator creates, changes and deletes
  // accounts (and renames itself): the store is read and written at once. Under the
  // thread sanitizer a data race ends the server, and with it this test. The callers ask
  // a route that reads no database: the database pool's own lock would order the threads
  // and hide a race in the store.
  std::atomic<bool> done{false};
  // Shared by the reader threads and this thread, so both are atomic.
  std::atomic<int> unexpected{0};
  auto churn = [&] {
    for (int i = 0; i < 4; ++i) {
      std::string name = "churn" + std::to_string(i);
      EXPECT_EQ(create_user(port(), admin_, name, "churn-pass"), kOk);
      std::string token = login(port(), name, "churn-pass");
      EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + token}}), name);
      std::string id = sql(*server_, "SELECT id FROM j_user WHERE name='" + name + "'");
      EXPECT_EQ(call(port(), "POST", "/api/users/update", admin_, "{\"id\":" + id + ",\"password\":\"churn-pass-2\"}").body,
                kOk);
      EXPECT_EQ(who("/api/user", {{"Cookie", "auth=" + token}}), "refused");
      // Renaming the administrator rewrites the record that the readers holding its token keep
      // looking up.
      EXPECT_EQ(call(port(), "POST", "/api/users/update", admin_, "{\"id\":1,\"displayName\":\"管理员\"}").body, kOk);
      EXPECT_EQ(call(port(), "DELETE", "/api/users/" + id, admin_).body, kOk);
    }
  };
  std::vector<std::thread> readers;
  for (const std::string& token : {admin_, reader_, admin_, reader_}) {
    // The token is captured by value because each thread outlives the loop iteration that starts
    // it.
    readers.emplace_back([&, token] {
      try {
        // Each reader stops after 5000 requests or as soon as the account changes are done,
        // whichever comes first.
        for (int n = 0; n < 5000 && !done; ++n) {
          HttpResponse r = call(port(), "GET", "/api/user/token", token);
          // Any answer other than a success carrying a JWT-shaped token (beginning with "ey")
          // counts as unexpected.
          if (r.status != 200 || !r.body.starts_with("{\"success\":true,\"data\":{\"token\":\"ey")) ++unexpected;
        }
      } catch (const std::exception&) {
        ++unexpected;  // the server is gone
      }
    });
  }
  // The changes run on this thread. An exception is turned into a test failure so that done is
  // still set and every thread joined, since destroying a joinable std::thread terminates the
  // program.
  try {
    churn();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  done = true;
  for (auto& t : readers) t.join();
  // The server's standard error is printed on failure, where a sanitizer's report of a race would
  // appear.
  EXPECT_EQ(unexpected.load(), 0) << server_->err();
}
