// Account administration where two requests meet or a click would lose something for good:
// the last administrator, and two creates of one name at the same moment.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "fixture.hpp"

using namespace httptest;
using testsupport::ServerProcess;

namespace {

const std::string kLastAdmin = error_body("不能删除最后一个管理员账号，请保留至少一个管理员");

std::string admins(const ServerProcess& s) { return sql(s, "SELECT group_concat(id) FROM j_user WHERE level='admin'"); }

}  // namespace

TEST(LastAdministrator, IsNeverDeleted) {
  ServerProcess s;
  int port = s.port();
  std::string admin = login(port, "admin", s.password());
  ASSERT_EQ(create_user(port, admin, "helper", "helper-pass"), kOk);
  std::string helper_id = sql(s, "SELECT id FROM j_user WHERE name='helper'");

  // The only administrator deleting itself: refused, and it can still administer.
  EXPECT_EQ(call(port, "DELETE", "/api/users/1", admin).body, kLastAdmin);
  EXPECT_EQ(admins(s), "1");
  EXPECT_NE(call(port, "GET", "/api/users", admin).body.find("\"total\":2"), std::string::npos);
  // Ordinary accounts and unknown ids are deleted as before.
  ASSERT_EQ(create_user(port, admin, "plain", "plain-pass"), kOk);
  EXPECT_EQ(call(port, "DELETE", "/api/users/" + sql(s, "SELECT id FROM j_user WHERE name='plain'"), admin).body, kOk);
  EXPECT_EQ(call(port, "DELETE", "/api/users/4242", admin).body, kOk);

  // With a second administrator (levels are read at start), either may go, but not both.
  sql(s, "UPDATE j_user SET level='admin' WHERE id=" + helper_id);
  s.restart();
  admin = login(port, "admin", s.password());
  std::string helper = login(port, "helper", "helper-pass");
  EXPECT_EQ(call(port, "DELETE", "/api/users/1", helper).body, kOk);
  EXPECT_EQ(call(port, "DELETE", "/api/users/" + helper_id, helper).body, kLastAdmin);
  EXPECT_EQ(admins(s), helper_id);
  EXPECT_NE(call(port, "GET", "/api/users", helper).body.find("\"success\":true"), std::string::npos);
}

TEST(LastAdministrator, TwoDeletionsAtOnceLeaveOne) {
  ServerProcess s;
  int port = s.port();
  std::string admin = login(port, "admin", s.password());
  for (const char* name : {"second", "third"}) ASSERT_EQ(create_user(port, admin, name, "admin-pass-2"), kOk);
  sql(s, "UPDATE j_user SET level='admin' WHERE name IN ('second', 'third')");
  s.restart();
  std::string second = login(port, "second", "admin-pass-2");
  std::string third = login(port, "third", "admin-pass-2");
  const std::string second_id = sql(s, "SELECT id FROM j_user WHERE name='second'");
  const std::string third_id = sql(s, "SELECT id FROM j_user WHERE name='third'");
  // Administrator 1 goes first; then the two others delete each other at the same time.
  ASSERT_EQ(call(port, "DELETE", "/api/users/1", second).body, kOk);
  std::barrier start(2);
  std::string answers[2];
  std::thread a([&] { start.arrive_and_wait(); answers[0] = call(port, "DELETE", "/api/users/" + third_id, second).body; });
  std::thread b([&] { start.arrive_and_wait(); answers[1] = call(port, "DELETE", "/api/users/" + second_id, third).body; });
  a.join();
  b.join();
  EXPECT_EQ(sql(s, "SELECT count(*) FROM j_user WHERE level='admin'"), "1") << answers[0] << " " << answers[1];
  EXPECT_TRUE(answers[0] == kOk || answers[1] == kOk) << answers[0] << " " << answers[1];
}

TEST(Accounts, CreatesOfOneNameAtOnceAnswerTheUsualText) {
  ServerProcess s;
  int port = s.port();
  std::string admin = login(port, "admin", s.password());
  constexpr int kAtOnce = 4;
  for (const char* name : {"twin", "triplet", "quad"}) {
    std::barrier start(kAtOnce);
    std::vector<std::string> answers(kAtOnce);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = create_user(port, admin, name, "twin-pass");
      });
    }
    for (auto& t : threads) t.join();
    int created = 0;
    for (const auto& a : answers) {
      if (a == kOk) {
        ++created;
      } else {
        EXPECT_EQ(a, error_body("该用户已存在")) << name;
      }
    }
    EXPECT_EQ(created, 1) << name;
    EXPECT_EQ(sql(s, std::string("SELECT count(*) FROM j_user WHERE name='") + name + "'"), "1");
  }
}
