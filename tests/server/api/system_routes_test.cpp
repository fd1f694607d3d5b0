// The dashboard's routes against the real executable: memory, the five status rows, the
// counts over a catalogue changed while the server runs, the session list and the log files.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fstream>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "global/global.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/regexps/regexps.hpp"
#include "server/router/fixture.hpp"

using namespace httptest;
using testsupport::HttpResponse;
using testsupport::ServerProcess;
namespace json = boost::json;

namespace {

// The success envelope, compared byte for byte against whole bodies.
std::string ok_data(const std::string& json) { return "{\"success\":true,\"data\":" + json + "}"; }

// Parses a body and returns its data member. Boost's at and as_object throw if the body is not
// that shape.
json::value data_of(const std::string& body) {
  json::value v = json::parse(body);
  return v.as_object().at("data");
}

// A missing key gives "(absent)" so a failed comparison shows the absence. A value that is not a
// string throws.
std::string member(const json::object& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? "(absent)" : std::string(it->value().as_string());
}

struct Dashboard {
  std::unique_ptr<ServerProcess> server;
  std::string token;
  int port = 0;

  explicit Dashboard(testsupport::ServerOptions opts = {}) {
    server = std::make_unique<ServerProcess>(std::move(opts));
    port = server->port();
    token = login(port, "admin", server->password());
  }
  // Returns the whole response so status and headers can be checked. The body is always empty.
  HttpResponse get(const std::string& target, Headers h = {}) const {
    return call(port, "GET", target, token, {}, std::move(h));
  }
  // The path of a log file under the running server's directory.
  std::string log(const char* name) const { return server->dir().join(std::string("tmp/logs/") + name); }
};

json::array tasks(const Dashboard& d) { return data_of(d.get("/api/system/tasks").body).as_array(); }

TEST(SystemRoutes, FiveStatusRowsInTheirOrder) {
  Dashboard d;
  json::array rows = tasks(d);
  // This is asserted before the loop indexes five rows.
  ASSERT_EQ(rows.size(), 5u);
  struct Want {
    const char* title;
    const char* type;
    bool has_time;
  };
  // The titles read: system start, uptime, current version, file watch and index metadata.
  const Want want[] = {{"系统启动", "success", true},
                       {"运行时长", "success", true},
                       {"当前版本", "warning", false},
                       {"文件监控", "info", true},
                       {"索引元数据", "info", true}};
  for (size_t i = 0; i < 5; ++i) {
    const json::object& r = rows[i].as_object();
    EXPECT_EQ(member(r, "title"), want[i].title) << i;
    EXPECT_EQ(member(r, "type"), want[i].type) << i;
    // A row has a time member only when it is expected to. A present time has the form YYYY-MM-DD
    // HH:MM:SS, and the time check passes anyway for rows without one.
    EXPECT_EQ(r.contains("time"), want[i].has_time) << i;
    EXPECT_TRUE(pkgs::regexps::RegexpMatchBool(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)", member(r, "time")) ||
                !want[i].has_time)
        << member(r, "time");
  }
  const json::object& start = rows[0].as_object();
  EXPECT_FALSE(start.contains("content"));
  // The version row's content is the build version, an underscore, and the start row's time.
  EXPECT_EQ(member(rows[2].as_object(), "content"), global::Version + "_" + member(start, "time"));
  const std::string up = member(rows[1].as_object(), "content");
  // Uptime is a duration such as 1h2m3.5s, with hours and minutes optional. The second alternative
  // accepts the shorter units.
  EXPECT_TRUE(pkgs::regexps::RegexpMatchBool(
      "^([0-9]+h)?([0-9]+m)?[0-9]+(\\.[0-9]+)?s$|^[0-9]+(\\.[0-9]+)?(ms|\xC2\xB5s|ns)$", up))
      << up;
  // This is the watch row's disabled text, because this server was started without --watch.
  EXPECT_EQ(member(rows[3].as_object(), "content"), "未启用");
  // Nothing indexes in this server, so no run can be under way.
  EXPECT_EQ(member(rows[4].as_object(), "content"), "未运行");
  // Keys in the record's order.
  const std::string raw = d.get("/api/system/tasks").body;
  // Only the first three rows are matched. Within each row, the keys must come in this order.
  EXPECT_TRUE(pkgs::regexps::RegexpMatchBool(
      R"(^\{"success":true,"data":\[\{"time":"[^"]+","title":"系统启动","type":"success"\},)"
      R"(\{"content":"[^"]+","time":"[^"]+","title":"运行时长","type":"success"\},)"
      R"(\{"content":"[^"]+","title":"当前版本","type":"warning"\},)",
      raw))
      << raw;
}

TEST(SystemRoutes, TheWatchFlagShowsInItsRow) {
  testsupport::ServerOptions opts;
  opts.extra_args = {"--watch"};
  Dashboard d(std::move(opts));
  // With --watch, the same row shows its enabled text.
  EXPECT_EQ(member(tasks(d)[3].as_object(), "content"), "已启用");
}

TEST(SystemRoutes, MemorySessionsAndCounts) {
  testsupport::TempDir films;
  testsupport::ServerOptions opts;
  // This runs before the server starts. It writes one movie library into store/db, so the server
  // starts with one media entry.
  opts.prepare = [&](const testsupport::TempDir& dir) {
    const std::string db = dir.join("store/db");
    if (!pkgs::file::MkdirAll(db)) throw std::runtime_error("mkdir");
    auto orm = data::library_db::NewORM(db, false);
    if (!orm) throw std::runtime_error(orm.error().msg);
    data::library_db::Media m{.Name = "Films", .Type = "movie", .Path = films.path()};
    if (!gen::library_query::Use(*orm).Media.Create(m))
      throw std::runtime_error("library");
  };
  Dashboard d(std::move(opts));
  // The memory figure must be a positive integer.
  EXPECT_TRUE(pkgs::regexps::RegexpMatchBool(R"(^\{"success":true,"data":\{"men":[1-9][0-9]*\}\}$)",
                                             d.get("/api/system/status").body))
      << d.get("/api/system/status").body;
  EXPECT_EQ(d.get("/api/system/transcodes").body, ok_data("[]"));
  // There is one library and one user, the admin. The movie and tv keys are absent while the
  // product table has no rows.
  EXPECT_EQ(d.get("/api/system/statistic").body, ok_data(R"({"mediaCount":1,"mediaTotal":1,"userCount":1,"userTotal":1})"));
  // Written beside the running server: nothing is cached. Seasons are not shows.
  auto r = testsupport::run({"sqlite3", d.server->store() + "/db/products.db",
                             "INSERT INTO j_product(gv, type, success) VALUES ('a','movie',1), ('b','movie',0), "
                             "('c','tv',1), ('d','season',1), ('e','episode',1), ('f','collection',1)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(d.get("/api/system/statistic").body,
            ok_data(R"({"mediaCount":1,"mediaTotal":1,"movieCount":1,"movieTotal":2,"tvCount":1,"tvTotal":1,)"
                    R"("userCount":1,"userTotal":1})"));
}

TEST(SystemRoutes, LogFilesAreServedAsFiles) {
  Dashboard d;
  ASSERT_EQ(create_user(d.port, d.token, "viewer", "viewer-pass-1"), kOk);
  const std::string user = login(d.port, "viewer", "viewer-pass-1");
  for (const char* route : {"/api/system/events", "/api/system/logs"}) {
    // A refused viewer gets status 200 with the JSON refusal even when asking for a range.
    HttpResponse refused = call(d.port, "GET", route, user, {}, {{"Range", "bytes=-10"}});
    EXPECT_EQ(refused.status, 200) << route;
    EXPECT_EQ(refused.body, kNoRight) << route;
    EXPECT_EQ(refused.header("Content-Type").rfind("application/json", 0), 0u) << route;
    EXPECT_EQ(call(d.port, "GET", route).body, kLoginFirst) << route;
  }
  // Outside production, both log routes answer with the router's plain 404.
  if (!global::IsProduction()) {
    // Only a production build opens the log files.
    for (const char* route : {"/api/system/events", "/api/system/logs"}) {
      HttpResponse r = d.get(route);
      EXPECT_EQ(r.status, 404) << route;
      EXPECT_EQ(r.body, "404 page not found\n") << route;
    }
    return;
  }
  // apps.log is empty right after start: any range is past its end.
  HttpResponse empty = d.get("/api/system/events", {{"Range", "bytes=-65536"}});
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(empty.header("Content-Range"), "bytes */0");

  const std::string line1 = R"({"time":"2026-01-01T00:00:00Z","level":"INFO","msg":"one"})" "\n";
  // The HTML in this line checks that the file is served as plain text, byte for byte.
  const std::string line2 = R"({"time":"2026-01-01T00:00:01Z","level":"WARN","msg":"<b>two</b>"})" "\n";
  {
    std::ofstream f(d.log("sys.log"), std::ios::app);
    f << line1 << line2;
  }
  // The file may already hold server lines, so the ranges are computed from its actual size.
  const std::string all = testsupport::read_file(d.log("sys.log"));
  ASSERT_NE(all.find(line1 + line2), std::string::npos);
  const int64_t size = static_cast<int64_t>(all.size());

  HttpResponse whole = d.get("/api/system/logs");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, all);
  EXPECT_EQ(whole.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(whole.header("Last-Modified"), "");

  // A suffix range of ten bytes gives the last ten. For example, with a size of 500 the
  // Content-Range is "bytes 490-499/500".
  HttpResponse tail = d.get("/api/system/logs", {{"Range", "bytes=-10"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, all.substr(all.size() - 10));
  EXPECT_EQ(tail.header("Content-Range"),
            "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));

  // A tail longer than the file is the whole file.
  HttpResponse longer = d.get("/api/system/logs", {{"Range", "bytes=-1048576"}});
  EXPECT_EQ(longer.status, 206);
  EXPECT_EQ(longer.body, all);
  EXPECT_EQ(longer.header("Content-Range"), "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size));

  // A start past the end cannot overlap the file, so the answer is 416 with "*" and the file size.
  HttpResponse past = d.get("/api/system/logs", {{"Range", "bytes=" + std::to_string(size + 5) + "-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.body, "invalid range: failed to overlap\n");
  EXPECT_EQ(past.header("Content-Range"), "bytes */" + std::to_string(size));

  // The log route does not answer HEAD.
  EXPECT_EQ(call(d.port, "HEAD", "/api/system/logs", d.token).status, 404);

  // The logger goes on writing into the unlinked file; the route finds no file.
  testsupport::remove_all(d.log("apps.log"));
  HttpResponse gone = d.get("/api/system/events");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
}

}  // namespace
