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

const RE2& too_short() {
  static const RE2 re(R"(^\w{0,2}$)", latin1());
  return re;
}
// The groups a movie name may carry at either end: [group], (group) and 【group】.
const std::array<const RE2*, 6>& name_groups() {
  static const RE2 leading_bracket(R"(^\[[^\]]+\])", latin1());
  static const RE2 trailing_bracket(R"(\[[^\]]+\]$)", latin1());
  static const RE2 leading_paren(R"(^\([^\)]+\))", latin1());
  static const RE2 trailing_paren(R"(\([^\)]+\)$)", latin1());
  // 【 and 】 are three bytes each; a group holds anything but a 】.
  static const RE2 leading_lenticular("^\xe3\x80\x90(?:[^\xe3]|\xe3[^\x80]|\xe3\x80[^\x91])+?\xe3\x80\x91",
                                      latin1());
  static const RE2 trailing_lenticular("\xe3\x80\x90(?:[^\xe3]|\xe3[^\x80]|\xe3\x80[^\x91])+\xe3\x80\x91$",
                                       latin1());
  static const std::array<const RE2*, 6> all = {&leading_bracket, &trailing_bracket,    &leading_paren,
                                                &trailing_paren,  &leading_lenticular, &trailing_lenticular};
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Four digits from 1000 to 2999 at i that are a number of their own and no resolution:
// neither digits around them ("12019"), nor a "p" or "i" after them ("1080p"), nor an "x"
// between them and other digits ("1920x1080").
bool is_year_at(std::string_view s, size_t i) {
  if (!is_bare_year(s.substr(i, 4))) return false;
  if (i > 0 && is_digit(s[i - 1])) return false;
  const size_t after = i + 4;
  if (after < s.size()) {
    const char c = lower(s[after]);
    if (is_digit(c) || c == 'p' || c == 'i') return false;
    if (c == 'x' && after + 1 < s.size() && is_digit(s[after + 1])) return false;
  }
  if (i >= 2 && lower(s[i - 1]) == 'x' && is_digit(s[i - 2])) return false;
  return true;
}

// "(2019)", "[2019]" or "【2019】".
bool is_bracketed_year(std::string_view w) {
  if (w.size() == 6 && ((w.front() == '(' && w.back() == ')') || (w.front() == '[' && w.back() == ']')))
    return is_bare_year(w.substr(1, 4));
  constexpr std::string_view open = "\u3010", close = "\u3011";
  return w.size() == 10 && w.starts_with(open) && w.ends_with(close) && is_bare_year(w.substr(3, 4));
}

// A resolution ("720p", "1080i", "4K") or a source or codec tag ("BluRay", "x264-GROUP").
bool is_release_tag(std::string_view w) {
  if (const size_t dash = w.find('-'); dash != std::string_view::npos && dash > 0 && !iequals(w, "web-dl") &&
                                       !iequals(w, "blu-ray"))
    w = w.substr(0, dash);
  if (w.size() >= 4 && w.size() <= 5 && (lower(w.back()) == 'p' || lower(w.back()) == 'i')) {
    bool digits = true;
    for (char c : w.substr(0, w.size() - 1)) digits = digits && is_digit(c);
    if (digits) return true;
  }
  static constexpr std::array<std::string_view, 23> kTags = {
      "2k",     "4k",    "8k",     "bluray", "blu-ray", "bdrip", "brrip", "bdremux", "remux", "web-dl", "webdl", "webrip",
      "hdtv",   "hdrip", "dvdrip", "hddvd",  "x264",    "x265",  "h264",  "h265",    "hevc",  "10bit",  "uhd"};
  for (std::string_view t : kTags)
    if (iequals(w, t)) return true;
  return false;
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
  for (size_t i = 0; i + 4 <= name.size(); ++i) {
    if (is_year_at(name, i)) return lib::text::Atoi(name.substr(i, 4));
  }
  return fail("not found date");
}

std::string RemoveMovieName(std::string_view name) {
  if (is_bare_year(name)) return std::string(name);
  std::string s(lib::text::TrimSpace(name));
  // Groups at either end go one after the other, as many as there are ("[A][B] Title",
  // "Title (2018) [1080p]"); the rounds are bounded so that a name of thousands of groups
  // stays linear.
  for (int round = 0; round < 16; ++round) {
    bool removed = false;
    for (const RE2* re : name_groups()) {
      if (RE2::Replace(&s, *re, "")) {
        s = std::string(lib::text::TrimSpace(s));
        removed = true;
      }
    }
    if (!removed) break;
  }
  for (char& c : s)
    if (c == '.') c = ' ';
  // Words at single blanks (two blanks make an empty word); the text ends before the first
  // word that is a year (bracketed or not) or exactly "copy", and, after the first word,
  // before a resolution or a source or codec tag.
  size_t start = 0;
  bool first = true;
  while (start <= s.size()) {
    size_t end = s.find(' ', start);
    if (end == std::string::npos) end = s.size();
    const std::string_view word(s.data() + start, end - start);
    if (is_bare_year(word) || is_bracketed_year(word) || word == "copy" || (!first && is_release_tag(word))) {
      s.resize(start == 0 ? 0 : start - 1);
      break;
    }
    first = false;
    start = end + 1;
  }
  if (s.ends_with(kCopySuffix)) s.resize(s.size() - kCopySuffix.size());
  return s;
}

std::string ShowSearchName(std::string_view show_folder) {
  std::string out;
  for (char c : lib::text::Base(show_folder)) {
    if (c == '.') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return std::string(lib::text::TrimSpace(out));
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
