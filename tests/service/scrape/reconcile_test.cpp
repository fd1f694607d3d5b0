// Runs over folders that a household changes between them: new episodes in known seasons,
// files and folders that went or moved, shows TMDB does not know, dates of names and days,
// and covers that were not made.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "gen/mquery/mquery.hpp"
#include "scrape_case.hpp"
#include "service/scrape/gv.hpp"
#include "service/scrape/search.hpp"
#include "service/scrape/store.hpp"

using namespace service::scrape;
using scrapetest::ScrapeCase;
using testsupport::json_answer;
namespace fx = testsupport::tmdb_fixtures;

namespace {

const char* const kEmpty = R"({"page":1,"results":[]})";

std::string episode(int n) {
  return R"({"air_date":"2008-01-27","episode_number":)" + std::to_string(n) + R"(,"name":"E)" + std::to_string(n) +
         R"(","overview":"e","still_path":""})";
}

std::string nfo_movie(const std::string& title, const std::string& genre) {
  return "<movie><title>" + title + "</title><genre>" + genre + "</genre><premiered>2019-05-01</premiered></movie>";
}

class Reconcile : public ScrapeCase {
 protected:
  void SetUp() override {
    ScrapeCase::SetUp();
    without_frames();
    movies.ID = 3;
    movies.Type = "movie";
    movies.Path = dir.mkdir("movies");
    shows.ID = 4;
    shows.Type = "tv";
    shows.Path = dir.mkdir("tv");
  }

  // Breaking Bad as the stand-in knows it: show 1396 with season 1 and any episode.
  void known_show() {
    tmdb.on("/3/search/tv", json_answer(200, fx::kSearchTv));
    tmdb.on("/3/tv/1396", json_answer(200, fx::kTv));
    tmdb.on("/3/tv/1396/season/1", json_answer(200, fx::kSeason));
    for (int n = 1; n <= 4; ++n) tmdb.on("/3/tv/1396/season/1/episode/" + std::to_string(n), json_answer(200, episode(n)));
  }

  std::vector<std::string> paths(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& p : all())
      if (p.Type == type) out.push_back(p.Path);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every row of the catalogue as the sqlite3 shell shows it, timestamps included.
  std::string dump() const {
    auto r = testsupport::run({"sqlite3", dir.join("db/products.db"),
                               "SELECT * FROM j_product ORDER BY id; SELECT * FROM j_product_genre ORDER BY id;"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string count(const std::string& table) const {
    auto r = testsupport::run({"sqlite3", dir.join("db/products.db"), "SELECT count(*) FROM " + table});
    return r.out;
  }

  Product only_title(const std::string& title) const {
    for (const auto& p : all())
      if (p.Title == title) return p;
    ADD_FAILURE() << "no entry " << title;
    return {};
  }

  data::tb::Media movies, shows;
};

}  // namespace

TEST_F(Reconcile, ANewEpisodeInAKnownSeasonGetsItsEntry) {
  known_show();
  dir.write("tv/Breaking Bad/Season 1/S01E01.mkv", "");
  ASSERT_TRUE(readTv(shows));
  ASSERT_EQ(paths("episode").size(), 1u);
  const std::string before = dump();
  const size_t asked = tmdb.request_count();

  // Unchanged: nothing asked, nothing written.
  ASSERT_TRUE(readTv(shows));
  EXPECT_EQ(tmdb.request_count(), asked);
  EXPECT_EQ(dump(), before);

  const std::string second = dir.write("tv/Breaking Bad/Season 1/S01E02.mkv", "");
  const std::string third = dir.write("tv/Breaking Bad/Season 1/S01E03.mkv", "");
  ASSERT_TRUE(readTv(shows));
  EXPECT_EQ(paths("episode"), (std::vector<std::string>{shows.Path + "/Breaking Bad/Season 1/S01E01.mkv", second, third}));
  // Only the new episodes were asked for.
  EXPECT_EQ(requests_to("/3/tv/{id}/season/{s}/episode/{e}").size(), 3u);
  const auto season = only("season");
  for (const auto& p : all()) {
    if (p.Type == "episode") {
      EXPECT_EQ(p.ParentID, season.ID) << p.Path;
    }
  }
}

TEST_F(Reconcile, WhatWentFromTheFolderLeavesTheCatalogueWithItsGenresAndCover) {
  dir.write("movies/Gone.mkv", "");
  dir.write("movies/Gone.nfo", nfo_movie("Gone", "剧情"));
  dir.write("movies/Stays/Stays.mkv", "");
  dir.write("movies/Stays/Stays.nfo", nfo_movie("Stays", "科幻"));
  dir.write("movies/Moved.mkv", "");
  dir.write("movies/Moved.nfo", nfo_movie("Moved", "动作"));
  known_show();
  dir.write("tv/Breaking Bad/Season 1/S01E01.mkv", "");
  dir.write("tv/Breaking Bad/Season 1/S01E02.mkv", "");
  ASSERT_TRUE(readMovie(movies));
  ASSERT_TRUE(readTv(shows));
  ASSERT_EQ(all().size(), 3u + 4u);
  // A cover for the movie that goes, as if one had been made.
  const std::string gone_key = genMovieGV(movies.ID, movies.Path + "/Gone.mkv");
  dir.write("tmp/cover/" + gone_key + ".jpg", "JPEG");

  ASSERT_EQ(::unlink((movies.Path + "/Gone.mkv").c_str()), 0);
  std::filesystem::create_directory(movies.Path + "/Sub");
  std::filesystem::rename(movies.Path + "/Moved.mkv", movies.Path + "/Sub/Moved.mkv");
  std::filesystem::rename(movies.Path + "/Moved.nfo", movies.Path + "/Sub/Moved.nfo");
  std::filesystem::remove_all(shows.Path + "/Breaking Bad");
  dir.write("tv/ab/x.txt", "");  // the folder is not empty; a name not searched
  ASSERT_TRUE(readMovie(movies));
  ASSERT_TRUE(readTv(shows));

  EXPECT_EQ(paths("movie"), (std::vector<std::string>{movies.Path + "/Stays/Stays.mkv", movies.Path + "/Sub/Moved.mkv"}));
  // The show went with its season and episodes.
  EXPECT_TRUE(paths("tv").empty());
  EXPECT_TRUE(paths("season").empty());
  EXPECT_TRUE(paths("episode").empty());
  EXPECT_EQ(count("j_product_genre"), "2\n");
  EXPECT_FALSE(testsupport::exists(cover_path(gone_key + ".jpg")));
}

TEST_F(Reconcile, AFolderThatListsEmptyOrCannotBeListedKeepsItsEntries) {
  dir.write("movies/A.mkv", "");
  dir.write("movies/A.nfo", nfo_movie("A", "剧情"));
  ASSERT_TRUE(readMovie(movies));
  ASSERT_EQ(paths("movie").size(), 1u);
  // An unmounted disk shows an empty folder, or none at all.
  ASSERT_EQ(::unlink((movies.Path + "/A.mkv").c_str()), 0);
  ASSERT_EQ(::unlink((movies.Path + "/A.nfo").c_str()), 0);
  (void)readMovie(movies);
  EXPECT_EQ(paths("movie").size(), 1u);
  std::filesystem::remove_all(movies.Path);
  EXPECT_FALSE(readMovie(movies));
  EXPECT_EQ(paths("movie").size(), 1u);
}

TEST_F(Reconcile, AShowTmdbDoesNotKnowGetsSeasonsAndEpisodesFromItsNames) {
  tmdb.on("/3/search/tv", json_answer(200, kEmpty));
  dir.write("tv/Home Videos/Season 1/S01E01.mkv", "");
  dir.write("tv/Home Videos/Season 1/S01E02.mkv", "");
  dir.write("tv/Home Videos/Season 1/S01E02.nfo", "<episodedetails><title>Beach</title><episode>2</episode></episodedetails>");
  dir.write("tv/Home Videos/2/05.mkv", "");
  ASSERT_TRUE(readTv(shows));
  EXPECT_EQ(only("tv").Title, "Home Videos");
  std::map<std::string, Product> by_path;
  for (const auto& p : all()) by_path[p.Path.substr(shows.Path.size())] = p;
  ASSERT_EQ(by_path.size(), 6u);
  const Product& s1 = by_path["/Home Videos/Season 1"];
  EXPECT_EQ(s1.SeasonNumber, 1);
  EXPECT_EQ(s1.SeasonName, "Season 1");
  EXPECT_EQ(by_path["/Home Videos/2"].SeasonNumber, 2);
  const Product& e1 = by_path["/Home Videos/Season 1/S01E01.mkv"];
  EXPECT_EQ(e1.EpisodeNumber, 1);
  EXPECT_EQ(e1.ParentID, s1.ID);
  EXPECT_EQ(by_path["/Home Videos/Season 1/S01E02.mkv"].EpisodeName, "Beach");
  EXPECT_EQ(by_path["/Home Videos/2/05.mkv"].EpisodeNumber, 5);
  // Nothing but the show's search went to TMDB, and a second run asks nothing.
  EXPECT_EQ(tmdb.request_count(), 1u);
  ASSERT_TRUE(readTv(shows));
  EXPECT_EQ(tmdb.request_count(), 1u);
}

TEST_F(Reconcile, FallbackEntriesTakeTheYearOfTheirName) {
  tmdb.on("/3/search/movie", json_answer(200, kEmpty));
  tmdb.on("/3/search/tv", json_answer(200, kEmpty));
  dir.write("movies/Hevc Film (2021).mkv", "");
  dir.write("movies/No Year.mkv", "");
  dir.mkdir("tv/Old Show 1999");
  ASSERT_TRUE(readMovie(movies));
  ASSERT_TRUE(readTv(shows));
  std::map<std::string, Product> by_title;
  for (const auto& p : all()) by_title[p.Title] = p;
  ASSERT_TRUE(by_title["Hevc Film"].ReleaseDate);
  EXPECT_EQ(by_title["Hevc Film"].ReleaseDate->Local().ApiDate(), "2021-01-01");
  ASSERT_TRUE(by_title["Old Show 1999"].ReleaseDate);
  EXPECT_EQ(by_title["Old Show 1999"].ReleaseDate->Local().ApiDate(), "1999-01-01");
  EXPECT_TRUE(by_title["No Year"].ReleaseDate);  // the file's time, as before
}

TEST_F(Reconcile, AnEntryNamesACoverOnlyWhenItHasOneAndAFailedDownloadIsTriedAgain) {
  tmdb.on("/3/search/movie", json_answer(200, kEmpty));
  auto with_poster = [&](const std::string& name, const std::string& file) {
    dir.write("movies/" + name + ".mkv", "");
    dir.write("movies/" + name + ".nfo", "<movie><title>" + name + "</title><art><poster>" + tmdb.image_base() +
                                             "/t/p/w780/" + file + "</poster></art></movie>");
  };
  dir.write("movies/Plain.mkv", "");  // no poster, and no frame can be grabbed
  with_poster("Paged", "page.jpg");   // a page where the picture should be
  with_poster("Busy", "busy.jpg");    // a server that fails for the moment
  tmdb.on("/t/p/w780/page.jpg", testsupport::typed_answer(200, "text/html", "<html>not here</html>"));
  tmdb.on("/t/p/w780/busy.jpg", {testsupport::status_answer(503, "busy"), testsupport::image_answer(scrapetest::jpeg("BUSY"))});
  ASSERT_TRUE(readMovie(movies));
  EXPECT_EQ(only_title("Plain").Cover, "");
  EXPECT_EQ(only_title("Paged").Cover, "");
  EXPECT_EQ(only_title("Paged").Pic, tmdb.image_base() + "/t/p/w780/page.jpg");
  EXPECT_EQ(only_title("Busy").Cover, "");
  for (const auto& f : cover_files()) EXPECT_TRUE(f.ends_with(".retry")) << f;

  // The next run downloads what failed for the moment and names it; the page is not asked
  // for again, and once there nothing is fetched again.
  ASSERT_TRUE(readMovie(movies));
  const std::string busy = genMovieGV(movies.ID, movies.Path + "/Busy.mkv");
  EXPECT_EQ(only_title("Busy").Cover, busy + ".jpg");
  EXPECT_EQ(testsupport::read_file(cover_path(busy + ".jpg")), scrapetest::jpeg("BUSY"));
  EXPECT_EQ(cover_files(), std::vector<std::string>{busy + ".jpg"});
  EXPECT_EQ(requests_to("/t/p/w780/page.jpg").size(), 1u);
  const size_t asked = tmdb.request_count();
  const std::string before = dump();
  ASSERT_TRUE(readMovie(movies));
  EXPECT_EQ(tmdb.request_count(), asked);
  EXPECT_EQ(dump(), before);
}
