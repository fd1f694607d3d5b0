// Two ordinary users against the real executable, each with a library of every type that
// is assigned to them alone, real folders and files, and catalogue entries in products.db:
// every route that takes a library, a media path, a catalogue entry, a transcoding start or
// a play list is asked by one user for the other's, and answers as if the other's did not
// exist for them, leaving the other's data as it was.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <memory>

#include "data/catalogue_db/catalogue_db.hpp"
#include "data/library_db/library_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "gen/library_query/library_query.hpp"
#include "pkgs/file/file.hpp"
#include "server/router/fixture.hpp"

using namespace httptest;
using testsupport::HttpResponse;
using testsupport::ServerProcess;
namespace json = boost::json;
namespace md = data::catalogue_db;

namespace {

// A's libraries: movie 1, tv 2, music 3, manga 4; B's: movie 5, tv 6, music 7, manga 8.
// Everything of A's is marked: names and titles hold 甲, files hold it in their bytes, the
// folders lie under a/. No answer to B may hold a mark.
struct World {
  testsupport::TempDir files;
  std::unique_ptr<ServerProcess> server;
  std::string admin, a, b;  // session tokens
  int port = 0;
  std::string root(const std::string& who) const { return files.join(who); }
};

World* world = nullptr;

void check(const lib::Status& st) {
  if (!st) throw std::runtime_error(st.error().msg);
}


void make_tree(const World& w) {
  for (const char* f : {"a/films/Secret/secret.srt", "a/films/Secret/poster.jpg", "a/shows/Hidden Show/Season 1/e1.mp4",
                        "a/music/Private/a-song.mp3", "a/comics/Diary/01/1.jpg"}) {
    w.files.write(f, std::string("甲的文件 ") + f + "\n");
  }
  for (const char* f :
       {"b/shows/Own Show/Season 1/e1.mp4", "b/music/Own Album/b-song.mp3", "b/comics/Own Manga/01/1.jpg"}) {
    w.files.write(f, std::string("bytes of ") + f + "\n");
  }
  w.files.mkdir("a/films/Secret");
  w.files.mkdir("b/films/Mine");
  std::filesystem::copy_file(testsupport::small_clip(), w.files.join("a/films/Secret/secret.mp4"));
  std::filesystem::copy_file(testsupport::small_clip(), w.files.join("b/films/Mine/mine.mp4"));
}

std::optional<md::DateTime> date(const char* text) { return md::DateTime::Parse(text); }

void write_rows(const std::string& store, const World& w) {
  check(pkgs::file::MkdirAll(store + "/db"));
  auto db = data::library_db::NewORM(store + "/db", false);
  if (!db) throw std::runtime_error(db.error().msg);
  auto q = gen::library_query::Use(*db);
  const std::string a = w.root("a"), b = w.root("b");
  const data::library_db::Media libs[] = {
      {.ID = 1, .Name = "甲的电影", .Type = "movie", .Path = a + "/films"},
      {.ID = 2, .Name = "甲的剧集", .Type = "tv", .Path = a + "/shows"},
      {.ID = 3, .Name = "甲的音乐", .Type = "music", .Path = a + "/music"},
      {.ID = 4, .Name = "甲的漫画", .Type = "manga", .Path = a + "/comics"},
      {.ID = 5, .Name = "乙的电影", .Type = "movie", .Path = b + "/films"},
      {.ID = 6, .Name = "乙的剧集", .Type = "tv", .Path = b + "/shows"},
      {.ID = 7, .Name = "乙的音乐", .Type = "music", .Path = b + "/music"},
      {.ID = 8, .Name = "乙的漫画", .Type = "manga", .Path = b + "/comics"},
  };
  for (auto m : libs) check(q.Media.Create(m));

  auto mdb = md::NewORM(store + "/db", false);
  if (!mdb) throw std::runtime_error(mdb.error().msg);
  auto mq = gen::catalogue_query::Use(*mdb);
  // Both movies belong to one collection; its entry was made in A's library.
  std::vector<md::Product> ps = {
      {.ID = 1, .GV = "gva1", .MediaID = 1, .TmdbID = 101, .CollectionID = 900, .Type = "movie", .Title = "甲 Secret",
       .Overview = "甲的简介", .Cover = "gva1.jpg", .Language = "xa", .Path = a + "/films/Secret/secret.mp4",
       .Success = true, .Genres = {{.Name = "甲类"}}, .GenreStr = "甲类",
       .ReleaseDate = date("1991-06-01 00:00:00+00:00")},
      {.ID = 2, .GV = "gva2", .MediaID = 2, .TmdbID = 102, .Type = "tv", .Title = "甲 Hidden Show",
       .Language = "xa", .Path = a + "/shows/Hidden Show", .Success = true, .Genres = {{.Name = "甲类"}},
       .GenreStr = "甲类", .ReleaseDate = date("1992-06-01 00:00:00+00:00")},
      {.ID = 3, .ParentID = 2, .GV = "gva3", .MediaID = 2, .TmdbID = 102, .Type = "season", .Title = "甲 Hidden Show",
       .Path = a + "/shows/Hidden Show/Season 1", .SeasonName = "甲 第 1 季", .SeasonNumber = 1, .Success = true},
      {.ID = 4, .ParentID = 3, .GV = "gva4", .MediaID = 2, .TmdbID = 102, .Type = "episode", .Title = "甲 Hidden Show",
       .Path = a + "/shows/Hidden Show/Season 1/e1.mp4", .EpisodeName = "甲 第一集", .EpisodeNumber = 1,
       .Success = true},
      {.ID = 5, .GV = "gvb1", .MediaID = 5, .TmdbID = 201, .CollectionID = 900, .Type = "movie", .Title = "Mine",
       .Language = "xb", .Path = b + "/films/Mine/mine.mp4", .Success = true, .Genres = {{.Name = "乙类"}},
       .GenreStr = "乙类", .ReleaseDate = date("2002-06-01 00:00:00+00:00")},
      {.ID = 6, .GV = "gvb2", .MediaID = 6, .TmdbID = 202, .Type = "tv", .Title = "Own Show", .Language = "xb",
       .Path = b + "/shows/Own Show", .Success = true},
      {.ID = 7, .GV = "gvc", .MediaID = 1, .TmdbID = 900, .Type = "collection", .Title = "共同合集",
       .Success = true},
  };
  check(mq.Product.Create(ps));
}

json::value parse(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) throw std::runtime_error("not JSON: " + body);
  return v;
}

std::string ok(std::string_view data) { return "{\"success\":true,\"data\":" + std::string(data) + "}"; }

class CrossUser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new World;
    make_tree(*world);
    testsupport::ServerOptions opts;
    opts.env["TZ"] = "UTC";
    opts.prepare = [](const testsupport::TempDir& dir) { write_rows(dir.join("store"), *world); };
    world->server = std::make_unique<ServerProcess>(opts);
    World& w = *world;
    w.port = w.server->port();
    w.admin = login(w.port, "admin", w.server->password());
    ASSERT_EQ(create_user(w.port, w.admin, "alice", "alice-pass-1"), kOk);
    ASSERT_EQ(create_user(w.port, w.admin, "bobby", "bobby-pass-1"), kOk);
    w.a = login(w.port, "alice", "alice-pass-1");
    w.b = login(w.port, "bobby", "bobby-pass-1");
    ASSERT_FALSE(w.a.empty() || w.b.empty());
    const std::string a = sql(*w.server, "SELECT id FROM j_user WHERE name='alice'");
    const std::string b = sql(*w.server, "SELECT id FROM j_user WHERE name='bobby'");
    set_links(w.port, w.admin, std::stoll(a), {1, 2, 3, 4});
    set_links(w.port, w.admin, std::stoll(b), {5, 6, 7, 8});
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }

  static HttpResponse get(const std::string& target, const std::string& token) {
    return call(world->port, "GET", target, token);
  }
  static HttpResponse post(const std::string& target, std::string_view body, const std::string& token) {
    return testsupport::http_request(world->port, "POST", target, {{"Cookie", "auth=" + token}}, body, 60'000);
  }

  // The marks of A's data found in an answer to B, "" when there are none.
  static std::string marks(const std::string& body) {
    std::string found;
    for (const std::string& m : {std::string("甲"), world->root("a"), std::string("Secret"), std::string("Hidden"),
                                 std::string("Private"), std::string("Diary"), std::string("gva")}) {
      if (body.find(m) != std::string::npos) found += "[" + m + "]";
    }
    return found;
  }
};

// The keys of a list of items, "null" for a null list.
std::string keys_of(const json::value& list) {
  if (list.is_null()) return "null";
  std::string out;
  for (const auto& it : list.as_array()) {
    out += (out.empty() ? "" : ",") + std::string(it.as_object().at("id").as_string());
  }
  return "[" + out + "]";
}

// What a search answered: the entry keys in order and the total, or the error text.
std::string searched(const std::string& body, const std::string& token) {
  HttpResponse r = call(world->port, "POST", "/api/search", token, body);
  json::object o = parse(r.body).as_object();
  if (!o.contains("success")) return "error: " + std::string(o.at("msg").as_string());
  const json::object& data = o.at("data").as_object();
  std::string out = keys_of(data.at("posts"));
  if (auto t = data.find("total"); t != data.end()) out += " total " + std::to_string(t->value().as_int64());
  return out;
}

TEST_F(CrossUser, SearchAndDetailListOnlyTheCallersEntries) {
  struct Row {
    std::string body, want_b;
  };
  const Row rows[] = {
      {"{}", "[gvb2,gvb1] total 2"},
      {R"({"type":"movie"})", "[gvb1] total 1"},
      {R"({"type":"tv"})", "[gvb2] total 1"},
      {R"({"type":"season"})", "[]"},
      {R"({"type":"episode"})", "[]"},
      // The collection's entry lies in A's library: a search never lists it to B.
      {R"({"type":"collection"})", "[]"},
      {R"({"genres":["甲类"]})", "[]"},
      {R"({"genres":["甲类","乙类"]})", "[gvb1] total 1"},
      {R"({"language":"xa"})", "[]"},
      {R"({"date":"1991"})", "[]"},
      {R"({"keyword":"Secret"})", "[]"},
      {R"({"mediaId":5})", "[gvb1] total 1"},
      {R"({"mediaId":1})", "error: not found media"},
      {R"({"mediaId":2})", "error: not found media"},
      {R"({"mediaId":3})", "error: not found media"},
      {R"({"mediaId":4})", "error: not found media"},
      {R"({"mediaId":1,"type":"collection"})", "error: not found media"},
      {R"({"sort":"name","limit":-1})", "[gvb2,gvb1] total 2"},
  };
  for (const auto& r : rows) EXPECT_EQ(searched(r.body, world->b), r.want_b) << r.body;
  // The same catalogue as A sees it.
  EXPECT_EQ(searched("{}", world->a), "[gva2,gva1] total 2");
  EXPECT_EQ(searched(R"({"type":"collection"})", world->a), "[gvc] total 1");

  EXPECT_EQ(get("/api/search/filters", world->b).body,
            ok(R"({"dates":[{"name":"2002","value":"2002"}],"genres":[{"name":"乙类","value":"乙类"}],)"
               R"("languages":[{"name":"xb","value":"xb"}]})"));

  for (const char* gv : {"gva1", "gva2", "gva3", "gva4"}) {
    EXPECT_EQ(get(std::string("/api/search/") + gv, world->b).body, error_body("not found your media")) << gv;
  }
  // A collection is shown to everyone, its movies only where the caller may see them.
  json::object coll = parse(get("/api/search/gvc", world->b).body).as_object();
  ASSERT_TRUE(coll.contains("data")) << json::serialize(coll);
  EXPECT_EQ(keys_of(coll.at("data").at("collections")), "[gvb1]");
  json::object coll_a = parse(get("/api/search/gvc", world->a).body).as_object();
  EXPECT_EQ(keys_of(coll_a.at("data").at("collections")), "[gva1]");
  // B's own movie lists the shared collection and nothing of A's.
  json::object mine = parse(get("/api/search/gvb1", world->b).body).as_object();
  ASSERT_TRUE(mine.contains("data")) << json::serialize(mine);
  EXPECT_EQ(keys_of(mine.at("data").at("collections")), "[gvc]");
  EXPECT_TRUE(mine.at("data").at("subtitles").is_null());

  for (const std::string& body : {get("/api/search/filters", world->b).body, get("/api/search/gvc", world->b).body,
                                  get("/api/search/gvb1", world->b).body, get("/api/search/gvb2", world->b).body,
                                  call(world->port, "POST", "/api/search", world->b, R"({"limit":-1})").body}) {
    EXPECT_EQ(marks(body), "") << body;
  }
}

TEST_F(CrossUser, FoldersAndFilesOfAnotherUserAreRefused) {
  // B's library lists hold B's libraries alone.
  struct List {
    const char* route;
    std::string want;
  };
  const List lists[] = {
      {"/api/movies", R"({"items":[{"id":5,"movies":[{"path":"/5","title":"films"},{"path":"/5/Mine","title":"Mine"}],)"
                      R"("name":"乙的电影"}]})"},
      {"/api/tvs", R"({"items":[{"id":6,"name":"乙的剧集","tvs":[{"path":"/6/Own Show","title":"Own Show"}]}]})"},
      {"/api/musics", R"({"items":[{"id":7,"items":[{"name":"全部音乐"},{"name":"music","path":"/7"},)"
                      R"({"name":"Own Album","path":"/7/Own Album"}],"musics":null,"name":"乙的音乐"}]})"},
      {"/api/mangas", R"({"items":[{"id":8,"items":[{"cover":"/mediaserver/8/Own%20Manga/01/1.jpg",)"
                      R"("name":"Own Manga","path":"/8/Own Manga"}],"title":"乙的漫画"}]})"},
  };
  for (const auto& l : lists) EXPECT_EQ(get(l.route, world->b).body, ok(l.want)) << l.route;

  const std::string not_found = error_body("not found"), no_record = error_body("record not found");
  struct Row {
    std::string route, body, want;
  };
  const std::string a = world->root("a");
  const Row rows[] = {
      // A's libraries by their ids.
      {"/api/movie/1", R"({"path":"/1"})", no_record},
      {"/api/movie/1", R"({"path":"/1/Secret"})", no_record},
      {"/api/tv/2", R"({"path":"/2/Hidden Show"})", no_record},
      {"/api/manga/4", R"({"path":"/4/Diary"})", no_record},
      {"/api/manga/4/image", R"({"path":"/4/Diary/01"})", no_record},
      {"/api/music/3", "{}", no_record},
      {"/api/music/3", R"({"path":"/3/Private"})", no_record},
      // A's folders through B's own libraries: by their media paths, climbing out of B's
      // folder.
      {"/api/movie/5", R"({"path":"/1/Secret"})", not_found},
      {"/api/movie/5", R"({"path":"/5/../1/Secret"})", not_found},
      {"/api/movie/5", R"({"path":"/5/../../a/films/Secret"})", not_found},
      {"/api/movie/5", R"({"path":"x/1/Secret"})", not_found},
      // An absolute path is joined below B's folder, where nothing is.
      {"/api/movie/5", R"({"path":"/5/)" + a + R"(/films/Secret"})",
       ok(R"({"movies":null,"name":"Secret","subtitles":null,"title":"乙的电影"})")},
      {"/api/tv/6", R"({"path":"/2/Hidden Show"})", not_found},
      {"/api/tv/6", R"({"path":"/6/../../a/shows/Hidden Show"})", not_found},
      {"/api/manga/8", R"({"path":"/4/Diary"})", not_found},
      {"/api/manga/8/image", R"({"path":"/8/../../a/comics/Diary/01"})", not_found},
      {"/api/music/7", R"({"path":"/3/Private"})", not_found},
      {"/api/music/7", R"({"path":"/7/../../a/music/Private"})", not_found},
      // A library of A's under another type's route.
      {"/api/tv/1", R"({"path":"/1"})", no_record},
      {"/api/manga/3", R"({"path":"/3"})", no_record},
  };
  for (const auto& r : rows) {
    HttpResponse res = post(r.route, r.body, world->b);
    EXPECT_EQ(res.body, r.want) << r.route << " " << r.body;
  }
  // A sees the same folders.
  EXPECT_EQ(post("/api/manga/4/image", R"({"path":"/4/Diary/01"})", world->a).body,
            ok(R"(["/mediaserver/4/Diary/01/1.jpg"])"));

  struct File {
    std::string target;
    int status;
    std::string body;
  };
  const File files[] = {
      {"/mediaserver/1/Secret/secret.srt", 200, not_found},
      {"/mediaserver/1/Secret/secret.mp4", 200, not_found},
      {"/mediaserver/1/", 200, not_found},
      // Nothing tells A's folders and files from what is not there: no folder redirect, no
      // index redirect, no 404.
      {"/mediaserver/1/Secret", 200, not_found},
      {"/mediaserver/1/Secret/index.html", 200, not_found},
      {"/mediaserver/1/Secret/nothing.mp4", 200, not_found},
      {"/mediaserver/2/Hidden%20Show/Season%201/e1.mp4", 200, not_found},
      {"/mediaserver/3/Private/a-song.mp3", 200, not_found},
      {"/mediaserver/4/Diary/01/1.jpg", 200, not_found},
      {"/mediaserver/01/Secret/secret.srt", 200, not_found},
      {"/mediaserver/+1/Secret/secret.srt", 200, not_found},
      {"/mediaserver/5/../1/Secret/secret.srt", 400, "invalid URL path\n"},
      {"/mediaserver/5/../../a/films/Secret/secret.srt", 400, "invalid URL path\n"},
      {"/mediaserver/5/%2e%2e/%2e%2e/a/films/Secret/secret.srt", 400, "invalid URL path\n"},
      {"/mediaserver/5/%2E%2E%2F%2E%2E%2Fa%2Ffilms%2FSecret%2Fsecret.srt", 400, "invalid URL path\n"},
      {"/mediaserver/5/.%2e/.%2e/a/films/Secret/secret.srt", 400, "invalid URL path\n"},
      {"/mediaserver/5%2F..%2F1/Secret/secret.srt", 400, "invalid URL path\n"},
      {"/mediaserver/5/Mine/..\\..\\..\\a\\films\\Secret\\secret.srt", 400, "invalid URL path\n"},
      // Decoded once: a folder named "%2e%2e" inside B's library, which is not there.
      {"/mediaserver/5/%252e%252e/%252e%252e/a/films/Secret/secret.srt", 404, "404 page not found\n"},
      // An absolute path is joined below B's folder.
      {"/mediaserver/5/" + a + "/films/Secret/secret.srt", 404, "404 page not found\n"},
      {"/mediaserver/5//" + a + "/films/Secret/secret.srt", 404, "404 page not found\n"},
  };
  for (const auto& f : files) {
    HttpResponse res = testsupport::http_request(world->port, "GET", f.target, {{"Cookie", "auth=" + world->b}});
    EXPECT_EQ(res.status, f.status) << f.target;
    EXPECT_EQ(res.body, f.body) << f.target;
    // Also with the token in the query, as copied links carry it.
    HttpResponse by_query = call(world->port, "GET", f.target + "?token=" + world->b);
    EXPECT_EQ(by_query.status, f.status) << f.target;
    EXPECT_EQ(by_query.body, f.body) << f.target;
  }
  // The owners are served.
  EXPECT_EQ(get("/mediaserver/1/Secret/secret.srt", world->a).body,
            testsupport::read_file(world->files.join("a/films/Secret/secret.srt")));
  EXPECT_EQ(get("/mediaserver/5/Mine/mine.mp4", world->b).body, testsupport::read_file(testsupport::small_clip()));
}

TEST_F(CrossUser, TranscodingStartsOnlyOnTheCallersFiles) {
  const std::string sessions = world->server->dir().join("tmp/transcodes");
  auto folders = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(sessions)) ++n;
    return n;
  };
  const size_t before = folders();
  struct Row {
    std::string mediapath, want;
  };
  const Row rows[] = {
      {"/1/Secret/secret.mp4", error_body("not found ")},
      {"/1/Secret/nothing.mp4", error_body("not found ")},
      {"/1/Secret", error_body("not found ")},
      {"/2/Hidden Show/Season 1/e1.mp4", error_body("not found ")},
      {"/01/Secret/secret.mp4", error_body("not found ")},
      // Climbing out of B's library is the media store's refusal.
      {"/5/../1/Secret/secret.mp4", error_body("not found")},
      {"/5/../../a/films/Secret/secret.mp4", error_body("not found")},
      // An absolute path is joined below B's folder, where nothing is.
      {"/5/" + world->root("a") + "/films/Secret/secret.mp4", error_body("not found ")},
  };
  for (const auto& r : rows) {
    const std::string body = R"({"mediapath":")" + r.mediapath + R"("})";
    EXPECT_EQ(post("/api/transcodes-info", body, world->b).body, r.want) << r.mediapath;
    EXPECT_EQ(post("/api/transcodes", body, world->b).body, r.want) << r.mediapath;
  }
  EXPECT_EQ(folders(), before) << "a refused start made an output folder";
  // The same probe of B's own clip answers.
  EXPECT_TRUE(post("/api/transcodes-info", R"({"mediapath":"/5/Mine/mine.mp4"})", world->b)
                  .body.starts_with(R"({"success":true,"data":{"audioFormat":)"));

  // A session of A's: an ordinary user cannot list sessions, nor the folder they live in.
  HttpResponse started = post("/api/transcodes", R"({"mediapath":"/1/Secret/secret.mp4"})", world->a);
  const std::string uid = json_string(started.body, "uid");
  ASSERT_FALSE(uid.empty()) << started.body;
  EXPECT_EQ(get("/api/system/transcodes", world->admin).body, ok("[\"" + uid + "\"]"));
  // The system log names it too, in ffmpeg's command line (a development build writes that
  // log to standard error, and the route has no file to answer).
  HttpResponse log = get("/api/system/logs", world->admin);
  EXPECT_NE((log.status == 200 ? log.body : world->server->err()).find(uid), std::string::npos);
  for (const std::string& token : {world->a, world->b}) {
    for (const char* route :
         {"/api/system/transcodes", "/api/system/logs", "/api/system/events", "/api/system/tasks"}) {
      EXPECT_EQ(get(route, token).body, kNoRight) << route;
    }
    EXPECT_EQ(post("/api/file/basic/list/", R"({"filter":"dir","path":")" + sessions + R"("})", token).body, kNoRight);
    HttpResponse listing = get("/transcodes/", token);
    EXPECT_EQ(listing.status, 404);
    EXPECT_EQ(listing.body.find(uid), std::string::npos);
  }
  for (const char* target : {"/transcodes/%2e/index.m3u8", "/transcodes/..", "/transcodes/x/.."}) {
    EXPECT_EQ(get(target, world->b).body.find(uid), std::string::npos) << target;
  }
  // Knowing the uid is not enough: B is answered as if A's session did not exist.
  HttpResponse playlist = get("/transcodes/" + uid + "/index.m3u8", world->b);
  EXPECT_EQ(playlist.status, 404);
  EXPECT_EQ(marks(playlist.body), "");
  EXPECT_EQ(call(world->port, "DELETE", "/api/transcodes/" + uid, world->b).body, error_body("not found"));
  EXPECT_NE(get("/transcodes/" + uid + "/index.m3u8", world->a).body.find("#EXTM3U"), std::string::npos);
  EXPECT_EQ(call(world->port, "DELETE", "/api/transcodes/" + uid, world->a).body, kOk);
}

TEST_F(CrossUser, PlayListsOfAnotherUserAreUnreachable) {
  HttpResponse made = post("/api/music-list", R"({"name":"甲的歌单"})", world->a);
  const std::string list = std::to_string(parse(made.body).at("data").at("id").as_int64());
  ASSERT_EQ(post("/api/music-data/add", R"({"listId":)" + list + R"(,"path":"/3/Private/a-song.mp3"})", world->a).body,
            kOk);
  const std::string entry = sql(*world->server, "SELECT id FROM j_music_list_data WHERE music_id=" + list);
  const std::string a_id = sql(*world->server, "SELECT id FROM j_user WHERE name='alice'");
  auto a_view = [&] {
    return get("/api/music-list", world->a).body + "\n" + get("/api/music-list/" + list, world->a).body + "\n" +
           sql(*world->server, "SELECT * FROM j_music_list WHERE user_id=" + a_id) + "\n" +
           sql(*world->server, "SELECT * FROM j_music_list_data WHERE music_id=" + list);
  };
  const std::string before = a_view();

  HttpResponse own = post("/api/music-list", R"({"name":"甲的歌单"})", world->b);  // the same name is B's own
  ASSERT_TRUE(own.body.starts_with("{\"success\":true")) << own.body;
  const std::string mine = std::to_string(parse(own.body).at("data").at("id").as_int64());
  struct Step {
    const char* what;
    std::string method, target, body, want;
  };
  const Step steps[] = {
      {"read", "GET", "/api/music-list/" + list, "", error_body("record not found")},
      {"rename", "POST", "/api/music-list/" + list, R"({"name":"乙改的"})", kOk},
      {"add", "POST", "/api/music-data/add", R"({"listId":)" + list + R"(,"path":"/7/Own Album/b-song.mp3"})",
       error_body("not found ")},
      {"add A's own entry again", "POST", "/api/music-data/add",
       R"({"listId":)" + list + R"(,"path":"/3/Private/a-song.mp3"})", error_body("not found ")},
      {"remove an entry", "POST", "/api/music-data/del", R"({"dataId":)" + entry + "}", error_body("not found ")},
      {"delete", "DELETE", "/api/music-list/" + list, "", kOk},
      // Entries are stored as given: A's media path goes into B's own list...
      {"add A's path to B's list", "POST", "/api/music-data/add",
       R"({"listId":)" + mine + R"(,"path":"/3/Private/a-song.mp3"})", kOk},
  };
  for (const auto& s : steps) {
    HttpResponse r = call(world->port, s.method, s.target, world->b, s.body);
    EXPECT_EQ(r.body, s.want) << s.what;
  }
  // ...and reads back as its URL, which the file route refuses to B.
  const json::value lists = parse(get("/api/music-list", world->b).body);
  ASSERT_EQ(lists.at("data").at("items").as_array().size(), 1u);
  EXPECT_EQ(std::to_string(lists.at("data").at("items").at(0).at("id").as_int64()), mine);
  json::value info = parse(get("/api/music-list/" + mine, world->b).body);
  const auto& items = info.at("data").at("list").as_array();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("url").as_string(), "/mediaserver/3/Private/a-song.mp3");
  EXPECT_EQ(get("/mediaserver/3/Private/a-song.mp3", world->b).body, error_body("not found"));
  EXPECT_EQ(a_view(), before);
  EXPECT_EQ(get("/mediaserver/3/Private/a-song.mp3", world->a).body,
            testsupport::read_file(world->files.join("a/music/Private/a-song.mp3")));
}

}  // namespace
