// The envelope bodies of every JSON answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/json.hpp"
#include "models/records.hpp"

TEST(Envelope, Bodies) {
  struct Row {
    const char* what;
    std::string got;
    const char* want;
  };
  // total is set but the user list is left absent, so the list is written as null.
  models::ResponseUsersData users;
  users.total = 2;
  const Row rows[] = {
      {"success without data", models::ok_body(), R"({"success":true})"},
      {"empty record", models::ok_body(models::ResponseMediasIndexData{}), R"({"success":true,"data":{}})"},
      {"running", models::ok_body(models::ResponseMediasIndexData{.running = true}), R"({"success":true,"data":{"running":true}})"},
      {"absent list", models::ok_body(lib::json::List<models::LiveItem>{}), R"({"success":true,"data":null})"},
      {"empty list", models::ok_body(std::vector<models::LiveItem>{}), R"({"success":true,"data":[]})"},
      {"zero", models::ok_body(int64_t{0}), R"({"success":true,"data":0})"},
      {"false", models::ok_body(false), R"({"success":true,"data":false})"},
      {"texts", models::ok_body(std::vector<std::string>{"a<b"}), R"({"success":true,"data":["a\u003cb"]})"},
      {"record with a list", models::ok_body(users), R"({"success":true,"data":{"total":2,"users":null}})"},
      {"rendered data", models::ok_raw(R"([1,2])"), R"({"success":true,"data":[1,2]})"},
      {"empty rendered data", models::ok_raw(""), R"({"success":true,"data":null})"},
      {"failure", models::fail_body("not found user"), R"({"code":-1,"msg":"not found user"})"},
      {"failure without text", models::fail_body(""), R"({"code":-1})"},
      {"failure text escaped", models::fail_body("<script>&\"\n"), R"({"code":-1,"msg":"\u003cscript\u003e\u0026\"\n"})"},
  };
  // The row label names the failing case.
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(Envelope, HelpersMatchTheEnvelopeRecords) {
  // The helpers build the text directly; the records written by the codec agree.
  models::ResponseJSON ok;
  ok.success = true;
  // With success set and data absent, the record writes the same text as ok_body().
  EXPECT_EQ(lib::json::to_json(ok), models::ok_body());
  ok.data = lib::json::RawJson{lib::json::to_json(models::ResponseMediasIndexData{})};
  EXPECT_EQ(lib::json::to_json(ok), models::ok_body(models::ResponseMediasIndexData{}));
  // RawJson text is inserted as it stands, so "null" still writes the data key instead of leaving
  // it out.
  ok.data = lib::json::RawJson{"null"};
  EXPECT_EQ(lib::json::to_json(ok), R"({"success":true,"data":null})");

  models::ResponseJSON only_data;
  only_data.data = lib::json::RawJson{"0"};
  // success is unset here, so it is left out rather than written as false.
  EXPECT_EQ(lib::json::to_json(only_data), R"({"data":0})");
  EXPECT_EQ(lib::json::to_json(models::ResponseJSON{}), "{}");

  models::Response fail;
  // The failure record with code -1 must match fail_body.
  fail.code = -1;
  fail.msg = "x";
  EXPECT_EQ(lib::json::to_json(fail), models::fail_body("x"));
}
