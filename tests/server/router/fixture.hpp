// Helpers of the tests that drive the real server over loopback.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/support.hpp"

namespace httptest {

using testsupport::HttpResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request with the session cookie "auth" (when given).
inline HttpResponse call(int port, std::string_view method, std::string_view target, const std::string& token = "",
                         std::string_view body = {}, Headers headers = {}) {
  if (!token.empty()) headers.emplace_back("Cookie", "auth=" + token);
  return testsupport::http_request(port, method, target, headers, body);
}

// The text of a JSON string member (first occurrence), unescaped for \" and \\ only.
inline std::string json_string(const std::string& body, const std::string& key) {
  std::string needle = "\"" + key + "\":\"";
  size_t p = body.find(needle);
  if (p == std::string::npos) return "";
  std::string out;
  for (size_t i = p + needle.size(); i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) {
      out += body[++i];
    } else if (body[i] == '"') {
      break;
    } else {
      out += body[i];
    }
  }
  return out;
}

inline std::string error_body(std::string_view msg) { return "{\"code\":-1,\"msg\":\"" + std::string(msg) + "\"}"; }
inline const std::string kOk = "{\"success\":true}";
inline const std::string kLoginFirst = error_body("请先登录");
inline const std::string kNoRight = error_body("没有权限");

inline std::string login_body(const std::string& name, const std::string& password) {
  return "{\"username\":\"" + name + "\",\"password\":\"" + password + "\"}";
}

// Signs in and returns the session token ("" when refused).
inline std::string login(int port, const std::string& name, const std::string& password) {
  HttpResponse r = call(port, "POST", "/api/action/login", "", login_body(name, password));
  return json_string(r.body, "token");
}

// Creates an ordinary account as the administrator; returns the answer body.
inline std::string create_user(int port, const std::string& admin, const std::string& name,
                               const std::string& password, const std::string& display = "普通用户") {
  return call(port, "POST", "/api/users/create", admin,
              "{\"name\":\"" + name + "\",\"password\":\"" + password + "\",\"displayName\":\"" + display + "\"}")
      .body;
}

// One statement through the sqlite3 shell on the server's library database.
inline std::string sql(const testsupport::ServerProcess& s, const std::string& statement) {
  auto r = testsupport::run({"sqlite3", s.store() + "/db/db.db", statement});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace httptest
