// The rules of the catalogue search in-process: the year reader, the keyword pattern, the
// result items, and the search query over a generated catalogue of a few hundred entries,
// checked against a plain filter-and-sort of the same entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "data/catalogue_db/catalogue_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "lib/json/json.hpp"
#include "lib/text/utf8.hpp"
#include "server/api/search.hpp"
#include "support/support.hpp"
#include "support/syslog_capture.hpp"

namespace api = server::api;
namespace md = data::catalogue_db;
namespace mq = gen::catalogue_query;
using lib::text::DateTime;

namespace {

// Sets TZ for one scope and puts the old value back.
class ScopedZone {
 public:
  // Records whether TZ was set at all, so the destructor can unset it instead of leaving an empty
  // value. tzset makes the C library reread the zone at once.
  explicit ScopedZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    // The third argument 1 overwrites any existing value.
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the old zone and calls tzset again, so later tests convert dates as before.
  ~ScopedZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::optional<DateTime> stored(const char* text) { return DateTime::Parse(text); }

// Folds both outcomes into one string, "year N" or the error message, so each row has a single
// expected column.
std::string year_error(std::string_view v) {
  auto r = api::ParseSearchYear(v);
  return r ? "year " + std::to_string(*r) : r.error().msg;
}

}  // namespace

// The error texts follow Go's time.Parse wording for the layout "2006". "0000" reads as year 0.
// Full-width digits are refused, with their bytes shown as \x escapes. More than four digits are
// reported as extra text.
TEST(SearchYear, ReadsFourDigitsWithGoTexts) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"2019", "year 2019"},
      {"0000", "year 0"},
      {"9999", "year 9999"},
      {"19", R"(parsing time "19" as "2006": cannot parse "19" as "2006")"},
      {"", R"(parsing time "" as "2006": cannot parse "" as "2006")"},
      {"abcd", R"(parsing time "abcd" as "2006": cannot parse "abcd" as "2006")"},
      {"-019", R"(parsing time "-019" as "2006": cannot parse "-019" as "2006")"},
      {"+2019", R"(parsing time "+2019" as "2006": cannot parse "+2019" as "2006")"},
      {"２０１９", R"(parsing time "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x91\xef\xbc\x99" as "2006": )"
                   R"(cannot parse "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x91\xef\xbc\x99" as "2006")"},
      // A digit first, but not four of them: the text after the first four bytes is named.
      {"20x9", R"(parsing time "20x9" as "2006": cannot parse "" as "2006")"},
      {"201a", R"(parsing time "201a" as "2006": cannot parse "" as "2006")"},
      {"20x9x", R"(parsing time "20x9x" as "2006": cannot parse "x" as "2006")"},
      {"2 19", R"(parsing time "2 19" as "2006": cannot parse "" as "2006")"},
      {"20191", R"(parsing time "20191": extra text: "1")"},
      {"2019-01", R"(parsing time "2019-01": extra text: "-01")"},
      {"中文1", R"(parsing time "\xe4\xb8\xad\xe6\x96\x871" as "2006": cannot parse "\xe4\xb8\xad\xe6\x96\x871" as "2006")"},
      // Quotes and backslashes get a backslash, control bytes \xNN, DEL stays raw.
      {"2019\"\\", R"(parsing time "2019\"\\": extra text: "\"\\")"},
      {std::string("2019\t\x7f", 6), "parsing time \"2019\\x09\x7f\": extra text: \"\\x09\x7f\""},
  };
  // Each failure prints its input.
  for (const auto& r : rows) EXPECT_EQ(year_error(r.in), r.want) << r.in;
  // The handler trims first, with Unicode white space.
  EXPECT_EQ(year_error(lib::text::TrimSpace(" 2019\u3000")), "year 2019");
}

// %, _ and the escape character itself each get a backslash, and the text is wrapped in %. The
// empty keyword gives "%%", which matches every title.
TEST(SearchKeyword, PatternEscapesTheWildcardsAndItsEscape) {
  EXPECT_EQ(api::LikeContains("abc"), "%abc%");
  EXPECT_EQ(api::LikeContains(R"(50%_a\b)"), R"(%50\%\_a\\b%)");
  EXPECT_EQ(api::LikeContains(""), "%%");
}

namespace {

class Catalogue : public ::testing::Test {
 protected:
  // Opens a fresh catalogue in this test's folder and makes it the default for the generated
  // queries. Library 2's root ends in a slash, so the paths under it are derived from a root that
  // has one.
  void SetUp() override {
    auto opened = md::NewORM(dir.path(), false);
    ASSERT_TRUE(opened);
    mq::SetDefault(*opened);
    store = service::storage::NewMedia();
    store->Add({.ID = 1, .Name = "Films", .Type = "movie", .Path = "/media/films"});
    store->Add({.ID = 2, .Name = "Shows", .Type = "tv", .Path = "/media/shows/"});
  }
  // Clears the default, so no later test reaches this test's database.
  void TearDown() override { mq::SetDefault(nullptr); }

  // ps is taken by non-const reference. Generated reads p.ID afterwards on entries built without
  // an ID. The ASSERT only returns from this helper.
  void create(std::vector<md::Product>& ps) { ASSERT_TRUE(mq::ProductTable.Create(ps)); }

  // The titles a search finds, in order, or the error text.
  std::vector<std::string> titles(const models::RequestSearch& req, std::vector<int64_t> visible = {1, 2}) {
    auto q = api::BuildSearchQuery(req, visible);
    if (!q) return {"error: " + q.error().msg};
    auto rows = q->Find();
    if (!rows) return {"error: " + rows.error().msg};
    std::vector<std::string> out;
    for (const auto& p : *rows) out.push_back(p.Title);
    return out;
  }

  testsupport::TempDir dir;
  std::shared_ptr<service::storage::media> store;
};

// Sorting by name makes the expected order fixed: titles in descending bytes.
models::RequestSearch keyword(std::string k) {
  models::RequestSearch r;
  r.keyword = std::move(k);
  r.sort = "name";
  return r;
}

}  // namespace

// Each title gets its own GV (k1, k2, ...). "_" finds off_n but not offXn, because the wildcard is
// escaped. A backslash in the keyword also matches literally.
TEST_F(Catalogue, KeywordMatchesTitlesLiterallyAndFoldsOnlyASCII) {
  std::vector<md::Product> ps;
  int n = 0;
  for (const char* t : {R"(a\b)", "ab", "50%", "500", "%", "_", "off_n", "offXn", "Alpha", "alpha", "Émile", "émile",
                        "中文标题"}) {
    ps.push_back({.GV = "k" + std::to_string(++n), .MediaID = 1, .Type = "movie", .Title = t});
  }
  create(ps);
  struct Row {
    std::string keyword;
    std::vector<std::string> want;  // by title, descending bytes
  };
  const Row rows[] = {
      {R"(a\b)", {R"(a\b)"}},
      {"50%", {"50%"}},
      {"%", {"50%", "%"}},
      {"_", {"off_n", "_"}},
      {"off_n", {"off_n"}},
      {"ALPHA", {"alpha", "Alpha"}},
      {"émile", {"émile"}},  // SQLite folds ASCII letters only
      {"文标", {"中文标题"}},
      {" alpha\u3000", {"alpha", "Alpha"}},  // trimmed like the other texts
  };
  for (const auto& r : rows) EXPECT_EQ(titles(keyword(r.keyword)), r.want) << r.keyword;
  // White space only is no filter.
  EXPECT_EQ(titles(keyword(" \t")).size(), ps.size());
  // SQLite's own limit on patterns, passed on as the query's error.
  EXPECT_EQ(titles(keyword(std::string(50000, 'x'))), std::vector<std::string>{"error: LIKE or GLOB pattern too complex"});
}

// mediapath is "/" plus the library id plus the path under the library root. playUrl is the same
// path, URL-escaped (space becomes %20, # becomes %23), and is given only for movie and episode
// files named like videos. "/media/films2" shares text with the root "/media/films" but does not
// lie under it.
TEST_F(Catalogue, ItemsCarryMediaPathsAndPlayURLsOnlyWhereTheyFit) {
  struct Row {
    const char* what;
    md::Product p;
    const char* mediapath;
    const char* play;
  };
  const Row rows[] = {
      {"movie file", {.MediaID = 1, .Type = "movie", .Path = "/media/films/A/Clip 1 #1.mkv"}, "/1/A/Clip 1 #1.mkv",
       "/mediaserver/1/A/Clip%201%20%231.mkv"},
      {"movie folder", {.MediaID = 1, .Type = "movie", .Path = "/media/films/A"}, "/1/A", ""},
      {"episode", {.MediaID = 2, .Type = "episode", .Path = "/media/shows/S/1/e.mp4"}, "/2/S/1/e.mp4",
       "/mediaserver/2/S/1/e.mp4"},
      {"show named like a video", {.MediaID = 2, .Type = "tv", .Path = "/media/shows/S.mkv"}, "/2/S.mkv", ""},
      {"season named like a video", {.MediaID = 2, .Type = "season", .Path = "/media/shows/S/1.mkv"}, "/2/S/1.mkv",
       ""},
      {"collection named like a video", {.MediaID = 1, .Type = "collection", .Path = "/media/films/c.mkv"},
       "/1/c.mkv", ""},
      {"collection without path", {.MediaID = 1, .Type = "collection"}, "", ""},
      {"outside the library", {.MediaID = 1, .Type = "movie", .Path = "/media/films2/x.mkv"}, "", ""},
      {"unknown library", {.MediaID = 9, .Type = "movie", .Path = "/media/films/x.mkv"}, "", ""},
      {"relative path", {.MediaID = 1, .Type = "movie", .Path = "x.mkv"}, "", ""},
  };
  for (const auto& r : rows) {
    // store holds libraries 1 and 2 only, so MediaID 9 finds no root.
    auto it = api::ToSearchItem(r.p, *store);
    EXPECT_EQ(it.mediapath, r.mediapath) << r.what;
    EXPECT_EQ(it.playUrl, r.play) << r.what;
  }
}

// The stored instant is midnight UTC. Under EST5 (UTC−5) that is the evening of 30 December. Under
// CST-8 (POSIX sign inverted, so UTC+8) it is 08:00 on 31 December.
TEST_F(Catalogue, ItemDatesAreLocalAndTheVoteIsTheWidenedFloat) {
  md::Product p{.GV = "gv1", .MediaID = 1, .Type = "movie", .Title = "Alpha", .Cover = "gv1.jpg",
                .VoteAverage = 7.3f, .Path = "/media/films/Alpha/Alpha.webm", .EpisodeCount = 0,
                .GenreStr = "Drama,Crime", .ReleaseDate = stored("2019-12-31 00:00:00+00:00")};
  {
    ScopedZone z("EST5");
    EXPECT_EQ(api::ToSearchItem(p, *store).date, "2019-12-30");
  }
  {
    ScopedZone z("CST-8");
    auto it = api::ToSearchItem(p, *store);
    EXPECT_EQ(it.date, "2019-12-31");
    // The whole item, keys in their order; genres and tags always null, empty ones left out.
    EXPECT_EQ(lib::json::to_json(it),
              R"({"cover":"gv1.jpg","date":"2019-12-31","genreStr":"Drama,Crime","genres":null,"id":"gv1",)"
              R"("mediaId":1,"mediapath":"/1/Alpha/Alpha.webm","path":"/media/films/Alpha/Alpha.webm",)"
              R"("playUrl":"/mediaserver/1/Alpha/Alpha.webm","tags":null,"title":"Alpha","type":"movie",)"
              R"("voteAverage":7.300000190734863})");
  }
  // Without a release date, the date is empty, and the item's JSON leaves it out.
  p.ReleaseDate.reset();
  EXPECT_EQ(api::ToSearchItem(p, *store).date, "");
}

TEST_F(Catalogue, FolderOfThePathAndItsSubtitles) {
  dir.write("films/Film/Film.mkv", "v");
  for (const char* f : {"Film.srt", "Film.en.ass", "._Film.srt", ".srt", "notes.txt", "b.vtt", "x.webvtt"}) {
    dir.write(std::string("films/Film/") + f, "s");
  }
  dir.mkdir("films/Film/dir.srt");
  // Library 3's root is this test's films folder, so the URLs start /mediaserver/3/.
  store->Add({.ID = 3, .Name = "Here", .Type = "movie", .Path = dir.join("films")});
  md::Product film{.MediaID = 3, .Type = "movie", .Path = dir.join("films/Film/Film.mkv")};
  EXPECT_EQ(lib::json::to_json(api::SearchSubtitles(film, *store)),
            R"([{"name":"._Film","url":"/mediaserver/3/Film/._Film.srt"},{"url":"/mediaserver/3/Film/.srt"},)"
            R"({"name":"Film.en","url":"/mediaserver/3/Film/Film.en.ass"},)"
            R"({"name":"Film","url":"/mediaserver/3/Film/Film.srt"},{"name":"dir","url":"/mediaserver/3/Film/dir.srt"},)"
            R"({"name":"x","url":"/mediaserver/3/Film/x.webvtt"}])");
  // Outside every library the names stay, the links go.
  md::Product stray{.MediaID = 1, .Type = "movie", .Path = dir.join("films/Film/Film.mkv")};
  EXPECT_EQ(lib::json::to_json(api::SearchSubtitles(stray, *store)).find("url"), std::string::npos);

  struct Row {
    std::string path;
    std::string dir_path;
    const char* subtitles;
  };
  // A path without a folder gives dirPath "." but lists nothing. A missing folder, or one without
  // subtitles, gives null, never an empty list.
  const Row rows[] = {
      {"a", ".", "null"},  // no folder: nothing is listed (not the working folder)
      {"", ".", "null"},
      {dir.join("films/none/x.mkv"), dir.join("films/none"), "null"},  // cannot be listed
      {dir.join("films/Film.mkv"), dir.join("films"), "null"},         // a folder without subtitles
  };
  for (const auto& r : rows) {
    md::Product p{.MediaID = 3, .Type = "movie", .Path = r.path};
    EXPECT_EQ(api::ToSearchPostsInfo(p, *store).dirPath, r.dir_path) << r.path;
    EXPECT_EQ(lib::json::to_json(api::SearchSubtitles(p, *store)), r.subtitles) << r.path;
  }
  // A file at the root gives "/" as its folder.
  EXPECT_EQ(api::ToSearchPostsInfo({.Path = "/a"}, *store).dirPath, "/");
}

// Every empty list comes back as null, not []. A season whose parent row is missing still finds
// its siblings (only itself) and its episodes.
TEST_F(Catalogue, RelatedListsAreNullWhenEmptyOrGone) {
  std::vector<md::Product> ps = {
      {.ID = 1, .GV = "show", .MediaID = 2, .Type = "tv"},
      {.ID = 2, .ParentID = 40, .GV = "orphan", .MediaID = 2, .Type = "season"},  // its show row is gone
      {.ID = 3, .GV = "movie", .MediaID = 1, .Type = "movie"},                    // no collection
      {.ID = 4, .ParentID = 2, .GV = "ep", .MediaID = 2, .Type = "episode"},
  };
  create(ps);
  const std::vector<int64_t> visible{1, 2};
  auto json = [&](const md::Product& p) { return lib::json::to_json(api::RelatedLists(p, visible, *store)); };
  EXPECT_EQ(json(ps[0]), R"({"collections":null,"episodes":null,"parents":null,"seasons":null,"subtitles":null})");
  // The orphan's parent, ID 40, does not exist, so parents stays empty.
  auto orphan = api::RelatedLists(ps[1], visible, *store);
  EXPECT_FALSE(orphan.parents.has_value());
  ASSERT_TRUE(orphan.seasons.has_value());
  EXPECT_EQ(orphan.seasons->size(), 1u);  // itself
  ASSERT_TRUE(orphan.episodes.has_value());
  EXPECT_EQ(orphan.episodes->front().id, "ep");
  EXPECT_EQ(json(ps[2]), R"({"collections":null,"episodes":null,"parents":null,"seasons":null,"subtitles":null})");
  // A broken database: every list null, never an error; the system log has it, once.
  mq::SetDefault(nullptr);
  testsupport::SysLogCapture log;
  EXPECT_EQ(json(ps[1]), R"({"collections":null,"episodes":null,"parents":null,"seasons":null,"subtitles":null})");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with(R"({"level":"ERROR","msg":"GetSearchID","error":)")) << log.lines()[0];
}

namespace {

// A few hundred entries over four libraries (1 and 2 visible) with every filter's values,
// ties included, and the same search done by hand.
class Generated : public Catalogue {
 protected:
  // A fixed seed makes the 320 entries the same on every run. Repeated values create ties: movie
  // and tv appear twice in types, Alpha twice in titles, and two equal creation times in created.
  void SetUp() override {
    Catalogue::SetUp();
    const char* types[] = {"movie", "tv", "season", "episode", "collection", "movie", "tv"};
    const char* titles[] = {"Alpha", "alpha", "Zulu", "Émile", "中文", "", "Beta 50%", "off_n", "Alpha"};
    const char* languages[] = {"en", "", "zh", " en", "ja"};
    const char* genres[] = {"Drama", "Crime", " Crime", "Music", "Sci-Fi"};
    const char* dates[] = {"2019-12-31 00:00:00+08:00", "2020-01-01 00:00:00+08:00", "2018-12-31 23:59:59.5-05:00",
                           "2019-06-01 12:00:00+00:00", nullptr, "2019-01-01 00:00:00+00:00",
                           "9999-12-31 23:59:59-05:00", "0001-01-01 00:00:00+00:00"};
    const char* created[] = {"2024-01-01 10:00:00+08:00", "2024-01-01 10:00:00+08:00", "2023-05-05 00:00:00+00:00"};
    uint32_t seed = 7;
    // The linear congruential step used by the classic C rand. The low bits cycle quickly, so bits
    // 16 and up are used, and % n gives 0..n-1. Every entry depends on the order of the next()
    // calls. Reordering them changes the catalogue, and the check that each row finds something
    // may then fail.
    auto next = [&](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    std::vector<md::Product> ps;
    for (int i = 1; i <= 320; ++i) {
      md::Product p;
      p.GV = "g" + std::to_string(i);
      p.MediaID = 1 + next(4);
      p.Type = types[next(7)];
      p.Title = titles[next(9)];
      p.Language = languages[next(5)];
      // Votes are 0, 2.5, 5 or 7.5. Each is exact in float, so equal votes tie exactly.
      p.VoteAverage = static_cast<float>(next(4)) * 2.5f;
      p.Adult = next(5) == 0;
      p.Success = next(3) != 0;
      // dates[4] is null, which leaves about one entry in eight undated.
      if (const char* d = dates[next(8)]) p.ReleaseDate = stored(d);
      p.CreatedAt = *stored(created[next(3)]);
      // Each genre is added with chance one in three, so an entry may have none, one or several.
      for (const char* g : genres) {
        if (next(3) == 0) p.Genres.push_back({.Name = g});
      }
      ps.push_back(std::move(p));
    }
    create(ps);
    // Copied after create, so each entry carries the ID the database gave it.
    all = ps;
  }

  using Pred = std::function<bool(const md::Product&)>;
  using Less = std::function<bool(const md::Product&, const md::Product&)>;

  // Names must match exactly, so "Crime" and " Crime" stay different genres.
  static bool has_genre(const md::Product& p, const std::vector<std::string>& names) {
    return std::any_of(p.Genres.begin(), p.Genres.end(), [&](const md::ProductGenre& g) {
      return std::find(names.begin(), names.end(), g.Name) != names.end();
    });
  }

  // The page of ids and the total the search must answer.
  std::pair<std::vector<int64_t>, int64_t> by_hand(const Pred& keep, const Less& before, int64_t offset,
                                                   int64_t limit) const {
    // Only libraries 1 and 2 are kept, as in the search.
    std::vector<md::Product> found;
    for (const auto& p : all) {
      if ((p.MediaID == 1 || p.MediaID == 2) && keep(p)) found.push_back(p);
    }
    // Ties under before() are broken by ID descending, which is also the whole order when no sort
    // is asked for.
    std::stable_sort(found.begin(), found.end(), [&](const md::Product& a, const md::Product& b) {
      if (before(a, b)) return true;
      if (before(b, a)) return false;
      return a.ID > b.ID;
    });
    std::vector<int64_t> ids;
    // The offset is clamped at 0 and a negative limit means no limit. For example, offset -5 with
    // limit 10 gives the first ten ids. The total counts every match, whatever the page.
    for (int64_t i = std::max<int64_t>(offset, 0); i < static_cast<int64_t>(found.size()); ++i) {
      if (limit >= 0 && static_cast<int64_t>(ids.size()) >= limit) break;
      ids.push_back(found[static_cast<size_t>(i)].ID);
    }
    return {ids, static_cast<int64_t>(found.size())};
  }

  // On an error, it records a failure and returns an empty pair, so the remaining rows and pages
  // still run.
  std::pair<std::vector<int64_t>, int64_t> searched(const models::RequestSearch& req, int64_t offset,
                                                    int64_t limit) {
    const std::vector<int64_t> visible{1, 2};
    auto q = api::BuildSearchQuery(req, visible);
    EXPECT_TRUE(q) << (q ? "" : q.error().msg);
    if (!q) return {};
    auto page = q->FindByPage(offset, limit);
    EXPECT_TRUE(page) << (page ? "" : page.error().msg);
    if (!page) return {};
    std::vector<int64_t> ids;
    for (const auto& p : page->result) ids.push_back(p.ID);
    return {ids, page->count};
  }

  std::vector<md::Product> all;
};

// The type filter used when a request names no type.
bool movie_or_tv(const md::Product& p) { return p.Type == "movie" || p.Type == "tv"; }
// Stored texts compare as bytes; a missing date sorts below every text.
std::string date_key(const md::Product& p) { return p.ReleaseDate ? p.ReleaseDate->Stored() : std::string(); }

}  // namespace

// Each row is first checked for a non-empty result, so an empty search cannot pass by matching an
// empty expectation.
TEST_F(Generated, FiltersSortsAndPagesAgreeWithTheEntries) {
  auto req = [](std::function<void(models::RequestSearch&)> f) {
    models::RequestSearch r;
    f(r);
    return r;
  };
  // Everything ties, so the order is by ID descending alone.
  auto no_order = [](const md::Product&, const md::Product&) { return false; };
  // Movies and shows whose stored date text starts with the given "YYYY-". Undated entries never
  // match.
  auto year = [](const char* y) {
    return [y](const md::Product& p) { return movie_or_tv(p) && p.ReleaseDate && date_key(p).starts_with(y); };
  };
  struct Row {
    const char* what;
    models::RequestSearch req;
    Pred keep;
    Less before;
  };
  // The language filter trims, including U+3000. An empty language matches only entries with no
  // language. An unknown sort key falls back to the default order.
  const std::vector<Row> rows = {
      {"everything", {}, movie_or_tv, no_order},
      {"seasons", req([](auto& r) { r.type = "season"; }), [](auto& p) { return p.Type == "season"; }, no_order},
      {"collections", req([](auto& r) { r.type = "collection"; }), [](auto& p) { return p.Type == "collection"; },
       no_order},
      {"one genre", req([](auto& r) { r.genres = std::vector<std::string>{"Drama"}; }),
       [](auto& p) { return movie_or_tv(p) && has_genre(p, {"Drama"}); }, no_order},
      {"any of two genres, stored names exactly",
       req([](auto& r) { r.genres = std::vector<std::string>{"Crime", " Crime"}; }),
       [](auto& p) { return movie_or_tv(p) && has_genre(p, {"Crime", " Crime"}); }, no_order},
      {"no genre given", req([](auto& r) { r.genres = std::vector<std::string>{}; }), movie_or_tv, no_order},
      {"language trimmed", req([](auto& r) { r.language = " en\u3000"; }),
       [](auto& p) { return movie_or_tv(p) && p.Language == "en"; }, no_order},
      {"no language", req([](auto& r) { r.language = ""; }),
       [](auto& p) { return movie_or_tv(p) && p.Language.empty(); }, no_order},
      {"year by the stored text", req([](auto& r) { r.date = "2019"; }), year("2019-"), no_order},
      {"year 2018", req([](auto& r) { r.date = " 2018 "; }), year("2018-"), no_order},
      {"year 9999", req([](auto& r) { r.date = "9999"; }), year("9999-"), no_order},
      {"year 0001", req([](auto& r) { r.date = "0001"; }), year("0001-"), no_order},
      {"adult", req([](auto& r) { r.adult = true; }), [](auto& p) { return movie_or_tv(p) && p.Adult; }, no_order},
      {"failed lookups", req([](auto& r) { r.success = false; }),
       [](auto& p) { return movie_or_tv(p) && !p.Success; }, no_order},
      {"keyword", req([](auto& r) { r.keyword = "ALP"; }),
       [](auto& p) { return movie_or_tv(p) && (p.Title == "Alpha" || p.Title == "alpha"); }, no_order},
      {"keyword with a wildcard", req([](auto& r) { r.keyword = "50%"; }),
       [](auto& p) { return movie_or_tv(p) && p.Title.find("50%") != std::string::npos; }, no_order},
      {"keyword that is a wildcard alone", req([](auto& r) { r.keyword = "%"; }),
       [](auto& p) { return movie_or_tv(p) && p.Title.find('%') != std::string::npos; }, no_order},
      {"keyword with an underscore", req([](auto& r) { r.keyword = "f_"; }),
       [](auto& p) { return movie_or_tv(p) && p.Title.find("f_") != std::string::npos; }, no_order},
      {"keyword with an underscore, by name", req([](auto& r) {
         r.keyword = "_";
         r.sort = "name";
       }),
       [](auto& p) { return movie_or_tv(p) && p.Title.find('_') != std::string::npos; },
       [](auto& a, auto& b) { return a.Title > b.Title; }},
      {"one visible library", req([](auto& r) { r.mediaId = 2; }),
       [](auto& p) { return movie_or_tv(p) && p.MediaID == 2; }, no_order},
      {"library 0 means all", req([](auto& r) { r.mediaId = 0; }), movie_or_tv, no_order},
      {"name descending, bytes", req([](auto& r) { r.sort = "name"; }), movie_or_tv,
       [](auto& a, auto& b) { return a.Title > b.Title; }},
      {"release date, undated last", req([](auto& r) { r.sort = "releaseDate"; }), movie_or_tv,
       [](auto& a, auto& b) { return date_key(a) > date_key(b); }},
      {"created", req([](auto& r) { r.sort = "createdAt"; }), movie_or_tv,
       [](auto& a, auto& b) { return a.CreatedAt.Stored() > b.CreatedAt.Stored(); }},
      {"vote", req([](auto& r) { r.sort = "voteAverage"; }), movie_or_tv,
       [](auto& a, auto& b) { return a.VoteAverage > b.VoteAverage; }},
      {"unknown sort key", req([](auto& r) { r.sort = "title"; }), movie_or_tv, no_order},
      {"everything at once",
       req([](auto& r) {
         r.type = "movie";
         r.genres = std::vector<std::string>{"Drama", "Music"};
         r.date = "2019";
         r.sort = "name";
         r.success = true;
       }),
       [](auto& p) {
         return p.Type == "movie" && has_genre(p, {"Drama", "Music"}) && date_key(p).starts_with("2019-") && p.Success;
       },
       [](auto& a, auto& b) { return a.Title > b.Title; }},
  };
  // The pages cover the whole list, two consecutive pages of 7, no limit, limit 0, a negative
  // offset and an offset past the end.
  const std::pair<int64_t, int64_t> pages[] = {{0, 5000}, {0, 7}, {7, 7}, {3, -1}, {0, 0}, {-5, 10}, {100000, 10}};
  for (const auto& r : rows) {
    auto [want_ids, want_total] = by_hand(r.keep, r.before, 0, -1);
    ASSERT_FALSE(want_ids.empty()) << r.what << ": the fixture finds nothing";
    for (auto [offset, limit] : pages) {
      auto want = by_hand(r.keep, r.before, offset, limit);
      // FindByPage gets the offset already clamped, while by_hand clamps its own. Both therefore
      // see 0 for -5.
      auto got = searched(r.req, std::max<int64_t>(offset, 0), limit);
      EXPECT_EQ(got.first, want.first) << r.what << " offset " << offset << " limit " << limit;
      EXPECT_EQ(got.second, want.second) << r.what << " offset " << offset << " limit " << limit;
    }
  }
}

// The type is checked before the date, and the date before the library id. A music type is
// refused, and so is an existing but unlinked library. An empty visible list refuses any library
// id, and -1 means every library.
TEST_F(Generated, RefusalsComeInTheirOrder) {
  auto error = [&](std::function<void(models::RequestSearch&)> f, std::vector<int64_t> visible = {1, 2}) {
    models::RequestSearch r;
    f(r);
    auto q = api::BuildSearchQuery(r, visible);
    return q ? std::string("no error") : q.error().msg;
  };
  EXPECT_EQ(error([](auto& r) { r.type = "Movie"; }), "not found type");
  EXPECT_EQ(error([](auto& r) { r.type = "music"; }), "not found type");
  EXPECT_EQ(error([](auto& r) {
              r.type = "Movie";
              r.date = "19";
            }),
            "not found type");
  EXPECT_EQ(error([](auto& r) {
              r.date = "19";
              r.mediaId = 99;
            }),
            R"(parsing time "19" as "2006": cannot parse "19" as "2006")");
  EXPECT_EQ(error([](auto& r) { r.date = ""; }), R"(parsing time "" as "2006": cannot parse "" as "2006")");
  EXPECT_EQ(error([](auto& r) { r.mediaId = 3; }), "not found media");  // exists, not visible
  EXPECT_EQ(error([](auto& r) { r.mediaId = 1; }, {}), "not found media");
  EXPECT_EQ(error([](auto& r) { r.mediaId = -1; }), "no error");
}

// An empty visible list still builds a query without error, but that query finds nothing and
// counts 0.
TEST_F(Generated, NothingVisibleFindsNothing) {
  auto q = api::BuildSearchQuery({}, std::vector<int64_t>{});
  ASSERT_TRUE(q);
  auto page = q->FindByPage(0, 5000);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->result.empty());
  EXPECT_EQ(page->count, 0);
}
