// Movie libraries against the stand-in TMDB: which files are looked up, the searches made
// and the result chosen, the entries written (from TMDB, from an NFO file, from the name),
// collections, and what a later run leaves alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gen/catalogue_query/catalogue_query.hpp"
#include "scrape_case.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "service/scrape/search.hpp"
#include "service/scrape/store.hpp"
#include "service/storage/settings.hpp"

using namespace service::scrape;
using scrapetest::ScrapeCase;
using testsupport::json_answer;

namespace {

// A search answer whose results list is present but empty, so the lookup has nothing to choose and
// writes a fallback entry with Success false.
const char* const kEmpty = R"({"page":1,"results":[],"total_results":0})";

// Wraps comma-joined hits in a page-1 search answer; unlike kEmpty it carries no total_results.
std::string results(const std::string& items) { return R"({"page":1,"results":[)" + items + "]}"; }
// One search hit; title and date are pasted in unescaped, so callers pass text without quotes or
// backslashes, and an empty date becomes "release_date":"", which the rows below treat as no year.
std::string result(int64_t id, const std::string& title, const std::string& date) {
  return R"({"id":)" + std::to_string(id) + R"(,"title":")" + title + R"(","release_date":")" + date + "\"}";
}
// A details answer; extra goes in just before the closing brace, so it must start with a comma. A
// key it repeats (poster_path) then appears twice, and ATmdbEntryAndItsCollection expects the
// later value to count. The genres, one padded and one empty, are what the TMDB path must trim and
// drop.
std::string details(int64_t id, const std::string& title, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"title":")" + title + R"(","overview":"o","poster_path":"","release_date":"2019-02-05","original_language":"en","vote_average":7.5,"popularity":2.25,"adult":false,"genres":[{"name":" 科幻 "},{"name":""},{"name":"剧情"}])" +
         extra + "}";
}

class Movies : public ScrapeCase {
 protected:
  // without_frames() makes frame grabbing fail, which is why fallback entries below end up with no
  // cover; ID 3 is the MediaID every movie entry is expected to carry.
  void SetUp() override {
    ScrapeCase::SetUp();
    without_frames();
    library.ID = 3;
    library.Type = "movie";
    library.Path = dir.mkdir("movies");
  }

  // Creates an empty file under the library and returns its full path, the path that genMovieGV
  // and searchMovie are given.
  std::string video(const std::string& rel) { return dir.write("movies/" + rel, ""); }
  // The query text of each search request in the order sent; "?" stands for a request without a
  // query, so a comparison shows it instead of skipping it.
  std::vector<std::string> searched() const {
    std::vector<std::string> out;
    for (const auto& r : requests_to("/3/search/movie")) out.push_back(r.param("query").value_or("?"));
    return out;
  }

  data::library_db::Media library;
};

}  // namespace

// Only the root and one level of sub-folders are walked: Folder/Sub/C.mkv is never reached,
// .hidden is skipped, notes.txt is not a video, and the folder Dir.mkv is taken like a file. Root
// entries come first in byte order ("._A" < "A" < "Dir" < "b"), then Another before Folder, and
// searches follow the same order.
TEST_F(Movies, TheWalkTakesTheRootAndEachSubFolderInNameOrder) {
  for (const char* rel : {"b.mkv", "A.mkv", "._A.mkv", "Folder/B.mp4", "Folder/Sub/C.mkv", "Folder/notes.txt",
                          "Another/D.avi", ".hidden/E.mkv"})
    video(rel);
  dir.mkdir("movies/Dir.mkv");
  // Every search comes back empty, so each found file gets exactly one fallback entry, which the
  // path list then counts.
  tmdb.on("/3/search/movie", json_answer(200, kEmpty));
  ASSERT_TRUE(readMovie(library));
  EXPECT_EQ(searched(), (std::vector<std::string>{"_A", "A", "Dir", "b", "D", "B"}));
  std::vector<std::string> paths;
  for (const auto& p : all()) {
    paths.push_back(p.Path.substr(library.Path.size()));
    EXPECT_EQ(p.Type, "movie");
    EXPECT_FALSE(p.Success);
    EXPECT_EQ(p.MediaID, 3);
    // The key depends only on the library id and the full path, so the same file under another id
    // would be a separate entry.
    EXPECT_EQ(p.GV, genMovieGV(3, p.Path));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/._A.mkv", "/A.mkv", "/Dir.mkv", "/b.mkv", "/Another/D.avi",
                                             "/Folder/B.mp4"}));
  // A second run asks nothing and writes nothing.
  const size_t asked = tmdb.request_count();
  // Files that already have an entry are skipped before any request is made.
  ASSERT_TRUE(readMovie(library));
  EXPECT_EQ(tmdb.request_count(), asked);
  EXPECT_EQ(all().size(), paths.size());
}

TEST_F(Movies, AFallbackEntryIsTitledBySearchTextAndDatedByTheFile) {
  const std::string v = video("[Group] The.Movie.mkv");
  // Access and modification times are both set to the same instant, so the fallback date is
  // 1556741700 s and 123450000 ns whichever of them is read, and the nanoseconds are kept.
  struct timespec times[2] = {{1556741700, 123450000}, {1556741700, 123450000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, v.c_str(), times, 0), 0);
  tmdb.on("/3/search/movie", json_answer(200, kEmpty));
  ASSERT_TRUE(searchMovie(library.ID, v));
  const Product p = only("movie");
  // The bracketed group tag and the extension are dropped and the dots become spaces, giving "The
  // Movie".
  EXPECT_EQ(p.Title, "The Movie");
  EXPECT_FALSE(p.Success);
  ASSERT_TRUE(p.ReleaseDate);
  EXPECT_EQ(p.ReleaseDate->Unix(), 1556741700);
  EXPECT_EQ(p.ReleaseDate->Nanosecond(), 123450000);
  EXPECT_EQ(p.Cover, "");  // no frame could be grabbed: no cover to name
  EXPECT_EQ(p.Pic, "");
  EXPECT_EQ(p.TmdbID, 0);
}

TEST_F(Movies, SearchesRetriesAndTheirOutcomes) {
  // Hit 2 has month 13 and so no year, which leaves hit 3 as the first of 2019; rows with the file
  // year 2019 pick 3 even after the yearless retry.
  const std::string both = results(result(1, "Other", "2018-01-01") + "," + result(2, "The Movie", "2019-13-01") + "," +
                                   result(3, "Whatever", "2019-06-01") + "," + result(4, "Late", "2019-07-01"));
  struct Row {
    std::string name;
    std::vector<testsupport::FakeAnswer> searches;
    std::vector<std::string> queries;
    std::string error;  // "" when an entry is written
    int64_t chosen;     // the details asked for, 0 for the fallback
  };
  const std::vector<Row> rows = {
      // With a year, the first result of that year; a month 13 is no date.
      {"The.Movie.2019.1080p.mkv", {json_answer(200, both)}, {"The Movie y:2019"}, "", 3},
      // A failed year search is repeated without the year.
      {"The.Movie.2019.mkv", {testsupport::status_answer(500, "down"), json_answer(200, both)},
       {"The Movie y:2019", "The Movie"}, "", 3},
      // Both fail: the second's error.
      {"The.Movie.2019.mkv", {json_answer(500, "{\"status_message\":\"one\"}"), json_answer(401, R"({"status_code":7,"status_message":"Invalid API key","success":false})")},
       {"The Movie y:2019", "The Movie"}, "code: 7 | success: false | message: Invalid API key", 0},
      // An empty answer to the year search: once more without it, then results by title.
      {"Movie.2010.mkv", {json_answer(200, kEmpty), json_answer(200, results(result(9, "Movie", "")))},
       {"Movie y:2010", "Movie"}, "", 9},
      {"Movie.2010.mkv", {json_answer(200, kEmpty), json_answer(200, kEmpty)}, {"Movie y:2010", "Movie"}, "", 0},
      // A resolution is neither a year nor part of the title.
      {"Movie.1080p.mkv", {json_answer(200, results(result(9, "Movie", "")))}, {"Movie"}, "", 9},
      // No list at all is an error, also after the retry.
      {"Nolist.mkv", {json_answer(200, R"({"page":1})")}, {"Nolist"}, "search tv is resp is null", 0},
      {"Null.2001.mkv", {json_answer(200, kEmpty), json_answer(200, R"({"results":null})")}, {"Null y:2001", "Null"},
       "search tv is resp is null", 0},
      // Without a year a failed search is repeated as it was.
      {"Plain.mkv", {testsupport::status_answer(500, "x"), json_answer(200, results(result(5, "Plain", "")))},
       {"Plain", "Plain"}, "", 5},
  };
  // Each row's file goes into its own numbered folder, so the two rows named The.Movie.2019.mkv
  // get different keys; a reused path would count as known and be skipped.
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string v = video(std::to_string(++n) + "/" + row.name);
    // The row's answers are handed out one per search request, in the listed order.
    tmdb.on("/3/search/movie", row.searches);
    // Fallback rows have chosen 0, so this route is one that no chosen hit names.
    tmdb.on("/3/movie/" + std::to_string(row.chosen), json_answer(200, details(row.chosen, "Chosen")));
    // requests_to counts the whole test, so earlier rows' queries are cut off by this count at the
    // erase below.
    const size_t before = requests_to("/3/search/movie").size();
    const size_t rows_before = all().size();
    auto st = searchMovie(library.ID, v);
    auto asked = searched();
    asked.erase(asked.begin(), asked.begin() + static_cast<long>(before));
    EXPECT_EQ(asked, row.queries);
    if (!row.error.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().msg, row.error);
      // A failed lookup writes no entry at all.
      EXPECT_EQ(all().size(), rows_before);
      continue;
    }
    ASSERT_TRUE(st) << st.error().msg;
    auto q = Query(genMovieGV(library.ID, v));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->TmdbID, row.chosen);
    // Success is true only when a TMDB result was chosen; the fallback entry keeps TmdbID 0.
    EXPECT_EQ(q->Success, row.chosen != 0);
  }
}

TEST_F(Movies, ATmdbEntryAndItsCollection) {
  const std::string v = video("Star.Wars.mkv");
  const std::string other_library = dir.mkdir("other");
  const std::string w = dir.write("other/Star.Wars.2.mkv", "");
  tmdb.on("/3/search/movie", json_answer(200, results(result(11, "Star Wars", "1977-05-25"))));
  // The stored title is the one from the details ("星球大战"), not the hit's "Star Wars", and the date
  // is the details' 2019 date, not the hit's 1977.
  tmdb.on("/3/movie/11", json_answer(200, details(11, "星球大战", R"(,"poster_path":"/p.jpg","belongs_to_collection":{"id":10})")));
  tmdb.on("/3/collection/10", json_answer(200, testsupport::tmdb_fixtures::kCollection));
  tmdb.on("/t/p/w780/p.jpg", testsupport::image_answer(scrapetest::jpeg("POSTER")));
  tmdb.on("/t/p/w780/c.jpg", testsupport::image_answer(scrapetest::jpeg("COLLECTION")));
  ASSERT_TRUE(searchMovie(library.ID, v));
  // The second movie of collection 10 lives in library 7; the collection is fetched once and stays
  // under library 3.
  ASSERT_TRUE(searchMovie(7, w));

  // Relies on all() listing the library-3 movie, written first, at the front.
  const Product m = all()[0];
  EXPECT_EQ(m.Title, "星球大战");
  EXPECT_EQ(m.Overview, "o");
  EXPECT_EQ(m.TmdbID, 11);
  EXPECT_EQ(m.CollectionID, 10);
  // Pic is the remote w780 address, while Cover names a local file that holds the downloaded
  // poster bytes.
  EXPECT_EQ(m.Pic, tmdb.image_base() + "/t/p/w780/p.jpg");
  EXPECT_EQ(testsupport::read_file(cover_path(m.Cover)), scrapetest::jpeg("POSTER"));
  EXPECT_FLOAT_EQ(m.VoteAverage, 7.5f);
  EXPECT_FLOAT_EQ(m.Popularity, 2.25f);
  // TMDB genre names are trimmed, the empty one is dropped, and the rest are joined by a bare
  // comma.
  EXPECT_EQ(m.GenreStr, "科幻,剧情");
  ASSERT_EQ(m.Genres.size(), 2u);
  EXPECT_EQ(m.Genres[0].Name, "科幻");
  EXPECT_EQ(m.Language, "en");
  EXPECT_TRUE(m.Success);
  ASSERT_TRUE(m.ReleaseDate);
  EXPECT_EQ(m.ReleaseDate->Stored(), "2019-02-05 00:00:00+00:00");

  // One collection for both libraries, under the first.
  const Product c = only("collection");
  EXPECT_EQ(c.GV, genCollectionGV(10));
  EXPECT_EQ(c.MediaID, library.ID);
  EXPECT_EQ(c.TmdbID, 10);
  EXPECT_EQ(c.Title, "星球大战（系列）");
  EXPECT_EQ(testsupport::read_file(cover_path(c.Cover)), scrapetest::jpeg("COLLECTION"));
  EXPECT_EQ(requests_to("/3/collection/{id}").size(), 1u);

  // Its entry gone with the first library, the next look at a movie of the collection makes it
  // again, under that movie's library.
  ASSERT_TRUE(Delete(c.GV));
  data::library_db::Media other;
  other.ID = 7;
  other.Path = other_library;
  ASSERT_TRUE(readMovie(other));
  EXPECT_EQ(only("collection").MediaID, 7);
  ASSERT_TRUE(Delete(only("collection").GV));
  ASSERT_TRUE(searchMovie(library.ID, v));
  EXPECT_EQ(only("collection").MediaID, library.ID);
  EXPECT_EQ(requests_to("/3/search/movie").size(), 2u);  // the movies themselves are known
}

TEST_F(Movies, AnEmptyPosterPathGivesNoAddress) {
  const std::string v = video("Blank.mkv");
  tmdb.on("/3/search/movie", json_answer(200, results(result(12, "Blank", ""))));
  // A collection id of 0 counts as none: CollectionID stays empty and no collection is asked for.
  tmdb.on("/3/movie/12", json_answer(200, details(12, "Blank", R"(,"belongs_to_collection":{"id":0})")));
  tmdb.on("/3/movie/12/images", json_answer(200, testsupport::tmdb_fixtures::kPosters));
  tmdb.on("/t/p/w780/first.jpg", testsupport::image_answer(scrapetest::jpeg("FIRST")));
  ASSERT_TRUE(searchMovie(library.ID, v));
  const Product m = only("movie");
  EXPECT_EQ(m.Pic, "");
  EXPECT_FALSE(m.CollectionID);
  // With no poster_path, the cover comes from the movie's images list instead.
  EXPECT_EQ(testsupport::read_file(cover_path(m.Cover)), scrapetest::jpeg("FIRST"));
  EXPECT_TRUE(requests_to("/3/collection/{id}").empty());
}

TEST_F(Movies, TheNfoFileComesFirstAndTheTmdbRoadWhenItDoesNotRead) {
  const std::string a = video("A.mkv");
  // "+603" reads as 603; collectionnumber 0 gives CollectionID 0 but no collection entry; the
  // poster is a local file whose bytes are copied into the cover.
  dir.write("movies/A.nfo",
            "<movie><title>From NFO</title><plot>p</plot><tmdbid>+603</tmdbid><collectionnumber>0</collectionnumber>"
            "<rating>7.8</rating><genre>Drama</genre><genre> Crime</genre><genre></genre>"
            "<premiered>2019-05-01</premiered><art><poster>" + scrapetest::png_fixture() + "</poster></art></movie>");
  const std::string b = video("B.mkv");
  dir.write("movies/B.nfo", "<movie><title>Coll</title><collectionnumber>10</collectionnumber></movie>");
  const std::string c = video("C.mkv");
  // A bare "&" is not valid XML, so this NFO does not read and the file goes to TMDB, like the
  // FIFO D.nfo and the folder E.nfo below.
  dir.write("movies/C.nfo", "<movie><title>Fast & Furious</title></movie>");
  const std::string d = video("D.mkv");
  ASSERT_EQ(::mkfifo(dir.join("movies/D.nfo").c_str(), 0644), 0);
  const std::string e = video("E.mkv");
  dir.mkdir("movies/E.nfo");
  tmdb.on("/3/search/movie", json_answer(200, kEmpty));
  tmdb.on("/3/collection/10", json_answer(200, testsupport::tmdb_fixtures::kCollection));
  ASSERT_TRUE(readMovie(library));

  // The folder's movies are written together, after the collection that one of them named.
  std::vector<Product> rows;
  for (const std::string& v : {a, b}) {
    for (const auto& p : all())
      if (p.Path == v) rows.push_back(p);
  }
  for (const auto& p : all())
    if (p.Type == "collection") rows.push_back(p);
  for (const std::string& v : {c, d, e}) {
    for (const auto& p : all())
      if (p.Path == v) rows.push_back(p);
  }
  ASSERT_EQ(rows.size(), 6u);
  ASSERT_EQ(all().size(), 6u);
  const Product& pa = rows[0];
  EXPECT_EQ(pa.Path, a);
  EXPECT_EQ(pa.Title, "From NFO");
  EXPECT_TRUE(pa.Success);
  EXPECT_EQ(pa.TmdbID, 603);
  EXPECT_EQ(pa.CollectionID, 0);
  EXPECT_EQ(pa.VoteAverage, 7.8f);
  // NFO genres are joined by "," exactly as written, spaces and the empty one included, unlike the
  // TMDB path.
  EXPECT_EQ(pa.GenreStr, "Drama, Crime,");
  EXPECT_EQ(pa.Genres.size(), 3u);
  EXPECT_EQ(pa.ReleaseDate->Stored(), "2019-05-01 00:00:00+00:00");
  EXPECT_EQ(testsupport::read_file(cover_path(pa.Cover)), testsupport::read_file(scrapetest::png_fixture()));
  EXPECT_EQ(rows[1].Title, "Coll");
  EXPECT_EQ(rows[2].Type, "collection");
  EXPECT_EQ(rows[2].MediaID, library.ID);
  // The three that did not read went to TMDB.
  EXPECT_EQ(searched(), (std::vector<std::string>{"C", "D", "E"}));
  for (size_t i = 3; i < 6; ++i) EXPECT_FALSE(rows[i].Success) << rows[i].Path;

  // A known file is left alone, whatever its NFO file says now.
  dir.write("movies/A.nfo", "<movie><title>Changed</title></movie>");
  const size_t asked = tmdb.request_count();
  ASSERT_TRUE(searchMovie(library.ID, a));
  EXPECT_EQ(tmdb.request_count(), asked);
  EXPECT_EQ(Query(genMovieGV(library.ID, a))->Title, "From NFO");
}

TEST_F(Movies, ListingAndLookupFailuresAreJoinedAndTheWalkGoesOn) {
  video("A.mkv");
  video("B.mkv");
  // A dangling symlink in the library makes listing fail with an open error.
  ASSERT_EQ(::symlink(dir.join("nowhere").c_str(), dir.join("movies/Gone").c_str()), 0);
  // A's search gets a null list and fails; B's gets an empty one and is written as a fallback.
  tmdb.on("/3/search/movie", std::vector<testsupport::FakeAnswer>{
                                 json_answer(200, R"({"results":null})"), json_answer(200, kEmpty)});
  auto st = readMovie(library);
  ASSERT_FALSE(st);
  // The errors are joined by a newline in the order shown, and the walk still writes B.
  EXPECT_EQ(st.error().msg, "open " + dir.join("movies/Gone") + ": no such file or directory\nsearch tv is resp is null");
  EXPECT_EQ(only("movie").Path, library.Path + "/B.mkv");
}

// Distances are counted over code points: "流浪地球" vs "流浪地球2" is 1 of 5, not a byte count. The two
// invalid bytes compare equal, "A"/"a" differ, and "ca"/"abc" is 3, not the 2 that counting an
// adjacent swap as one edit would give.
TEST(Similarity, LevenshteinOverCodePointsAsAnExactFraction) {
  struct Row {
    std::string a, b;
    int64_t distance, longest;
  };
  const std::vector<Row> rows = {
      {"", "", 0, 0},           {"abc", "", 3, 3},          {"ca", "abc", 3, 3},
      {"Movie", "Movie 2", 2, 7}, {"流浪地球", "流浪地球2", 1, 5}, {"ab\xff", "ab\xfe", 0, 3},
      {"Lost", " Lost", 1, 5},  {"kitten", "sitting", 3, 7}, {"A", "a", 1, 1},
  };
  for (const auto& r : rows) {
    auto s = similarity(r.a, r.b);
    EXPECT_EQ(s.distance, r.distance) << r.a << "/" << r.b;
    EXPECT_EQ(s.longest, r.longest) << r.a << "/" << r.b;
  }
  // The value is 1 - distance/longest: 1 - 1/5 = 0.8; two empty strings count as identical, 1.0.
  EXPECT_DOUBLE_EQ(similarity(" Lost", "Lost").value(), 0.8);
  EXPECT_DOUBLE_EQ(similarity("", "").value(), 1.0);
  // 1/3 against 2/6: equal, so neither is better.
  EXPECT_FALSE((Similarity{1, 3}).better_than(Similarity{2, 6}));
  EXPECT_FALSE((Similarity{2, 6}).better_than(Similarity{1, 3}));
  // {0,0} scores 1 and so beats 1 - 1/9.
  EXPECT_TRUE((Similarity{0, 0}).better_than(Similarity{1, 9}));
}

TEST_F(Movies, AmongEqualTitlesTheEarliestWins) {
  const std::string v = video("Movie.mkv");
  tmdb.on("/3/search/movie",
          json_answer(200, results(result(1, "Movie 2", "") + "," + result(2, "Movie", "") + "," + result(3, "Movie", ""))));
  tmdb.on("/3/movie/2", json_answer(200, details(2, "Movie")));
  ASSERT_TRUE(searchMovie(library.ID, v));
  EXPECT_EQ(only("movie").TmdbID, 2);
  // Titles that all score 0 leave TMDB's first.
  const std::string w = video("Zed.mkv");
  // Against "Zed", each title is 3 edits out of 3, so both score 0.
  tmdb.on("/3/search/movie", json_answer(200, results(result(4, "流浪", "") + "," + result(5, "地球", ""))));
  tmdb.on("/3/movie/4", json_answer(200, details(4, "流浪")));
  ASSERT_TRUE(searchMovie(library.ID, w));
  EXPECT_EQ(Query(genMovieGV(library.ID, w))->TmdbID, 4);
}
