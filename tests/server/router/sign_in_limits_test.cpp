// Sign-in against the real server from several loopback addresses: a few failures for one
// account make its further tries wait, others are not slowed, and every failure is a line
// of the application log with the account and the address, never the password.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/http_client.hpp"

using namespace httptest;
using testsupport::HttpConnection;
using testsupport::ServerProcess;

namespace {

// One sign-in from the given loopback address.
std::string sign_in(int port, const char* from, const std::string& name, const std::string& password) {
  HttpConnection c(port, from);
  const std::string body = login_body(name, password);
  c.send("POST /api/action/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  return c.read().body;
}

// The application log: apps.log of a production build, standard error of a development one.
std::string app_log(const ServerProcess& s) {
  return testsupport::read_file(s.dir().join("tmp/logs/apps.log")) + s.err();
}

// An attribute of a log line in either form: "key":"value..." (JSON) or key=value... (text).
bool has_attr(const std::string& line, const std::string& key, const std::string& value_prefix) {
  return line.find("\"" + key + "\":\"" + value_prefix) != std::string::npos ||
         line.find(" " + key + "=" + value_prefix) != std::string::npos;
}

bool refused_to_wait(const std::string& body) {
  return body.starts_with("{\"code\":-1,\"msg\":\"尝试次数过多，请 ") && body.ends_with(" 秒后再试\"}");
}

}  // namespace

TEST(SignIn, FailuresOfOneAccountMakeItsTriesWait) {
  ServerProcess s;
  const int port = s.port();
  const std::string admin = login(port, "admin", s.password());
  ASSERT_EQ(create_user(port, admin, "alice", "alice-pass"), kOk);
  const std::string wrong = "wrong-guess-7";
  // The number of free failures of one account, as the README gives it.
  constexpr int kFree = 5;
  for (int i = 0; i < kFree + 1; ++i) {
    EXPECT_EQ(sign_in(port, "127.0.0.2", "admin", wrong), error_body("账号或密码错误")) << i;
  }
  // The next try waits, the right password too, and from any address: it is not checked.
  EXPECT_TRUE(refused_to_wait(sign_in(port, "127.0.0.2", "admin", s.password())));
  EXPECT_TRUE(refused_to_wait(sign_in(port, "127.0.0.3", "admin", s.password())));
  // Another account, from that address or another, is not slowed.
  EXPECT_TRUE(sign_in(port, "127.0.0.2", "alice", "alice-pass").starts_with("{\"success\":true"));
  EXPECT_TRUE(sign_in(port, "127.0.0.3", "alice", "alice-pass").starts_with("{\"success\":true"));
  // A session already open goes on.
  EXPECT_NE(call(port, "GET", "/api/user", admin).body.find("\"name\":\"admin\""), std::string::npos);

  // Every failure is one line with the account and the address; no password anywhere.
  std::string log = app_log(s);
  size_t lines = 0;
  for (size_t at = log.find("登录失败"); at != std::string::npos; at = log.find("登录失败", at + 1)) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    EXPECT_TRUE(has_attr(line, "name", "admin")) << line;
    EXPECT_TRUE(has_attr(line, "addr", "127.0.0.")) << line;
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kFree + 1 + 2)) << log;
  for (const std::string& secret : {wrong, s.password(), std::string("alice-pass")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(s.err().find(secret), std::string::npos) << secret;
    EXPECT_EQ(s.out().find(secret), std::string::npos) << secret;
  }
}

TEST(SignIn, AnUnknownNameIsLoggedAndThrottledLikeAKnownOne) {
  ServerProcess s;
  const int port = s.port();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sign_in(port, "127.0.0.4", "nobody", "guess-pass"), error_body("账号或密码错误"));
  EXPECT_TRUE(refused_to_wait(sign_in(port, "127.0.0.4", "nobody", "guess-pass")));
  std::string log = app_log(s);
  EXPECT_TRUE(has_attr(log, "name", "nobody")) << log;
  EXPECT_TRUE(has_attr(log, "addr", "127.0.0.4")) << log;
  EXPECT_EQ(log.find("guess-pass"), std::string::npos);
}
