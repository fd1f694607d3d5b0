// Helpers of the tests that drive the real server over loopback.
#pragma once

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <stdexcept>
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

// The users linked to each library, as the administrator's list shows them.
inline std::map<int64_t, std::vector<int64_t>> library_users(int port, const std::string& admin) {
  HttpResponse r = call(port, "GET", "/api/medias", admin);
  boost::json::value v = boost::json::parse(r.body);
  std::map<int64_t, std::vector<int64_t>> out;
  for (const auto& m : v.at("data").at("medias").as_array()) {
    auto& users = out[m.at("id").to_number<int64_t>()];
    if (m.at("userids").is_array()) {
      for (const auto& u : m.at("userids").as_array()) users.push_back(u.to_number<int64_t>());
    }
  }
  return out;
}

// Links the user to the libraries (linked) or takes every link of the user away, through
// the administrator's API as a household would, so that the running server knows at once;
// the other users of each library keep theirs.
inline void set_links(int port, const std::string& admin, int64_t user, const std::vector<int64_t>& libraries,
                      bool linked = true) {
  for (auto& [id, users] : library_users(port, admin)) {
    if (linked) {
      if (std::find(libraries.begin(), libraries.end(), id) == libraries.end()) continue;
      users.push_back(user);
    } else {
      if (std::find(users.begin(), users.end(), user) == users.end()) continue;
      std::erase(users, user);
    }
    std::string body = "{\"userids\":[";
    for (size_t i = 0; i < users.size(); ++i) body += (i > 0 ? "," : "") + std::to_string(users[i]);
    body += "]}";
    HttpResponse r = call(port, "POST", "/api/media/" + std::to_string(id), admin, body);
    if (r.body != kOk) throw std::runtime_error("linking library " + std::to_string(id) + ": " + r.body);
  }
}

}  // namespace httptest
