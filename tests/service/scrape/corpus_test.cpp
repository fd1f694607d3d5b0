// The lookups over real release names (python3-guessit's test cases) laid out as libraries:
// every run ends, every file that the walk reaches gets one entry under its key, and a second
// run asks TMDB nothing and writes nothing.
#include <gtest/gtest.h>

#include <set>

#include "lib/text/path.hpp"
#include "pkgs/file/file.hpp"
#include "scrape_case.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "service/scrape/search.hpp"
#include "service/storage/settings.hpp"

using namespace service::scrape;
using scrapetest::ScrapeCase;
using testsupport::json_answer;

namespace {

class Corpus : public ScrapeCase {
 protected:
  void SetUp() override {
    ScrapeCase::SetUp();
    without_frames();
  }

  // Lays the names out below a library folder: each as a path (leading slashes and "."/".."
  // elements dropped), a video extension added where it has none.
  std::set<std::string> lay_out(const std::string& folder, const std::vector<std::string>& names) {
    std::set<std::string> files;
    for (const auto& n : names) {
      std::string rel = lib::text::Clean("/" + n);
      if (rel == "/" || rel.find('\0') != std::string::npos) continue;
      if (!pkgs::file::IsVideo(rel)) rel += ".mkv";
      files.insert(dir.write(folder + rel, ""));
    }
    return files;
  }
};

}  // namespace

TEST_F(Corpus, MovieNames) {
  const auto names = scrapetest::guessit_names("movies.yml");
  ASSERT_GT(names.size(), 150u) << "no guessit test data in " << scrapetest::kGuessitData;
  data::library_db::Media library;
  library.ID = 5;
  library.Path = dir.mkdir("movies");
  const auto files = lay_out("movies", names);
  // Every other search finds a title; the rest make fallback entries.
  tmdb.on("/3/search/movie", std::vector<testsupport::FakeAnswer>{json_answer(200, testsupport::tmdb_fixtures::kSearchMovie),
                                                                  json_answer(200, R"({"results":[]})")});
  tmdb.on("/3/movie/535167", json_answer(200, testsupport::tmdb_fixtures::kMovie));
  auto st = readMovie(library);
  EXPECT_TRUE(st) << st.error().msg;

  std::set<std::string> reached;
  for (const auto& f : files) {
    const std::string parent = lib::text::Dir(f);
    if (parent == library.Path || lib::text::Dir(parent) == library.Path) reached.insert(f);
  }
  const auto rows = all();
  std::set<std::string> written;
  for (const auto& p : rows) {
    EXPECT_EQ(p.GV, genMovieGV(5, p.Path));
    EXPECT_FALSE(p.Title.empty()) << p.Path;
    written.insert(p.Path);
  }
  EXPECT_EQ(written, reached);
  EXPECT_EQ(rows.size(), reached.size());

  const size_t asked = tmdb.request_count();
  ASSERT_TRUE(readMovie(library));
  EXPECT_EQ(tmdb.request_count(), asked);
  EXPECT_EQ(all().size(), rows.size());
}

TEST_F(Corpus, EpisodeNames) {
  const auto names = scrapetest::guessit_names("episodes.yml");
  ASSERT_GT(names.size(), 400u) << "no guessit test data in " << scrapetest::kGuessitData;
  data::library_db::Media library;
  library.ID = 6;
  library.Path = dir.mkdir("tv");
  lay_out("tv", names);
  tmdb.on("/3/search/tv", std::vector<testsupport::FakeAnswer>{json_answer(200, testsupport::tmdb_fixtures::kSearchTv),
                                                               json_answer(200, R"({"results":[]})")});
  tmdb.on("/3/tv/1396", json_answer(200, testsupport::tmdb_fixtures::kTv));
  auto first = readTv(library);
  EXPECT_TRUE(first) << first.error().msg;
  const auto rows = all();
  EXPECT_FALSE(rows.empty());
  for (const auto& p : rows) {
    const Kind k = p.Type == "tv" ? Kind::Tv : p.Type == "season" ? Kind::Season : Kind::Episode;
    const std::string want = k == Kind::Tv ? genTvGV(6, p.Path) : k == Kind::Season ? genSeasonGV(6, p.Path)
                                                                                      : genEpisodeGV(6, p.Path);
    EXPECT_EQ(p.GV, want) << p.Path;
  }
  // Known shows are not searched again (their seasons, which TMDB does not know, are tried
  // once more), and nothing new is written.
  const size_t searches = requests_to("/3/search/tv").size();
  ASSERT_TRUE(readTv(library));
  EXPECT_EQ(requests_to("/3/search/tv").size(), searches);
  EXPECT_EQ(all().size(), rows.size());
}
