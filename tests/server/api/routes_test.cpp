// The browse routes, the play lists and the file routes against the real executable, over a
// library tree with awkward names that the test builds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/json/escape.hpp"
#include "lib/json/json.hpp"
#include "models/browse.hpp"
#include "models/file.hpp"
#include "models/music.hpp"
#include "pkgs/file/file.hpp"
#include "server/api/library_tree.hpp"
#include "server/router/fixture.hpp"
#include "support/support.hpp"
#include "reader_error.hpp"

using namespace httptest;
using browsetest::LibraryTree;
namespace answers = browsetest::answers;
using testsupport::HttpResponse;
using testsupport::ServerProcess;

namespace {

// State shared by every BrowseRoutes test, built once in SetUpTestSuite and freed in
// TearDownTestSuite. Members are destroyed in reverse order, so the server process object goes
// before the library tree and the temporary folder that holds it.
struct World {
  testsupport::TempDir files;
  LibraryTree tree;
  std::unique_ptr<ServerProcess> server;
  std::string admin, alice, bob;  // session tokens
  int port = 0;
};

// Null outside the suite. The helpers user_id and link and every BrowseRoutes test dereference it,
// so they can only run between SetUpTestSuite and TearDownTestSuite.
World* world = nullptr;

// Libraries as rows of the library database, before the server loads its store.
void write_libraries(const std::string& store, const LibraryTree& t) {
  if (auto made = pkgs::file::MkdirAll(store + "/db"); !made) throw std::runtime_error(made.error().msg);
  // Opens the library database in the db folder that the line above created.
  auto db = data::library_db::NewORM(store + "/db", false);
  if (!db) throw std::runtime_error(db.error().msg);
  auto q = gen::library_query::Use(*db);
  struct Lib {
    int64_t id;
    const char* name;
    const char* type;
    std::string path;
  };
  // Six libraries with fixed ids from LibraryTree. Their type decides which list route shows them:
  // two movie folders plus a third movie library, then comics, music and shows. The tests' path
  // prefixes, such as "/4/" or "/7/", are these ids.
  const Lib libs[] = {
      {LibraryTree::kOld, "Old", "movie", t.old()},         {LibraryTree::kMovies, "Films", "movie", t.films()},
      {LibraryTree::kManga, "Comics", "manga", t.comics()}, {LibraryTree::kFilms2, "Other", "movie", t.films2()},
      {LibraryTree::kMusic, "Music", "music", t.music()},   {LibraryTree::kTv, "Shows", "tv", t.shows()},
  };
  // Each row is written as it comes, so a failed Create leaves the earlier rows in place and
  // aborts the setup.
  for (const auto& l : libs) {
    data::library_db::Media m{.ID = l.id, .Name = l.name, .Type = l.type, .Path = l.path};
    if (auto st = q.Media.Create(m); !st) throw std::runtime_error(st.error().msg);
  }
}

// Reads the id straight from the server's database. If no row matches, the query text is empty and
// std::stoll throws, which fails the caller.
int64_t user_id(const std::string& name) {
  return std::stoll(sql(*world->server, "SELECT id FROM j_user WHERE name='" + name + "'"));
}

// Through the administrator's API, so that the running server knows at once.
void link(const std::string& name, std::initializer_list<int64_t> libs) {
  // The ids are library ids as written by write_libraries.
  set_links(world->port, world->admin, user_id(name), libs);
}

class BrowseRoutes : public ::testing::Test {
 protected:
  // The order matters. The tree and the clip must exist before the server starts. The server must
  // run before logins, and users must exist before their libraries can be linked.
  static void SetUpTestSuite() {
    world = new World;
    // Builds the library folders, with their awkward names, inside the suite's temporary folder.
    world->tree = browsetest::make_library_tree(world->files);
    // A real clip for the players: short VP9, made here.
    auto made = testsupport::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=160x120:rate=10",
                                  "-c:v", "libvpx-vp9", "-b:v", "100k", "-y", world->tree.films() + "/trailer.webm"});
    // Needs ffmpeg on the PATH. A non-zero status stops the setup and prints ffmpeg's stderr.
    ASSERT_EQ(made.status, 0) << made.err;
    testsupport::ServerOptions opts;
    // The lambda captures nothing and reads the global, so world->tree must already be filled, as
    // it is on the line above.
    opts.prepare = [](const testsupport::TempDir& dir) { write_libraries(dir.join("store"), world->tree); };
    world->server = std::make_unique<ServerProcess>(opts);
    world->port = world->server->port();
    // The administrator's password comes from the started server process, not from a fixed value.
    world->admin = login(world->port, "admin", world->server->password());
    ASSERT_EQ(create_user(world->port, world->admin, "alice", "alice-pass-1"), kOk);
    ASSERT_EQ(create_user(world->port, world->admin, "bob", "bob-pass-1"), kOk);
    world->alice = login(world->port, "alice", "alice-pass-1");
    world->bob = login(world->port, "bob", "bob-pass-1");
    // Alice gets libraries 2, 4, 5, 7 and 8, and Bob only 7. Library 6 stays assigned to nobody,
    // which several rows below rely on.
    link("alice", {2, 4, 5, 7, 8});
    link("bob", {7});
  }
  // Deleting the world destroys the ServerProcess, so the server lives exactly as long as the
  // suite.
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }

  // Sends the body with the session token through the shared call helper. Answers are compared as
  // raw text.
  static HttpResponse post(const std::string& target, std::string_view body, const std::string& token) {
    return call(world->port, "POST", target, token, body);
  }
  // Extra headers, such as Range, go through unchanged; a GET never carries a body.
  static HttpResponse get(const std::string& target, const std::string& token, Headers headers = {}) {
    return call(world->port, "GET", target, token, {}, std::move(headers));
  }
  // Builds the exact success envelope as text. Comparisons are byte for byte, so key order and
  // spacing must match the server's output; for example, ok("[]") gives
  // {"success":true,"data":[]}.
  static std::string ok(std::string_view data) { return "{\"success\":true,\"data\":" + std::string(data) + "}"; }
  const LibraryTree& tree() const { return world->tree; }
};

// Every "url" and "cover" text anywhere in a JSON answer.
void collect_links(const boost::json::value& v, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [k, m] : v.as_object()) {
      // Only string members named url or cover are taken from objects. The recursion still
      // descends into every member, and for a string it adds nothing.
      if ((k == "url" || k == "cover") && m.is_string()) out.emplace_back(m.as_string().c_str());
      collect_links(m, out);
    }
  } else if (v.is_array()) {
    for (const auto& m : v.as_array()) {
      // Inside arrays every string is taken whatever its key, because a manga page list is a bare
      // array of URLs.
      if (m.is_string()) out.emplace_back(m.as_string().c_str());  // the page list
      collect_links(m, out);
    }
  }
}

// Decodes %XX escapes only; '+' stays '+'. For example, "Clip%201.mp4" becomes "Clip 1.mp4". A '%'
// with fewer than two characters after it is copied as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The check i + 2 < size makes sure both hex digits exist before they are read.
    if (s[i] == '%' && i + 2 < s.size()) {
      // Base-16 parse of the two digits: "23" gives 35, which is '#'. std::stoi throws on non-hex
      // digits, which fails the test.
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits already consumed; the loop's own ++i then passes the '%'.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Alice's movies answer lists Films before Old, and the whole envelope must match byte for byte.
TEST_F(BrowseRoutes, LibraryListsShowOnlyAssignedLibrariesNewestFirst) {
  EXPECT_EQ(get("/api/movies", world->alice).body,
            ok(R"({"items":[)" + answers::kFilmsList + "," + answers::kOldList + "]}"));
  // Administrators see only what is assigned to them, like everyone else.
  for (const char* route : {"/api/movies", "/api/tvs", "/api/mangas", "/api/musics"}) {
    // The administrator has no linked libraries, so every list route is empty.
    EXPECT_EQ(get(route, world->admin).body, ok(R"({"items":[]})")) << route;
  }
  EXPECT_EQ(get("/api/tvs", world->alice).body, ok(R"({"items":[)" + answers::kShowsList + "]}"));
  EXPECT_EQ(get("/api/mangas", world->alice).body, ok(R"({"items":[)" + answers::kComicsList + "]}"));
  // Bob holds only library 7, the music library.
  EXPECT_EQ(get("/api/musics", world->bob).body, ok(R"({"items":[)" + answers::kMusicList + "]}"));
}

// Path bodies have the form "/<library id>/<rest>". The first rows show that a missing or empty
// path, a non-numeric id, another library's id, a climb with "..", the bare library root and an
// embedded NUL are each refused before any folder is read.
TEST_F(BrowseRoutes, FolderRoutesAnswerTheirChecksInOrder) {
  const std::string alien = R"({"path":"/4/Alien"})";
  struct Row {
    std::string route, body, want;
  };
  const std::string nul_path = "{\"path\":\"/4/Alien\\u0000\"}";
  // The "record not found" rows fail on the library named in the route: the wrong type for the
  // route, library 6 (linked to nobody) or library 9 (unknown). These rows fail before the path is
  // looked at.
  const Row rows[] = {
      {"/api/movie/4", "{}", error_body("path is no media path")},
      {"/api/movie/4", R"({"path":""})", error_body("path is no media path")},
      {"/api/movie/4", R"({"path":"/x/a"})", error_body(R"(strconv.ParseInt: parsing \"x\": invalid syntax)")},
      {"/api/movie/4", R"({"path":"/9/a"})", error_body("not found")},
      {"/api/movie/4", R"({"path":"/6/secret.mp4"})", error_body("not found")},
      {"/api/movie/4", R"({"path":"/4/../films2"})", error_body("not found")},
      {"/api/movie/4", R"({"path":"/2"})", error_body("not found")},
      {"/api/movie/4", nul_path, error_body("not found")},
      {"/api/tv/4", alien, error_body("record not found")},      // another type
      {"/api/movie/6", R"({"path":"/6"})", error_body("record not found")},  // assigned to nobody
      {"/api/movie/9", R"({"path":"/9"})", error_body("record not found")},  // unknown
      {"/api/manga/4", alien, error_body("record not found")},
      {"/api/music/4", "{}", error_body("record not found")},
      {"/api/movie/abc", alien, error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)")},
      {"/api/movie/99999999999999999999", alien,
       error_body(R"(strconv.ParseInt: parsing \"99999999999999999999\": value out of range)")},
  };
  // The route and body are added to each failure message, so a failing row can be told apart.
  for (const auto& r : rows) EXPECT_EQ(post(r.route, r.body, world->alice).body, r.want) << r.route << " " << r.body;
  // The id parses like the media path's: "+4" and "04" are library 4.
  EXPECT_EQ(post("/api/movie/+4", R"({"path":"/+4/empty"})", world->alice).body,
            ok(R"({"movies":[],"name":"empty","subtitles":null,"title":"Films"})"));

  // A body that is not the record answers the reader's own text. With two failures at
  // once the earlier check answers: id, then body, then library, then path.
  const std::string bad_id = error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)");
  // Each row breaks two checks, and the expected answer is the earlier one. Library 6 with an
  // empty body gives the reader's error, so the body is checked before the library. "abc" with an
  // empty body gives the id error. A tv route on movie library 4 with a bad path gives "record not
  // found", so the library is checked before the path.
  const Row both[] = {
      {"/api/movie/4", "", reader_error<models::RequestMovieID>("")},
      {"/api/movie/4", "[1]", reader_error<models::RequestMovieID>("[1]")},
      {"/api/movie/4", R"({"path":5})", reader_error<models::RequestMovieID>(R"({"path":5})")},
      {"/api/movie/abc", "", bad_id},
      {"/api/tv/abc", "[1]", bad_id},
      {"/api/manga/abc/image", "", bad_id},
      {"/api/music/abc", "", bad_id},
      {"/api/movie/6", "", reader_error<models::RequestMovieID>("")},
      {"/api/tv/4", "[1]", reader_error<models::RequestTvID>("[1]")},
      {"/api/manga/9", R"({"path":5})", reader_error<models::RequestMangaID>(R"({"path":5})")},
      {"/api/manga/4/image", "", reader_error<models::RequestMangaID>("")},
      {"/api/music/9", R"({"path":5})", reader_error<models::RequestMusicID>(R"({"path":5})")},
      {"/api/movie/6", "{}", error_body("record not found")},
      {"/api/tv/4", R"({"path":"/x/a"})", error_body("record not found")},
      {"/api/manga/7", R"({"path":"/9/a"})", error_body("record not found")},
      {"/api/music/8", R"({"path":""})", error_body("record not found")},
  };
  // reader_error runs the same decoder locally with each route's request type, so the expected
  // text follows the decoder rather than being written into the test.
  for (const auto& r : both) EXPECT_EQ(post(r.route, r.body, world->alice).body, r.want) << r.route << " " << r.body;
}

// A missing movie folder answers "movies":null rather than an error. For manga images, an empty
// folder gives [] and a missing folder gives null.
TEST_F(BrowseRoutes, FolderContents) {
  struct Row {
    std::string route, body, want;
  };
  // The "PATH" row shows that the body key is matched without regard to case.
  const Row rows[] = {
      {"/api/movie/4", R"({"path":"/4/Alien"})", answers::kAlienInfo},
      {"/api/movie/4", R"({"path":"/4/nope"})", R"({"movies":null,"name":"nope","subtitles":null,"title":"Films"})"},
      {"/api/tv/8", R"({"path":"/8/show"})", answers::kShowInfo},
      {"/api/manga/5", R"({"path":"/5/Alpha"})", answers::kAlphaInfo},
      {"/api/manga/5", R"({"path":"/5/Empty"})", answers::kEmptyMangaInfo},
      {"/api/manga/5/image", R"({"path":"/5/Alpha/01"})", answers::kAlphaPages},
      {"/api/manga/5/image", R"({"path":"/5/Alpha/02"})", "[]"},
      {"/api/manga/5/image", R"({"path":"/5/nope"})", "null"},
      {"/api/music/7", "{}", answers::kAllMusic},
      {"/api/music/7", R"({"PATH":"/7/Album"})", answers::kAlbumMusic},
      {"/api/music/7", R"({"path":"/7/Album A"})", answers::kAlbumAMusic},
  };
  for (const auto& r : rows) EXPECT_EQ(post(r.route, r.body, world->alice).body, ok(r.want)) << r.route << " " << r.body;
  // A null path reads the same as no path: the whole music library.
  EXPECT_EQ(post("/api/music/7", R"({"path":null})", world->alice).body, post("/api/music/7", "{}", world->alice).body);
  // An empty string is not treated like null; it fails the media-path check.
  EXPECT_EQ(post("/api/music/7", R"({"path":""})", world->alice).body, error_body("path is no media path"));
  // A missing music folder passes on the operating system's open error, with the absolute path
  // inside the library root.
  EXPECT_EQ(post("/api/music/7", R"({"path":"/7/nope"})", world->alice).body,
            error_body("open " + tree().music() + "/nope: no such file or directory"));
}

// Every link in every listing is mapped back to its file on disk, fetched through the server, and
// compared byte for byte.
TEST_F(BrowseRoutes, EveryReturnedLinkServesTheFilesExactBytes) {
  const std::pair<std::string, std::string> asks[] = {
      {"/api/movies", ""},
      {"/api/tvs", ""},
      {"/api/mangas", ""},
      {"/api/musics", ""},
      {"/api/movie/4", R"({"path":"/4/Alien"})"},
      {"/api/movie/4", R"({"path":"/4"})"},
      {"/api/tv/8", R"({"path":"/8/show"})"},
      {"/api/manga/5/image", R"({"path":"/5/Alpha/01"})"},
      {"/api/music/7", "{}"},
  };
  // Maps the first path segment after /mediaserver, the library id, to that library's root folder.
  const std::map<std::string, std::string> folders = {{"4", tree().films()}, {"5", tree().comics()},
                                                      {"7", tree().music()}, {"8", tree().shows()}};
  size_t fetched = 0;
  for (const auto& [route, body] : asks) {
    // An empty body marks the GET list routes.
    HttpResponse r = body.empty() ? get(route, world->alice) : post(route, body, world->alice);
    std::vector<std::string> links;
    collect_links(boost::json::parse(r.body), links);
    for (const auto& url : links) {
      ASSERT_TRUE(url.starts_with("/mediaserver/")) << url;
      // For example, "/mediaserver/4/Alien/Clip%201.mp4" becomes "/4/Alien/Clip 1.mp4".
      std::string media = percent_decode(url.substr(std::string("/mediaserver").size()));
      // Searching from 1 skips the leading slash, so slash is the separator after the id.
      size_t slash = media.find('/', 1);
      // media.substr(1, slash - 1) is "4", and media.substr(slash) is "/Alien/Clip 1.mp4",
      // appended to the films root. An id missing from the map makes at() throw, which fails the
      // test.
      std::string file = folders.at(media.substr(1, slash - 1)) + media.substr(slash);
      HttpResponse got = get(url, world->alice);
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      if (S_ISDIR(st.st_mode)) {
        // A folder named like a video is listed as one; its URL leads to its listing.
        EXPECT_EQ(got.status, 301) << url;
        continue;
      }
      EXPECT_EQ(got.status, 200) << url;
      EXPECT_EQ(got.body, testsupport::read_file(file)) << url;
      ++fetched;
    }
  }
  // More than 20 real files must have been fetched, so a listing that quietly returned few links
  // fails.
  EXPECT_GT(fetched, 20u);
}

TEST_F(BrowseRoutes, PlayListsBelongToTheirOwners) {
  // at() throws if "data" is missing, which fails the test at that point.
  auto data_of = [](const HttpResponse& r) { return boost::json::parse(r.body).at("data"); };
  // The name is sent with spaces around it; the answer must hold it trimmed.
  HttpResponse made = post("/api/music-list", R"({"name":" Road "})", world->alice);
  ASSERT_TRUE(made.body.starts_with("{\"success\":true")) << made.body;
  int64_t road = data_of(made).at("id").as_int64();
  EXPECT_EQ(data_of(made).at("name").as_string(), "Road");
  // created_at is shifted by eight hours and formatted, matching the server's zone for the "time"
  // member.
  std::string created = sql(*world->server, "SELECT strftime('%Y-%m-%d %H:%M:%S', created_at, '+8 hours') FROM "
                                            "j_music_list WHERE id=" + std::to_string(road));
  EXPECT_EQ(data_of(made).at("time").as_string(), created);

  // token points at one of the world's session strings. An empty want means any success that
  // returns a new id.
  struct Step {
    const char* what;
    std::string method, target, body;
    const std::string* token;
    std::string want;
  };
  const std::string id = std::to_string(road);
  // The steps run in order and build on each other. Bob's rename and delete of Alice's list answer
  // ok, yet the checks after the loop show the list untouched. A name of only U+3000 counts as
  // blank with the same error as a plain space. The "not found " text ends in a space and is
  // compared exactly.
  const Step steps[] = {
      {"same name again", "POST", "/api/music-list", R"({"name":"Road"})", &world->alice, error_body("该歌单已存在")},
      {"blank name", "POST", "/api/music-list", R"({"name":"\u3000"})", &world->alice, error_body("名称不能为空")},
      {"blank rename", "POST", "/api/music-list/" + id, R"({"name":" "})", &world->alice, error_body("名称不能为空")},
      {"B may reuse the name", "POST", "/api/music-list", R"({"name":"Road"})", &world->bob, ""},
      {"B renames A's list", "POST", "/api/music-list/" + id, R"({"name":"Mine"})", &world->bob, kOk},
      {"B deletes A's list", "DELETE", "/api/music-list/" + id, "", &world->bob, kOk},
      {"B reads A's list", "GET", "/api/music-list/" + id, "", &world->bob, error_body("record not found")},
      {"A adds", "POST", "/api/music-data/add", R"({"listId":)" + id + R"(,"path":" /7/a.mp3 "})", &world->alice, kOk},
      {"A adds again", "POST", "/api/music-data/add", R"({"listId":)" + id + R"(,"path":"/7/a.mp3"})", &world->alice,
       error_body("已存在")},
      {"A adds a gone file", "POST", "/api/music-data/add", R"({"listId":)" + id + R"(,"path":"/7/gone.mp3"})",
       &world->alice, kOk},
      {"A adds a climbing path", "POST", "/api/music-data/add", R"({"listId":)" + id + R"(,"path":"/../7/b.mp3"})",
       &world->alice, kOk},
      {"B adds to A's list", "POST", "/api/music-data/add", R"({"listId":)" + id + R"(,"path":"/7/b.mp3"})",
       &world->bob, error_body("not found ")},
      // The owner is checked before the duplicate: B learns nothing about A's entries.
      {"B adds A's entry", "POST", "/api/music-data/add", R"({"listId":)" + id + R"(,"path":"/7/a.mp3"})",
       &world->bob, error_body("not found ")},
      {"B renames to a blank", "POST", "/api/music-list/" + id, R"({"name":"\u3000"})", &world->bob,
       error_body("名称不能为空")},
      {"unknown entry", "POST", "/api/music-data/del", R"({"dataId":987654})", &world->alice, error_body("not found ")},
      {"no entry id", "POST", "/api/music-data/del", "{}", &world->alice, error_body("not found ")},
      {"bad list id", "GET", "/api/music-list/x", "", &world->alice,
       error_body(R"(strconv.ParseInt: parsing \"x\": invalid syntax)")},
  };
  for (const auto& s : steps) {
    // The token is dereferenced here, so it must point at a string that outlives the loop; world's
    // members do.
    HttpResponse r = call(world->port, s.method, s.target, *s.token, s.body);
    if (s.want.empty()) {
      EXPECT_TRUE(r.body.starts_with("{\"success\":true,\"data\":{\"id\":")) << s.what << ": " << r.body;
    } else {
      EXPECT_EQ(r.body, s.want) << s.what;
    }
  }
  // A's list is unchanged by B, holds the trimmed path, and the removed file is still listed.
  auto info = data_of(get("/api/music-list/" + id, world->alice));
  EXPECT_EQ(info.at("name").as_string(), "Road");
  const auto& list = info.at("list").as_array();
  // Three entries in insertion order: the trimmed a.mp3, the gone file, and the climbing path.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].at("name").as_string(), "a");
  EXPECT_EQ(list[0].at("url").as_string(), "/mediaserver/7/a.mp3");
  EXPECT_EQ(get("/mediaserver/7/a.mp3", world->alice).body, testsupport::read_file(tree().music() + "/a.mp3"));
  // The entry for the gone file is still listed, but its URL answers 404.
  EXPECT_EQ(get(std::string(list[1].at("url").as_string().c_str()), world->alice).status, 404);
  // A stored path is never checked, yet its URL cannot leave /mediaserver.
  EXPECT_EQ(list[2].at("name").as_string(), "b");
  // "/../7/b.mp3" was stored as given, yet its URL comes out as "/mediaserver/7/b.mp3".
  EXPECT_EQ(list[2].at("url").as_string(), "/mediaserver/7/b.mp3");
  std::string entry = std::to_string(list[0].at("id").as_int64());
  // Bob cannot remove Alice's entry and gets the same text as for an unknown id; Alice then can.
  EXPECT_EQ(post("/api/music-data/del", R"({"dataId":)" + entry + "}", world->bob).body, error_body("not found "));
  EXPECT_EQ(post("/api/music-data/del", R"({"dataId":)" + entry + "}", world->alice).body, kOk);

  // Each user sees only their own lists; an empty list reads as [].
  auto names = [&](const std::string& token) {
    std::vector<std::string> out;
    boost::json::value lists = data_of(get("/api/music-list", token));
    for (const auto& l : lists.at("items").as_array()) {
      out.emplace_back(l.at("name").as_string().c_str());
    }
    return out;
  };
  EXPECT_EQ(names(world->alice), std::vector<std::string>{"Road"});
  // Bob's own "Road" is the list made in the step where Bob reuses the name.
  EXPECT_EQ(names(world->bob), std::vector<std::string>{"Road"});
  EXPECT_EQ(get("/api/music-list", world->admin).body, ok(R"({"items":[]})"));
  HttpResponse fresh = post("/api/music-list", R"({"name":"Empty"})", world->admin);
  std::string fresh_id = std::to_string(data_of(fresh).at("id").as_int64());
  // A list with no entries answers "list" as an empty array, not null.
  EXPECT_EQ(data_of(get("/api/music-list/" + fresh_id, world->admin)).at("list").as_array().size(), 0u);

  EXPECT_EQ(call(world->port, "DELETE", "/api/music-list/" + id, world->alice).body, kOk);
  EXPECT_EQ(get("/api/music-list/" + id, world->alice).body, error_body("record not found"));
  // Deleting a list also removes its entries from the entry table.
  EXPECT_EQ(sql(*world->server, "SELECT count(*) FROM j_music_list_data WHERE music_id=" + id), "0");
}

// Carol is created here, in the shared server, so she persists for the tests after this one.
// Running this test twice against the same world would fail at create_user.
TEST_F(BrowseRoutes, VisibilityIsAskedAtEveryRequest) {
  ASSERT_EQ(create_user(world->port, world->admin, "carol", "carol-pass-1"), kOk);
  const std::string carol = login(world->port, "carol", "carol-pass-1");
  const std::string url = "/mediaserver/7/a.mp3";
  const std::string bytes = testsupport::read_file(tree().music() + "/a.mp3");
  // Before linking, the file route answers the JSON "not found" envelope instead of the bytes.
  EXPECT_EQ(get(url, carol).body, error_body("not found"));
  link("carol", {7});
  EXPECT_EQ(get(url, carol).body, bytes);
  EXPECT_TRUE(post("/api/music/7", "{}", carol).body.starts_with("{\"success\":true")) << "assigned";
  // Taken away while the server runs: refused from the next request on.
  set_links(world->port, world->admin, user_id("carol"), {}, false);
  EXPECT_EQ(get(url, carol).body, error_body("not found"));
  EXPECT_EQ(post("/api/music/7", "{}", carol).body, error_body("record not found"));
  // The list route also drops the library at once.
  EXPECT_EQ(get("/api/musics", carol).body, ok(R"({"items":[]})"));
}

// The order of checks: path shape first (400), then the library (a 200 with a JSON error), then
// the file itself (a plain 404).
TEST_F(BrowseRoutes, FileRouteChecksComeFirst) {
  struct Row {
    std::string target;
    int status;
    std::string body;
  };
  // Both encoded and raw "..", an encoded slash, and an encoded NUL are refused as invalid paths
  // before any library lookup.
  const Row rows[] = {
      {"/mediaserver/4/Alien/%2e%2e/%2e%2e/films2/secret.mp4", 400, "invalid URL path\n"},
      {"/mediaserver/4/Alien/../../films2/secret.mp4", 400, "invalid URL path\n"},
      {"/mediaserver/4/..%2Ffilms2/secret.mp4", 400, "invalid URL path\n"},
      {"/mediaserver/4/Alien/a%00.mp4", 400, "invalid URL path\n"},
      {"/mediaserver/abc/..", 400, "invalid URL path\n"},
      {"/mediaserver/6/secret.mp4", 200, error_body("not found")},  // assigned to nobody
      {"/mediaserver/9/x", 200, error_body("not found")},           // unknown
      {"/mediaserver/abc/x", 200, error_body(R"(strconv.ParseInt: parsing \"abc\": invalid syntax)")},
      {"/mediaserver/4/a.jpg/x", 404, "404 page not found\n"},
      {"/mediaserver/4/dangling", 404, "404 page not found\n"},
      {"/mediaserver/4/nope.mp4", 404, "404 page not found\n"},
      // %252e%252e is decoded once: a folder literally named "%2e%2e", which is not there.
      {"/mediaserver/4/%252e%252e/x", 404, "404 page not found\n"},
  };
  for (const auto& r : rows) {
    HttpResponse res = get(r.target, world->alice);
    EXPECT_EQ(res.status, r.status) << r.target;
    EXPECT_EQ(res.body, r.body) << r.target;
  }
  // Without any token, the login error comes before the file lookup.
  EXPECT_EQ(get("/mediaserver/4/a.jpg", "").body, kLoginFirst);
  // HEAD is not served on the file route and answers 404.
  EXPECT_EQ(call(world->port, "HEAD", "/mediaserver/4/a.jpg", world->alice).status, 404);
  // The token may come in the query, as a copied link carries it.
  HttpResponse by_query = get("/mediaserver/4/Alien/Clip%201.mp4?token=" + world->alice, "");
  EXPECT_EQ(by_query.status, 200);
  // The content type follows the file's .mp4 name.
  EXPECT_EQ(by_query.header("Content-Type"), "video/mp4");
  EXPECT_EQ(by_query.body, testsupport::read_file(tree().films() + "/Alien/Clip 1.mp4"));
}

// Root reads files of any mode: a server of its own runs as an ordinary user, over a
// library tree of that user's, when the test runs as root.
TEST(BrowseRoutesAsUser, UnreadableFilesAndFolders) {
  // This test builds its own tree and server, so the permission changes below cannot affect the
  // shared world.
  testsupport::TempDir files;
  LibraryTree tree = browsetest::make_library_tree(files);
  std::string file = files.write("lib/films/Alien/locked.mp4", "x");
  std::string folder = files.mkdir("lib/music/Locked");
  files.write("lib/music/Locked/t.mp3", "x");
  testsupport::ServerOptions opts;
  opts.prepare = [&](const testsupport::TempDir& dir) { write_libraries(dir.join("store"), tree); };
  // Only when the test runs as root does the server run as an ordinary user who owns the tree;
  // otherwise it runs as the current user.
  if (::geteuid() == 0) {
    opts.user = testsupport::ordinary_user();
    testsupport::give_to(files.path(), *opts.user);
  }
  ServerProcess server(opts);
  std::string admin = login(server.port(), "admin", server.password());
  // The administrator links libraries 4 and 7 to its own id, looked up in this server's database.
  set_links(server.port(), admin, std::stoll(sql(server, "SELECT id FROM j_user WHERE name = 'admin'")), {4, 7});
  // The modes are removed after the server has started, so the server does not read them at
  // start-up.
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  auto get = [&](const std::string& target) { return call(server.port(), "GET", target, admin); };
  auto post = [&](const std::string& target, std::string_view body) {
    return call(server.port(), "POST", target, admin, body);
  };
  HttpResponse denied = get("/mediaserver/4/Alien/locked.mp4");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body, "403 Forbidden\n");
  // A folder that cannot even be opened is refused like a file.
  HttpResponse listing = get("/mediaserver/7/Locked/");
  EXPECT_EQ(listing.status, 403);
  EXPECT_EQ(listing.body, "403 Forbidden\n");
  // The music route passes the operating system's error through, with the folder's absolute path.
  EXPECT_EQ(post("/api/music/7", R"({"path":"/7/Locked"})").body, error_body("open " + folder + ": permission denied"));
  // A walk that meets the folder answers that error alone, without the tracks before it.
  std::string walk = post("/api/music/7", "{}").body;
  EXPECT_TRUE(walk.starts_with("{\"code\":-1,\"msg\":\"")) << walk;
  EXPECT_NE(walk.find("permission denied"), std::string::npos) << walk;
  // Readable neighbours are served as ever.
  EXPECT_EQ(get("/mediaserver/4/Alien/Clip%201.mp4").body, browsetest::content_of("films/Alien/Clip 1.mp4"));
  ::chmod(folder.c_str(), 0755);
}

// Redirect locations are relative except for the library root and keep the query string, so a
// token in the query survives.
TEST_F(BrowseRoutes, FileRouteRedirectsAndListings) {
  const std::string t = world->alice;
  // The '#' in the folder name stays escaped as %23 in the Location header.
  HttpResponse folder = get("/mediaserver/4/Alien/A%23B?token=" + t, "");
  EXPECT_EQ(folder.status, 301);
  EXPECT_EQ(folder.header("Location"), "A%23B/?token=" + t);
  EXPECT_EQ(folder.body, "");
  EXPECT_FALSE(folder.has_header("Content-Type"));
  // A request for index.html is redirected to the folder itself.
  HttpResponse index = get("/mediaserver/4/Alien/index.html", t);
  EXPECT_EQ(index.status, 301);
  EXPECT_EQ(index.header("Location"), "./");
  EXPECT_EQ(get("/mediaserver/8/show/Season%201", t).header("Location"), "Season%201/");
  // The bare library root gets an absolute Location ending in a slash.
  HttpResponse root = get("/mediaserver/4", t);
  EXPECT_EQ(root.status, 301);
  EXPECT_EQ(root.header("Location"), "/mediaserver/4/");
  // The engine's own redirect comes before any guard and keeps the query.
  HttpResponse unsigned_root = get("/mediaserver/4?token=none", "");
  EXPECT_EQ(unsigned_root.status, 301);
  EXPECT_EQ(unsigned_root.header("Location"), "/mediaserver/4/?token=none");

  // The listing is a <pre> of links in name order. Hrefs are percent-escaped (%25, %3C, %23, %20),
  // display text is HTML-escaped (&lt;), and folders end in a slash.
  HttpResponse list = get("/mediaserver/4/Alien/", t);
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(list.body,
            "<pre>\n<a href=\".mp4\">.mp4</a>\n<a href=\"100%25.mp4\">100%.mp4</a>\n"
            "<a href=\"%3Cb%3E.mp4\">&lt;b&gt;.mp4</a>\n<a href=\"A%23B/\">A#B/</a>\n"
            "<a href=\"Clip%201.mp4\">Clip 1.mp4</a>\n<a href=\"poster.jpg\">poster.jpg</a>\n"
            "<a href=\"x.mkv/\">x.mkv/</a>\n</pre>\n");
  // Hidden names such as ".trash" and symbolic links are listed too.
  HttpResponse top = get("/mediaserver/4/", t);
  EXPECT_NE(top.body.find("<a href=\".trash/\">.trash/</a>"), std::string::npos);
  EXPECT_NE(top.body.find("<a href=\"lnfile\">lnfile</a>"), std::string::npos);
  // A file asked as a folder is served as it is; a link to a file is served as the file.
  HttpResponse slash = get("/mediaserver/4/a.jpg/", t);
  EXPECT_EQ(slash.status, 200);
  EXPECT_EQ(slash.body, testsupport::read_file(tree().films() + "/a.jpg"));
  EXPECT_EQ(get("/mediaserver/4/lnfile", t).body, testsupport::read_file(tree().films() + "/Alien/Clip 1.mp4"));
}

// For a file of N bytes, "bytes=-5" gives "bytes N-5 to N-1/N"; for N = 100 that is "bytes
// 95-99/100". An end past the file is clamped to N - 1.
TEST_F(BrowseRoutes, FileRouteRanges) {
  const std::string url = "/mediaserver/4/Alien/Clip%201.mp4";
  const std::string bytes = testsupport::read_file(tree().films() + "/Alien/Clip 1.mp4");
  const auto size = std::to_string(bytes.size());
  struct Row {
    std::string range;
    int status;
    std::string content_range, body;
  };
  const Row rows[] = {
      {"bytes=0-3", 206, "bytes 0-3/" + size, bytes.substr(0, 4)},
      {"bytes=-5", 206, "bytes " + std::to_string(bytes.size() - 5) + "-" + std::to_string(bytes.size() - 1) + "/" + size,
       bytes.substr(bytes.size() - 5)},
      {"bytes=3-", 206, "bytes 3-" + std::to_string(bytes.size() - 1) + "/" + size, bytes.substr(3)},
      {"bytes=0-100000", 206, "bytes 0-" + std::to_string(bytes.size() - 1) + "/" + size, bytes},
      {"bytes=" + size + "-", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"bytes=5-2", 416, "", "invalid range\n"},
      {"bytes=0-,0-", 200, "", bytes},
  };
  for (const auto& r : rows) {
    HttpResponse res = get(url, world->alice, {{"Range", r.range}});
    EXPECT_EQ(res.status, r.status) << r.range;
    EXPECT_EQ(res.header("Content-Range"), r.content_range) << r.range;
    EXPECT_EQ(res.body, r.body) << r.range;
  }
  // Two separate ranges come back as a multipart answer; only the boundary prefix of the content
  // type is checked.
  HttpResponse multi = get(url, world->alice, {{"Range", "bytes=0-1,3-4"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.header("Content-Type").starts_with("multipart/byteranges; boundary=")) << multi.header("Content-Type");
}

// Each thread writes only its own element of got, and all are joined before any is read.
TEST_F(BrowseRoutes, ManyStreamsOfOneFileAtOnce) {
  const std::string bytes = testsupport::read_file(tree().films() + "/trailer.webm");
  ASSERT_GT(bytes.size(), 1000u);
  constexpr int kClients = 16;
  std::vector<std::string> got(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // Overlapping ranges at different offsets, all in flight together.
      size_t start = bytes.size() * i / (2 * kClients);
      // Since start + N/2 never exceeds 31N/32, the end stays inside the file, so no answer is
      // clamped and each is exactly N/2 + 1 bytes.
      std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + bytes.size() / 2);
      got[i] = get("/mediaserver/4/trailer.webm", world->alice, {{"Range", range}}).body;
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    size_t start = bytes.size() * i / (2 * kClients);
    EXPECT_EQ(got[i], bytes.substr(start, bytes.size() / 2 + 1)) << "client " << i;
  }
}

TEST_F(BrowseRoutes, PlayersReadAndSeekThroughTheFileRoute) {
  // The token goes in the query because the players cannot send the session header.
  std::string url = "http://127.0.0.1:" + std::to_string(world->port) + "/mediaserver/4/trailer.webm?token=" + world->alice;
  auto probe = testsupport::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", url});
  EXPECT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.out, "vp9\n");
  // With -ss before -i, ffmpeg seeks in the input, then decodes half a second through the file
  // route.
  auto seek = testsupport::run({"ffmpeg", "-v", "error", "-ss", "1", "-i", url, "-t", "0.5", "-f", "null", "-"});
  EXPECT_EQ(seek.status, 0) << seek.err;
}

TEST_F(BrowseRoutes, AdministratorsListServerFolders) {
  auto list = [&](const std::string& body, const std::string& token) {
    return post("/api/file/basic/list/", body, token).body;
  };
  // Both members must be present; with either one missing the answer is "req body is null".
  EXPECT_EQ(list("{}", world->admin), error_body("req body is null"));
  EXPECT_EQ(list(R"({"path":"/"})", world->admin), error_body("req body is null"));
  // The filter word is matched exactly, so "Dir" and "" are refused while "dir", "video" and
  // "image" are accepted.
  EXPECT_EQ(list(R"({"path":"/","filter":"Dir"})", world->admin), error_body("req.filter is not found type?"));
  // The checks in their order: the record, both members there, the filter word, the listing.
  struct Order {
    std::string body, want;
  };
  // Order of checks: the record's decoding, then both members present and non-null, then the
  // filter word, then the listing.
  const Order order[] = {
      {"", reader_error<models::FileBasicListRequest>("")},
      {R"({"path":"/nope","filter":5})", reader_error<models::FileBasicListRequest>(R"({"path":"/nope","filter":5})")},
      {R"({"filter":"Dir"})", error_body("req body is null")},
      {R"({"path":null,"filter":"dir"})", error_body("req body is null")},
      {R"({"path":"/nope","filter":null})", error_body("req body is null")},
      {R"({"path":"/nope","filter":"Dir"})", error_body("req.filter is not found type?")},
      {R"({"path":"/nope","filter":""})", error_body("req.filter is not found type?")},
  };
  for (const auto& o : order) EXPECT_EQ(list(o.body, world->admin), o.want) << o.body;
  EXPECT_EQ(list(R"({"path":"/nope","filter":"dir"})", world->admin),
            error_body("open /nope: no such file or directory"));
  // An empty path reaches the operating system and fails with an empty name in the message.
  EXPECT_EQ(list(R"({"path":"","filter":"dir"})", world->admin), error_body("open : no such file or directory"));
  EXPECT_EQ(list(R"({"path":"/etc/passwd","filter":"dir"})", world->admin),
            error_body("readdirent /etc/passwd: not a directory"));
  // A signed-in user who is not an administrator gets kNoRight; no token gets kLoginFirst.
  EXPECT_EQ(list(R"({"path":"/","filter":"dir"})", world->alice), kNoRight);
  EXPECT_EQ(list(R"({"path":"/","filter":"dir"})", ""), kLoginFirst);
  // Without the trailing slash, the route answers with a 307 redirect.
  EXPECT_EQ(call(world->port, "POST", "/api/file/basic/list", world->admin, R"({"path":"/","filter":"dir"})").status, 307);

  // "/" lists what find lists: folders and links, hidden names left out.
  auto root = boost::json::parse(list(R"({"path":"/","filter":"dir"})", world->admin)).at("data").at("entries");
  std::vector<std::string> got;
  for (const auto& e : root.as_array()) {
    got.emplace_back(e.at("name").as_string().c_str());
    EXPECT_EQ(e.at("path").as_string(), "/" + got.back());
    EXPECT_TRUE(e.at("size").is_string());
    EXPECT_FALSE(e.as_object().contains("cover"));
  }
  // find lists directories and links directly under "/", leaving out names that start with a dot.
  // The C-locale sort gives byte order, which the server's order must match.
  auto find = testsupport::run(
      {"sh", "-c", "find / -mindepth 1 -maxdepth 1 \\( -type d -o -type l \\) ! -name '.*' -printf '%f\\n' | LC_ALL=C sort"});
  std::string want_names;
  for (const auto& n : got) want_names += n + "\n";
  EXPECT_EQ(want_names, find.out);

  const std::string alien = tree().films() + "/Alien";
  auto videos = boost::json::parse(list(R"({"path":")" + alien + R"(","filter":"video"})", world->admin));
  std::vector<std::string> names;
  for (const auto& e : videos.at("data").at("entries").as_array()) names.emplace_back(e.at("name").as_string().c_str());
  // The video filter keeps the .mp4 files and x.mkv, which is a folder, in byte order: ".", "1",
  // "<", "C", "x".
  EXPECT_EQ(names, (std::vector<std::string>{".mp4", "100%.mp4", "<b>.mp4", "Clip 1.mp4", "x.mkv"}));
  const auto& first = videos.at("data").at("entries").as_array()[0];
  EXPECT_EQ(first.at("path").as_string(), alien + "/.mp4");
  struct stat st {};
  // lstat reports the entry itself, so the expected size is that of the name listed, not of what a
  // link points at.
  ASSERT_EQ(::lstat((alien + "/.mp4").c_str(), &st), 0);
  EXPECT_EQ(first.at("size").as_string(), std::to_string(st.st_size));
  EXPECT_EQ(list(R"({"path":")" + tree().films() + R"(/empty","filter":"image"})", world->admin),
            ok(R"({"entries":[]})"));
  // The time is the entry's own in the server's zone (UTC+8 in these tests).
  std::time_t shifted = st.st_mtime + 8 * 3600;
  struct tm tm {};
  ::gmtime_r(&shifted, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(first.at("time").as_string(), when);

  // A relative path is read against the server's working folder and stays relative.
  auto here = boost::json::parse(list(R"({"path":".","filter":"dir"})", world->admin)).at("data").at("entries");
  std::vector<std::string> paths;
  for (const auto& e : here.as_array()) paths.emplace_back(e.at("path").as_string().c_str());
  EXPECT_EQ(paths, (std::vector<std::string>{"store", "tmp"}));
}

}  // namespace

namespace {

// nginx serving one folder on a loopback port, for as long as the value lives. A free port
// may be taken by another test before nginx binds it: nginx then ends without writing its
// pid file (written only once it holds its sockets), and it starts again on another port.
class Nginx {
 public:
  // Up to five tries. Each stops the previous nginx, picks a fresh port and starts again. ready_
  // stays false if all five fail.
  explicit Nginx(const std::string& root) {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      stop();
      port_ = testsupport::free_port();
      start(root);
      ready_ = wait_until_serving();
    }
  }
  // Stops nginx when the value goes out of scope, even after a failed start.
  ~Nginx() { stop(); }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  // Removing the old pid file first means wait_until_serving can only see the new process's file.
  void start(const std::string& root) {
    ::unlink(dir_.join("nginx.pid").c_str());
    // daemon off keeps nginx in the foreground, so the forked pid is the master that stop signals
    // and reaps. All logs and temporary folders go in dir_. The user line is written only when
    // running as root.
    std::string conf = dir_.write("nginx.conf",
                                  std::string(::geteuid() == 0 ? "user root;\n" : "") +
                                      "daemon off;\nworker_processes 1;\npid " + dir_.join("nginx.pid") +
                                      ";\nerror_log " + dir_.join("error.log") +
                                      ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                                      "  client_body_temp_path " + dir_.join("body") + ";\n  proxy_temp_path " +
                                      dir_.join("proxy") + ";\n  fastcgi_temp_path " + dir_.join("fastcgi") +
                                      ";\n  uwsgi_temp_path " + dir_.join("uwsgi") + ";\n  scgi_temp_path " +
                                      dir_.join("scgi") + ";\n  server { listen 127.0.0.1:" + std::to_string(port_) +
                                      "; root " + root + "; }\n}\n");
    // The child execs nginx with dir_ as the prefix. If exec fails, _exit(127) ends it, and the
    // parent sees that as ended.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("nginx", "nginx", "-c", conf.c_str(), "-p", dir_.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pid_ = pid;
  }

  // True once this nginx holds the port and answers; false when it ended (or never answered).
  bool wait_until_serving() {
    // Reaps the child if it has exited and sets pid_ to -1, so stop never signals a pid that has
    // already been reaped.
    auto written_or_ended = [&] {
      if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      struct stat st {};
      return pid_ < 0 || ::stat(dir_.join("nginx.pid").c_str(), &st) == 0;
    };
    // Polls every 20 ms for up to 10 seconds until the pid file appears or the child ends.
    if (!testsupport::WaitFor(written_or_ended, std::chrono::seconds(10), "nginx to write its pid file or end",
                              std::chrono::milliseconds(20))) {
      return false;
    }
    // The pid file alone is not enough: the port must also answer HTTP.
    return pid_ > 0 && testsupport::wait_for_http(port_, "/", 10'000);
  }

  // SIGTERM, then a blocking wait, so the port and process are gone before the next try or the
  // destructor returns.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  // Holds the config, pid file, error log and temporary folders for as long as the value lives.
  testsupport::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// nginx serves the films root, so the same path below /mediaserver/4 names the same file in both
// servers.
TEST_F(BrowseRoutes, FileRouteAgreesWithNginxOnSatisfiableRanges) {
  Nginx nginx(tree().films());
  ASSERT_TRUE(nginx.ready()) << "nginx did not start";
  // An empty entry means no Range header at all. Every other entry can be satisfied in both files.
  const char* ranges[] = {"", "bytes=0-3", "bytes=-5", "bytes=21-", "bytes=3-", "bytes=0-100000", "bytes=-100000",
                          "bytes=4-4"};
  // Both servers get the same percent-encoded path.
  for (const std::string file : {"/Alien/Clip%201.mp4", "/trailer.webm"}) {
    for (const char* range : ranges) {
      Headers h;
      // Both requests get exactly the same headers.
      if (*range) h.emplace_back("Range", range);
      HttpResponse ours = get("/mediaserver/4" + file, world->alice, h);
      HttpResponse theirs = testsupport::http_request(nginx.port(), "GET", file, h);
      std::string what = file + " " + range;
      EXPECT_EQ(ours.status, theirs.status) << what;
      EXPECT_EQ(ours.header("Content-Length"), theirs.header("Content-Length")) << what;
      EXPECT_EQ(ours.header("Content-Range"), theirs.header("Content-Range")) << what;
      // Last-Modified must match too, so both servers must report the same modification time in
      // the same format.
      EXPECT_EQ(ours.header("Last-Modified"), theirs.header("Last-Modified")) << what;
      EXPECT_EQ(ours.body, theirs.body) << what;
    }
  }
}

}  // namespace
