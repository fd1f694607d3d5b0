// Lookups from several threads at once, as a run and the folder watcher make them: a movie
// run in one library while single seasons and episodes arrive in another and the TMDB
// token changes (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "scrape_case.hpp"
#include "service/scrape/search.hpp"
#include "service/storage/settings.hpp"

using namespace service::scrape;
using scrapetest::ScrapeCase;
using testsupport::json_answer;
namespace fx = testsupport::tmdb_fixtures;

namespace {

// Every test here starts from ScrapeCase's setup with without_frames applied, so only the TMDB
// lookups and the product writes are exercised.
class Threads : public ScrapeCase {
 protected:
  void SetUp() override {
    ScrapeCase::SetUp();
    without_frames();
  }
};

}  // namespace

TEST_F(Threads, ARunBesideWatcherEntriesAndAChangingToken) {
  data::library_db::Media movies;
  movies.ID = 1;
  movies.Path = dir.mkdir("movies");
  for (int i = 0; i < 12; ++i) dir.write("movies/Movie " + std::to_string(i) + ".mkv", "");
  data::library_db::Media tv;
  tv.ID = 2;
  tv.Path = dir.mkdir("tv");
  const std::string show = dir.mkdir("tv/Breaking Bad");
  // All routes that both worker threads hit are registered before any thread starts, so
  // registration never overlaps the lookups.
  tmdb.on("/3/search/movie", json_answer(200, fx::kSearchMovie));
  tmdb.on("/3/movie/535167", json_answer(200, fx::kMovie));
  tmdb.on("/3/search/tv", json_answer(200, fx::kSearchTv));
  tmdb.on("/3/tv/1396", json_answer(200, fx::kTv));
  tmdb.on("/3/tv/1396/season/1", json_answer(200, fx::kSeason));
  tmdb.on("/3/tv/1396/season/2", json_answer(200, fx::kSeason));
  // Registers twelve episode routes: episodes 1 to 6 in each of seasons 1 and 2.
  for (int e = 1; e <= 6; ++e)
    for (int s = 1; s <= 2; ++s)
      tmdb.on("/3/tv/1396/season/" + std::to_string(s) + "/episode/" + std::to_string(e), json_answer(200, fx::kEpisode));
  // The show is written before the threads start, so each season and episode call from the watcher
  // finds its parent instead of failing.
  ASSERT_TRUE(searchTv(tv.ID, show));

  // Lets the token thread stop as soon as the movie run has finished; the bound of 1000 stops it
  // even if the run is slow.
  std::atomic<bool> done{false};
  std::thread run([&] {
    EXPECT_TRUE(readMovie(movies));
    done = true;
  });
  std::thread watcher([&] {
    for (int s = 1; s <= 2; ++s) {
      const std::string season = dir.mkdir("tv/Breaking Bad/Season " + std::to_string(s));
      dir.write("tv/Breaking Bad/Season " + std::to_string(s) + "/01.mkv", "");
      EXPECT_TRUE(searchTvSeasonNumber(tv.ID, show, season, s));
      for (int e = 2; e <= 6; ++e) {
        const std::string f = dir.write("tv/Breaking Bad/Season " + std::to_string(s) + "/0" + std::to_string(e) + ".mkv", "");
        EXPECT_TRUE(searchTvEpisodeNumber(tv.ID, season, f, e));
      }
    }
  });
  std::thread token([&] {
    for (int i = 0; !done && i < 1000; ++i) {
      pkgs::tmdb_access::Tmdb.SetClientAuthorization("token-" + std::to_string(i));
      std::this_thread::yield();
    }
  });
  run.join();
  watcher.join();
  token.join();

  // Expected totals: 12 movie files give 12 movies, and each of the 2 seasons gives one season
  // plus 6 episodes (file 01 through the season call, 02 to 06 one by one), 12 episodes in all.
  size_t movies_written = 0, episodes = 0, seasons = 0;
  for (const auto& p : all()) {
    movies_written += p.Type == "movie";
    episodes += p.Type == "episode";
    seasons += p.Type == "season";
  }
  EXPECT_EQ(movies_written, 12u);
  EXPECT_EQ(seasons, 2u);
  EXPECT_EQ(episodes, 12u);
}
