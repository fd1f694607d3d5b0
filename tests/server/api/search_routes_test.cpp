// The catalogue routes against the real executable, over a catalogue written into
// products.db before the start: libraries the user may see and may not, every kind of
// entry, awkward titles and dates, subtitles beside a movie and a cover file.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <set>

#include "data/catalogue_db/catalogue_db.hpp"
#include "data/library_db/library_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/json/escape.hpp"
#include "lib/json/json.hpp"
#include "models/search.hpp"
#include "pkgs/file/file.hpp"
#include "server/router/fixture.hpp"

using namespace httptest;
using testsupport::HttpResponse;
using testsupport::ServerProcess;
namespace json = boost::json;
namespace md = data::catalogue_db;

namespace {

// Library ids: 1 movie and 2 tv (the user's), 3 movie (nobody's), 4 music (the user's).
struct Catalogue {
  // Holds the library folders and the subtitle and video files. write_catalogue builds every
  // stored library path and product path from this folder, so the server finds the files the tests
  // expect.
  testsupport::TempDir files;
  // Owned by world, so deleting world in TearDownTestSuite destroys the server process.
  std::unique_ptr<ServerProcess> server;
  // Session tokens returned by login and passed as the token of each call. user belongs to the
  // viewer account, which is linked to libraries 1, 2 and 4. admin is linked to none.
  std::string admin, user;
  int port = 0;
  // The library roots. The product paths below are built from the same helpers, so each stored
  // path lies under its library's root, and mediapath and playUrl can be derived from it.
  std::string films() const { return files.join("films"); }
  std::string shows() const { return files.join("shows"); }
};

// Shared by every test of the suite. It is set in SetUpTestSuite and deleted in TearDownTestSuite.
// searched, get and detail read it, so they only work while the suite is set up.
Catalogue* world = nullptr;

// Turns a failed status into an exception carrying its message. A broken setup then stops the
// prepare step instead of starting the server over a half-written catalogue.
void check(const lib::Status& st) {
  if (!st) throw std::runtime_error(st.error().msg);
}

std::optional<md::DateTime> date(const char* text) { return md::DateTime::Parse(text); }

// Runs from opts.prepare with the server's own folder. It writes the library table and the product
// table into store/db. Library 3 is linked to nobody and library 4 is a music library, so both
// visibility and library type can be checked.
void write_catalogue(const std::string& store, const Catalogue& w) {
  check(pkgs::file::MkdirAll(store + "/db"));
  auto db = data::library_db::NewORM(store + "/db", false);
  if (!db) throw std::runtime_error(db.error().msg);
  auto q = gen::library_query::Use(*db);
  // The ids are fixed because set_links later links the viewer to 1, 2 and 4 by number.
  const data::library_db::Media libs[] = {
      {.ID = 1, .Name = "Films", .Type = "movie", .Path = w.films()},
      {.ID = 2, .Name = "Shows", .Type = "tv", .Path = w.shows()},
      {.ID = 3, .Name = "Hidden", .Type = "movie", .Path = w.files.join("hidden")},
      {.ID = 4, .Name = "Music", .Type = "music", .Path = w.files.join("music")},
  };
  // One Create call per library. check throws on the first failure.
  for (auto m : libs) check(q.Media.Create(m));

  // The catalogue goes into the same db folder as the libraries.
  auto mdb = md::NewORM(store + "/db", false);
  if (!mdb) throw std::runtime_error(mdb.error().msg);
  auto mq = gen::catalogue_query::Use(*mdb);
  const std::string films = w.films(), shows = w.shows();
  // The entries are chosen for edge cases. Entries 1 and 2 differ only in title case. Entry 3 is a
  // show whose folder is named like a video. Entries 4 and 5 are its seasons, and 6 and 7 are
  // episodes of season 4. Collection 8 has TmdbID 10, matching CollectionID 10 of movies 1 and 9.
  // Entry 9 lies in the hidden library and 10 in the music library. Entry 11 has no title and a
  // path outside its library. Entry 12 carries LIKE wildcards, a non-ASCII letter and a late-2018
  // date.
  std::vector<md::Product> ps = {
      {.ID = 1, .GV = "gv1", .MediaID = 1, .TmdbID = 501, .CollectionID = 10, .Type = "movie", .Title = "Alpha",
       .Overview = "第一行\n<b>第二行</b>", .Cover = "gv1.jpg", .Language = "en", .VoteAverage = 7.3f,
       .Path = films + "/Alpha/Alpha.webm", .Success = true, .Genres = {{.Name = "Drama"}, {.Name = "Crime"}},
       .GenreStr = "Drama,Crime", .ReleaseDate = date("2019-12-31 00:00:00+08:00")},
      {.ID = 2, .GV = "gv2", .MediaID = 1, .Type = "movie", .Title = "alpha", .Cover = "gv2.jpg",
       .Path = films + "/alpha.mkv", .Genres = {{.Name = "Drama"}}, .GenreStr = "Drama",
       .ReleaseDate = date("2020-01-01 00:00:00+08:00")},
      {.ID = 3, .GV = "gv3", .MediaID = 2, .Type = "tv", .Title = "Zulu", .Path = shows + "/Zulu.mkv",
       .SeasonCount = 2, .Success = true, .Genres = {{.Name = " Crime"}}, .GenreStr = " Crime"},
      {.ID = 4, .ParentID = 3, .GV = "gv4", .MediaID = 2, .Type = "season", .Title = "Zulu",
       .Path = shows + "/Zulu.mkv/Season 1", .SeasonName = "第 1 季", .SeasonNumber = 1, .Success = true},
      {.ID = 5, .ParentID = 3, .GV = "gv5", .MediaID = 2, .Type = "season", .Title = "Zulu",
       .Path = shows + "/Zulu.mkv/Season 2", .SeasonName = "第 2 季", .SeasonNumber = 2, .Success = true},
      {.ID = 6, .ParentID = 4, .GV = "gv6", .MediaID = 2, .Type = "episode", .Title = "Zulu",
       .Path = shows + "/Zulu.mkv/Season 1/E02.mkv", .SeasonNumber = 0, .EpisodeName = "第二集", .EpisodeNumber = 2,
       .Success = true},
      {.ID = 7, .ParentID = 4, .GV = "gv7", .MediaID = 2, .Type = "episode", .Title = "Zulu",
       .Path = shows + "/Zulu.mkv/Season 1/E01.mkv", .EpisodeName = "第一集", .EpisodeNumber = 1, .Success = true},
      {.ID = 8, .GV = "gv8", .MediaID = 1, .TmdbID = 10, .Type = "collection", .Title = "Alpha 合集",
       .Success = true},
      {.ID = 9, .GV = "gv9", .MediaID = 3, .CollectionID = 10, .Type = "movie", .Title = "Hidden",
       .Path = w.files.join("hidden/h.mkv"), .Success = true},
      {.ID = 10, .GV = "gv10", .MediaID = 4, .Type = "movie", .Title = "Song", .Path = w.files.join("music/s.mkv"),
       .Success = true, .Genres = {{.Name = "Music"}}, .ReleaseDate = date("1999-05-05 00:00:00+00:00")},
      {.ID = 11, .GV = "gv11", .MediaID = 1, .Type = "movie", .Path = w.files.join("elsewhere/x.mkv"),
       .Adult = true, .Success = true},
      {.ID = 12, .GV = "gv12", .MediaID = 1, .Type = "movie", .Title = "Émile 100%_x", .Path = films + "/e.mkv",
       .Success = true, .ReleaseDate = date("2018-12-31 23:59:59.5-05:00")},
  };
  // All products are written in one Create call.
  check(mq.Product.Create(ps));
}

// Throws with the raw body in the message, so a failing test shows what the server answered.
json::value parse(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) throw std::runtime_error("not JSON: " + body);
  return v;
}

// Keys in the object's stored order. The tests compare this against the order the server wrote
// them.
std::vector<std::string> keys(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o) out.emplace_back(k);
  return out;
}

// Returns "" for a missing or non-string value, so checks compare instead of throwing.
std::string text(const json::object& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_string() ? std::string(it->value().as_string()) : "";
}

// The ids (GV "gv<n>" as n) of a list of items; "null" for a null list.
std::string ids(const json::value& list, bool as_set = false) {
  // Keeps a null list ("null") apart from an empty one ("[]").
  if (list.is_null()) return "null";
  std::vector<std::string> out;
  // substr(2) drops the "gv" prefix, so "gv12" becomes "12".
  for (const auto& it : list.as_array()) out.push_back(text(it.as_object(), "id").substr(2));
  // Sorting is by text, so "10" would come before "4". It is only used where the answer's order is
  // not under test.
  if (as_set) std::sort(out.begin(), out.end());
  std::string s;
  // Joins with commas: items gv5 and gv4 give "[5,4]".
  for (const auto& i : out) s += (s.empty() ? "" : ",") + i;
  return "[" + s + "]";
}

// What a search answered: the ids in order and the total, or the error text.
std::string searched(const std::string& body, const std::string& token) {
  HttpResponse r = call(world->port, "POST", "/api/search", token, body);
  json::object o = parse(r.body).as_object();
  // An answer without a "success" key counts as an error, returned as "error: " plus msg. One
  // string then holds either outcome.
  if (!o.contains("success")) return "error: " + text(o, "msg");
  const json::object& data = o.at("data").as_object();
  std::string out = ids(data.at("posts"));
  // The total is appended only when the answer has one. For example, "[]" (no total) and "[] total
  // 5" are different results.
  if (auto t = data.find("total"); t != data.end()) out += " total " + std::to_string(t->value().as_int64());
  return out;
}

// Runs the same body through the in-process request decoder. Rows for unreadable bodies therefore
// expect the decoder's own message, not a hard-coded text.
std::string reader_error(std::string_view body) {
  models::RequestSearch r;
  auto st = lib::json::decode_body(body, r);
  return st ? "(it decodes)" : "error: " + st.error().msg;
}

class SearchRoutes : public ::testing::Test {
 protected:
  // The files are written before the server starts, because the subtitle listing and the file
  // routes read them. The viewer is created through the API, then linked to libraries 1, 2 and 4.
  static void SetUpTestSuite() {
    world = new Catalogue;
    Catalogue& w = *world;
    // 300 bytes, so that a Range request for bytes 0-9 gets a partial answer.
    w.files.write("films/Alpha/Alpha.webm", std::string(300, 'v'));
    // ._Alpha.srt and notes.txt are a dot-underscore subtitle and a non-subtitle file. The detail
    // test expects the first to be listed and the second to be left out.
    for (const char* f : {"Alpha.srt", "Alpha.en.ass", "._Alpha.srt", "notes.txt"}) {
      w.files.write(std::string("films/Alpha/") + f, "1\n00:00:00,000 --> 00:00:01,000\n字幕\n");
    }
    // A folder named like a video file, which makes show 3's path a folder.
    w.files.mkdir("shows/Zulu.mkv/Season 1");
    testsupport::ServerOptions opts;
    // With the server in UTC, entry 1, stored at midnight UTC+8, shows the previous day in
    // ItemsInTheirKeyOrder.
    opts.env["TZ"] = "UTC";
    opts.prepare = [](const testsupport::TempDir& dir) {
      write_catalogue(dir.join("store"), *world);
      // Only gv1 gets a cover file (1000 bytes, for the range checks). gv2's cover therefore
      // answers 404.
      dir.write("tmp/cover/gv1.jpg", std::string(1000, 'c'));
    };
    w.server = std::make_unique<ServerProcess>(opts);
    w.port = w.server->port();
    w.admin = login(w.port, "admin", w.server->password());
    ASSERT_EQ(create_user(w.port, w.admin, "viewer", "viewer-pass-1"), kOk);
    w.user = login(w.port, "viewer", "viewer-pass-1");
    // The new user's id is read from the server's database, because create_user is only checked
    // against kOk.
    std::string id = sql(*w.server, "SELECT id FROM j_user WHERE name='viewer'");
    // The admin is linked to nothing, which is why admin searches and filters come back empty.
    set_links(w.port, w.admin, std::stoll(id), {1, 2, 4});
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }

  // A GET without a body. Extra headers such as Range or If-Modified-Since pass through h.
  static HttpResponse get(const std::string& target, const std::string& token, Headers h = {}) {
    return call(world->port, "GET", target, token, {}, std::move(h));
  }
  static json::object detail(const std::string& gv, const std::string& token) {
    return parse(get("/api/search/" + gv, token).body).as_object();
  }
};

TEST_F(SearchRoutes, FiltersSortsAndPages) {
  struct Row {
    std::string body;
    std::string want;
  };
  // Only movies and shows of libraries 1 and 2, newest id first. Seasons, episodes and collection
  // 8 are left out when no type is given.
  const std::string all = "[12,11,3,2,1] total 5";
  // These rows fix several rules. A key written as "TYPE" is still read, but the value "Movie" is
  // refused. The type is checked before the date, and the date before mediaId. limit 0 gives an
  // empty page with the total, and a negative limit means no limit. A negative offset counts as 0.
  // Name order is by bytes, descending: É (0xC3) > alpha > Zulu > Alpha, then the empty title.
  // Undated entries sort last by release date. Keywords fold ASCII case only and match % and _
  // literally.
  const Row rows[] = {
      {"{}", all},  // movies and shows of libraries 1 and 2, newest id first
      {"", reader_error("")},
      {R"({"date":2019})", reader_error(R"({"date":2019})")},
      {R"({"TYPE":"season"})", "[5,4] total 2"},
      {R"({"type":"Movie"})", "error: not found type"},
      {R"({"type":"Movie","date":"19"})", "error: not found type"},
      {R"({"type":"collection"})", "[8] total 1"},
      {R"({"type":"episode","limit":1})", "[7] total 2"},
      {R"({"genres":["Drama","Crime"]})", "[2,1] total 2"},
      {R"({"genres":[" Crime"]})", "[3] total 1"},
      {R"({"genres":["Music"]})", "[]"},  // only in a music library
      {R"({"genres":[]})", all},
      {R"({"date":"2019"})", "[1] total 1"},
      {R"({"date":" 2019 "})", "[1] total 1"},
      {R"({"date":"2018"})", "[12] total 1"},
      {R"({"date":"2020"})", "[2] total 1"},
      {R"({"date":"19"})", R"(error: parsing time "19" as "2006": cannot parse "19" as "2006")"},
      {R"({"date":""})", R"(error: parsing time "" as "2006": cannot parse "" as "2006")"},
      {R"({"date":"20191"})", R"(error: parsing time "20191": extra text: "1")"},
      {R"({"date":"19","mediaId":99})", R"(error: parsing time "19" as "2006": cannot parse "19" as "2006")"},
      {R"({"mediaId":3})", "error: not found media"},
      {R"({"mediaId":99})", "error: not found media"},
      {R"({"mediaId":4})", "error: not found media"},  // visible, but music
      {R"({"mediaId":0})", all},
      {R"({"mediaId":-1})", all},
      {R"({"mediaId":2})", "[3] total 1"},
      {R"({"limit":0})", "[] total 5"},
      {R"({"limit":-1})", all},
      {R"({"limit":2})", "[12,11] total 5"},
      {R"({"offset":1,"limit":100})", "[11,3,2,1] total 5"},
      {R"({"offset":-5,"limit":100})", all},
      {R"({"offset":-5,"limit":3})", "[12,11,3] total 5"},
      {R"({"offset":9223372036854775807,"limit":9223372036854775807})", "[] total 5"},
      {R"({"sort":"name"})", "[12,2,3,1,11] total 5"},  // bytes, descending; no title last
      {R"({"sort":"releaseDate"})", "[2,1,12,11,3] total 5"},
      {R"({"sort":"voteAverage","limit":1})", "[1] total 5"},
      {R"({"sort":"NAME"})", all},
      {R"({"language":" en "})", "[1] total 1"},
      {R"({"language":""})", "[12,11,3,2] total 4"},
      {R"({"success":false})", "[2] total 1"},
      {R"({"adult":true})", "[11] total 1"},
      {R"({"keyword":"ALPHA"})", "[2,1] total 2"},
      {R"({"keyword":"100%"})", "[12] total 1"},
      {R"({"keyword":"_"})", "[12] total 1"},
      {R"({"keyword":"%"})", "[12] total 1"},
      {R"({"keyword":"'\"\\"})", "[]"},
      {R"({"keyword":"  "})", all},
      {R"({"keyword":"émile"})", "[]"},
  };
  // Each failure prints the request body that caused it.
  for (const auto& r : rows) EXPECT_EQ(searched(r.body, world->user), r.want) << r.body;
  // No movie or TV library assigned: no administrator exception.
  EXPECT_EQ(call(world->port, "POST", "/api/search", world->admin, "{}").body, R"({"success":true,"data":{"posts":[]}})");
}

// The whole raw body is compared, so key order, escaping and float output all count. Only entry 1
// has "Crime" exactly, because show 3 stores " Crime".
TEST_F(SearchRoutes, ItemsInTheirKeyOrder) {
  HttpResponse r = call(world->port, "POST", "/api/search", world->user, R"({"genres":["Crime"]})");
  const std::string films = world->films();
  // TZ=UTC: stored at 00:00 of UTC+8, shown as the day before.
  EXPECT_EQ(r.body, R"({"success":true,"data":{"posts":[{"cover":"gv1.jpg","date":"2019-12-30",)"
                    R"("genreStr":"Drama,Crime","genres":null,"id":"gv1","mediaId":1,)"
                    R"("mediapath":"/1/Alpha/Alpha.webm","overview":"第一行\n\u003cb\u003e第二行\u003c/b\u003e",)"
                    R"("path":")" + films + R"(/Alpha/Alpha.webm","playUrl":"/mediaserver/1/Alpha/Alpha.webm",)"
                    R"("tags":null,"title":"Alpha","type":"movie","voteAverage":7.300000190734863}],"total":1}})");
}

TEST_F(SearchRoutes, DetailListsItsRelatedEntriesByType) {
  json::object movie = detail("gv1", world->user);
  ASSERT_TRUE(movie.contains("data")) << json::serialize(movie);
  const json::object& d = movie.at("data").as_object();
  // The six related lists come back with their keys in alphabetical order.
  EXPECT_EQ(keys(d), (std::vector<std::string>{"collections", "episodes", "parents", "posts", "seasons", "subtitles"}));
  const json::object& post = d.at("posts").as_object();
  // dirPath is added last, and it is the folder of the product's path.
  EXPECT_EQ(keys(post).back(), "dirPath");
  EXPECT_EQ(text(post, "dirPath"), world->films() + "/Alpha");
  EXPECT_EQ(text(post, "playUrl"), "/mediaserver/1/Alpha/Alpha.webm");
  // Collection 8 is found through its TmdbID 10, which matches movie 1's CollectionID.
  EXPECT_EQ(ids(d.at("collections")), "[8]");
  EXPECT_TRUE(d.at("episodes").is_null() && d.at("parents").is_null() && d.at("seasons").is_null());
  // Subtitles are sorted by file name: "._Alpha.srt" < "Alpha.en.ass" < "Alpha.srt". Each name is
  // the file name without its last extension. notes.txt is not listed.
  EXPECT_EQ(json::serialize(d.at("subtitles")),
            R"([{"name":"._Alpha","url":"/mediaserver/1/Alpha/._Alpha.srt"},)"
            R"({"name":"Alpha.en","url":"/mediaserver/1/Alpha/Alpha.en.ass"},)"
            R"({"name":"Alpha","url":"/mediaserver/1/Alpha/Alpha.srt"}])");
  // The subtitles come as answered from the file route.
  HttpResponse sub = get("/mediaserver/1/Alpha/Alpha.srt", world->user);
  // The subtitle URL given in the detail answer is served by the file route.
  EXPECT_EQ(sub.status, 200);
  EXPECT_NE(sub.body.find("字幕"), std::string::npos);
  // The play URL honours a byte range and answers 206.
  HttpResponse play = get("/mediaserver/1/Alpha/Alpha.webm", world->user, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(play.status, 206);

  struct Row {
    std::string gv;
    std::string collections, episodes, parents, seasons, subtitles;
    bool play;
  };
  // gv4 lists its own episodes and its parent show. gv6's episodes are its season's episodes, and
  // its seasons list holds only that season. gv11's path is outside library 1, so it has no play
  // URL.
  const Row rows[] = {
      {"gv3", "null", "null", "null", "[4,5]", "null", false},  // a show named like a video plays nothing
      {"gv4", "null", "[6,7]", "[3]", "[4,5]", "null", false},  // a season lists itself too
      {"gv6", "null", "[6,7]", "null", "[4]", "null", true},    // so does an episode
      {"gv11", "null", "null", "null", "null", "null", false},  // outside its library
  };
  for (const auto& r : rows) {
    json::object o = detail(r.gv, world->user);
    ASSERT_TRUE(o.contains("data")) << r.gv << " " << json::serialize(o);
    const json::object& x = o.at("data").as_object();
    // Compared as sets, because only membership is under test here.
    EXPECT_EQ(ids(x.at("collections"), true), r.collections) << r.gv;
    EXPECT_EQ(ids(x.at("episodes"), true), r.episodes) << r.gv;
    EXPECT_EQ(ids(x.at("parents"), true), r.parents) << r.gv;
    EXPECT_EQ(ids(x.at("seasons"), true), r.seasons) << r.gv;
    EXPECT_EQ(x.at("subtitles").is_null() ? "null" : "a list", r.subtitles) << r.gv;
    EXPECT_EQ(x.at("posts").as_object().contains("playUrl"), r.play) << r.gv;
  }
  // With its path outside the library's root, gv11 gets no mediapath either.
  EXPECT_FALSE(detail("gv11", world->user).at("data").as_object().at("posts").as_object().contains("mediapath"));

  // A collection is open to everyone; its movies only where they are visible.
  json::object coll = detail("gv8", world->user).at("data").as_object();
  EXPECT_EQ(ids(coll.at("collections")), "[1]");
  EXPECT_EQ(text(coll.at("posts").as_object(), "dirPath"), ".");
  EXPECT_FALSE(coll.at("posts").as_object().contains("path"));
  // The admin, with no linked library, still opens the collection, but its movie list is null.
  json::object as_admin = detail("gv8", world->admin).at("data").as_object();
  EXPECT_TRUE(as_admin.at("collections").is_null());
  EXPECT_EQ(text(as_admin.at("posts").as_object(), "title"), "Alpha 合集");

  // An unlinked library, a music library, and an admin without links all get the same refusal.
  EXPECT_EQ(get("/api/search/gv9", world->user).body, error_body("not found your media"));
  EXPECT_EQ(get("/api/search/gv10", world->user).body, error_body("not found your media"));  // a music library
  EXPECT_EQ(get("/api/search/gv1", world->admin).body, error_body("not found your media"));
  // An unknown GV and a quote-laden one both get the plain not-found answer.
  EXPECT_EQ(get("/api/search/nope", world->user).body, error_body("record not found"));
  EXPECT_EQ(get("/api/search/%27%20OR%201%3D1", world->user).body, error_body("record not found"));
}

TEST_F(SearchRoutes, FiltersOfEveryVisibleLibrary) {
  // Unlike search, the filters span every visible library, music included: 1999 and Music come
  // from entry 10. " Crime" is listed once, as Crime. Year 2018 comes from entry 12's stored text.
  HttpResponse r = get("/api/search/filters", world->user);
  EXPECT_EQ(r.body, R"({"success":true,"data":{"dates":[{"name":"2020","value":"2020"},{"name":"2019","value":"2019"},)"
                    R"({"name":"2018","value":"2018"},{"name":"1999","value":"1999"}],)"
                    R"("genres":[{"name":"Crime","value":"Crime"},{"name":"Drama","value":"Drama"},)"
                    R"({"name":"Music","value":"Music"}],"languages":[{"name":"en","value":"en"}]}})");
  // With no linked library the lists are empty arrays, not null.
  EXPECT_EQ(get("/api/search/filters", world->admin).body,
            R"({"success":true,"data":{"dates":[],"genres":[],"languages":[]}})");
}

TEST_F(SearchRoutes, CoversAreFilesOfTheCoverFolder) {
  // Covers are served from tmp/cover under the server's folder, with a content type, byte ranges
  // and Last-Modified.
  HttpResponse whole = get("/coverserver/gv1.jpg", world->user);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(whole.body.size(), 1000u);
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  HttpResponse part = get("/coverserver/gv1.jpg", world->user, {{"Range", "bytes=0-99"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/1000");
  // Sending back the earlier Last-Modified as If-Modified-Since gives 304 Not Modified.
  EXPECT_EQ(get("/coverserver/gv1.jpg", world->user, {{"If-Modified-Since", whole.header("Last-Modified")}}).status,
            304);
  // A token in the query serves an <img> link as well as the cookie.
  EXPECT_EQ(call(world->port, "GET", "/coverserver/gv1.jpg?token=" + world->user, "").status, 200);

  struct Row {
    std::string target;
    int status;
    std::string body;
  };
  // A missing file answers 404. Dot-dot, encoded dot-dot and an encoded NUL are refused with 400.
  // Encoded slashes and the bare folder answer 404, and their bodies have no trailing newline.
  const Row rows[] = {
      {"/coverserver/gv2.jpg", 404, "404 page not found\n"},
      {"/coverserver/..", 400, "invalid URL path\n"},
      {"/coverserver/%2e%2e", 400, "invalid URL path\n"},
      {"/coverserver/a%00.jpg", 400, "invalid URL path\n"},
      {"/coverserver/..%2F..%2Fdb%2Fdb.db", 404, "404 page not found"},
      {"/coverserver/", 404, "404 page not found"},
  };
  for (const auto& r : rows) {
    HttpResponse res = get(r.target, world->user);
    EXPECT_EQ(res.status, r.status) << r.target;
    EXPECT_EQ(res.body, r.body) << r.target;
  }
  // A trailing slash redirects to the name without it.
  EXPECT_EQ(get("/coverserver/gv1.jpg/", world->user).header("Location"), "/coverserver/gv1.jpg");
  // Without a token in the header or the query, the answer is 401 with the login text.
  HttpResponse anonymous = get("/coverserver/gv1.jpg", "");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, kLoginFirst);
  // HEAD is not answered like GET: it returns 404.
  EXPECT_EQ(call(world->port, "HEAD", "/coverserver/gv1.jpg", world->user).status, 404);
}

// Each route refuses a request without a session in the same way.
TEST_F(SearchRoutes, EveryRouteNeedsASession) {
  EXPECT_EQ(call(world->port, "POST", "/api/search", "", "{}").body, kLoginFirst);
  EXPECT_EQ(get("/api/search/gv1", "").body, kLoginFirst);
  EXPECT_EQ(get("/api/search/filters", "").body, kLoginFirst);
}

}  // namespace
