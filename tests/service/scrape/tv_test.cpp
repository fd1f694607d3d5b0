// TV libraries against the stand-in TMDB: shows, their season folders and episode files,
// which failures reach the walk and which are dropped, the NFO road, fallback shows, and
// the watcher's entry points for one season or one episode.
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
namespace fx = testsupport::tmdb_fixtures;

namespace {

// A search page with no results; shows searched with it fall back to what their folder names give.
const char* const kEmpty = R"({"page":1,"results":[]})";

// Builds episode JSON whose still_path is "/e<n>.jpg", so episode(2, ...) points at "/e2.jpg" and
// matches the "/t/p/w780/e2.jpg" image route that known_show registers.
std::string episode(int n, const std::string& name) {
  return R"({"air_date":"2008-01-27","episode_number":)" + std::to_string(n) + R"(,"name":")" + name +
         R"(","overview":"e","still_path":"/e)" + std::to_string(n) + R"(.jpg"})";
}

// Each test gets a TV library with ID 4 rooted at the temporary "tv" folder.
class Tv : public ScrapeCase {
 protected:
  void SetUp() override {
    ScrapeCase::SetUp();
    without_frames();
    library.ID = 4;
    library.Type = "tv";
    library.Path = dir.mkdir("tv");
  }

  // Breaking Bad as the stand-in knows it: show 1396, season 1 with episodes 1 and 2.
  void known_show() {
    tmdb.on("/3/search/tv", json_answer(200, fx::kSearchTv));
    tmdb.on("/3/tv/1396", json_answer(200, fx::kTv));
    tmdb.on("/3/tv/1396/season/1", json_answer(200, fx::kSeason));
    tmdb.on("/3/tv/1396/season/1/episode/1", json_answer(200, episode(1, "试播")));
    tmdb.on("/3/tv/1396/season/1/episode/2", json_answer(200, episode(2, "猫在袋子里")));
    tmdb.on("/t/p/w780/tv.jpg", testsupport::image_answer(scrapetest::jpeg("SHOW")));
    tmdb.on("/t/p/w780/s1.jpg", testsupport::image_answer(scrapetest::jpeg("SEASON")));
    tmdb.on("/t/p/w780/e1.jpg", testsupport::image_answer(scrapetest::jpeg("E1")));
    tmdb.on("/t/p/w780/e2.jpg", testsupport::image_answer(scrapetest::jpeg("E2")));
  }

  // Writes an empty file under the library folder and returns its full path.
  std::string file(const std::string& rel) { return dir.write("tv/" + rel, ""); }
  // Filters all() by type and keeps its order, which the tests index into.
  std::vector<Product> of(const std::string& type) const {
    std::vector<Product> out;
    for (auto& p : all())
      if (p.Type == type) out.push_back(p);
    return out;
  }
  // Lists the API requests in order, leaving out image downloads under "/t/p/" and appending any
  // query after "?", e.g. "/3/search/tv?Breaking Bad".
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : tmdb.requests())
      if (!r.path.starts_with("/t/p/")) out.push_back(r.path + (r.param("query") ? "?" + *r.param("query") : ""));
    return out;
  }

  data::library_db::Media library;
};

}  // namespace

TEST_F(Tv, AShowWithItsSeasonsAndEpisodes) {
  known_show();
  // The test expects episodes only from the Season 1 folder: two files there both name episode 2
  // yet only two episodes come out, and "S01", "Specials", "ab", notes.txt and loose.mkv add none.
  for (const char* rel : {"Breaking Bad/Season 1/S01E01.mkv", "Breaking Bad/Season 1/S01E02.720p.mkv",
                          "Breaking Bad/Season 1/Show.S01E02.mkv", "Breaking Bad/Season 1/notes.txt",
                          "Breaking Bad/S01/S01E01.mkv", "Breaking Bad/Specials/01.mkv", "ab/Season 1/01.mkv",
                          "loose.mkv"})
    file(rel);
  ASSERT_TRUE(readTv(library));
  // One request each for the search, the show, the season and each episode number, although two
  // files name episode 2.
  EXPECT_EQ(asked(), (std::vector<std::string>{"/3/search/tv?Breaking Bad", "/3/tv/1396", "/3/tv/1396/season/1", "/3/tv/1396/season/1/episode/1",
                                               "/3/tv/1396/season/1/episode/2"}));
  const Product show = only("tv");
  EXPECT_EQ(show.Title, "绝命毒师");
  EXPECT_EQ(show.TmdbID, 1396);
  EXPECT_EQ(show.SeasonCount, 2);
  EXPECT_EQ(show.GenreStr, "剧情");
  EXPECT_EQ(show.Path, library.Path + "/Breaking Bad");
  EXPECT_EQ(show.GV, genTvGV(4, show.Path));
  EXPECT_EQ(show.ReleaseDate->Stored(), "2008-01-20 00:00:00+00:00");
  EXPECT_EQ(testsupport::read_file(cover_path(show.Cover)), scrapetest::jpeg("SHOW"));
  const Product season = only("season");
  EXPECT_EQ(season.ParentID, show.ID);
  EXPECT_EQ(season.MediaID, 4);
  EXPECT_EQ(season.TmdbID, 1396);
  EXPECT_EQ(season.Title, "绝命毒师");
  EXPECT_EQ(season.SeasonName, "第 1 季");
  EXPECT_EQ(season.SeasonNumber, 1);
  EXPECT_EQ(season.EpisodeCount, 3);
  EXPECT_EQ(testsupport::read_file(cover_path(season.Cover)), scrapetest::jpeg("SEASON"));
  const auto episodes = of("episode");
  ASSERT_EQ(episodes.size(), 2u);
  EXPECT_EQ(episodes[0].Path, library.Path + "/Breaking Bad/Season 1/S01E01.mkv");
  EXPECT_EQ(episodes[0].EpisodeName, "试播");
  EXPECT_EQ(episodes[1].EpisodeNumber, 2);
  for (const auto& e : episodes) {
    EXPECT_EQ(e.ParentID, season.ID);
    EXPECT_EQ(e.SeasonName, "第 1 季");
    // The test expects episodes to carry the season's name but keep SeasonNumber 0.
    EXPECT_EQ(e.SeasonNumber, 0);
    EXPECT_EQ(e.TmdbID, 1396);
    EXPECT_EQ(e.GV, genEpisodeGV(4, e.Path));
  }
  EXPECT_EQ(testsupport::read_file(cover_path(episodes[1].Cover)), scrapetest::jpeg("E2"));

  // Later: a new season folder is found with its episodes, and so is a new file in the
  // known one; only what is new is asked for.
  file("Breaking Bad/Season 1/S01E03.mkv");
  file("Breaking Bad/Season 2/S02E01.mkv");
  tmdb.on("/3/tv/1396/season/1/episode/3", json_answer(200, episode(3, "三")));
  tmdb.on("/3/tv/1396/season/2",
          json_answer(200, R"({"name":"第 2 季","season_number":2,"episodes":[{}],"poster_path":null})"));
  tmdb.on("/3/tv/1396/season/2/episode/1", json_answer(200, episode(1, "二一")));
  // Counts the first run's requests so that erasing that many leaves only the second run's.
  const size_t before = asked().size();
  ASSERT_TRUE(readTv(library));
  auto later = asked();
  later.erase(later.begin(), later.begin() + static_cast<long>(before));
  // Season 2 has a null poster_path, so its images are asked for separately; no search or show
  // request appears.
  EXPECT_EQ(later, (std::vector<std::string>{"/3/tv/1396/season/1/episode/3", "/3/tv/1396/season/2",
                                             "/3/tv/1396/season/2/images", "/3/tv/1396/season/2/episode/1"}))
      << "the known show is not searched again";
  // The two earlier episodes plus S01E03 and S02E01.
  EXPECT_EQ(of("episode").size(), 4u);
}

TEST_F(Tv, OnlyTheShowsOwnFailuresReachTheWalk) {
  known_show();
  // Season 1 now answers 404, which the test expects to be dropped rather than reported.
  tmdb.on("/3/tv/1396/season/1", testsupport::not_found_answer());
  file("Breaking Bad/Season 1/S01E01.mkv");
  file("Breaking Bad/Season 2/S02E01.mkv");
  // A link to a path that does not exist, and an empty folder, add two more show folders to the
  // walk.
  ASSERT_EQ(::symlink(dir.join("nowhere").c_str(), dir.join("tv/Dangling").c_str()), 0);
  dir.mkdir("tv/Nolist");
  // The search answers are given out in order: two folders are found, and the third gets a page
  // with no results field.
  tmdb.on("/3/search/tv", std::vector<testsupport::FakeAnswer>{
                              json_answer(200, fx::kSearchTv), json_answer(200, fx::kSearchTv),
                              json_answer(200, R"({"page":1})")});
  auto st = readTv(library);
  ASSERT_FALSE(st);
  // Dangling: found by TMDB and written, then its folder does not list.
  EXPECT_EQ(st.error().msg,
            "open " + dir.join("tv/Dangling") + ": no such file or directory\nsearch tv is resp is null");
  EXPECT_EQ(of("tv").size(), 2u);
  EXPECT_TRUE(of("season").empty());  // season 1 got a 404, season 2 is not known to the stand-in

  // A library folder that does not list ends the walk at once.
  data::library_db::Media gone = library;
  gone.Path = dir.join("no-library");
  auto none = readTv(gone);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "open " + gone.Path + ": no such file or directory");
}

TEST_F(Tv, AShowTmdbDoesNotKnowGetsSeasonsFromItsNfoFilesAndFolders) {
  tmdb.on("/3/search/tv", json_answer(200, kEmpty));
  file("Unknown Show 2019/Season 1/01.mkv");
  dir.write("tv/Unknown Show 2019/Season 1/season.nfo", "<season><title>One</title><plot>p</plot></season>");
  file("Unknown Show 2019/Season 2/01.mkv");
  // searchTv is called on the one show folder directly, not through the library walk.
  ASSERT_TRUE(searchTv(library.ID, library.Path + "/Unknown Show 2019"));
  const Product show = only("tv");
  // With no TMDB match the show takes its folder name, is marked unsuccessful, and takes the year
  // 2019 from that name, which is also sent as " y:2019" in the query.
  EXPECT_EQ(show.Title, "Unknown Show 2019");
  EXPECT_FALSE(show.Success);
  ASSERT_TRUE(show.ReleaseDate);
  EXPECT_EQ(show.ReleaseDate->Year(), 2019);
  const auto seasons = of("season");
  ASSERT_EQ(seasons.size(), 2u);
  EXPECT_EQ(seasons[0].Path, library.Path + "/Unknown Show 2019/Season 1");
  EXPECT_EQ(seasons[0].SeasonName, "One");
  EXPECT_EQ(seasons[0].SeasonNumber, 0);  // the NFO file names none
  EXPECT_EQ(seasons[0].TmdbID, 0);
  // Season 2 has no NFO file, so both its name and its number come from the folder.
  EXPECT_EQ(seasons[1].SeasonName, "Season 2");
  EXPECT_EQ(seasons[1].SeasonNumber, 2);
  // The episodes are numbered from their names; TMDB is asked for nothing under id 0.
  const auto eps = of("episode");
  ASSERT_EQ(eps.size(), 2u);
  EXPECT_EQ(eps[0].EpisodeNumber, 1);
  EXPECT_EQ(eps[0].ParentID, seasons[0].ID);
  EXPECT_EQ(eps[1].ParentID, seasons[1].ID);
  EXPECT_EQ(asked(), std::vector<std::string>{"/3/search/tv?Unknown Show 2019 y:2019"});
}

// None of these folder names leads to a request or a product.
TEST_F(Tv, NamesThatAreNotSearched) {
  // 'Mr. Robot' is searched as 'Mr Robot' (the name rules' table has it).
  for (const char* rel : {"null/Season 1/01.mkv", "ab/Season 1/01.mkv", "新建文件夹/Season 1/01.mkv"}) file(rel);
  ASSERT_TRUE(readTv(library));
  EXPECT_EQ(tmdb.request_count(), 0u);
  EXPECT_TRUE(all().empty());
}

TEST_F(Tv, TheNfoRoadForShowSeasonAndEpisode) {
  const std::string show_dir = dir.mkdir("tv/Show");
  dir.write("tv/Show/tvshow.nfo",
            "<tvshow><title>NFO Show</title><tmdbid>1396</tmdbid><season>-1</season><genre>A</genre>"
            "<premiered>2008-01-20</premiered></tvshow>");
  // The test expects TMDB id 77 from the numeric uniqueid (not "abc"), the name "First" from the
  // later namedseason, and EpisodeCount 9 from the episode tag.
  dir.write("tv/Show/Season 1/season.nfo",
            "<tvshow><title>x</title><namedseason number=\"1\">One</namedseason><namedseason>First</namedseason>"
            "<episode>9</episode><uniqueid type=\"tmdb\">abc</uniqueid><uniqueid type=\"tmdb\">77</uniqueid></tvshow>");
  file("Show/Season 1/01.mkv");
  dir.write("tv/Show/Season 1/01.nfo",
            "<episodedetails><title>Pilot</title><episode>1</episode><dateadded>2019-05-01</dateadded>"
            "<aired>2019-04-01</aired></episodedetails>");
  file("Show/Season 1/02.mkv");
  // This NFO file is malformed (the bad tag is never closed), so episode 2 is fetched from TMDB
  // under season id 77.
  dir.write("tv/Show/Season 1/02.nfo", "<episodedetails><title>x</title><bad></episodedetails>");
  tmdb.on("/3/tv/77/season/1/episode/2", json_answer(200, episode(2, "From TMDB")));
  ASSERT_TRUE(searchTv(library.ID, show_dir));
  // Ids taken from the NFO files mean no search is made: only images for the show, the season and
  // episode 1, plus a full fetch of episode 2.
  EXPECT_EQ(asked(), (std::vector<std::string>{"/3/tv/1396/images", "/3/tv/77/season/1/images",
                                               "/3/tv/77/season/1/episode/1/images", "/3/tv/77/season/1/episode/2"}));
  const Product show = only("tv");
  EXPECT_EQ(show.Title, "NFO Show");
  EXPECT_EQ(show.SeasonCount, 0);  // -1 is stored as 0
  const Product season = only("season");
  EXPECT_EQ(season.TmdbID, 77);
  EXPECT_EQ(season.SeasonName, "First");
  EXPECT_EQ(season.SeasonNumber, 1);
  EXPECT_EQ(season.EpisodeCount, 9);
  EXPECT_EQ(season.Title, "NFO Show");
  const auto eps = of("episode");
  ASSERT_EQ(eps.size(), 2u);
  EXPECT_EQ(eps[0].EpisodeName, "Pilot");
  // The test expects the date to come from dateadded, not aired.
  EXPECT_EQ(eps[0].ReleaseDate->Stored(), "2019-05-01 00:00:00+00:00");
  EXPECT_EQ(eps[0].TmdbID, 77);
  EXPECT_EQ(eps[1].EpisodeName, "From TMDB");
}

TEST_F(Tv, TheWatchersSeasonAndEpisodeEntryPoints) {
  known_show();
  const std::string show_dir = dir.mkdir("tv/Breaking Bad");
  ASSERT_TRUE(searchTv(library.ID, show_dir));
  ASSERT_EQ(of("tv").size(), 1u);

  // A season folder moved in with its files: the season and its episodes.
  file("Breaking Bad/Season 1/S01E01.mkv");
  // Arguments: library, show folder, season folder, season number.
  ASSERT_TRUE(searchTvSeasonNumber(library.ID, show_dir, show_dir + "/Season 1", 1));
  EXPECT_EQ(of("season").size(), 1u);
  EXPECT_EQ(of("episode").size(), 1u);
  // Again, the season known: its new files are still looked at.
  file("Breaking Bad/Season 1/S01E02.mkv");
  // The season is already known, yet the call still picks up the newly added S01E02.
  ASSERT_TRUE(searchTvSeasonNumber(library.ID, show_dir, show_dir + "/Season 1", 1));
  EXPECT_EQ(of("episode").size(), 2u);
  // One more episode, by itself.
  tmdb.on("/3/tv/1396/season/1/episode/3", json_answer(200, episode(3, "三")));
  const std::string third = file("Breaking Bad/Season 1/03.mkv");
  // Arguments: library, season folder, episode file, episode number.
  ASSERT_TRUE(searchTvEpisodeNumber(library.ID, show_dir + "/Season 1", third, 3));
  EXPECT_EQ(of("episode").size(), 3u);

  // A parent that is missing fails; one that TMDB does not know gives its season and
  // episodes from their names.
  tmdb.on("/3/search/tv", json_answer(200, kEmpty));
  const std::string fallback = dir.mkdir("tv/Nobody Knows");
  ASSERT_TRUE(searchTv(library.ID, fallback));
  // No show is recorded for "Missing", so the season call fails with "record not found"; the
  // episode call below fails the same way because the fallback show has no season yet.
  auto missing = searchTvSeasonNumber(library.ID, library.Path + "/Missing", library.Path + "/Missing/Season 1", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "record not found");
  auto no_season = searchTvEpisodeNumber(library.ID, fallback + "/Season 1", fallback + "/Season 1/01.mkv", 1);
  ASSERT_FALSE(no_season);
  EXPECT_EQ(no_season.error().msg, "record not found");
  // From here on the fallback season and its episodes must not cause any TMDB request.
  const size_t asked_before = tmdb.request_count();
  file("Nobody Knows/Season 1/01.mkv");
  ASSERT_TRUE(searchTvSeasonNumber(library.ID, fallback, fallback + "/Season 1", 1));
  const std::string late = file("Nobody Knows/Season 1/02.mkv");
  ASSERT_TRUE(searchTvEpisodeNumber(library.ID, fallback + "/Season 1", late, 2));
  int under_fallback = 0;
  // The trailing "/" keeps sibling folders that share the prefix from being counted.
  for (const auto& p : of("episode")) under_fallback += p.Path.starts_with(fallback + "/");
  EXPECT_EQ(under_fallback, 2);
  EXPECT_EQ(tmdb.request_count(), asked_before);
}
