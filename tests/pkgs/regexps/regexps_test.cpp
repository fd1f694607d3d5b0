/*
 * Checks RegexpFindAll and RegexpMatchBool against Go-style matching. Every match is returned,
 * including empty ones, and positions advance by whole UTF-8 characters. \d and \w match ASCII
 * only, and $ matches only at the very end. A bad pattern gives an error from RegexpFindAll and
 * false from RegexpMatchBool, with nothing written to standard error.
 */
#include "pkgs/regexps/regexps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/support.hpp"

using namespace pkgs::regexps;

TEST(FindAll, GoMatchingRules) {
  using V = std::vector<std::string>;
  struct Row {
    std::string pattern, subject;
    V want;
  };
  // No empty match is reported right after a non-empty one. For example, 'a*' on 'baaab' yields an
  // empty match before b, then 'aaa', then one empty match at the end, and none before the final
  // b.
  const Row rows[] = {
      {"a.", "abacad", {"ab", "ac", "ad"}},
      {"a*", "baaab", {"", "aaa", ""}},
      {"a|", "ab", {"a", ""}},
      {"", "abc", {"", "", "", ""}},
      {"x*", "中文", {"", "", ""}},
      {"a*?", "aa", {"", "", ""}},
      {"$", "a\n", {""}},
      {"a$", "a\n", {}},
      {"^a", "aaa", {"a"}},
      {"(?m)^", "a\nb", {"", ""}},
      {"\\b", "ab cd", {"", "", "", ""}},
      {"\\d+", "\xd9\xa1\xd9\xa2" "3", {"3"}},
      {"\\w+", "\xc3\xa9_x", {"_x"}},
      {"h26[45]|hevc", "h264 h265 hevc av1", {"h264", "h265", "hevc"}},
      {"zzz", "abc", {}},
      {"x*", "\xff", {"", ""}},
      // Positions are between characters, never between the bytes of one.
      {"\\B", "b中", {""}},
      {"\\B", "中", {"", ""}},
      {"\\B", "a中a", {}},
      {"\\B|b", "中b中", {"", "b", ""}},
  };
  for (const auto& r : rows) {
    auto got = RegexpFindAll(r.pattern, r.subject);
    ASSERT_TRUE(got.has_value()) << r.pattern;
    EXPECT_EQ(*got, r.want) << r.pattern << " on " << r.subject;
  }
  // Latin-1 reads every byte as a character, so bytes that are no UTF-8 can match.
  EXPECT_EQ(*RegexpFindAll(".", "\xff"), (V{}));
  EXPECT_EQ(*RegexpFindAll(".", "\xff", Encoding::Latin1), (V{"\xff"}));
}

TEST(FindAll, BadPatternIsAnErrorAndSilent) {
  // Capture standard error while the bad patterns are compiled.
  testsupport::TempDir d;
  const std::string path = d.join("stderr");
  // Fd 2 is saved with close-on-exec so it can be restored afterwards, and is pointed at the file
  // while both bad patterns are compiled. The file must end up empty.
  int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  auto found = RegexpFindAll("[", "abc");
  bool matched = RegexpMatchBool("a(", "a(");
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);

  EXPECT_FALSE(found.has_value());
  EXPECT_FALSE(found.error().msg.empty());
  EXPECT_FALSE(matched);
  EXPECT_EQ(testsupport::read_file(path), "");
}

TEST(MatchBool, AnywhereInTheSubject) {
  struct Row {
    const char* pattern;
    const char* subject;
    bool want;
  };
  const Row rows[] = {
      {"(?i)s\\d{2}e\\d{2}", "Show.S01E02.mkv", true},
      {"^\\d{4}$", "1999", true},
      {"^\\d{4}$", "1999\n", false},
      {"b", "abc", true},
      {"^b", "abc", false},
      {"[", "[", false},
      {"\\B", "a中a", false},  // only between the bytes of 中
      {"\\B", "a中", true},
  };
  for (const auto& r : rows) EXPECT_EQ(RegexpMatchBool(r.pattern, r.subject), r.want) << r.pattern;
}
