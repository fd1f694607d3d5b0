// The name rules over the release names of python3-guessit's test data (about 850 real
// file and folder names): every rule gives an answer, the same one twice, within its range.
// These rules are deliberately cruder than guessit's, so its expected values are no oracle.
#include <gtest/gtest.h>

#include <cctype>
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
    // A year is never a resolution, and no search title keeps a bracketed year or, after its
    // first word, a resolution.
    if (year) {
      const std::string base = pkgs::file::RemoveExt(lib::text::Base(name));
      const std::string digits = std::to_string(*year);
      size_t at = base.find(digits + "p");
      EXPECT_TRUE(at == std::string::npos || base.find(digits) < at || base.find(digits, at + 1) != std::string::npos)
          << "year " << *year;
    }
    {
      std::vector<std::string> words;
      size_t start = 0;
      while (start <= a.movie.size()) {
        size_t end = a.movie.find(' ', start);
        if (end == std::string::npos) end = a.movie.size();
        words.push_back(a.movie.substr(start, end - start));
        start = end + 1;
      }
      for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool year_in_brackets = w.size() == 6 && w[0] == '(' && w[5] == ')' &&
                                      (w[1] == '1' || w[1] == '2') && std::isdigit(static_cast<unsigned char>(w[2])) &&
                                      std::isdigit(static_cast<unsigned char>(w[3])) &&
                                      std::isdigit(static_cast<unsigned char>(w[4]));
        EXPECT_FALSE(year_in_brackets) << a.movie;
        if (i == 0) continue;
        for (const char* res : {"480p", "576p", "720p", "1080p", "1080i", "2160p", "720P", "1080P"})
          EXPECT_NE(w, res) << a.movie;
      }
    }
    EXPECT_TRUE(a.type == "" || a.type == "tv" || a.type == "season" || a.type == "episode") << a.type;
  }
  // Plenty of the names carry a year and some start with an episode code.
  EXPECT_GT(with_year, names.size() / 4);
  EXPECT_GT(with_episode, 0u);
}
