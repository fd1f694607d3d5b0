// The name rules over the release names of python3-guessit's test data (about 850 real
// file and folder names): every rule gives an answer, the same one twice, within its range.
// These rules are deliberately cruder than guessit's, so its expected values are no oracle.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/text/path.hpp"
#include "pkgs/file/file.hpp"
#include "scrape_case.hpp"
#include "service/scrape/filter.hpp"

using namespace service::scrape;

namespace {

struct Outcome {
  std::string movie;
  std::string year, season, episode;
  bool filtered, season_name, episode_name;
  std::string type;
  bool operator==(const Outcome&) const = default;
};

std::string text(const lib::Result<int64_t>& r) { return r ? std::to_string(*r) : "error: " + r.error().msg; }

Outcome rules(const std::string& path) {
  const std::string base = pkgs::file::RemoveExt(lib::text::Base(path));
  return {RemoveMovieName(base),
          text(GetFilenameDataYear(base)),
          text(RemoveSeasonName(base)),
          text(RemoveEpisodeName(base)),
          FilterKeyword(base),
          IsSeasonName(base),
          IsEpisodeName(lib::text::Base(path)),
          IsPathType("/lib", "/lib/" + path)};
}

}  // namespace

TEST(ReleaseNames, EveryRuleAnswersStablyWithinItsRange) {
  std::vector<std::string> names;
  for (const char* f : {"movies.yml", "episodes.yml", "various.yml"}) {
    auto more = scrapetest::guessit_names(f);
    names.insert(names.end(), more.begin(), more.end());
  }
  // python3-guessit is installed by scripts/setup.
  ASSERT_GT(names.size(), 800u) << "no guessit test data in " << scrapetest::kGuessitData;

  size_t with_year = 0, with_episode = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const Outcome a = rules(name);
    EXPECT_EQ(rules(name), a);
    // Removals and dots-to-blanks never make a name longer.
    EXPECT_LE(a.movie.size(), pkgs::file::RemoveExt(lib::text::Base(name)).size());
    auto year = GetFilenameDataYear(pkgs::file::RemoveExt(lib::text::Base(name)));
    if (year) {
      ++with_year;
      EXPECT_GE(*year, 1000);
      EXPECT_LE(*year, 2999);
    }
    with_episode += a.episode_name;
    EXPECT_TRUE(a.type == "" || a.type == "tv" || a.type == "season" || a.type == "episode") << a.type;
  }
  // Plenty of the names carry a year and some start with an episode code.
  EXPECT_GT(with_year, names.size() / 4);
  EXPECT_GT(with_episode, 0u);
}
