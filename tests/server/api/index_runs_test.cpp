// Index runs and folder watching against the real executable, over real folders that change
// between runs: what a run adds, moves and removes, what the administrator reads of a failed
// run, a library made before its folder, days in another zone, and the watcher's renames.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <boost/json.hpp>

#include "data/library_db/library_db.hpp"
#include "fake_tmdb/fake_tmdb.hpp"
#include "gen/library_query/library_query.hpp"
#include "pkgs/file/file.hpp"
#include "server/router/fixture.hpp"
#include "support/support.hpp"

using namespace httptest;
using testsupport::ServerProcess;
namespace json = boost::json;

namespace {

std::string nfo_movie(const std::string& title, const std::string& genre, const std::string& premiered) {
  return "<movie><title>" + title + "</title><genre>" + genre + "</genre><premiered>" + premiered +
         "</premiered></movie>";
}

// A server whose stored option meta has indexing on.
struct Running {
  testsupport::ServerOptions opts;
  std::unique_ptr<ServerProcess> server;
  std::string admin;

  explicit Running(testsupport::ServerOptions o) : opts(std::move(o)) {
    opts.prepare = [](const testsupport::TempDir& dir) {
      ASSERT_TRUE(pkgs::file::MkdirAll(dir.join("store/db")));
      auto db = data::library_db::NewORM(dir.join("store/db"), false);
      ASSERT_TRUE(db) << db.error().msg;
      auto q = gen::library_query::Use(*db);
      data::library_db::Option meta{.OptionKey = "meta", .OptionValue = R"({"authorization":"","enable":true})"};
      ASSERT_TRUE(q.Option.Create(meta));
    };
    server = std::make_unique<ServerProcess>(opts);
    admin = login(server->port(), "admin", server->password());
  }

  std::string req(std::string_view method, const std::string& target, std::string_view body = {}) {
    return call(server->port(), method, target, admin, body).body;
  }
  json::object index_state() { return json::parse(req("GET", "/api/medias/index")).as_object().at("data").as_object(); }

  // Starts a run and waits for its end; the words of its failure, "" when none. The service
  // reads its switch on a thread of its own after the start: a run refused for it is asked
  // for again.
  std::string run() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const std::string started = req("POST", "/api/medias/index", R"({"ids":[]})");
      if (started.find("\"success\":true") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a pause between bounded attempts
        continue;
      }
      json::object state;
      EXPECT_TRUE(testsupport::WaitFor(
          [&] {
            state = index_state();
            return !state.contains("running");
          },
          std::chrono::seconds(30), "the run to end", std::chrono::milliseconds(25)));
      const std::string error = state.contains("lastError") ? std::string(state.at("lastError").as_string()) : "";
      if (error.starts_with("未启用媒体元数据功能")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a pause between bounded attempts
        continue;
      }
      return error;
    }
    ADD_FAILURE() << "no run";
    return "no run";
  }

  std::string products(const std::string& statement) {
    // The server may be writing: wait for its lock as a reader would.
    auto r = testsupport::run({"sqlite3", "-cmd", ".timeout 10000", server->store() + "/db/products.db", statement});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Until the statement answers want; a failure when it never does within the bound.
  ::testing::AssertionResult until(const std::string& statement, const std::string& want) {
    return testsupport::WaitFor([&] { return products(statement) == want; }, std::chrono::seconds(20),
                                "\"" + statement + "\" to answer \"" + want + "\"", std::chrono::milliseconds(25));
  }
};

TEST(IndexRuns, ARunBringsTheCatalogueInLineWithTheLibraryFolder) {
  testsupport::TempDir files;
  const std::string films = files.join("films");
  testsupport::ServerOptions o;
  o.env["TZ"] = "America/Los_Angeles";  // days written at midnight UTC would show the day before
  Running s(o);
  // Made before its folder: registered, and indexed by the first run once the folder is there.
  ASSERT_EQ(s.req("POST", "/api/medias", R"({"name":"F","path":")" + films + R"(","type":"movie","userids":[1]})"), kOk);
  files.write("films/Arrival/Arrival.mkv", "");
  files.write("films/Arrival/Arrival.nfo", nfo_movie("Arrival", "科幻", "2016-11-11"));
  files.write("films/Gone.mkv", "");
  files.write("films/Gone.nfo", nfo_movie("Gone", "剧情", "2019-01-01"));
  EXPECT_EQ(s.run(), "");
  const std::string paths = "SELECT group_concat(substr(path, length('" + films + "') + 1), ' ') FROM "
                            "(SELECT path FROM j_product WHERE type = 'movie' ORDER BY path)";
  EXPECT_EQ(s.products(paths), "/Arrival/Arrival.mkv /Gone.mkv");
  // The day stays the day, in the year filter too.
  const std::string searched = s.req("POST", "/api/search", R"({"keyword":"Gone"})");
  EXPECT_NE(searched.find(R"("date":"2019-01-01")"), std::string::npos) << searched;
  const std::string filters = s.req("GET", "/api/search/filters");
  EXPECT_NE(filters.find("2019"), std::string::npos) << filters;
  EXPECT_EQ(filters.find("2018"), std::string::npos) << filters;
  EXPECT_EQ(s.req("GET", "/api/medias/index"), R"({"success":true,"data":{}})");

  // A file deleted, a folder renamed, a film added.
  std::filesystem::remove(films + "/Gone.mkv");
  std::filesystem::rename(films + "/Arrival", films + "/Arrival (2016)");
  files.write("films/Heat.mkv", "");
  files.write("films/Heat.nfo", nfo_movie("Heat", "犯罪", "1995-12-15"));
  EXPECT_EQ(s.run(), "");
  EXPECT_EQ(s.products(paths), "/Arrival (2016)/Arrival.mkv /Heat.mkv");
  EXPECT_EQ(s.products("SELECT group_concat(name, ' ') FROM (SELECT name FROM j_product_genre ORDER BY name)"),
            "犯罪 科幻");

  // Nothing changed: nothing written.
  const std::string before = s.products("SELECT * FROM j_product ORDER BY id");
  EXPECT_EQ(s.run(), "");
  EXPECT_EQ(s.products("SELECT * FROM j_product ORDER BY id"), before);
}

TEST(IndexRuns, WithoutATmdbAuthorizationTheRunSaysSo) {
  testsupport::FakeTmdb tmdb;
  testsupport::TempDir files;
  files.write("films/Needs Tmdb.mkv", "");
  files.write("films/Has Nfo.mkv", "");
  files.write("films/Has Nfo.nfo", nfo_movie("Has Nfo", "剧情", "2001-02-03"));
  testsupport::ServerOptions o;
  o.env = tmdb.env();
  o.env.erase("MEDIA_TMDB_AUTHORIZATION");
  o.env["MEDIA_TMDB_AUTHORIZATION"] = "";
  Running s(o);
  ASSERT_EQ(s.req("POST", "/api/medias", R"({"name":"F","path":")" + files.join("films") + R"(","type":"movie"})"), kOk);
  const std::string error = s.run();
  EXPECT_TRUE(error.starts_with("未设置 TMDB 授权：有 1 项需要从 TMDB 获取信息")) << error;
  EXPECT_NE(s.req("GET", "/api/medias/index").find(R"("lastError":"未设置 TMDB 授权)"), std::string::npos);
  // The NFO film is indexed all the same.
  EXPECT_EQ(s.products("SELECT group_concat(title) FROM j_product"), "Has Nfo");
}

TEST(Watching, RenamedAndMovedFoldersKeepOneEntryPerVideo) {
  testsupport::TempDir files;
  files.write("films/Old Name/Film.mkv", "");
  files.write("films/Old Name/Film.nfo", nfo_movie("Film", "剧情", "2010-10-10"));
  files.mkdir("tv");
  files.write("elsewhere/Home Videos/tvshow.nfo", "<tvshow><title>Home Videos</title></tvshow>");
  files.write("elsewhere/Home Videos/Season 1/S01E01.mkv", "");
  files.write("elsewhere/Home Videos/Season 1/S01E02.mkv", "");
  testsupport::ServerOptions o;
  o.extra_args = {"--watch"};
  Running s(o);
  const std::string films = files.join("films"), tv = files.join("tv");
  ASSERT_EQ(s.req("POST", "/api/medias", R"({"name":"F","path":")" + films + R"(","type":"movie"})"), kOk);
  ASSERT_EQ(s.req("POST", "/api/medias", R"({"name":"T","path":")" + tv + R"(","type":"tv"})"), kOk);
  EXPECT_EQ(s.run(), "");
  const std::string movies = "SELECT group_concat(path, ' ') FROM j_product WHERE type = 'movie'";
  ASSERT_EQ(s.products(movies), films + "/Old Name/Film.mkv");

  std::filesystem::rename(films + "/Old Name", films + "/New Name");
  EXPECT_TRUE(s.until(movies, films + "/New Name/Film.mkv")) << s.products(movies);
  std::filesystem::rename(films + "/New Name", files.join("elsewhere/New Name"));
  EXPECT_TRUE(s.until(movies, "")) << s.products(movies);

  // A show moved in whole has its season and episodes at once, numbered from their names.
  std::filesystem::rename(files.join("elsewhere/Home Videos"), tv + "/Home Videos");
  const std::string rows = "SELECT group_concat(type || ':' || season_number || ':' || episode_number, ' ') FROM "
                           "(SELECT * FROM j_product WHERE type != 'movie' ORDER BY path)";
  EXPECT_TRUE(s.until(rows, "tv:0:0 season:1:0 episode:0:1 episode:0:2")) << s.products(rows);
  // Renamed: the show under its new name, with its season and episodes, and nothing left
  // under the old one.
  std::filesystem::rename(tv + "/Home Videos", tv + "/Home Movies");
  const std::string old_name = "SELECT count(*) FROM j_product WHERE path LIKE '%/Home Videos%'";
  EXPECT_TRUE(s.until(old_name, "0")) << s.products(rows);
  EXPECT_TRUE(s.until(rows, "tv:0:0 season:1:0 episode:0:1 episode:0:2")) << s.products(rows);
  EXPECT_EQ(s.products("SELECT title FROM j_product WHERE type = 'tv'"), "Home Videos");  // from its NFO file
  // Moved out again: all of it goes.
  std::filesystem::rename(tv + "/Home Movies", files.join("elsewhere/Home Videos"));
  EXPECT_TRUE(s.until("SELECT count(*) FROM j_product", "0")) << s.products(rows);
}

}  // namespace
