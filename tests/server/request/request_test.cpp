/*
 * Checks the answer helpers byte for byte, reading cookies and clearing the session cookie. The
 * answer helper runs one helper on a fresh context and records the status, the Content-Type and
 * the body text. The cookie rows feed one or more Cookie header lines to both readers at once.
 */
#include <gtest/gtest.h>

#include "models/account.hpp"
#include "server/request/request.hpp"

using namespace server::request;
using lib::web::Request;
using lib::web::Response;

namespace {

struct Written {
  unsigned status;
  std::string type;
  std::string body;
};

template <class F>
Written answer(F&& f) {
  Request req;
  Response res;
  lib::web::Ctx c(req, res);
  f(c);
  return {res.status, std::string(res.headers.get("Content-Type")), *res.text()};
}

}  // namespace

TEST(Envelope, ByteExactAnswers) {
  const std::string json = "application/json; charset=utf-8";
  struct Row { const char* what; Written got; unsigned status; std::string body; };
  models::ResponseUserTokenData empty_token;
  models::ResponseUserTokenData token;
  token.token = "a.b.c";
  const Row rows[] = {
      {"success", answer([](auto& c) { JsonResult(c); }), 200, "{\"success\":true}"},
      {"success with data", answer([&](auto& c) { JsonResult(c, token); }), 200,
       "{\"success\":true,\"data\":{\"token\":\"a.b.c\"}}"},
      {"success with an empty record", answer([&](auto& c) { JsonResult(c, empty_token); }), 200,
       "{\"success\":true,\"data\":{}}"},
      {"failure", answer([](auto& c) { JsonError(c, "not found user"); }), 200, "{\"code\":-1,\"msg\":\"not found user\"}"},
      {"failure without text", answer([](auto& c) { JsonError(c, ""); }), 200, "{\"code\":-1}"},
      {"escapes", answer([](auto& c) { JsonError(c, "<a>&\"\u2028\xff 中"); }), 200,
       "{\"code\":-1,\"msg\":\"\\u003ca\\u003e\\u0026\\\"\\u2028\\ufffd 中\"}"},
      {"an error value", answer([](auto& c) { JsonError(c, lib::Error("record not found")); }), 200,
       "{\"code\":-1,\"msg\":\"record not found\"}"},
      {"a page error", answer([](auto& c) { Error(c, 403, "open favicon.svg: file does not exist"); }), 403,
       "\"open favicon.svg: file does not exist\""},
      {"a page error with escapes", answer([](auto& c) { Error(c, 403, "<x>"); }), 403, "\"\\u003cx\\u003e\""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.got.status, r.status) << r.what;
    EXPECT_EQ(r.got.type, json) << r.what;
    EXPECT_EQ(r.got.body, r.body) << r.what;
  }
}

TEST(Cookies, ReadLikeTheStandardLibrary) {
  struct Row {
    std::vector<std::string> headers;
    std::optional<std::string> raw;
    std::optional<std::string> value;
  };
  // The first "auth" wins across header lines in order, and the name is case-sensitive. Quotes are
  // stripped. A pair holding a backslash is skipped, so a later one wins. raw_cookie keeps the
  // escapes, while cookie_value decodes %2B to + and + to a space, and an invalid escape gives "".
  const Row rows[] = {
      {{}, std::nullopt, std::nullopt},
      {{"auth=abc"}, "abc", "abc"},
      {{"  auth=abc ; x=1"}, "abc", "abc"},
      {{"x=1; auth=\"abc\""}, "abc", "abc"},
      {{"x=1", "auth=second"}, "second", "second"},
      {{"auth=one; auth=two"}, "one", "one"},
      {{"Auth=abc"}, std::nullopt, std::nullopt},
      {{"auth="}, "", ""},
      {{"auth=a%2Bb+c"}, "a%2Bb+c", "a+b c"},
      {{"auth=%zz"}, "%zz", ""},
      {{"auth=bad\\value; auth=good"}, "good", "good"},
      {{"auth"}, "", ""},
      {{";;; auth=x"}, "x", "x"},
  };
  for (const auto& r : rows) {
    Request req;
    for (const auto& h : r.headers) req.headers.add("Cookie", h);
    std::string what = r.headers.empty() ? "(none)" : r.headers.back();
    EXPECT_EQ(raw_cookie(req, "auth"), r.raw) << what;
    EXPECT_EQ(cookie_value(req, "auth"), r.value) << what;
  }
}

TEST(Cookies, RemovalIsExact) {
  Request req;
  Response res;
  lib::web::Ctx c(req, res);
  RemoveCookie(c);
  EXPECT_EQ(res.headers.get("Set-Cookie"), "auth=; Path=/; Max-Age=0; HttpOnly");
}
