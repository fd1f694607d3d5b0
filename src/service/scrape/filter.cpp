#include "service/scrape/filter.hpp"

#include <re2/re2.h>

#include <array>
#include <vector>

#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/file/file.hpp"

namespace service::scrape {
namespace {

using lib::fail;

// Every byte is one character: an invalid UTF-8 byte is then matched by a negated class as
// the replacement character would be, and valid UTF-8 gives the same spans as in UTF-8 mode.
RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const RE2& year_anywhere() {
  static const RE2 re(R"(([1-2]\d{3}))", latin1());
  return re;
}
const RE2& too_short() {
  static const RE2 re(R"(^\w{0,2}$)", latin1());
  return re;
}
// The groups a movie name may carry at either end, in the order they are removed.
const std::array<const RE2*, 4>& name_groups() {
  static const RE2 leading_bracket(R"(^\[[^\]]+\])", latin1());
  static const RE2 trailing_bracket(R"(\[[^\]]+\]$)", latin1());
  static const RE2 leading_paren(R"(^\([^\)]+\))", latin1());
  static const RE2 trailing_paren(R"(\([^\)]+\)$)", latin1());
  static const std::array<const RE2*, 4> all = {&leading_bracket, &trailing_bracket, &leading_paren,
                                                &trailing_paren};
  return all;
}
// The "|" inside the brackets is a member of the class, as written.
const RE2& season_prefix() {
  static const RE2 re(R"(^[s|S]eason[\.| ]{0,1})", latin1());
  return re;
}
const RE2& season_name() {
  static const RE2 re(R"(^[s|S]eason[\.| ]{0,1}\d{1,}$)", latin1());
  return re;
}
const RE2& episode_code() {
  static const RE2 re(R"(^[s|S]\d+[E|e](\d+))", latin1());
  return re;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// The whole text matches ^[1-2]\d{3}$. Tested for every word of a name, so written out.
bool is_bare_year(std::string_view s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return s.size() == 4 && (s[0] == '1' || s[0] == '2') && digit(s[1]) && digit(s[2]) && digit(s[3]);
}

constexpr std::string_view kCopySuffix = "的副本";
constexpr std::array<std::string_view, 4> kReserved = {"null", "文件夹", "新建文件夹", "未命名文件夹"};

}  // namespace

bool FilterKeyword(std::string_view name) {
  for (std::string_view r : kReserved)
    if (name == r) return true;
  return RE2::PartialMatch(piece(name), too_short());
}

lib::Result<int64_t> GetFilenameDataYear(std::string_view name) {
  // A name that is only a year is a title ("1917"), not a year.
  if (is_bare_year(name)) return fail("not found");
  re2::StringPiece year;
  if (!RE2::PartialMatch(piece(name), year_anywhere(), &year)) return fail("not found date");
  return lib::text::Atoi(std::string_view(year.data(), year.size()));
}

std::string RemoveMovieName(std::string_view name) {
  if (is_bare_year(name)) return std::string(name);
  std::string s(name);
  // Each anchored removal runs once: a second group brought to the front stays.
  for (const RE2* re : name_groups()) RE2::Replace(&s, *re, "");
  s = std::string(lib::text::TrimSpace(s));
  for (char& c : s)
    if (c == '.') c = ' ';
  // Words at single blanks (two blanks make an empty word); the text ends before the first
  // word that is a year or exactly "copy".
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(' ', start);
    if (end == std::string::npos) end = s.size();
    const std::string_view word(s.data() + start, end - start);
    if (is_bare_year(word) || word == "copy") {
      s.resize(start == 0 ? 0 : start - 1);
      break;
    }
    start = end + 1;
  }
  if (s.ends_with(kCopySuffix)) s.resize(s.size() - kCopySuffix.size());
  return s;
}

lib::Result<int64_t> RemoveSeasonName(std::string_view name) {
  if (auto n = lib::text::Atoi(name)) return n;
  std::string rest(name);
  RE2::Replace(&rest, season_prefix(), "");
  return lib::text::Atoi(rest);
}

lib::Result<int64_t> RemoveEpisodeName(std::string_view name) {
  if (auto n = lib::text::Atoi(name)) return n;
  re2::StringPiece digits;
  if (RE2::PartialMatch(piece(name), episode_code(), &digits))
    return lib::text::Atoi(std::string_view(digits.data(), digits.size()));
  return fail("not found EpisodeNumber");
}

bool IsSeasonName(std::string_view name) { return RE2::PartialMatch(piece(name), season_name()); }

int64_t splitPath(std::string_view path) {
  const std::string clean = lib::text::Clean(path);
  int64_t n = 1;
  for (char c : clean) n += c == '/';
  return n;
}

bool IsTv(std::string_view path) { return splitPath(path) == 2; }

bool IsSeasonPath(std::string_view path) { return splitPath(path) == 3 && IsSeasonName(lib::text::Base(path)); }

bool IsEpisodeName(std::string_view name) {
  auto n = RemoveEpisodeName(pkgs::file::RemoveExt(name));
  return n && *n >= 0;
}

bool IsEpisodePath(std::string_view path) {
  if (splitPath(path) != 4) return false;
  // Without a slash, npos + 1 wraps to 0: the folder part is empty and the name is all.
  const size_t cut = path.rfind('/') + 1;
  return IsSeasonPath(path.substr(0, cut)) && IsEpisodeName(path.substr(cut));
}

std::string IsPathType(std::string_view library_folder, std::string_view path) {
  const std::string folder = lib::text::Clean(library_folder);
  const std::string clean = lib::text::Clean(path);
  // A text test, not a path test: "/m/tvx/Show" lies below "/m/tv" here.
  const std::vector<std::string> parts = lib::text::SplitAfter(clean, folder);
  if (parts.size() < 2) return "";
  const std::string& rel = parts[1];
  if (IsTv(rel)) return "tv";
  if (IsSeasonPath(rel)) return "season";
  if (IsEpisodePath(rel)) return "episode";
  return "";
}

}  // namespace service::scrape
