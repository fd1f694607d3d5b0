// The name rules, one table per function: the search text and year of a movie, season and
// episode numbers, show folders not worth a search, and the path types below a TV library.
#include <gtest/gtest.h>

#include "service/scrape/filter.hpp"

using namespace service::scrape;

namespace {

// A number, or the error's text.
struct Num {
  // Read only when error is empty; a non-empty error means the call must fail with exactly that
  // text.
  int64_t value = 0;
  std::string error;
};
// Builds the expectation of a success with value v.
Num n(int64_t v) { return {v, ""}; }
// Builds the expectation of a failure whose message must equal msg; the value is left at 0 and
// never compared.
Num e(std::string msg) { return {0, std::move(msg)}; }

// Checks a result against a Num: with an empty want.error the call must succeed and give
// want.value, otherwise it must fail and its message must match word for word.
void expect(const lib::Result<int64_t>& got, const Num& want, std::string_view input) {
  if (want.error.empty()) {
    ASSERT_TRUE(got) << input << ": " << got.error().msg;
    EXPECT_EQ(*got, want.value) << input;
  } else {
    ASSERT_FALSE(got) << input << " gave " << *got;
    EXPECT_EQ(got.error().msg, want.error) << input;
  }
}

// Used to show that this space is trimmed from both ends like an ASCII blank.
const std::string kIdeo = "\u3000";  // the ideographic space

}  // namespace

// Rows show that dots turn into spaces ("...." gives four spaces), that a name that is only a year
// is kept, and that text from a leading year on is dropped ("2019.Movie" gives ""). Bracket groups
// at either end go, but empty ones stay. Only a lower-case "copy 2" is cut, and only the last
// "的副本".
TEST(NameRules, RemoveMovieName) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"2012", "2012"},
      {"1917", "1917"},
      {"[Group] The.Movie.2019.1080p", "The Movie"},
      {"The.Movie.(2019)", "The Movie "},
      {"Movie copy 2", "Movie"},
      {"Movie Copy 2", "Movie Copy 2"},
      {"2019.Movie", ""},
      {"电影的副本", "电影"},
      {"电影的副本的副本", "电影的副本"},
      {"Movie  2019", "Movie "},
      {"[A][B] Title", "Title"},
      {"Title [A][B]", "Title"},
      {"Dark.City.(1998).DC.BDRip.720p.DTS.X264-CHD", "Dark City"},
      {"Sin.City.2005.BDRip.720p.x264.AC3-SEPTiC", "Sin City"},
      {"Fear.and.Loathing.in.Las.Vegas.720p.HDDVD.DTS.x264-ESiR", "Fear and Loathing in Las Vegas"},
      // Blanks around the groups do not keep them, and every group at either end goes.
      {" [Group] Movie", "Movie"},
      {"Movie (2019) ", "Movie"},
      {"(2019)[Group]Movie", "Movie"},
      {"Harbor Lights (2018) [1080p]", "Harbor Lights"},
      {"Harbor Lights [1080p] (2018)", "Harbor Lights"},
      {"【字幕组】电影【1080p】", "电影"},
      {"【字幕组】 【中字】 电影.2019", "电影"},
      {"电影【】", "电影【】"},
      {"Moonrise.1080p.2019", "Moonrise"},
      {"Movie.2160p.WEB-DL.x265", "Movie"},
      {"Movie.BluRay.x264-GRP", "Movie"},
      {"Movie [2019] extended", "Movie"},
      // The first word is the title's own, whatever it looks like.
      {"Hevc Film (2021)", "Hevc Film"},
      {"1080p Movie", "1080p Movie"},
      {"Charlotte's Web", "Charlotte's Web"},
      {kIdeo + "电影" + kIdeo, "电影"},
      // An invalid byte is inside the group like any other character.
      {"[\xff" "ab]Title", "Title"},
      {"[字幕组]电影.2019", "电影"},
      {"", ""},
      {"....", "    "},
      {"[Group]", ""},
      {"[]", "[]"},
      {"()Movie", "()Movie"},
      {"Movie.1080p", "Movie"},
      {"Movie.10000", "Movie 10000"},
      {"Movie.2019.copy", "Movie"},
      {"Movie.copy.2019", "Movie"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(RemoveMovieName(in), want) << in;

  // A very long name, and one of brackets without a year: linear patterns, plain answers.
  const std::string long_name = std::string(200000, 'a').append(".2019");  // g++ 12 warns wrongly about s + "x"
  // The 200000 letters come back whole with only ".2019" cut; the length makes a pattern that
  // backtracks over the name show up as a very long run.
  EXPECT_EQ(RemoveMovieName(long_name), std::string(200000, 'a'));
  // value_or(0) makes a failed year lookup compare as 0 instead of reading a missing value.
  EXPECT_EQ(GetFilenameDataYear(long_name).value_or(0), 2019);
  // The brackets never close, so no group is removed and the name comes back unchanged.
  const std::string brackets = "[" + std::string(100000, '[') + "x";
  EXPECT_EQ(RemoveMovieName(brackets), brackets);
}

// Two error texts occur: "not found" for a name that is only a year, "not found date" otherwise. A
// year after a resolution such as 1080p is still found, four digits inside a longer number are
// not, and an invalid byte before the digits does not stop the match.
TEST(NameRules, GetFilenameDataYear) {
  const std::vector<std::pair<std::string, Num>> rows = {
      {"The.Movie.2019.1080p", n(2019)},
      {"Movie.1080p.2019", n(2019)},
      {"Moonrise.1080p.2019", n(2019)},
      {"Moonrise.1080i.2019", n(2019)},
      {"Film.1920x1080.2001", n(2001)},
      {"Film.2160P", e("not found date")},
      {"Harbor Lights (2018) [1080p]", n(2018)},
      {"Hevc Film (2021)", n(2021)},
      {"2019", e("not found")},
      {"Movie", e("not found date")},
      {"3000 Miles", e("not found date")},
      // Four digits inside a longer number are no year.
      {"10000 BC", e("not found date")},
      {"Movie 12019", e("not found date")},
      {"Dark.City.(1998).DC", n(1998)},
      {"", e("not found date")},
      {"２０１９", e("not found date")},  // full-width digits are not \d
      {"x\xff" "1999", n(1999)},
  };
  for (const auto& [in, want] : rows) expect(GetFilenameDataYear(in), want, in);
}

// ShowSearchName takes the last path element, turns dots into spaces and drops a trailing one
// ("The.Office.US." gives "The Office US"). A dot followed by a space gives a single space ("Mr.
// Robot" gives "Mr Robot").
TEST(NameRules, ShowSearchName) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/tv/Mr. Robot", "Mr Robot"},
      {"/tv/Dr. House", "Dr House"},
      {"/tv/Breaking.Bad", "Breaking Bad"},
      {"/tv/Breaking Bad", "Breaking Bad"},
      {"/tv/The.Office.US.", "The Office US"},
      {"/tv/绝命毒师", "绝命毒师"},
      {"/tv/ab", "ab"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(ShowSearchName(in), want) << in;
  // What FilterKeyword then decides on.
  EXPECT_FALSE(FilterKeyword(ShowSearchName("/tv/Mr. Robot")));
  EXPECT_TRUE(FilterKeyword(ShowSearchName("/tv/ab")));
}

// A leading season word is stripped once, in any case, with one ".", one blank or none after it,
// and its first character is not checked ("|eason 3"). The rest is parsed with an optional sign,
// and the error texts take the form of Go's strconv.Atoi. "Season  1" leaves " 1" and fails, and
// 20 digits fail as out of range.
TEST(NameRules, RemoveSeasonName) {
  const std::vector<std::pair<std::string, Num>> rows = {
      {"Season 02", n(2)},
      {"3", n(3)},
      {"02", n(2)},
      {"-1", n(-1)},
      {"+4", n(4)},
      {"season.7", n(7)},
      {"Season10", n(10)},
      {"|eason 3", n(3)},
      {"Season|3", n(3)},
      {"S01", e("strconv.Atoi: parsing \"S01\": invalid syntax")},
      {"Specials", e("strconv.Atoi: parsing \"Specials\": invalid syntax")},
      {"Season 1 extra", e("strconv.Atoi: parsing \"1 extra\": invalid syntax")},
      {"Season", e("strconv.Atoi: parsing \"\": invalid syntax")},
      {"Season  1", e("strconv.Atoi: parsing \" 1\": invalid syntax")},
      {"Season 99999999999999999999", e("strconv.Atoi: parsing \"99999999999999999999\": value out of range")},
      {"Season Season 1", e("strconv.Atoi: parsing \"Season 1\": invalid syntax")},
      {"第1季", e("strconv.Atoi: parsing \"第1季\": invalid syntax")},
  };
  for (const auto& [in, want] : rows) expect(RemoveSeasonName(in), want, in);
}

// The number is taken from a bare number or from S<n>E<n> at the very start, and the first E wins
// ("S01E05E06" gives 5). Text before it or a blank inside ("S01 E05") gives "not found
// EpisodeNumber".
TEST(NameRules, RemoveEpisodeName) {
  const std::string none = "not found EpisodeNumber";
  const std::vector<std::pair<std::string, Num>> rows = {
      {"S01E05", n(5)},
      {"12", n(12)},
      {"-1", n(-1)},
      {"E05", e(none)},
      {"s1e2-title", n(2)},
      {"s1e5 - title", n(5)},
      {"S2E10.720p", n(10)},
      {"S01E05E06", n(5)},
      {"S01 E05", e(none)},
      {"SE05", e(none)},
      {"|1|7", n(7)},
      {"Show S01E01", e(none)},
      {"S1E99999999999999999999", e("strconv.Atoi: parsing \"99999999999999999999\": value out of range")},
      {"", e(none)},
  };
  for (const auto& [in, want] : rows) expect(RemoveEpisodeName(in), want, in);
}

// The extension is dropped and any extension counts, yet a sign is refused here ("-1.mkv" is
// false) although RemoveEpisodeName("-1") gives -1.
TEST(NameRules, EpisodeAndSeasonNames) {
  const std::vector<std::pair<std::string, bool>> episodes = {
      {"S01E02.mkv", true},  {"S01E02.srt", true},       {"S01E02.nfo", true},     {"0.mkv", true},
      {"12", true},          {"-1.mkv", false},          {"Show S01E01.mkv", false}, {"Show.S01E02.mkv", false},
      {"extra.mkv", false},  {"S01E02.part.mkv", true},  {".mkv", false},
  };
  for (const auto& [in, want] : episodes) EXPECT_EQ(IsEpisodeName(in), want) << in;

  // Stricter than RemoveSeasonName: the season word is required, so "02" is false here although
  // RemoveSeasonName("02") gives 2.
  const std::vector<std::pair<std::string, bool>> seasons = {
      {"Season 1", true}, {"season.02", true}, {"Season10", true},       {"|eason 3", true},
      {"Season|1", true}, {"S01", false},      {"Season 1 extra", false}, {"Season", false},
      {"02", false},      {"Season  1", false}, {"Season.", false},
  };
  for (const auto& [in, want] : seasons) EXPECT_EQ(IsSeasonName(in), want) << in;
}

// Matching is exact, so "null" is filtered and "Null" is not, and "新建文件夹" is filtered but not with
// a trailing blank. "ab", "A1" and "_" are filtered; "abc", "的", "a\xff" and "a b" are not.
TEST(NameRules, FilterKeyword) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"", true},     {"ab", true},    {"A1", true},     {"_", true},        {"null", true},
      {"文件夹", true}, {"新建文件夹", true}, {"未命名文件夹", true}, {"Lost", false},     {"abc", false},
      {"的", false},   {"a\xff", false}, {"Null", false},   {"新建文件夹 ", false}, {"a b", false},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(FilterKeyword(in), want) << in;
}

// Elements are counted after cleaning, a leading slash counting as one more: "/a/../b" becomes
// "/b" and gives 2, "/" gives 2 and "" gives 1.
TEST(NameRules, SplitPathAndRelativeTests) {
  const std::vector<std::pair<std::string, int64_t>> splits = {
      {"/Show", 2}, {"Show", 1}, {"", 1}, {"/", 2}, {"/Show/", 2}, {"//Show//Season 1", 3}, {"/a/../b", 2},
  };
  for (const auto& [in, want] : splits) EXPECT_EQ(splitPath(in), want) << in;

  EXPECT_TRUE(IsTv("/Show"));
  EXPECT_FALSE(IsTv("/Show/Season 1"));
  EXPECT_TRUE(IsSeasonPath("/Show/Season 2"));
  EXPECT_TRUE(IsSeasonPath("/Show/Season 2/"));  // the last element, trailing slash dropped
  EXPECT_FALSE(IsSeasonPath("/Show/02"));
  EXPECT_TRUE(IsEpisodePath("/Show/Season 2/S02E03.mkv"));
  EXPECT_FALSE(IsEpisodePath("/Show/Season 2/extra.mkv"));
  // "Specials" is not a season name, so a file below it is no episode.
  EXPECT_FALSE(IsEpisodePath("/Show/Specials/S01E01.mkv"));
  // An extra folder level between the season and the file also breaks the match.
  EXPECT_FALSE(IsEpisodePath("/Show/Season 2/sub/S02E03.mkv"));
}

// Each row gives a library folder, a path and the type expected: "tv", "season", "episode", or ""
// for none. The library folder itself gives "".
TEST(NameRules, IsPathType) {
  struct Row {
    std::string library, path, want;
  };
  const std::vector<Row> rows = {
      {"/m/tv", "/m/tv/Show", "tv"},
      {"/m/tv", "/m/tv/Show/Season 1", "season"},
      {"/m/tv", "/m/tv/Show/Specials", ""},
      {"/m/tv", "/m/tv/Show/Season 1/S01E01.mkv", "episode"},
      {"/m/tv", "/m/tv/Show/Season 1/extra.mkv", ""},
      {"/m/tv", "/m/tv/Show/Season 1/sub/S01E01.mkv", ""},
      {"/m/tv", "/other/Show", ""},
      {"/m/tv", "/m/tv", ""},
      {"/m/tv/", "/m/tv//Show/", "tv"},
      {"/m/tv", "/m/tv/Show/02", ""},  // runs take "02" as a season; the watcher does not
      // The folder is found as text, not as path elements.
      {"/m/tv", "/m/tvx/Show", "tv"},
      {"/m/tv", "/x/m/tv/Show", "tv"},
      // Below "/" the cut leaves "m/..." without its slash: nothing classifies.
      {"/", "/Show", ""},
      {"/", "/m/Show", ""},
  };
  // Library and path are both streamed, so a failing row names itself.
  for (const auto& r : rows) EXPECT_EQ(IsPathType(r.library, r.path), r.want) << r.library << " " << r.path;
}
