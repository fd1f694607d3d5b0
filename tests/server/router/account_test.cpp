/*
 * Drives a real server process over loopback with the fixture helpers. Each test starts its own
 * ServerProcess, so accounts and sessions begin fresh, and sql reads the server's database
 * directly to check what was written. The tests cover sign-in answers, changes a user makes to
 * their own account, and the administrator's create, list, update and delete of accounts.
 */
#include <gtest/gtest.h>

#include <regex>

#include "fixture.hpp"

using namespace httptest;
using testsupport::ServerProcess;

TEST(Login, AnswersAndFailures) {
  ServerProcess s;
  const std::string pw = s.password();
  struct Row { const char* what; std::string body; bool ok; const char* msg; };
  // Both the name and the password are trimmed, including U+3000, and the JSON keys match in any
  // case, but the account name does not. Every refusal, a JSON null body among them, gets the same
  // text and no cookie.
  const Row rows[] = {
      {"plain", login_body("admin", pw), true, ""},
      {"blanks around both", login_body("  admin\\t", " " + pw + " "), true, ""},
      {"ideographic blanks are blanks too", login_body("\u3000admin\u3000", pw), true, ""},
      {"keys in other case", "{\"USERNAME\":\"admin\",\"Password\":\"" + pw + "\"}", true, ""},
      {"name in other case", login_body("Admin", pw), false, "账号或密码错误"},
      {"wrong password", login_body("admin", pw + "x"), false, "账号或密码错误"},
      {"unknown name", login_body("nobody", pw), false, "账号或密码错误"},
      {"empty name", login_body("   ", pw), false, "账号或密码错误"},
      {"73-byte password", login_body("admin", std::string(73, 'a')), false, "账号或密码错误"},
      {"NUL in the password", login_body("admin", pw + "\\u0000"), false, "账号或密码错误"},
      {"null body", "null", false, "账号或密码错误"},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(s.port(), "POST", "/api/action/login", "", r.body);
    EXPECT_EQ(res.status, 200) << r.what;
    if (r.ok) {
      EXPECT_TRUE(res.body.starts_with("{\"success\":true,\"data\":{\"token\":\"")) << r.what << ": " << res.body;
      EXPECT_TRUE(res.has_header("Set-Cookie")) << r.what;
    } else {
      EXPECT_EQ(res.body, error_body(r.msg)) << r.what;
      EXPECT_FALSE(res.has_header("Set-Cookie")) << r.what;
    }
  }
  // A body that does not decode answers the decoder's message, not the sign-in refusal.
  for (const char* body : {"", "{", "[1,2]", "{\"username\":5}"}) {
    HttpResponse res = call(s.port(), "POST", "/api/action/login", "", body);
    EXPECT_TRUE(res.body.starts_with("{\"code\":-1,\"msg\":\"")) << body << ": " << res.body;
    EXPECT_NE(res.body, error_body("账号或密码错误")) << body;
  }

  HttpResponse ok = call(s.port(), "POST", "/api/action/login", "", login_body("admin", pw));
  std::string token = json_string(ok.body, "token");
  // The pattern fixes the member order (alphabetical inside user) and a seconds-precision time,
  // and only the token varies.
  std::regex form(R"(\{"success":true,"data":\{"token":"[A-Za-z0-9_.-]+","user":\{"displayName":"管理员","id":1,)"
                  R"("level":"admin","name":"admin","time":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\}\}\})");
  EXPECT_TRUE(std::regex_match(ok.body, form)) << ok.body;
  // The time is the creation time in the local zone (the test pins UTC+8).
  std::string created = sql(s, "SELECT strftime('%Y-%m-%d %H:%M:%S', created_at, '+8 hours') FROM j_user WHERE id=1");
  EXPECT_EQ(json_string(ok.body, "time"), created);
  // /api/user answers the same user record as sign-in, without the token.
  EXPECT_EQ(call(s.port(), "GET", "/api/user", token).body,
            "{\"success\":true,\"data\":{\"user\":{\"displayName\":\"管理员\",\"id\":1,\"level\":\"admin\",\"name\":\"admin\","
            "\"time\":\"" + created + "\"}}}");
}

TEST(OwnAccount, ChangesInOrder) {
  ServerProcess s;
  int port = s.port();
  std::string admin = login(port, "admin", s.password());
  ASSERT_EQ(create_user(port, admin, "selfie", "first-pass", "原来的名字"), kOk);
  std::string token = login(port, "selfie", "first-pass");
  ASSERT_FALSE(token.empty());
  auto post = [&](const std::string& body) { return call(port, "POST", "/api/user", token, body); };
  auto display = [&] { return json_string(call(port, "GET", "/api/user", token).body, "displayName"); };

  struct Row { const char* what; std::string body; std::string want; bool clears_cookie; };
  // The rows run in order against one account. Empty, null and blank fields count as absent. For a
  // password, the current password is checked for presence and then for correctness before the
  // length and symbol rules. Display name rules come after the password passes. Only the last two
  // rows write.
  const Row rows[] = {
      {"nothing given", "{}", error_body("没有需要更新的"), false},
      {"null counts as absent", "{\"password\":null,\"displayName\":null}", error_body("没有需要更新的"), false},
      {"blanks only", "{\"password\":\"   \",\"displayName\":\"  \"}", error_body("没有需要更新的"), false},
      // A new password needs the current one, checked before anything else.
      {"no current password", "{\"password\":\"second-pass\"}", error_body("请输入当前密码"), false},
      {"blank current password", "{\"password\":\"second-pass\",\"oldPassword\":\"  \"}", error_body("请输入当前密码"), false},
      {"wrong current password", "{\"password\":\"second-pass\",\"oldPassword\":\"first-pasz\"}",
       error_body("当前密码错误，请重新输入"), false},
      {"current password of another account", "{\"password\":\"second-pass\",\"oldPassword\":\"" + s.password() + "\"}",
       error_body("当前密码错误，请重新输入"), false},
      {"current password before the rules", "{\"password\":\"short\",\"oldPassword\":\"nope-nope\"}",
       error_body("当前密码错误，请重新输入"), false},
      {"short password", "{\"password\":\"short\",\"oldPassword\":\"first-pass\"}", error_body("请输入 6 - 42 位的密码"), false},
      {"bad symbol", "{\"password\":\"a b c d e f\",\"oldPassword\":\"first-pass\"}", error_body("密码不能存在 . _ ! # - 以外的符号"), false},
      {"good password, bad display name", "{\"password\":\"second-pass\",\"oldPassword\":\" first-pass \",\"displayName\":\"xy\"}",
       error_body("用户名至少3位"), false},
      {"display name only", "{\"displayName\":\" 新的名字 \"}", kOk, false},
      {"the same display name again", "{\"displayName\":\"新的名字\"}", kOk, false},
  };
  // No row is a completed password change, so none may touch the cookie.
  for (const auto& r : rows) {
    HttpResponse res = post(r.body);
    EXPECT_EQ(res.body, r.want) << r.what;
    EXPECT_FALSE(res.has_header("Set-Cookie")) << r.what;
  }
  EXPECT_EQ(display(), "新的名字");
  // The refused password change wrote nothing.
  EXPECT_EQ(login(port, "selfie", "second-pass"), "");
  // The first password still works, so the refused change to second-pass really wrote nothing.
  EXPECT_NE(login(port, "selfie", "first-pass"), "");
  // A body that does not decode.
  EXPECT_TRUE(post("").body.starts_with("{\"code\":-1,\"msg\":\""));

  // A password change: the cookie is cleared, every old token stops working, and the
  // trimmed text is the new password.
  HttpResponse changed = post("{\"password\":\"  third-pass  \",\"oldPassword\":\"first-pass\"}");
  EXPECT_EQ(changed.body, kOk);
  // There is exactly one Set-Cookie line, and it is the same expiring cookie RemoveCookie writes.
  EXPECT_EQ(changed.all("Set-Cookie"), std::vector<std::string>{"auth=; Path=/; Max-Age=0; HttpOnly"});
  EXPECT_EQ(call(port, "GET", "/api/user", token).body, kLoginFirst);
  EXPECT_EQ(login(port, "selfie", "first-pass"), "");
  EXPECT_NE(login(port, "selfie", "third-pass"), "");
}

TEST(Accounts, CreateListUpdateDelete) {
  ServerProcess s;
  int port = s.port();
  std::string admin = login(port, "admin", s.password());
  std::string fresh = call(port, "GET", "/api/users", admin).body;
  std::regex one_admin(R"(\{"success":true,"data":\{"total":1,"users":\[\{"displayName":"管理员","id":1,"level":"admin",)"
                       R"("name":"admin","time":"[^"]+"\}\]\}\})");
  EXPECT_TRUE(std::regex_match(fresh, one_admin)) << fresh;

  auto create = [&](const std::string& body) { return call(port, "POST", "/api/users/create", admin, body).body; };
  struct Row { const char* what; std::string body; std::string want; };
  // The order of checks shows here: presence first, then name length, reserved name, name symbols,
  // display name, password symbols and finally uniqueness. Name and password are trimmed before
  // they are stored. Reserved words are refused only as account names.
  const Row creates[] = {
      {"nothing", "{}", error_body("名称或密码不能为空")},
      {"no password", "{\"name\":\"abc\"}", error_body("名称或密码不能为空")},
      {"null name", "{\"name\":null,\"password\":\"goodpass\"}", error_body("名称或密码不能为空")},
      {"blank name", "{\"name\":\"  \",\"password\":\"goodpass\",\"displayName\":\"显示名\"}", error_body("名称或密码不能为空")},
      {"short name", "{\"name\":\"ab\",\"password\":\"goodpass\",\"displayName\":\"显示名\"}", error_body("用户名至少3位")},
      {"reserved name", "{\"name\":\"NULL\",\"password\":\"goodpass\",\"displayName\":\"显示名\"}", error_body("不能使用该名称")},
      {"no display name", "{\"name\":\"newbie\",\"password\":\"goodpass\"}", error_body("用户名至少3位")},
      {"name rule before password rule", "{\"name\":\"_x.y\",\"password\":\"x\",\"displayName\":\"显示名\"}",
       error_body("用户名不能存在-_以外的符号")},
      {"bad password", "{\"name\":\"newbie\",\"password\":\"bad pass\",\"displayName\":\"显示名\"}",
       error_body("密码不能存在 . _ ! # - 以外的符号")},
      {"taken name", "{\"name\":\"admin\",\"password\":\"goodpass\",\"displayName\":\"显示名\"}", error_body("该用户已存在")},
      {"other letter case is another name", "{\"name\":\"Admin\",\"password\":\"goodpass\",\"displayName\":\"显示名\"}", kOk},
      {"reserved words are fine as display names", "{\"name\":\" newbie \",\"password\":\" goodpass \",\"displayName\":\"管理员\"}", kOk},
  };
  for (const auto& r : creates) EXPECT_EQ(create(r.body), r.want) << r.what;
  std::string newbie_id = sql(s, "SELECT id FROM j_user WHERE name='newbie'");
  ASSERT_FALSE(newbie_id.empty());
  // Ordinary accounts store an empty level, and only admin rows hold "admin".
  EXPECT_EQ(sql(s, "SELECT level FROM j_user WHERE name='newbie'"), "");
  std::string newbie = login(port, "newbie", "goodpass");
  ASSERT_FALSE(newbie.empty());
  // An ordinary account has no "level" in its record.
  EXPECT_EQ(json_string(call(port, "GET", "/api/user", newbie).body, "level"), "");
  std::string list = call(port, "GET", "/api/users", admin).body;
  // There are three accounts now: admin, Admin and newbie, listed with admin first.
  EXPECT_NE(list.find("\"total\":3,"), std::string::npos) << list;
  EXPECT_LT(list.find("\"name\":\"admin\""), list.find("\"name\":\"newbie\""));

  // The fields text is spliced after the id, so each row begins with a comma.
  auto update = [&](const std::string& fields) {
    return call(port, "POST", "/api/users/update", admin, "{\"id\":" + newbie_id + fields + "}").body;
  };
  // Blank fields leave the value as it is and still answer ok. Keeping its own name is no
  // conflict. The display name is checked before the name, so a bad display name hides a taken
  // name.
  const Row updates[] = {
      {"nothing to change", ",\"displayName\":\" \",\"name\":\"\",\"password\":\"  \"", kOk},
      {"its own name", ",\"name\":\"newbie\"", kOk},
      {"another's name", ",\"name\":\"admin\"", error_body("该用户已存在")},
      {"bad display name", ",\"displayName\":\"a\"", error_body("用户名至少3位")},
      {"display name checked first", ",\"displayName\":\"a\",\"name\":\"admin\"", error_body("用户名至少3位")},
      {"bad password", ",\"password\":\"12345\"", error_body("请输入 6 - 42 位的密码")},
      {"a new display name", ",\"displayName\":\"改过的名字\"", kOk},
  };
  for (const auto& r : updates) EXPECT_EQ(update(r.body), r.want) << r.what;
  EXPECT_EQ(sql(s, "SELECT display_name FROM j_user WHERE id=" + newbie_id), "改过的名字");
  // A change for a missing id, or with no id at all, reports record not found. An id with nothing
  // to change answers ok without that lookup failing.
  EXPECT_EQ(call(port, "POST", "/api/users/update", admin, "{\"id\":999,\"displayName\":\"无人之名\"}").body,
            error_body("record not found"));
  EXPECT_EQ(call(port, "POST", "/api/users/update", admin, "{\"displayName\":\"无人之名\"}").body,
            error_body("record not found"));
  EXPECT_EQ(call(port, "POST", "/api/users/update", admin, "{\"id\":999}").body, kOk);
  // A new password ends the account's sessions; the level never changes.
  EXPECT_EQ(update(",\"password\":\"changed-pass\""), kOk);
  EXPECT_EQ(call(port, "GET", "/api/user", newbie).body, kLoginFirst);
  EXPECT_NE(login(port, "newbie", "changed-pass"), "");
  EXPECT_EQ(sql(s, "SELECT level FROM j_user WHERE id=" + newbie_id), "");

  // Deleting: the parser's texts, the links go, the play lists stay.
  const Row deletes[] = {
      {"not a number", "abc", error_body("strconv.ParseInt: parsing \\\"abc\\\": invalid syntax")},
      {"a static word", "create", error_body("strconv.ParseInt: parsing \\\"create\\\": invalid syntax")},
      {"too big", "99999999999999999999", error_body("strconv.ParseInt: parsing \\\"99999999999999999999\\\": value out of range")},
      {"unknown id", "4242", kOk},
  };
  for (const auto& r : deletes) EXPECT_EQ(call(port, "DELETE", "/api/users/" + r.body, admin).body, r.want) << r.what;
  sql(s, "INSERT INTO j_media_user (media_id, user_id) VALUES (1, " + newbie_id + "), (2, " + newbie_id + "), (1, 1)");
  sql(s, "INSERT INTO j_music_list (user_id, name, created_at, updated_at) VALUES (" + newbie_id +
             ", 'songs', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00')");
  // A leading plus still parses as the id.
  EXPECT_EQ(call(port, "DELETE", "/api/users/+" + newbie_id, admin).body, kOk);
  EXPECT_EQ(sql(s, "SELECT count(*) FROM j_user WHERE id=" + newbie_id), "0");
  EXPECT_EQ(sql(s, "SELECT count(*) FROM j_media_user WHERE user_id=" + newbie_id), "0");
  // Only the deleted account's links go, and the administrator's link to media 1 stays.
  EXPECT_EQ(sql(s, "SELECT count(*) FROM j_media_user"), "1");
  EXPECT_EQ(sql(s, "SELECT count(*) FROM j_music_list WHERE user_id=" + newbie_id), "1");
  EXPECT_EQ(login(port, "newbie", "changed-pass"), "");
}
