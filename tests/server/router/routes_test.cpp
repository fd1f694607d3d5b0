/*
 * Exercises the server's routing layer from end to end: the route table and the access level of
 * each route, the login and administrator guards, page and asset answers, gzip negotiation, the
 * cross-site check, and the options an engine is built with. Most tests share one server process
 * that the Routes fixture starts once per suite. The fixture signs in the administrator and
 * creates an ordinary user. GuardMatrix also builds targets and refused tokens, sends every
 * refused request, and compares a snapshot of server state taken before and after. The Engine
 * tests build routers in process and dispatch requests without a socket, while DevMode and
 * Listening start their own server processes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "fixture.hpp"
#include "pkgs/jwt/jwt.hpp"
#include "server/api/api.hpp"
#include "server/dist/dist.hpp"
#include "server/router/router.hpp"

using namespace httptest;
using server::router::Level;
using testsupport::ServerProcess;

namespace {

// The API as clients are written against it: method, path, level.
const std::vector<std::tuple<std::string, std::string, Level>>& expected_api() {
  // The table is compared as a set, so the order of rows does not matter. The counts asserted in
  // HoldsEveryApiRouteWithItsLevel (1 Open, 30 Login, 26 Admin, 57 in all) must be kept in step
  // with these rows whenever one is added or removed.
  static const std::vector<std::tuple<std::string, std::string, Level>> rows = {
      {"POST", "/api/action/login", Level::Open},
      {"GET", "/api/user", Level::Login}, {"POST", "/api/user", Level::Login},
      {"POST", "/api/user/outlogin", Level::Login}, {"GET", "/api/user/token", Level::Login},
      {"POST", "/api/search", Level::Login}, {"GET", "/api/search/filters", Level::Login},
      {"GET", "/api/search/:id", Level::Login}, {"GET", "/api/musics", Level::Login},
      {"POST", "/api/music/:id", Level::Login}, {"GET", "/api/music-list", Level::Login},
      {"POST", "/api/music-list", Level::Login}, {"GET", "/api/music-list/:id", Level::Login},
      {"POST", "/api/music-list/:id", Level::Login}, {"DELETE", "/api/music-list/:id", Level::Login},
      {"POST", "/api/music-data/add", Level::Login}, {"POST", "/api/music-data/del", Level::Login},
      {"GET", "/api/mangas", Level::Login}, {"POST", "/api/manga/:id", Level::Login},
      {"POST", "/api/manga/:id/image", Level::Login}, {"GET", "/api/tvs", Level::Login},
      {"POST", "/api/tv/:id", Level::Login}, {"GET", "/api/movies", Level::Login},
      {"POST", "/api/movie/:id", Level::Login}, {"GET", "/api/lives", Level::Login},
      {"POST", "/api/transcodes", Level::Login}, {"POST", "/api/transcodes-info", Level::Login},
      {"GET", "/api/transcodes/:uid", Level::Login}, {"POST", "/api/transcodes/:uid", Level::Login},
      {"DELETE", "/api/transcodes/:uid", Level::Login}, {"GET", "/api/live/:id/iptv", Level::Login},
      {"POST", "/api/file/basic/list/", Level::Admin}, {"GET", "/api/users", Level::Admin},
      {"POST", "/api/users/create", Level::Admin}, {"POST", "/api/users/update", Level::Admin},
      {"DELETE", "/api/users/:id", Level::Admin}, {"GET", "/api/medias", Level::Admin},
      {"POST", "/api/medias", Level::Admin}, {"GET", "/api/medias/index", Level::Admin},
      {"POST", "/api/medias/index", Level::Admin}, {"POST", "/api/media/:id", Level::Admin},
      {"DELETE", "/api/media/:id", Level::Admin}, {"POST", "/api/live/create", Level::Admin},
      {"POST", "/api/live/:id", Level::Admin}, {"DELETE", "/api/live/:id", Level::Admin},
      {"POST", "/api/live/:id/iptv", Level::Admin}, {"GET", "/api/option/meta", Level::Admin},
      {"POST", "/api/option/meta", Level::Admin}, {"GET", "/api/option/encodingsettings", Level::Admin},
      {"GET", "/api/option/encodingsetting", Level::Admin}, {"POST", "/api/option/encodingsetting", Level::Admin},
      {"GET", "/api/system/status", Level::Admin}, {"GET", "/api/system/tasks", Level::Admin},
      {"GET", "/api/system/events", Level::Admin}, {"GET", "/api/system/statistic", Level::Admin},
      {"GET", "/api/system/transcodes", Level::Admin}, {"GET", "/api/system/logs", Level::Admin},
  };
  return rows;
}

// A concrete path for a route pattern; ids that name nothing, so no handler changes data.
std::string concrete(std::string_view pattern) {
  // Rebuilds the pattern segment by segment and swaps each parameter for a value that names
  // nothing. For example, "/api/music-list/:id" becomes "/api/music-list/0", and
  // "/transcodes/:uid/:filepath" becomes "/transcodes/no-such-session/none.jpg".
  std::string out;
  // Starts at 1 to skip the leading '/', so the pattern must begin with one.
  size_t start = 1;
  // The loop uses <= rather than < so that a trailing '/' is kept. For "/api/file/basic/list/",
  // start reaches the size after "list", the last segment is empty, and one more '/' is appended
  // before the break.
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    std::string_view seg = pattern.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '/';
    if (seg == ":id") {
      out += "0";
    } else if (seg == ":uid") {
      out += "no-such-session";
    } else if (seg == ":filename" || seg == ":filepath") {
      out += "none.jpg";
    } else if (seg.starts_with('*')) {
      out += "none.mp4";
    } else {
      out += seg;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}


// Shared fixture for the tests that need a live server. All state is static, so it is set up once
// per suite and every test in the suite sees the same server, accounts and tokens.
class Routes : public ::testing::Test {
 protected:
  // The library files live in their own temporary folder, apart from the server's folder. The
  // prepare hook writes a cover into the server's tmp/cover before the server starts, so
  // /coverserver has a real file to refuse.
  static void SetUpTestSuite() {
    files_ = new testsupport::TempDir();
    files_->write("music/song.mp3", "a song\n");
    std::filesystem::copy_file(testsupport::small_clip(), files_->join("music/clip.mp4"));
    // A channel file with a single entry, so that the live source created later has a channel to
    // list.
    files_->write("iptv.m3u", "#EXTM3U\n#EXTINF:-1,频道一\nhttp://127.0.0.1:1/one.m3u8\n");
    testsupport::ServerOptions opts;
    opts.prepare = [](const testsupport::TempDir& dir) { dir.write("tmp/cover/seen.jpg", "a cover"); };
    server_ = new ServerProcess(opts);
    // login returns an empty string when sign-in fails, so the ASSERTs here stop the setup before
    // any test runs with a missing token.
    admin_ = login(server_->port(), "admin", server_->password());
    ASSERT_FALSE(admin_.empty());
    ASSERT_EQ(create_user(server_->port(), admin_, "reader", "reader-pass", "读者一号"), kOk);
    reader_ = login(server_->port(), "reader", "reader-pass");
    ASSERT_FALSE(reader_.empty());
  }
  // Frees the server before the folder its library points into, and resets both pointers so that a
  // later setup starts from null.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete files_;
    files_ = nullptr;
  }
  static int port() { return server_->port(); }
  // Returns the text sql gives for the query. An empty result is only an EXPECT failure, so the
  // caller still gets the empty id and its later requests fail with the query shown in the
  // message.
  static std::string id_of(const std::string& query) {
    std::string id = sql(*server_, query);
    EXPECT_FALSE(id.empty()) << query;
    return id;
  }

  // Things for a refused request to name, each of which the request would change or read
  // if it got past the guard: an account, a library with a song and a clip, a play list of
  // the administrator's with an entry, a live source with its channel file, a cover, a
  // transcoding session.
  static void SetUpTargets() {
    // The queries below without a WHERE clause expect exactly one row. That holds because these
    // helpers create exactly one library, list, entry and live source.
    admin_id_ = id_of("SELECT id FROM j_user WHERE name='admin'");
    const std::string reader_id = id_of("SELECT id FROM j_user WHERE name='reader'");
    // The victim account exists only to be renamed, re-passworded or deleted by the refused
    // requests for the user-management routes.
    ASSERT_EQ(create_user(port(), admin_, "victim", "victim-pass", "受害者"), kOk);
    victim_id_ = id_of("SELECT id FROM j_user WHERE name='victim'");
    // The reader is listed among the library's users, so the reader has real access and only the
    // level guards can refuse the reader's admin requests. The folder path is pasted into the JSON
    // as is.
    ASSERT_EQ(call(port(), "POST", "/api/medias", admin_,
                   R"({"name":"歌曲","type":"music","path":")" + files_->join("music") + R"(","userids":[)" +
                       admin_id_ + "," + reader_id + "]}")
                  .body,
              kOk);
    library_ = id_of("SELECT id FROM j_media");
    // Only the start of the body is checked because a successful creation returns more than the
    // bare kOk body.
    ASSERT_TRUE(call(port(), "POST", "/api/music-list", admin_, R"({"name":"管理员的歌单"})").body.starts_with(
        "{\"success\":true"));
    list_ = id_of("SELECT id FROM j_music_list");
    // Media paths start with the library id, so with library 1 the entry's path is "/1/song.mp3".
    ASSERT_EQ(call(port(), "POST", "/api/music-data/add", admin_,
                   R"({"listId":)" + list_ + R"(,"path":"/)" + library_ + R"(/song.mp3"})")
                  .body,
              kOk);
    entry_ = id_of("SELECT id FROM j_music_list_data");
    ASSERT_EQ(call(port(), "POST", "/api/live/create", admin_,
                   R"({"name":"频道","type":"m3u","url":")" + files_->join("iptv.m3u") + R"("})")
                  .body,
              kOk);
    live_ = id_of("SELECT id FROM j_live");
    // The administrator asks for the source's channels here, so that the refused GET and POST on
    // /api/live/:id/iptv have something real to read or redo.
    ASSERT_EQ(call(port(), "POST", "/api/live/" + live_ + "/iptv", admin_, "").body, kOk);
    // This call goes straight to http_request with a long timeout and the token in the auth
    // cookie, because starting a transcoding session can take longer than an ordinary call.
    HttpResponse started = testsupport::http_request(port(), "POST", "/api/transcodes", {{"Cookie", "auth=" + admin_}},
                                                     R"({"mediapath":"/)" + library_ + R"(/clip.mp4"})", 60'000);
    session_ = json_string(started.body, "uid");
    ASSERT_FALSE(session_.empty()) << started.body;
  }

  // A token of every kind the guards must refuse. The forged ones carry the administrator's
  // id and token id, so that only the token itself stands between them and every route.
  static void SetUpBadTokens() {
    // The signing key and the administrator's current token id are read straight from the
    // database, so the forged tokens differ from a real one only in the detail each row names.
    const std::string key = sql(*server_, "SELECT option_value FROM j_option WHERE option_key='jwtToken'");
    const std::string jti = sql(*server_, "SELECT token FROM j_user WHERE name='admin'");
    ASSERT_FALSE(key.empty());
    ASSERT_FALSE(jti.empty());
    const int64_t admin = std::stoll(admin_id_);
    const int64_t now = std::time(nullptr);
    // Both codecs are given the same lifetime. They differ only in the key, so "another key" tests
    // the signature and nothing else.
    const pkgs::jwt::JWT ours(key, 2592000), theirs("another-servers-key-0000000000000", 2592000);
    // If Encode fails, the row still sends a placeholder that must be refused. The case it was
    // meant to test would then go unchecked without any failure.
    auto made = [](const lib::Result<std::string>& t) { return t ? *t : std::string("(not made)"); };
    // A header that declares no algorithm and a payload with claims that are otherwise valid. The
    // token ends with a bare dot, so its signature part is empty.
    std::string unsigned_token =
        pkgs::jwt::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
        pkgs::jwt::base64url_encode(R"({"exp":)" + std::to_string(now + 3600) + R"(,"iat":)" + std::to_string(now) +
                                    R"(,"jti":")" + jti + R"(","nbf":)" + std::to_string(now) + R"(,"sub":)" +
                                    admin_id_ + "}") +
        ".";
    // The leaver is proven to work through GET /api/user before the account is deleted. The
    // "deleted user" token was therefore valid once, and only the deletion makes it stale.
    ASSERT_EQ(create_user(port(), admin_, "leaver", "leaver-pass"), kOk);
    std::string leaver = login(port(), "leaver", "leaver-pass");
    ASSERT_EQ(json_string(call(port(), "GET", "/api/user", leaver).body, "name"), "leaver");
    ASSERT_EQ(call(port(), "DELETE", "/api/users/" + id_of("SELECT id FROM j_user WHERE name='leaver'"), admin_).body,
              kOk);
    // Each pair is a label for failure messages and the token to send. "no token" sends an empty
    // string, so call adds no credential.
    bad_tokens_ = {
        {"no token", ""},
        {"another key", made(theirs.Encode(admin, jti, now))},
        {"expired", made(ours.Encode(admin, jti, now - 2592000 - 60))},
        {"not yet valid", made(ours.Encode(admin, jti, now + 3600))},
        {"stale token id", made(ours.Encode(admin, "00000000-0000-4000-8000-000000000000", now))},
        {"unsigned", unsigned_token},
        {"deleted user", leaver},
    };
    // The same codec with the right claims is accepted: the refusals are the tokens' own.
    ASSERT_EQ(json_string(call(port(), "GET", "/api/user", made(ours.Encode(admin, jti, now))).body, "name"), "admin");
  }

  // What the server holds that a request could change: both databases, the files of the
  // store and of the temporary folder (logs aside, which every request may add to), the
  // sessions and the index state.
  static std::vector<std::string> state() {
    std::vector<std::string> lines;
    for (const char* db : {"db.db", "products.db"}) {
      // Dumps through the external sqlite3 tool, which therefore must be on the PATH. The database
      // name prefix keeps identical lines from the two databases apart.
      auto r = testsupport::run({"sqlite3", server_->store() + "/db/" + db, ".dump"});
      std::istringstream in(r.out);
      for (std::string line; std::getline(in, line);) lines.push_back(std::string(db) + ": " + line);
    }
    namespace fs = std::filesystem;
    for (const char* top : {"store", "tmp"}) {
      const fs::path root = server_->dir().join(top);
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), server_->dir().path()).string();
        const std::string name = e.path().filename().string();
        // The database files themselves are skipped because their contents are covered by the
        // dumps above, and the -wal, -shm and -journal side files can change on reads alone.
        if (rel.starts_with("tmp/logs") || name.ends_with(".db") || name.ends_with("-wal") || name.ends_with("-shm") ||
            name.ends_with("-journal")) {
          continue;
        }
        // Regular files carry their size and modification time, so a rewrite of the same length
        // still shows as a change. Directories show only their names, so an added or removed
        // folder also counts.
        std::string line = "file " + rel;
        if (e.is_regular_file()) {
          line += " " + std::to_string(e.file_size()) + " " +
                  std::to_string(e.last_write_time().time_since_epoch().count());
        }
        lines.push_back(line);
      }
    }
    // Session and index state is read through the administrator's own GET routes. These requests
    // are made both before and after the refused requests, so they must not change anything
    // themselves.
    for (const char* route : {"/api/system/transcodes", "/api/medias/index"}) {
      lines.push_back(std::string(route) + " " + call(port(), "GET", route, admin_).body);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // For a refused caller, a request that would change or read something real: the route's
  // path with the ids of the targets, and a body that does what the route is for.
  static std::pair<std::string, std::string> harmful(const server::router::RouteDef& r) {
    // Short local copies keep the long table below readable.
    const std::string lib = library_, list = list_, live = live_, uid = session_;
    const std::map<std::string, std::pair<std::string, std::string>> rows = {
        {"GET /api/user", {"/api/user", ""}},
        {"POST /api/user", {"/api/user", R"({"displayName":"被改名了","password":"changed-pass-1"})"}},
        {"POST /api/user/outlogin", {"/api/user/outlogin", "{}"}},
        {"GET /api/user/token", {"/api/user/token", ""}},
        {"POST /api/search", {"/api/search", "{}"}},
        {"GET /api/search/filters", {"/api/search/filters", ""}},
        {"GET /api/search/:id", {"/api/search/gv1", ""}},
        {"GET /api/musics", {"/api/musics", ""}},
        {"POST /api/music/:id", {"/api/music/" + lib, "{}"}},
        {"GET /api/music-list", {"/api/music-list", ""}},
        {"POST /api/music-list", {"/api/music-list", R"({"name":"闯入者的歌单"})"}},
        {"GET /api/music-list/:id", {"/api/music-list/" + list, ""}},
        {"POST /api/music-list/:id", {"/api/music-list/" + list, R"({"name":"被改名了"})"}},
        {"DELETE /api/music-list/:id", {"/api/music-list/" + list, ""}},
        {"POST /api/music-data/add",
         {"/api/music-data/add", R"({"listId":)" + list + R"(,"path":"/)" + lib + R"(/clip.mp4"})"}},
        {"POST /api/music-data/del", {"/api/music-data/del", R"({"dataId":)" + entry_ + "}"}},
        {"GET /api/mangas", {"/api/mangas", ""}},
        {"POST /api/manga/:id", {"/api/manga/" + lib, R"({"path":"/)" + lib + R"("})"}},
        {"POST /api/manga/:id/image", {"/api/manga/" + lib + "/image", R"({"path":"/)" + lib + R"("})"}},
        {"GET /api/tvs", {"/api/tvs", ""}},
        {"POST /api/tv/:id", {"/api/tv/" + lib, R"({"path":"/)" + lib + R"("})"}},
        {"GET /api/movies", {"/api/movies", ""}},
        {"POST /api/movie/:id", {"/api/movie/" + lib, R"({"path":"/)" + lib + R"("})"}},
        {"GET /api/lives", {"/api/lives", ""}},
        {"POST /api/transcodes", {"/api/transcodes", R"({"mediapath":"/)" + lib + R"(/clip.mp4"})"}},
        {"POST /api/transcodes-info", {"/api/transcodes-info", R"({"mediapath":"/)" + lib + R"(/clip.mp4"})"}},
        {"GET /api/transcodes/:uid", {"/api/transcodes/" + uid, ""}},
        {"POST /api/transcodes/:uid", {"/api/transcodes/" + uid, R"({"startTimeTicks":0.5})"}},
        {"DELETE /api/transcodes/:uid", {"/api/transcodes/" + uid, ""}},
        {"GET /api/live/:id/iptv", {"/api/live/" + live + "/iptv", ""}},
        {"POST /api/file/basic/list/", {"/api/file/basic/list/", R"({"filter":"dir","path":"/"})"}},
        {"GET /api/users", {"/api/users", ""}},
        {"POST /api/users/create",
         {"/api/users/create", R"({"name":"intruder","password":"intruder-pass","displayName":"闯入者"})"}},
        {"POST /api/users/update", {"/api/users/update", R"({"id":)" + victim_id_ + R"(,"password":"taken-over-1"})"}},
        {"DELETE /api/users/:id", {"/api/users/" + victim_id_, ""}},
        {"GET /api/medias", {"/api/medias", ""}},
        {"POST /api/medias",
         {"/api/medias", R"({"name":"新片库","type":"music","path":")" + files_->path() + R"("})"}},
        {"GET /api/medias/index", {"/api/medias/index", ""}},
        {"POST /api/medias/index", {"/api/medias/index", R"({"ids":[)" + lib + "]}"}},
        {"POST /api/media/:id", {"/api/media/" + lib, R"({"name":"被改名了","userids":[]})"}},
        {"DELETE /api/media/:id", {"/api/media/" + lib, ""}},
        {"POST /api/live/create",
         {"/api/live/create", R"({"name":"闯入频道","type":"m3u","url":")" + files_->join("iptv.m3u") + R"("})"}},
        {"POST /api/live/:id", {"/api/live/" + live, R"({"name":"被改名了"})"}},
        {"DELETE /api/live/:id", {"/api/live/" + live, ""}},
        {"POST /api/live/:id/iptv", {"/api/live/" + live + "/iptv", ""}},
        {"GET /api/option/meta", {"/api/option/meta", ""}},
        {"POST /api/option/meta", {"/api/option/meta", R"({"enable":true,"authorization":"stolen"})"}},
        {"GET /api/option/encodingsettings", {"/api/option/encodingsettings", ""}},
        {"GET /api/option/encodingsetting", {"/api/option/encodingsetting", ""}},
        {"POST /api/option/encodingsetting",
         {"/api/option/encodingsetting",
          R"({"ffmpeg":"/bin/false","hwaccel":"vaapi","threads":3,"videoEncodecs":"h264_vaapi"})"}},
        {"GET /api/system/status", {"/api/system/status", ""}},
        {"GET /api/system/tasks", {"/api/system/tasks", ""}},
        {"GET /api/system/events", {"/api/system/events", ""}},
        {"GET /api/system/statistic", {"/api/system/statistic", ""}},
        {"GET /api/system/transcodes", {"/api/system/transcodes", ""}},
        {"GET /api/system/logs", {"/api/system/logs", ""}},
        {"GET /mediaserver/:id/*filepath", {"/mediaserver/" + lib + "/song.mp3", ""}},
        {"GET /coverserver/:filename", {"/coverserver/seen.jpg", ""}},
        {"GET /transcodes/:uid/:filepath", {"/transcodes/" + uid + "/index.m3u8", ""}},
    };
    // A route without a row is reported with ADD_FAILURE, which is not fatal. The guard is still
    // tried on the concrete path with a "{}" body, so the refusal is checked even though no harm
    // was attempted.
    auto it = rows.find(std::string(lib::web::method_name(r.method)) + " " + std::string(r.path));
    if (it == rows.end()) {
      ADD_FAILURE() << "no refused request for " << lib::web::method_name(r.method) << " " << r.path;
      return {concrete(r.path), "{}"};
    }
    return it->second;
  }

  // Set by SetUpTestSuite. The target ids and bad_tokens_ are filled in only when GuardMatrix
  // calls SetUpTargets and SetUpBadTokens, so other tests in the suite see them empty.
  static ServerProcess* server_;
  static testsupport::TempDir* files_;
  static std::string admin_, reader_;
  static std::string admin_id_, victim_id_, library_, list_, entry_, live_, session_;
  static std::vector<std::pair<std::string, std::string>> bad_tokens_;  // what, token
};
// Non-inline static data members need one out-of-class definition each.
ServerProcess* Routes::server_ = nullptr;
testsupport::TempDir* Routes::files_ = nullptr;
std::string Routes::admin_, Routes::reader_;
std::string Routes::admin_id_, Routes::victim_id_, Routes::library_, Routes::list_, Routes::entry_, Routes::live_,
    Routes::session_;
std::vector<std::pair<std::string, std::string>> Routes::bad_tokens_;

}  // namespace

// Comparing sets makes the check independent of order, but a set would merge duplicate rows. The
// size check on 57 is what catches a route table that holds the same route twice.
TEST(RouteTable, HoldsEveryApiRouteWithItsLevel) {
  std::set<std::tuple<std::string, std::string, Level>> want(expected_api().begin(), expected_api().end());
  std::set<std::tuple<std::string, std::string, Level>> got;
  // operator[] starts a missing level at 0, so a level that no route uses still compares as 0.
  std::map<Level, int> per_level;
  for (const auto& r : server::router::api_routes()) {
    got.emplace(std::string(lib::web::method_name(r.method)), std::string(r.path), r.level);
    ++per_level[r.level];
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(server::router::api_routes().size(), 57u);
  EXPECT_EQ(per_level[Level::Open], 1);
  EXPECT_EQ(per_level[Level::Login], 30);
  EXPECT_EQ(per_level[Level::Admin], 26);
  for (const auto& r : server::router::file_routes()) EXPECT_EQ(r.level, Level::Login) << r.path;
  // The one API path with a final "/".
  int with_slash = 0;
  // Counts a bool as 0 or 1. Only POST /api/file/basic/list/ in the table ends with '/'.
  for (const auto& r : server::router::api_routes()) with_slash += r.path.ends_with('/');
  EXPECT_EQ(with_slash, 1);
}

// The setup helpers run inside the test, and an ASSERT in a helper only returns from that helper.
// HasFatalFailure is checked after each one so the matrix never runs with targets or tokens
// missing.
TEST_F(Routes, GuardMatrix) {
  SetUpTargets();
  ASSERT_FALSE(HasFatalFailure());
  SetUpBadTokens();
  ASSERT_FALSE(HasFatalFailure());
  struct Caller { std::string who; std::string token; };
  // Every token the guards refuse, on every route that is not open: "请先登录" and nothing
  // else, whatever the request would have done past the guard; the API answers it with
  // status 200, the byte routes that players read with 401. An ordinary user on an
  // administrator route: "没有权限", likewise.
  std::vector<std::tuple<Caller, const server::router::RouteDef*, std::string>> refused;
  // Covers the API routes and the byte routes together, so the guards of the file routes are
  // tested too.
  std::vector<server::router::RouteDef> every(server::router::api_routes().begin(), server::router::api_routes().end());
  every.insert(every.end(), server::router::file_routes().begin(), server::router::file_routes().end());
  for (const auto& r : every) {
    if (r.level == Level::Open) continue;
    // Each route that is not open gets one row per bad token, seven in all. Admin routes also get
    // a row for the reader. For the 56 API routes that are not open, this gives 392 token rows
    // plus 26 reader rows, before the file routes are added.
    for (const auto& [what, token] : bad_tokens_) refused.emplace_back(Caller{what, token}, &r, kLoginFirst);
    if (r.level == Level::Admin) refused.emplace_back(Caller{"reader", reader_}, &r, kNoRight);
  }
  // The snapshot is taken after all rows are built and before any of them is sent, so every
  // difference afterwards comes from the refused requests.
  const std::vector<std::string> before = state();
  for (const auto& [caller, r, refusal] : refused) {
    const auto [target, body] = harmful(*r);
    std::string method(lib::web::method_name(r->method));
    HttpResponse res = call(port(), method, target, caller.token, body);
    std::string where = method + " " + target + " as " + caller.who;
    // A byte route is recognized by its path pattern, because the route is the one that players
    // read and it answers a refusal with 401 instead of 200.
    const auto files = server::router::file_routes();
    const bool byte_route = std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.path == r->path; });
    EXPECT_EQ(res.status, byte_route ? 401 : 200) << where;
    EXPECT_EQ(res.has_header("WWW-Authenticate"), byte_route) << where;
    // Even the 401 refusals carry a JSON body, so both kinds of route are held to the same
    // Content-Type and body.
    EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8") << where;
    EXPECT_EQ(res.body, refusal) << where;
    // A refusal must neither sign the caller in nor clear a cookie.
    EXPECT_FALSE(res.has_header("Set-Cookie")) << where;
  }
  const std::vector<std::string> after = state();
  std::vector<std::string> gone, added;
  // Both snapshots are sorted, so std::set_difference gives the lines lost (gone) and the lines
  // gained (added). Line order within each snapshot does not matter.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  auto lines = [](const std::vector<std::string>& v, const char* mark) {
    std::string out;
    for (const auto& l : v) out += std::string(mark) + l + "\n";
    return out;
  };
  EXPECT_TRUE(gone.empty() && added.empty()) << "changed by refused requests:\n" << lines(gone, "- ")
                                             << lines(added, "+ ");

  // Signed-in callers get past the guards their level allows, on paths that name nothing.
  const Caller callers[] = {{"nobody", ""}, {"reader", reader_}, {"admin", admin_}};
  auto check = [&](const server::router::RouteDef& r) {
    std::string path = concrete(r.path);
    std::string method(lib::web::method_name(r.method));
    for (const auto& caller : callers) {
      bool anonymous = caller.token.empty();
      bool ordinary = caller.token == reader_;
      // These combinations were already covered as refusals above, so only the callers each level
      // admits go on.
      if ((r.level != Level::Open && anonymous) || (r.level == Level::Admin && ordinary)) continue;  // above
      // A GET is sent with no body and every other method with "{}". Combined with ids that name
      // nothing, the admitted requests reach the handlers without changing anything the state
      // check relies on.
      HttpResponse res = call(port(), method, path, caller.token, r.method == lib::web::Method::Get ? "" : "{}");
      std::string where = method + " " + path + " as " + caller.who;
      // Handlers are told apart by function pointer identity, because several of them answer with
      // something other than JSON once past the guard.
      if (r.handler == server::api::GetSearchCover || r.handler == server::api::GetLiveIdIptv) {
        // Past the guard these routes are plain file answers, and the cover or channel file
        // asked for is missing.
        EXPECT_EQ(res.status, 404) << where;
        EXPECT_EQ(res.body, "404 page not found\n") << where;
        continue;
      }
      // With the made-up session id, the redirect target is the concrete path's uid followed by
      // index.m3u8.
      if (r.handler == server::api::GetTranscodesUid) {
        // A session's playlist is answered by redirect, without looking the session up.
        EXPECT_EQ(res.status, 302) << where;
        EXPECT_EQ(res.header("Location"), "/transcodes/no-such-session/index.m3u8") << where;
        continue;
      }
      // The route served by TranscodesBasicDownload finds no file for the made-up session and
      // answers 404 with the plain-text body.
      if (r.handler == server::api::TranscodesBasicDownload) {
        EXPECT_EQ(res.status, 404) << where;
        EXPECT_EQ(res.body, "404 page not found\n") << where;
        continue;
      }
      if (r.handler == server::api::GetSystemEvents || r.handler == server::api::GetSystemLogs) {
        // Past the guards the log routes are file answers: the file, or 404 where none is kept.
        EXPECT_TRUE(res.status == 200 || res.status == 404) << where << " " << res.status;
        // rfind with position 0 checks for a prefix, so any parameters after the charset are
        // allowed.
        EXPECT_EQ(res.header("Content-Type").rfind("text/plain; charset=utf-8", 0), 0u) << where;
        continue;
      }
      // This is an ASSERT, so the test stops at the first route that answers with something other
      // than 200, before the checks on its body follow.
      ASSERT_EQ(res.status, 200) << where;
      EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8") << where;
      EXPECT_NE(res.body, kLoginFirst) << where;
      EXPECT_NE(res.body, kNoRight) << where;
      if (r.handler == server::api::NotImplemented) {
        EXPECT_EQ(res.body, error_body("not implemented")) << where;
      }
    }
  };
  for (const auto& r : every) check(r);
}

// Anonymous requests to non-API paths. A row's location of "" means the Location header is
// compared with an empty string, and a null type or body is not checked.
TEST_F(Routes, PagesRedirectsAndMisses) {
  struct Row {
    const char* method;
    std::string target;
    int status;
    const char* location;
    const char* type;
    const char* body;  // nullptr: not compared
  };
  // A GET on a path missing its slash gets 301, while POST and HEAD get 307 so the method and body
  // are kept. For example, POST "/api/file/basic/list?token=T" goes to the slash form with its
  // query intact.
  const Row rows[] = {
      {"GET", "/", 301, "/web", "text/html; charset=utf-8", "<a href=\"/web\">Moved Permanently</a>.\n\n"},
      {"GET", "/web", 301, "/web/", "text/html; charset=utf-8", nullptr},
      {"GET", "/assets", 301, "/assets/", "text/html; charset=utf-8", nullptr},
      {"GET", "/mediaserver/3", 301, "/mediaserver/3/", nullptr, nullptr},
      {"POST", "/api/file/basic/list?token=T", 307, "/api/file/basic/list/?token=T", nullptr, ""},
      {"POST", "/api/user/", 307, "/api/user", nullptr, ""},
      {"HEAD", "/assets", 307, "/assets/", nullptr, nullptr},
      {"GET", "/api/search/", 404, "", "text/plain", "404 page not found"},
      {"DELETE", "/api/user", 404, "", "text/plain", "404 page not found"},
      {"OPTIONS", "/api/user", 404, "", "text/plain", "404 page not found"},
      {"POST", "/api/search/delete", 404, "", "text/plain", "404 page not found"},
      {"GET", "/coverserver/..%2F..%2Fdb%2Fdb.db", 404, "", "text/plain", "404 page not found"},
      {"GET", "/nowhere", 404, "", "text/plain", "404 page not found"},
      {"HEAD", "/web/", 404, "", "text/plain", nullptr},
      {"HEAD", "/", 404, "", "text/plain", nullptr},
      {"HEAD", "/favicon.svg", 404, "", "text/plain", nullptr},
      {"GET", "/debug/pprof/", 404, "", "text/plain", "404 page not found"},  // development mode only
      {"GET", "/assets/..", 400, "", "text/plain; charset=utf-8", "invalid URL path\n"},
      {"GET", "/assets/a%00.js", 400, "", "text/plain; charset=utf-8", "invalid URL path\n"},
      {"GET", "/assets/missing-file.js", 404, "", "text/plain", "404 page not found"},
      {"GET", "/web/bad%zz", 400, "", nullptr, nullptr},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), r.method, r.target);
    std::string where = std::string(r.method) + " " + r.target;
    EXPECT_EQ(res.status, r.status) << where;
    EXPECT_EQ(res.header("Location"), r.location) << where;
    if (r.type) {
      EXPECT_EQ(res.header("Content-Type"), r.type) << where;
    }
    if (r.body) {
      EXPECT_EQ(res.body, r.body) << where;
    }
  }

  // Every path under /web/ returns the embedded index page, including a path that looks like a
  // script and one with a query string. The client does its own routing from there.
  const server::dist::File* index = server::dist::find("/index.html");
  ASSERT_NE(index, nullptr);
  for (const char* path : {"/web/", "/web/music/list", "/web/assets/x.js", "/web/users/list?x=1"}) {
    HttpResponse res = call(port(), "GET", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(res.body, index->data) << path;
  }
  const server::dist::File* icon = server::dist::find("/favicon.svg");
  ASSERT_NE(icon, nullptr);
  HttpResponse fav = call(port(), "GET", "/favicon.svg");
  EXPECT_EQ(fav.status, 200);
  EXPECT_EQ(fav.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(fav.body, icon->data);
}

// Uses the last embedded .js asset larger than 200 bytes, so that the ranges 0-99, 10-14 and the
// last 10 bytes all fall inside it.
TEST_F(Routes, AssetsAnswerRangesAndConditions) {
  const server::dist::File* asset = nullptr;
  for (const auto& f : server::dist::files()) {
    if (f.path.starts_with("/assets/") && f.path.ends_with(".js") && f.data.size() > 200) asset = &f;
  }
  if (!asset) GTEST_SKIP() << "the embedded client has no script (built without the web client)";
  std::string target(asset->path);
  std::string_view data = asset->data;
  std::string size = std::to_string(data.size());

  HttpResponse whole = call(port(), "GET", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(whole.has_header("Last-Modified"));
  EXPECT_EQ(whole.body, data);

  HttpResponse head = call(port(), "HEAD", target);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), size);
  EXPECT_EQ(head.body, "");

  struct Row { Headers headers; int status; std::string body; std::string range; };
  const Row rows[] = {
      {{{"Range", "bytes=0-99"}}, 206, std::string(data.substr(0, 100)), "bytes 0-99/" + size},
      {{{"Range", "bytes=-10"}}, 206, std::string(data.substr(data.size() - 10)),
       "bytes " + std::to_string(data.size() - 10) + "-" + std::to_string(data.size() - 1) + "/" + size},
      {{{"Range", "bytes=" + size + "-"}}, 416, "invalid range: failed to overlap\n", "bytes */" + size},
      {{{"Range", "bytes=0-0,0-" + std::to_string(data.size())}}, 200, std::string(data), ""},
      // No modification time: If-Modified-Since never gives 304, If-Range never holds.
      {{{"If-Modified-Since", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 200, std::string(data), ""},
      {{{"Range", "bytes=0-9"}, {"If-Range", "Mon, 02 Jan 2006 15:04:05 GMT"}}, 200, std::string(data), ""},
      {{{"If-None-Match", "*"}}, 304, "", ""},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), "GET", target, "", {}, r.headers);
    // The failure message uses only the first header of the row.
    std::string where = r.headers[0].first + ": " + r.headers[0].second;
    EXPECT_EQ(res.status, r.status) << where;
    EXPECT_EQ(res.body, r.body) << where;
    EXPECT_EQ(res.header("Content-Range"), r.range) << where;
  }
  // Two ranges that do not overlap give a multipart answer. Only the second part's Content-Range
  // line is looked for, since the boundary string varies.
  HttpResponse multi = call(port(), "GET", target, "", {}, {{"Range", "bytes=0-4,10-14"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.header("Content-Type").starts_with("multipart/byteranges; boundary=")) << multi.header("Content-Type");
  EXPECT_NE(multi.body.find("Content-Range: bytes 10-14/" + size + "\r\n"), std::string::npos);

  HttpResponse listing = call(port(), "GET", "/assets/");
  EXPECT_EQ(listing.status, 200);
  // The directory listing links each file by its bare name, relative to /assets/.
  std::string name(asset->path.substr(std::string_view("/assets/").size()));
  EXPECT_NE(listing.body.find("<a href=\"" + name + "\">" + name + "</a>"), std::string::npos);
}

// The rules traced by these rows are: codings and the q name match case-insensitively; x-gzip
// counts as gzip; "*" stands in for gzip only when gzip is not named; q=0 refuses. A q that is not
// a number, above 1, or with more than three decimals also refuses, as does a name like "gzipx"
// that only starts with gzip.
TEST(AcceptEncoding, GzipOnlyWhenTheClientSaysSo) {
  struct Row { const char* header; bool gzip; };
  const Row rows[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"GZip", true},
      {"x-gzip", true},
      {"*", true},
      {"deflate, *;q=0.5", true},
      {" gzip ; q=0.001 ", true},
      {"gzip;Q=1.000", true},
      {"gzip;level=9;q=1", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000, *", false},  // gzip named with 0 wins over "*"
      {"*, gzip;q=0", false},
      {"*;q=0", false},
      {"gzip;q=garbage", false},
      {"gzip;q=1.5", false},
      {"gzip;q=0.0001", false},
      {"gzipx", false},
  };
  for (const auto& r : rows) EXPECT_EQ(server::router::accepts_gzip(r.header), r.gzip) << r.header;
}

// Picks the largest asset that has a gzip copy, and the last asset that has none. Vary is expected
// only where a copy exists, because only there does the answer depend on Accept-Encoding.
TEST_F(Routes, AssetsAreKeptForAYearAndSentCompressedWhenAsked) {
  const server::dist::File* asset = nullptr;
  const server::dist::File* plain_only = nullptr;
  for (const auto& f : server::dist::files()) {
    if (!f.path.starts_with("/assets/")) continue;
    if (!f.gzip.empty() && (!asset || f.data.size() > asset->data.size())) asset = &f;
    if (f.gzip.empty()) plain_only = &f;
  }
  if (!asset) GTEST_SKIP() << "the embedded client has no script (built without the web client)";
  const std::string target(asset->path);
  const std::string kYear = "public, max-age=31536000, immutable";

  struct Row { Headers headers; int status; bool compressed; };
  const Row rows[] = {
      {{{"Accept-Encoding", "gzip, deflate, br"}}, 200, true},
      {{{"Accept-Encoding", "br"}}, 200, false},
      {{{"Accept-Encoding", "gzip;q=0"}}, 200, false},
      {{}, 200, false},
      // A range names bytes of the plain file.
      {{{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-99"}}, 206, false},
      {{{"Accept-Encoding", "gzip"}, {"If-None-Match", "*"}}, 304, false},
      {{{"If-None-Match", "*"}}, 304, false},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), "GET", target, "", {}, r.headers);
    std::string where = r.headers.empty() ? "no header" : r.headers[0].second + (r.headers.size() > 1 ? " + " + r.headers[1].first : "");
    EXPECT_EQ(res.status, r.status) << where;
    EXPECT_EQ(res.header("Cache-Control"), kYear) << where;
    EXPECT_EQ(res.header("Vary"), "Accept-Encoding") << where;
    if (r.status == 304) {
      EXPECT_EQ(res.body, "") << where;
      EXPECT_FALSE(res.has_header("Content-Encoding")) << where;
      continue;
    }
    EXPECT_EQ(res.header("Content-Type"), "text/javascript; charset=utf-8") << where;
    if (r.compressed) {
      EXPECT_EQ(res.header("Content-Encoding"), "gzip") << where;
      EXPECT_EQ(res.header("Content-Length"), std::to_string(asset->gzip.size())) << where;
      EXPECT_EQ(res.body, asset->gzip) << where;
    } else {
      EXPECT_FALSE(res.has_header("Content-Encoding")) << where;
      EXPECT_EQ(res.body, r.status == 206 ? asset->data.substr(0, 100) : asset->data) << where;
    }
  }
  // A HEAD with gzip reports the compressed length, matching what the GET would send.
  HttpResponse head = call(port(), "HEAD", target, "", {}, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Encoding"), "gzip");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(asset->gzip.size()));
  EXPECT_EQ(head.body, "");

  // The copies are no files of their own: not listed, not reachable by a name.
  HttpResponse listing = call(port(), "GET", "/assets/", "", {}, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body.find(".gz\""), std::string::npos);
  EXPECT_FALSE(listing.has_header("Content-Encoding"));
  EXPECT_NE(listing.header("Cache-Control"), kYear);
  EXPECT_EQ(call(port(), "GET", target + ".gz", "", {}, {{"Accept-Encoding", "gzip"}}).status, 404);
  // A redirect of the file answer is not kept for a year.
  HttpResponse slash = call(port(), "GET", target + "/", "", {}, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(slash.status, 301);
  EXPECT_FALSE(slash.has_header("Cache-Control"));
  EXPECT_FALSE(slash.has_header("Content-Encoding"));

  if (plain_only) {
    HttpResponse res = call(port(), "GET", std::string(plain_only->path), "", {}, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(res.status, 200) << plain_only->path;
    EXPECT_EQ(res.header("Cache-Control"), kYear) << plain_only->path;
    EXPECT_FALSE(res.has_header("Content-Encoding")) << plain_only->path;
    EXPECT_FALSE(res.has_header("Vary")) << plain_only->path;
    EXPECT_EQ(res.body, plain_only->data) << plain_only->path;
  }
}

// The ETag is the first 32 characters of the index's sha256 inside double quotes. For a digest
// starting "ab12…", it reads "\"ab12…\"" with 32 characters between the quotes.
TEST_F(Routes, TheIndexPageIsAskedForEveryTimeAndAnswered304WhileUnchanged) {
  const server::dist::File* index = server::dist::find("/index.html");
  ASSERT_NE(index, nullptr);
  std::string etag = "\"";
  etag.append(index->sha256.substr(0, 32)).push_back('"');
  for (const char* path : {"/web/", "/web/music/list"}) {
    HttpResponse res = call(port(), "GET", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.header("ETag"), etag) << path;
    EXPECT_EQ(res.header("Cache-Control"), "no-cache") << path;
    EXPECT_EQ(res.body, index->data) << path;
  }
  struct Row { std::string if_none_match; int status; };
  // Rows that match are the exact tag, its weak W/ form, a list that contains it, and "*". Any
  // match gives 304 with the same ETag and Cache-Control but no body.
  const Row rows[] = {
      {etag, 304},
      {"W/" + etag, 304},
      {std::string("\"older\", ").append(etag), 304},
      {"*", 304},
      {"\"older\"", 200},
      {etag.substr(1, etag.size() - 2), 200},  // without its quotes it is no tag
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), "GET", "/web/users/list", "", {}, {{"If-None-Match", r.if_none_match}});
    EXPECT_EQ(res.status, r.status) << r.if_none_match;
    EXPECT_EQ(res.header("ETag"), etag) << r.if_none_match;
    EXPECT_EQ(res.header("Cache-Control"), "no-cache") << r.if_none_match;
    EXPECT_EQ(res.body, r.status == 304 ? "" : std::string(index->data)) << r.if_none_match;
  }
}

// Every row is sent with the administrator's token, so the body alone shows whether the cross-site
// check or the route answered. The check also runs on the open login route, and it is answered
// with status 200 like the guards.
TEST_F(Routes, CrossSiteRequestsAreRefused) {
  std::string host = "127.0.0.1:" + std::to_string(port());
  const std::string refused = error_body("cross-site request refused");
  struct Row { const char* method; const char* target; Headers headers; bool refused; };
  // The host with ".evil.example" appended must be refused, so Origin is matched as a whole, not
  // by prefix. An Origin whose scheme is in upper case is accepted. A request with no Origin and
  // no Sec-Fetch-Site passes, and a GET is not checked at all.
  const Row rows[] = {
      {"POST", "/api/user/outlogin", {{"Origin", "http://evil.example"}}, true},
      {"POST", "/api/user/outlogin", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"POST", "/api/user/outlogin", {{"Origin", "null"}}, true},
      {"POST", "/api/user/outlogin", {{"Origin", "http://" + host + ".evil.example"}}, true},
      {"POST", "/api/action/login", {{"Origin", "http://evil.example"}}, true},
      {"DELETE", "/api/users/0", {{"Origin", "https://evil.example"}}, true},
      {"POST", "/api/user/outlogin", {{"Origin", "http://" + host}}, false},
      {"POST", "/api/user/outlogin", {{"Origin", "HTTP://" + host}}, false},
      {"POST", "/api/user/outlogin", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://" + host}}, false},
      {"POST", "/api/user/outlogin", {}, false},
      {"GET", "/api/user", {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, false},
  };
  for (const auto& r : rows) {
    HttpResponse res = call(port(), r.method, r.target, admin_, std::string_view(r.method) == "GET" ? "" : "{}", r.headers);
    std::string where = std::string(r.method) + " " + r.target + (r.headers.empty() ? "" : " " + r.headers[0].second);
    EXPECT_EQ(res.status, 200) << where;
    if (r.refused) {
      EXPECT_EQ(res.body, refused) << where;
      EXPECT_FALSE(res.has_header("Set-Cookie")) << where;
    } else {
      EXPECT_NE(res.body, refused) << where;
    }
  }
  // Routing comes first: a miss stays a miss.
  EXPECT_EQ(call(port(), "POST", "/api/nothing", "", "{}", {{"Origin", "http://evil.example"}}).status, 404);
}

namespace {

// The parts of a response that the engine tests compare.
struct Dispatched {
  unsigned status;
  std::string body;
  lib::web::Headers headers;
};

// Builds a request by hand and runs it through the engine's router with no socket. peer_loopback
// sets whether the peer counts as local. A response without a text body gives an empty string.
Dispatched dispatch(const server::router::Engine& e, lib::web::Method m, std::string path, bool loopback) {
  lib::web::Request req;
  req.method = m;
  req.path = std::move(path);
  req.peer_loopback = loopback;
  lib::web::Response res;
  lib::web::Ctx c(req, res);
  e.router.dispatch(c);
  const std::string* text = res.text();
  return {res.status, text ? *text : std::string(), res.headers};
}

}  // namespace

// As these tests call it, build's first argument switches CORS on and the second switches
// development mode on.
TEST(Engine, ProfilingOnlyInDevelopmentModeAndOnlyForLoopbackPeers) {
  using lib::web::Method;
  auto dev = server::router::build(false, true);
  auto release = server::router::build(false, false);
  ASSERT_TRUE(dev && release);
  for (const char* path : {"/debug/pprof/", "/debug/pprof/cmdline", "/debug/pprof/heap"}) {
    Dispatched local = dispatch(*dev, Method::Get, path, true);
    // The local answer is only required not to be 404. Whether a profile is available depends on
    // the build, as DevMode shows.
    EXPECT_NE(local.status, 404u) << path;
    // Other peers, and every peer without development mode, see no route at all.
    for (const Dispatched& d : {dispatch(*dev, Method::Get, path, false), dispatch(*release, Method::Get, path, true)}) {
      EXPECT_EQ(d.status, 404u) << path;
      EXPECT_EQ(d.body, "404 page not found") << path;
    }
  }
}

TEST(Engine, CorsOnlyWhenSwitchedOn) {
  using lib::web::Method;
  auto off = server::router::build(false, false);
  auto on = server::router::build(true, false);
  ASSERT_TRUE(off && on);
  // Without CORS, an OPTIONS request has no route and no CORS headers. With CORS, the same request
  // is answered as a preflight with 204.
  Dispatched plain = dispatch(*off, Method::Options, "/api/user", false);
  EXPECT_EQ(plain.status, 404u);
  EXPECT_FALSE(plain.headers.has("Access-Control-Allow-Origin"));
  Dispatched preflight = dispatch(*on, Method::Options, "/api/user", false);
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_TRUE(preflight.headers.has("Access-Control-Allow-Credentials"));
}

// A separate server started with --dev, so the shared suite server stays in release mode.
TEST(DevMode, ProfilingAndRequestLines) {
  ServerProcess dev({.extra_args = {"--dev"}});
  HttpResponse index = call(dev.port(), "GET", "/debug/pprof/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("cmdline"), std::string::npos);
  // Without its trailing slash, the profiling index redirects like any other directory.
  EXPECT_EQ(call(dev.port(), "GET", "/debug/pprof").status, 301);
  HttpResponse cmd = call(dev.port(), "GET", "/debug/pprof/cmdline");
  EXPECT_EQ(cmd.status, 200);
  EXPECT_NE(cmd.body.find(std::string("--dev")), std::string::npos);
  EXPECT_EQ(call(dev.port(), "GET", "/debug/pprof/heap").status, 501);

  // A one-second CPU profile. Builds without the profiler answer 501 with a fixed text, so either
  // outcome is accepted.
  HttpResponse prof = call(dev.port(), "GET", "/debug/pprof/profile?seconds=1");
  if (prof.status == 200) {
    // gperftools' CPU profile: a header of machine words 0, 3, 0, period, 0.
    ASSERT_GE(prof.body.size(), 5 * sizeof(uintptr_t));
    uintptr_t words[2];
    std::memcpy(words, prof.body.data(), sizeof words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 3u);
    EXPECT_EQ(prof.header("Content-Type"), "application/octet-stream");
  } else {
    EXPECT_EQ(prof.status, 501);
    EXPECT_EQ(prof.body, "not available in this build\n");
  }

  // A token in the query string is refused like any other bad token, and it still produces a
  // request line in the output.
  EXPECT_EQ(call(dev.port(), "GET", "/api/user?token=very.secret.value").body, kLoginFirst);
  dev.stop();
  std::string out = dev.out();
  // The output is read after stop. The request line must show the query with its token value
  // masked as ***, and the value must appear nowhere in the output.
  EXPECT_NE(out.find("\"/api/user?token=***\""), std::string::npos) << out;
  EXPECT_EQ(out.find("very.secret.value"), std::string::npos);
}

// The second server is started on the first one's port without waiting for it to listen. Its error
// output must name the bind failure on that address, with "Server" appearing before "runApp:".
TEST(Listening, ABusyPortEndsTheStart) {
  ServerProcess first;
  ServerProcess second({.port = first.port(), .wait = false});
  EXPECT_EQ(second.stop(true), 0);
  std::string err = second.err();
  std::string addr = "127.0.0.1:" + std::to_string(first.port());
  EXPECT_NE(err.find("Server"), std::string::npos) << err;
  EXPECT_NE(err.find("runApp:"), std::string::npos) << err;
  EXPECT_NE(err.find("listen tcp " + addr + ": bind: address already in use"), std::string::npos) << err;
  EXPECT_LT(err.find("Server"), err.find("runApp:"));
}
