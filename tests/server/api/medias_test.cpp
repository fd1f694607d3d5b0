// Library administration and index control against the real executable.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "lib/json/escape.hpp"
#include "lib/json/json.hpp"
#include "models/media.hpp"
#include "data/library_db/library_db.hpp"
#include "fake_tmdb/fake_tmdb.hpp"
#include "gen/library_query/library_query.hpp"
#include "global/global.hpp"
#include "pkgs/file/file.hpp"
#include "server/router/fixture.hpp"
#include "support/support.hpp"

using namespace httptest;
using testsupport::ServerProcess;

namespace {

// State shared by every test of the Medias suite: one server process, the admin and alice session
// tokens, and the port. It is built on the heap once in SetUpTestSuite and destroyed in
// TearDownTestSuite.
struct World {
  std::unique_ptr<ServerProcess> server;
  std::string admin, alice;
  int port = 0;
};
// Null outside the suite's run. The default token argument of req reads it at each call, so req
// works only between suite set-up and tear-down.
World* world = nullptr;

// Wraps a raw JSON data text in the success envelope; for example, ok_data("{}") gives
// {"success":true,"data":{}}.
std::string ok_data(std::string_view data) { return "{\"success\":true,\"data\":" + std::string(data) + "}"; }

// Builds the answer expected when the server cannot read a body as Record. It runs the same
// decoder here and wraps its message in the code -1 envelope. If the body does decode, it returns
// a text that no server answer matches, so the comparison fails visibly.
template <class Record>
std::string reader_error(std::string_view body) {
  Record r;
  auto st = lib::json::decode_body(body, r);
  if (st) return "(the body reads as the record)";
  return "{\"code\":-1,\"msg\":" + lib::json::quote(st.error().msg) + "}";
}

// The tests share one server and its database. Each one therefore uses its own library names and
// paths, and looks ids up by type and path rather than assuming a numbering.
class Medias : public ::testing::Test {
 protected:
  // Logs in as admin with the password the server process reports, creates alice and bob, then
  // logs alice in for the permission test.
  static void SetUpTestSuite() {
    world = new World;
    world->server = std::make_unique<ServerProcess>();
    world->port = world->server->port();
    world->admin = login(world->port, "admin", world->server->password());
    ASSERT_EQ(create_user(world->port, world->admin, "alice", "alice-pass-1"), kOk);
    ASSERT_EQ(create_user(world->port, world->admin, "bob", "bob-pass-1"), kOk);
    world->alice = login(world->port, "alice", "alice-pass-1");
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  // Returns only the response body. OnlyAdministrators passes alice's token, and an empty token,
  // to test each refusal.
  static std::string req(std::string_view method, const std::string& target, std::string_view body = {},
                         const std::string& token = world->admin) {
    return call(world->port, method, target, token, body).body;
  }
  // Runs SQL against the server's library database and returns the result as text; counts and ids
  // below are compared as strings, such as "0".
  static std::string q(const std::string& statement) { return sql(*world->server, statement); }
  static std::string cwd() { return world->server->dir().path(); }
  // Type and path are spliced into the statement as text, so callers pass values without single
  // quotes. An empty answer means no library matched.
  static std::string id_of(const std::string& type, const std::string& path) {
    return q("SELECT id FROM j_media WHERE type='" + type + "' AND path='" + path + "'");
  }
  // Reads one log file from tmp/logs under the server's working directory.
  static std::string log_file(const std::string& name) {
    return testsupport::read_file(world->server->dir().join("tmp/logs/" + name));
  }
  // Waits for a line containing all of the given texts.
  static ::testing::AssertionResult logged(const std::string& name, std::initializer_list<std::string> parts) {
    // Only a production build writes the log files (a development build logs to standard
    // error): the lines are checked by the production run of this suite.
    if (!global::IsProduction()) return ::testing::AssertionSuccess();
    // Re-reads the whole file on each poll and scans it line by line, returning true at the first
    // line that holds every part. A last line without a newline is still checked; an empty file
    // never matches.
    auto found = [&] {
      std::string text = log_file(name);
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool all = true;
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return true;
        if (end == std::string::npos) break;
        start = end + 1;
      }
      return false;
    };
    // Polls every 25 ms until a line matches or 10 s pass.
    return testsupport::WaitFor(found, std::chrono::seconds(10), "a line of " + name + " with the texts asked for",
                                std::chrono::milliseconds(25));
  }
};

TEST_F(Medias, Creation) {
  const std::string films = cwd() + "/media/films";
  struct Row {
    std::string body, answer;
  };
  // Paths are compared after cleaning, with the type in the key. The second row, the same
  // directory with a trailing slash, is a duplicate. The third, the absolute form with "/." and a
  // slash, is accepted as a tv library. Types must match exactly, with no case folding or
  // trimming. A name or path of only whitespace, including U+3000, counts as empty.
  const Row rows[] = {
      {R"({"name":"F","path":"media/films","type":"movie","userids":[1]})", kOk},
      {R"({"name":"F2","path":"media/films/","type":"movie"})", error_body("该数据已存在,请勿重复创建")},
      {R"({"name":"F3","path":")" + films + R"(/./","type":"tv","userids":[2,2]})", kOk},
      {R"({"name":"F4","path":"media/films","type":"Movie"})", error_body("未知的媒体类型")},
      {R"({"name":"F4","path":"media/films","type":" tv"})", error_body("未知的媒体类型")},
      {R"({"name":"F4","path":"media/films"})", error_body("未知的媒体类型")},
      {R"({"name":"\u3000","path":"x","type":"music"})", error_body("数据不能为空")},
      {R"({"name":"M","path":"  ","type":"music"})", error_body("数据不能为空")},
      {"", reader_error<models::RequestMediaCreate>("")},
      {"{", reader_error<models::RequestMediaCreate>("{")},
  };
  for (const auto& r : rows) EXPECT_EQ(req("POST", "/api/medias", r.body), r.answer) << r.body;

  // Both libraries are found under the absolute, cleaned path, so the relative path of the first
  // row was resolved against the server's working directory.
  const std::string movie = id_of("movie", films), tv = id_of("tv", films);
  ASSERT_FALSE(movie.empty());
  ASSERT_FALSE(tv.empty());
  const std::string list = req("GET", "/api/medias");
  // Fields appear in this order, with the path as a JSON string followed by a time.
  EXPECT_NE(list.find(R"("id":)" + movie + R"(,"name":"F","path":)" + lib::json::quote(films) + R"(,"time":")"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(R"("type":"movie","userids":[1]})"), std::string::npos) << list;
  // Duplicate user ids given at creation are kept as given.
  EXPECT_NE(list.find(R"("type":"tv","userids":[2,2]})"), std::string::npos) << list;
  EXPECT_NE(list.find(R"("total":)"), std::string::npos) << list;
  EXPECT_TRUE(logged("apps.log", {"创建媒体库: " + movie}));
}

TEST_F(Medias, Changes) {
  ASSERT_EQ(req("POST", "/api/medias", R"({"name":"Music","path":"/srv/music","type":"music","userids":[1,2]})"), kOk);
  const std::string id = id_of("music", "/srv/music");
  const std::string media = "/api/media/" + id;
  struct Row {
    std::string target, body, answer;
  };
  // A bad id is refused with the text of the integer parse error, both for a non-number and for a
  // value beyond 64 bits; an unreadable body gets the decoder's message.
  const Row rows[] = {
      {"/api/media/abc", "{}", error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)")},
      {"/api/media/99999999999999999999", "{}",
       error_body(R"(strconv.ParseInt: parsing \"99999999999999999999\": value out of range)")},
      {media, "[", reader_error<models::RequestMediaUpdate>("[")},
      {media, R"({"userids":[3]})", kOk},
  };
  for (const auto& r : rows) EXPECT_EQ(req("POST", r.target, r.body), r.answer) << r.target << " " << r.body;
  // Giving userids replaces the library's links: only user 3 points at it now.
  EXPECT_EQ(q("SELECT group_concat(user_id) FROM j_media_user WHERE media_id=" + id), "3");
  // The earlier links stay, without a library.
  EXPECT_EQ(q("SELECT count(*) FROM j_media_user WHERE media_id IS NULL AND user_id IN (1,2)"), "2");
  // A body without a name leaves the name unchanged.
  EXPECT_EQ(q("SELECT name FROM j_media WHERE id=" + id), "Music");

  // The new name is trimmed before it is saved.
  EXPECT_EQ(req("POST", media, R"({"name":" X "})"), kOk);
  EXPECT_EQ(q("SELECT name FROM j_media WHERE id=" + id), "X");
  // A body without userids still replaces the links, with none: no link points at the library
  // afterwards.
  EXPECT_EQ(q("SELECT count(*) FROM j_media_user WHERE media_id=" + id), "0");
  // "+0999" parses to 999. An update of a missing library answers success, and its log line names
  // 999.
  EXPECT_EQ(req("POST", "/api/media/+0999", R"({"userids":[1]})"), kOk);  // an unknown id
  EXPECT_TRUE(logged("apps.log", {"更新媒体库: " + id}));
  EXPECT_TRUE(logged("apps.log", {"更新媒体库: 999"}));
}

TEST_F(Medias, Deletion) {
  ASSERT_EQ(req("POST", "/api/medias", R"({"name":"Gone","path":"/srv/gone","type":"movie","userids":[1,2]})"), kOk);
  const std::string id = id_of("movie", "/srv/gone");
  // Indexed entries live in a second database in the server's store directory; it is reached
  // directly with the sqlite3 tool.
  const std::string products = world->server->store() + "/db/products.db";
  // Runs one statement there, expects success, and strips trailing newlines so that answers
  // compare as bare text.
  auto mdb = [&](const std::string& s) {
    auto r = testsupport::run({"sqlite3", products, s});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  // One entry belongs to the library being deleted, another to an id that names no library; only
  // the first gets a genre row.
  mdb("INSERT INTO j_product(gv, media_id, type, title, path) VALUES('k1'," + id + ",'movie','A','/srv/gone/a.mkv')");
  mdb("INSERT INTO j_product(gv, media_id, type, title, path) VALUES('k2',424242,'movie','B','/other/b.mkv')");
  mdb("INSERT INTO j_product_genre(product_id, name) SELECT id, '剧情' FROM j_product WHERE gv='k1'");

  // Deleting removes the library, its user links, and its entries with their genres, while entries
  // of other media ids stay.
  EXPECT_EQ(req("DELETE", "/api/media/" + id), kOk);
  EXPECT_EQ(q("SELECT count(*) FROM j_media WHERE id=" + id), "0");
  EXPECT_EQ(q("SELECT count(*) FROM j_media_user WHERE media_id=" + id), "0");
  EXPECT_EQ(mdb("SELECT group_concat(gv) FROM j_product"), "k2");
  EXPECT_EQ(mdb("SELECT count(*) FROM j_product_genre"), "0");  // the entry's genres go with it
  EXPECT_TRUE(logged("apps.log", {"删除媒体库: " + id}));

  // Deleting an unknown id also answers success and is logged like a real deletion; only an id
  // that fails to parse is refused.
  EXPECT_EQ(req("DELETE", "/api/media/7777"), kOk);
  EXPECT_TRUE(logged("apps.log", {"删除媒体库: 7777"}));
  EXPECT_EQ(req("DELETE", "/api/media/x"), error_body(R"(strconv.ParseInt: parsing \"x\": invalid syntax)"));
}

TEST_F(Medias, IndexControl) {
  // With no run yet, the state is an empty data object.
  EXPECT_EQ(req("GET", "/api/medias/index"), ok_data("{}"));
  EXPECT_EQ(req("POST", "/api/medias/index", "{"), reader_error<models::RequestMediasIndex>("{"));
  // No option meta yet, then one switched off.
  EXPECT_EQ(req("POST", "/api/medias/index", R"({"ids":[]})"), error_body("未启用媒体元数据功能"));
  // Written straight into the library database while the server runs; the answers that follow show
  // the handler reading the stored option.
  q("INSERT INTO j_option(option_key, option_value, created_at, updated_at) VALUES('meta', "
    "'{\"authorization\":\"\",\"enable\":false}', datetime('now'), datetime('now'))");
  EXPECT_EQ(req("POST", "/api/medias/index", R"({"ids":[]})"), error_body("未启用媒体元数据功能"));
  q("UPDATE j_option SET option_value='{\"authorization\":\"\",\"enable\":true}' WHERE option_key='meta'");
  // Accepted: the stored option decides, and the run waits in the queue. The run itself
  // meets the switch the service read at start (off), and says so in the logs and to the
  // administrator.
  EXPECT_EQ(req("POST", "/api/medias/index", R"({"ids":[]})"), ok_data(R"({"running":true})"));
  // The refused run reports itself in both the system log and the application log.
  EXPECT_TRUE(logged("sys.log", {"ManualRunning", R"("!BADKEY":"enable is false")"}));
  EXPECT_TRUE(logged("apps.log", {"ERROR", "手动索引媒体库"}));
  std::string state;
  // Polls the state every 25 ms for up to 10 s until "running" disappears, keeping the last answer
  // for the check below.
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        state = req("GET", "/api/medias/index");
        return state.find("running") == std::string::npos;
      },
      std::chrono::seconds(10), "the refused run to end", std::chrono::milliseconds(25)));
  // After the refused run, the state holds only lastError, the message shown to the administrator.
  EXPECT_EQ(state, ok_data(R"({"lastError":"未启用媒体元数据功能，本次索引没有进行：请在 设置 / 媒体元数据 中启用后再开始索引。"})"));
}

TEST_F(Medias, OnlyAdministrators) {
  // Every media route, each tried with the same "{}" body.
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/medias"},         {"POST", "/api/medias"},       {"POST", "/api/media/1"},
      {"DELETE", "/api/media/1"},     {"GET", "/api/medias/index"},  {"POST", "/api/medias/index"},
  };
  for (const auto& [method, target] : routes) {
    // A logged-in user without admin rights gets kNoRight.
    EXPECT_EQ(req(method, target, "{}", world->alice), kNoRight) << method << " " << target;
    // A request with no token gets kLoginFirst.
    EXPECT_EQ(req(method, target, "{}", ""), kLoginFirst) << method << " " << target;
  }
}

}  // namespace

namespace {

// A run held open by a TMDB that never answers, until the test takes the stand-in away: the
// lookup it held then fails at once and the run ends, without waiting out the client's limit.
TEST(MediasDuringARun, MovieAndTvLibrariesWaitForTheRun) {
  // Held in an optional so that reset() can destroy the fake TMDB in the middle of the test while
  // the server is still running.
  std::optional<testsupport::FakeTmdb> tmdb(std::in_place);
  testsupport::FakeAnswer stall;
  // Every movie search stalls before its response head, so a run that looks up the film stays
  // running.
  stall.stall_before_head = true;
  tmdb->on("/3/search/movie", stall);
  testsupport::TempDir files;
  files.write("films/A.2001.mkv", "");
  // films holds one video file for the run to look up; music is an empty directory.
  const std::string films = files.join("films"), music = files.mkdir("music");
  testsupport::ServerOptions opts;
  opts.env = tmdb->env();
  // Runs before the server starts. It creates the library database under store/db and writes two
  // libraries with fixed ids 11 and 12, plus the meta option switched on.
  opts.prepare = [&](const testsupport::TempDir& dir) {
    ASSERT_TRUE(pkgs::file::MkdirAll(dir.join("store/db")));
    auto db = data::library_db::NewORM(dir.join("store/db"), false);
    ASSERT_TRUE(db) << db.error().msg;
    auto q = gen::library_query::Use(*db);
    data::library_db::Media movie{.ID = 11, .Name = "F", .Type = "movie", .Path = films};
    data::library_db::Media songs{.ID = 12, .Name = "M", .Type = "music", .Path = music};
    ASSERT_TRUE(q.Media.Create(movie));
    ASSERT_TRUE(q.Media.Create(songs));
    data::library_db::Option meta{.OptionKey = "meta", .OptionValue = R"({"authorization":"","enable":true})"};
    ASSERT_TRUE(q.Option.Create(meta));
  };
  ServerProcess server(opts);
  const int port = server.port();
  const std::string admin = login(port, "admin", server.password());
  auto req = [&](std::string_view method, const std::string& target, std::string_view body = {}) {
    return call(port, method, target, admin, body).body;
  };
  const std::string running = ok_data(R"({"running":true})");
  // The service reads its switch on a thread of its own after the start: ask until a run
  // is seen.
  bool seen = false;
  // Up to 20 index requests, each followed by up to 40 state checks 50 ms apart, about 40 s in all
  // before giving up.
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    (void)req("POST", "/api/medias/index", R"({"ids":[]})");
    for (int i = 0; i < 40 && !seen; ++i) {
      seen = req("GET", "/api/medias/index") == running;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(seen);
  // While the run lasts, a second index request is refused, and so is deleting the movie library,
  // which stays in the table. The music library is deleted at once.
  EXPECT_EQ(req("POST", "/api/medias/index", R"({"ids":[]})"), error_body("任务运行中,请稍后再尝试"));
  EXPECT_EQ(req("DELETE", "/api/media/11"), error_body("媒体数据生成中,请稍后再尝试"));
  EXPECT_EQ(sql(server, "SELECT count(*) FROM j_media WHERE id=11"), "1");
  EXPECT_EQ(req("DELETE", "/api/media/12"), kOk);
  // Once the lookup failed and the run ended, the movie library goes too. (The state then
  // tells the run's failure.)
  tmdb.reset();
  bool idle = false;
  for (int i = 0; i < 1200 && !idle; ++i) {
    idle = req("GET", "/api/medias/index").find("\"running\":true") == std::string::npos;
    if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(idle);
  // With the run over, the movie library is deleted too, leaving the table empty.
  EXPECT_EQ(req("DELETE", "/api/media/11"), kOk);
  EXPECT_EQ(sql(server, "SELECT count(*) FROM j_media"), "0");
}

// A server killed in the middle of a season's episode scan: the next run after the start
// gives the season its episodes, none of which the kill left half written.
TEST(IndexAfterAKill, ASeasonCutOffGetsItsRemainingEpisodes) {
  namespace fx = testsupport::tmdb_fixtures;
  testsupport::FakeTmdb tmdb;
  tmdb.on("/3/search/tv", testsupport::json_answer(200, fx::kSearchTv));
  tmdb.on("/3/tv/1396", testsupport::json_answer(200, fx::kTv));
  tmdb.on("/3/tv/1396/season/1", testsupport::json_answer(200, fx::kSeason));
  tmdb.on("/3/tv/1396/season/1/episode/1", testsupport::json_answer(200, fx::kEpisode));
  testsupport::FakeAnswer stall;
  stall.stall_before_head = true;
  const std::string second = "/3/tv/1396/season/1/episode/2";
  // The answers are taken in order: the first request for episode 2 stalls, a later one gets the
  // episode, so only the first run is held there.
  tmdb.on(second, {stall, testsupport::json_answer(200, fx::kEpisode)});
  tmdb.on("/3/tv/1396/season/1/episode/3", testsupport::json_answer(200, fx::kEpisode));
  testsupport::TempDir files;
  // Three empty episode files in one season folder of one show.
  for (const char* e : {"S01E01.mkv", "S01E02.mkv", "S01E03.mkv"}) files.write(std::string("tv/Breaking Bad/Season 1/") + e, "");
  const std::string shows = files.join("tv");
  testsupport::ServerOptions opts;
  opts.env = tmdb.env();
  opts.prepare = [&](const testsupport::TempDir& dir) {
    ASSERT_TRUE(pkgs::file::MkdirAll(dir.join("store/db")));
    auto db = data::library_db::NewORM(dir.join("store/db"), false);
    ASSERT_TRUE(db) << db.error().msg;
    auto q = gen::library_query::Use(*db);
    data::library_db::Media tv{.ID = 21, .Name = "T", .Type = "tv", .Path = shows};
    ASSERT_TRUE(q.Media.Create(tv));
    data::library_db::Option meta{.OptionKey = "meta", .OptionValue = R"({"authorization":"","enable":true})"};
    ASSERT_TRUE(q.Option.Create(meta));
  };
  ServerProcess server(opts);
  // Counts the requests the fake TMDB recorded for one exact path.
  const auto asked = [&](const std::string& path) {
    size_t n = 0;
    for (const auto& r : tmdb.requests()) n += r.path == path;
    return n;
  };
  // Runs are asked for until one reaches the stalled episode: the service reads its switch on
  // a thread of its own after the start.
  const auto run_until = [&](const std::function<bool()>& done) {
    // The login happens inside each wait, so the second wait uses a session on the restarted
    // server.
    const std::string admin = login(server.port(), "admin", server.password());
    int checks = 0;
    return testsupport::WaitFor(
        [&] {
          if (done()) return true;
          // Checks done() every 50 ms for up to 60 s. It asks for a run on the first check and on
          // every 20th after, about once a second.
          if (checks++ % 20 == 0) (void)call(server.port(), "POST", "/api/medias/index", admin, R"({"ids":[]})");
          return false;
        },
        std::chrono::seconds(60), "a run to reach the stalled episode", std::chrono::milliseconds(50));
  };
  // Episode 2 asked for once means the first run is stalled there; the restart then cuts that run
  // off.
  ASSERT_TRUE(run_until([&] { return asked(second) == 1; }));
  server.restart();

  const std::string products = server.store() + "/db/products.db";
  // Returns the last ten characters of each episode path, in path order, joined by spaces. The
  // sqlite3 output ends in a newline, which the expected text includes.
  const auto episodes = [&] {
    auto r = testsupport::run({"sqlite3", products, "SELECT group_concat(substr(path, -10), ' ') FROM "
                                                    "(SELECT path FROM j_product WHERE type = 'episode' ORDER BY path)"});
    return r.out;
  };
  ASSERT_TRUE(run_until([&] { return episodes() == "S01E01.mkv S01E02.mkv S01E03.mkv\n"; })) << episodes();
  // A season's episodes are written together, so the kill left none of them: the first is
  // asked for again. The season itself was written before them.
  EXPECT_EQ(asked("/3/tv/1396/season/1/episode/1"), 2u);
  // One season request in total: only the first run asked for the season.
  EXPECT_EQ(asked("/3/tv/1396/season/1"), 1u);
}

}  // namespace
